// A test-only kernel USB bus for the libusb backend: every instrument of an
// emulated USB bus (plrnsim --usb, or the in-process emulator) appears as a
// USB device 04B4:00F1 in a umockdev testbed, with its sysfs entry and
// device node, and the usbfs requests that libusb makes on the node (URBs
// submitted, reaped and discarded, claims, halts) are answered by forwarding
// each transfer to the emulator as one message of its wire protocol. Attach
// and detach notices of the emulator become add and remove uevents, so
// libusb's hot-plug sees them.
//
// The test program must run under umockdev-wrapper (the preload library
// redirects /sys and /dev); UsbBridgeUnavailable tells when it does not.
// One bridge at a time per process; start it before the libusb backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plrn::test {

// Why the bridge cannot run in this process; empty when it can.
std::string UsbBridgeUnavailable();

class UsbBridge {
public:
    UsbBridge();
    ~UsbBridge();
    UsbBridge(const UsbBridge&) = delete;
    UsbBridge& operator=(const UsbBridge&) = delete;

    // Connects to the emulator's USB socket and mirrors the instruments
    // attached there; they are in the testbed when it returns. False with
    // the reason in *error.
    bool Start(const std::string& socketPath, std::string* error);
    // Removes every mirrored device (remove uevents) and disconnects.
    void Stop();

    // While set, opening the device node of the instrument with this serial
    // fails with EACCES, as it does without a rule granting access.
    void DenyOpen(std::uint32_t serial, bool deny);
    // While set, a discarded URB is acknowledged but the emulator hears of
    // it only when this is cleared again (a cancellation that takes long).
    void HoldCancels(bool hold);
    // Device nodes the program holds open now.
    std::size_t OpenNodes() const;
    // Devices mirrored now.
    std::size_t DeviceCount() const;
    // "/dev/bus/usb/BBB/DDD" of the instrument; empty when not mirrored.
    std::string DeviceNode(std::uint32_t serial) const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

}  // namespace plrn::test
