// The scan of attached USB instruments, the drain of their pending input and
// the raw register exchanges that discovery makes before any transport
// exists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "PlrnDeviceDriver.h"
#include "usb/PlrnUsb.h"

namespace plrn {

// Time-out of both bulk endpoints of a discovered instrument.
constexpr std::uint32_t kUsbEndpointTimeoutMs = 100;

// The udev rule that lets the user at the seat open the instruments
// (udev/ of the source tree; the README says how to install it).
constexpr const char* kUsbAccessRule = "60-pelorin-tcspc.rules";

// Opens an attached device of `backend` (the shared handle). When the system
// refuses for lack of permission, writes one log line, once per device,
// naming the device and the rule that grants access.
std::shared_ptr<usb::Device> OpenUsbInstrument(usb::Backend& backend, const usb::DeviceInfo& info);

// Empties `list`, then opens every attached instrument (vendor 0x04B4,
// product 0x00F1) of the process's backend in device-number order. The
// handles are the shared ones: a transport of the same instrument uses the
// same object.
void RefreshUsbDeviceList(std::vector<std::shared_ptr<usb::Device>>& list);

// Reads the pending bulk input of one instrument away: 1024 bytes at a time
// until a read fails, comes back short or empty, or 64 MiB / 2 s have gone.
// Done under the device's exchange lock; skipped while a receive loop owns
// bulk IN. Answers the bytes drained.
std::uint64_t DrainUsbDevice(usb::Device& device);

// RefreshUsbDeviceList, then DrainUsbDevice for each instrument. Always true.
bool DrainUsbInput(std::vector<std::shared_ptr<usb::Device>>& list);

// Discovery's register read on a raw handle, board 0 and channel 0, under
// the device's exchange lock: pause, bulk OUT of the read form, then one
// 8-byte reply, which counts only when it echoes the read form. False when
// the OUT transfer fails (or the device lacks the endpoint) or when no
// matching reply came.
bool UsbRawRead(usb::Device& device, RegisterId id, std::uint32_t* value, std::uint32_t pauseMs = 500);

}  // namespace plrn
