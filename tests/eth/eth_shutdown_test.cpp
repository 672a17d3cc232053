// The library's shutdown while its Ethernet instrument has gone silent in
// the idle time after a run (or before any): the emulator ended and its
// port taken by a stand-in that takes the library's asks and answers none.
// UnInitDll ends the idle poll's wait on the instrument instead of waiting
// out the instrument's silence bound: no line of an instrument that stopped
// answering is written from the shutdown on, nothing is written after
// UnInitDll returned, and the library's threads are gone. The silence bound
// is made far longer than any shutdown, so a wait that the shutdown does
// not end shows. One case per process (the library lives once per
// process); each row is its own test.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "LibraryOnSim.h"
#include "SysInfo.h"
#include "UdpTestPeer.h"
#include "eth/PlrnDeviceDriverEth.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"

using plrn::test::ReadLines;
using plrn::test::WaitUntil;

namespace {

// The instrument's silence bound in this test: longer than a shutdown on a
// loaded machine under the sanitizers, and than the waits below.
constexpr std::uint32_t kLongSilenceMs = 40000;
// Bounds of a hang.
constexpr auto kHang = std::chrono::seconds(30);
constexpr auto kThreadsGone = std::chrono::seconds(60);

constexpr char kUnInitLine[] = "UnInitDll";
constexpr char kLostLine[] = "stopped answering";

struct ShutdownRow {
    const char* name;
    int task;  // run before the silence: 0 none, 1 T1, 2 T2
};

void PrintTo(const ShutdownRow& r, std::ostream* os) { *os << r.name; }

class SilentShutdown : public plrn::test::LibraryOnSimTest,
                       public ::testing::WithParamInterface<ShutdownRow> {
protected:
    SilentShutdown() : LibraryOnSimTest({.prefix = "plrn-eth-down", .ownProcess = true, .workIn = true}) {}
    void TearDown() override {
        if (m_dir.empty()) return;  // skipped
        if (!m_shutDown) UnInitDll();
        SimFixture::TearDown();
    }

    // A short run: T1 with channels 1 and 2 of board 0 for 0.3 s, T2 for
    // 0.5 s, into raw files.
    void Run(int task) {
        ASSERT_NO_FATAL_FAILURE(ConfigureRawRun(task, task == 1 ? 0.3f : 0.5f));
        ASSERT_EQ(StartTask(static_cast<unsigned>(task)), 0);
        ASSERT_TRUE(WaitIdle()) << "the run did not end";
    }

    bool m_shutDown = false;
};

TEST_P(SilentShutdown, UnInitDllEndsTheWaitOnTheInstrumentAndLeavesNothingRunning) {
    const ShutdownRow row = GetParam();
    plrn::test::StartAndJoinOneThread();
    const int threadsBefore = plrn::ProcessThreadCount();
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", false));
    if (row.task != 0) {
        ASSERT_NO_FATAL_FAILURE(Run(row.task));
    }
    {
        auto device = plrn::CPlrnDeviceManager::GetInstance()->GetDevice(0);
        ASSERT_TRUE(device);
        auto* eth = dynamic_cast<plrn::CPlrnDeviceDriverEth*>(device->Driver().get());
        ASSERT_NE(eth, nullptr);
        eth->SetSilenceBound(kLongSilenceMs);
    }

    // The instrument falls silent: its port answers nothing from now on.
    const std::uint16_t port = m_sim.UdpPort();
    m_sim.Stop();
    std::size_t asks = 0;
    {
        plrn::test::UdpTestPeer silent(port);
        silent.SetFaults({.dropReplies = INT_MAX});
        // The idle poll has asked it: its wait on the reply is under way.
        ASSERT_TRUE(silent.WaitCommands(1, static_cast<int>(kHang.count() * 1000)));
        asks = silent.Commands().size();

        m_shutDown = true;
        EXPECT_EQ(UnInitDll(), 0);
    }
    const std::size_t linesAtReturn = ReadLines(m_dir + "/log.txt").size();
    // Every thread of the library was joined: only the time the system takes
    // to clear a joined thread is waited for.
    EXPECT_TRUE(WaitUntil([&] { return plrn::ProcessThreadCount() == threadsBefore; }, kThreadsGone))
        << plrn::ProcessThreadCount() << " threads, " << threadsBefore << " before";

    const std::vector<std::string> log = ReadLines(m_dir + "/log.txt");
    EXPECT_EQ(log.size(), linesAtReturn) << "written after UnInitDll returned: " << log.back();
    bool down = false;
    for (const std::string& line : log) {
        down = down || line.find(kUnInitLine) != std::string::npos;
        EXPECT_FALSE(down && line.find(kLostLine) != std::string::npos)
            << "a shutdown is no silence of the instrument (" << asks << " asks unanswered): " << line;
    }
    EXPECT_TRUE(down);
}

INSTANTIATE_TEST_SUITE_P(Rows, SilentShutdown,
                         ::testing::Values(ShutdownRow{"Idle", 0}, ShutdownRow{"AfterT1", 1},
                                           ShutdownRow{"AfterT2", 2}),
                         [](const ::testing::TestParamInfo<ShutdownRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
