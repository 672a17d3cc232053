// The usbfs requests on a mirrored device node, as the kernel answers them:
// a submitted bulk URB goes to the emulator as one In or Out message (cancel
// by tag), completes into the reap list of the node that submitted it, and
// is handed back by REAPURB(NDELAY); a discarded URB completes with -ENOENT;
// once the device has gone, its URBs complete with -ENODEV and every request
// but a reap answers ENODEV. The URB and its buffer live in this process
// (libusb runs here), so they are read and written in place.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "UsbBridgeCore.h"
#include "usb/PlrnUsb.h"

namespace plrn::test {

namespace {

using usb::Status;

// What the device's host controller offers: one URB per transfer of any
// length, and completed URBs can still be reaped after a disconnect.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr unsigned char kBulkIn = 0x81;
constexpr unsigned char kBulkOut = 0x01;

int UrbStatus(std::int32_t status) {
    switch (static_cast<Status>(status)) {
        case Status::Ok:
            return 0;
        case Status::Cancelled:
            return -ENOENT;
        case Status::Stall:
            return -EPIPE;
        case Status::NoDevice:
            return -ENODEV;
        case Status::Overflow:
            return -EOVERFLOW;
        case Status::TimedOut:
            return -ETIMEDOUT;
        default:
            return -EPROTO;
    }
}

struct HandlerData {
    std::shared_ptr<UsbBridge::Core> core;
    std::uint32_t device;
};

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* d = static_cast<HandlerData*>(data);
    return d->core->HandleIoctl(d->device, client);
}

struct WeakData {
    std::shared_ptr<UsbBridge::Core> core;
};

void OnClientFinalized(gpointer data, GObject* where) {
    auto* d = static_cast<WeakData*>(data);
    d->core->ClientFinalized(reinterpret_cast<UMockdevIoctlClient*>(where));
    delete d;
}

void FreeHandlerData(gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); }

void Complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, result < 0 ? error : 0);
}

}  // namespace

NodeSignal::NodeSignal() : eventfd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

NodeSignal::~NodeSignal() {
    if (eventfd >= 0) ::close(eventfd);
}

UMockdevIoctlBase* UsbBridge::Core::MakeHandler(std::uint32_t device) {
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    // Each closure holds the core: a handler still running when the bridge
    // stops finds it alive.
    g_signal_connect_data(handler, "handle-ioctl", G_CALLBACK(OnIoctl),
                          new HandlerData{shared_from_this(), device}, FreeHandlerData, GConnectFlags(0));
    return handler;
}

UsbBridge::Core::Client& UsbBridge::Core::ClientLocked(UMockdevIoctlClient* client, std::uint32_t device) {
    auto it = clients.find(client);
    if (it != clients.end()) return it->second;
    // A node opened anew. umockdev reports no close, but frees the client
    // object then; its address may come back for the next node opened.
    g_object_weak_ref(G_OBJECT(client), OnClientFinalized, new WeakData{shared_from_this()});
    Client& c = clients[client];
    c.device = device;
    c.fresh = std::make_shared<NodeSignal>();
    c.signal = c.fresh;
    auto dev = devices.find(device);
    if (dev == devices.end() || dev->second.gone) {
        c.gone = true;
        c.fresh->gone = true;
        SignalLocked(c);
    }
    return c;
}

// The node's eventfd is readable exactly while a URB waits or the device is gone.
void UsbBridge::Core::SignalLocked(Client& c) {
    const std::shared_ptr<NodeSignal> signal = c.signal.lock();
    if (!signal) return;  // the node is closed
    const bool want = !c.reapable.empty() || c.gone;
    if (want == c.signalled) return;
    std::uint64_t v = 1;
    ssize_t n = want ? ::write(signal->eventfd, &v, sizeof v) : ::read(signal->eventfd, &v, sizeof v);
    (void)n;
    c.signalled = want;
}

gboolean UsbBridge::Core::HandleIoctl(std::uint32_t device, UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    void* p = nullptr;
    if (arg != nullptr && arg->data_len >= static_cast<gint>(sizeof p)) std::memcpy(&p, arg->data, sizeof p);

    std::unique_lock<std::mutex> lock(mutex);
    DrainVanishedLocked();
    Client& c = ClientLocked(client, device);
    const bool gone = c.gone;

    if (request == kNodeHelloRequest) {
        static_cast<NodeHello*>(p)->signal = c.fresh ? std::move(c.fresh) : c.signal.lock();
        Complete(client, 0, 0);
        return TRUE;
    }
    switch (request) {
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            if (c.reapable.empty()) {
                Complete(client, -1, gone ? ENODEV : EAGAIN);
                return TRUE;
            }
            *static_cast<void**>(p) = c.reapable.front();
            c.reapable.pop_front();
            SignalLocked(c);
            Complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_GET_CAPABILITIES:
            *static_cast<std::uint32_t*>(p) = kCapabilities;
            Complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:  // (dis)connecting a kernel driver: there is none
            Complete(client, -1, ENODATA);
            return TRUE;
        default:
            break;
    }
    if (gone) {
        Complete(client, -1, ENODEV);
        return TRUE;
    }
    switch (request) {
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_RESETEP:
            Complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_CLEAR_HALT: {
            const unsigned endpoint = *static_cast<unsigned*>(p);
            if (endpoint != kBulkIn && endpoint != kBulkOut) {
                Complete(client, -1, EINVAL);
                return TRUE;
            }
            wire::Header h;
            h.type = wire::kClearHalt;
            h.device = device;
            h.tag = NewTagLocked();
            h.flags = endpoint == kBulkIn ? wire::kEndpointIn : wire::kEndpointOut;
            halts[h.tag] = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
            lock.unlock();
            if (!Send(h, nullptr, 0)) {
                lock.lock();
                if (halts.erase(h.tag) != 0) {
                    Complete(client, -1, ENODEV);
                    g_object_unref(client);
                }
            }
            return TRUE;  // completed by the emulator's answer
        }
        case USBDEVFS_SUBMITURB: {
            auto* urb = static_cast<usbdevfs_urb*>(p);
            if (urb->type != USBDEVFS_URB_TYPE_BULK ||
                (urb->endpoint != kBulkIn && urb->endpoint != kBulkOut) || urb->buffer_length < 0) {
                Complete(client, -1, EINVAL);
                return TRUE;
            }
            Urb u;
            u.client = client;
            u.device = device;
            u.urb = urb;
            u.in = urb->endpoint == kBulkIn;
            const std::uint32_t length = static_cast<std::uint32_t>(urb->buffer_length);
            u.piece = u.in ? length : std::min(length, wire::kMaxPiece);
            urb->status = 0;
            urb->actual_length = 0;
            wire::Header h;
            h.type = u.in ? wire::kIn : wire::kOut;
            h.device = device;
            h.tag = NewTagLocked();
            h.length = u.piece;
            h.flags = u.in ? wire::kEndpointIn : wire::kEndpointOut;
            urbs[h.tag] = u;
            lock.unlock();
            const bool sent =
                Send(h, u.in ? nullptr : static_cast<const std::uint8_t*>(urb->buffer), u.in ? 0 : u.piece);
            lock.lock();
            if (!sent && urbs.erase(h.tag) != 0) {
                Complete(client, -1, ENODEV);
                return TRUE;
            }
            Complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_DISCARDURB: {
            for (auto& [tag, u] : urbs) {
                if (u.client != client || u.urb != p) continue;
                // The emulator ends it: an IN with what came, an OUT with
                // what the instrument took (nothing while it holds its pipe).
                if (!u.discarded) {
                    wire::Header h;
                    h.type = wire::kCancel;
                    h.device = device;
                    h.tag = tag;
                    if (holdCancels)
                        heldCancels.push_back(h);
                    else
                        Send(h, nullptr, 0);
                }
                u.discarded = true;
                Complete(client, 0, 0);
                return TRUE;
            }
            Complete(client, -1, EINVAL);  // completed already: it waits to be reaped
            return TRUE;
        }
        default:
            Complete(client, -1, ENOTTY);
            return TRUE;
    }
}

void UsbBridge::Core::ClientFinalized(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> lock(vanishedMutex);
    vanished.push_back(client);
    anyVanished = true;
}

void UsbBridge::Core::DrainVanishedLocked() {
    if (!anyVanished.load()) return;
    std::vector<UMockdevIoctlClient*> gone;
    {
        std::lock_guard<std::mutex> lock(vanishedMutex);
        gone.swap(vanished);
        anyVanished = false;
    }
    for (UMockdevIoctlClient* client : gone) ClientGoneLocked(client);
}

void UsbBridge::Core::ClientGoneLocked(UMockdevIoctlClient* client) {
    // URBs still out for a closed node: the emulator forgets them, their
    // memory is not touched again.
    for (auto& [tag, u] : urbs) {
        if (u.client != client) continue;
        u.client = nullptr;
        if (!u.discarded) {
            wire::Header h;
            h.type = wire::kCancel;
            h.device = u.device;
            h.tag = tag;
            Send(h, nullptr, 0);
        }
    }
    clients.erase(client);
}

void UsbBridge::Core::CompleteLocked(std::uint32_t tag, int status) {
    auto it = urbs.find(tag);
    if (it == urbs.end()) return;
    Urb u = it->second;
    urbs.erase(it);
    if (u.client == nullptr) return;
    auto c = clients.find(u.client);
    if (c == clients.end()) return;
    u.urb->status = status;
    u.urb->actual_length = static_cast<int>(u.done);
    c->second.reapable.push_back(u.urb);
    SignalLocked(c->second);
}

void UsbBridge::Core::OnInData(const wire::Header& h, const std::uint8_t* payload, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    DrainVanishedLocked();
    auto it = urbs.find(h.tag);
    if (it == urbs.end() || !it->second.in) return;
    Urb& u = it->second;
    if (u.client != nullptr) {
        const std::uint32_t room = static_cast<std::uint32_t>(u.urb->buffer_length) - u.done;
        const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::size_t>(room, length));
        if (take > 0) std::memcpy(static_cast<std::uint8_t*>(u.urb->buffer) + u.done, payload, take);
        u.done += take;
        if (length > take) u.overflow = true;
    }
    if ((h.flags & wire::kFlagLast) == 0) return;
    CompleteLocked(h.tag, u.overflow ? -EOVERFLOW : UrbStatus(h.status));
}

void UsbBridge::Core::OnOutDone(const wire::Header& h) {
    std::lock_guard<std::mutex> lock(mutex);
    DrainVanishedLocked();
    auto it = urbs.find(h.tag);
    if (it == urbs.end() || it->second.in) return;
    Urb& u = it->second;
    if (h.status != static_cast<std::int32_t>(Status::Ok)) {
        CompleteLocked(h.tag, UrbStatus(h.status));
        return;
    }
    const std::uint32_t took = std::min(h.length, u.piece);
    u.done += took;
    const std::uint32_t total = static_cast<std::uint32_t>(u.urb->buffer_length);
    if (took < u.piece || u.done >= total || u.client == nullptr) {
        CompleteLocked(h.tag, 0);  // all of it, or taken short
        return;
    }
    if (u.discarded) {
        CompleteLocked(h.tag, -ENOENT);
        return;
    }
    // The next piece of a long OUT transfer, under the same tag.
    u.piece = std::min(total - u.done, wire::kMaxPiece);
    wire::Header next;
    next.type = wire::kOut;
    next.device = u.device;
    next.tag = h.tag;
    next.length = u.piece;
    next.flags = wire::kEndpointOut;
    if (!Send(next, static_cast<const std::uint8_t*>(u.urb->buffer) + u.done, u.piece))
        CompleteLocked(h.tag, -ENODEV);
}

void UsbBridge::Core::OnClearHaltDone(const wire::Header& h) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = halts.find(h.tag);
    if (it == halts.end()) return;
    UMockdevIoctlClient* client = it->second;
    halts.erase(it);
    const int status = UrbStatus(h.status);
    Complete(client, status == 0 ? 0 : -1, -status);
    g_object_unref(client);
}

void UsbBridge::Core::DeviceGoneLocked(std::uint32_t device) {
    std::vector<std::uint32_t> tags;
    for (const auto& [tag, u] : urbs)
        if (u.device == device) tags.push_back(tag);
    for (std::uint32_t tag : tags) CompleteLocked(tag, -ENODEV);
    for (auto& [client, c] : clients) {
        if (c.device != device) continue;
        c.gone = true;
        if (auto signal = c.signal.lock()) signal->gone = true;
        SignalLocked(c);
    }
    // CLEAR_HALT requests of the device get no answer any more.
    for (auto it = halts.begin(); it != halts.end();) {
        auto c = clients.find(it->second);
        if (c == clients.end() || c->second.device == device) {
            Complete(it->second, -1, ENODEV);
            g_object_unref(it->second);
            it = halts.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace plrn::test
