/*
 * Opens the attached instruments through the process's USB backend, reads their stale bulk input
 * away, and makes raw register reads before any transport exists. DrainUsbInput rebuilds the
 * caller's list through RefreshUsbDeviceList, which opens each listed instrument through
 * OpenUsbInstrument, then drains each one. DrainUsbDevice and UsbRawRead both hold the device's
 * exchange mutex, so they never overlap each other or any other holder of that lock. Draining also
 * stands aside whenever the device's streaming flag is set.
 */
#include "PlrnUsbScan.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "PlrnLog.h"

namespace plrn {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t kDrainRead = 1024;
// 64 << 20 is 67,108,864 bytes.
constexpr std::uint64_t kDrainMaxBytes = 64ull << 20;
constexpr std::uint32_t kDrainMaxMs = 2000;

// Sleeps before the single bulk OUT transfer. It is true only when the whole form was taken, so a
// partial write counts as failure.
bool SendForm(usb::Device& device, const std::uint8_t* form, std::uint32_t length, std::uint32_t pauseMs) {
    if (pauseMs > 0) std::this_thread::sleep_for(milliseconds(pauseMs));
    if (!device.HasEndpoint(usb::Endpoint::BulkOut)) return false;
    const usb::Result r = device.BulkTransfer(usb::Endpoint::BulkOut, const_cast<std::uint8_t*>(form), length,
                                              kUsbEndpointTimeoutMs);
    return r.Ok() && r.transferred == length;
}
}  // namespace

std::shared_ptr<usb::Device> OpenUsbInstrument(usb::Backend& backend, const usb::DeviceInfo& info) {
    usb::Status why = usb::Status::Ok;
    std::shared_ptr<usb::Device> device = backend.TryOpen(info, &why);
    // A handle, or a failure other than AccessDenied, is returned without logging. Only a
    // permission refusal goes on to the report.
    if (device || why != usb::Status::AccessDenied) return device;
    // Discovery tries again and again: the line is written once per device.
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // insert answers false for a key already reported, so a repeated refusal returns null
        // silently. The set is never emptied, so a key is reported at most once per process.
        if (!reported.insert(info.key).second) return nullptr;
    }
    WriteLogF(
        "USB instrument %04X:%04X at %s: no permission to open it; install the udev rule %s "
        "(README, USB access)",
        info.vendorId, info.productId, info.node.empty() ? info.key.c_str() : info.node.c_str(),
        kUsbAccessRule);
    return nullptr;
}

void RefreshUsbDeviceList(std::vector<std::shared_ptr<usb::Device>>& list) {
    list.clear();
    std::shared_ptr<usb::Backend> backend = usb::GetBackend();
    if (!backend) return;
    for (const usb::DeviceInfo& info : backend->ListInstruments())
        if (auto dev = OpenUsbInstrument(*backend, info)) list.push_back(std::move(dev));
}

std::uint64_t DrainUsbDevice(usb::Device& device) {
    // This first check avoids blocking on the exchange mutex while a stream runs. It is repeated
    // under the lock because streaming may start in between.
    if (device.Streaming().load()) return 0;
    std::lock_guard<std::mutex> lock(device.ExchangeMutex());
    if (device.Streaming().load() || !device.HasEndpoint(usb::Endpoint::BulkIn)) return 0;
    std::uint8_t buffer[kDrainRead];
    std::uint64_t drained = 0;
    const auto start = Clock::now();
    for (;;) {
        const usb::Result r =
            device.BulkTransfer(usb::Endpoint::BulkIn, buffer, kDrainRead, kUsbEndpointTimeoutMs);
        drained += r.transferred;
        // A short read means the endpoint had nothing more. For example, a 300-byte answer adds
        // 300 to the count and ends the loop.
        if (!r.Ok() || r.transferred < kDrainRead) break;
        // These caps end the loop for an instrument that keeps filling every 1024-byte read.
        if (drained >= kDrainMaxBytes || Clock::now() - start >= milliseconds(kDrainMaxMs)) break;
    }
    return drained;
}

bool DrainUsbInput(std::vector<std::shared_ptr<usb::Device>>& list) {
    RefreshUsbDeviceList(list);
    for (const auto& dev : list) DrainUsbDevice(*dev);
    return true;
}

bool UsbRawRead(usb::Device& device, RegisterId id, std::uint32_t* value, std::uint32_t pauseMs) {
    std::uint8_t form[4];
    regform::ReadForm(form, id, 0, 0);
    std::lock_guard<std::mutex> lock(device.ExchangeMutex());
    if (!SendForm(device, form, 4, pauseMs)) return false;
    std::uint8_t reply[8] = {};
    const usb::Result r = device.BulkTransfer(usb::Endpoint::BulkIn, reply, 8, kUsbEndpointTimeoutMs);
    // The reply is judged only by its byte count and by the echo of the 4-byte form, not by
    // r.Ok(). The value is then taken big-endian from bytes 4 to 7.
    if (r.transferred < 8 || std::memcmp(reply, form, 4) != 0) return false;
    *value = regform::GetBE32(reply + 4);
    return true;
}

}  // namespace plrn
