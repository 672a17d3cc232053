// Runs the C client against an emulated instrument on each face.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "SimProcess.h"

namespace plrn::test {
namespace {

std::string Output(const std::string& dir) {
    std::string all;
    for (const std::string& line : ReadLines(dir + "/client.out")) all += line + "\n";
    return all;
}

int RunClient(const std::string& dir, const std::string& env) {
    const std::string cmd =
        "cd '" + dir + "' && env " + env + " PLRN_ETH_BIND=127.0.0.1:0 '" CAPI_CLIENT "' > client.out 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(CApiClient, DiscoversAndSetsOnEachFace) {
    const std::string dir = MakeTempDir("plrn-capi");
    ASSERT_FALSE(dir.empty());
    const std::string sock = dir + "/usb.sock";
    SimProcess sim;
    std::string error;
    // The first model goes to the UDP face, the second to the USB face.
    ASSERT_TRUE(sim.Start(
        {"--udp", "127.0.0.1:0", "--usb", sock, "--model", "VN48-4,serial=B4", "--model", "RQ5040,serial=A5"},
        &error))
        << error;
    const std::string port = std::to_string(sim.UdpPort());

    EXPECT_EQ(
        RunClient(dir, "PLRN_ETH_DEVICE=127.0.0.1:" + port + " PLRN_USB_EMULATOR='" + dir + "/none.sock'"), 0)
        << Output(dir);
    auto out = ReadLines(dir + "/client.out");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "type 4 mode 2 serial 180 part " + out.front().substr(out.front().rfind(' ') + 1));

    // Nothing answers on the Ethernet side: discovery goes on to USB.
    EXPECT_EQ(RunClient(dir, "PLRN_ETH_DEVICE=127.0.0.1:9 PLRN_USB_EMULATOR='" + sock + "'"), 0)
        << Output(dir);
    out = ReadLines(dir + "/client.out");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front().rfind("type 20544 mode 1 serial 165 part ", 0), 0u) << out.front();
    sim.Stop();
    RemoveTree(dir);
}

}  // namespace
}  // namespace plrn::test
