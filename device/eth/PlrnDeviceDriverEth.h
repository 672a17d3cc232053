// Transport of an instrument on the Ethernet link: register exchanges over
// the link's UDP socket, stream pieces gathered into queued blocks,
// T1 frame pieces on a queue of their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "PlrnDeviceDriver.h"
#include "PlrnRecords.h"
#include "PlrnUdpSocket.h"

namespace plrn {

class CPlrnDeviceDriverEth : public CPlrnDeviceDriver {
public:
    static constexpr std::size_t kTempBufSize = 204400;
    // Gathered stream bytes above this become a block.
    static constexpr std::size_t kBlockThreshold = 200311;
    static constexpr std::uint16_t kReplyTimeoutMs = 500;
    static constexpr std::uint32_t kStartTimeoutMs = 5000;
    static constexpr std::uint32_t kT1TimeoutMs = 5000;

    // index: device index written into every block; handlePacket: the
    // link's socket holder (may be null: the transport then refuses all).
    // Binds this transport as the socket's receiver.
    CPlrnDeviceDriverEth(std::int32_t index, std::shared_ptr<CPlrnHandlePacket> handlePacket);
    ~CPlrnDeviceDriverEth() override;

    void ReceiveProc() override;
    bool _GetReg(const RegisterRequest& req, std::uint32_t* value) override;
    bool _SetReg(const RegisterRequest& req) override;
    bool _SendCmd(const RegisterRequest& req) override;

    // Opens the receive window (unless a start command already opened it,
    // which resets the queue, the gathered bytes and the data-seen mark) and
    // waits, bounded, for the first stream piece. False on time-out.
    bool StartRecv(std::int32_t mode) override;
    // Closes the receive window; the bytes gathered so far go on as a block.
    bool StopRecv() override;
    bool IsRecving() override { return m_bDataSeen.load(); }
    std::int32_t GetLinkKind() override { return kLinkEthernet; }
    bool ReadData(std::uint8_t* buffer, std::uint32_t* length) override {
        (void)buffer;
        (void)length;
        return true;
    }
    bool StartT1Recv() override;
    bool ReadT1Frame(std::uint8_t* buffer, std::size_t capacity) override;
    bool ReadT1FrameUntil(std::uint8_t* buffer, std::size_t capacity, const std::function<bool()>& shouldStop,
                          std::uint32_t timeoutMs, std::size_t* joined) override;
    bool FlushInput() override { return true; }
    // False once the instrument stopped answering (IsFailed).
    bool IsConnected() override { return m_bConnected && !IsFailed(); }
    // Nothing came for `quietMs` while the stream is expected: the model
    // register is asked for (without waiting; asked again after a reply
    // wait), and the transport is failed once the silence reaches the bound.
    bool AskIfQuiet(std::uint32_t quietMs) override;
    bool AwaitAnswer() override;
    void SetStreamPaused(bool paused) override;
    bool ClearT1Seen() override;

    // Receivers of the socket's pieces (I/O thread).
    void OnStreamData(const std::uint8_t* data, std::size_t length, PacketPos position);
    void OnT1Data(const std::uint8_t* data, std::size_t length);

    // Waits, for tests and tools. The reply wait is how long one ask waits
    // before its request is sent again.
    void SetReplyTimeout(std::uint16_t ms) { m_nReplyTimeoutMs = ms; }
    void SetStartTimeout(std::uint32_t ms) { m_nStartTimeoutMs = ms; }
    void SetT1Timeout(std::uint32_t ms) { m_nT1TimeoutMs = ms; }
    // The silence after which the instrument counts as lost (kSilenceBoundMs).
    void SetSilenceBound(std::uint32_t ms) { m_nSilenceBoundMs = ms; }

    bool IsT1Seen() const { return m_bT1Seen.load(); }
    std::size_t PendingT1Pieces() const { return m_T1Queue.size(); }
    // Stream bytes that arrived while no receive window was open.
    std::uint64_t DroppedStreamBytes() const { return m_nDroppedBytes.load(); }

    const std::int32_t m_nIndex;
    const std::shared_ptr<CPlrnHandlePacket> m_ptrHandlePacket;

private:
    class Sink;

    CPlrnUdpSocket* Socket() const;

    // ---- silence: one clock for every wait on the instrument ---------------
    // Something that the instrument answers was asked now: unless an earlier
    // ask is still unanswered (nothing came since it), the silence is timed
    // from now on. While the stream is expected (its window is open) the
    // stream itself is what is waited for: asks change nothing.
    void NoteAsked();
    // How long the instrument has been silent while it was expected to
    // answer: since the later of its last datagram and the first ask that
    // nothing followed.
    std::int64_t SilentForMs(std::int64_t nowNs) const;
    // The silence has reached the bound: the transport is failed (logged
    // once). False while it has not.
    bool FailIfSilent(std::int64_t nowNs);
    // One register exchange asked until it is answered: `once` sends it and
    // waits up to the given ms for its reply. A reply that does not come is
    // asked for again, while neither the silence nor this exchange has
    // spent the bound; the silence that spends it fails the transport.
    enum class Answer { Answered, Refused, None };
    bool AskUntilAnswered(const std::function<Answer(std::uint16_t waitMs)>& once);

    // Asks the instrument whether it is there (a register read, asked
    // until answered or the silence spends the bound).
    enum class Heard { Answered, Silent, Stopped };
    Heard AskAlive();
    // The quiet of a wait for something a one-way request should bring (a
    // stream after its start, a T1 frame after its request): when to ask
    // the instrument, and when an instrument that answered but sent nothing
    // gets the request again.
    class QuietWatch {
    public:
        static constexpr std::uint32_t kResends = 3;
        explicit QuietWatch(std::int64_t sinceNs) : m_nSinceNs(sinceNs) {}
        // What to do now: wait; ask (quiet for twice the reply wait); send
        // the request again (it answered, and a reply wait later nothing
        // came), at most kResends times; or give up.
        enum class Step { Wait, Ask, Resend, GiveUp };
        Step Next(std::int64_t nowNs, std::uint32_t replyWaitMs);
        void Answered(std::int64_t nowNs) { m_nAnsweredNs = nowNs; }
        void Resent(std::int64_t nowNs);
        // Something of what was waited for came.
        void Came(std::int64_t nowNs);

    private:
        std::int64_t m_nSinceNs;
        std::int64_t m_nAnsweredNs = 0;
        std::uint32_t m_nResends = 0;
    };

    void OpenWindow();
    // Caller holds m_StreamMutex.
    void CloseWindowLocked();
    bool FlushTempLocked();
    bool PushBlockLocked(const std::uint8_t* data, std::size_t length);

    bool m_bConnected = false;
    // The first ask that nothing has followed yet (SteadyNowNs; or the
    // opening of the stream window), and whether that window is open.
    std::atomic<std::int64_t> m_nAskedNs{0};
    std::atomic<bool> m_bStreamExpected{false};
    // The receive window is open (m_bAccepting, readable without its lock).
    std::atomic<bool> m_bWindowOpen{false};
    // The last stream start and T1 request sent (big-endian words; 0: none).
    std::atomic<std::uint32_t> m_nLastStart{0};
    std::atomic<std::uint32_t> m_nLastT1Request{0};
    // When a quiet stream last asked for the model register.
    std::atomic<std::int64_t> m_nQuietAskNs{0};
    std::thread m_RecvThread;
    std::shared_ptr<Sink> m_ptrSink;

    std::atomic<std::uint16_t> m_nReplyTimeoutMs{kReplyTimeoutMs};
    std::atomic<std::uint32_t> m_nStartTimeoutMs{kStartTimeoutMs};
    std::atomic<std::uint32_t> m_nT1TimeoutMs{kT1TimeoutMs};
    std::atomic<std::uint32_t> m_nSilenceBoundMs{kSilenceBoundMs};

    // Stream assembly; guarded by m_StreamMutex.
    std::mutex m_StreamMutex;
    std::condition_variable m_SeenCond;
    bool m_bAccepting = false;
    std::atomic<bool> m_bDataSeen{false};
    std::unique_ptr<std::uint8_t[]> m_TempBuf;
    std::size_t m_nTempLen = 0;
    std::atomic<std::uint64_t> m_nDroppedBytes{0};

    // T1 pieces.
    T1DataQueue m_T1Queue;
    std::mutex m_T1Mutex;
    std::condition_variable m_T1Cond;
    std::atomic<bool> m_bT1Seen{false};
};

}  // namespace plrn
