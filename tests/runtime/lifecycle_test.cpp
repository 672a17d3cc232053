#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "RuntimeFakes.h"
#include "SysInfo.h"
#include "plrnkvtm.h"
#include "usb/PlrnUsb.h"

using namespace std::chrono_literals;
using plrntest::WaitFor;

namespace {

// One process, one library life: the steps run in order in a single test.
TEST(LibraryLifecycle, ThreadsComeAndGoWithTheLibrary) {
    // Loopback only, no fixed port.
    ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
    // The USB access layer is process-wide platform state that outlives the
    // library's life; it is made before the baseline is taken.
    auto usbBackend = plrn::usb::GetBackend();
    std::thread([] {}).join();  // runtime helpers (sanitizers) start with the first thread
    const int before = plrn::ProcessThreadCount();
    ASSERT_GT(before, 0);
    ASSERT_EQ(InitDll(), 0);
    ASSERT_EQ(InitDll(), 0);  // a second call only repeats the getters
    const int running = plrn::ProcessThreadCount();
    // Tick thread, scheduler thread, task pool, idle counting task at least.
    EXPECT_GE(running, before + 4);
    int mode = 0;
    ASSERT_TRUE(WaitFor([&] { return GetRunMode(&mode) == 0 && mode == 16; }));
    EXPECT_EQ(IsTaskCompleted(), 0);

    EXPECT_EQ(UnInitDll(), 0);
    // Back to the thread count from before InitDll within 2 s.
    EXPECT_TRUE(WaitFor([&] { return plrn::ProcessThreadCount() == before; }, 2s))
        << plrn::ProcessThreadCount() << " threads, " << before << " before";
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
}

}  // namespace
