// The library's one UDP endpoint on the instrument's Ethernet link: command
// datagrams out, register replies to the waiting caller, everything else
// sorted into the instrument's data stream and T1 frames.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "PlrnPackageSequence.h"
#include "PlrnReplyBook.h"
#include "PlrnStreamWords.h"

namespace plrn {

// Position of a stream piece handed to the stream receiver.
enum PacketPos : std::int32_t {
    PP_BEGIN = 0,   // a head (start command echo and what follows it)
    PP_END = 1,     // a piece that closes a block
    PP_MIDDLE = 2,  // anything else
};

// The stream marks as they stand in a datagram, read as little-endian words.
constexpr std::uint32_t kFrameMark = stream::LittleEndianWord(stream::kFrameMarkBytes);
constexpr std::uint32_t kEndOfDataMarker = stream::LittleEndianWord(stream::kEndOfDataBytes);
constexpr std::uint32_t kT1Trailer = stream::LittleEndianWord(stream::kT1TrailerBytes);

// Receiver of stream pieces and T1 pieces. The socket calls it on its I/O
// thread, one call at a time, and holds it only through a weak reference;
// an owner unbinds it (UnbindSink) before it goes.
class CPlrnPacketSink {
public:
    virtual ~CPlrnPacketSink() = default;
    virtual void OnStreamPiece(const std::uint8_t* data, std::size_t length, PacketPos position) = 0;
    virtual void OnT1Piece(const std::uint8_t* data, std::size_t length) = 0;
};

// IPv4 address and port of the link's two ends.
struct EthLinkSettings {
    boost::asio::ip::udp::endpoint device;  // where commands go, whose datagrams are accepted
    boost::asio::ip::udp::endpoint bind;    // the library's local end
    // Why the link must not open (a malformed setting); empty when it may.
    std::string problem;

    // PLRN_ETH_DEVICE (default: the compiled-in device address, port 2368) and
    // PLRN_ETH_BIND (default 0.0.0.0:2368). A malformed value never falls back
    // to a default: it is named in `problem`, and the link stays closed.
    static EthLinkSettings FromEnvironment();
};

// Nanoseconds of the steady clock: the time of the link's liveness marks.
std::int64_t SteadyNowNs();

// "a.b.c.d:port" (IPv4 dotted quad, port 0..65535). False on anything else.
bool ParseIpv4Endpoint(const std::string& text, boost::asio::ip::udp::endpoint* out);

class CPlrnUdpSocket {
public:
    static constexpr std::uint16_t kDefaultPort = 2368;
    // Above the largest UDP payload: no datagram is ever cut short.
    static constexpr std::size_t kRxSize = 65536;
    static constexpr std::size_t kAccSize = 224840;
    static constexpr std::size_t kFrameSize = 42;
    static constexpr std::size_t kCommandOffset = 34;
    static constexpr std::size_t kMaxCommand = kFrameSize - kCommandOffset;
    static constexpr std::size_t kReplySize = 8;
    static constexpr std::size_t kT1PieceSize = 0x20000;
    static constexpr int kRequestedRcvBuf = 0x0CD00000;
    // Captured replies kept for claiming; older ones are dropped.
    static constexpr std::size_t kMaxPendingReplies = 64;

    struct Stats {
        std::uint64_t datagrams = 0;     // accepted from the device
        std::uint64_t foreign = 0;       // ignored: other sender
        std::uint64_t replies = 0;       // captured replies
        std::uint64_t staleReplies = 0;  // replies discarded unclaimed or with another echo
        std::uint64_t gatherOverflows = 0;
        std::uint64_t droppedBytes = 0;  // stream or T1 bytes nobody took
        std::uint64_t receiveErrors = 0;
        std::uint64_t sequenceGaps = 0;  // data datagrams whose number did not follow the last
    };

    CPlrnUdpSocket();
    ~CPlrnUdpSocket();
    CPlrnUdpSocket(const CPlrnUdpSocket&) = delete;
    CPlrnUdpSocket& operator=(const CPlrnUdpSocket&) = delete;

    // Opens the socket: commands to address:port, local end from PLRN_ETH_BIND.
    bool Open(const std::string& deviceAddress, std::uint16_t port);
    // Binds `settings.bind`, asks for a 0x0CD00000-byte receive buffer, starts
    // the I/O thread and arms the first receive. Never throws: a failure
    // (address in use, bad address, a `problem` of the settings) is logged
    // and answered false; the socket then stays closed and every exchange
    // answers false.
    bool Open(const EthLinkSettings& settings);
    // Stops receiving, wakes every waiter, joins the I/O thread, closes.
    void Close();

    bool IsOpen() const { return m_bOpen.load(); }
    boost::asio::ip::udp::endpoint LocalEndpoint() const { return m_LocalEndpoint; }
    // Where commands go (fixed while open).
    boost::asio::ip::udp::endpoint DeviceEndpoint() const { return m_DeviceEndpoint; }
    // Receive buffer size the system granted (as read back), 0 when closed.
    int EffectiveReceiveBuffer() const { return m_nEffectiveRcvBuf; }

    // --- Exchanges: each holds the link's exchange lock from the first send
    // until its reply, so exchanges of every caller on this link never
    // interleave.
    //
    // A register exchange may ask its read form more than once (a reply
    // that did not come in time is asked for again): its asks are one
    // series, ended by EndSeries. An exchange takes only a reply that
    // answers one of its own asks, whatever order the replies come in and
    // whatever was lost before (CPlrnReplyBook tells which replies those
    // are). While an ask of an earlier exchange of the same register may
    // still be answered (it lapses kSpareLifeMs after it went out), the
    // exchange asks only while nothing comes back and waits: it takes no
    // reply until that ask lapsed or was answered, then asks once more when
    // its own answer may have gone meanwhile.
    using AskSeries = CPlrnReplyBook::Series;
    static constexpr std::int64_t kSpareLifeMs = CPlrnReplyBook::kLifeMs;
    // Sends a command (up to 8 bytes) in one frame; true when it went out.
    bool SendCommand(const std::uint8_t* command, std::uint16_t length);
    // Sends the 4-byte read form without waiting for its reply: the reply
    // is owed (dropped as it comes), though it still marks the instrument
    // heard.
    bool SendAsk(const std::uint8_t readWord[4]);
    // Sends the 4-byte read form and waits for the reply that echoes it.
    // With `series`, this ask is one of that series (ended by the caller
    // with EndSeries); without, the exchange is a series of its own.
    bool ExchangeRead(const std::uint8_t readWord[4], std::uint8_t reply[kReplySize], std::uint16_t timeoutMs,
                      AskSeries* series = nullptr);
    // Sends the write form (writeLength bytes: word and value), then the read
    // form, and waits for a reply that echoes the read form and carries the
    // written value (bytes 4..7 of writeBytes). reply gets the last matching
    // reply seen (when any); *echoed (when given) whether any reply echoed
    // the read form (the instrument answered, with another value). `series`
    // as for ExchangeRead.
    bool ExchangeWrite(const std::uint8_t* writeBytes, std::uint16_t writeLength,
                       const std::uint8_t readWord[4], std::uint8_t reply[kReplySize],
                       std::uint16_t timeoutMs, bool* echoed = nullptr, AskSeries* series = nullptr);
    // Ends a series: replies to its asks that come later answer no
    // exchange. A series with no ask, or ended before, changes nothing.
    void EndSeries(AskSeries* series);
    // Asks of register exchanges whose replies may still come (all
    // registers, ended series and the one asking now).
    std::uint64_t OwedReplies();

    // --- Raw steps for callers that hold LockExchange() themselves.
    std::unique_lock<std::mutex> LockExchange() { return std::unique_lock<std::mutex>(m_ExchangeMutex); }
    // Frame of 42 bytes, command from byte 34. False for null, 0 or > 8 bytes.
    bool WriteCmd(const std::uint8_t* command, std::uint16_t length);
    // Waits for a captured reply (timeout in ms, 0 = until the socket stops).
    // With `echo`, replies whose first 4 bytes differ are discarded as stale.
    bool WaitReply(std::uint8_t* out, std::uint16_t* length, std::uint16_t timeoutMs,
                   const std::uint8_t* echo = nullptr);
    // Drops captured replies that nobody claimed.
    void DiscardReplies();

    // --- Receivers. Binding replaces the previous receiver.
    void BindSink(const std::shared_ptr<CPlrnPacketSink>& sink);
    // Unbinds `sink` when it is the bound one. When this returns, no call
    // into it is running or will start.
    void UnbindSink(const CPlrnPacketSink* sink);

    Stats GetStats() const;
    // Datagrams accepted from the device so far (replies and stream alike).
    std::uint64_t DatagramsSeen() const { return m_nDatagrams.load(std::memory_order_relaxed); }
    // When the last of them came (SteadyNowNs); 0 before the first.
    std::int64_t LastHeardNs() const { return m_nLastHeardNs.load(std::memory_order_acquire); }
    // The socket's descriptor (-1 when closed), for socket options in tests.
    int NativeHandle() const { return m_Socket ? m_Socket->native_handle() : -1; }
    // Data datagrams and highest sequence (wraps included) counted up to the
    // last stream end.
    std::uint64_t LastStreamDatagrams() const { return m_nLastStreamCount.load(); }
    std::int64_t LastStreamHighest() const { return m_nLastStreamHighest.load(); }

private:
    void ArmReceive();
    void OnReceive(const boost::system::error_code& ec, std::size_t n);
    void StopPath();
    void HandleDatagram(const std::uint8_t* d, std::size_t n);
    void CountSequence(const std::uint8_t* d, std::size_t n);
    // At a stream end: one log line when packages were lost or out of order.
    void ReportPackageLoss();
    void HandOnStream(const std::uint8_t* data, std::size_t length, PacketPos pos);
    void HandOnT1(const std::uint8_t* data, std::size_t length);
    bool IsFromDevice(std::uint32_t addrNet, std::uint16_t portNet) const {
        return addrNet == m_nDeviceAddr && portNet == m_nDevicePort;
    }
    bool SendFrame(const std::uint8_t* frame, std::size_t size);
    // One ask of `series` (first ask: the series starts); caller holds the
    // exchange lock. False when it did not go out.
    bool AskOnce(const std::uint8_t readWord[4], std::uint16_t waitMs, AskSeries* series);
    // Takes the first queued reply whose echo matches (any reply when `echo`
    // is null) into `out`, counting the others as stale. Holds m_ReplyMutex.
    bool TakeReplyLocked(std::uint8_t* out, const std::uint8_t* echo);
    // One wait of `series` for an answer to its read form (the caller holds
    // the exchange lock): asks unless an earlier exchange's ask keeps it
    // from trusting a reply and it asked meanwhile, and asks again when
    // such an ask is no longer open and its own answer may have gone. With
    // `value`, an answer that carries another value is waited past (*echoed
    // tells that one came). False when no answer came in waitMs of its
    // last ask.
    bool AwaitAnswer(const std::uint8_t readWord[4], std::uint8_t out[kReplySize], std::uint16_t waitMs,
                     AskSeries* series, const std::uint8_t* value, bool* echoed);
    // Whether `series` asks now, and else until when (SteadyNowNs) nothing
    // but a reply can change that. Holds m_ReplyMutex.
    struct Step {
        bool ask = false;
        std::int64_t untilNs = 0;
    };
    Step NextStepLocked(AskSeries* series, std::uint16_t waitMs, std::int64_t nowNs);

    boost::asio::io_context m_Io;
    std::unique_ptr<boost::asio::ip::udp::socket> m_Socket;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_Work;
    std::thread m_IoThread;
    std::atomic<bool> m_bOpen{false};
    std::atomic<bool> m_bStop{false};
    boost::asio::ip::udp::endpoint m_DeviceEndpoint;  // fixed while open
    boost::asio::ip::udp::endpoint m_LocalEndpoint;
    std::uint32_t m_nDeviceAddr = 0;          // network order, for the sender test
    std::uint16_t m_nDevicePort = 0;          // network order
    boost::asio::ip::udp::endpoint m_Sender;  // written by the receive path only
    int m_nEffectiveRcvBuf = 0;

    // Receive state, with its mutex and condition.
    std::mutex m_RecvMutex;
    std::condition_variable m_RecvCond;
    std::atomic<bool> m_bReceiving{false};
    unsigned m_nErrorRun = 0;

    // I/O-thread-only gathering.
    std::unique_ptr<std::uint8_t[]> m_RxBuf;
    static constexpr unsigned kBatch = 16;  // datagrams taken per system call
    std::unique_ptr<std::uint8_t[]> m_BatchBuf;
    std::unique_ptr<std::uint8_t[]> m_AccBuf;
    std::size_t m_nAccLen = 0;
    bool m_bT1Mode = false;
    std::int32_t m_nWrapCount = 0;
    std::int32_t m_nLastSeq = -1;
    std::int64_t m_nHighest = 0;
    std::uint64_t m_nStreamDatagrams = 0;
    std::atomic<std::uint64_t> m_nLastStreamCount{0};
    std::atomic<std::int64_t> m_nLastStreamHighest{0};
    CPlrnPackageSequence m_PackageSeq;  // this stream's package counts

    // Reply hand-over.
    std::mutex m_ExchangeMutex;
    mutable std::mutex m_ReplyMutex;
    std::condition_variable m_ReplyCond;
    std::deque<std::array<std::uint8_t, kReplySize>> m_Replies;
    // Under m_ReplyMutex: the asks of the register exchanges, the series
    // that waits now, and the answers for it.
    CPlrnReplyBook m_Book;
    AskSeries* m_pWaiting = nullptr;
    std::uint64_t m_nReplyEvents = 0;  // replies handled so far
    std::deque<std::array<std::uint8_t, kReplySize>> m_Answers;

    // Receiver binding.
    std::mutex m_SinkMutex;
    std::weak_ptr<CPlrnPacketSink> m_Sink;

    // Counters (relaxed; read by GetStats).
    std::atomic<std::int64_t> m_nLastHeardNs{0};
    std::atomic<std::uint64_t> m_nDatagrams{0}, m_nForeign{0}, m_nReplies{0}, m_nStale{0}, m_nOverflows{0},
        m_nDroppedBytes{0}, m_nRecvErrors{0}, m_nGaps{0};
};

// Holder of the link's one socket, shared by the device manager, the
// registry entries and every Ethernet transport.
class CPlrnHandlePacket {
public:
    // Settings from the environment (EthLinkSettings::FromEnvironment).
    CPlrnHandlePacket();
    explicit CPlrnHandlePacket(const EthLinkSettings& settings);
    CPlrnHandlePacket(const CPlrnHandlePacket&) = delete;
    CPlrnHandlePacket& operator=(const CPlrnHandlePacket&) = delete;

    std::shared_ptr<CPlrnUdpSocket> m_ptrSocket;
};

}  // namespace plrn
