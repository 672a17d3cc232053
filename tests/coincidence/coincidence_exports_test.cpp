// The coincidence exports on fake instruments: argument checks and status
// codes, what a strategy becomes per model, the busy rule, and the offline
// analysis's start, completion and stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeLibrary.h"
#include "RuntimeFakes.h"
#include "SysInfo.h"
#include "plrnkvtm.h"
#include "runtime/PlrnTaskManager.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plrn::test::FakeDevices;
using plrn::test::FakeMode;
using plrn::test::FakeTask;
using plrn::test::WaitFor;

namespace {

std::shared_ptr<FakeDevices> g_devices;

// Device 0 an RQ5040, device 1 a VN3820, device 2 a VN48(16x). Coincidence
// runs are fake tasks that run until stopped.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new plrn::test::FakeLibrary(g_devices, {{0, 0x5040}, {1, 0x3820}, {2, 22}}, [] {
        plrn::CPlrnTaskManager::RegisterTaskMaker(4, [](const plrn::TaskConfig& c) {
            return std::make_shared<FakeTask>(c, FakeMode::RunUntilStopped);
        });
    }));

plrn::CPlrnTaskManager& Manager() { return *plrn::CPlrnTaskManager::GetInstance(); }

std::vector<plrncrtn::StrategySpec> StoredStrategies() {
    auto lock = Manager().LockSettings();
    return Manager().Settings().m_vecStrategies;
}

class CoincidenceExports : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("plrn_co_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ASSERT_TRUE(WaitFor([] { return IsTaskCompleted() == 0; }));
    }
    void TearDown() override {
        DmtchStopOffLine();
        StopTask();
        WaitFor([] { return IsTaskCompleted() == 0; });
        fs::remove_all(m_dir);
    }
    std::string Put(const std::string& name, std::size_t bytes) {
        const fs::path p = m_dir / name;
        std::vector<char> data(bytes, '\x80');
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        return p.string();
    }
    // Waits for the offline analysis to report completion; its progress.
    int WaitCompleted() {
        int progress = -1;
        EXPECT_TRUE(WaitFor([&] { return IsDmtchCompleted(&progress) == 1; }, 30s));
        return progress;
    }
    fs::path m_dir;
};

TEST_F(CoincidenceExports, ArgumentChecks) {
    int ch[65];
    for (int i = 0; i < 65; ++i) ch[i] = i % 8;
    int bad[] = {0, 64};
    int negative[] = {-1, 2};
    struct Case {
        const char* name;
        int status;
        int expected;
    };
    ASSERT_EQ(DmtchInitialize(0, 0), 0);
    ASSERT_EQ(DmtchModeSelection(0, 0), 0);
    const Case cases[] = {
        {"device 8", DmtchInitialize(8, 0), 4099},
        {"board 8", DmtchInitialize(0, 8), 4099},
        {"device -1", DmtchInitialize(-1, 0), 4099},
        {"mode 2", DmtchModeSelection(0, 2), 4099},
        {"mode device 8", DmtchModeSelection(8, 0), 4099},
        {"one channel", DmtchAddStrategy(1, ch, 1, 10, 0, 0, 0, 0), 4099},
        {"65 channels", DmtchAddStrategy(1, ch, 65, 10, 0, 0, 0, 0), 4099},
        {"id 64", DmtchAddStrategy(64, ch, 2, 10, 0, 0, 0, 0), 4099},
        {"negative id", DmtchAddStrategy(0x80000000u, ch, 2, 10, 0, 0, 0, 0), 4099},
        {"no channels", DmtchAddStrategy(1, nullptr, 2, 10, 0, 0, 0, 0), 4099},
        {"channel 64", DmtchAddStrategy(1, bad, 2, 10, 0, 0, 0, 0), 4099},
        {"channel -1", DmtchAddStrategy(1, negative, 2, 10, 0, 0, 0, 0), 4099},
        // 2.2 ms is 2.2e9 ps: no 32-bit window unless shifted (mode 0).
        {"window past 32 bits", DmtchAddStrategy(1, ch, 2, 2200000, 0, 16, 100, 1), 4099},
        {"window past 64 bits", DmtchAddStrategy(1, ch, 2, UINT64_MAX, 0, 0, 0, 0), 4099},
        {"null counts", DmtchGetChlCount(nullptr), 4118},
        {"null progress", IsDmtchCompleted(nullptr), 4118},
        {"null name", DmtchStartOffLine(nullptr), 4099},
        {"stop without analysis", DmtchStopOffLine(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.name;
    EXPECT_TRUE(StoredStrategies().empty()) << "refused strategies change nothing";
    EXPECT_EQ(DmtchGetStratgyCount(0x80000000u), 4099u);
    EXPECT_EQ(DmtchGetStratgyCount(3), 0u) << "no coincidence task ran";
    EXPECT_EQ(DmtchGetStratgyCount(500), 0u);
    EXPECT_EQ(DmtchGetTotalTime(200), 0u);
    EXPECT_EQ(DmtchGetTotalTime(-1), 0u);
    std::uint64_t counts[16] = {};
    EXPECT_EQ(DmtchGetChlCount(counts), 4099) << "no result source";
}

TEST_F(CoincidenceExports, StrategiesTakeTheUnitsOfTheModel) {
    int two[] = {1, 2};
    int nine[] = {0, 1, 2, 3, 4, 5, 6, 7, 0};
    // RQ5040: windows in 16 ps units unless mode 1.
    ASSERT_EQ(DmtchInitialize(0, 0), 0);
    EXPECT_EQ(DmtchAddStrategy(1, two, 2, 10, 0, 0, 0, 0), 0);
    EXPECT_EQ(g_devices->Get(0).tttr, 0x6u) << "adding a strategy enables its channels";
    EXPECT_EQ(DmtchAddStrategy(2, two, 2, 10, 0, 8, 100, 1), 0);
    EXPECT_EQ(DmtchAddStrategy(3, two, 2, 10, 0, 8, 100, 7), 0);     // mode 7 decodes T2
    EXPECT_EQ(DmtchAddStrategy(4, two, 2, 2200000, 0, 0, 0, 0), 0);  // 2.2 ms fits once shifted
    // VN3820 as the coincidence device, board 2: channels of the instrument,
    // 64 ps; the window still follows device 0.
    ASSERT_EQ(DmtchInitialize(1, 2), 0);
    EXPECT_EQ(DmtchAddStrategy(5, two, 2, 10, 0, 0, 0, 0), 0);
    EXPECT_EQ(DmtchAddStrategy(6, nine, 9, 10, 0, 0, 0, 0), 4099);
    // VN48: one unit per ps.
    ASSERT_EQ(DmtchInitialize(2, 0), 0);
    EXPECT_EQ(DmtchAddStrategy(7, two, 2, 10, 0, 0, 0, 0), 0);
    // Board 1 of the one-board RQ5040: nothing to enable there, the strategy
    // is kept for an analysis of recorded files.
    ASSERT_EQ(DmtchInitialize(0, 1), 0);
    EXPECT_EQ(DmtchAddStrategy(8, two, 2, 10, 0, 0, 0, 0), 0);
    EXPECT_EQ(g_devices->Get(0).tttr, 0u) << "no channel enabled";

    struct Want {
        std::int32_t id, window, resolution, mode;
        std::vector<std::int32_t> channels;
    };
    const Want want[] = {
        {1, 625, 16, 0, {1, 2}},       {2, 10000, 8, 1, {1, 2}},  {3, 625, 16, 0, {1, 2}},
        {4, 137500000, 16, 0, {1, 2}}, {5, 625, 64, 0, {17, 18}}, {7, 625, 1, 0, {1, 2}},
        {8, 625, 16, 0, {1, 2}},
    };
    const auto stored = StoredStrategies();
    ASSERT_EQ(stored.size(), std::size(want));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].id, want[i].id);
        EXPECT_EQ(stored[i].window, want[i].window) << want[i].id;
        EXPECT_EQ(stored[i].resolution, want[i].resolution) << want[i].id;
        EXPECT_EQ(stored[i].mode, want[i].mode) << want[i].id;
        EXPECT_EQ(stored[i].channels, want[i].channels) << want[i].id;
    }
    EXPECT_EQ(g_devices->Get(0).tttr, 0u) << "initialising clears the enables";
}

TEST_F(CoincidenceExports, NothingChangesWhileBusy) {
    int two[] = {0, 1};
    ASSERT_EQ(DmtchInitialize(0, 0), 0);
    ASSERT_EQ(DmtchModeSelection(0, 0), 0);
    ASSERT_EQ(SetStatisticsTime(4, 100.0f), 0);
    EXPECT_EQ(StartTask(4), 4098) << "no strategy yet";
    ASSERT_EQ(DmtchAddStrategy(1, two, 2, 10, 0, 0, 0, 0), 0);
    ASSERT_EQ(StartTask(4), 0);
    ASSERT_TRUE(WaitFor([] { return Manager().GetRunMode() == 4; }));
    EXPECT_TRUE(StoredStrategies().empty()) << "a start consumes the strategies";
    const std::uint64_t enables = g_devices->Get(0).tttr;

    EXPECT_EQ(DmtchInitialize(2, 3), 4098);
    EXPECT_EQ(DmtchModeSelection(2, 1), 4098);
    EXPECT_EQ(Manager().DmtchDevice(), 0);
    EXPECT_EQ(g_devices->Get(0).tttr, enables) << "enables kept";
    {
        auto lock = Manager().LockSettings();
        EXPECT_EQ(Manager().Settings().m_nDmtchMode, 0);
    }
    EXPECT_EQ(DmtchAddStrategy(2, two, 2, 10, 0, 0, 0, 0), 4098);
    EXPECT_EQ(DmtchStartOffLine("anything.dat"), 4098);
    ASSERT_EQ(StopTask(), 0);
    ASSERT_TRUE(WaitFor([] { return IsTaskCompleted() == 0; }));
}

TEST_F(CoincidenceExports, OfflineAnalysisStartsCompletesAndStops) {
    int two[] = {0, 1};
    ASSERT_EQ(DmtchInitialize(0, 0), 0);
    ASSERT_EQ(DmtchModeSelection(0, 1), 0);
    // No data folder configured for the device: refused, nothing runs.
    ASSERT_EQ(DmtchStartOffLine((m_dir / "x_s0.dat").c_str()), 4098);
    int progress = 7;
    EXPECT_EQ(IsDmtchCompleted(&progress), 0);
    ASSERT_EQ(SetFilePath(0, 4, m_dir.c_str()), 0);

    // The idle status poll has its thread once the library is idle; the
    // count of threads is taken from then on.
    ASSERT_TRUE(WaitFor([] { return Manager().GetRunMode() == plrn::RM_IDLE; }));
    const int baseline = plrn::ProcessThreadCount();
    // A file that is not there: completion is reported all the same, and
    // every thread of the analysis ends.
    ASSERT_EQ(DmtchAddStrategy(1, two, 2, 10, 0, 0, 0, 0), 0);
    ASSERT_EQ(DmtchStartOffLine("missing_s0.dat"), 0);
    EXPECT_EQ(WaitCompleted(), 0);
    EXPECT_TRUE(WaitFor([&] { return plrn::ProcessThreadCount() == baseline + 0; }, 20s))
        << plrn::ProcessThreadCount() << " threads, " << baseline << " before";

    // Three starts in a row, each replacing the last, on a chosen file.
    const std::string big = Put("big.dat", 256 * 0x40000);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(DmtchAddStrategy(1, two, 2, 10, 0, 0, 0, 0), 0);
        ASSERT_EQ(DmtchStartOffLine(big.c_str()), 0) << k;
    }
    // A stop in the middle of the reading completes the analysis at once,
    // with the progress where it stopped.
    ASSERT_TRUE(WaitFor([] {
        int p = 0;
        IsDmtchCompleted(&p);
        return p > 0;
    }));
    EXPECT_EQ(DmtchStopOffLine(), 0);
    progress = -1;
    EXPECT_EQ(IsDmtchCompleted(&progress), 1);
    EXPECT_GT(progress, 0);
    EXPECT_LT(progress, 100);
    // A chosen file consumes the strategies, as a start does.
    EXPECT_TRUE(StoredStrategies().empty());
    EXPECT_EQ(DmtchGetStratgyCount(1), 0u);  // no events in the file
}

// An analysis set up on board 1 of the one-board RQ5040 counts the pairs of
// a recorded T2 file (channels 0 and 1, 5 units apart, 1000 units between
// pairs, a period record among them), as on board 0; neither needs a call
// other than the coincidence set-up first (board 1 comes first, in a
// process where no file setter was called).
TEST_F(CoincidenceExports, AnAnalysisOnABoardTheInstrumentLacksCountsTheFile) {
    constexpr int kPairs = 400;
    std::vector<std::uint32_t> words = {0xEB90B712u};
    for (int k = 0; k < kPairs; ++k) {
        if (k == kPairs / 2) words.push_back(0xFE000001u);  // the first period of the time field
        const std::uint32_t t = 1000u * static_cast<std::uint32_t>(k % (kPairs / 2) + 1);
        words.push_back(t);                     // channel 0
        words.push_back((1u << 25) | (t + 5));  // channel 1
    }
    words.push_back(0x00FFFFFFu);  // a last start closes the last window
    words.push_back(0xEEEEDDDDu);
    std::string bytes;
    for (std::uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(w >> shift);
    const fs::path file = m_dir / "pairs_s0.dat";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    int pair[] = {0, 1};
    for (const int board : {1, 0}) {
        SCOPED_TRACE("board " + std::to_string(board));
        ASSERT_EQ(DmtchInitialize(0, board), 0);
        ASSERT_EQ(DmtchModeSelection(0, 1), 0);
        ASSERT_EQ(DmtchAddStrategy(1, pair, 2, 10, 0, 0, 0, 0), 0);
        ASSERT_EQ(DmtchStartOffLine(file.c_str()), 0);
        EXPECT_EQ(WaitCompleted(), 100);
        EXPECT_EQ(DmtchGetStratgyCount(1), static_cast<std::uint64_t>(kPairs));
        EXPECT_EQ(DmtchStopOffLine(), 0);
    }
}

TEST_F(CoincidenceExports, OfflineStartWaitsForTheManagerLockWithABound) {
    int two[] = {0, 1};
    ASSERT_EQ(DmtchInitialize(0, 0), 0);
    ASSERT_EQ(DmtchModeSelection(0, 1), 0);
    ASSERT_EQ(SetFilePath(0, 4, m_dir.c_str()), 0);
    ASSERT_EQ(DmtchAddStrategy(1, two, 2, 10, 0, 0, 0, 0), 0);
    const std::string file = Put("held_s0.dat", 4096);
    // The scheduler holds the manager lock while it handles a device change
    // (held at stopping the instruments).
    g_devices->stopAllGate.Close();
    Manager().PushCommand(plrn::SC_DEVICE_CHANGED, plrn::kDeviceChangeKeep);
    ASSERT_TRUE(WaitFor([] { return g_devices->stopAllGate.SomeoneWaiting(); }));
    EXPECT_EQ(DmtchStartOffLine(file.c_str()), 4098) << "refused, not reported as started";
    g_devices->stopAllGate.Open();
    std::this_thread::sleep_for(200ms);
    int progress = 0;
    EXPECT_EQ(IsDmtchCompleted(&progress), 0) << "nothing runs";
    // Once the lock is free the start goes through.
    ASSERT_EQ(DmtchStartOffLine(file.c_str()), 0);
    EXPECT_EQ(WaitCompleted(), 100);
}

}  // namespace
