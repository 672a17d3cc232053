// The bridge where umockdev's development files were missing at build time:
// it never starts, and the tests that need it skip with this reason.
#include "UsbBridge.h"

namespace plrn::test {

struct UsbBridge::Core {};

std::string UsbBridgeUnavailable() {
    return "umockdev (libumockdev-dev) was not installed when this was built";
}

UsbBridge::UsbBridge() = default;
UsbBridge::~UsbBridge() = default;

bool UsbBridge::Start(const std::string&, std::string* error) {
    if (error) *error = UsbBridgeUnavailable();
    return false;
}
void UsbBridge::Stop() {}
void UsbBridge::DenyOpen(std::uint32_t, bool) {}
void UsbBridge::HoldCancels(bool) {}
std::size_t UsbBridge::DeviceCount() const { return 0; }
std::size_t UsbBridge::OpenNodes() const { return 0; }
std::string UsbBridge::DeviceNode(std::uint32_t) const { return {}; }

}  // namespace plrn::test
