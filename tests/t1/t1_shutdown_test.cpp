// The library's shutdown while a T1 run waits for an instrument whose ready
// bits never come. In a program of its own: the library cannot be started
// again in the same process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "LibraryOnSim.h"
#include "RecordingTestUtil.h"
#include "SimProcess.h"
#include "plrnkvtm.h"

TEST(T1Shutdown, UnInitDllReturnsPromptlyWhileTheReadyBitsNeverCome) {
    plrn::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string log = dir.path() + "/requests.log";
    plrn::test::SimProcess sim;
    ASSERT_NO_FATAL_FAILURE(plrn::test::StartLibraryOnSim(sim, dir.path(), "RQ5080,serial=1a2b", false,
                                                          0x1A2B, {"--fault", "never-ready", "--log", log}));
    ASSERT_EQ(SetStatisticsTime(1, 60.0f), 0);
    ASSERT_EQ(SetFileMode(1, 0, 0), 0);
    ASSERT_EQ(SetT1Interval(0.05f), 0);
    ASSERT_EQ(SetMaxBarValue(1000000), 0);
    ASSERT_EQ(EnableT1(0, 0, 0x1), 0);
    ASSERT_EQ(StartTask(1), 0);
    // The run polls the ready register.
    ASSERT_TRUE(plrn::test::WaitUntil(
        [&] {
            for (const auto& line : plrn::test::ReadLines(log))
                if (line.find("EB 90 B0 81") != std::string::npos) return true;
            return false;
        },
        plrn::test::kRunWait));
    EXPECT_NE(IsTaskCompleted(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(UnInitDll(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    sim.Stop();
}
