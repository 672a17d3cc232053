// The register protocol and the abstract transport of one instrument.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "PlrnRecords.h"

namespace plrn {

using RegisterId = std::uint32_t;

// One register exchange, built on the stack by the builders below.
struct RegisterRequest {
    std::uint32_t id = 0;
    std::int32_t sendLen = 4;   // bytes of readWord sent for a read
    std::int32_t replyLen = 8;  // bytes expected in a reply
    std::int32_t writeLen = 8;  // bytes sent starting at writeWord
    std::uint8_t readWord[4] = {};
    // writeWord and value lie back to back: sending writeLen = 8 bytes from
    // writeWord sends the word and then the value.
    std::uint8_t writeWord[4] = {};
    std::uint8_t value[4] = {};

    // Pointer to the 8 contiguous bytes writeWord + value.
    const std::uint8_t* WriteBytes() const { return writeWord; }
    std::uint32_t ValueBE() const {
        return (std::uint32_t(value[0]) << 24) | (std::uint32_t(value[1]) << 16) |
               (std::uint32_t(value[2]) << 8) | std::uint32_t(value[3]);
    }
};
static_assert(offsetof(RegisterRequest, value) == offsetof(RegisterRequest, writeWord) + 4,
              "writeWord and value must be contiguous");

// Byte forms of the register protocol.
namespace regform {
constexpr std::uint8_t kWriteClass = 0xA0;

void PutBE32(std::uint8_t* out, std::uint32_t v);
std::uint32_t GetBE32(const std::uint8_t* in);

// Identifier bytes unchanged.
void IdBytes(std::uint8_t out[4], RegisterId id);
// Read form: byte 1 + board, byte 3 + 16 * channel (each modulo 256).
void ReadForm(std::uint8_t out[4], RegisterId id, std::int32_t board, std::int32_t channel);
// Write form: the read form with byte 2 = 0xA0.
void WriteForm(std::uint8_t out[4], RegisterId id, std::int32_t board, std::int32_t channel);
// Second bank (VN48 channels 8..15): byte 3 + 16 * channel - 128.
void ReadFormBank2(std::uint8_t out[4], RegisterId id, std::int32_t board, std::int32_t channel);
void WriteFormBank2(std::uint8_t out[4], RegisterId id, std::int32_t board, std::int32_t channel);

RegisterRequest MakeRead(RegisterId id, std::int32_t board, std::int32_t channel);
RegisterRequest MakeReadBank2(RegisterId id, std::int32_t board, std::int32_t channel);
RegisterRequest MakeWrite(RegisterId id, std::uint32_t value, std::int32_t board, std::int32_t channel);
RegisterRequest MakeWriteBank2(RegisterId id, std::uint32_t value, std::int32_t board, std::int32_t channel);
RegisterRequest MakeCommand(RegisterId id, std::int32_t board, std::int32_t channel);
// The write form without channel sent as a command (T1 start, save configuration).
RegisterRequest MakeBoardWriteCommand(RegisterId id, std::uint32_t value, std::int32_t board);
}  // namespace regform

// Link kinds answered by GetLinkKind.
constexpr std::int32_t kLinkUsb = 1;
constexpr std::int32_t kLinkEthernet = 2;

// Abstract transport of one instrument: register exchanges (one at a time,
// each under the transport's own lock) and the receive side of the data
// stream, delivered as blocks (PopBlock).
class CPlrnDeviceDriver {
public:
    CPlrnDeviceDriver() = default;
    CPlrnDeviceDriver(const CPlrnDeviceDriver&) = delete;
    CPlrnDeviceDriver& operator=(const CPlrnDeviceDriver&) = delete;
    virtual ~CPlrnDeviceDriver() = default;

    // Body of the receive thread.
    virtual void ReceiveProc() = 0;
    // Read exchange: true and *value set when the reply echoes readWord.
    virtual bool _GetReg(const RegisterRequest& req, std::uint32_t* value) = 0;
    // Write exchange with read-back of the value.
    virtual bool _SetReg(const RegisterRequest& req) = 0;
    // Sends writeLen bytes from writeWord; no reply.
    virtual bool _SendCmd(const RegisterRequest& req) = 0;

    // Builders.
    virtual bool SendCmd(RegisterId id, std::int32_t board, std::int32_t channel);
    virtual bool SetReg(RegisterId id, std::uint32_t value, std::int32_t board, std::int32_t channel);
    virtual bool SetRegBank2(RegisterId id, std::uint32_t value, std::int32_t board, std::int32_t channel);
    virtual bool GetReg(RegisterId id, std::uint32_t* value, std::int32_t board, std::int32_t channel);
    virtual bool GetRegBank2(RegisterId id, std::uint32_t* value, std::int32_t board, std::int32_t channel);

    // Receive side. StartRecv waits, with a bound, until receiving; false
    // when the receive side did not come up.
    virtual bool StartRecv(std::int32_t mode) = 0;
    virtual bool StopRecv() = 0;
    virtual bool IsRecving() = 0;
    virtual std::int32_t GetLinkKind() = 0;
    virtual bool ReadData(std::uint8_t* buffer, std::uint32_t* length) {
        (void)buffer;
        (void)length;
        return false;
    }
    virtual bool StartT1Recv() { return true; }
    virtual bool ReadT1Frame(std::uint8_t* buffer, std::size_t capacity) {
        (void)buffer;
        (void)capacity;
        return true;
    }
    // ReadT1Frame with a bound: false once timeoutMs have passed or
    // shouldStop (when set) answers true; it is asked at least every 20 ms.
    // *joined (when not null) gets the number of bytes joined into buffer.
    virtual bool ReadT1FrameUntil(std::uint8_t* buffer, std::size_t capacity,
                                  const std::function<bool()>& shouldStop, std::uint32_t timeoutMs,
                                  std::size_t* joined) {
        (void)shouldStop;
        (void)timeoutMs;
        if (joined != nullptr) *joined = 0;
        return ReadT1Frame(buffer, capacity);
    }
    virtual bool FlushInput() { return true; }
    virtual bool IsConnected() = 0;
    // Whether the receive side of the current (or last) run failed in the
    // transport: its transfers kept failing until a recording would give up
    // (a stop, an unplug or the stream's own end are not failures). Set
    // until the next StartRecv.
    virtual bool ReceiveFailed() { return false; }
    virtual bool ClearT1Seen() { return true; }

    // ---- an instrument that stopped answering ------------------------------
    // How long an instrument that is expected to answer (a reply, a frame,
    // its stream) may stay silent before it counts as no longer answering:
    // the one bound of every wait on it, on either link, whatever runs or
    // when nothing does. A live instrument silent for 3 s is kept; one that
    // stays silent is failed this long after the last thing that came from
    // it (or after the first ask that nothing followed).
    static constexpr std::uint32_t kSilenceBoundMs = 4000;
    // The instrument stayed silent for the bound (USB: a transfer and its
    // cancel did not come back, a receive's stream and the answers to its
    // quiet asks stayed away, or a command it took while it streamed
    // brought nothing back; Ethernet: nothing came from it while it
    // was asked), or the transfers of a receive did not come back after
    // their cancel. From then on the transport is not connected and
    // refuses every exchange at once, without a log line; it stays so (a
    // discovery that finds the instrument again makes a new transport).
    bool IsFailed() const { return m_bFailed.load(std::memory_order_acquire); }
    // Marks the transport failed; true for the first call only (its caller
    // writes the one log line about it).
    bool MarkFailed() { return !m_bFailed.exchange(true, std::memory_order_acq_rel); }
    // During a receive whose stream has brought nothing for `quietMs`: asks
    // the instrument whether it still answers, where the link allows it
    // while the stream flows (Ethernet: a register read, whose answer ends
    // the quiet), without waiting. False once the silence has reached the
    // bound above (the transport is failed then). Nothing is asked while
    // the stream flows or something came within `quietMs`; a link that
    // cannot be asked answers true.
    virtual bool AskIfQuiet(std::uint32_t quietMs) {
        (void)quietMs;
        return true;
    }
    // Waits until what was asked of the instrument and is still unanswered
    // (a run stopped while it waited for a frame, say) is answered, or until
    // the silence reaches the bound above (the transport is failed then), so
    // that no question about the instrument is left open. True when nothing
    // is left unanswered; a link whose every wait ends answered or failed
    // answers true at once.
    virtual bool AwaitAnswer() { return !IsFailed(); }
    // The run told the instrument to pause its stream (true) or to go on
    // (false) within the same receive: while paused, the stream is not
    // what the instrument is waited for, only its answers to the asks of
    // AskIfQuiet are, and its silence counts from the first of them that
    // nothing followed. A link that cannot ask ignores it.
    virtual void SetStreamPaused(bool paused) { (void)paused; }

    // ---- blocks of the data stream -----------------------------------------
    // One producer (the receive path), one consumer (the running task).
    // kQueueBound is the bound of the queue (USB receiving holds back there). The log
    // says once when more than half of that waits (the consumer, usually the
    // disk, is slower than the stream) and once when the queue has drained.
    static constexpr std::size_t kQueueBound = 0x10000;
    // The oldest block into `block`; false when none is queued.
    bool PopBlock(KvtmDataPtr& block) { return Popped(m_DataQueue.try_pop(block)); }
    // The same, waiting up to `timeout` for a block; a queued block wakes it.
    template <typename Rep, typename Period>
    bool PopBlock(KvtmDataPtr& block, std::chrono::duration<Rep, Period> timeout) {
        return Popped(m_DataQueue.wait_pop(block, timeout));
    }
    // Drops every queued block; answers how many.
    std::size_t ClearBlocks() {
        const std::size_t dropped = m_DataQueue.clear();
        NoteDrained();
        return dropped;
    }
    std::size_t QueuedBlocks() const { return m_DataQueue.size(); }
    // What the receive path queues.
    void PushBlock(KvtmDataPtr block) {
        const std::size_t queued = m_DataQueue.push(std::move(block));
        if (queued > kQueueBound / 2 && !m_bQueueHalfFull.load(std::memory_order_relaxed))
            NoteHalfFull(queued);
    }

private:
    bool Popped(bool got) {
        if (m_bQueueHalfFull.load(std::memory_order_relaxed) && m_DataQueue.empty()) NoteDrained();
        return got;
    }
    void NoteHalfFull(std::size_t queued);
    void NoteDrained();

    KvtmDataQueue m_DataQueue;
    std::atomic<bool> m_bQueueHalfFull{false};
    std::atomic<bool> m_bFailed{false};
};

}  // namespace plrn
