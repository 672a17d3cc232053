// The emulator backend's bus: the connection to plrnsim's USB face, the
// requests waiting for their answers, the reader thread that completes them
// and delivers the hot-plug notices, and the reconnection.
#include "PlrnUsbEmulator.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "PlrnUsb.h"
#include "PlrnUsbEmuWire.h"
#include "WaitStop.h"

namespace plrn::usb {
namespace emu {
namespace {

// While hot-plug listeners wait and the emulator has gone, a new one on the
// same socket is looked for this often.
constexpr std::chrono::milliseconds kReconnectEvery{250};

// Something may listen there: the path names a socket.
bool SocketAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The reader's longest wait in one receive: a caller that gives a request up
// waits at most this long for the reader to let go of its buffer.
constexpr int kReceiveSliceMs = 200;

}  // namespace

// One connected socket; closed when the last user lets go.
struct Connection {
    explicit Connection(int f, std::uint64_t g) : fd(f), generation(g) {}
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
    std::uint64_t generation;
};

EmuBus::~EmuBus() { Close(); }

void EmuBus::Close() {
    {
        // Held while a (re)connection is under way: none starts after this.
        std::lock_guard<std::mutex> connectLock(m_connectMutex);
        m_closed = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        m_listeners.clear();
    }
    std::thread reconnector;
    {
        std::lock_guard<std::mutex> lock(m_reconnectMutex);
        reconnector = std::move(m_reconnector);
        m_reconnectCv.notify_all();
    }
    if (reconnector.joinable()) {
        if (reconnector.get_id() == std::this_thread::get_id()) {
            reconnector.detach();
        } else {
            reconnector.join();
        }
    }
    std::shared_ptr<Connection> conn;
    std::thread reader;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        conn = m_conn;
        reader = std::move(m_reader);
    }
    // The reader completes every request still waiting with NoDevice.
    if (conn) ::shutdown(conn->fd, SHUT_RDWR);
    if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
    if (reader.joinable()) reader.detach();
}

std::shared_ptr<Connection> EmuBus::CurrentConnection() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected ? m_conn : nullptr;
}

bool EmuBus::Connect() {
    std::lock_guard<std::mutex> connectLock(m_connectMutex);
    if (m_closed.load()) return false;
    std::thread old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_connected) return true;
        old = std::move(m_reader);
    }
    if (old.joinable()) old.join();  // the previous reader has seen its connection end

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (m_path.empty() || m_path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, m_path.data(), m_path.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    const int bufSize = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);

    std::lock_guard<std::mutex> lock(m_mutex);
    m_conn = std::make_shared<Connection>(fd, ++m_generation);
    m_connected = true;
    m_present.clear();
    m_reader = std::thread(&EmuBus::ReaderLoop, this, m_conn);
    return true;
}

OpPtr EmuBus::Start(wire::MessageType type, std::uint32_t device, std::uint64_t generation, Endpoint ep,
                    std::uint8_t* buffer, std::uint32_t length, const std::uint8_t* payload, OpPtr reuse) {
    OpPtr op = reuse ? std::move(reuse) : std::make_shared<Op>();
    std::uint32_t tag = m_nextTag.fetch_add(1);
    if (tag == 0) tag = m_nextTag.fetch_add(1);
    {
        // Not in the table (new, or completed): nobody else looks at it.
        std::lock_guard<std::mutex> lock(op->m);
        op->tag = tag;
        op->type = type;
        op->device = device;
        op->ep = ep;
        op->buffer = buffer;
        op->capacity = length;
        op->got = 0;
        op->status = Status::Error;
        op->done = false;
        op->abandoned = false;
        op->payload.clear();
    }
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool alive =
            m_connected && (type == wire::kList || (generation == m_generation && m_present.count(device)));
        if (alive) {
            conn = m_conn;
            m_ops.emplace_back(tag, op);
        }
    }
    if (!conn) {
        op->Complete(Status::NoDevice);
        return op;
    }
    wire::Header h;
    h.type = type;
    h.device = device;
    h.tag = tag;
    h.length = length;
    h.flags = ep == Endpoint::BulkOut ? wire::kEndpointOut : wire::kEndpointIn;
    iovec iov[2];
    iov[0].iov_base = &h;
    iov[0].iov_len = sizeof h;
    int parts = 1;
    if (type == wire::kOut && length > 0) {
        iov[1].iov_base = const_cast<std::uint8_t*>(payload);
        iov[1].iov_len = length;
        parts = 2;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<decltype(msg.msg_iovlen)>(parts);
    ssize_t sent;
    do {
        sent = ::sendmsg(conn->fd, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        Forget(tag);
        op->Complete(Status::NoDevice);
    }
    return op;
}

void EmuBus::SendCancel(const OpPtr& op) {
    std::shared_ptr<Connection> conn = CurrentConnection();
    if (!conn) return;
    wire::Header h;
    h.type = wire::kCancel;
    h.device = op->device;
    h.tag = op->tag;
    ::send(conn->fd, &h, sizeof h, MSG_NOSIGNAL);
}

void EmuBus::Abandon(const OpPtr& op) {
    std::uint32_t tag;
    {
        std::lock_guard<std::mutex> lock(op->m);
        tag = op->tag;
    }
    Forget(tag);
    std::unique_lock<std::mutex> lock(op->m);
    op->abandoned = true;
    if (!op->done) {
        op->done = true;
        op->status = Status::TimedOut;
    }
    // The caller may free its buffer once the reader has let go of it.
    op->cv.wait(lock, [&] { return !op->pinned; });
}

void EmuBus::Forget(std::uint32_t tag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_ops.begin(); it != m_ops.end(); ++it)
        if (it->first == tag) {
            m_ops.erase(it);
            return;
        }
}

void EmuBus::CancelAll(std::uint32_t device, Endpoint ep) {
    std::vector<OpPtr> ops;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [tag, op] : m_ops)
            if (op->device == device && op->ep == ep) ops.push_back(op);
    }
    for (const OpPtr& op : ops) SendCancel(op);
}

bool EmuBus::DeviceAlive(std::uint32_t device, std::uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected && generation == m_generation && m_present.count(device) != 0;
}

OpPtr EmuBus::ExpectedIn(std::uint32_t lastDevice) {
    std::lock_guard<std::mutex> lock(m_mutex);
    OpPtr first;
    for (auto& [tag, op] : m_ops) {
        if (op->type != wire::kIn) continue;
        if (op->device == lastDevice) return op;
        if (!first) first = op;
    }
    return first;
}

void EmuBus::ReaderLoop(std::shared_ptr<Connection> conn) {
    // A receive that waits is cut into slices, so that a pinned buffer is let
    // go of within one slice.
    timeval slice{};
    slice.tv_usec = kReceiveSliceMs * 1000;
    ::setsockopt(conn->fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    std::vector<std::uint8_t> rest(wire::kMaxMessage + 64);
    std::vector<std::uint8_t> gathered(wire::kMaxMessage + 64);
    std::uint32_t lastInDevice = 0;
    for (;;) {
        // Pin the buffer of the request answered next: its data land in place.
        OpPtr target = ExpectedIn(lastInDevice);
        std::uint8_t* room = nullptr;
        std::size_t roomLen = 0;
        if (target) {
            bool pinned = false;
            {
                std::lock_guard<std::mutex> lock(target->m);
                if (!target->done && !target->abandoned) {
                    target->pinned = pinned = true;
                    room = target->buffer + target->got;
                    roomLen = target->capacity - target->got;
                }
            }
            // Let go of a request that is over only once its lock is free:
            // its caller may have dropped it meanwhile, and this reference
            // may be the last (it would free the lock it is held under).
            if (!pinned) target.reset();
        }
        wire::Header h;
        iovec iov[3] = {{&h, sizeof h}, {room, roomLen}, {rest.data(), rest.size()}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = 3;
        const ssize_t n = ::recvmsg(conn->fd, &msg, 0);
        const int error = n < 0 ? errno : 0;
        const std::size_t payloadLen = n >= static_cast<ssize_t>(sizeof h) ? std::size_t(n) - sizeof h : 0;
        const std::size_t inRoom = std::min(payloadLen, roomLen);
        const std::uint8_t* payload = rest.data();
        if (target) {
            {
                std::lock_guard<std::mutex> lock(target->m);
                target->pinned = false;
                if (inRoom > 0 && !(h.type == wire::kInData && h.tag == target->tag && !target->abandoned)) {
                    // Another message: its payload in one piece, taken while
                    // the buffer is still ours (what went into it lies past
                    // that request's data, so it harms nothing).
                    std::memcpy(gathered.data(), room, inRoom);
                    std::memcpy(gathered.data() + inRoom, rest.data(), payloadLen - inRoom);
                    payload = gathered.data();
                }
                if (payloadLen > 0 && h.type == wire::kInData && h.tag == target->tag && !target->abandoned) {
                    const bool last = (h.flags & wire::kFlagLast) != 0;
                    if (last) Forget(h.tag);
                    target->got += static_cast<std::uint32_t>(inRoom);
                    if (last) {
                        // More than asked: the bytes beyond the buffer are lost.
                        target->status =
                            payloadLen > roomLen ? Status::Overflow : static_cast<Status>(h.status);
                        target->done = true;
                    }
                    lastInDevice = h.device;
                    target->cv.notify_all();
                    continue;
                }
            }
            target->cv.notify_all();  // whoever waits for the pin to go
        }
        if (n < 0 && (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        if (static_cast<std::size_t>(n) < sizeof h) continue;
        if (h.type == wire::kInData) lastInDevice = h.device;
        Dispatch(h, payload, payloadLen);
    }
    // The emulator went away: every request ends, every device is gone.
    std::vector<std::pair<std::uint32_t, OpPtr>> ops;
    bool hadDevices;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ops.swap(m_ops);
        hadDevices = !m_present.empty();
        m_present.clear();
        m_connected = false;
        if (m_conn == conn) m_conn.reset();  // the socket closes with the last user
    }
    for (auto& [tag, op] : ops) op->Complete(Status::NoDevice);
    if (hadDevices) Notify(false);
}

bool EmuBus::EverConnected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation > 0;
}

bool EmuBus::HasListeners() {
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    return !m_listeners.empty();
}

void EmuBus::StartReconnecting() {
    std::lock_guard<std::mutex> lock(m_reconnectMutex);
    if (m_reconnector.joinable() || m_closed.load()) return;
    m_reconnector = std::thread(&EmuBus::ReconnectLoop, this);
}

void EmuBus::ReconnectLoop() {
    std::unique_lock<std::mutex> lock(m_reconnectMutex);
    while (!m_closed.load()) {
        m_reconnectCv.wait_for(lock, kReconnectEvery, [this] { return m_closed.load(); });
        if (m_closed.load()) break;
        lock.unlock();
        // Connect joins the reader of a connection that ended.
        if (!CurrentConnection() && HasListeners() && EverConnected() && SocketAt(m_path) && Connect())
            Notify(true);
        lock.lock();
    }
}

void EmuBus::Dispatch(const wire::Header& h, const std::uint8_t* payload, std::size_t payloadLen) {
    switch (h.type) {
        case wire::kAttached:
        case wire::kDetached: {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (h.type == wire::kDetached) {
                    m_present.erase(h.device);
                } else if (payloadLen >= sizeof(wire::DeviceEntry)) {
                    wire::DeviceEntry e;
                    std::memcpy(&e, payload, sizeof e);
                    m_present[e.device] = e;
                }
            }
            Notify(h.type == wire::kAttached);
            return;
        }
        case wire::kListReply:
        case wire::kOutDone:
        case wire::kInData:
        case wire::kClearHaltDone:
            break;
        default:
            return;
    }
    const bool last = h.type != wire::kInData || (h.flags & wire::kFlagLast) != 0;
    OpPtr op;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_ops.begin(), m_ops.end(), [&](const auto& e) { return e.first == h.tag; });
        if (it == m_ops.end()) return;  // abandoned or unknown
        op = it->second;
        if (last) m_ops.erase(it);
        if (h.type == wire::kListReply) {
            m_present.clear();
            for (std::size_t off = 0; off + sizeof(wire::DeviceEntry) <= payloadLen;
                 off += sizeof(wire::DeviceEntry)) {
                wire::DeviceEntry e;
                std::memcpy(&e, payload + off, sizeof e);
                m_present[e.device] = e;
            }
        }
    }
    // The waiter is woken after the lock is let go (op stays alive: we hold it).
    {
        std::lock_guard<std::mutex> lock(op->m);
        // A completed op may have been taken again by its transfer.
        if (op->abandoned || op->done || op->tag != h.tag) return;
        switch (h.type) {
            case wire::kListReply:
                op->payload.assign(payload, payload + payloadLen);
                break;
            case wire::kOutDone:
                op->got = std::min(h.length, op->capacity);
                break;
            case wire::kInData: {
                const std::size_t room = op->capacity - op->got;
                const std::size_t take = std::min(room, payloadLen);
                if (take > 0) std::memcpy(op->buffer + op->got, payload, take);
                op->got += static_cast<std::uint32_t>(take);
                if (payloadLen > room && last) {
                    op->status = Status::Overflow;
                    op->done = true;
                }
                break;
            }
            default:
                break;
        }
        if (last && !op->done) {
            op->status = static_cast<Status>(h.status);
            op->done = true;
        }
        if (!op->done) return;
    }
    op->cv.notify_all();
}

void EmuBus::Notify(bool arrived) {
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    for (auto& [id, cb] : m_listeners) cb(arrived);
}

Status EmuBus::Enumerate(std::vector<DeviceInfo>& out) {
    out.clear();
    if (!Connect()) return Status::NoDevice;
    OpPtr op = Start(wire::kList, 0, 0, Endpoint::BulkIn, nullptr, 0, nullptr);
    if (!op->WaitDone(kCancelGraceMs)) {
        Abandon(op);
        return WaitStop::CurrentStopped() ? Status::Cancelled : Status::Unanswered;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> busLock(m_mutex);
        generation = m_generation;
    }
    std::lock_guard<std::mutex> lock(op->m);
    if (op->status != Status::Ok) return op->status;
    int number = 0;
    for (std::size_t off = 0; off + sizeof(wire::DeviceEntry) <= op->payload.size();
         off += sizeof(wire::DeviceEntry)) {
        wire::DeviceEntry e;
        std::memcpy(&e, op->payload.data() + off, sizeof e);
        DeviceInfo info;
        info.number = number++;
        info.vendorId = e.vendorId;
        info.productId = e.productId;
        info.key = DeviceKey(generation, e.device);
        out.push_back(std::move(info));
    }
    return Status::Ok;
}

std::shared_ptr<Device> EmuBus::Open(const DeviceInfo& info) {
    // "emu:<generation>:<device>"
    if (info.key.rfind("emu:", 0) != 0) return nullptr;
    char* end = nullptr;
    const unsigned long long generation = std::strtoull(info.key.c_str() + 4, &end, 10);
    if (end == info.key.c_str() + 4 || *end != ':') return nullptr;
    const char* idText = end + 1;
    const unsigned long id = std::strtoul(idText, &end, 10);
    if (end == idText || *end != '\0') return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_connected || generation != m_generation) return nullptr;
    auto present = m_present.find(static_cast<std::uint32_t>(id));
    if (present == m_present.end()) return nullptr;
    auto& slot = m_open[present->first];
    if (auto existing = slot.lock(); existing && existing->Generation() == m_generation) return existing;
    auto dev = std::make_shared<EmuDevice>(shared_from_this(), present->second, m_generation);
    slot = dev;
    return dev;
}

int EmuBus::AddHotplugListener(HotplugCallback callback) {
    if (m_closed.load()) return -1;
    Connect();  // notices arrive on the connection
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        id = m_nextListener++;
        m_listeners[id] = std::move(callback);
    }
    StartReconnecting();
    return id;
}

void EmuBus::RemoveHotplugListener(int id) {
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_listeners.erase(id);
}

}  // namespace emu

std::shared_ptr<Backend> MakeEmulatorBackend(const std::string& socketPath) {
    return std::make_shared<emu::EmuBus>(socketPath);
}

}  // namespace plrn::usb
