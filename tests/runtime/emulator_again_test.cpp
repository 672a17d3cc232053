// The emulator on the USB face ended (it quit, or it was killed) and a new
// one started on the same socket: the library, whose hot-plug watch waits
// for notices, connects to the new one by itself and finds its instrument
// as a plug-in, over the emulator backend. One case per process.
//
// Kept out of the thread sanitizer's stage: the test restarts the emulator
// (its pipes made and closed on the test's thread) while the library
// connects from threads of its own, and the sanitizer's bookkeeping of
// descriptors can take the number of a pipe the test closed, taken again by
// the library's new socket, for a race.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "plrnkvtm.h"

using namespace std::chrono_literals;
using plrn::test::WaitUntil;

namespace {

enum class EmulatorEnd { Quit, Killed };
void PrintTo(EmulatorEnd e, std::ostream* os) { *os << (e == EmulatorEnd::Quit ? "quit" : "killed"); }

class EmulatorAgain : public plrn::test::SimFixture, public ::testing::WithParamInterface<EmulatorEnd> {
protected:
    // The library lives once per process; its log goes to the test's folder.
    EmulatorAgain() : SimFixture({.prefix = "plrn-emu-again", .ownProcess = true, .workIn = true}) {}
    void TearDown() override {
        if (m_dir.empty()) return;  // skipped
        UnInitDll();
        SimFixture::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Ends, EmulatorAgain, ::testing::Values(EmulatorEnd::Quit, EmulatorEnd::Killed),
                         [](const ::testing::TestParamInfo<EmulatorEnd>& info) {
                             return std::string(info.param == EmulatorEnd::Quit ? "Quit" : "Killed");
                         });

TEST_P(EmulatorAgain, ANewEmulatorOnTheSameSocketIsFoundAgain) {
    const std::vector<std::string> model = {"--model", "RQ5040,serial=A8"};
    ASSERT_NO_FATAL_FAILURE(StartSim(true, model));
    ASSERT_EQ(InitDll(), 0);
    ASSERT_TRUE(WaitUntil([] { return InitDev() == 0; }, 120s));
    ASSERT_TRUE(DevConnected(0));
    if (GetParam() == EmulatorEnd::Killed) {
        ASSERT_EQ(::kill(m_sim.Pid(), SIGKILL), 0);
    } else {
        ASSERT_TRUE(m_sim.WriteLine("quit"));
    }
    ASSERT_TRUE(WaitUntil([] { return !DevConnected(0); }, 30s));
    m_sim.Stop();
    std::string error;
    std::vector<std::string> args = {"--usb", m_dir + "/usb.sock"};
    args.insert(args.end(), model.begin(), model.end());
    ASSERT_TRUE(m_sim.Start(args, &error)) << error;
    const auto started = std::chrono::steady_clock::now();
    unsigned type = 0;
    ASSERT_TRUE(WaitUntil([&] { return DevConnected(0) && GetDevType(0, &type) == 0; }, 30s));
    EXPECT_EQ(type, 0x5040u);
    std::printf("found again %lld ms after the new emulator started\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
}

}  // namespace
