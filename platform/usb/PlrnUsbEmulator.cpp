// The emulator backend: every bulk OUT and every IN request is one message
// on a SEQPACKET socket to plrnsim's USB face (see PlrnUsbEmuWire.h). One
// connection per backend; one reader thread completes the transfers and
// delivers the hot-plug notices, as the event thread of a USB stack does.
// The reader receives IN data straight into the buffer of the request that
// the emulator answers next (requests of a device are answered in order), so
// a stream is not copied once more; an overlapped transfer reuses its request
// object, so a stream allocates nothing per transfer.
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
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a request may wait for the emulator after it was cancelled.
constexpr std::uint32_t kCancelGraceMs = 3000;
// While hot-plug listeners wait and the emulator has gone, a new one on the
// same socket is looked for this often.
constexpr std::chrono::milliseconds kReconnectEvery{250};

// Something may listen there: the path names a socket.
bool SocketAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The identity of a device of one connection: a device of an emulator that
// was started again is another device, though it gets the same number.
std::string DeviceKey(std::uint64_t generation, std::uint32_t device) {
    return "emu:" + std::to_string(generation) + ":" + std::to_string(device);
}
// The reader's longest wait in one receive: a caller that gives a request up
// waits at most this long for the reader to let go of its buffer.
constexpr int kReceiveSliceMs = 200;

// One connected socket; closed when the last user lets go.
struct Connection {
    explicit Connection(int f, std::uint64_t g) : fd(f), generation(g) {}
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
    std::uint64_t generation;
};

// One request waiting for its answer. Its fields are guarded by m; the
// reader may receive into buffer[got..capacity) while `pinned`, and only it
// completes the request then.
struct Op {
    std::mutex m;
    std::condition_variable cv;
    std::uint32_t tag = 0;
    std::uint32_t type = 0;
    std::uint32_t device = 0;
    Endpoint ep = Endpoint::BulkIn;
    std::uint8_t* buffer = nullptr;  // In data goes here (caller's memory)
    std::uint32_t capacity = 0;
    std::uint32_t got = 0;
    Status status = Status::Error;
    bool done = false;
    bool abandoned = false;             // the caller left: write nothing more
    bool pinned = false;                // the reader is receiving into buffer
    std::vector<std::uint8_t> payload;  // ListReply bytes

    // Completes the request once the reader has let go of its buffer.
    void Complete(Status s) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return !pinned; });
        if (done) return;
        status = s;
        done = true;
        cv.notify_all();
    }
    // Ends early (false) when the stop in scope of the calling thread is set.
    bool WaitDone(std::uint32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(m);
        return WaitUntilOrStopped(cv, lock, Clock::now() + milliseconds(timeoutMs), [this] { return done; });
    }
    bool IsDone() {
        std::lock_guard<std::mutex> lock(m);
        return done;
    }
};
using OpPtr = std::shared_ptr<Op>;

class EmuDevice;

class EmuBus final : public Backend, public std::enable_shared_from_this<EmuBus> {
public:
    explicit EmuBus(std::string path) : m_path(std::move(path)) {}
    ~EmuBus() override;

    const char* Name() const override { return "emulator"; }
    Status Enumerate(std::vector<DeviceInfo>& out) override;
    std::shared_ptr<Device> Open(const DeviceInfo& info) override;
    bool HasHotplug() const override { return true; }
    int AddHotplugListener(HotplugCallback callback) override;
    void RemoveHotplugListener(int id) override;
    void Close() override;

    // Registers a request and sends it; the op completes with NoDevice when
    // it cannot be sent. reuse: a completed op of the caller's, taken again.
    OpPtr Start(wire::MessageType type, std::uint32_t device, std::uint64_t generation, Endpoint ep,
                std::uint8_t* buffer, std::uint32_t length, const std::uint8_t* payload,
                OpPtr reuse = nullptr);
    void SendCancel(const OpPtr& op);
    // The caller gives up waiting: the op is forgotten and its buffer untouched.
    void Abandon(const OpPtr& op);
    void CancelAll(std::uint32_t device, Endpoint ep);
    bool DeviceAlive(std::uint32_t device, std::uint64_t generation);

private:
    bool Connect();
    void ReaderLoop(std::shared_ptr<Connection> conn);
    // Once a hot-plug listener is added, a thread of the bus looks for an
    // emulator while the connection that was made is down (the emulator
    // quit or was killed) and connects again as soon as a socket is at the
    // path and takes the connection; the listeners are told of an arrival
    // then (what is attached shows in the next enumeration).
    void StartReconnecting();
    void ReconnectLoop();
    bool HasListeners();
    bool EverConnected();
    // The In request the emulator answers next, as far as this end can tell:
    // the oldest of the device that sent In data last, else the oldest.
    OpPtr ExpectedIn(std::uint32_t lastDevice);
    // Drops a request from the table (the last message for it has come).
    void Forget(std::uint32_t tag);
    void Dispatch(const wire::Header& h, const std::uint8_t* payload, std::size_t payloadLen);
    void Notify(bool arrived);
    std::shared_ptr<Connection> CurrentConnection();

    const std::string m_path;
    std::atomic<bool> m_closed{false};
    std::mutex m_connectMutex;  // serialises (re)connection
    std::mutex m_mutex;         // everything below
    std::shared_ptr<Connection> m_conn;
    bool m_connected = false;
    std::uint64_t m_generation = 0;
    std::thread m_reader;
    std::atomic<std::uint32_t> m_nextTag{1};
    // Requests waiting for their answers, in the order they were sent (a
    // few dozen at most; kept without allocating per request).
    std::vector<std::pair<std::uint32_t, OpPtr>> m_ops;
    std::map<std::uint32_t, wire::DeviceEntry> m_present;  // as the emulator last listed them
    std::map<std::uint32_t, std::weak_ptr<EmuDevice>> m_open;

    std::mutex m_listenerMutex;
    std::map<int, HotplugCallback> m_listeners;
    int m_nextListener = 1;

    std::mutex m_reconnectMutex;  // the reconnecting thread and its wake-up
    std::condition_variable m_reconnectCv;
    std::thread m_reconnector;
};

class EmuTransfer;

class EmuDevice final : public Device, public std::enable_shared_from_this<EmuDevice> {
public:
    EmuDevice(std::shared_ptr<EmuBus> bus, const wire::DeviceEntry& entry, std::uint64_t generation)
        : m_bus(std::move(bus)),
          m_entry(entry),
          m_generation(generation),
          m_key(DeviceKey(generation, entry.device)) {}

    std::uint16_t VendorId() const override { return m_entry.vendorId; }
    std::uint16_t ProductId() const override { return m_entry.productId; }
    const std::string& Key() const override { return m_key; }
    bool HasEndpoint(Endpoint) const override { return true; }
    std::uint32_t MaxPacketSize(Endpoint) const override { return m_entry.maxPacketSize; }
    bool IsAttached() const override { return m_bus->DeviceAlive(m_entry.device, m_generation); }

    Result BulkTransfer(Endpoint ep, std::uint8_t* data, std::uint32_t length,
                        std::uint32_t timeoutMs) override;
    std::unique_ptr<Transfer> NewTransfer(Endpoint ep) override;
    void Abort(Endpoint ep) override { m_bus->CancelAll(m_entry.device, ep); }
    Status Reset(Endpoint ep) override;

    EmuBus& Bus() { return *m_bus; }
    std::uint32_t Id() const { return m_entry.device; }
    std::uint64_t Generation() const { return m_generation; }

private:
    Result Out(std::uint8_t* data, std::uint32_t length, std::uint32_t timeoutMs);

    std::shared_ptr<EmuBus> m_bus;
    wire::DeviceEntry m_entry;
    std::uint64_t m_generation;
    std::string m_key;
};

class EmuTransfer final : public Transfer {
public:
    EmuTransfer(std::shared_ptr<EmuDevice> device, Endpoint ep) : m_device(std::move(device)), m_ep(ep) {}
    ~EmuTransfer() override {
        if (!Pending()) return;
        m_device->Bus().SendCancel(m_op);
        if (!m_op->WaitDone(kCancelGraceMs)) m_device->Bus().Abandon(m_op);
    }

    Status Begin(std::uint8_t* buffer, std::uint32_t length) override {
        if (Pending()) return Status::NotSubmitted;
        m_active = false;
        if (length > wire::kMaxPiece && m_ep == Endpoint::BulkOut) return Status::NotSubmitted;
        // The op of the last transfer is taken again: nothing is allocated.
        m_op = m_device->Bus().Start(m_ep == Endpoint::BulkIn ? wire::kIn : wire::kOut, m_device->Id(),
                                     m_device->Generation(), m_ep, buffer, length, buffer, std::move(m_op));
        {
            std::lock_guard<std::mutex> lock(m_op->m);
            if (m_op->done && m_op->status == Status::NoDevice) return Status::NoDevice;
        }
        m_active = true;
        return Status::Ok;
    }
    bool Wait(std::uint32_t timeoutMs) override { return !m_active || m_op->WaitDone(timeoutMs); }
    Result Finish() override {
        Result r;
        r.status = Status::NotSubmitted;
        if (!m_active) return r;
        {
            std::lock_guard<std::mutex> lock(m_op->m);
            if (!m_op->done) return r;
            r.status = m_op->status;
            r.transferred = m_op->got;
        }
        m_active = false;
        return r;
    }
    void Cancel() override {
        if (Pending()) m_device->Bus().SendCancel(m_op);
    }
    bool Pending() const override { return m_active && !m_op->IsDone(); }
    void Abandon(std::shared_ptr<void> keepAlive) override {
        // Once abandoned the reader writes nothing more into the buffer:
        // nothing needs to be kept.
        (void)keepAlive;
        if (Pending()) m_device->Bus().Abandon(m_op);
        m_active = false;
    }

private:
    std::shared_ptr<EmuDevice> m_device;
    Endpoint m_ep;
    OpPtr m_op;
    bool m_active = false;  // begun and not yet finished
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
            std::lock_guard<std::mutex> lock(target->m);
            if (!target->done && !target->abandoned) {
                target->pinned = true;
                room = target->buffer + target->got;
                roomLen = target->capacity - target->got;
            } else {
                target.reset();
            }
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

Result EmuDevice::Out(std::uint8_t* data, std::uint32_t length, std::uint32_t timeoutMs) {
    Result r;
    r.status = Status::Ok;
    const auto deadline = Clock::now() + milliseconds(timeoutMs);
    std::uint32_t done = 0;
    do {
        const std::uint32_t piece = std::min<std::uint32_t>(length - done, wire::kMaxPiece);
        OpPtr op = m_bus->Start(wire::kOut, m_entry.device, m_generation, Endpoint::BulkOut, data + done,
                                piece, data + done);
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (!op->WaitDone(static_cast<std::uint32_t>(std::max<long long>(left, 0)))) {
            // The request is on its way and the emulator takes every request
            // it receives: wait for its answer, so a late answer is not
            // reported as a failure (the caller would send the bytes again).
            if (WaitStop::CurrentStopped() || !op->WaitDone(kCancelGraceMs)) {
                r.status = WaitStop::CurrentStopped() ? Status::Cancelled : Status::Unanswered;
                m_bus->Abandon(op);
                break;
            }
        }
        std::lock_guard<std::mutex> lock(op->m);
        done += op->got;
        if (op->status != Status::Ok) {
            r.status = op->status;
            break;
        }
        if (op->got < piece) break;  // taken short
    } while (done < length);
    r.transferred = done;
    return r;
}

Result EmuDevice::BulkTransfer(Endpoint ep, std::uint8_t* data, std::uint32_t length,
                               std::uint32_t timeoutMs) {
    if (ep == Endpoint::BulkOut) return Out(data, length, timeoutMs);
    Result r;
    OpPtr op = m_bus->Start(wire::kIn, m_entry.device, m_generation, ep, data, length, nullptr);
    bool timedOut = false;
    Status given = Status::Ok;  // set when the transfer was given up
    if (!op->WaitDone(timeoutMs)) {
        timedOut = true;
        if (!WaitStop::CurrentStopped()) {
            m_bus->SendCancel(op);
            if (!op->WaitDone(kCancelGraceMs))
                given = WaitStop::CurrentStopped() ? Status::Cancelled : Status::Unanswered;
        } else {
            given = Status::Cancelled;
        }
        if (given != Status::Ok) m_bus->Abandon(op);
    }
    std::lock_guard<std::mutex> lock(op->m);
    r.transferred = op->got;
    r.status = given != Status::Ok ? given : op->status;
    if (timedOut && r.status == Status::Cancelled && given == Status::Ok) r.status = Status::TimedOut;
    return r;
}

std::unique_ptr<Transfer> EmuDevice::NewTransfer(Endpoint ep) {
    return std::make_unique<EmuTransfer>(shared_from_this(), ep);
}

Status EmuDevice::Reset(Endpoint ep) {
    OpPtr op = m_bus->Start(wire::kClearHalt, m_entry.device, m_generation, ep, nullptr, 0, nullptr);
    if (!op->WaitDone(kCancelGraceMs)) {
        m_bus->Abandon(op);
        return WaitStop::CurrentStopped() ? Status::Cancelled : Status::Unanswered;
    }
    std::lock_guard<std::mutex> lock(op->m);
    return op->status;
}

}  // namespace

std::shared_ptr<Backend> MakeEmulatorBackend(const std::string& socketPath) {
    return std::make_shared<EmuBus>(socketPath);
}

}  // namespace plrn::usb
