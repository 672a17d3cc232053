// plrnsim's USB face: emulated instruments on a Unix SEQPACKET socket, spoken
// to with the messages of platform/usb/PlrnUsbEmuWire.h. Several instruments
// share one socket; they are attached and detached at run time, and faults of
// the bus (failed and short transfers, stalls, unplugging) can be injected.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SimUsbFaultRule.h"
#include "SimUsbReply.h"

namespace plrn::sim {

// What the USB face needs of one instrument.
class IUsbInstrument {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~IUsbInstrument() = default;
    virtual std::uint32_t Serial() const = 0;
    // Bytes of one bulk OUT transfer.
    virtual void HandleHostBytes(const std::uint8_t* data, std::size_t length) = 0;
    // The oldest register reply (8 bytes) and the earliest time to send it.
    virtual bool PopReply(std::uint8_t out[8], TimePoint* notBefore) = 0;
    // One whole T1 histogram frame.
    virtual bool PopT1Frame(std::vector<std::uint8_t>* frame) = 0;
    // Stream bytes due now (multiples of 4); *last when they end with the
    // stream's last word. One caller at a time.
    virtual std::size_t ReadStream(std::uint8_t* buffer, std::size_t max, bool* last) = 0;
    // fn runs (from any thread) when a reply, stream or frame becomes due.
    virtual void SetActivityCallback(std::function<void()> fn) = 0;
    // Whether a stream runs: started, and its last byte not yet handed out.
    virtual bool StreamRuns() { return false; }

    // Stream bytes an instrument that makes its stream ahead lends in place,
    // so that the face sends them without copying them: one or two runs of
    // memory (its buffer may wrap), *last when they end with the stream's
    // last word.
    struct StreamLoan {
        const std::uint8_t* part[2] = {nullptr, nullptr};
        std::size_t length[2] = {0, 0};
        bool last = false;
        std::size_t Bytes() const { return length[0] + length[1]; }
    };
    // Lends up to `max` stream bytes (multiples of 4) after those lent
    // before; they stay in place until ReturnStream. False: this instrument
    // lends nothing (the face reads with ReadStream and asks again soon when
    // nothing was due). True with no bytes: none are due yet, or fewer than
    // `max` while more are being made; the activity callback runs once there
    // are (or once nothing more is being made). One caller at a time.
    virtual bool LendStream(std::size_t max, StreamLoan* loan) {
        (void)max;
        *loan = {};
        return false;
    }
    // Every byte lent so far has been sent (or copied): its room may be made
    // again.
    virtual void ReturnStream() {}
};

class SimUsbServer {
public:
    SimUsbServer();
    ~SimUsbServer();
    SimUsbServer(const SimUsbServer&) = delete;
    SimUsbServer& operator=(const SimUsbServer&) = delete;

    // Binds the socket (an existing socket file there is replaced) and starts
    // the server thread; false with a reason in *error.
    bool Start(const std::string& socketPath, std::string* error);
    void Stop();

    // Attaches an instrument with the given max packet size (512 or 1024);
    // answers its device id (never reused), 0 when refused.
    std::uint32_t Attach(std::shared_ptr<IUsbInstrument> instrument, std::uint32_t maxPacketSize = 1024);
    // Pulls the instrument out; false when no instrument has that serial.
    bool Detach(std::uint32_t serial);
    void AddFault(const UsbFaultRule& rule);

    // Optional: every message handled, as one line ("usb <serial> OUT EB 90 B0 F0",
    // "usb <serial> IN 1024", ...).
    void SetMessageLog(std::function<void(const std::string&)> fn);
    // Optional: one line when a hold begins ("usb <serial> holds IN for 3000 ms
    // after EB 90 B0 81").
    void SetHoldNotice(std::function<void(const std::string&)> fn);
    // Where a reply due while an instrument's stream runs goes (see
    // SimUsbReply.h); with `notice`, one line for each reply placed or left
    // unanswered ("usb <serial> reply behind 24 stream bytes").
    void SetReplyPlace(UsbReplyPlace place, std::function<void(const std::string&)> notice = {});

private:
    struct Conn;
    struct Dev;
    struct InReq;
    struct LateAnswer;
    struct HeldOut;

    void Run();
    void Wake();
    void AcceptLocked();
    bool ReadConnLocked(Conn& c);
    void HandleMessageLocked(Conn& c, const std::uint8_t* msg, std::size_t len);
    void ServeLocked(Dev& d, std::chrono::steady_clock::time_point* wakeAt);
    // Pulls `d` out when an unplug rule's stream bytes have gone; true when
    // it did (d is gone then).
    bool UnplugAfterStreamLocked(Dev& d);
    // Answers an In request with `len` bytes at `at` of the round's bytes.
    void CompleteInLocked(Dev& d, const InReq& r, std::int32_t status, std::size_t at, std::size_t len);
    void CompleteInLocked(Dev& d, const InReq& r, std::int32_t status, const std::uint8_t* data,
                          std::size_t len);
    // Messages are gathered during a round and sent together at its end.
    void SendLocked(Conn& c, const void* header, const std::uint8_t* payload, std::size_t payloadLen);
    void SendRoundBytesLocked(Conn& c, const void* header, std::size_t at, std::size_t len);
    void SendRoundLocked();
    void FlushLocked(Conn& c);
    void DetachLocked(std::uint32_t id);
    void BroadcastLocked(std::uint32_t type, const Dev& d);
    // The rule that fires for an IN transfer, or for an OUT transfer of
    // `payload` (null for IN).
    const UsbFaultRule* FireLocked(Dev& d, bool in, const std::uint8_t* payload = nullptr,
                                   std::size_t payloadLen = 0);
    // Takes the OUT transfers a hold kept once it is over (*wakeAt: when it
    // is).
    void ReleaseHeldOutsLocked(Dev& d, std::chrono::steady_clock::time_point* wakeAt);
    void CloseConnLocked(int fd);
    void LogLocked(const std::string& line);
    // A hold of `in` (else OUT) begins on `d` for `ms` (0: for good), set off
    // by the request `payload` (null: by an IN transfer).
    void BeginHoldLocked(Dev& d, bool in, std::uint64_t ms, const std::uint8_t* payload,
                         std::size_t payloadLen);
    void SendLateAnswersLocked(std::chrono::steady_clock::time_point* wakeAt);

    // A piece of an IN answer: bytes an instrument lent, or bytes of the
    // round's memory at `at`.
    struct Segment {
        const std::uint8_t* lent = nullptr;
        std::size_t at = 0;
        std::size_t len = 0;
    };
    // Answers `r` with the segments in order.
    void CompleteInSegmentsLocked(Dev& d, const InReq& r, const std::vector<Segment>& segments);
    // Stream bytes due now, at most `max`, appended to `segments`; answers
    // how many.
    std::size_t DueStreamLocked(Dev& d, std::size_t max, std::vector<Segment>* segments);
    // A reply due while the stream runs, placed as m_replyPlace says; false
    // while it waits for stream data to go with (*wakeAt: until when at most).
    bool ServePlacedReplyLocked(Dev& d, const InReq& r, std::uint32_t limit,
                                std::chrono::steady_clock::time_point* wakeAt, std::size_t* served);
    // The second half of a split reply, in front of the stream's next data.
    bool ServeReplyTailLocked(Dev& d, const InReq& r, std::uint32_t limit,
                              std::chrono::steady_clock::time_point* wakeAt, std::size_t* served);
    void ReplyNoticeLocked(const Dev& d, const std::string& what);

    mutable std::mutex m_mutex;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    std::string m_path;
    bool m_stop = false;
    std::thread m_thread;
    std::map<int, std::unique_ptr<Conn>> m_conns;
    std::map<std::uint32_t, std::unique_ptr<Dev>> m_devs;
    std::uint32_t m_nextId = 1;
    std::vector<UsbFaultRule> m_rules;
    std::vector<LateAnswer> m_late;
    std::function<void(const std::string&)> m_log;
    std::function<void(const std::string&)> m_holdNotice;
    UsbReplyPlace m_replyPlace = UsbReplyPlace::Own;
    std::function<void(const std::string&)> m_replyNotice;
    // The messages of the current round: headers, and payloads in one
    // growing piece of memory (no allocation per message once it has grown).
    struct Outgoing {
        int fd;
        std::size_t header;  // index into m_headers
        std::size_t at;      // payload offset in m_round
        std::size_t len;
        const std::uint8_t* lent;  // not null: the payload, lent by an instrument
    };
    const std::uint8_t* PayloadOf(const Outgoing& o) const { return o.lent ? o.lent : m_round.get() + o.at; }
    // Sends stream bytes an instrument lent as the answer to `r`.
    void CompleteInLentLocked(Dev& d, const InReq& r, const IUsbInstrument::StreamLoan& loan);
    // The instruments whose lent bytes the current round sends; given back
    // (and let go) once it has been sent.
    std::vector<std::shared_ptr<IUsbInstrument>> m_lenders;
    std::uint8_t* RoundSpace(std::size_t len, std::size_t* at);
    std::vector<Outgoing> m_outgoing;
    std::vector<std::array<std::uint8_t, 24>> m_headers;
    std::unique_ptr<std::uint8_t[]> m_round;
    std::size_t m_roundUsed = 0;
    std::size_t m_roundCapacity = 0;
    std::vector<std::uint8_t> m_recvBufs;
};

}  // namespace plrn::sim
