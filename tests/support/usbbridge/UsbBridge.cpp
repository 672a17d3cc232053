// The bridge's link to the emulator: it lists the instruments, mirrors their
// attach and detach notices into the testbed and hands the transfer answers
// to the usbfs side.
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "UsbBridgeCore.h"

namespace plrn::test {

// Checks run in order and the first non-empty reason wins: a ThreadSanitizer build, then the
// program hooks, then the testbed. An empty result means Start may go on, and on that path the
// process's testbed already exists, since Ensure creates it.
std::string UsbBridgeUnavailable() {
#if defined(__SANITIZE_THREAD__)
    // Its hand-overs pass through GLib, libusb and the preload library,
    // which ThreadSanitizer does not see: it would report them as races.
    return "ThreadSanitizer build (the bridge hands over through uninstrumented GLib, libusb and umockdev)";
#endif
    // Checked before Ensure, so no testbed is made in a program whose open and poll hooks would
    // not be reached.
    if (std::string missing = hooks::Missing(); !missing.empty()) return missing;
    return testbed::Ensure();
}

UsbBridge::UsbBridge() = default;

UsbBridge::~UsbBridge() { Stop(); }

bool UsbBridge::Start(const std::string& socketPath, std::string* error) {
    if (m_core) {
        if (error) *error = "the bridge runs already";
        return false;
    }
    if (std::string why = UsbBridgeUnavailable(); !why.empty()) {
        if (error) *error = why;
        return false;
    }
    auto core = std::make_shared<Core>();
    if (!core->Connect(socketPath, error)) return false;
    // The reader must run before the list request goes out. It is the only one that sets `listed`
    // or `readerEnded`, which the wait below depends on.
    core->reader = std::thread(&Core::ReaderLoop, core.get());
    wire::Header h;
    h.type = wire::kList;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        // Tags come from one counter under the mutex.
        h.tag = core->NewTagLocked();
    }
    bool listed = core->Send(h, nullptr, 0);
    if (listed) {
        std::unique_lock<std::mutex> lock(core->mutex);
        // Waits up to 20 seconds for the list reply or for the reader to end. The trailing `&&
        // core->listed` makes a link that closed early count as a failure, even though the wait
        // returned true.
        listed = core->cv.wait_for(lock, std::chrono::seconds(20), [&] {
            return core->listed || core->readerEnded;
        }) && core->listed;
    }
    // Stored even on failure, so that Stop can shut the socket, join the reader and drop the core.
    m_core = std::move(core);
    if (!listed) {
        if (error) *error = "the emulator did not list its instruments";
        Stop();
        return false;
    }
    return true;
}

// The order matters. shutdown wakes the reader's blocking recv so the join can end. The fd is
// closed only after the join, because the reader still uses it.
void UsbBridge::Stop() {
    if (!m_core) return;
    ::shutdown(m_core->fd, SHUT_RDWR);
    if (m_core->reader.joinable()) m_core->reader.join();  // it removes every device on its way out
    ::close(m_core->fd);
    m_core->fd = -1;
    hooks::Reset();
    m_core.reset();
}

// The serial set also covers devices mirrored later, since Mirror checks it. Every device already
// mirrored with that serial and a node is denied or allowed at once.
void UsbBridge::DenyOpen(std::uint32_t serial, bool deny) {
    if (!m_core) return;
    std::lock_guard<std::mutex> lock(m_core->mutex);
    if (deny)
        m_core->denied.insert(serial);
    else
        m_core->denied.erase(serial);
    for (const auto& [id, d] : m_core->devices)
        if (d.entry.serial == serial && !d.node.empty()) hooks::SetDenied(d.node, deny);
}

// Clearing the hold sends every held cancel under the mutex, in the order they were held. Setting
// it affects only later cancels.
void UsbBridge::HoldCancels(bool hold) {
    if (!m_core) return;
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->holdCancels = hold;
    if (hold) return;
    for (const wire::Header& h : m_core->heldCancels) m_core->Send(h, nullptr, 0);
    m_core->heldCancels.clear();
}

std::size_t UsbBridge::OpenNodes() const { return hooks::OpenNodes(); }

std::size_t UsbBridge::DeviceCount() const {
    if (!m_core) return 0;
    std::lock_guard<std::mutex> lock(m_core->mutex);
    std::size_t n = 0;
    // Devices that were detached or failed to mirror stay in the map with `gone` set, so they are
    // not counted.
    for (const auto& [id, d] : m_core->devices) n += d.gone ? 0 : 1;
    return n;
}

std::string UsbBridge::DeviceNode(std::uint32_t serial) const {
    if (!m_core) return {};
    std::lock_guard<std::mutex> lock(m_core->mutex);
    for (const auto& [id, d] : m_core->devices)
        if (d.entry.serial == serial && !d.gone) return d.node;
    return {};
}

UsbBridge::Core::~Core() {
    if (fd >= 0) ::close(fd);
}

bool UsbBridge::Core::Connect(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zero-initialised address and the strict size check keep a terminating zero in sun_path.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        if (error) *error = "USB socket path empty or too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    // SOCK_SEQPACKET keeps message boundaries, so each recv in ReaderLoop yields exactly one wire
    // message.
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (error) *error = "cannot connect to " + path + ": " + std::strerror(errno);
        return false;
    }
    // Failures to enlarge the buffers are ignored, and the system's default sizes then apply.
    const int bufSize = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
    return true;
}

// The caller holds the mutex. Tag 0 is never handed out: 0xFFFFFFFF is returned, the counter wraps
// to 0 and is set to 1.
std::uint32_t UsbBridge::Core::NewTagLocked() {
    const std::uint32_t tag = nextTag++;
    if (nextTag == 0) nextTag = 1;
    return tag;
}

bool UsbBridge::Core::Send(const wire::Header& h, const std::uint8_t* payload, std::size_t length) {
    iovec iov[2];
    iov[0].iov_base = const_cast<wire::Header*>(&h);
    iov[0].iov_len = sizeof h;
    iov[1].iov_base = const_cast<std::uint8_t*>(payload);
    iov[1].iov_len = length;
    msghdr msg{};
    msg.msg_iov = iov;
    // Header and payload leave in one sendmsg, so they arrive as one message. The payload part is
    // left out when length is 0.
    msg.msg_iovlen = length > 0 ? 2 : 1;
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. EINTR is
        // retried.
        sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0;
}

void UsbBridge::Core::ReaderLoop() {
    std::vector<std::uint8_t> buf(wire::kMaxMessage + 64);
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the emulator closed or Stop shut the socket. Any other error also ends the
        // loop.
        if (n <= 0) break;
        // A message too short for a header is skipped.
        if (static_cast<std::size_t>(n) < sizeof(wire::Header)) continue;
        wire::Header h;
        std::memcpy(&h, buf.data(), sizeof h);
        const std::uint8_t* payload = buf.data() + sizeof h;
        const std::size_t length = static_cast<std::size_t>(n) - sizeof h;
        switch (h.type) {
            case wire::kListReply:
                // The reply is an array of entries, and a trailing partial entry is ignored. For
                // example, 2.5 entries' worth of payload mirrors two devices.
                for (std::size_t off = 0; off + sizeof(wire::DeviceEntry) <= length;
                     off += sizeof(wire::DeviceEntry)) {
                    wire::DeviceEntry e;
                    std::memcpy(&e, payload + off, sizeof e);
                    Mirror(e);
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Set even for an empty reply: no instruments is still a completed list.
                    listed = true;
                }
                cv.notify_all();
                break;
            case wire::kAttached:
                if (length >= sizeof(wire::DeviceEntry)) {
                    wire::DeviceEntry e;
                    std::memcpy(&e, payload, sizeof e);
                    Mirror(e);
                }
                break;
            case wire::kDetached:
                Unmirror(h.device);
                break;
            case wire::kInData:
                OnInData(h, payload, length);
                break;
            case wire::kOutDone:
                OnOutDone(h);
                break;
            case wire::kClearHaltDone:
                OnClearHaltDone(h);
                break;
            default:
                break;
        }
    }
    // The emulator went away (or the bridge stops): every device is pulled out.
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Ids are collected under the lock. Unmirror runs outside it because it takes the lock
        // itself and calls the testbed.
        for (const auto& [id, d] : devices)
            if (!d.gone) ids.push_back(id);
    }
    for (std::uint32_t id : ids) Unmirror(id);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set only after every device is removed, so a waiter in Start sees the teardown finished.
        readerEnded = true;
    }
    cv.notify_all();
}

void UsbBridge::Core::Mirror(const wire::DeviceEntry& entry) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A known id, even one marked gone, is never mirrored twice. The placeholder inserted here
        // makes a repeated notice during the testbed work return early.
        if (devices.count(entry.device)) return;
        devices[entry.device].entry = entry;
    }
    // The testbed work runs without the bridge mutex, since the usbfs handlers on the testbed's
    // worker thread take that mutex.
    int bus = 0, devnum = 0;
    testbed::NextAddress(&bus, &devnum);
    UMockdevIoctlBase* handler = MakeHandler(entry.device);
    std::string sysPath, node, error;
    const bool added = testbed::AddDevice(entry, bus, devnum, handler, &sysPath, &node, &error);
    std::lock_guard<std::mutex> lock(mutex);
    Device& d = devices[entry.device];
    d.handler = handler;
    // A failed add leaves the entry marked gone, so its id is not retried and is not counted.
    if (!added) {
        d.gone = true;
        std::fprintf(stderr, "usb bridge: device %u not mirrored: %s\n", entry.device, error.c_str());
        return;
    }
    d.sysPath = sysPath;
    d.node = node;
    // Applies a DenyOpen made before the device appeared.
    if (denied.count(entry.serial)) hooks::SetDenied(node, true);
}

void UsbBridge::Core::Unmirror(std::uint32_t id) {
    std::string sysPath;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = devices.find(id);
        // Runs once per device. Unknown or already-gone ids are ignored.
        if (it == devices.end() || it->second.gone) return;
        it->second.gone = true;
        sysPath = it->second.sysPath;
        // Within the lock, the device's URBs complete and its nodes report it gone, before the
        // remove uevent.
        DeviceGoneLocked(id);
    }
    // sysPath is empty while Mirror has not yet finished adding the device. In that case no remove
    // uevent is sent.
    if (!sysPath.empty()) testbed::RemoveDevice(sysPath);
}

}  // namespace plrn::test
