// The host's side of the emulator's USB face: its connections, and the
// messages that come on them (transfers, cancels, the device list).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "SimUsbServer.h"
#include "SimUsbServerParts.h"

namespace plrn::sim {

using namespace usbserver;

// Decodes one host message and acts on it by type: listing instruments, taking or holding OUT
// transfers, queueing IN requests, cancelling, and clearing a halt. The header's device and tag
// are copied into every reply so the host can match answers. OUT transfers first pass the
// instrument's fault rules, which can fail, shorten, delay or hold them. IN requests are only
// queued in the device's pending list here and answered later. The connection readers below feed
// it, and closing a connection drops what it left queued.
void SimUsbServer::HandleMessageLocked(Conn& c, const std::uint8_t* msg, std::size_t len) {
    // A message shorter than a header is dropped with no reply.
    if (len < sizeof(wire::Header)) return;
    wire::Header h;
    std::memcpy(&h, msg, sizeof h);
    const std::uint8_t* payload = msg + sizeof h;
    const std::size_t payloadLen = len - sizeof h;
    // An unknown device leaves d null; each case answers that with NoDevice, silently drops it,
    // or, for a list, ignores the device field.
    auto devIt = m_devs.find(h.device);
    Dev* d = devIt == m_devs.end() ? nullptr : devIt->second.get();
    wire::Header reply;
    reply.device = h.device;
    reply.tag = h.tag;
    switch (h.type) {
        case wire::kList: {
            std::vector<wire::DeviceEntry> entries;
            for (auto& [id, dev] : m_devs) {
                wire::DeviceEntry e;
                e.device = id;
                e.vendorId = usb::kInstrumentVendorId;
                e.productId = usb::kInstrumentProductId;
                e.maxPacketSize = dev->maxPacket;
                e.serial = dev->inst->Serial();
                entries.push_back(e);
            }
            reply.type = wire::kListReply;
            // The reply payload is the raw array of entries, so zero instruments give a reply of
            // length 0.
            reply.length = static_cast<std::uint32_t>(entries.size() * sizeof(wire::DeviceEntry));
            SendLocked(c, &reply, reinterpret_cast<const std::uint8_t*>(entries.data()), reply.length);
            return;
        }
        case wire::kOut: {
            reply.type = wire::kOutDone;
            if (d == nullptr) {
                reply.status = St(usb::Status::NoDevice);
                SendLocked(c, &reply, nullptr, 0);
                return;
            }
            // At most one fault rule is applied; hold kinds only start a hold and are then treated
            // as no rule for this transfer.
            const UsbFaultRule* f = FireLocked(*d, false, payload, payloadLen);
            if (f != nullptr && (f->kind == UsbFaultKind::InHold || f->kind == UsbFaultKind::OutHold)) {
                // in-hold: the answer to this request is held (the request
                // is taken as ever); out-hold: this request is not taken.
                BeginHoldLocked(*d, f->kind == UsbFaultKind::InHold, f->after, payload, payloadLen);
                f = nullptr;
            }
            // A non-empty queue keeps later transfers held even after the time has passed, so held
            // transfers are taken in the order they came.
            if (Clock::now() < d->outHeldUntil || !d->heldOut.empty()) {
                // Not taken before the hold ends, and after what it keeps.
                char head[48];
                std::snprintf(head, sizeof head, "usb %X OUT held ", d->inst->Serial());
                LogLocked(head + Hex(payload, payloadLen));
                // No reply is sent now; the fd and tag are kept so a cancel or the end of the hold
                // can answer it.
                d->heldOut.push_back({c.fd, h.tag, std::vector<std::uint8_t>(payload, payload + payloadLen)});
                return;
            }
            char head[48];
            // Hold kinds were cleared above, so any other non-null rule kind here is logged and
            // handled as late.
            const char* mark = f == nullptr                        ? ""
                               : f->kind == UsbFaultKind::OutFail  ? " fail"
                               : f->kind == UsbFaultKind::OutShort ? " short"
                                                                   : " late";
            std::snprintf(head, sizeof head, "usb %X OUT%s ", d->inst->Serial(), mark);
            LogLocked(head + Hex(payload, payloadLen));
            if (f != nullptr && f->kind == UsbFaultKind::OutFail) {
                reply.status = St(usb::Status::Error);
            } else if (f != nullptr && f->kind == UsbFaultKind::OutShort) {
                // A short fault reports half the bytes taken (7 bytes give 3) and never hands them
                // to the instrument.
                reply.length = static_cast<std::uint32_t>(payloadLen / 2);
            } else if (f != nullptr) {
                // The instrument gets the bytes now; only the reply waits until the rule's delay
                // has passed.
                d->inst->HandleHostBytes(payload, payloadLen);
                reply.length = static_cast<std::uint32_t>(payloadLen);
                m_late.push_back({c.fd, reply, Clock::now() + milliseconds(f->after)});
                return;
            } else {
                d->inst->HandleHostBytes(payload, payloadLen);
                reply.length = static_cast<std::uint32_t>(payloadLen);
            }
            SendLocked(c, &reply, nullptr, 0);
            return;
        }
        case wire::kIn: {
            InReq r;
            r.connFd = c.fd;
            r.tag = h.tag;
            r.length = h.length;
            // A missing device is answered with one final, empty data piece, so the host's IN
            // transfer ends.
            if (d == nullptr) {
                reply.type = wire::kInData;
                reply.flags = wire::kFlagLast;
                reply.status = St(usb::Status::NoDevice);
                SendLocked(c, &reply, nullptr, 0);
                return;
            }
            if (m_log) {
                char line[48];
                std::snprintf(line, sizeof line, "usb %X IN %u", d->inst->Serial(), h.length);
                LogLocked(line);
            }
            // Left pending with no reply; the answer comes later from this queue.
            d->pending.push_back(r);
            return;
        }
        case wire::kCancel: {
            // Held OUT transfers are searched first, matched by both connection and tag.
            if (d == nullptr) return;
            // An OUT transfer a hold keeps goes back with nothing taken; one
            // that was taken has had its answer (or gets it late).
            for (auto it = d->heldOut.begin(); it != d->heldOut.end(); ++it)
                if (it->connFd == c.fd && it->tag == h.tag) {
                    d->heldOut.erase(it);
                    reply.type = wire::kOutDone;
                    reply.status = St(usb::Status::Cancelled);
                    SendLocked(c, &reply, nullptr, 0);
                    return;
                }
            // A hung instrument ignores cancels of IN requests too, so they stay pending.
            if (d->hung) return;
            // A cancel that matches nothing gets no reply.
            for (auto it = d->pending.begin(); it != d->pending.end(); ++it)
                if (it->connFd == c.fd && it->tag == h.tag) {
                    const InReq r = *it;
                    d->pending.erase(it);
                    CompleteInLocked(*d, r, St(usb::Status::Cancelled), nullptr, 0);
                    return;
                }
            return;
        }
        case wire::kClearHalt: {
            reply.type = wire::kClearHaltDone;
            if (d == nullptr) {
                reply.status = St(usb::Status::NoDevice);
            } else if (h.flags == wire::kEndpointIn) {
                d->halted = false;
            }
            SendLocked(c, &reply, nullptr, 0);
            return;
        }
        // Unknown message types get no reply.
        default:
            return;
    }
    (void)payloadLen;
}

void SimUsbServer::AcceptLocked() {
    for (;;) {
        // Accepts until accept4 fails, so every waiting connection is taken in one call; any
        // failure ends the loop.
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // The 4 MiB buffers are asked for but setsockopt's results are not checked.
        const int bufSize = 4 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        m_conns[fd] = std::move(c);
    }
}

// Answers false when the connection must be closed: end of stream, an empty message, or a receive
// error other than no data waiting.
bool SimUsbServer::ReadConnLocked(Conn& c) {
    // Each message gets its own slot; the buffers are reused by the next batch, so each message is
    // fully handled before the next receive.
    constexpr std::size_t kSlot = wire::kMaxMessage + 64;
    if (m_recvBufs.size() < kBatch * kSlot) m_recvBufs.resize(kBatch * kSlot);
    mmsghdr msgs[kBatch];
    iovec iovs[kBatch];
    // At most 256 messages per call, 32 at a time: eight full batches and the rest waits for a
    // later round.
    for (int taken = 0; taken < kMessagesPerRound;) {
        for (unsigned k = 0; k < kBatch; ++k) {
            iovs[k] = {m_recvBufs.data() + k * kSlot, kSlot};
            msgs[k] = mmsghdr{};
            msgs[k].msg_hdr.msg_iov = &iovs[k];
            msgs[k].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(c.fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            // An interrupted receive is retried without counting toward the limit.
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0) return false;
        for (int k = 0; k < n; ++k) {
            // The host's messages are never empty: an empty one is its end.
            if (msgs[k].msg_len == 0) return false;
            HandleMessageLocked(c, m_recvBufs.data() + std::size_t(k) * kSlot, msgs[k].msg_len);
        }
        taken += n;
        // A batch with fewer than 32 messages means nothing else is waiting right now.
        if (static_cast<unsigned>(n) < kBatch) return true;
    }
    return true;
}

// Drops every IN request, held OUT transfer and late answer of this fd before closing it, because
// the kernel can give the same fd number to a later connection, which would otherwise get them.
void SimUsbServer::CloseConnLocked(int fd) {
    for (auto& [id, d] : m_devs) {
        d->pending.erase(std::remove_if(d->pending.begin(), d->pending.end(),
                                        [fd](const InReq& r) { return r.connFd == fd; }),
                         d->pending.end());
        d->heldOut.erase(std::remove_if(d->heldOut.begin(), d->heldOut.end(),
                                        [fd](const HeldOut& o) { return o.connFd == fd; }),
                         d->heldOut.end());
    }
    m_late.erase(
        std::remove_if(m_late.begin(), m_late.end(), [fd](const LateAnswer& a) { return a.connFd == fd; }),
        m_late.end());
    ::close(fd);
    // Erasing the map entry destroys the Conn and any output still queued on it.
    m_conns.erase(fd);
}

}  // namespace plrn::sim
