#include "PlrnDeviceDriverEth.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "PlrnLog.h"
#include "PlrnRegisters.h"
#include "PlrnStreamWords.h"
#include "WaitStop.h"

namespace plrn {

namespace {

// A stream start command (its echo opens the stream): EB, x, B7 or B1, y
// with (x & 0x90) = 0x90 and (y & 0x10) = 0x10.
bool IsStreamStart(const std::uint8_t* w) {
    return w[0] == 0xEB && (w[1] & 0x90) == 0x90 && (w[2] == 0xB7 || w[2] == 0xB1) && (w[3] & 0x10) == 0x10;
}

// The T1 histogram request: EB, 0x90 + board, BA, 16 * channel.
bool IsT1Request(const std::uint8_t* w) { return w[0] == 0xEB && (w[1] & 0xF0) == 0x90 && w[2] == 0xBA; }

std::uint32_t Word(const std::uint8_t* w) { return regform::GetBE32(w); }

}  // namespace

// Forwards the socket's calls to the transport. The socket holds it only
// weakly, and calls it under the socket's receiver lock; the transport
// unbinds it under that lock before it goes.
class CPlrnDeviceDriverEth::Sink final : public CPlrnPacketSink {
public:
    explicit Sink(CPlrnDeviceDriverEth* owner) : m_owner(owner) {}
    void OnStreamPiece(const std::uint8_t* data, std::size_t length, PacketPos position) override {
        m_owner->OnStreamData(data, length, position);
    }
    void OnT1Piece(const std::uint8_t* data, std::size_t length) override { m_owner->OnT1Data(data, length); }

private:
    CPlrnDeviceDriverEth* const m_owner;
};

CPlrnDeviceDriverEth::CPlrnDeviceDriverEth(std::int32_t index,
                                           std::shared_ptr<CPlrnHandlePacket> handlePacket)
    : m_nIndex(index), m_ptrHandlePacket(std::move(handlePacket)) {
    m_TempBuf.reset(new (std::nothrow) std::uint8_t[kTempBufSize]());
    if (!m_TempBuf)
        WriteConsoleF("m_TempBuf Error:cannot allocate %zu bytes", static_cast<std::size_t>(kTempBufSize));
    CPlrnUdpSocket* sock = Socket();
    m_bConnected = sock != nullptr && sock->IsOpen();
    m_ptrSink = std::make_shared<Sink>(this);
    if (sock != nullptr) sock->BindSink(m_ptrSink);
}

CPlrnDeviceDriverEth::~CPlrnDeviceDriverEth() {
    // The receive thread binds the receiver: join it before unbinding.
    if (m_RecvThread.joinable()) m_RecvThread.join();
    if (CPlrnUdpSocket* sock = Socket()) sock->UnbindSink(m_ptrSink.get());
}

CPlrnUdpSocket* CPlrnDeviceDriverEth::Socket() const {
    return m_ptrHandlePacket ? m_ptrHandlePacket->m_ptrSocket.get() : nullptr;
}

// ------------------------------------------------------------------ silence

void CPlrnDeviceDriverEth::NoteAsked() {
    if (m_bStreamExpected.load(std::memory_order_acquire)) return;
    const CPlrnUdpSocket* sock = Socket();
    const std::int64_t heard = sock != nullptr ? sock->LastHeardNs() : 0;
    // An ask that something followed is answered: a new one starts the
    // silence afresh.
    if (m_nAskedNs.load(std::memory_order_acquire) <= heard)
        m_nAskedNs.store(SteadyNowNs(), std::memory_order_release);
}

std::int64_t CPlrnDeviceDriverEth::SilentForMs(std::int64_t nowNs) const {
    const CPlrnUdpSocket* sock = Socket();
    const std::int64_t heard = sock != nullptr ? sock->LastHeardNs() : 0;
    return (nowNs - std::max(heard, m_nAskedNs.load(std::memory_order_acquire))) / 1000000;
}

bool CPlrnDeviceDriverEth::FailIfSilent(std::int64_t nowNs) {
    const std::int64_t silent = SilentForMs(nowNs);
    if (silent < static_cast<std::int64_t>(m_nSilenceBoundMs.load())) return false;
    // A stop of the waits (the library's shutdown) is no silence of the
    // instrument.
    if (WaitStop::CurrentStopped()) return false;
    if (MarkFailed()) {
        WriteLogF(
            "Ethernet device %d stopped answering (asked, for %lld ms it got nothing back); it is not used "
            "until it is found again",
            m_nIndex, static_cast<long long>(silent));
    }
    return true;
}

bool CPlrnDeviceDriverEth::AskUntilAnswered(const std::function<Answer(std::uint16_t waitMs)>& once) {
    const std::int64_t bound = m_nSilenceBoundMs.load();
    std::int64_t startNs = -1;  // the first ask of this exchange
    for (;;) {
        if (IsFailed() || WaitStop::CurrentStopped()) return false;
        NoteAsked();
        const std::int64_t askedNs = SteadyNowNs();
        if (startNs < 0) startNs = askedNs;
        const std::int64_t left =
            std::min(bound - SilentForMs(askedNs), bound - (askedNs - startNs) / 1000000);
        if (left <= 0) {
            // Failed when the instrument was silent all along; an exchange
            // that only got no reply while other things came fails alone.
            FailIfSilent(askedNs);
            return false;
        }
        const auto wait = static_cast<std::uint16_t>(std::min<std::int64_t>(m_nReplyTimeoutMs.load(), left));
        const Answer a = once(wait);
        if (a == Answer::Answered) return true;
        if (a == Answer::Refused) return false;
        // A reply wait that ended early (a send the system refused) is
        // waited out: asked again at the pace of the reply waits.
        const std::int64_t spent = (SteadyNowNs() - askedNs) / 1000000;
        if (spent < wait && !WaitStop::CurrentStopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(wait - spent));
    }
}

bool CPlrnDeviceDriverEth::AskIfQuiet(std::uint32_t quietMs) {
    if (IsFailed()) return false;
    // Without an open receive window nothing is expected of the instrument.
    // With one, the stream is waited for; while it is paused only the
    // answers to these asks are: the silence then counts from the first ask
    // that nothing followed, not from the stream's last datagram.
    if (!m_bWindowOpen.load(std::memory_order_acquire)) return true;
    const std::int64_t now = SteadyNowNs();
    if (SilentForMs(now) < static_cast<std::int64_t>(quietMs)) return true;
    if (FailIfSilent(now)) return false;
    CPlrnUdpSocket* sock = Socket();
    if (sock != nullptr &&
        (now - m_nQuietAskNs.load()) / 1000000 >= static_cast<std::int64_t>(m_nReplyTimeoutMs.load())) {
        m_nQuietAskNs.store(now);
        // Its reply is not waited for: it ends the quiet as any datagram
        // does, and is owed (no exchange takes it).
        const RegisterRequest r = regform::MakeRead(regid::kModelType, 0, 0);
        NoteAsked();
        sock->SendAsk(r.readWord);
    }
    return true;
}

void CPlrnDeviceDriverEth::SetStreamPaused(bool paused) {
    std::lock_guard<std::mutex> lk(m_StreamMutex);
    if (m_bAccepting) m_bStreamExpected.store(!paused, std::memory_order_release);
}

bool CPlrnDeviceDriverEth::AwaitAnswer() {
    const CPlrnUdpSocket* sock = Socket();
    while (!IsFailed()) {
        if (sock == nullptr || m_bStreamExpected.load() ||
            m_nAskedNs.load(std::memory_order_acquire) <= sock->LastHeardNs())
            return true;
        if (FailIfSilent(SteadyNowNs()) || WaitStop::CurrentStopped()) break;
        std::this_thread::sleep_for(WaitStop::kSlice);
    }
    return !IsFailed();
}

CPlrnDeviceDriverEth::Heard CPlrnDeviceDriverEth::AskAlive() {
    std::uint32_t v = 0;
    if (GetReg(regid::kModelType, &v, 0, 0)) return Heard::Answered;
    if (IsFailed()) return Heard::Silent;
    // Not answered, yet not failed: the wait was stopped (shutdown), or
    // other things came meanwhile. Asked again at the next look.
    return Heard::Stopped;
}

CPlrnDeviceDriverEth::QuietWatch::Step CPlrnDeviceDriverEth::QuietWatch::Next(std::int64_t nowNs,
                                                                              std::uint32_t replyWaitMs) {
    const std::int64_t wait = replyWaitMs;
    if (m_nAnsweredNs == 0) {
        // Quiet for twice a reply wait since the request, the last piece or
        // the last ask: ask (again).
        if ((nowNs - m_nSinceNs) / 1000000 < 2 * wait) return Step::Wait;
        m_nSinceNs = nowNs;
        return Step::Ask;
    }
    // It answered: what was on its way has come a reply wait later.
    if ((nowNs - m_nAnsweredNs) / 1000000 < wait) return Step::Wait;
    return m_nResends < kResends ? Step::Resend : Step::GiveUp;
}

void CPlrnDeviceDriverEth::QuietWatch::Resent(std::int64_t nowNs) {
    ++m_nResends;
    m_nSinceNs = nowNs;
    m_nAnsweredNs = 0;
}

void CPlrnDeviceDriverEth::QuietWatch::Came(std::int64_t nowNs) {
    m_nSinceNs = nowNs;
    m_nAnsweredNs = 0;
}

// ---------------------------------------------------------------- exchanges

bool CPlrnDeviceDriverEth::_GetReg(const RegisterRequest& req, std::uint32_t* value) {
    CPlrnUdpSocket* sock = Socket();
    if (sock == nullptr || value == nullptr || req.sendLen != 4 || IsFailed() ||
        req.replyLen != static_cast<std::int32_t>(CPlrnUdpSocket::kReplySize)) {
        return false;
    }
    std::uint8_t reply[CPlrnUdpSocket::kReplySize];
    // The answers to asks it did not take are owed: no later exchange takes them.
    CPlrnUdpSocket::AskSeries series;
    const bool answered = AskUntilAnswered([&](std::uint16_t waitMs) {
        if (!sock->IsOpen()) return Answer::Refused;
        return sock->ExchangeRead(req.readWord, reply, waitMs, &series) ? Answer::Answered : Answer::None;
    });
    sock->EndSeries(&series);
    if (!answered) return false;
    *value = regform::GetBE32(reply + 4);
    return true;
}

bool CPlrnDeviceDriverEth::_SetReg(const RegisterRequest& req) {
    CPlrnUdpSocket* sock = Socket();
    if (sock == nullptr || req.writeLen != 8 || req.sendLen != 4 || IsFailed() ||
        req.replyLen != static_cast<std::int32_t>(CPlrnUdpSocket::kReplySize)) {
        return false;
    }
    std::uint8_t reply[CPlrnUdpSocket::kReplySize];
    CPlrnUdpSocket::AskSeries series;
    const bool answered = AskUntilAnswered([&](std::uint16_t waitMs) {
        if (!sock->IsOpen()) return Answer::Refused;
        bool echoed = false;
        if (sock->ExchangeWrite(req.WriteBytes(), 8, req.readWord, reply, waitMs, &echoed, &series))
            return Answer::Answered;
        // Read back with another value: the instrument answered, and did
        // not take the value.
        return echoed ? Answer::Refused : Answer::None;
    });
    sock->EndSeries(&series);
    return answered;
}

bool CPlrnDeviceDriverEth::_SendCmd(const RegisterRequest& req) {
    CPlrnUdpSocket* sock = Socket();
    if (sock == nullptr || req.writeLen <= 0 || IsFailed() ||
        req.writeLen > static_cast<std::int32_t>(CPlrnUdpSocket::kMaxCommand)) {
        return false;
    }
    const std::uint8_t* w = req.WriteBytes();
    if (req.writeLen == 4 && IsStreamStart(w)) {
        // The head that answers this command must find the window open.
        m_nLastStart.store(Word(w));
        OpenWindow();
        sock->BindSink(m_ptrSink);
    } else if (req.writeLen == 4 && IsT1Request(w)) {
        m_nLastT1Request.store(Word(w));
        // Pieces of an earlier frame must not be joined into this one.
        sock->BindSink(m_ptrSink);
        {
            std::lock_guard<std::mutex> lk(m_T1Mutex);
            m_T1Queue.clear();
        }
        m_bT1Seen = false;
        NoteAsked();  // the frame answers it
    }
    return sock->SendCommand(w, static_cast<std::uint16_t>(req.writeLen));
}

// ------------------------------------------------------------- stream side

void CPlrnDeviceDriverEth::ReceiveProc() {
    if (CPlrnUdpSocket* sock = Socket()) sock->BindSink(m_ptrSink);
}

void CPlrnDeviceDriverEth::OpenWindow() {
    std::lock_guard<std::mutex> lk(m_StreamMutex);
    if (m_bAccepting) {
        // A start within the window (a resume): the stream is expected again.
        m_bStreamExpected.store(true, std::memory_order_release);
        return;
    }
    m_bAccepting = true;
    m_bWindowOpen.store(true, std::memory_order_release);
    m_nTempLen = 0;
    m_bDataSeen = false;
    ClearBlocks();
    // From now on the stream is what the instrument answers.
    NoteAsked();
    m_bStreamExpected.store(true, std::memory_order_release);
}

void CPlrnDeviceDriverEth::CloseWindowLocked() {
    m_bAccepting = false;
    m_bWindowOpen.store(false, std::memory_order_release);
    m_bStreamExpected.store(false, std::memory_order_release);
}

bool CPlrnDeviceDriverEth::StartRecv(std::int32_t mode) {
    (void)mode;
    if (!m_bConnected || !m_TempBuf || IsFailed()) return false;
    if (m_RecvThread.joinable()) m_RecvThread.join();
    OpenWindow();
    try {
        m_RecvThread = std::thread([this] { ReceiveProc(); });
    } catch (const std::system_error& e) {
        WriteConsoleF("StartRecv Error:%s", e.what());
        std::lock_guard<std::mutex> lk(m_StreamMutex);
        CloseWindowLocked();
        return false;
    }
    bool seen = false;
    bool silent = false;
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nStartTimeoutMs.load());
        QuietWatch watch(SteadyNowNs());
        std::unique_lock<std::mutex> lk(m_StreamMutex);
        for (;;) {
            seen =
                m_SeenCond.wait_for(lk, std::chrono::milliseconds(20), [this] { return m_bDataSeen.load(); });
            if (seen || std::chrono::steady_clock::now() >= deadline) break;
            // Nothing at all from the instrument for the bound: it is lost,
            // not only slow to stream.
            if ((silent = FailIfSilent(SteadyNowNs()))) break;
            // No stream yet: ask the instrument (the window's lock is left
            // meanwhile: its answer comes through the receive path). One
            // that answers and still sends nothing a reply wait later did
            // not get the start: it is sent again (no stream can be doubled).
            const std::uint32_t start = m_nLastStart.load();
            if (start == 0) continue;
            const QuietWatch::Step step = watch.Next(SteadyNowNs(), m_nReplyTimeoutMs.load());
            if (step == QuietWatch::Step::GiveUp) break;
            if (step == QuietWatch::Step::Resend) {
                WriteLogF("Ethernet device %d answers but sent no stream after its start: start sent again",
                          m_nIndex);
                std::uint8_t w[4];
                regform::PutBE32(w, start);
                if (CPlrnUdpSocket* sock = Socket()) sock->SendCommand(w, 4);
                watch.Resent(SteadyNowNs());
                continue;
            }
            if (step != QuietWatch::Step::Ask) continue;
            lk.unlock();
            const Heard heard = AskAlive();
            lk.lock();
            if (heard == Heard::Silent) {
                silent = true;
                break;
            }
            if (heard == Heard::Answered) watch.Answered(SteadyNowNs());
        }
        if (!seen) CloseWindowLocked();
    }
    if (!seen) {
        m_RecvThread.join();
        if (!silent) WriteLogF("Ethernet StartRecv: no stream data within %u ms", m_nStartTimeoutMs.load());
    }
    return seen;
}

bool CPlrnDeviceDriverEth::StopRecv() {
    {
        std::lock_guard<std::mutex> lk(m_StreamMutex);
        // A stream that ended without its end word (a lost instrument, a
        // dropped last datagram) still has its tail gathered: it goes on as
        // the last block of the window.
        if (m_bAccepting) FlushTempLocked();
        CloseWindowLocked();
        m_bDataSeen = false;
        m_nTempLen = 0;
    }
    if (m_RecvThread.joinable() && m_RecvThread.get_id() != std::this_thread::get_id()) m_RecvThread.join();
    return true;
}

bool CPlrnDeviceDriverEth::PushBlockLocked(const std::uint8_t* data, std::size_t length) {
    if (length == 0) return true;
    try {
        auto block = std::make_shared<KvtmData>(KvtmData::FilledByMaker{}, m_nIndex,
                                                static_cast<std::int32_t>(length));
        std::memcpy(block->data.get(), data, length);
        PushBlock(std::move(block));
        return true;
    } catch (const std::exception& e) {
        WriteConsoleF("m_TempBuf Error:%s", e.what());
        return false;
    }
}

bool CPlrnDeviceDriverEth::FlushTempLocked() {
    if (m_nTempLen == 0) return true;
    if (!PushBlockLocked(m_TempBuf.get(), m_nTempLen)) return false;
    m_nTempLen = 0;
    return true;
}

void CPlrnDeviceDriverEth::OnStreamData(const std::uint8_t* data, std::size_t length, PacketPos position) {
    if (data == nullptr) return;
    std::lock_guard<std::mutex> lk(m_StreamMutex);
    if (!m_bAccepting || !m_TempBuf) {
        m_nDroppedBytes += length;
        return;
    }
    if (!m_bDataSeen.load(std::memory_order_relaxed)) {
        m_bDataSeen = true;
        m_SeenCond.notify_all();
    }
    if (position == PP_BEGIN) {
        // What was gathered came first: keep the order.
        FlushTempLocked();
        PushBlockLocked(data, length);
        return;
    }
    if (m_nTempLen + length > kTempBufSize && !FlushTempLocked()) {
        m_nDroppedBytes += length;
        return;
    }
    if (length > kTempBufSize) {
        PushBlockLocked(data, length);
        return;
    }
    std::memcpy(m_TempBuf.get() + m_nTempLen, data, length);
    m_nTempLen += length;
    if (m_nTempLen > kBlockThreshold || position == PP_END) FlushTempLocked();
}

// ----------------------------------------------------------------- T1 side

bool CPlrnDeviceDriverEth::StartT1Recv() {
    CPlrnUdpSocket* sock = Socket();
    if (sock == nullptr || !m_bConnected) return false;
    sock->BindSink(m_ptrSink);
    return true;
}

void CPlrnDeviceDriverEth::OnT1Data(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr) return;
    m_bT1Seen = true;
    T1DataPtr piece;
    try {
        piece = std::make_shared<T1Data>(static_cast<std::int32_t>(length));
    } catch (const std::exception& e) {
        WriteConsoleF("T1Data Error:%s", e.what());
        return;
    }
    if (length > 0) std::memcpy(piece->data.get(), data, length);
    {
        std::lock_guard<std::mutex> lk(m_T1Mutex);
        m_T1Queue.push(std::move(piece));
    }
    m_T1Cond.notify_all();
}

bool CPlrnDeviceDriverEth::ReadT1Frame(std::uint8_t* buffer, std::size_t capacity) {
    return ReadT1FrameUntil(buffer, capacity, {}, m_nT1TimeoutMs.load(), nullptr);
}

bool CPlrnDeviceDriverEth::ReadT1FrameUntil(std::uint8_t* buffer, std::size_t capacity,
                                            const std::function<bool()>& shouldStop, std::uint32_t timeoutMs,
                                            std::size_t* joined) {
    if (joined != nullptr) *joined = 0;
    if (buffer == nullptr || capacity == 0 || !m_ptrHandlePacket) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t used = 0;
    QuietWatch watch(SteadyNowNs());
    for (;;) {
        T1DataPtr piece;
        bool got = false;
        {
            std::unique_lock<std::mutex> lk(m_T1Mutex);
            got = m_T1Queue.try_pop(piece);
            if (!got) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= deadline) return false;
                m_T1Cond.wait_until(lk, std::min(deadline, now + std::chrono::milliseconds(20)));
            }
        }
        if (!got) {
            if (shouldStop && shouldStop()) return false;
            // The frame request (or the last piece) got nothing back for the
            // bound: the instrument is lost.
            if (FailIfSilent(SteadyNowNs())) return false;
            // Quiet: the instrument is asked whether it is there. One that
            // answers and has sent nothing of the frame a reply wait later
            // did not get the request (or lost the frame's head): the
            // request is sent again. One that answers with the frame cut
            // short has lost a part of it: false (the instrument is kept).
            const QuietWatch::Step step = watch.Next(SteadyNowNs(), m_nReplyTimeoutMs.load());
            if (step == QuietWatch::Step::GiveUp) return false;
            if (step == QuietWatch::Step::Resend) {
                if (used > 0 || m_bT1Seen.load()) {
                    WriteLogF("Ethernet device %d answers, but its T1 frame stopped after %zu bytes",
                              m_nIndex, used);
                    return false;
                }
                const std::uint32_t request = m_nLastT1Request.load();
                if (request == 0) return false;
                WriteLogF("Ethernet device %d answers but sent no T1 frame: request %08X sent again",
                          m_nIndex, request);
                std::uint8_t w[4];
                regform::PutBE32(w, request);
                NoteAsked();
                if (CPlrnUdpSocket* sock = Socket()) sock->SendCommand(w, 4);
                watch.Resent(SteadyNowNs());
                continue;
            }
            if (step != QuietWatch::Step::Ask) continue;
            const Heard heard = AskAlive();
            if (heard == Heard::Silent) return false;
            if (heard == Heard::Answered) watch.Answered(SteadyNowNs());
            continue;
        }
        watch.Came(SteadyNowNs());
        if (!piece || piece->length <= 0) continue;
        const std::size_t n = std::min(static_cast<std::size_t>(piece->length), capacity - used);
        std::memcpy(buffer + used, piece->data.get(), n);
        used += n;
        if (joined != nullptr) *joined = used;
        if (used >= 4) {
            const std::uint8_t* t = buffer + used - 4;
            if (std::memcmp(t, stream::kT1TrailerBytes, 4) == 0) return true;
        }
        if (used >= capacity) return true;
    }
}

bool CPlrnDeviceDriverEth::ClearT1Seen() {
    m_bT1Seen = false;
    return true;
}

}  // namespace plrn
