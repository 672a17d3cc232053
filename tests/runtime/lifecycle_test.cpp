#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "PlrnExportGate.h"
#include "PlrnRecords.h"
#include "RuntimeFakes.h"
#include "SimProcess.h"
#include "SysInfo.h"
#include "UsbPath.h"
#include "plrnkvtm.h"

using namespace std::chrono_literals;
using plrn::test::WaitFor;

namespace {

// One process, one library life: the steps run in order in a single test,
// with an instrument on the USB face reached through each USB backend.
class LibraryLifecycle : public ::testing::TestWithParam<plrn::test::UsbPath> {};

INSTANTIATE_TEST_SUITE_P(Backends, LibraryLifecycle, PLRN_USB_PATHS);

TEST_P(LibraryLifecycle, ThreadsAndDescriptorsComeAndGoWithTheLibrary) {
    PLRN_SKIP_UNLESS_USB_PATH_RUNS(GetParam());
    // Loopback only, no fixed port; the library's log goes to a folder of its own.
    ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
    const std::string dir = plrn::test::MakeTempDir("plrn-life");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // The emulator and the bridge belong to the test; the library's USB
    // access layer is not made before InitDll.
    plrn::test::SimProcess sim;
    std::string error;
    const std::string sock = dir + "/usb.sock";
    ASSERT_TRUE(sim.Start({"--usb", sock, "--model", "RQ5040,serial=A3"}, &error)) << error;
    plrn::test::UsbPathRig rig;
    bool skip = false;
    ASSERT_TRUE(rig.Start(GetParam(), sock, &skip, &error)) << error;
    rig.SelectForProcess();
    plrn::test::StartAndJoinOneThread();  // runtime helpers (sanitizers) start with the first thread
    const int before = plrn::ProcessThreadCount();
    const int filesBefore = plrn::ProcessOpenFileCount();
    ASSERT_GT(before, 0);
    ASSERT_GT(filesBefore, 0);
    ASSERT_EQ(InitDll(), 0);
    ASSERT_EQ(InitDll(), 0);  // a second call only repeats the getters
    const int running = plrn::ProcessThreadCount();
    // Tick thread, scheduler thread, task pool, idle counting task at least.
    EXPECT_GE(running, before + 4);
    int mode = 0;
    ASSERT_TRUE(WaitFor([&] { return GetRunMode(&mode) == 0 && mode == 16; }));
    EXPECT_EQ(IsTaskCompleted(), 0);
    // The instrument is found and held open.
    ASSERT_TRUE(WaitFor([] { return InitDev() == 0; }, 120s));
    EXPECT_TRUE(DevConnected(0));
    // A short recording leaves its block buffers in the recycling pool.
    const std::string data = dir + "/data";
    ASSERT_EQ(SetStatisticsTime(2, 0.5f), 0);
    ASSERT_EQ(SetFileMode(2, 1, 0), 0);
    ASSERT_EQ(SetFilePath(0, 2, data.c_str()), 0);
    ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
    ASSERT_EQ(StartTask(2), 0);
    ASSERT_TRUE(WaitFor([] { return IsTaskCompleted() == 0; }, 120s));
    EXPECT_GT(plrn::BlockPoolHeld(), 0u);

    EXPECT_EQ(UnInitDll(), 0);
    EXPECT_EQ(plrn::BlockPoolHeld(), 0u);
    // Back to the threads and descriptors from before InitDll within 5 s:
    // the USB access layer has gone with the rest.
    EXPECT_TRUE(WaitFor(
        [&] { return plrn::ProcessThreadCount() == before && plrn::ProcessOpenFileCount() == filesBefore; },
        5s))
        << plrn::ProcessThreadCount() << " threads, " << before << " before; " << plrn::ProcessOpenFileCount()
        << " descriptors, " << filesBefore << " before";
    EXPECT_EQ(UnInitDll(), 0);

    // Not re-initialisable; calls after the end answer without crashing.
    EXPECT_EQ(InitDll(), 4115);
    EXPECT_EQ(StartTask(2), 4115);
    EXPECT_EQ(SetStatisticsTime(2, 1.0f), 4115);
    EXPECT_EQ(IsTaskCompleted(), 0);
    EXPECT_EQ(StopTask(), 0);
    EXPECT_EQ(GetMemoryData(0), nullptr);
    char* name = GetFileName(0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
    FreeFileNameStr(name);
    EXPECT_EQ(plrn::ProcessThreadCount(), before);
    EXPECT_EQ(plrn::ProcessOpenFileCount(), filesBefore);
    rig.Stop();
    sim.Stop();
    EXPECT_EQ(::chdir("/"), 0);
    plrn::test::RemoveTree(dir);
}

// Other threads poll exports while UnInitDll runs (a program closing while
// its worker still asks for the run's state): their calls finish on live
// objects, later calls answer "not initialised", nothing is used after its
// release (the sanitizer builds report that), every thread goes.
TEST(LibraryLifecycle, ExportsInFlightDuringUnInitDllFinishSafely) {
    ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
    plrn::test::StartAndJoinOneThread();
    const int before = plrn::ProcessThreadCount();
    ASSERT_EQ(InitDll(), 0);
    int mode = 0;
    ASSERT_TRUE(WaitFor([&] { return GetRunMode(&mode) == 0 && mode == 16; }));

    std::atomic<bool> shutDown{false};
    std::atomic<bool> quit{false};
    std::atomic<int> calls{0};
    std::atomic<int> wrongAfterShutdown{0};
    // Each poller's answer once the library is gone: GetStopDelay and
    // GetRunMode "not initialised", GetCollectTimes 0 with 0 ms.
    auto poller = [&](int which) {
        while (!quit.load()) {
            const bool after = shutDown.load();
            bool gone = false;
            if (which == 2) {
                std::uint64_t ms = 1;
                gone = GetCollectTimes(0, &ms) == 0 && ms == 0 && IsTaskCompleted() == 0;
            } else if (which == 1) {
                int m = 0;
                gone = GetRunMode(&m) == 4115;
            } else {
                float ns = 0.0f;
                gone = GetStopDelay(0, 0, 0, &ns) == 4115;
            }
            if (after && !gone) wrongAfterShutdown.fetch_add(1);
            calls.fetch_add(1);
        }
    };
    std::vector<std::thread> pollers;
    for (int i = 0; i < 8; ++i) pollers.emplace_back(poller, i % 4 == 3 ? 0 : i % 4);
    ASSERT_TRUE(WaitFor([&] { return calls.load() >= 300; }));
    EXPECT_EQ(UnInitDll(), 0);
    shutDown.store(true);
    const int atShutdown = calls.load();
    EXPECT_TRUE(WaitFor([&] { return calls.load() >= atShutdown + 300; }));
    quit.store(true);
    for (std::thread& t : pollers) t.join();
    EXPECT_EQ(wrongAfterShutdown.load(), 0);
    EXPECT_TRUE(WaitFor([&] { return plrn::ProcessThreadCount() == before; }, 2s))
        << plrn::ProcessThreadCount() << " threads, " << before << " before";
}

// A program closing while its connection thread is inside InitDev: with
// nothing to find (Ethernet probes that get no reply, no USB emulator), or
// with a USB instrument that answers nothing at all (its emulator frozen),
// the InitDev under way gives up with 4115 soon after UnInitDll begins, and
// UnInitDll ends within its bound.
enum class Nothing { Attached, AnsweringOnUsb };
void PrintTo(Nothing n, std::ostream* os) { *os << (n == Nothing::Attached ? "nothing" : "frozen USB"); }
class ShutdownDuringDiscovery : public ::testing::TestWithParam<Nothing> {};

INSTANTIATE_TEST_SUITE_P(Links, ShutdownDuringDiscovery,
                         ::testing::Values(Nothing::Attached, Nothing::AnsweringOnUsb),
                         [](const ::testing::TestParamInfo<Nothing>& info) {
                             return std::string(info.param == Nothing::Attached ? "NothingAttached"
                                                                                : "FrozenUsbInstrument");
                         });

TEST_P(ShutdownDuringDiscovery, InitDevUnderWayEndsAtOnce) {
    using Clock = std::chrono::steady_clock;
    ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
    const std::string dir = plrn::test::MakeTempDir("plrn-life");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    const std::string sock = dir + "/usb.sock";
    plrn::test::SimProcess sim;
    if (GetParam() == Nothing::AnsweringOnUsb) {
        std::string error;
        ASSERT_TRUE(sim.Start({"--usb", sock, "--model", "RQ5040,serial=A3"}, &error)) << error;
        ASSERT_EQ(::kill(sim.Pid(), SIGSTOP), 0);
    }
    ::setenv("PLRN_USB_EMULATOR", sock.c_str(), 1);
    ASSERT_EQ(InitDll(), 0);
    std::atomic<int> status{-1};
    std::atomic<Clock::rep> returned{0};
    std::thread connection([&] {
        status.store(InitDev());
        returned.store(Clock::now().time_since_epoch().count());
    });
    std::this_thread::sleep_for(1500ms);  // well inside the discovery
    ASSERT_EQ(status.load(), -1) << "the discovery ended before the shutdown";
    const auto start = Clock::now();
    EXPECT_EQ(UnInitDll(), 0);
    const auto took = Clock::now() - start;
    connection.join();
    EXPECT_EQ(status.load(), 4115);
    const auto gaveUp = Clock::time_point(Clock::duration(returned.load())) - start;
    EXPECT_LT(gaveUp, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(gaveUp).count() << " ms";
    EXPECT_LT(took, 12s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::printf("InitDev gave up %lld ms after UnInitDll began, which took %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(gaveUp).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    if (sim.Running()) ::kill(sim.Pid(), SIGCONT);
    sim.Stop();
    EXPECT_EQ(::chdir("/"), 0);
    plrn::test::RemoveTree(dir);
}

// The gate's own rules: a close waits for the calls inside; after the
// teardown a call runs uncounted; a call that does not leave in time is
// reported.
TEST(ExportGate, CloseWaitsForCallsInside) {
    plrn::CPlrnExportGate gate;
    ASSERT_TRUE(gate.Enter());
    std::atomic<int> closed{-1};
    std::thread closer([&] { closed.store(gate.Close(60s) ? 1 : 0); });
    EXPECT_FALSE(WaitFor([&] { return closed.load() != -1; }, 100ms));  // held by the call inside
    gate.Leave();
    closer.join();
    EXPECT_EQ(closed.load(), 1);
    gate.Closed();
    EXPECT_FALSE(gate.Enter());
    EXPECT_EQ(gate.Inside(), 0);

    plrn::CPlrnExportGate stuck;
    ASSERT_TRUE(stuck.Enter());
    EXPECT_FALSE(stuck.Close(50ms));
    EXPECT_EQ(stuck.Inside(), 1);
}

}  // namespace
