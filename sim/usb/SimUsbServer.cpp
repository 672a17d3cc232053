/*
 * Runs emulated USB instruments behind one Unix SEQPACKET socket, driven by one server thread that
 * polls the listening socket, an eventfd and every client connection. Each loop iteration reads
 * client messages, sends their answers, closes dead connections, serves each device's pending IN
 * requests from its register replies, T1 frames or stream, then sends late answers and a second
 * round. Every member is guarded by m_mutex; public calls from other threads take it and write the
 * eventfd so the loop looks again. Outgoing messages of a round gather in m_outgoing, with headers
 * in m_headers and payloads in the growing m_round memory or in memory an instrument lent, and go
 * out together with sendmmsg. Fault rules, counted per device, decide failed, short, held, hung
 * and stalled transfers and unplugging.
 */
#include "SimUsbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SimUsbServerParts.h"

namespace plrn::sim {

using namespace usbserver;

SimUsbServer::SimUsbServer() = default;

// Stop returns at once when no thread runs, so destroying a never-started server only skips the
// cleanup.
SimUsbServer::~SimUsbServer() { Stop(); }

bool SimUsbServer::Start(const std::string& socketPath, std::string* error) {
    sockaddr_un addr{};
    // sun_path must also hold the terminating NUL; addr is zeroed and only size bytes are copied,
    // so a path of sun_path size minus one still ends in NUL.
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) {
        if (error) *error = "USB socket path empty or too long";
        return false;
    }
    struct stat st {};
    // lstat does not follow a symlink. A leftover socket file is unlinked so bind can succeed,
    // while any other kind of file is refused and left in place.
    if (::lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            if (error) *error = "USB socket path exists and is not a socket: " + socketPath;
            return false;
        }
        ::unlink(socketPath.c_str());
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    // SEQPACKET keeps message boundaries, so a header with its payload is read and written as one
    // message; nonblocking keeps accept and send from stalling the loop.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        if (error) *error = "cannot listen on " + socketPath + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Wake adds to this counter to make it readable, which ends the loop's poll early.
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        if (error) *error = std::string("eventfd: ") + std::strerror(errno);
        ::close(fd);
        ::unlink(socketPath.c_str());
        return false;
    }
    // The fields are set under the lock before the thread starts; Run takes the same lock first.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listenFd = fd;
    m_wakeFd = wake;
    m_path = socketPath;
    m_stop = false;
    m_thread = std::thread(&SimUsbServer::Run, this);
    return true;
}

// Stop sets m_stop under the lock, wakes the poll, and joins without holding the lock, because Run
// needs it to notice m_stop and leave.
void SimUsbServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) return;
        m_stop = true;
    }
    Wake();
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pending round is never sent, so lent stream bytes are given back here.
    for (auto& lender : m_lenders) lender->ReturnStream();
    m_lenders.clear();
    // Clearing the callbacks keeps instruments from calling Wake on this server once it is gone.
    for (auto& [id, d] : m_devs) d->inst->SetActivityCallback(nullptr);
    m_devs.clear();
    for (auto& [fd, c] : m_conns) ::close(fd);
    m_conns.clear();
    ::close(m_listenFd);
    ::close(m_wakeFd);
    m_listenFd = m_wakeFd = -1;
    ::unlink(m_path.c_str());
}

// A failed write is ignored: EAGAIN comes only when the counter is already near full, so the fd is
// readable anyway.
void SimUsbServer::Wake() {
    const std::uint64_t one = 1;
    if (m_wakeFd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

std::uint32_t SimUsbServer::Attach(std::shared_ptr<IUsbInstrument> instrument, std::uint32_t maxPacketSize) {
    // Ids start at 1 and only grow, so 0 is free to mean refused.
    if (!instrument || (maxPacketSize != 512 && maxPacketSize != 1024)) return 0;
    auto d = std::make_unique<Dev>();
    d->inst = std::move(instrument);
    d->maxPacket = maxPacketSize;
    // Set before the lock is taken; from then on any instrument activity wakes the loop.
    d->inst->SetActivityCallback([this] { Wake(); });
    std::lock_guard<std::mutex> lock(m_mutex);
    d->id = m_nextId++;
    char line[64];
    std::snprintf(line, sizeof line, "usb %X attach id %u mps %u", d->inst->Serial(), d->id, maxPacketSize);
    LogLocked(line);
    // Every connected client hears of the device before it enters m_devs; clients that connect
    // later learn of it elsewhere.
    BroadcastLocked(wire::kAttached, *d);
    const std::uint32_t id = d->id;
    m_devs[id] = std::move(d);
    Wake();
    return id;
}

bool SimUsbServer::Detach(std::uint32_t serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the first device with that serial is pulled out.
    for (auto& [id, d] : m_devs)
        if (d->inst->Serial() == serial) {
            DetachLocked(id);
            Wake();
            return true;
        }
    return false;
}

void SimUsbServer::AddFault(const UsbFaultRule& rule) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Per-device match counts for the new rule are added lazily by FireLocked.
    m_rules.push_back(rule);
}

void SimUsbServer::SetMessageLog(std::function<void(const std::string&)> fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log = std::move(fn);
}

void SimUsbServer::SetHoldNotice(std::function<void(const std::string&)> fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdNotice = std::move(fn);
}

void SimUsbServer::SetReplyPlace(UsbReplyPlace place, std::function<void(const std::string&)> notice) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyPlace = place;
    m_replyNotice = std::move(notice);
}

// Runs with m_mutex held, so the log callback must not call back into this server.
void SimUsbServer::LogLocked(const std::string& line) {
    if (m_log) m_log(line);
}

void SimUsbServer::BeginHoldLocked(Dev& d, bool in, std::uint64_t ms, const std::uint8_t* payload,
                                   std::size_t payloadLen) {
    (in ? d.inHeldUntil : d.outHeldUntil) = HoldEnd(ms);
    char line[96];
    if (ms == 0)
        std::snprintf(line, sizeof line, "usb %X holds %s until it is pulled", d.inst->Serial(),
                      in ? "IN" : "OUT");
    else
        std::snprintf(line, sizeof line, "usb %X holds %s for %llu ms", d.inst->Serial(), in ? "IN" : "OUT",
                      static_cast<unsigned long long>(ms));
    std::string text = line;
    // At most the first 8 bytes of the request that set off the hold are shown.
    if (payload != nullptr) text += " after " + Hex(payload, std::min<std::size_t>(payloadLen, 8));
    LogLocked(text);
    if (m_holdNotice) m_holdNotice(text);
}

void SimUsbServer::DetachLocked(std::uint32_t id) {
    auto it = m_devs.find(id);
    if (it == m_devs.end()) return;
    // The device leaves the map at once but lives in d until the function ends, so answers below
    // can still use its id and serial.
    std::unique_ptr<Dev> d = std::move(it->second);
    m_devs.erase(it);
    char line[48];
    std::snprintf(line, sizeof line, "usb %X detach id %u", d->inst->Serial(), d->id);
    LogLocked(line);
    // Every pending IN request is answered NoDevice, and every held OUT gets a kOutDone with
    // NoDevice on its connection if that still exists.
    for (const InReq& r : d->pending) CompleteInLocked(*d, r, St(usb::Status::NoDevice), nullptr, 0);
    d->pending.clear();
    for (const HeldOut& o : d->heldOut) {
        auto c = m_conns.find(o.connFd);
        if (c == m_conns.end()) continue;
        wire::Header h;
        h.type = wire::kOutDone;
        h.device = d->id;
        h.tag = o.tag;
        h.status = St(usb::Status::NoDevice);
        SendLocked(*c->second, &h, nullptr, 0);
    }
    d->heldOut.clear();
    d->inst->SetActivityCallback(nullptr);
    BroadcastLocked(wire::kDetached, *d);
}

void SimUsbServer::BroadcastLocked(std::uint32_t type, const Dev& d) {
    wire::Header h;
    h.type = type;
    h.device = d.id;
    wire::DeviceEntry e;
    e.device = d.id;
    e.vendorId = usb::kInstrumentVendorId;
    e.productId = usb::kInstrumentProductId;
    e.maxPacketSize = d.maxPacket;
    e.serial = d.inst->Serial();
    // The entry goes as the payload; length tells the client its size.
    h.length = sizeof e;
    for (auto& [fd, c] : m_conns) SendLocked(*c, &h, reinterpret_cast<const std::uint8_t*>(&e), sizeof e);
}

// Each rule matching this transfer counts one more match for this device; a rule fires when its
// match index is at least skip and it has fired fewer than count times. With skip 2 and count 1,
// matches 0 and 1 pass, match 2 fires, later matches do not. Only the first firing rule is
// returned, but later matching rules still count the match.
const UsbFaultRule* SimUsbServer::FireLocked(Dev& d, bool in, const std::uint8_t* payload,
                                             std::size_t payloadLen) {
    // Rules added after the device was attached get counts here.
    if (d.ruleCounts.size() < m_rules.size()) d.ruleCounts.resize(m_rules.size());
    const UsbFaultRule* fired = nullptr;
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        const UsbFaultRule& r = m_rules[i];
        const bool inKind = r.kind == UsbFaultKind::InFail || r.kind == UsbFaultKind::InShort ||
                            r.kind == UsbFaultKind::Stall || r.kind == UsbFaultKind::InHang ||
                            r.kind == UsbFaultKind::InHold;
        const bool outKind = r.kind == UsbFaultKind::OutFail || r.kind == UsbFaultKind::OutShort ||
                             r.kind == UsbFaultKind::OutLate || r.kind == UsbFaultKind::OutHold;
        // A rule with a word applies only to OUT transfers whose first four bytes, read by Be32,
        // equal the word, and only for OUT kinds or InHold.
        if (r.word) {
            // Watches the requests that begin with its word; a hold of IN
            // holds the answer to such a request.
            if (in || !(outKind || r.kind == UsbFaultKind::InHold)) continue;
            if (payload == nullptr || payloadLen < 4 || Be32(payload) != *r.word) continue;
        } else if ((in && !inKind) || (!in && !outKind)) {
            continue;
        }
        if (r.serial && *r.serial != d.inst->Serial()) continue;
        auto& [matches, count] = d.ruleCounts[i];
        // m is the match index before this match, so the first match is 0.
        const std::uint64_t m = matches++;
        if (fired == nullptr && m >= r.skip && count < r.count) {
            ++count;
            fired = &r;
        }
    }
    return fired;
}

// Grows to the larger of double the capacity or what is needed plus 1 MiB; from empty, 100 bytes
// gives 1048676. Growing moves the memory, so callers keep the offset in *at, never an earlier
// pointer.
std::uint8_t* SimUsbServer::RoundSpace(std::size_t len, std::size_t* at) {
    if (m_roundUsed + len > m_roundCapacity) {
        const std::size_t capacity =
            std::max<std::size_t>(2 * m_roundCapacity, m_roundUsed + len + (1u << 20));
        auto grown = std::make_unique<std::uint8_t[]>(capacity);
        if (m_roundUsed > 0) std::memcpy(grown.get(), m_round.get(), m_roundUsed);
        m_round = std::move(grown);
        m_roundCapacity = capacity;
    }
    *at = m_roundUsed;
    m_roundUsed += len;
    return m_round.get() + *at;
}

// The payload is copied into round memory, so the caller's buffer may go away before the round is
// sent.
void SimUsbServer::SendLocked(Conn& c, const void* header, const std::uint8_t* payload,
                              std::size_t payloadLen) {
    if (c.dead) return;
    std::size_t at = 0;
    std::uint8_t* space = RoundSpace(payloadLen, &at);
    if (payloadLen > 0 && payload != nullptr) std::memcpy(space, payload, payloadLen);
    SendRoundBytesLocked(c, header, at, payloadLen);
}

// Nothing is queued for a dead connection; its header is copied by value into m_headers.
void SimUsbServer::SendRoundBytesLocked(Conn& c, const void* header, std::size_t at, std::size_t len) {
    if (c.dead) return;
    std::array<std::uint8_t, 24> h;
    static_assert(sizeof h == sizeof(wire::Header), "header size");
    std::memcpy(h.data(), header, sizeof h);
    m_headers.push_back(h);
    m_outgoing.push_back({c.fd, m_headers.size() - 1, at, len, nullptr});
}

// For each connection, its messages go out in round order in batches of at most kBatch. A
// connection that still has queued bytes sends nothing directly and all its messages are queued
// behind, so the client sees them in order.
void SimUsbServer::SendRoundLocked() {
    mmsghdr msgs[kBatch];
    iovec iovs[2 * kBatch];
    std::size_t index[kBatch];
    for (auto& [fd, conn] : m_conns) {
        Conn& c = *conn;
        std::size_t next = 0;  // first message of this connection not yet sent or queued
        for (;;) {
            // The next batch of this connection's messages, in order.
            std::size_t count = 0;
            std::size_t i = next;
            // Each batch scans from the first message not yet handled, skipping other connections'
            // messages.
            for (; i < m_outgoing.size() && count < kBatch; ++i) {
                const Outgoing& o = m_outgoing[i];
                if (o.fd != fd) continue;
                iovs[2 * count] = {m_headers[o.header].data(), sizeof(wire::Header)};
                iovs[2 * count + 1] = {const_cast<std::uint8_t*>(PayloadOf(o)), o.len};
                msgs[count] = mmsghdr{};
                msgs[count].msg_hdr.msg_iov = &iovs[2 * count];
                // A header-only message uses one iovec.
                msgs[count].msg_hdr.msg_iovlen = o.len > 0 ? 2 : 1;
                index[count++] = i;
            }
            if (count == 0) break;
            std::size_t sent = 0;
            if (c.out.empty() && !c.dead) {
                for (;;) {
                    const int n =
                        ::sendmmsg(c.fd, msgs, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n >= 0) {
                        sent = static_cast<std::size_t>(n);
                        break;
                    }
                    if (errno == EINTR) continue;
                    // Errors other than a full socket mark the connection dead; Run closes it
                    // after this round.
                    if (errno != EAGAIN && errno != EWOULDBLOCK) c.dead = true;
                    break;
                }
            }
            // What did not go out waits for the socket, in order.
            for (std::size_t k = sent; k < count && !c.dead; ++k) {
                const Outgoing& o = m_outgoing[index[k]];
                std::vector<std::uint8_t> m(sizeof(wire::Header) + o.len);
                std::memcpy(m.data(), m_headers[o.header].data(), sizeof(wire::Header));
                if (o.len > 0) std::memcpy(m.data() + sizeof(wire::Header), PayloadOf(o), o.len);
                c.outBytes += m.size();
                c.out.push_back(std::move(m));
            }
            next = i;
        }
    }
    // Everything was sent or copied, so the round memory is reused from its start.
    m_outgoing.clear();
    m_headers.clear();
    m_roundUsed = 0;
    // Nothing refers to lent bytes any more: sent, or copied to wait.
    for (auto& lender : m_lenders) lender->ReturnStream();
    m_lenders.clear();
}

// Each entry in c.out is one SEQPACKET message; sending stops at the first full socket and resumes
// on POLLOUT.
void SimUsbServer::FlushLocked(Conn& c) {
    while (!c.out.empty() && !c.dead) {
        const auto& m = c.out.front();
        const ssize_t n = ::send(c.fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            c.dead = true;
            return;
        }
        c.outBytes -= m.size();
        c.out.pop_front();
    }
}

// Copies data into the round memory, then sends from there by offset.
void SimUsbServer::CompleteInLocked(Dev& d, const InReq& r, std::int32_t status, const std::uint8_t* data,
                                    std::size_t len) {
    std::size_t at = 0;
    std::uint8_t* space = RoundSpace(len, &at);
    if (len > 0 && data != nullptr) std::memcpy(space, data, len);
    CompleteInLocked(d, r, status, at, len);
}

// The answer is split into pieces of at most kMaxPiece; only the last carries the status. With
// kMaxPiece + 10 bytes, a full piece with status 0 goes first, then 10 bytes with the status. The
// do-while sends one header even for zero bytes, so an empty answer still carries its status.
void SimUsbServer::CompleteInLocked(Dev& d, const InReq& r, std::int32_t status, std::size_t at,
                                    std::size_t len) {
    auto it = m_conns.find(r.connFd);
    // An answer for a closed connection is dropped.
    if (it == m_conns.end()) return;
    std::size_t off = 0;
    do {
        const std::size_t piece = std::min<std::size_t>(len - off, wire::kMaxPiece);
        const bool last = off + piece >= len;
        const wire::Header h = InDataHeader(d.id, r.tag, piece, last, last ? status : 0);
        SendRoundBytesLocked(*it->second, &h, at + off, piece);
        off += piece;
    } while (off < len);
}

void SimUsbServer::CompleteInLentLocked(Dev& d, const InReq& r, const IUsbInstrument::StreamLoan& loan) {
    // Given back at the end of the round, whether they go out or not.
    if (std::find(m_lenders.begin(), m_lenders.end(), d.inst) == m_lenders.end()) m_lenders.push_back(d.inst);
    auto it = m_conns.find(r.connFd);
    if (it == m_conns.end() || it->second->dead) return;
    const std::size_t len = loan.Bytes();
    std::size_t off = 0;
    // Pieces point straight into the lent memory, split at the end of each part and at kMaxPiece;
    // last is reckoned over both parts together, and the status is always 0.
    for (int p = 0; p < 2; ++p)
        for (std::size_t in = 0; in < loan.length[p];) {
            const std::size_t piece = std::min<std::size_t>(loan.length[p] - in, wire::kMaxPiece);
            const bool last = off + piece >= len;
            const wire::Header h = InDataHeader(d.id, r.tag, piece, last, 0);
            std::array<std::uint8_t, 24> bytes;
            std::memcpy(bytes.data(), &h, sizeof h);
            m_headers.push_back(bytes);
            m_outgoing.push_back({it->second->fd, m_headers.size() - 1, 0, piece, loan.part[p] + in});
            in += piece;
            off += piece;
        }
}

void SimUsbServer::ReleaseHeldOutsLocked(Dev& d, Clock::time_point* wakeAt) {
    if (d.heldOut.empty()) return;
    // While the hold lasts, the loop is asked to wake when it ends.
    if (Clock::now() < d.outHeldUntil) {
        *wakeAt = std::min(*wakeAt, d.outHeldUntil);
        return;
    }
    // The hold is over: the instrument takes what it kept, in order.
    while (!d.heldOut.empty()) {
        const HeldOut o = std::move(d.heldOut.front());
        d.heldOut.pop_front();
        auto c = m_conns.find(o.connFd);
        // A held OUT of a closed or dead connection is dropped without reaching the instrument.
        if (c == m_conns.end() || c->second->dead) continue;
        char head[48];
        std::snprintf(head, sizeof head, "usb %X OUT taken ", d.inst->Serial());
        LogLocked(head + Hex(o.payload.data(), o.payload.size()));
        d.inst->HandleHostBytes(o.payload.data(), o.payload.size());
        wire::Header h;
        h.type = wire::kOutDone;
        h.device = d.id;
        h.tag = o.tag;
        // The kOutDone answer reports the full payload length as taken.
        h.length = static_cast<std::uint32_t>(o.payload.size());
        SendLocked(*c->second, &h, nullptr, 0);
    }
}

// Serves pending IN requests front first. Each request is checked once for faults, then waits out
// an IN hold, then is answered by the first source that has data: the tail of a split reply, a
// register reply, a T1 frame, then the stream.
void SimUsbServer::ServeLocked(Dev& d, Clock::time_point* wakeAt) {
    ReleaseHeldOutsLocked(d, wakeAt);
    std::size_t served = 0;
    while (!d.pending.empty() && !d.hung) {
        // kRoundInBytes caps what one device sends per round so sockets are polled between; a wake
        // time of now makes the next poll return at once.
        if (served >= kRoundInBytes) {
            *wakeAt = Clock::now();  // at once, after the next look at the sockets
            return;
        }
        InReq& r = d.pending.front();
        auto conn = m_conns.find(r.connFd);
        if (conn == m_conns.end() || conn->second->dead) {
            d.pending.pop_front();
            continue;
        }
        // A congested connection stops the whole queue of this device, so requests keep their
        // order.
        if (conn->second->outBytes > kCongested) return;  // resumes once the host reads
        if (d.halted) {
            CompleteInLocked(d, r, St(usb::Status::Stall), nullptr, 0);
            d.pending.pop_front();
            continue;
        }
        // Marked before firing, so a request that waits over several rounds is counted by the
        // rules only once.
        if (!r.faultChecked) {
            r.faultChecked = true;
            if (const UsbFaultRule* f = FireLocked(d, true)) {
                if (f->kind == UsbFaultKind::InHold) {
                    // Held, not shortened: once the hold is over the
                    // transfer is answered whole.
                    BeginHoldLocked(d, true, f->after, nullptr, 0);
                } else if (f->kind == UsbFaultKind::InHang) {
                    // While hung, no request of this device is served, since the loop above checks
                    // hung.
                    d.hung = true;
                    char line[48];
                    std::snprintf(line, sizeof line, "usb %X IN hang", d.inst->Serial());
                    LogLocked(line);
                    return;
                } else if (f->kind == UsbFaultKind::InFail || f->kind == UsbFaultKind::Stall) {
                    // A stall halts the device; each later request is answered Stall at the check
                    // above.
                    if (f->kind == UsbFaultKind::Stall) d.halted = true;
                    char line[48];
                    std::snprintf(line, sizeof line, "usb %X IN %s", d.inst->Serial(),
                                  f->kind == UsbFaultKind::Stall ? "stall" : "fail");
                    LogLocked(line);
                    CompleteInLocked(
                        d, r, St(f->kind == UsbFaultKind::Stall ? usb::Status::Stall : usb::Status::Error),
                        nullptr, 0);
                    d.pending.pop_front();
                    continue;
                } else {
                    // Kinds not handled above, such as InShort, only shorten the answer.
                    r.shortened = true;
                }
            }
        }
        // A held pipe: the request waits (its cancel is answered).
        if (Clock::now() < d.inHeldUntil) {
            *wakeAt = std::min(*wakeAt, d.inHeldUntil);
            return;
        }
        std::uint32_t limit = r.length;
        // A length of 1024 gives 512, 12 gives 4, 8 gives 4; below 8 the length is kept.
        if (r.shortened && limit >= 8) limit = std::max<std::uint32_t>(4, (limit / 2) & ~3u);

        if (d.haveTail) {
            if (!ServeReplyTailLocked(d, r, limit, wakeAt, &served)) return;
            d.pending.pop_front();
            continue;
        }
        // The reply is taken once and kept in d.reply until its time has come.
        if (!d.haveReply) d.haveReply = d.inst->PopReply(d.reply, &d.replyAt);
        if (d.haveReply) {
            const auto now = Clock::now();
            if (now < d.replyAt) {
                *wakeAt = std::min(*wakeAt, d.replyAt);
                return;
            }
            // A reply is placed among the stream only when that is asked for, the request is
            // whole, at least 16 bytes long, and the instrument's stream runs.
            if (m_replyPlace != UsbReplyPlace::Own && !r.shortened && limit >= 16 && d.inst->StreamRuns()) {
                if (m_replyPlace == UsbReplyPlace::None) {
                    // Taken, never answered: the request gets the stream.
                    ReplyNoticeLocked(d, "read " + Hex(d.reply, 4) + " not answered while streaming");
                    d.haveReply = false;
                    continue;
                }
                if (!ServePlacedReplyLocked(d, r, limit, wakeAt, &served)) return;
                d.pending.pop_front();
                continue;
            }
            // A short reply transfer brings half the reply; the rest is lost.
            const std::size_t n = std::min<std::size_t>(r.shortened ? 4 : limit, 8);
            const usb::Status s = r.length < 8 ? usb::Status::Overflow : usb::Status::Ok;
            CompleteInLocked(d, r, St(s), d.reply, n);
            served += n;
            d.haveReply = false;
            d.pending.pop_front();
            continue;
        }

        // A new frame is fetched only after the last one is fully sent; one frame may span several
        // requests. A 3000-byte frame with limit 1024 goes as 1024, 1024 and 952.
        if (d.t1Off >= d.t1.size()) {
            d.t1.clear();
            d.t1Off = 0;
            d.inst->PopT1Frame(&d.t1);
        }
        if (d.t1Off < d.t1.size()) {
            const std::size_t n = std::min<std::size_t>(limit, d.t1.size() - d.t1Off);
            CompleteInLocked(d, r, 0, d.t1.data() + d.t1Off, n);
            d.t1Off += n;
            served += n;
            d.pending.pop_front();
            continue;
        }

        // The stream: bytes made ahead are sent from where they were made.
        IUsbInstrument::StreamLoan loan;
        if (d.inst->LendStream(limit, &loan)) {
            const std::size_t n = loan.Bytes();
            // Nothing yet, or a part of the transfer while the rest is being
            // made: the instrument says when there is more.
            if (n == 0) return;
            d.streamBytes += n;
            served += n;
            CompleteInLentLocked(d, r, loan);
            d.pending.pop_front();
            // After an unplug, d is destroyed, so nothing may touch it.
            if (UnplugAfterStreamLocked(d)) return;  // d is gone now
            continue;
        }
        // Else read straight into the round's memory it is sent from.
        std::size_t at = 0;
        // The whole limit is reserved first and trimmed below; no other round space is taken in
        // between, so trimming by offset is sound.
        std::uint8_t* buf = RoundSpace(limit, &at);
        std::size_t n = 0;
        bool last = false;
        // Reads until the limit is filled, the stream's last word arrives, or nothing more is due.
        while (n < limit && !last) {
            const std::size_t k = d.inst->ReadStream(buf + n, limit - n, &last);
            if (k == 0) break;
            n += k;
        }
        m_roundUsed = at + n;  // what was not filled is given back
        if (n == 0) {
            *wakeAt = std::min(*wakeAt, Clock::now() + kStreamRetry);
            return;
        }
        d.streamBytes += n;
        served += n;
        CompleteInLocked(d, r, 0, at, n);
        d.pending.pop_front();
        if (UnplugAfterStreamLocked(d)) return;  // d is gone now
    }
}

// An unplug rule fires once the device's streamed bytes reach its after value. It is erased, so it
// fires only once, and its count slot is erased from every device, so counts stay lined up with
// m_rules.
bool SimUsbServer::UnplugAfterStreamLocked(Dev& d) {
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        const UsbFaultRule& f = m_rules[i];
        if (f.kind != UsbFaultKind::Unplug || (f.serial && *f.serial != d.inst->Serial())) continue;
        if (d.streamBytes >= f.after) {
            m_rules.erase(m_rules.begin() + static_cast<std::ptrdiff_t>(i));
            for (auto& [id, other] : m_devs)
                if (other->ruleCounts.size() > i)
                    other->ruleCounts.erase(other->ruleCounts.begin() + static_cast<std::ptrdiff_t>(i));
            DetachLocked(d.id);
            return true;
        }
    }
    return false;
}

void SimUsbServer::Run() {
    // The lock is held throughout except during poll.
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<pollfd> fds;
    std::vector<int> dead;
    std::vector<std::uint32_t> ids;
    Clock::time_point wakeAt = Clock::time_point::max();
    while (!m_stop) {
        fds.clear();
        // fds[0] and fds[1] are always the listening socket and the eventfd; the checks below rely
        // on those places.
        fds.push_back({m_listenFd, POLLIN, 0});
        fds.push_back({m_wakeFd, POLLIN, 0});
        for (auto& [fd, c] : m_conns)
            fds.push_back({fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        int timeout = -1;
        if (wakeAt != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<milliseconds>(wakeAt - Clock::now()).count();
            // The wait is at most 1000 ms. The cast truncates, so 0.4 ms left gives 0; that is
            // raised to 1 so the loop does not spin until the time comes.
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 1000));
            if (timeout == 0 && wakeAt > Clock::now()) timeout = 1;
        }
        lock.unlock();
        ::poll(fds.data(), fds.size(), timeout);
        lock.lock();
        if (m_stop) break;
        if (fds[1].revents & POLLIN) {
            std::uint64_t v;
            // Reading resets the counter, so the eventfd stops being readable.
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &v, sizeof v);
        }
        if (fds[0].revents & POLLIN) AcceptLocked();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // Connections are looked up by fd; accepted ones joined after fds was built and wait
            // for the next poll.
            auto it = m_conns.find(fds[i].fd);
            if (it == m_conns.end()) continue;
            Conn& c = *it->second;
            if (fds[i].revents & POLLOUT) FlushLocked(c);
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                if (!ReadConnLocked(c)) c.dead = true;
        }
        // Answers to what was read go out before the IN requests are served,
        // so that serving a stream never holds an OUT transfer back.
        SendRoundLocked();
        dead.clear();
        for (auto& [fd, c] : m_conns)
            if (c->dead) dead.push_back(fd);
        for (int fd : dead) CloseConnLocked(fd);
        // Each round works out its wake time afresh from what the devices and late answers still
        // wait for.
        wakeAt = Clock::time_point::max();
        ids.clear();
        // Ids are copied first because serving may detach a device and erase it from m_devs.
        for (auto& [id, d] : m_devs) ids.push_back(id);
        for (std::uint32_t id : ids) {
            auto it = m_devs.find(id);
            if (it != m_devs.end()) ServeLocked(*it->second, &wakeAt);
        }
        SendLateAnswersLocked(&wakeAt);
        SendRoundLocked();
    }
}

// Answers not yet due are kept and set the wake time; due ones are sent as a header only, or
// dropped when their connection is gone.
void SimUsbServer::SendLateAnswersLocked(Clock::time_point* wakeAt) {
    const auto now = Clock::now();
    std::vector<LateAnswer> waiting;
    for (const LateAnswer& a : m_late) {
        if (a.due > now) {
            waiting.push_back(a);
            *wakeAt = std::min(*wakeAt, a.due);
            continue;
        }
        auto it = m_conns.find(a.connFd);
        if (it != m_conns.end()) SendLocked(*it->second, &a.reply, nullptr, 0);
    }
    m_late.swap(waiting);
}

}  // namespace plrn::sim
