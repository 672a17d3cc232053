#include "PlrnUsbStreamAsk.h"

#include <chrono>
#include <cstring>

#include "PlrnDeviceDriver.h"
#include "PlrnRegisters.h"

namespace plrn {

namespace {
// How long a transfer given up may take to come back from its cancel before
// nothing waits for it any more.
constexpr std::uint32_t kCancelWaitMs = 50;
// The wait of a send between looks at the silence.
constexpr std::uint32_t kSendSliceMs = 5;
// A reply: the read's 4 bytes, then the value.
constexpr std::uint32_t kReplyBytes = 8;

// Cancels a transfer; true with its result when the cancel came back soon,
// else it is given up.
bool GiveUp(usb::Transfer& t, std::shared_ptr<void> keepAlive, usb::Result* result) {
    t.Cancel();
    if (t.Wait(kCancelWaitMs)) {
        *result = t.Finish();
        return true;
    }
    t.Abandon(std::move(keepAlive));
    return false;
}
}  // namespace

const std::uint8_t CPlrnUsbStreamAsk::kForm[4] = {
    static_cast<std::uint8_t>(regid::kModelType >> 24), static_cast<std::uint8_t>(regid::kModelType >> 16),
    static_cast<std::uint8_t>(regid::kModelType >> 8), static_cast<std::uint8_t>(regid::kModelType)};

bool CPlrnUsbStreamAsk::IsReply(const std::uint8_t reply[8]) { return std::memcmp(reply, kForm, 4) == 0; }

void CPlrnUsbStreamAsk::SetModelCode(std::optional<std::uint32_t> code) { m_ModelCode = code; }

bool CPlrnUsbStreamAsk::IsReplyTail(const std::uint8_t* at) const {
    return !m_ModelCode || regform::GetBE32(at) == *m_ModelCode;
}

bool CPlrnUsbStreamAsk::IsWholeReply(const std::uint8_t* at) const {
    return std::memcmp(at, kForm, 4) == 0 && IsReplyTail(at + 4);
}

void CPlrnUsbStreamAsk::Begin(usb::Device& device) {
    if (m_Device != &device) {
        m_Out.reset();
        m_bOutSettled = true;
    }
    m_Device = &device;
    m_nOpen = 0;
    m_bHeld = false;
    m_bDelivered = false;
}

bool CPlrnUsbStreamAsk::Ask(std::mutex& exchange) {
    if (m_Device == nullptr) return false;
    if (!m_Out) m_Out = m_Device->NewTransfer(usb::Endpoint::BulkOut);
    if (!m_Out) return false;
    if (m_Out->Pending()) return false;
    Delivered();  // the last read went out (or not): idle again
    std::unique_lock<std::mutex> lock(exchange, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    // A fresh buffer each time: one given up may still be read by the bus.
    m_Bytes = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[4]);
    std::memcpy(m_Bytes.get(), kForm, 4);
    if (m_Out->Begin(m_Bytes.get(), 4) != usb::Status::Ok) return false;
    m_bOutSettled = false;
    m_bDelivered = false;
    ++m_nOpen;
    return true;
}

bool CPlrnUsbStreamAsk::Delivered() {
    if (!m_bOutSettled && m_Out && !m_Out->Pending()) {
        const usb::Result r = m_Out->Finish();
        m_bOutSettled = true;
        m_bDelivered = r.Ok() && r.transferred >= 4;
        // Not taken whole: the instrument never answers it.
        if (!m_bDelivered && m_nOpen > 0) --m_nOpen;
    }
    return m_bDelivered;
}

CPlrnUsbStreamAsk::Sorted CPlrnUsbStreamAsk::Sort(std::uint8_t* data, std::uint32_t* length) {
    Sorted sorted;
    std::uint32_t n = *length;
    if (m_bHeld) {
        m_bHeld = false;
        if (m_nOpen > 0 && n >= 4 && IsReplyTail(data)) {
            // The reply's second half: the held first half and it go.
            std::memmove(data, data + 4, n - 4);
            n -= 4;
            --m_nOpen;
            ++sorted.replies;
            sorted.replyAtEnd = n == 0;
        } else {
            sorted.released = 4;
            std::memcpy(sorted.releasedBytes, m_Held, 4);
        }
    }
    // A transfer that is not whole words is the stream's, as it came.
    if (m_nOpen > 0 && n % 4 == 0) {
        for (std::uint32_t at = 0; m_nOpen > 0 && at + kReplyBytes <= n;) {
            if (!IsWholeReply(data + at)) {
                at += 4;
                continue;
            }
            std::memmove(data + at, data + at + kReplyBytes, n - at - kReplyBytes);
            n -= kReplyBytes;
            --m_nOpen;
            ++sorted.replies;
            sorted.replyAtEnd = at == n;
        }
        if (m_nOpen > 0 && n >= 4 && std::memcmp(data + n - 4, kForm, 4) == 0) {
            std::memcpy(m_Held, data + n - 4, 4);
            m_bHeld = true;
            n -= 4;
        }
    }
    *length = n;
    return sorted;
}

std::uint32_t CPlrnUsbStreamAsk::Release(std::uint8_t out[4]) {
    if (!m_bHeld) return 0;
    m_bHeld = false;
    std::memcpy(out, m_Held, 4);
    return 4;
}

std::uint32_t CPlrnUsbStreamAsk::End() {
    if (m_Out) {
        if (m_Out->Pending()) {
            usb::Result ignored;
            GiveUp(*m_Out, m_Bytes, &ignored);
        } else {
            m_Out->Finish();
        }
        m_bOutSettled = true;
    }
    const std::uint32_t open = m_nOpen;
    m_nOpen = 0;
    return open;
}

usb::Result SendWhileReceiving(usb::Device& device, std::unique_ptr<usb::Transfer>& transfer,
                               const std::uint8_t* data, std::uint32_t length, std::uint32_t boundMs,
                               const std::function<std::int64_t()>& silentMs,
                               const std::function<bool()>& givenUp, bool* timedOut) {
    *timedOut = false;
    usb::Result r;
    if (!transfer) transfer = device.NewTransfer(usb::Endpoint::BulkOut);
    if (!transfer) return r;
    if (transfer->Pending()) {
        r.status = usb::Status::NotSubmitted;
        return r;
    }
    transfer->Finish();
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[length > 0 ? length : 1]);
    if (length > 0) std::memcpy(bytes.get(), data, length);
    r.status = transfer->Begin(bytes.get(), length);
    if (r.status != usb::Status::Ok) return r;
    const auto start = std::chrono::steady_clock::now();
    while (!transfer->Wait(kSendSliceMs)) {
        // A stream that flows while the send is not taken: the instrument
        // lives, the send alone fails once the bound has passed.
        const bool silent = silentMs() >= static_cast<std::int64_t>(boundMs);
        const bool late = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(boundMs);
        if (!silent && !late && !givenUp()) continue;
        // Taken whole while it was given up: it went.
        if (GiveUp(*transfer, bytes, &r) && r.transferred >= length) {
            r.status = usb::Status::Ok;
            return r;
        }
        *timedOut = silent;
        r.status = silent ? usb::Status::TimedOut : usb::Status::Cancelled;
        return r;
    }
    return transfer->Finish();
}

}  // namespace plrn
