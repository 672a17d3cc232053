// The libusb-1.0 backend: one shared handle per physical device (Linux lets
// only one handle claim an interface), kernel drivers detached on claim,
// every transfer asynchronous and completed by the backend's one event
// thread.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "PlrnUsb.h"
#include "WaitStop.h"

namespace plrn::usb {
namespace {

using std::chrono::milliseconds;

// Extra time a synchronous transfer waits beyond its own time-out before it
// cancels (libusb times it out itself on the event thread; this covers a
// thread that runs late), and how long a cancelled overlapped transfer may
// take to come back.
constexpr std::uint32_t kSyncSlackMs = 1000;
// Used in two places: the transfer's destructor waits this long for a cancelled overlapped
// transfer to come back, and Close gives each open device this long for all its transfers to
// return.
constexpr std::uint32_t kCancelGraceMs = 5000;
// A synchronous transfer whose cancel has not come back this long after it
// began is given up (Unanswered), so that a bus that has stopped answering
// is given up within the device library's one bound of silence: 4 s, as the
// emulator backend does. The kernel answers a cancel at once; this only
// guards against one that does not. A transfer of a longer time-out gives
// its cancel at least kMinCancelGraceMs.
constexpr std::uint32_t kSyncGiveUpMs = 4000;
// Worked example: a 100 ms transfer waits 1100 ms, then its cancel gets until max(begun+4000,
// now+1000), about begun+4000. A 5000 ms transfer waits 6000 ms, then gets until begun+7000.
constexpr std::uint32_t kMinCancelGraceMs = 1000;

// Maps the completion status of a finished libusb transfer to the library's Status; any status not
// listed, such as a generic transfer error, becomes Error.
Status FromTransferStatus(int s) {
    switch (s) {
        case LIBUSB_TRANSFER_COMPLETED:
            return Status::Ok;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return Status::TimedOut;
        case LIBUSB_TRANSFER_CANCELLED:
            return Status::Cancelled;
        case LIBUSB_TRANSFER_STALL:
            return Status::Stall;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return Status::NoDevice;
        case LIBUSB_TRANSFER_OVERFLOW:
            return Status::Overflow;
        default:
            return Status::Error;
    }
}

// Maps the return codes of libusb calls (submit, open, claim, clear halt, device list). BUSY and
// INVALID_PARAM become NotSubmitted because the request was refused and never ran; unlisted codes
// become Error.
Status FromError(int e) {
    switch (e) {
        case LIBUSB_SUCCESS:
            return Status::Ok;
        case LIBUSB_ERROR_TIMEOUT:
            return Status::TimedOut;
        case LIBUSB_ERROR_PIPE:
            return Status::Stall;
        case LIBUSB_ERROR_NO_DEVICE:
            return Status::NoDevice;
        case LIBUSB_ERROR_OVERFLOW:
            return Status::Overflow;
        case LIBUSB_ERROR_BUSY:
        case LIBUSB_ERROR_INVALID_PARAM:
            return Status::NotSubmitted;
        case LIBUSB_ERROR_ACCESS:
            return Status::AccessDenied;
        default:
            return Status::Error;
    }
}

// Builds the key "usb:<bus>-<address>" (bus 1, address 5 gives "usb:1-5"). Enumerate hands it out
// and OpenNow matches on it to find the same device again.
std::string KeyOf(libusb_device* dev) {
    char key[32];
    std::snprintf(key, sizeof key, "usb:%u-%u", unsigned(libusb_get_bus_number(dev)),
                  unsigned(libusb_get_device_address(dev)));
    return key;
}

class LibusbDevice;

// One libusb transfer and its completion state.
struct Op {
    // Frees the libusb transfer. Ops are freed either through their owner or, after being
    // abandoned, by OnDone dropping `self`.
    ~Op() {
        if (transfer != nullptr) libusb_free_transfer(transfer);
    }
    // Guards pending, done, status, actual, self and keep. Submit takes it before the device's
    // m_opsMutex, and so does OnDone.
    std::mutex m;
    std::condition_variable cv;
    // Allocated by the first Submit of this op and reused by every later Submit of it.
    libusb_transfer* transfer = nullptr;
    // Set by Submit; keeps the device and its handle alive while the transfer is out, and tells
    // OnDone whose pending set to update.
    std::shared_ptr<LibusbDevice> device;
    Endpoint ep = Endpoint::BulkIn;
    // True from submission until OnDone. Wait, Cancel and the destructors look at this, not at
    // done.
    bool pending = false;
    // A result waits to be collected: set by OnDone, cleared by Finish and by the next Submit.
    bool done = false;
    Status status = Status::Error;
    std::uint32_t actual = 0;
    std::vector<std::uint8_t> own;  // the buffer of a synchronous transfer
    std::shared_ptr<Op> self;       // set when the owner left before completion
    std::shared_ptr<void> keep;     // the buffer's owner of an abandoned transfer

    // Ends early (false) when the stop in scope of the calling thread is set.
    bool WaitDone(std::uint32_t ms) {
        // Waits on `pending`, not `done`, so a wait returns once libusb has let go of the buffer,
        // even when the result has already been collected.
        std::unique_lock<std::mutex> lock(m);
        return WaitUntilOrStopped(cv, lock, std::chrono::steady_clock::now() + milliseconds(ms),
                                  [this] { return !pending; });
    }
};

class LibusbBackend final : public Backend, public std::enable_shared_from_this<LibusbBackend> {
public:
    // What the event thread uses; it outlives the backend when the thread
    // must be left to end by itself.
    struct EventState {
        // Shared with the thread through a shared_ptr captured by the thread's lambda, so
        // EventLoop can keep running after the backend is gone.
        libusb_context* ctx = nullptr;
        std::atomic<bool> stop{false};
        std::atomic<bool> exitContext{false};  // the thread ends the context (see the destructor)
        // Compared by CloseDevice to decide whether a handle may be closed at once or must be
        // queued.
        std::atomic<std::thread::id> thread;
        // Handles let go inside a completion: libusb_close must not run
        // while the thread handles events (it would wait for itself).
        std::mutex closingMutex;
        // Raw pointers owned by this list until EventLoop deletes them after the current round of
        // event handling.
        std::vector<LibusbDevice*> closing;
    };
    // Deleter of the device handles.
    struct CloseDevice {
        void operator()(LibusbDevice* device) const;
    };

    // Starts the event thread at once, so every transfer and hot-plug callback from here on has a
    // thread to run on.
    explicit LibusbBackend(libusb_context* ctx) : m_ctx(ctx), m_state(std::make_shared<EventState>()) {
        m_state->ctx = ctx;
        m_events = std::thread([state = m_state] { EventLoop(*state); });
        m_state->thread = m_events.get_id();  // before any transfer can complete
    }
    EventState& Events() { return *m_state; }
    ~LibusbBackend() override {
        // A thread cannot join itself, and the context cannot be ended while its own event
        // handling is running, so both jobs go to the thread.
        if (m_events.get_id() == std::this_thread::get_id()) {
            // The last user let go on the event thread: it ends by itself and
            // ends the context on its way out.
            StopHotplug();
            // Set before stop: the loop checks stop and then reads exitContext, so this order
            // ensures the exit is seen.
            m_state->exitContext = true;
            m_state->stop = true;
            m_events.detach();
            return;
        }
        // Close joins the event thread, so libusb_exit runs only once no thread is handling
        // events.
        Close();
        libusb_exit(m_ctx);
    }

    const char* Name() const override { return "libusb"; }
    Status Enumerate(std::vector<DeviceInfo>& out) override;
    // Same as TryOpen but drops the reason for a failure.
    std::shared_ptr<Device> Open(const DeviceInfo& info) override { return TryOpen(info, nullptr); }
    std::shared_ptr<Device> TryOpen(const DeviceInfo& info, Status* why) override;
    void Close() override;
    bool Closed() const { return m_closed.load(); }
    bool HasHotplug() const override { return libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0; }
    int AddHotplugListener(HotplugCallback callback) override;
    // Only the listener is dropped; the libusb registration stays until StopHotplug.
    void RemoveHotplugListener(int id) override {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        m_listeners.erase(id);
    }

private:
private:
    // Takes the state rather than the backend, because it may outlive the backend.
    static void EventLoop(EventState& state);
    std::shared_ptr<Device> OpenNow(const DeviceInfo& info, Status* why);
    // libusb calls this on the event thread with the backend pointer given at registration.
    // Listeners run under m_listenerMutex, so a listener that adds or removes a listener would
    // block on it. Returning 0 keeps the registration.
    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device*, libusb_hotplug_event event,
                                     void* user) {
        auto* self = static_cast<LibusbBackend*>(user);
        const bool arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
        std::lock_guard<std::mutex> lock(self->m_listenerMutex);
        for (auto& [id, cb] : self->m_listeners) cb(arrived);
        return 0;
    }

    // Runs under m_mutex, as registration does; it can be called twice (Close, then the
    // destructor) because it clears the flag.
    void StopHotplug() {
        std::lock_guard<std::mutex> reg(m_mutex);
        if (m_hotplugRegistered) libusb_hotplug_deregister_callback(m_ctx, m_hotplug);
        m_hotplugRegistered = false;
    }

    libusb_context* m_ctx;
    std::shared_ptr<EventState> m_state;
    std::atomic<bool> m_closed{false};
    std::thread m_events;
    // Guards m_open, the hot-plug registration and OpenNow, so two opens of one key end with one
    // shared handle.
    std::mutex m_mutex;
    // Weak, so a handle closes when its last user lets it go; Close reaches the ones still alive
    // through this map.
    std::map<std::string, std::weak_ptr<LibusbDevice>> m_open;
    std::mutex m_listenerMutex;
    std::map<int, HotplugCallback> m_listeners;
    // Starts at 1 and only grows, so an id is never 0 or the -1 that means failure.
    int m_nextListener = 1;
    bool m_hotplugRegistered = false;
    libusb_hotplug_callback_handle m_hotplug = 0;
};

class LibusbDevice final : public Device, public std::enable_shared_from_this<LibusbDevice> {
public:
    // Takes a handle whose interface is already claimed; the endpoints are filled in by
    // SetEndpoint afterwards.
    LibusbDevice(std::shared_ptr<LibusbBackend> backend, libusb_device_handle* handle, int iface,
                 std::uint16_t vid, std::uint16_t pid, std::string key)
        : m_backend(std::move(backend)),
          m_handle(handle),
          m_iface(iface),
          m_vid(vid),
          m_pid(pid),
          m_key(std::move(key)) {}
    // Runs through CloseDevice, which on the event thread defers this until event handling has
    // returned.
    ~LibusbDevice() override {
        libusb_release_interface(m_handle, m_iface);
        libusb_close(m_handle);
    }

    void SetEndpoint(Endpoint ep, unsigned char address, std::uint32_t maxPacket) {
        m_address[int(ep)] = address;
        m_maxPacket[int(ep)] = maxPacket;
        m_has[int(ep)] = true;
    }

    LibusbBackend& Backend() { return *m_backend; }
    std::uint16_t VendorId() const override { return m_vid; }
    std::uint16_t ProductId() const override { return m_pid; }
    const std::string& Key() const override { return m_key; }
    bool HasEndpoint(Endpoint ep) const override { return m_has[int(ep)]; }
    std::uint32_t MaxPacketSize(Endpoint ep) const override { return m_maxPacket[int(ep)]; }
    // Cleared when a submit or a completion reports NoDevice and never set again; OpenNow replaces
    // a detached device with a new object.
    bool IsAttached() const override { return m_attached.load(); }

    Result BulkTransfer(Endpoint ep, std::uint8_t* data, std::uint32_t length,
                        std::uint32_t timeoutMs) override;
    std::unique_ptr<Transfer> NewTransfer(Endpoint ep) override;
    // Only asks for the cancel. The transfers complete later on the event thread, normally with
    // Cancelled. Holding m_opsMutex keeps OnDone from removing ops while the set is walked.
    void Abort(Endpoint ep) override {
        std::lock_guard<std::mutex> lock(m_opsMutex);
        for (Op* op : m_pending)
            if (op->ep == ep) libusb_cancel_transfer(op->transfer);
    }
    // A synchronous clear-halt request on the endpoint's address; refused without a round-trip
    // when the endpoint is absent or the backend is closed.
    Status Reset(Endpoint ep) override {
        if (!m_has[int(ep)]) return Status::NotSubmitted;
        if (m_backend->Closed()) return Status::NoDevice;
        return FromError(libusb_clear_halt(m_handle, m_address[int(ep)]));
    }
    // Cancels every pending transfer; true when all came back within ms.
    bool CancelAll(std::uint32_t ms) {
        Abort(Endpoint::BulkIn);
        Abort(Endpoint::BulkOut);
        const auto end = std::chrono::steady_clock::now() + milliseconds(ms);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_opsMutex);
                if (m_pending.empty()) return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

    // Submits op's transfer of `length` bytes at `buffer`.
    Status Submit(const std::shared_ptr<Op>& op, Endpoint ep, std::uint8_t* buffer, std::uint32_t length,
                  unsigned int timeoutMs);

private:
    // Completion callback run by libusb on the event thread for every submitted transfer,
    // including cancelled ones.
    static void LIBUSB_CALL OnDone(libusb_transfer* t);

    // Keeps the backend, and so its context and event thread, alive as long as any device.
    std::shared_ptr<LibusbBackend> m_backend;
    libusb_device_handle* m_handle;
    int m_iface;
    std::uint16_t m_vid, m_pid;
    std::string m_key;
    unsigned char m_address[2] = {0, 0};
    std::uint32_t m_maxPacket[2] = {0, 0};
    bool m_has[2] = {false, false};
    // Atomic because OnDone writes it on the event thread while callers read it.
    std::atomic<bool> m_attached{true};
    std::mutex m_opsMutex;
    // Raw pointers; an op stays alive while listed because its owner or its `self` holds it until
    // OnDone erases it.
    std::set<Op*> m_pending;
};

// Off the event thread the handle is closed at once. On it the handle is queued, because
// libusb_close during event handling would wait for that same thread.
void LibusbBackend::CloseDevice::operator()(LibusbDevice* device) const {
    EventState& events = device->Backend().Events();
    if (std::this_thread::get_id() != events.thread.load()) {
        delete device;
        return;
    }
    std::lock_guard<std::mutex> lock(events.closingMutex);
    events.closing.push_back(device);
}

// Each round handles events for up to 200 ms, so stop is noticed within that time even without an
// interrupt. Close also interrupts the wait.
void LibusbBackend::EventLoop(EventState& state) {
    auto closeLetGo = [&state] {
        std::vector<LibusbDevice*> closing;
        {
            std::lock_guard<std::mutex> lock(state.closingMutex);
            closing.swap(state.closing);
        }
        // The last of them may hold the last reference to the backend.
        for (LibusbDevice* device : closing) delete device;
    };
    while (!state.stop.load()) {
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(state.ctx, &tv, nullptr);
        closeLetGo();
    }
    // One last drain after stop, so no queued handle stays open.
    closeLetGo();
    if (state.exitContext.load()) libusb_exit(state.ctx);
}

// An overlapped transfer: Begin submits, Wait blocks, Finish collects. One Op and one libusb
// transfer are reused for each Begin until Abandon.
class LibusbTransfer final : public Transfer {
public:
    LibusbTransfer(std::shared_ptr<LibusbDevice> device, Endpoint ep)
        : m_device(std::move(device)), m_ep(ep) {}
    // Cancels a transfer still out and waits up to kCancelGraceMs for it. If it still has not come
    // back, the op holds itself and OnDone frees it.
    ~LibusbTransfer() override {
        if (!m_op) return;
        std::unique_lock<std::mutex> lock(m_op->m);
        if (!m_op->pending) return;
        libusb_cancel_transfer(m_op->transfer);
        if (!m_op->cv.wait_for(lock, milliseconds(kCancelGraceMs), [this] { return !m_op->pending; }))
            m_op->self = m_op;  // freed by its completion
    }
    // Refuses a new Begin while the previous one is still out; otherwise reuses the op and its
    // libusb transfer, so a stream allocates nothing per transfer.
    Status Begin(std::uint8_t* buffer, std::uint32_t length) override {
        if (m_op) {
            std::lock_guard<std::mutex> lock(m_op->m);
            if (m_op->pending) return Status::NotSubmitted;
        } else {
            m_op = std::make_shared<Op>();
        }
        // A time-out of 0 means libusb never times it out itself; only Cancel, Abort or the
        // destructor end it early.
        return m_device->Submit(m_op, m_ep, buffer, length, 0);
    }
    // With no op there is nothing to wait for, so it reports done.
    bool Wait(std::uint32_t timeoutMs) override { return !m_op || m_op->WaitDone(timeoutMs); }
    Result Finish() override {
        Result r;
        r.status = Status::NotSubmitted;
        if (!m_op) return r;
        std::lock_guard<std::mutex> lock(m_op->m);
        // A result is handed out once: clearing done makes a second Finish return NotSubmitted
        // until the next completion.
        if (m_op->pending || !m_op->done) return r;
        m_op->done = false;
        r.status = m_op->status;
        r.transferred = m_op->actual;
        return r;
    }
    // The completion still arrives on the event thread, and Finish then reports Cancelled as it
    // is.
    void Cancel() override {
        if (!m_op) return;
        std::lock_guard<std::mutex> lock(m_op->m);
        if (m_op->pending) libusb_cancel_transfer(m_op->transfer);
    }
    bool Pending() const override {
        if (!m_op) return false;
        std::lock_guard<std::mutex> lock(m_op->m);
        return m_op->pending;
    }
    void Abandon(std::shared_ptr<void> keepAlive) override {
        if (!m_op) return;
        {
            std::lock_guard<std::mutex> lock(m_op->m);
            // A transfer that is not pending keeps its op, which the next Begin reuses.
            if (!m_op->pending) return;
            // The kernel may still complete it into the buffer: its owner
            // and the op stay until then, freed by the completion.
            m_op->keep = std::move(keepAlive);
            m_op->self = m_op;
            libusb_cancel_transfer(m_op->transfer);
        }
        // Only this object's reference goes; the op lives on through `self` until OnDone.
        m_op.reset();  // the next Begin takes a fresh op
    }

private:
    std::shared_ptr<LibusbDevice> m_device;
    Endpoint m_ep;
    std::shared_ptr<Op> m_op;
};

Status LibusbDevice::Submit(const std::shared_ptr<Op>& op, Endpoint ep, std::uint8_t* buffer,
                            std::uint32_t length, unsigned int timeoutMs) {
    // libusb takes the length as an int, so lengths above 0x7FFFFFFF are refused rather than
    // turned negative.
    if (!m_has[int(ep)] || length > 0x7FFFFFFFu) return Status::NotSubmitted;
    // A device already seen gone, or a closed backend, fails fast without reaching libusb.
    if (!m_attached.load() || m_backend->Closed()) return Status::NoDevice;
    if (op->transfer == nullptr) {
        op->transfer = libusb_alloc_transfer(0);
        if (op->transfer == nullptr) return Status::Error;
    }
    op->device = shared_from_this();
    op->ep = ep;
    // The raw op pointer becomes user_data; OnDone casts it back. The op must stay alive until
    // completion, through its owner or `self`.
    libusb_fill_bulk_transfer(op->transfer, m_handle, m_address[int(ep)], buffer, static_cast<int>(length),
                              &OnDone, op.get(), timeoutMs);
    std::lock_guard<std::mutex> lockOp(op->m);
    std::lock_guard<std::mutex> lock(m_opsMutex);
    // Marked pending under the op lock before the submit. A completion that comes at once blocks
    // on op->m in OnDone until this bookkeeping is done.
    op->pending = true;
    op->done = false;
    op->actual = 0;
    m_pending.insert(op.get());
    const int rc = libusb_submit_transfer(op->transfer);
    if (rc != LIBUSB_SUCCESS) {
        op->pending = false;
        m_pending.erase(op.get());
        // Marks the device gone so later Submits return NoDevice at once.
        if (rc == LIBUSB_ERROR_NO_DEVICE) m_attached = false;
        return FromError(rc);
    }
    return Status::Ok;
}

void LIBUSB_CALL LibusbDevice::OnDone(libusb_transfer* t) {
    Op* op = static_cast<Op*>(t->user_data);
    // Declared before the locks so an abandoned op, whose mutex is held here, is freed only after
    // the lock is released.
    std::shared_ptr<Op> keep;           // an abandoned op is freed here
    // Released after the locks; if it is the last reference, CloseDevice queues the handle because
    // this runs on the event thread.
    std::shared_ptr<LibusbDevice> dev;  // released outside the locks
    {
        std::lock_guard<std::mutex> lockOp(op->m);
        dev = op->device;
        {
            std::lock_guard<std::mutex> lock(dev->m_opsMutex);
            dev->m_pending.erase(op);
        }
        op->status = FromTransferStatus(t->status);
        // Negative lengths are taken as 0, so `actual` never wraps.
        op->actual = t->actual_length > 0 ? static_cast<std::uint32_t>(t->actual_length) : 0;
        if (op->status == Status::NoDevice) dev->m_attached = false;
        op->pending = false;
        op->done = true;
        keep = std::move(op->self);
        op->cv.notify_all();
    }
}

// Goes through a private buffer (`own`), so a transfer given up while still out never writes into
// the caller's memory after this returns.
Result LibusbDevice::BulkTransfer(Endpoint ep, std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t timeoutMs) {
    Result r;
    const auto begun = std::chrono::steady_clock::now();
    auto op = std::make_shared<Op>();
    op->own.assign(length, 0);
    if (ep == Endpoint::BulkOut && length > 0) std::memcpy(op->own.data(), data, length);
    r.status = Submit(op, ep, op->own.data(), length, timeoutMs);
    if (r.status != Status::Ok) return r;
    // Example: timeoutMs 100 waits up to 1100 ms here. libusb normally completes it with TimedOut
    // after about 100 ms, and only a late event thread reaches the cancel path.
    if (!op->WaitDone(timeoutMs + kSyncSlackMs)) {
        std::unique_lock<std::mutex> lock(op->m);
        if (op->pending) libusb_cancel_transfer(op->transfer);
        // A stop set for this thread skips the grace wait entirely.
        const bool stopped = WaitStop::CurrentStopped();
        const auto givenUp = std::max(begun + milliseconds(kSyncGiveUpMs),
                                      std::chrono::steady_clock::now() + milliseconds(kMinCancelGraceMs));
        if (stopped || !WaitUntilOrStopped(op->cv, lock, givenUp, [&] { return !op->pending; })) {
            // A transfer that came back during the grace wait, or just before a stop, falls
            // through and reports its real result.
            if (op->pending) {
                op->self = op;  // freed by its completion
                // Cancelled when the caller's stop ended the wait; otherwise Unanswered, for a bus
                // whose cancel never came back.
                r.status = stopped || WaitStop::CurrentStopped() ? Status::Cancelled : Status::Unanswered;
                return r;
            }
        }
    }
    std::lock_guard<std::mutex> lock(op->m);
    // A cancel, whether this method's own after its time-out or one from Abort, is reported as
    // TimedOut.
    r.status = op->status == Status::Cancelled ? Status::TimedOut : op->status;
    r.transferred = std::min(op->actual, length);
    // Only In data is copied back, and never more than the caller's length.
    if (ep == Endpoint::BulkIn && r.transferred > 0) std::memcpy(data, op->own.data(), r.transferred);
    return r;
}

std::unique_ptr<Transfer> LibusbDevice::NewTransfer(Endpoint ep) {
    return std::make_unique<LibusbTransfer>(shared_from_this(), ep);
}

// Lists every device libusb sees, without opening any; `number` is the position after sorting by
// bus and address.
Status LibusbBackend::Enumerate(std::vector<DeviceInfo>& out) {
    out.clear();
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(m_ctx, &list);
    // A negative count is a libusb error code.
    if (n < 0) return FromError(static_cast<int>(n));
    // libusb lists a device plugged in later before the others; the numbers
    // follow the bus and device address instead, so that the devices already
    // there keep theirs.
    std::vector<std::pair<unsigned, DeviceInfo>> found;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        // A device whose descriptor cannot be read is left out.
        if (libusb_get_device_descriptor(list[i], &desc) != LIBUSB_SUCCESS) continue;
        DeviceInfo info;
        info.vendorId = desc.idVendor;
        info.productId = desc.idProduct;
        info.key = KeyOf(list[i]);
        char node[40];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned(libusb_get_bus_number(list[i])),
                      unsigned(libusb_get_device_address(list[i])));
        info.node = node;
        // Example: bus 2, address 7 gives 519; bus 1, address 200 gives 456, so every device of
        // bus 1 comes before those of bus 2.
        const unsigned order =
            unsigned(libusb_get_bus_number(list[i])) << 8 | libusb_get_device_address(list[i]);
        found.emplace_back(order, std::move(info));
    }
    libusb_free_device_list(list, 1);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, info] : found) {
        info.number = static_cast<int>(out.size());
        out.push_back(std::move(info));
    }
    return Status::Ok;
}

// The exchange lets only the first call do the work; later calls, including the one from the
// destructor, return at once.
void LibusbBackend::Close() {
    if (m_closed.exchange(true)) return;
    StopHotplug();
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        m_listeners.clear();
    }
    // Transfers still out come back (cancelled) while the event thread runs.
    std::vector<std::shared_ptr<LibusbDevice>> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [key, weak] : m_open)
            if (auto dev = weak.lock()) open.push_back(std::move(dev));
    }
    // Up to kCancelGraceMs per device, while the event thread still runs to deliver the cancelled
    // completions.
    for (const auto& dev : open) dev->CancelAll(kCancelGraceMs);
    // Drops this function's references before the thread stops.
    open.clear();
    m_state->stop = true;
    // Wakes a pending libusb_handle_events_timeout_completed, so the loop sees stop without
    // waiting out its 200 ms.
    libusb_interrupt_event_handler(m_ctx);
    // Not joined when Close runs on the event thread itself, such as from a listener or a
    // completion.
    if (m_events.joinable() && m_events.get_id() != std::this_thread::get_id()) m_events.join();
}

std::shared_ptr<Device> LibusbBackend::TryOpen(const DeviceInfo& info, Status* why) {
    Status status = Status::Error;
    std::shared_ptr<Device> device = OpenNow(info, &status);
    // The reason is Ok on success; otherwise it is what OpenNow reported, or Error when it
    // reported nothing.
    if (why != nullptr) *why = device ? Status::Ok : status;
    return device;
}

std::shared_ptr<Device> LibusbBackend::OpenNow(const DeviceInfo& info, Status* why) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed.load()) return nullptr;
    // An attached device already open is shared. A detached one, or an expired entry, is replaced
    // by a fresh open below.
    if (auto existing = m_open[info.key].lock(); existing && existing->IsAttached()) return existing;

    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(m_ctx, &list);
    if (n < 0) return nullptr;
    std::shared_ptr<LibusbDevice> result;
    // Stops at the first device with a matching key; a match that cannot be used ends the search
    // with no device.
    for (ssize_t i = 0; i < n && !result; ++i) {
        if (KeyOf(list[i]) != info.key) continue;
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != LIBUSB_SUCCESS) break;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(list[i], &config) != LIBUSB_SUCCESS) break;
        // The first interface setting with a bulk IN and a bulk OUT endpoint.
        int iface = -1;
        unsigned char addr[2] = {0, 0};
        std::uint32_t mps[2] = {0, 0};
        // Only alternate setting 0 of each interface is looked at; the first interface with both a
        // bulk IN and a bulk OUT endpoint wins.
        for (int k = 0; k < config->bNumInterfaces && iface < 0; ++k) {
            if (config->interface[k].num_altsetting < 1) continue;
            const libusb_interface_descriptor& alt = config->interface[k].altsetting[0];
            unsigned char in = 0, out = 0;
            std::uint32_t inMps = 0, outMps = 0;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ed = alt.endpoint[e];
                if ((ed.bmAttributes & 0x3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                if ((ed.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
                    // The low 11 bits of wMaxPacketSize are the packet size (0x0200 gives 512);
                    // the bits above are the extra-transaction count of high-bandwidth endpoints.
                    if (in == 0) in = ed.bEndpointAddress, inMps = ed.wMaxPacketSize & 0x7FF;
                } else if (out == 0) {
                    out = ed.bEndpointAddress, outMps = ed.wMaxPacketSize & 0x7FF;
                }
            }
            if (in != 0 && out != 0) {
                iface = alt.bInterfaceNumber;
                addr[0] = in, addr[1] = out;
                mps[0] = inMps, mps[1] = outMps;
            }
        }
        // The descriptor is freed before open; only the chosen addresses and sizes are kept.
        libusb_free_config_descriptor(config);
        if (iface < 0) break;
        libusb_device_handle* handle = nullptr;
        if (const int rc = libusb_open(list[i], &handle); rc != LIBUSB_SUCCESS) {
            *why = FromError(rc);
            break;
        }
        // libusb detaches a kernel driver bound to the interface when it is claimed and reattaches
        // it on release.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        if (const int rc = libusb_claim_interface(handle, iface); rc != LIBUSB_SUCCESS) {
            *why = FromError(rc);
            libusb_close(handle);
            break;
        }
        // The CloseDevice deleter chooses, by thread, between closing at once and queueing for the
        // event thread.
        result = std::shared_ptr<LibusbDevice>(
            new LibusbDevice(shared_from_this(), handle, iface, desc.idVendor, desc.idProduct, info.key),
            CloseDevice{});
        result->SetEndpoint(Endpoint::BulkIn, addr[0], mps[0]);
        result->SetEndpoint(Endpoint::BulkOut, addr[1], mps[1]);
    }
    libusb_free_device_list(list, 1);
    // The new device replaces any expired or detached entry under the same key.
    if (result) m_open[info.key] = result;
    return result;
}

int LibusbBackend::AddHotplugListener(HotplugCallback callback) {
    // Without platform hot-plug support, no listener is added and -1 is returned.
    if (!HasHotplug()) return -1;
    {
        // Registered outside the listener lock: libusb holds its own lock
        // while it calls OnHotplug, which takes the listener lock.
        std::lock_guard<std::mutex> reg(m_mutex);
        if (m_closed.load()) return -1;
        if (!m_hotplugRegistered) {
            // Registered once for the whole backend: arrivals and departures of any vendor,
            // product and class. With no flags, devices already present are not reported.
            const int rc = libusb_hotplug_register_callback(
                m_ctx,
                static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                  LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBackend::OnHotplug, this, &m_hotplug);
            if (rc != LIBUSB_SUCCESS) return -1;
            m_hotplugRegistered = true;
        }
    }
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    const int id = m_nextListener++;
    m_listeners[id] = std::move(callback);
    return id;
}

}  // namespace

// Each backend has its own libusb context; null when libusb cannot start.
std::shared_ptr<Backend> MakeLibusbBackend() {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != LIBUSB_SUCCESS) return nullptr;
    // Must be owned by a shared_ptr, because OpenNow and the devices use shared_from_this.
    return std::make_shared<LibusbBackend>(ctx);
}

}  // namespace plrn::usb
