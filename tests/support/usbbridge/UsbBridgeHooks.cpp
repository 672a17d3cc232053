// Hooks of the test program around what libusb does with a device node:
//  - open: a denied node fails with EACCES; an opened node is greeted with
//    the bridge's hello request, which hands back the node's signal;
//  - poll: a faked node always polls ready (it is no usbfs file), so a poll
//    on it waits on the node's eventfd instead: writable (a URB can be
//    reaped) while that is readable, an error once the device has gone;
//  - close: the node is forgotten.
// They are defined in the program itself, so they come before the preload
// library and libusb's own imports; everything else passes straight through.
#undef _FORTIFY_SOURCE  // the hooks define open themselves
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "UsbBridgeCore.h"

#define PLRN_HOOK extern "C" __attribute__((visibility("default")))

namespace plrn::test::hooks {

namespace {

using OpenFn = int (*)(const char*, int, ...);
using PollFn = int (*)(pollfd*, nfds_t, int);
using CloseFn = int (*)(int);

struct Registry {
    std::mutex mutex;
    std::map<int, std::shared_ptr<NodeSignal>> nodes;  // by program fd
    std::set<std::string> denied;
    std::atomic<int> active{0};  // nodes + denials: 0 lets every call through untouched
};

Registry& Reg() {
    static Registry* r = new Registry;  // used by hooks until the process ends
    return *r;
}

template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

OpenFn NextOpen() {
    static OpenFn fn = Next<OpenFn>("open");
    return fn;
}

void UpdateActive(Registry& r) { r.active = static_cast<int>(r.nodes.size() + r.denied.size()); }

bool IsUsbNode(const char* path) { return path != nullptr && std::strncmp(path, "/dev/bus/usb/", 13) == 0; }

int OpenHooked(const char* path, int flags, mode_t mode) {
    const OpenFn next = NextOpen();
    if (!IsUsbNode(path)) return next(path, flags, mode);
    Registry& r = Reg();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.denied.count(path)) {
            errno = EACCES;
            return -1;
        }
    }
    const int fd = next(path, flags, mode);
    if (fd < 0) return fd;
    const int saved = errno;
    NodeHello hello;
    if (::ioctl(fd, kNodeHelloRequest, &hello) == 0 && hello.signal) {
        std::lock_guard<std::mutex> lock(r.mutex);
        std::swap(r.nodes[fd], hello.signal);  // a stale one goes after the lock
        UpdateActive(r);
    }
    errno = saved;
    return fd;
}

}  // namespace

void SetDenied(const std::string& node, bool denied) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (denied)
        r.denied.insert(node);
    else
        r.denied.erase(node);
    UpdateActive(r);
}

void Reset() {
    Registry& r = Reg();
    std::map<int, std::shared_ptr<NodeSignal>> nodes;  // closing their eventfds passes the hooks
    std::lock_guard<std::mutex> lock(r.mutex);
    nodes.swap(r.nodes);
    r.denied.clear();
    UpdateActive(r);
}

std::size_t OpenNodes() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.nodes.size();
}

std::string Missing() {
    if (::dlsym(RTLD_DEFAULT, "ioctl_tree_execute") == nullptr)
        return "the test does not run under umockdev-wrapper (libumockdev-preload is not loaded)";
    // The hooks must be what libusb's imports bind to.
    if (::dlsym(RTLD_DEFAULT, "poll") != reinterpret_cast<void*>(&::poll) ||
        ::dlsym(RTLD_DEFAULT, "open") != reinterpret_cast<void*>(&::open))
        return "the test program does not export its poll and open hooks";
    return {};
}

}  // namespace plrn::test::hooks

using plrn::test::hooks::OpenHooked;

PLRN_HOOK int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return OpenHooked(path, flags, mode);
}

// The fortified form libusb calls when the flags are not constant.
PLRN_HOOK int __open_2(const char* path, int flags) { return OpenHooked(path, flags, 0); }

PLRN_HOOK int close(int fd) {
    static const auto next = plrn::test::hooks::Next<plrn::test::hooks::CloseFn>("close");
    auto& r = plrn::test::hooks::Reg();
    std::shared_ptr<plrn::test::NodeSignal> node;  // its eventfd is closed after the lock
    if (r.active.load(std::memory_order_relaxed) != 0) {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (auto it = r.nodes.find(fd); it != r.nodes.end()) {
            node = std::move(it->second);
            r.nodes.erase(it);
            plrn::test::hooks::UpdateActive(r);
        }
    }
    return next(fd);
}

PLRN_HOOK int poll(pollfd* fds, nfds_t count, int timeout) {
    using namespace plrn::test;
    static const auto next = hooks::Next<hooks::PollFn>("poll");
    auto& r = hooks::Reg();
    if (r.active.load(std::memory_order_relaxed) == 0 || count == 0) return next(fds, count, timeout);
    // Nodes of this poll, by position.
    std::vector<std::shared_ptr<NodeSignal>> nodes(count);
    std::vector<pollfd> mine(fds, fds + count);
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (nfds_t i = 0; i < count; ++i) {
            auto it = r.nodes.find(fds[i].fd);
            if (it == r.nodes.end()) continue;
            nodes[i] = it->second;
            mine[i].fd = it->second->eventfd;
            mine[i].events = POLLIN;
            any = true;
        }
    }
    if (!any) return next(fds, count, timeout);
    const int n = next(mine.data(), count, timeout);
    if (n <= 0) return n;
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        short revents = mine[i].revents;
        if (nodes[i]) {
            revents = 0;
            if ((mine[i].revents & POLLIN) != 0)
                revents = nodes[i]->gone.load() ? short(POLLERR | POLLHUP) : short(fds[i].events & POLLOUT);
        }
        fds[i].revents = revents;
        if (revents != 0) ++ready;
    }
    return ready;
}
