#include "PlrnDeviceDriverUSB.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "PlrnLog.h"
#include "PlrnStreamWords.h"
#include "WaitStop.h"

namespace plrn {

namespace {
using std::chrono::milliseconds;

bool IsTtttrMode(std::int32_t mode) { return mode == 2 || mode == 3; }

// Seconds the cancelled transfers of a receive may take, together, to come
// back (a backend that has stopped answering would else hold the receive
// for this long per transfer).
constexpr int kReapSeconds = 10;
// How long the cancelled transfers of a receive that found its instrument
// silent may take to come back.
constexpr std::uint32_t kSilentReapMs = 50;
}  // namespace

CPlrnDeviceDriverUSB::CPlrnDeviceDriverUSB(std::int32_t index, std::shared_ptr<usb::Device> device,
                                           bool opened)
    : m_nIndex(index),
      m_ptrUsbDevice(std::move(device)),
      m_Mutex(m_ptrUsbDevice ? m_ptrUsbDevice->ExchangeMutex() : m_OwnMutex),
      m_bConnected(opened && m_ptrUsbDevice != nullptr),
      m_Scratch(new std::uint8_t[kReplyReadSize]) {
    if (!m_bConnected) return;
    std::uint32_t packet = m_ptrUsbDevice->MaxPacketSize(usb::Endpoint::BulkIn);
    if (packet == 0) packet = 512;
    m_nXferSize = kPacketsPerTransfer * packet;
    m_SlotBlocks.resize(kTransferCount);
}

CPlrnDeviceDriverUSB::~CPlrnDeviceDriverUSB() { StopRecv(); }

bool CPlrnDeviceDriverUSB::GuardedSend(const std::uint8_t* data, std::uint32_t length, usb::Result* result) {
    *result = usb::Result{};
    if (!m_bConnected || IsFailed() || length >= kMaxSend) return false;
    // The layer never writes into an OUT buffer.
    *result = m_ptrUsbDevice->BulkTransfer(usb::Endpoint::BulkOut, const_cast<std::uint8_t*>(data), length,
                                           kEndpointTimeoutMs);
    NoteResult(*result);
    return result->Ok();
}

bool CPlrnDeviceDriverUSB::SendWhole(const std::uint8_t* data, std::uint32_t length, usb::Result* result,
                                     Clock::time_point* heard) {
    std::uint32_t sent = 0;
    for (;;) {
        usb::Result r;
        const bool ok = GuardedSend(data + sent, length - sent, &r);
        const std::uint32_t moved = std::min(r.transferred, length - sent);
        sent += moved;
        if (moved > 0) *heard = Clock::now();
        *result = r;
        result->transferred = sent;
        if (ok) return true;
        if (sent == length && r.status == usb::Status::TimedOut) {
            // All of it went; only its transfer's end came late.
            result->status = usb::Status::Ok;
            return true;
        }
        // What the instrument did not take goes again (nothing else: the
        // bytes it took are not sent twice).
        if (!WaitsOn(r, *heard)) return false;
    }
}

bool CPlrnDeviceDriverUSB::WaitsOn(const usb::Result& r, Clock::time_point heard) {
    if (r.status != usb::Status::TimedOut) return false;
    if (!m_bConnected || IsFailed() || m_bGone.load(std::memory_order_acquire) ||
        WaitStop::CurrentStopped() || !m_ptrUsbDevice->IsAttached())
        return false;
    const long long silentMs = std::chrono::duration_cast<milliseconds>(Clock::now() - heard).count();
    if (silentMs < static_cast<long long>(m_nSilenceBoundMs.load())) return true;
    NoteFailed(("asked, for " + std::to_string(silentMs) + " ms it sent nothing back").c_str());
    return false;
}

void CPlrnDeviceDriverUSB::NoteResult(const usb::Result& r) {
    if (r.status == usb::Status::NoDevice) m_bGone.store(true, std::memory_order_release);
    if (r.status == usb::Status::Unanswered) NoteFailed("a transfer and its cancel went unanswered");
}

void CPlrnDeviceDriverUSB::NoteFailed(const char* why) {
    if (MarkFailed())
        WriteLogF("USB device %d stopped answering (%s); it is not used until it is found again", m_nIndex,
                  why);
}

void CPlrnDeviceDriverUSB::LogFailure(const char* text, const std::string& what) {
    char head[32];
    std::snprintf(head, sizeof head, ": USB device %d: ", m_nIndex);
    const std::string line = text + (head + what);
    for (const std::string& written : m_QuietLines) {
        if (written == line) {
            ++m_nLinesLeftOut;
            return;
        }
    }
    m_QuietLines.push_back(line);
    WriteLog(line.c_str());
}

std::string CPlrnDeviceDriverUSB::SendTrouble(const usb::Result& r) const {
    if (!m_bConnected) return "not open";
    if (IsFailed()) return "not answering";
    return usb::StatusText(r.status);
}

void CPlrnDeviceDriverUSB::NoteReplyBytes(std::uint32_t bytes) {
    if (bytes == 0 || m_QuietLines.empty()) return;
    if (m_nLinesLeftOut > 0)
        WriteLogF("USB device %d answers again (%llu failure lines of its exchanges left out)", m_nIndex,
                  static_cast<unsigned long long>(m_nLinesLeftOut));
    m_QuietLines.clear();
    m_nLinesLeftOut = 0;
}

std::string CPlrnDeviceDriverUSB::DeviceKey() const {
    return m_ptrUsbDevice ? m_ptrUsbDevice->Key() : std::string();
}

bool CPlrnDeviceDriverUSB::Receive(std::uint8_t* buffer, std::int32_t* length) {
    Clock::time_point heard = Clock::now();
    return ReceiveReply(buffer, length, &heard);
}

bool CPlrnDeviceDriverUSB::ReceiveReply(std::uint8_t* buffer, std::int32_t* length,
                                        Clock::time_point* heard) {
    if (!m_bConnected) {
        *length = 0;
        WriteLogF("Receive line 308: USB device %d is not open", m_nIndex);
        m_ReplyTrouble = "not open";
        return false;
    }
    if (IsFailed()) {
        *length = 0;
        m_ReplyTrouble = "not answering";
        return false;
    }
    if (*length < 0) return false;
    const std::uint32_t want = static_cast<std::uint32_t>(*length);
    if (want > kReplyReadSize) {
        std::uint32_t got = want;
        const bool ok = ReadDataLocked(buffer, &got);
        *length = static_cast<std::int32_t>(got);
        if (!ok || got != want)
            m_ReplyTrouble = std::to_string(got) + " of " + std::to_string(want) + " bytes";
        return ok && got == want;
    }
    // A read that runs out of time reads on for the same reply, after what
    // came of it.
    std::uint32_t got = 0;
    for (;;) {
        const usb::Result r = m_ptrUsbDevice->BulkTransfer(usb::Endpoint::BulkIn, m_Scratch.get() + got,
                                                           kReplyReadSize - got, kEndpointTimeoutMs);
        NoteResult(r);
        NoteReplyBytes(r.transferred);
        const std::uint32_t moved = std::min(r.transferred, kReplyReadSize - got);
        got += moved;
        if (moved > 0) *heard = Clock::now();
        if (r.Ok() || (r.status == usb::Status::TimedOut && got >= want)) break;
        if (WaitsOn(r, *heard)) continue;
        // An instrument found silent (or a bus that did not answer) is said
        // once, by the line of its failure.
        m_ReplyTrouble = IsFailed() ? "not answering" : usb::StatusText(r.status);
        if (!IsFailed()) LogFailure("Receive line 336", "the reply read failed (" + m_ReplyTrouble + ")");
        return false;
    }
    std::memcpy(buffer, m_Scratch.get(), std::min(want, got));
    *length = static_cast<std::int32_t>(got);
    if (got != want) m_ReplyTrouble = std::to_string(got) + " of " + std::to_string(want) + " bytes";
    return got == want;
}

bool CPlrnDeviceDriverUSB::_SendCmd(const RegisterRequest& req) {
    if (IsFailed()) return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    Clock::time_point heard = Clock::now();
    usb::Result r;
    const std::uint32_t len = static_cast<std::uint32_t>(req.writeLen);
    if (m_bRecving.load() && m_bConnected && len < kMaxSend)
        return SendCmdWhileReceiving(req.WriteBytes(), len);
    return SendWhole(req.WriteBytes(), len, &r, &heard) && r.transferred >= len;
}

bool CPlrnDeviceDriverUSB::SendCmdWhileReceiving(const std::uint8_t* data, std::uint32_t length) {
    if (IsFailed()) return false;
    bool silent = false;
    // A stream that may be quiet for long without a word from its
    // instrument (one not known to answer while it streams) is no silence:
    // the send itself is waited for within the bound.
    const bool streamAnswers = m_Quiet.Learned() == CPlrnUsbQuietWatch::Answers::Yes;
    const auto start = Clock::now();
    auto silentMs = [this, streamAnswers, start] {
        const std::int64_t sending = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        return streamAnswers ? SilentForMs() : std::min(SilentForMs(), sending);
    };
    const usb::Result r = SendWhileReceiving(
        *m_ptrUsbDevice, m_CmdOut, data, length, m_nSilenceBoundMs.load(), silentMs,
        [this] { return IsFailed() || m_bGone.load() || WaitStop::CurrentStopped(); }, &silent);
    NoteResult(r);
    if (silent) NoteFailed(("asked, for " + std::to_string(silentMs()) + " ms it sent nothing back").c_str());
    const bool sent = r.Ok() && r.transferred >= length;
    // The stream answers it (its end word, or its head), perhaps before
    // the send's end is seen here: its bytes count from the send's start.
    if (sent)
        m_nCommandNs.store(
            std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
    return sent;
}

bool CPlrnDeviceDriverUSB::TakeSpareAskReply(const std::uint8_t reply[8]) {
    if (!CPlrnUsbStreamAsk::IsReply(reply)) return false;
    std::uint32_t spare = m_nSpareAsks.load();
    while (spare > 0 && !m_nSpareAsks.compare_exchange_weak(spare, spare - 1)) {
    }
    return spare > 0;
}

void CPlrnDeviceDriverUSB::NoteHeard() {
    m_nHeardNs.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

std::int64_t CPlrnDeviceDriverUSB::SilentForMs() const {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    return (now - m_nHeardNs.load()) / 1000000;
}

bool CPlrnDeviceDriverUSB::AskIfQuiet(std::uint32_t quietMs) {
    (void)quietMs;  // the receive loop asks at its own pace
    if (IsFailed()) return false;
    if (!m_bRecving.load()) return true;
    // One not known to answer while it streams is judged by its bus, in the
    // loop alone.
    if (m_Quiet.Learned() != CPlrnUsbQuietWatch::Answers::Yes) return true;
    const std::int64_t silent = SilentForMs();
    // The loop looks every few milliseconds; this only stands in for a loop
    // held up meanwhile.
    if (silent < static_cast<std::int64_t>(m_nSilenceBoundMs.load()) + 100) return true;
    if (WaitStop::CurrentStopped()) return true;
    NoteFailed(("asked, for " + std::to_string(silent) + " ms it sent nothing back").c_str());
    return false;
}

// An exchange that fails because the instrument was found silent (or its bus
// did not answer) meanwhile writes no line of its own: the failure's line
// says it.
bool CPlrnDeviceDriverUSB::_GetReg(const RegisterRequest& req, std::uint32_t* value) {
    if (IsFailed()) return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (IsFailed()) return false;  // found so while this exchange waited for the lock
    Clock::time_point heard = Clock::now();
    usb::Result r;
    const std::uint32_t sendLen = static_cast<std::uint32_t>(req.sendLen);
    if (!SendWhole(req.readWord, sendLen, &r, &heard)) {
        if (!IsFailed())
            LogFailure("_GetReg 111111", "the read request was not sent (" + SendTrouble(r) + ")");
        return false;
    }
    if (r.transferred < sendLen) {
        LogFailure("_GetReg 222222", "the read request went out short");
        return false;
    }
    std::uint8_t reply[8] = {};
    std::int32_t replyLen = req.replyLen;
    m_ReplyTrouble = "a reply of " + std::to_string(replyLen) + " bytes asked for";
    bool got = replyLen == 8 && ReceiveReply(reply, &replyLen, &heard) && replyLen == 8;
    // A stream's ask answered after its receive: this exchange's reply is
    // behind it.
    while (got && std::memcmp(reply, req.readWord, 4) != 0 && TakeSpareAskReply(reply))
        got = ReceiveReply(reply, &replyLen, &heard) && replyLen == 8;
    if (!got) {
        const std::string why = m_ReplyTrouble;
        if (IsFailed()) return false;
        if (m_bConnected) {
            m_ptrUsbDevice->Abort(usb::Endpoint::BulkIn);
            DrainLocked(Drain::Resync);
        }
        LogFailure("_GetReg 333333", "no complete reply (" + why + ")");
        return false;
    }
    if (std::memcmp(reply, req.readWord, 4) != 0) {
        DrainLocked(Drain::Resync);  // an earlier exchange's reply: ours is behind it
        return false;
    }
    *value = regform::GetBE32(reply + 4);
    // What the instrument answers to the asks of a quiet stream.
    if (std::memcmp(req.readWord, CPlrnUsbStreamAsk::kForm, 4) == 0 && m_nModelCode.load() < 0)
        m_nModelCode.store(*value);
    return true;
}

bool CPlrnDeviceDriverUSB::_SetReg(const RegisterRequest& req) {
    if (IsFailed()) return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (IsFailed()) return false;  // found so while this exchange waited for the lock
    Clock::time_point heard = Clock::now();
    usb::Result r;
    const std::uint32_t writeLen = static_cast<std::uint32_t>(req.writeLen);
    if (!SendWhole(req.WriteBytes(), writeLen, &r, &heard)) {
        if (IsFailed()) return false;
        if (m_bConnected) m_ptrUsbDevice->Abort(usb::Endpoint::BulkOut);
        if (!SendWhole(req.WriteBytes(), writeLen, &r, &heard)) {
            if (!IsFailed())
                LogFailure("CPlrnDeviceDriverUSB::_SetReg 111111",
                           "the write was not sent in two attempts (" + SendTrouble(r) + ")");
            return false;
        }
    }
    if (r.transferred < writeLen) {
        LogFailure("CPlrnDeviceDriverUSB::_SetReg 222222", "the write went out short");
        return false;
    }
    const std::uint32_t sendLen = static_cast<std::uint32_t>(req.sendLen);
    if (!SendWhole(req.readWord, sendLen, &r, &heard)) {
        if (IsFailed()) return false;
        if (m_bConnected) m_ptrUsbDevice->Abort(usb::Endpoint::BulkOut);
        LogFailure("CPlrnDeviceDriverUSB::_SetReg 333333",
                   "the read-back request was not sent (" + SendTrouble(r) + ")");
        return false;
    }
    if (r.transferred < sendLen) {
        LogFailure("CPlrnDeviceDriverUSB::_SetReg 444444", "the read-back request went out short");
        return false;
    }
    std::uint8_t reply[8] = {};
    std::int32_t replyLen = req.replyLen;
    m_ReplyTrouble = "a reply of " + std::to_string(replyLen) + " bytes asked for";
    bool got = replyLen == 8 && ReceiveReply(reply, &replyLen, &heard) && replyLen == 8;
    while (got && std::memcmp(reply, req.readWord, 4) != 0 && TakeSpareAskReply(reply))
        got = ReceiveReply(reply, &replyLen, &heard) && replyLen == 8;
    if (!got) {
        const std::string why = m_ReplyTrouble;
        if (IsFailed()) return false;
        // The reply read is what failed: abort the IN side, where something
        // may still be pending.
        if (m_bConnected) {
            m_ptrUsbDevice->Abort(usb::Endpoint::BulkIn);
            DrainLocked(Drain::Resync);
        }
        LogFailure("CPlrnDeviceDriverUSB::_SetReg 555555",
                   "no complete reply to the read-back (" + why + ")");
        return false;
    }
    if (std::memcmp(reply, req.readWord, 4) != 0) DrainLocked(Drain::Resync);
    if (std::memcmp(reply + 4, req.value, 4) != 0) {
        LogFailure("CPlrnDeviceDriverUSB::_SetReg 888888",
                   "the value read back differs from the one written");
        return false;
    }
    return true;
}

bool CPlrnDeviceDriverUSB::ReadData(std::uint8_t* buffer, std::uint32_t* length) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return ReadDataLocked(buffer, length);
}

bool CPlrnDeviceDriverUSB::ReadDataLocked(std::uint8_t* buffer, std::uint32_t* length) {
    if (!m_bConnected || IsFailed()) {
        *length = 0;
        return false;
    }
    static constexpr std::uint32_t kPieces[] = {0x80000, 0x40000, 0x20000, 0x10000, 0x8000, 0x4000, 0x2000};
    const std::uint32_t want = *length;
    std::uint32_t got = 0;
    int pieces = 0;
    bool result = true;
    Clock::time_point heard = Clock::now();
    while (got < want) {
        const std::uint32_t remainder = want - got;
        std::uint32_t piece = std::min<std::uint32_t>(remainder, 0x1000);
        for (std::uint32_t p : kPieces)
            if (p <= remainder) {
                piece = p;
                break;
            }
        const usb::Result r =
            m_ptrUsbDevice->BulkTransfer(usb::Endpoint::BulkIn, buffer + got, piece, kEndpointTimeoutMs);
        NoteResult(r);
        NoteReplyBytes(r.transferred);
        got += std::min(r.transferred, piece);
        if (r.transferred > 0) heard = Clock::now();
        ++pieces;
        result = r.Ok();
        if (pieces > 1000 && got % 4 == 0) break;
        // A short transfer is the end of what the instrument sends (a T1
        // frame of fewer bins than asked for ends at its trailer).
        if (r.Ok() && r.transferred < piece) break;
        if (!r.Ok()) {
            // Nothing arrived within the endpoint time-out: once data came,
            // that is its end (it ended on a packet boundary); before, it is
            // waited for as a reply is.
            const bool idle = r.transferred == 0 && r.status == usb::Status::TimedOut;
            if (!idle || got > 0) break;
            if (!WaitsOn(r, heard)) break;
        }
    }
    *length = got;
    return result;
}

void CPlrnDeviceDriverUSB::DrainLocked(Drain mode) {
    const auto start = Clock::now();
    std::uint64_t drained = 0;
    while (!IsFailed()) {
        const usb::Result r = m_ptrUsbDevice->BulkTransfer(usb::Endpoint::BulkIn, m_Scratch.get(),
                                                           kReplyReadSize, kEndpointTimeoutMs);
        NoteResult(r);
        if (!r.Ok()) {
            // A device found gone (or silent) is said once, by whoever asks
            // for it.
            if (mode == Drain::Flush && r.status != usb::Status::TimedOut &&
                r.status != usb::Status::NoDevice && r.status != usb::Status::Unanswered)
                LogFailure("Receive line 336",
                           std::string("a read of pending input failed (") + usb::StatusText(r.status) + ")");
            break;
        }
        NoteReplyBytes(r.transferred);
        drained += r.transferred;
        if (r.transferred == 0 || (mode == Drain::Flush && r.transferred < kReplyReadSize)) break;
        if (drained >= kFlushMaxBytes || Clock::now() - start >= milliseconds(kFlushMaxMs)) break;
    }
}

bool CPlrnDeviceDriverUSB::FlushInput() {
    if (!m_bConnected) {
        WriteLogF("Receive line 308: USB device %d is not open", m_nIndex);
        return true;
    }
    // A device that has gone (or stopped answering) has nothing to drain.
    if (m_bGone.load(std::memory_order_acquire) || IsFailed()) return false;
    // The receive loop owns bulk IN while it runs: nothing to drain then.
    if (m_bRecving.load() || m_ptrUsbDevice->Streaming().load()) return true;
    // An exchange under way reads its own reply: nothing is drained for it,
    // and the caller is not held while it waits on its instrument.
    std::unique_lock<std::mutex> lock(m_Mutex, std::try_to_lock);
    if (!lock.owns_lock()) return true;
    if (m_bRecving.load() || m_ptrUsbDevice->Streaming().load()) return true;
    FlushLocked();
    return true;
}

void CPlrnDeviceDriverUSB::FlushLocked() {
    if (!m_FlushIn) m_FlushIn = m_ptrUsbDevice->NewTransfer(usb::Endpoint::BulkIn);
    if (!m_FlushIn) return;
    const auto start = Clock::now();
    std::uint64_t drained = 0;
    while (!IsFailed()) {
        if (!m_FlushBuf) m_FlushBuf = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[kReplyReadSize]);
        m_FlushIn->Finish();
        usb::Result r;
        r.status = m_FlushIn->Begin(m_FlushBuf.get(), kReplyReadSize);
        if (r.status == usb::Status::Ok) {
            if (m_FlushIn->Wait(kEndpointTimeoutMs)) {
                r = m_FlushIn->Finish();
            } else {
                // Nothing pending: the read is cancelled, as a time-out is.
                // An instrument that does not even answer that (a paused
                // one) is not waited for: the read is given up, and the
                // caller goes on.
                m_FlushIn->Cancel();
                if (!m_FlushIn->Wait(kFlushCancelMs)) {
                    m_FlushIn->Abandon(std::move(m_FlushBuf));
                    return;
                }
                r = m_FlushIn->Finish();
                if (r.status == usb::Status::Cancelled) r.status = usb::Status::TimedOut;
            }
        }
        NoteResult(r);
        drained += r.transferred;
        if (!r.Ok()) {
            // A device found gone is said once, by whoever asks for it.
            if (r.status != usb::Status::TimedOut && r.status != usb::Status::NoDevice &&
                r.status != usb::Status::Unanswered)
                LogFailure("Receive line 336",
                           std::string("a read of pending input failed (") + usb::StatusText(r.status) + ")");
            break;
        }
        NoteReplyBytes(r.transferred);
        if (r.transferred < kReplyReadSize) break;
        if (drained >= kFlushMaxBytes || Clock::now() - start >= milliseconds(kFlushMaxMs)) break;
    }
}

void CPlrnDeviceDriverUSB::SetLoopState(LoopState state) {
    std::lock_guard<std::mutex> lock(m_StateMutex);
    m_LoopState = state;
    m_StateCv.notify_all();
}

void CPlrnDeviceDriverUSB::PushBlock(const std::uint8_t* data, std::uint32_t length) {
    try {
        auto block = std::make_shared<KvtmData>(KvtmData::FilledByMaker{}, m_nIndex,
                                                static_cast<std::int32_t>(length));
        std::memcpy(block->data.get(), data, length);
        PushBlock(std::move(block));
    } catch (const std::bad_alloc&) {
        WriteLog("ReceiveProc: no memory for a data block");
    }
}

bool CPlrnDeviceDriverUSB::FreshSlotBlock(int k) {
    try {
        // The transfer fills it; its length becomes the bytes that came.
        m_SlotBlocks[k] = std::make_shared<KvtmData>(KvtmData::FilledByMaker{}, m_nIndex,
                                                     static_cast<std::int32_t>(m_nXferSize));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CPlrnDeviceDriverUSB::QueueSlot(int k, std::uint32_t length) {
    KvtmDataPtr full = std::move(m_SlotBlocks[k]);
    if (!FreshSlotBlock(k)) {
        m_SlotBlocks[k] = std::move(full);
        WriteLog("ReceiveProc: no memory for a data block");
        return false;
    }
    full->length = static_cast<std::int32_t>(std::min(length, m_nXferSize));
    PushBlock(std::move(full));
    return true;
}

void CPlrnDeviceDriverUSB::PushEndMarker() {
    PushBlock(stream::kEndOfDataBytes, sizeof stream::kEndOfDataBytes);
}

bool CPlrnDeviceDriverUSB::StartRecv(std::int32_t mode) {
    if (IsFailed()) return false;
    std::lock_guard<std::mutex> control(m_RecvControl);
    if (m_RecvThread.joinable()) {
        if (std::this_thread::get_id() == m_RecvThread.get_id()) return false;
        {
            std::lock_guard<std::mutex> lock(m_StateMutex);
            if (m_LoopState != LoopState::Ended) return false;  // still receiving
        }
        m_RecvThread.join();  // the loop ended by itself
    }
    m_nRecvMode = mode;
    m_bReceiveFailed = false;
    // Blocks of an earlier run that the task did not take.
    ClearBlocks();
    // The stream's silence counts from its start.
    NoteHeard();
    SetLoopState(LoopState::Starting);
    m_bRecving = false;
    try {
        m_RecvThread = std::thread(&CPlrnDeviceDriverUSB::ReceiveProc, this);
    } catch (const std::system_error& e) {
        WriteConsoleF("StartRecv Error:%s", e.what());
        SetLoopState(LoopState::Idle);
        return false;
    }
    bool receiving;
    {
        std::unique_lock<std::mutex> lock(m_StateMutex);
        m_StateCv.wait_for(lock, milliseconds(kStartWaitMs),
                           [this] { return m_LoopState != LoopState::Starting; });
        receiving = m_LoopState == LoopState::Receiving;
    }
    if (receiving) return true;
    // The loop did not come up (or not in time): take it down again.
    m_bRecving = false;
    SetLoopState(LoopState::Ended);
    m_RecvThread.join();
    return false;
}

bool CPlrnDeviceDriverUSB::StopRecv() {
    std::lock_guard<std::mutex> control(m_RecvControl);
    if (!m_RecvThread.joinable()) {
        m_bRecving = false;
        return true;
    }
    if (std::this_thread::get_id() == m_RecvThread.get_id()) return false;
    m_bRecving = false;
    {
        // A loop still starting is told to end as well.
        std::lock_guard<std::mutex> lock(m_StateMutex);
        if (m_LoopState == LoopState::Starting) m_LoopState = LoopState::Ended;
        m_StateCv.notify_all();
    }
    m_RecvThread.join();
    return true;
}

bool CPlrnDeviceDriverUSB::LookWhileQuiet(usb::Transfer& t, std::int64_t* commandNs) {
    const std::int64_t command = m_nCommandNs.load();
    if (command != *commandNs) {
        *commandNs = command;
        m_Quiet.Commanded(Clock::time_point(std::chrono::nanoseconds(command)));
    }
    m_StreamAsk.Delivered();  // an ask the device did not take is no open one
    const CPlrnUsbQuietWatch::Step step = m_Quiet.Look(Clock::now(), m_StreamAsk.Open());
    if (step.fail) {
        if (!WaitStop::CurrentStopped()) NoteFailed(step.why.c_str());
        return false;
    }
    if (step.ask) SendAsk();
    // The bus is asked: the transfer comes back cancelled (or with what it
    // had), and is started again.
    if (step.probe) t.Cancel();
    return true;
}

void CPlrnDeviceDriverUSB::SendAsk() {
    if (!m_StreamAsk.Ask(m_Mutex)) return;
    m_Quiet.Asked(Clock::now());
    m_nAsksSent.fetch_add(1);
}

void CPlrnDeviceDriverUSB::SortStream(int k, std::uint32_t* length, Clock::time_point back) {
    std::uint8_t* data = m_SlotBlocks[k]->data.get();
    const CPlrnUsbStreamAsk::Sorted sorted = m_StreamAsk.Sort(data, length);
    if (sorted.released > 0) PushBlock(sorted.releasedBytes, sorted.released);
    const bool endWord = *length >= 4 && std::memcmp(data + *length - 4, stream::kEndOfDataBytes, 4) == 0;
    if (sorted.replies > 0) {
        m_nAsksAnswered.fetch_add(sorted.replies);
        m_Quiet.Replied(back, sorted.replies, sorted.replyAtEnd && endWord);
    }
    // Bytes held back (a reply's first half, or the stream's) came too.
    const bool running = *length > 0 ? !endWord : m_Quiet.Running();
    if (m_Quiet.Heard(back, running, m_StreamAsk.Delivered(), m_SlotBegun[k]))
        WriteLogF(
            "USB device %d answers no register read while it streams: a quiet stream of it is judged by "
            "its bus (kept while the bus answers)",
            m_nIndex);
    NoteHeard();
}

void CPlrnDeviceDriverUSB::ReleaseHeld() {
    std::uint8_t held[4];
    const std::uint32_t n = m_StreamAsk.Release(held);
    if (n > 0) PushBlock(held, n);
}

void CPlrnDeviceDriverUSB::ReceiveProc() {
    if (!m_bConnected || IsFailed() || m_SlotBlocks.empty()) {
        SetLoopState(LoopState::Ended);
        return;
    }
    usb::Device& dev = *m_ptrUsbDevice;
    const std::int32_t mode = m_nRecvMode.load();
    if (m_SlotTransfers.empty()) {
        for (int i = 0; i < kTransferCount; ++i)
            m_SlotTransfers.push_back(dev.NewTransfer(usb::Endpoint::BulkIn));
    }
    for (int i = 0; i < kTransferCount; ++i) {
        if (!m_SlotBlocks[i] && !FreshSlotBlock(i)) {
            WriteLog("ReceiveProc: no memory for the transfer slots");
            SetLoopState(LoopState::Ended);
            return;
        }
    }

    // Cancels every transfer still pending and waits for each to come back,
    // in slot order from `first`, all of them within one bound (none when
    // the bus is known not to answer). keep: their data are queued (an end
    // other than a stop: what arrived before it is still the instrument's
    // data); otherwise they came after the end of the run and are dropped.
    // One that stays out is given up: nothing waits for it again (its block
    // stays with it), and the bus that lost it is failed.
    auto reapAll = [&](int first, bool keep) {
        for (auto& t : m_SlotTransfers)
            if (t->Pending()) t->Cancel();
        const bool silent = IsFailed();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReapSeconds);
        int lost = 0;
        for (int i = 0; i < kTransferCount; ++i) {
            const int k = (first + i) % kTransferCount;
            usb::Transfer& t = *m_SlotTransfers[k];
            // A silent instrument whose bus still answers cancels gives its
            // transfers back at once; one whose bus does not is not waited for.
            bool back = silent ? t.Wait(lost == 0 ? kSilentReapMs : 0) : t.Wait(lost == 0 ? 1000 : 0);
            while (!back && !silent && std::chrono::steady_clock::now() < deadline) {
                t.Cancel();  // ask again: a cancel may cross a completion
                back = t.Wait(1000);
            }
            if (!back) {
                ++lost;
                t.Abandon(std::move(m_SlotBlocks[k]));
                continue;
            }
            const usb::Result r = t.Finish();
            std::uint32_t got = std::min(r.transferred, m_nXferSize);
            if (got > 0) SortStream(k, &got, std::chrono::steady_clock::now());
            if (keep && got > 0) QueueSlot(k, got);
        }
        if (lost > 0) {
            WriteLogF("ReceiveProc: %d transfers did not come back after their cancel", lost);
            NoteFailed("the bus kept transfers of a receive");
        }
    };

    dev.Streaming() = true;
    m_SlotBegun.assign(kTransferCount, Clock::now());
    for (int i = 0; i < kTransferCount; ++i) {
        const usb::Status s = m_SlotTransfers[i]->Begin(m_SlotBlocks[i]->data.get(), m_nXferSize);
        if (s != usb::Status::Ok) {
            WriteLogF("ReceiveProc: transfer %d not started (%s)", i, usb::StatusText(s));
            reapAll(0, false);
            dev.Streaming() = false;
            SetLoopState(LoopState::Ended);
            return;
        }
    }

    NoteHeard();
    {
        // Receiving, unless a stop came while the transfers were started.
        std::lock_guard<std::mutex> lock(m_StateMutex);
        if (m_LoopState == LoopState::Starting) {
            m_bRecving = true;
            m_LoopState = LoopState::Receiving;
        }
        m_StateCv.notify_all();
    }

    int failures = 0;                  // consecutive failed transfers
    auto failingSince = Clock::now();  // the first of them
    int slot = 0;
    bool ended = false;  // ended by itself rather than by StopRecv
    // The stream's silence: its last byte (or the reply to an ask), the asks
    // sent while it stays quiet, and the commands sent to it.
    m_StreamAsk.Begin(dev);
    const std::int64_t model = m_nModelCode.load();
    m_StreamAsk.SetModelCode(model >= 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(model))
                                        : std::nullopt);
    const auto bound = milliseconds(m_nSilenceBoundMs.load());
    m_Quiet.Begin(Clock::now(), bound, std::max(bound - milliseconds(kQuietProbeMs), bound / 2));
    std::int64_t commandNs = m_nCommandNs.load();
    while (m_bRecving.load()) {
        usb::Transfer& t = *m_SlotTransfers[slot];
        // Idle: look at the stop request again; the transfer stays in flight.
        if (!t.Wait(kIdleWaitMs)) {
            if (LookWhileQuiet(t, &commandNs)) continue;
            ended = true;
            break;
        }
        const usb::Result r = t.Finish();
        const auto back = Clock::now();
        m_Quiet.BusAnswered(back);
        std::uint32_t got = std::min(r.transferred, m_nXferSize);
        // The replies to asks are no part of the stream.
        if (got > 0) SortStream(slot, &got, back);
        // Data that arrived count, also from a transfer that then failed.
        if (got > 0) QueueSlot(slot, got);
        // How the instrument answers is learnt from an ask sent while its
        // stream flows.
        if (r.transferred > 0 && m_Quiet.AskToLearn(back, m_StreamAsk.Open())) SendAsk();
        if (r.status == usb::Status::NoDevice) {
            // Gone before the run reports its end: whoever sees the end
            // also sees the instrument lost.
            NoteResult(r);
            WriteLog("ReceiveProc: device removed");
            ended = true;
            break;
        }
        if (!r.Ok() && r.status != usb::Status::Cancelled) {
            // The bus answers, with failures: a row of them is given up by
            // the rule below, not as a silence.
            m_Quiet.Alive(back);
            NoteHeard();
            if (failures == 0) failingSince = back;
            const bool givenUp = failures >= kForcedEndFailures ||
                                 (failures > 0 && back - failingSince >= milliseconds(m_nFailingRowMs));
            if (givenUp && !m_bReceiveFailed.exchange(true) && !IsTtttrMode(mode))
                WriteLogF("ReceiveProc: %d transfers in a row failed", failures);
            if (IsTtttrMode(mode) && givenUp) {
                WriteLogF("Force FinishDataXfer return: %d transfers in a row failed", failures);
                ended = true;
                break;
            }
            dev.Reset(usb::Endpoint::BulkIn);
            std::this_thread::sleep_for(milliseconds(m_nRetryPauseMs));
            ++failures;
        } else if (r.Ok()) {
            failures = 0;
        }
        m_SlotBegun[slot] = Clock::now();
        const usb::Status s = t.Begin(m_SlotBlocks[slot]->data.get(), m_nXferSize);
        if (s != usb::Status::Ok) {
            NoteResult(usb::Result{s, 0});
            if (s == usb::Status::NoDevice) {
                // The same unplug as a transfer that ends without a device.
                WriteLog("ReceiveProc: device removed");
            } else {
                m_bReceiveFailed = true;
                WriteLogF("ReceiveProc: transfer %d not restarted (%s)", slot, usb::StatusText(s));
            }
            ended = true;
            break;
        }
        if (++slot == kTransferCount) {
            slot = 0;
            if (QueuedBlocks() > kMaxQueuedBlocks) {
                // Held back here, not quiet.
                while (m_bRecving.load() && QueuedBlocks() > kMaxQueuedBlocks) {
                    std::this_thread::sleep_for(milliseconds(10));
                    NoteHeard();
                }
                m_Quiet.Alive(Clock::now());
            }
        }
    }
    // After StopRecv the transfers still out are dropped; after an end of its
    // own the loop queues what they brought, in order, and then (TTTR modes)
    // the end word, from which the task learns that nothing more comes.
    reapAll((slot + 1) % kTransferCount, ended);
    ReleaseHeld();
    // Replies to asks that did not come within the receive may come later:
    // the exchange that meets one takes it.
    m_nSpareAsks.fetch_add(m_StreamAsk.End());
    if (ended) {
        if (IsTtttrMode(mode)) PushEndMarker();
        m_bRecving = false;
    }
    dev.Streaming() = false;
    SetLoopState(LoopState::Ended);
}

}  // namespace plrn
