// Access as a normal user: when the system refuses to open an instrument for
// lack of permission (here the bridge refuses the open of its device node),
// the library's log names the device and the udev rule that grants access,
// once; with access granted the same instrument is found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "SimProcess.h"
#include "UsbPath.h"
#include "plrnkvtm.h"
#include "usb/PlrnUsbScan.h"

namespace {

using namespace std::chrono_literals;
using plrn::test::UsbPath;

TEST(UsbAccess, RefusedOpenNamesTheDeviceAndTheRule) {
    PLRN_SKIP_UNLESS_USB_PATH_RUNS(UsbPath::Libusb);
    ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
    const std::string dir = plrn::test::MakeTempDir("plrn-access");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(::chdir(dir.c_str()), 0);  // the library's log goes here
    plrn::test::SimProcess sim;
    std::string error;
    const std::string sock = dir + "/usb.sock";
    ASSERT_TRUE(sim.Start({"--usb", sock, "--model", "RQ5040,serial=A4"}, &error)) << error;
    plrn::test::UsbPathRig rig;
    bool skip = false;
    ASSERT_TRUE(rig.Start(UsbPath::Libusb, sock, &skip, &error)) << error;
    rig.SelectForProcess();
    const std::string node = rig.Bridge().DeviceNode(0xA4);
    ASSERT_FALSE(node.empty());
    rig.Bridge().DenyOpen(0xA4, true);

    // Discovery tries the instrument again and again, and finds nothing.
    ASSERT_EQ(InitDll(), 0);
    EXPECT_NE(InitDev(), 0);
    std::vector<std::string> refused;
    for (const std::string& line : plrn::test::ReadLines(dir + "/log.txt"))
        if (line.find("no permission") != std::string::npos) refused.push_back(line);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("04B4:00F1"), std::string::npos) << refused[0];
    EXPECT_NE(refused[0].find(node), std::string::npos) << refused[0];
    EXPECT_NE(refused[0].find(plrn::kUsbAccessRule), std::string::npos) << refused[0];

    // The rule it names is the one shipped, and it grants the instrument to
    // the user at the seat.
    std::ifstream ruleFile(std::string(PLRN_SOURCE_DIR) + "/udev/" + plrn::kUsbAccessRule);
    ASSERT_TRUE(ruleFile.good());
    std::stringstream rule;
    rule << ruleFile.rdbuf();
    for (const char* part :
         {"SUBSYSTEM==\"usb\"", "ATTR{idVendor}==\"04b4\"", "ATTR{idProduct}==\"00f1\"", "TAG+=\"uaccess\""})
        EXPECT_NE(rule.str().find(part), std::string::npos) << part;

    // Access granted: the same instrument is found.
    rig.Bridge().DenyOpen(0xA4, false);
    EXPECT_TRUE(plrn::test::WaitUntil([] { return InitDev() == 0; }, 120s));
    EXPECT_TRUE(DevConnected(0));
    EXPECT_EQ(UnInitDll(), 0);
    rig.Stop();
    sim.Stop();
    EXPECT_EQ(::chdir("/"), 0);
    plrn::test::RemoveTree(dir);
}

}  // namespace
