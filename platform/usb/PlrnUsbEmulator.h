// The emulator backend: every bulk OUT and every IN request is one message
// on a SEQPACKET socket to plrnsim's USB face (see PlrnUsbEmuWire.h). One
// connection per backend; one reader thread completes the transfers and
// delivers the hot-plug notices, as the event thread of a USB stack does.
// The reader receives IN data straight into the buffer of the request that
// the emulator answers next (requests of a device are answered in order), so
// a stream is not copied once more; an overlapped transfer reuses its request
// object, so a stream allocates nothing per transfer.
//
// The declarations shared by the backend's two files: the bus (the
// connection, the requests waiting for their answers, the reader and the
// reconnection; PlrnUsbEmulator.cpp) and the devices with their transfers
// (PlrnUsbEmuDevice.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PlrnUsb.h"
#include "PlrnUsbEmuWire.h"
#include "WaitStop.h"

namespace plrn::usb::emu {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a request may wait for the emulator after it was cancelled. With
// the 100 ms time-out of an exchange's transfers before the cancel, an
// instrument whose bus stays silent is given up 4 s after the transfer
// began: the device library's one bound of silence (a live instrument may
// pause for 3 s).
constexpr std::uint32_t kCancelGraceMs = 3900;

// The identity of a device of one connection: a device of an emulator that
// was started again is another device, though it gets the same number.
inline std::string DeviceKey(std::uint64_t generation, std::uint32_t device) {
    return "emu:" + std::to_string(generation) + ":" + std::to_string(device);
}

// One connected socket (the bus's).
struct Connection;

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

}  // namespace plrn::usb::emu
