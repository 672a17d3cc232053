// The two ways a test reaches an emulated instrument over USB, so that one
// test body runs over both: the emulator backend straight on the emulator's
// socket, or the libusb backend (the code a user with a real instrument
// runs) on a kernel USB bus that the bridge makes of the same socket.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "UsbBridge.h"
#include "usb/PlrnUsb.h"

namespace plrn::test {

enum class UsbPath { Emulator, Libusb };

inline const char* UsbPathText(UsbPath path) { return path == UsbPath::Emulator ? "Emulator" : "Libusb"; }
inline std::string UsbPathName(const ::testing::TestParamInfo<UsbPath>& info) {
    return UsbPathText(info.param);
}
inline void PrintTo(UsbPath path, std::ostream* os) { *os << UsbPathText(path); }

#define PLRN_USB_PATHS                                                                 \
    ::testing::Values(::plrn::test::UsbPath::Emulator, ::plrn::test::UsbPath::Libusb), \
        ::plrn::test::UsbPathName

// Sets the chosen path up on an emulator socket that listens already.
class UsbPathRig {
public:
    // Libusb: starts the bridge; false when it cannot run here (*skip set,
    // with the reason in *why) or when it fails (*skip clear). Emulator:
    // nothing to start.
    bool Start(UsbPath path, const std::string& socket, bool* skip, std::string* why) {
        m_path = path;
        m_socket = socket;
        *skip = false;
        if (path == UsbPath::Emulator) return true;
        *why = UsbBridgeUnavailable();
        if (!why->empty()) {
            *skip = true;
            return false;
        }
        return m_bridge.Start(socket, why);
    }
    void Stop() { m_bridge.Stop(); }

    // A backend of its own on this path.
    std::shared_ptr<usb::Backend> NewBackend() const {
        return m_path == UsbPath::Emulator ? usb::MakeEmulatorBackend(m_socket) : usb::MakeLibusbBackend();
    }
    // Points the process's backend (usb::GetBackend) at this path.
    void SelectForProcess() const {
        if (m_path == UsbPath::Emulator)
            ::setenv("PLRN_USB_EMULATOR", m_socket.c_str(), 1);
        else
            ::unsetenv("PLRN_USB_EMULATOR");
    }
    bool Libusb() const { return m_path == UsbPath::Libusb; }
    UsbBridge& Bridge() { return m_bridge; }

private:
    UsbPath m_path = UsbPath::Emulator;
    std::string m_socket;
    UsbBridge m_bridge;
};

// Skips the test with "skipped: <reason>" where the libusb path cannot run
// here (in SetUp or the test body itself).
#define PLRN_SKIP_UNLESS_USB_PATH_RUNS(path)                                   \
    do {                                                                       \
        if ((path) == ::plrn::test::UsbPath::Libusb) {                         \
            const std::string plrnWhy_ = ::plrn::test::UsbBridgeUnavailable(); \
            if (!plrnWhy_.empty()) GTEST_SKIP() << "skipped: " << plrnWhy_;    \
        }                                                                      \
    } while (0)

// In a fixture's SetUp (or the test body): starts `rig` on `path`, skipping
// as above.
#define PLRN_START_USB_PATH(rig, path, socket)                       \
    do {                                                             \
        bool plrnSkip_ = false;                                      \
        std::string plrnWhy_;                                        \
        if (!(rig).Start((path), (socket), &plrnSkip_, &plrnWhy_)) { \
            if (plrnSkip_) GTEST_SKIP() << "skipped: " << plrnWhy_;  \
            FAIL() << "the USB bridge did not start: " << plrnWhy_;  \
        }                                                            \
    } while (0)

}  // namespace plrn::test
