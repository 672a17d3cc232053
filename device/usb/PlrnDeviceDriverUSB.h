// The transport of an instrument attached over USB: register exchanges as
// synchronous bulk transfers, and a receive thread that keeps overlapped bulk
// IN transfers in flight and queues each completed one as a data block.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlrnDeviceDriver.h"
#include "PlrnUsbQuietWatch.h"
#include "PlrnUsbStreamAsk.h"
#include "usb/PlrnUsb.h"

namespace plrn {

class CPlrnDeviceDriverUSB : public CPlrnDeviceDriver {
public:
    using CPlrnDeviceDriver::PushBlock;
    // Transfers kept in flight by the receive loop, each of this many packets.
    static constexpr int kTransferCount = 32;
    static constexpr std::uint32_t kPacketsPerTransfer = 16;
    // Every synchronous transfer of an exchange is bounded by this. An
    // exchange whose transfer runs out of it goes on while the instrument
    // has been silent for less than kSilenceBoundMs (since the exchange
    // began, or since the last byte that moved): a send with what the
    // instrument did not take (all of it when it took nothing), a reply read
    // for the same reply (never the request again: a late reply is the one
    // waited for). Once the bound is spent the transport is failed; a device
    // found gone or a stop of the waits ends it at once.
    static constexpr std::uint32_t kEndpointTimeoutMs = 100;
    // Sends of this length or more are refused.
    static constexpr std::uint32_t kMaxSend = 0x40000;
    // One reply read asks for this many bytes.
    static constexpr std::uint32_t kReplyReadSize = 1024;
    // Idle wait of the receive loop on one transfer before it looks at its
    // stop request again (nothing is cancelled). Short: once the instrument
    // has gone quiet (after its end word) StopRecv waits this long at most
    // for the loop to notice.
    static constexpr std::uint32_t kIdleWaitMs = 5;
    // In the TTTR modes (2 and 3) the loop gives up after this many
    // consecutive failed transfers, or once they have failed for
    // kFailingRowMs, whichever comes first; in the other modes it keeps
    // trying, but counts as failed (ReceiveFailed) from then on.
    static constexpr int kForcedEndFailures = 1000;
    // The loop's pause after a failed transfer (and the pipe's reset).
    static constexpr std::uint32_t kRetryPauseMs = 5;
    // The producer waits while the queue holds more blocks than this.
    static constexpr std::size_t kMaxQueuedBlocks = 0x10000;
    // How long StartRecv waits for the loop to come up.
    static constexpr std::uint32_t kStartWaitMs = 10000;
    // ReadData waits for the first byte as an exchange waits for its reply
    // (kSilenceBoundMs); once bytes came, it ends at a short transfer or at
    // the first that brings nothing.
    // Bounds of one FlushInput.
    static constexpr std::uint64_t kFlushMaxBytes = 64ull << 20;
    static constexpr std::uint32_t kFlushMaxMs = 2000;
    // A read of FlushInput that ran out of time is cancelled; one whose
    // cancel does not come back within this is given up (the instrument
    // has paused: the caller is not held).
    static constexpr std::uint32_t kFlushCancelMs = 50;
    // A receive whose instrument answers a register read while it streams
    // (learnt per connection, see PlrnUsbQuietWatch.h) asks it whether it
    // still answers once its stream has brought nothing for kQuietProbeMs
    // (a read whose reply is taken out of the stream, see
    // PlrnUsbStreamAsk.h), again kQuietProbeMs after each answer, and every
    // kReaskMs while no answer comes. A live instrument with nothing to send
    // answers, and is kept; one whose stream and replies stay away for the
    // bound (kSilenceBoundMs after its last byte) is failed and the receive
    // ends, whether or not its bus still answers cancels. Any other
    // instrument is judged by its bus: a quiet transfer is cancelled, and a
    // cancel that does not come back within kProbeAnswerMs fails it.
    static constexpr std::uint32_t kQuietProbeMs =
        static_cast<std::uint32_t>(CPlrnUsbQuietWatch::kQuietProbeMs.count());
    static constexpr std::uint32_t kReaskMs =
        static_cast<std::uint32_t>(CPlrnUsbQuietWatch::kReaskMs.count());
    static constexpr std::uint32_t kProbeAnswerMs = kSilenceBoundMs - kQuietProbeMs;
    // A row of failed transfers is given up after as long as a bus that
    // answers nothing: failing transfers bring no more than silent ones.
    // (Counted alone, 1000 failures with an endpoint reset and a pause each
    // take twice that, and longer the busier the machine.)
    static constexpr std::uint32_t kFailingRowMs = kQuietProbeMs + kProbeAnswerMs;

    // index: the device index written into every block; device: the shared
    // handle (may be null); opened: the device was open when the transport
    // was made.
    CPlrnDeviceDriverUSB(std::int32_t index, std::shared_ptr<usb::Device> device, bool opened);
    ~CPlrnDeviceDriverUSB() override;

    // The pause after a failed transfer (tests shorten it), and how long a
    // row of failed transfers may last (tests that count failures lengthen
    // it); set before StartRecv.
    void SetRetryPause(std::uint32_t ms) { m_nRetryPauseMs = ms; }
    void SetFailingRowLimit(std::uint32_t ms) { m_nFailingRowMs = ms; }
    // How long an exchange waits on a silent instrument (tests shorten it).
    void SetSilenceBound(std::uint32_t ms) { m_nSilenceBoundMs.store(ms); }

    void ReceiveProc() override;
    bool _GetReg(const RegisterRequest& req, std::uint32_t* value) override;
    bool _SetReg(const RegisterRequest& req) override;
    bool _SendCmd(const RegisterRequest& req) override;

    // Starts the receive thread and waits (bounded) until it receives; false
    // when it did not come up (the thread is then joined again).
    bool StartRecv(std::int32_t mode) override;
    bool StopRecv() override;
    bool IsRecving() override { return m_bRecving.load(); }
    std::int32_t GetLinkKind() override { return kLinkUsb; }
    bool ReadData(std::uint8_t* buffer, std::uint32_t* length) override;
    bool FlushInput() override;
    // False once a transfer found the device gone (unplugged), at once,
    // before discovery takes it out of the table, and once the instrument
    // stopped answering (IsFailed).
    bool IsConnected() override {
        return m_bConnected && !m_bGone.load(std::memory_order_acquire) && !IsFailed();
    }
    bool ReceiveFailed() override { return m_bReceiveFailed.load(); }
    // The receive loop asks a quiet stream itself; this answers false once
    // the transport is failed, and fails it when the stream has been silent
    // for the bound (should the loop not have looked meanwhile).
    bool AskIfQuiet(std::uint32_t quietMs) override;
    // The instrument is known to be gone (the bus no longer lists it): from
    // now on the transport is not connected, whether or not a transfer has
    // seen it yet.
    void MarkGone() { m_bGone.store(true, std::memory_order_release); }
    // The identity of the attached device (empty without one).
    std::string DeviceKey() const;
    // The model code the instrument identified with: the value of the reply
    // to the asks of a quiet stream (until it is set, a read of the model
    // register through this transport sets it).
    void SetModelCode(std::uint32_t code) { m_nModelCode.store(code); }
    // Whether the instrument answers a register read while it streams, as
    // learnt from the asks of its receives (per connection).
    CPlrnUsbQuietWatch::Answers AnswersWhileStreaming() const { return m_Quiet.Learned(); }
    // Asks sent by the receives so far, and replies to them taken out of
    // their streams.
    std::uint64_t AsksSent() const { return m_nAsksSent.load(); }
    std::uint64_t AsksAnswered() const { return m_nAsksAnswered.load(); }

    // The reply read of the exchanges (caller holds m_Mutex), as one that
    // begins an exchange.
    bool Receive(std::uint8_t* buffer, std::int32_t* length);

    std::int32_t Index() const { return m_nIndex; }

private:
    enum class LoopState { Idle, Starting, Receiving, Ended };

    using Clock = std::chrono::steady_clock;

    // One send on bulk OUT; false when not connected, too long or failed.
    bool GuardedSend(const std::uint8_t* data, std::uint32_t length, usb::Result* result);
    // Sends the whole of `length` bytes, going on after a transfer that ran
    // out of time (see kEndpointTimeoutMs). True when the last transfer
    // ended well (*result then holds every byte sent: fewer than asked for
    // when the device took a transfer short) or when every byte went, though
    // its transfer's end came late; *heard: the exchange's last sign of life.
    bool SendWhole(const std::uint8_t* data, std::uint32_t length, usb::Result* result,
                   Clock::time_point* heard);
    // The reply read, reading on for the same reply (caller holds m_Mutex).
    bool ReceiveReply(std::uint8_t* buffer, std::int32_t* length, Clock::time_point* heard);
    // After a transfer of an exchange that did not end well: whether the
    // exchange waits on (the transfer ran out of time, the instrument has
    // been silent since `heard` for less than the bound, the device is there
    // and the waits are not stopped). The bound spent, the transport is
    // failed (one log line).
    bool WaitsOn(const usb::Result& r, Clock::time_point heard);
    bool ReadDataLocked(std::uint8_t* buffer, std::uint32_t* length);
    // Notes a transfer's answer that the device is gone, or that it did not
    // answer at all (the transport fails then).
    void NoteResult(const usb::Result& r);
    // Marks the transport failed; the first time with one log line.
    void NoteFailed(const char* why);
    // The log line of a failing exchange step (caller holds m_Mutex): its
    // numbered text, then which device and what happened ("_GetReg 333333:
    // USB device 0: no complete reply (timed out)"). While the exchanges get
    // nothing back, a line already written is not written again; the first
    // reply that comes ends that, with one line saying how many were left
    // out.
    void LogFailure(const char* text, const std::string& what);
    // What a send that GuardedSend refused or that failed met.
    std::string SendTrouble(const usb::Result& r) const;
    // A reply (any byte of one) came back (caller holds m_Mutex).
    void NoteReplyBytes(std::uint32_t bytes);
    // Drains bulk IN with the bounds above (caller holds m_Mutex). A flush
    // ends at the first short read and logs a failed read; a resync, after
    // a reply that was lost or belonged to an earlier exchange, reads until
    // nothing more comes (a reply that came late, and the one of this
    // exchange) and logs nothing, so the next exchange reads its own reply.
    enum class Drain { Flush, Resync };
    void DrainLocked(Drain mode);
    // The drain of FlushInput, each read bounded (caller holds m_Mutex).
    void FlushLocked();
    void SetLoopState(LoopState state);
    // A copy of `length` bytes as one block.
    void PushBlock(const std::uint8_t* data, std::uint32_t length);
    // Queues slot k's block with `length` bytes and gives the slot a fresh
    // one; false when no fresh block could be made (the slot keeps its block
    // and the data are dropped).
    bool QueueSlot(int k, std::uint32_t length);
    bool FreshSlotBlock(int k);
    void PushEndMarker();
    // The stream's silence clock: the last byte (or reply) of the receive
    // that runs, or of the last one.
    void NoteHeard();
    std::int64_t SilentForMs() const;
    // A command while a receive runs: bounded by the stream's silence clock
    // (caller holds m_Mutex).
    bool SendCmdWhileReceiving(const std::uint8_t* data, std::uint32_t length);
    // The reply of a stream's ask that came after its receive ended: taken
    // (true) by the exchange that meets it, which reads on for its own
    // (caller holds m_Mutex).
    bool TakeSpareAskReply(const std::uint8_t reply[8]);
    // The receive loop's look at a quiet stream (receive thread): asks, or
    // cancels the quiet transfer `t`, as the quiet watch says; false when
    // the instrument is found lost (the transport is failed then, unless
    // the waits were stopped). `commandNs`: the last command seen.
    bool LookWhileQuiet(usb::Transfer& t, std::int64_t* commandNs);
    // Takes the replies to asks out of slot k's *length bytes that came at
    // `back` and tells the quiet watch (receive thread); bytes an earlier
    // transfer held back that are the stream's are queued first.
    void SortStream(int k, std::uint32_t* length, Clock::time_point back);
    // Queues the bytes the asks' sorting still holds back (the receive ends).
    void ReleaseHeld();
    // Sends an ask, unless one is still going out (receive thread).
    void SendAsk();

    std::mutex m_OwnMutex;  // used when there is no device
    std::int32_t m_nIndex;
    std::shared_ptr<usb::Device> m_ptrUsbDevice;
    // The exchange lock, shared by every user of the physical device.
    std::mutex& m_Mutex;
    bool m_bConnected;
    std::atomic<bool> m_bGone{false};
    std::atomic<bool> m_bRecving{false};
    std::atomic<bool> m_bReceiveFailed{false};
    std::atomic<std::int32_t> m_nRecvMode{0};
    std::thread m_RecvThread;

    // Receive control: StartRecv / StopRecv / the loop's state.
    std::mutex m_RecvControl;
    std::mutex m_StateMutex;
    std::condition_variable m_StateCv;
    LoopState m_LoopState = LoopState::Idle;

    std::uint32_t m_nRetryPauseMs = kRetryPauseMs;
    std::uint32_t m_nFailingRowMs = kFailingRowMs;
    std::atomic<std::uint32_t> m_nSilenceBoundMs{kSilenceBoundMs};
    // This transport's transfer slots (receive thread only). Each slot's
    // transfer fills the block it will queue, so no byte is copied; a slot
    // gets a fresh block when its block has gone onto the queue.
    std::uint32_t m_nXferSize = 0;
    std::vector<KvtmDataPtr> m_SlotBlocks;
    std::vector<std::unique_ptr<usb::Transfer>> m_SlotTransfers;
    std::vector<Clock::time_point> m_SlotBegun;  // when each slot's transfer was started
    // The asks of a quiet stream (receive thread only), the last byte of the
    // stream, and the asks whose replies did not come within their receive.
    CPlrnUsbStreamAsk m_StreamAsk;
    std::atomic<std::int64_t> m_nHeardNs{0};
    std::atomic<std::uint32_t> m_nSpareAsks{0};
    // The judgement of a quiet stream (what it learnt is the connection's),
    // the last command sent while a receive ran, the model code (-1: not
    // known) and the asks' counts.
    CPlrnUsbQuietWatch m_Quiet;
    std::atomic<std::int64_t> m_nCommandNs{0};
    std::atomic<std::int64_t> m_nModelCode{-1};
    std::atomic<std::uint64_t> m_nAsksSent{0};
    std::atomic<std::uint64_t> m_nAsksAnswered{0};
    // The transfer of commands sent while a receive runs, and the read of
    // FlushInput with its buffer (guarded by m_Mutex).
    std::unique_ptr<usb::Transfer> m_CmdOut;
    std::unique_ptr<usb::Transfer> m_FlushIn;
    std::shared_ptr<std::uint8_t[]> m_FlushBuf;

    // One reply buffer, reused by every reply read.
    std::unique_ptr<std::uint8_t[]> m_Scratch;
    // Failure lines written since the last reply, and how many of them were
    // left out since (guarded by m_Mutex).
    std::vector<std::string> m_QuietLines;
    std::uint64_t m_nLinesLeftOut = 0;
    // Why the last reply read brought no complete reply (guarded by m_Mutex).
    std::string m_ReplyTrouble;
};

}  // namespace plrn
