// The coincidence exports on fake instruments, where the caller's timing
// must not matter: a stop of an offline analysis ends it at once whatever the
// data, the results do not depend on whether the client polls, and a refused
// strategy leaves nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CorrelationTestUtil.h"
#include "FakeLibrary.h"
#include "RuntimeFakes.h"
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

// Device 0 an RQ5040 (16 ps units). Coincidence runs are fake tasks that run
// until stopped.
const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new plrn::test::FakeLibrary(g_devices, {{0, 0x5040}}, [] {
        plrn::CPlrnTaskManager::RegisterTaskMaker(4, [](const plrn::TaskConfig& c) {
            return std::make_shared<FakeTask>(c, FakeMode::RunUntilStopped);
        });
    }));

plrn::CPlrnTaskManager& Manager() { return *plrn::CPlrnTaskManager::GetInstance(); }

std::vector<plrncrtn::StrategySpec> StoredStrategies() {
    auto lock = Manager().LockSettings();
    return Manager().Settings().m_vecStrategies;
}

// Runs `calls` on a thread of its own; false when they have not returned
// within `limit` (the thread is then left behind: the test has failed).
bool ReturnsWithin(std::function<void()> calls, std::chrono::seconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread t([calls = std::move(calls), done] {
        calls();
        done->set_value();
    });
    if (returned.wait_for(limit) != std::future_status::ready) {
        t.detach();
        return false;
    }
    t.join();
    return true;
}

class CoincidenceControl : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("plrn_coctl_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ASSERT_TRUE(WaitFor([] { return IsTaskCompleted() == 0; }));
        ASSERT_EQ(DmtchInitialize(0, 0), 0);
        ASSERT_EQ(SetFilePath(0, 4, m_dir.c_str()), 0);
    }
    void TearDown() override {
        DmtchStopOffLine();
        StopTask();
        WaitFor([] { return IsTaskCompleted() == 0; });
        fs::remove_all(m_dir);
    }
    std::string Put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = m_dir / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    fs::path m_dir;
};

// 20 MB of one word: zero words (channel 0 at time 0), or one channel alone
// at one time.
std::vector<std::uint8_t> SameWord(std::uint32_t word) {
    std::vector<std::uint8_t> bytes(20u << 20);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = static_cast<std::uint8_t>(word >> 24);
        bytes[i + 1] = static_cast<std::uint8_t>(word >> 16);
        bytes[i + 2] = static_cast<std::uint8_t>(word >> 8);
        bytes[i + 3] = static_cast<std::uint8_t>(word);
    }
    return bytes;
}

TEST_F(CoincidenceControl, StopEndsALocalFileAnalysisAtOnceWhateverTheData) {
    struct Case {
        const char* name;
        std::uint32_t word;
    };
    const Case cases[] = {{"zero words", 0u}, {"channel 1 alone", plrn::test::T2Event(1, 0)}};
    int ch01[] = {0, 1}, ch12[] = {1, 2};
    for (const Case& c : cases) {
        const std::string file =
            Put(std::string("same_") + std::to_string(c.word) + ".dat", SameWord(c.word));
        ASSERT_EQ(DmtchModeSelection(0, 1), 0);
        ASSERT_EQ(DmtchAddStrategy(1, ch01, 2, 10, 0, 0, 0, 0), 0);
        ASSERT_EQ(DmtchAddStrategy(2, ch12, 2, 10, 0, 0, 0, 0), 0);
        ASSERT_EQ(DmtchStartOffLine(file.c_str()), 0) << c.name;
        ASSERT_TRUE(WaitFor([] {
            int p = 0;
            IsDmtchCompleted(&p);
            return p >= 20;
        })) << c.name;
        // The window's stop of a run may come while the analysis stops.
        const bool returned = ReturnsWithin(
            [] {
                std::thread window([] { StopTask(); });
                EXPECT_EQ(DmtchStopOffLine(), 0);
                window.join();
            },
            60s);
        ASSERT_TRUE(returned) << c.name << ": the stop did not return";
        int progress = -1;
        EXPECT_EQ(IsDmtchCompleted(&progress), 1) << c.name;
        EXPECT_LT(progress, 100) << c.name;
        EXPECT_EQ(IsTaskCompleted(), 0) << c.name << ": the library is idle";
    }
}

TEST_F(CoincidenceControl, OfflineResultsDoNotDependOnPolling) {
    // 300000 pairs: 14 chunks. Every pair counts once the next start comes;
    // 2 ms at 16 ps per unit is 3 time-base records, so a strategy with that
    // limit ends its counting at the 4th record (pairs 0 to 2999 counted).
    // The singles follow the strategy set up last.
    const std::string file = Put("pairs.dat", plrn::test::PairStream(300000));
    struct Strategy {
        unsigned id;
        std::vector<int> channels;
        float limitS;
    };
    struct Case {
        const char* name;
        std::vector<Strategy> strategies;
        std::map<unsigned, std::uint64_t> counts;
        std::uint64_t singles;  // of channels 0, 1 and 5 each
    };
    const Case cases[] = {
        {"limited strategy first",
         {{1, {0, 1}, 2e-3f}, {2, {0, 5}, 0}, {3, {1, 5}, 0}},
         {{1, 2999}, {2, 299999}, {3, 299999}},
         300000},
        {"limited strategy last",
         {{2, {0, 5}, 0}, {3, {1, 5}, 0}, {1, {0, 1}, 2e-3f}},
         {{1, 2999}, {2, 299999}, {3, 299999}},
         3000},
    };
    for (const Case& c : cases) {
        for (bool polling : {false, true}) {
            ASSERT_EQ(DmtchModeSelection(0, 1), 0);
            for (const Strategy& s : c.strategies) {
                std::vector<int> ch = s.channels;
                ASSERT_EQ(DmtchAddStrategy(s.id, ch.data(), 2, 10, s.limitS, 0, 0, 0), 0);
            }
            ASSERT_EQ(DmtchStartOffLine(file.c_str()), 0);
            int progress = -1;
            ASSERT_TRUE(WaitFor(
                [&] {
                    if (polling) {
                        for (const Strategy& s : c.strategies) DmtchGetStratgyCount(s.id);
                        std::uint64_t counts[16] = {};
                        DmtchGetChlCount(counts);
                    }
                    return IsDmtchCompleted(&progress) == 1;
                },
                120s));
            const std::string what = std::string(c.name) + (polling ? ", polling" : ", not polling");
            for (const auto& [id, count] : c.counts)
                EXPECT_EQ(DmtchGetStratgyCount(id), count) << what << " " << id;
            std::uint64_t singles[16] = {};
            ASSERT_EQ(DmtchGetChlCount(singles), 0);
            for (int ch : {0, 1, 5}) EXPECT_EQ(singles[ch], c.singles) << what << " channel " << ch;
            EXPECT_EQ(progress, 100) << what;
            EXPECT_EQ(DmtchStopOffLine(), 0);
        }
    }
}

TEST_F(CoincidenceControl, ARefusedStrategyChangesNothing) {
    int ch01[] = {0, 1}, ch23[] = {2, 3};
    ASSERT_EQ(DmtchModeSelection(0, 0), 0);
    ASSERT_EQ(DmtchAddStrategy(1, ch01, 2, 10, 0, 0, 0, 0), 0);
    ASSERT_EQ(SetStatisticsTime(4, 100.0f), 0);
    ASSERT_EQ(StartTask(4), 0);
    ASSERT_TRUE(WaitFor([] { return Manager().GetRunMode() == 4; }));
    const std::uint64_t enables = g_devices->Get(0).tttr;
    EXPECT_EQ(enables, 0x3u);
    EXPECT_EQ(DmtchAddStrategy(2, ch23, 2, 10, 0, 0, 0, 0), 4098) << "a run is going on";
    EXPECT_EQ(g_devices->Get(0).tttr, enables);
    ASSERT_EQ(StopTask(), 0);
    ASSERT_TRUE(WaitFor([] { return IsTaskCompleted() == 0; }));
    EXPECT_TRUE(StoredStrategies().empty()) << "the next run would count the refused strategy";

    // The next strategy enables its own channels only, not those of the
    // refused one.
    ASSERT_EQ(DmtchAddStrategy(3, ch01, 2, 10, 0, 0, 0, 0), 0);
    EXPECT_EQ(g_devices->Get(0).tttr, 0x3u);
    ASSERT_EQ(StoredStrategies().size(), 1u);

    // No instrument at the coincidence device: nothing to enable, nothing kept.
    ASSERT_EQ(DmtchInitialize(3, 0), 0);
    EXPECT_EQ(DmtchAddStrategy(4, ch23, 2, 10, 0, 0, 0, 0), 4098);
    EXPECT_EQ(StoredStrategies().size(), 1u);
}

}  // namespace
