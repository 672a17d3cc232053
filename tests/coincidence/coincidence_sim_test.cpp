// Coincidence counting through the exports against plrnsim: correlated pairs
// and triples on an RQ5040 whose ground truth names the events of every
// emission. Live counts, the counts of the recorded segments analysed
// afterwards, and the ground truth agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CoincidenceTruth.h"
#include "SimProcess.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plrn::test::SimProcess;
using plrn::test::TruthEvent;
using plrn::test::WaitUntil;

namespace {

struct Strategy {
    unsigned id;
    std::vector<int> channels;
};
// 10 ns windows (625 units of 16 ps); the emissions' members lie within 2 ns.
const std::vector<Strategy> kStrategies = {{1, {0, 1}}, {2, {0, 1, 2}}, {3, {2, 0}}, {5, {1, 2}}};
constexpr std::uint64_t kWindowNs = 10;

class CoincidenceSim : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("plrn_cosim_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "data");
        ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
        const std::string sock = (m_dir / "usb.sock").string();
        std::string error;
        ASSERT_TRUE(
            m_sim.Start({"--usb", sock, "--model", "RQ5040,serial=c0c0,res=4", "--seed", "11", "--rate", "0",
                         "--rate", "3=150000", "--triple", "0:1:2:1000:2000:1500", "--pair", "0:1:1500:1000",
                         "--overflow-start", "0", "--truth-out", (m_dir / "truth.txt").string()},
                        &error))
            << error;
        ::setenv("PLRN_USB_EMULATOR", sock.c_str(), 1);
        ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
        ASSERT_EQ(InitDll(), 0);
        ASSERT_TRUE(WaitUntil([] { return InitDev() == 0; }, 120s));
        ASSERT_TRUE(WaitUntil([] { return IsTaskCompleted() == 0; }, 30s));
    }
    void TearDown() override {
        StopTask();
        WaitUntil([] { return IsTaskCompleted() == 0; }, 60s);
        DmtchStopOffLine();
        m_sim.Stop();
        fs::remove_all(m_dir);
    }

    // A coincidence recording of 2 s in 1 MiB segments named co_sN.dat.
    void Record(int dmtchMode) {
        ASSERT_EQ(DmtchInitialize(0, 0), 0);
        ASSERT_EQ(DmtchModeSelection(0, dmtchMode), 0);
        for (const Strategy& s : kStrategies) {
            std::vector<int> ch = s.channels;
            ASSERT_EQ(
                DmtchAddStrategy(s.id, ch.data(), static_cast<unsigned>(ch.size()), kWindowNs, 0, 0, 0, 0),
                0);
        }
        ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
        ASSERT_EQ(SetStatisticsTime(4, 2.0f), 0);
        ASSERT_EQ(SetFileMode(4, 1, 0), 0);
        ASSERT_EQ(SetFilePath(0, 4, (m_dir / "data").c_str()), 0);
        ASSERT_EQ(SetFileName(0, 4, 1, "co"), 0);
        ASSERT_EQ(SetMaxFileSize(4, 0, 1, 100), 0);
        ASSERT_EQ(StartTask(4), 0);
        ASSERT_TRUE(WaitUntil([] { return IsTaskCompleted() == 0; }, 120s));
    }

    // The emulator's ground truth (complete once it has been stopped).
    std::vector<TruthEvent> Truth() {
        m_sim.Stop();
        return plrn::test::ReadTruth((m_dir / "truth.txt").string());
    }

    // The rules are exact here when no two emissions come within a window.
    static void CheckEmissionsApart(const std::vector<TruthEvent>& truth) {
        ASSERT_TRUE(plrn::test::EmissionsApart(truth, 4 * kWindowNs * 1000));
    }

    // Analyses the recorded segments; the counts by strategy id.
    // With `singles`, also the singles of the analysis.
    std::map<unsigned, std::uint64_t> AnalyseRecording(std::uint64_t* singles = nullptr) {
        std::map<unsigned, std::uint64_t> counts;
        EXPECT_EQ(DmtchModeSelection(0, 1), 0);
        // A name relative to the data folder, as after a recording.
        EXPECT_EQ(DmtchStartOffLine("co_s0.dat"), 0);
        int progress = -1;
        EXPECT_TRUE(WaitUntil([&] { return IsDmtchCompleted(&progress) == 1; }, 120s));
        EXPECT_EQ(progress, 100);
        for (const Strategy& s : kStrategies) {
            counts[s.id] = DmtchGetStratgyCount(s.id);
            EXPECT_GT(DmtchGetTotalTime(static_cast<int>(s.id)), 0u) << s.id;
        }
        if (singles != nullptr) {
            EXPECT_EQ(DmtchGetChlCount(singles), 0);
        }
        EXPECT_EQ(DmtchStopOffLine(), 0);
        return counts;
    }

    fs::path m_dir;
    SimProcess m_sim;
};

// The events the library took: the emulator's events in stream order, up
// to the number the singles counted (a run that met its end-word bound
// before the last blocks came keeps a prefix of the stream).
std::vector<TruthEvent> RecordedPart(const std::vector<TruthEvent>& truth, const std::uint64_t* singles) {
    std::uint64_t n = 0;
    for (int ch = 0; ch < 4; ++ch) n += singles[ch];
    EXPECT_LE(n, truth.size());
    EXPECT_GT(n, truth.size() / 2) << "most of the stream was taken";
    return plrn::test::TruthPrefix(truth, n);
}

// Counts per strategy and singles per channel as the rules give them on the
// ground truth.
void ExpectTruth(const std::vector<TruthEvent>& truth, const std::map<unsigned, std::uint64_t>& counts,
                 const std::uint64_t* singles) {
    for (const Strategy& s : kStrategies) {
        const std::uint64_t expected = plrn::test::ExpectedCoincidences(truth, s.channels);
        EXPECT_GT(expected, 1000u) << s.id;
        EXPECT_EQ(counts.at(s.id), expected) << "strategy " << s.id;
    }
    std::uint64_t perChannel[16] = {};
    for (const TruthEvent& e : truth) ++perChannel[e.channel];
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(singles[ch], perChannel[ch]) << "channel " << ch;
}

TEST_F(CoincidenceSim, LiveCountsEqualTheRecordedSegmentsAndTheGroundTruth) {
    ASSERT_NO_FATAL_FAILURE(Record(0));
    std::map<unsigned, std::uint64_t> live;
    for (const Strategy& s : kStrategies) live[s.id] = DmtchGetStratgyCount(s.id);
    std::uint64_t singles[16];
    std::fill(std::begin(singles), std::end(singles), 77);
    ASSERT_EQ(DmtchGetChlCount(singles), 0);
    for (int ch = 4; ch < 16; ++ch)
        EXPECT_EQ(singles[ch], 77u) << "silent channel " << ch << " left as it was";

    const std::vector<TruthEvent> truth = Truth();
    ASSERT_NO_FATAL_FAILURE(CheckEmissionsApart(truth));
    ExpectTruth(RecordedPart(truth, singles), live, singles);

    // The same run's files, counted afterwards.
    ASSERT_GE(std::distance(fs::directory_iterator(m_dir / "data"), fs::directory_iterator()), 2);
    EXPECT_EQ(AnalyseRecording(), live);
}

TEST_F(CoincidenceSim, RecordThenAnalyseEqualsTheGroundTruth) {
    ASSERT_NO_FATAL_FAILURE(Record(1));
    // Recording only: nothing counted live.
    EXPECT_EQ(DmtchGetStratgyCount(1), 0u);
    const std::vector<TruthEvent> truth = Truth();
    ASSERT_NO_FATAL_FAILURE(CheckEmissionsApart(truth));
    std::uint64_t singles[16] = {};
    const auto counts = AnalyseRecording(singles);
    ExpectTruth(RecordedPart(truth, singles), counts, singles);
}

}  // namespace
