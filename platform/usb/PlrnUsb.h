// The USB access layer: what the USB transport, discovery and the hot-plug
// watch need of a USB stack, behind one small interface with two backends:
// libusb-1.0 for real instruments and the emulator backend (a SEQPACKET
// socket to plrnsim), chosen by the environment setting PLRN_USB_EMULATOR.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plrn::usb {

// Vendor and product id of the instruments.
constexpr std::uint16_t kInstrumentVendorId = 0x04B4;
constexpr std::uint16_t kInstrumentProductId = 0x00F1;

// Outcome of a transfer or an operation. Every failure, a time-out and a
// cancellation included, is non-zero.
enum class Status : std::int32_t {
    Ok = 0,
    Error = 1,         // any other failure of the bus or the device
    TimedOut = 2,      // a synchronous transfer ran out of time
    Cancelled = 3,     // an overlapped transfer was cancelled (Abort / Cancel)
    Stall = 4,         // the endpoint is halted until Reset
    NoDevice = 5,      // the device is gone (unplugged, emulator closed)
    Overflow = 6,      // the device sent more than asked
    NotSubmitted = 7,  // the transfer could not be started (busy, bad arguments)
    AccessDenied = 8,  // the system refused to open the device (no permission)
    // Nothing came back within the transfer's bound, not even the answer to
    // its cancel: the device or the bus has stopped answering. The transfer
    // is given up (a late answer is dropped).
    Unanswered = 9,
};

const char* StatusText(Status status);

struct Result {
    Status status = Status::Error;
    std::uint32_t transferred = 0;  // bytes moved, also on failure (partial data)
    bool Ok() const { return status == Status::Ok; }
};

enum class Endpoint : int { BulkIn = 0, BulkOut = 1 };

// One device as the bus reports it; nothing is opened to list it.
struct DeviceInfo {
    int number = -1;  // position in the enumeration
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string key;   // identity of the attached device; a re-plugged device has a new key
    std::string node;  // where the system shows the device (its device node), for messages
    bool IsInstrument() const { return vendorId == kInstrumentVendorId && productId == kInstrumentProductId; }
};

// One overlapped bulk transfer, reusable: Begin, then Wait until it has
// completed, then Finish. The buffer belongs to the caller and must stay
// valid until the transfer has completed (or, once given up with Abandon,
// as long as `keepAlive` says).
class Transfer {
public:
    virtual ~Transfer() = default;  // cancels and reaps a pending transfer
    // Starts a transfer of `length` bytes; Ok when it went out. A transfer
    // that is still pending answers NotSubmitted.
    virtual Status Begin(std::uint8_t* buffer, std::uint32_t length) = 0;
    // Waits up to timeoutMs; true when the transfer has completed (or was
    // never started). Never cancels anything.
    virtual bool Wait(std::uint32_t timeoutMs) = 0;
    // Result of the completed transfer; the transfer is idle again. A
    // cancelled transfer that carried data reports its bytes. Called while
    // still pending: NotSubmitted.
    virtual Result Finish() = 0;
    // Asks for cancellation; the transfer still completes (Wait) with
    // Cancelled or with the data it had.
    virtual void Cancel() = 0;
    virtual bool Pending() const = 0;
    // Gives up a pending transfer whose cancel did not come back: it is
    // idle from now on (Begin may start it again) and nothing waits for it
    // any more, its destructor included. `keepAlive` (what owns the buffer)
    // is held for as long as the backend may still write into the buffer.
    virtual void Abandon(std::shared_ptr<void> keepAlive) = 0;
};

// One opened device. The backends hand out one shared handle per physical
// device: every Open of the same device answers the same object.
class Device {
public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device() = default;

    virtual std::uint16_t VendorId() const = 0;
    virtual std::uint16_t ProductId() const = 0;
    virtual const std::string& Key() const = 0;
    virtual bool HasEndpoint(Endpoint ep) const = 0;
    // wMaxPacketSize of the bulk endpoint (0 when missing).
    virtual std::uint32_t MaxPacketSize(Endpoint ep) const = 0;
    // False once the device has gone.
    virtual bool IsAttached() const = 0;

    // Synchronous bulk transfer, bounded by timeoutMs; on a time-out the
    // bytes that did arrive are reported with TimedOut. A transfer whose
    // cancel after the time-out does not come back within the backend's
    // grace answers Unanswered. With a stop in scope of the calling thread
    // (WaitStop), the wait ends as soon as it is set: Cancelled.
    virtual Result BulkTransfer(Endpoint ep, std::uint8_t* data, std::uint32_t length,
                                std::uint32_t timeoutMs) = 0;
    // A new overlapped transfer object on the endpoint.
    virtual std::unique_ptr<Transfer> NewTransfer(Endpoint ep) = 0;
    // Cancels every pending overlapped transfer of the endpoint.
    virtual void Abort(Endpoint ep) = 0;
    // Clears a halt (stall) of the endpoint.
    virtual Status Reset(Endpoint ep) = 0;

    // Lock shared by everyone who exchanges with this physical device.
    std::mutex& ExchangeMutex() { return m_exchange; }
    // Set while a receive loop owns the bulk IN endpoint.
    std::atomic<bool>& Streaming() { return m_streaming; }

private:
    std::mutex m_exchange;
    std::atomic<bool> m_streaming{false};
};

// Hot-plug notice: arrived = true for an arrival, false for a removal. It
// runs on the backend's event thread and must only post and return.
using HotplugCallback = std::function<void(bool arrived)>;

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;  // "libusb" or "emulator"
    // Every device on the bus in a stable order (numbers 0..n-1); not Ok when
    // the bus cannot be read (out is then empty).
    virtual Status Enumerate(std::vector<DeviceInfo>& out) = 0;
    // The shared handle of the device; null when it cannot be opened.
    virtual std::shared_ptr<Device> Open(const DeviceInfo& info) = 0;
    // Open, telling why it failed in *why (AccessDenied: no permission).
    virtual std::shared_ptr<Device> TryOpen(const DeviceInfo& info, Status* why);
    // Enumerates and opens device `number`; null when there is none.
    std::shared_ptr<Device> OpenByNumber(int number);
    // Instruments only (vendor 0x04B4, product 0x00F1), in bus order.
    std::vector<DeviceInfo> ListInstruments();

    virtual bool HasHotplug() const = 0;
    // Registers a hot-plug callback; answers its id, or -1 when the backend
    // cannot report hot-plug events.
    virtual int AddHotplugListener(HotplugCallback callback) = 0;
    // After return the callback is not running and never runs again. Must
    // not be called from a hot-plug callback.
    virtual void RemoveHotplugListener(int id) = 0;

    // Stops the backend's own thread (and closes its connection): transfers
    // still pending come back (cancelled or NoDevice), later transfers fail
    // with NoDevice, opens and hot-plug listeners are refused, no hot-plug
    // callback runs any more. What remains goes with the last reference.
    // Must not be called from a hot-plug or transfer callback.
    virtual void Close() {}
};

// The process's backend: the emulator backend on the socket path named by
// PLRN_USB_EMULATOR, libusb when it is unset or empty. Made on first use (and
// made again when the setting changes); null when libusb cannot start.
std::shared_ptr<Backend> GetBackend();

// Closes the process's backend and lets go of it (the next GetBackend makes
// a new one): its thread, its libusb context or its emulator connection go
// once nobody else holds it, which is the case when every device handle has
// been let go.
void ReleaseBackend();

// Explicit backends (tests, tools).
std::shared_ptr<Backend> MakeLibusbBackend();  // null when libusb fails to start
std::shared_ptr<Backend> MakeEmulatorBackend(const std::string& socketPath);

}  // namespace plrn::usb
