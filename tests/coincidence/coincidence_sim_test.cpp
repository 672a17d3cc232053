// Coincidence counting through the exports against plrnsim: correlated pairs
// and triples on an RQ5040 whose ground truth names the events of every
// emission. Live counts, the counts of the recorded segments analysed
// afterwards, and the ground truth agree. Per model family, with the
// emulator's defaults: pairs just inside a window (the time units of the
// model), and the time an analysis reports for a recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CoincidenceTruth.h"
#include "LibraryOnSim.h"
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
        ASSERT_TRUE(m_sim.Start({"--usb", sock, "--model", "RQ5040,serial=c0c0", "--seed", "11", "--rate",
                                 "0", "--rate", "3=150000", "--triple", "0:1:2:1000:2000:1500", "--pair",
                                 "0:1:1500:1000", "--truth-out", (m_dir / "truth.txt").string()},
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

// One model of each family with the emulator's defaults: correlated pairs
// on channels 0 and 1 whose offset lies just inside the window (so a wrong
// time unit moves the partner out of it), uncorrelated events on channel 2.
// Every run passes its length as the strategies' time limit, as the program
// does.
struct FamilyCase {
    const char* model;  // as plrnsim takes it
    std::uint32_t serial;
    std::int64_t pairDelayPs;
    std::uint64_t windowNs;
    int singlesChannels;   // channel counts DmtchGetChlCount fills
    std::uint64_t unitPs;  // the model's T2 time unit
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.model; }

const FamilyCase kFamilies[] = {
    {"RQ5040,serial=c0c0", 0xC0C0, 500, 2, 16, 16},   // 16 ps units: +-992 ps
    {"RQ5080,serial=c0c8", 0xC0C8, 1000, 5, 16, 64},  // 64 ps units: +-2496 ps
    {"VN3820,serial=c038", 0xC038, 1000, 5, 8, 64},
    {"VN48-4,serial=c048", 0xC048, 500, 2, 16, 1},  // 1 ps units: +-1000 ps
};

constexpr float kRecordSeconds = 2.0f;
const std::vector<std::vector<int>> kPairStrategies = {{0, 1}, {1, 0}};

class CoincidenceUnits : public plrn::test::LibraryOnSimTest,
                         public ::testing::WithParamInterface<FamilyCase> {
protected:
    void SetUp() override {
        plrn::test::LibraryOnSimTest::SetUp();
        const FamilyCase& c = GetParam();
        m_serial = c.serial;
        ASSERT_NO_FATAL_FAILURE(
            StartInstrument(c.model, true,
                            {"--rate", "0", "--rate", "2=100000", "--pair",
                             "0:1:" + std::to_string(c.pairDelayPs) + ":1500", "--truth-out", m_truth}));
    }

    // A coincidence recording of kRecordSeconds into data/co_s0.dat.
    void Record(int dmtchMode) {
        ASSERT_EQ(DmtchInitialize(0, 0), 0);
        ASSERT_EQ(DmtchModeSelection(0, dmtchMode), 0);
        AddStrategies();
        ASSERT_EQ(SetStatisticsTime(4, kRecordSeconds), 0);
        ASSERT_EQ(SetFileMode(4, 1, 0), 0);
        ASSERT_EQ(SetFilePath(0, 4, m_data.c_str()), 0);
        ASSERT_EQ(SetFileName(0, 4, 1, "co"), 0);
        ASSERT_EQ(StartTask(4), 0);
        ASSERT_TRUE(WaitIdle());
    }
    void AddStrategies() {
        for (std::size_t i = 0; i < kPairStrategies.size(); ++i) {
            std::vector<int> ch = kPairStrategies[i];
            ASSERT_EQ(
                DmtchAddStrategy(static_cast<unsigned>(i + 1), ch.data(), static_cast<unsigned>(ch.size()),
                                 GetParam().windowNs, kRecordSeconds, 0, 0, 0),
                0);
        }
    }
    std::vector<std::uint64_t> Counts() const {
        std::vector<std::uint64_t> out;
        for (std::size_t i = 0; i < kPairStrategies.size(); ++i)
            out.push_back(DmtchGetStratgyCount(static_cast<unsigned>(i + 1)));
        return out;
    }
    // The offline analysis of the recording (strategies added again, as a
    // client does); the counts, the singles and the total times by strategy.
    void Analyse(std::vector<std::uint64_t>* counts, std::uint64_t* singles,
                 std::vector<std::uint64_t>* times) {
        ASSERT_EQ(DmtchInitialize(0, 0), 0);
        ASSERT_EQ(DmtchModeSelection(0, 1), 0);
        AddStrategies();
        ASSERT_EQ(DmtchStartOffLine("co_s0.dat"), 0);
        int progress = -1;
        ASSERT_TRUE(WaitUntil([&] { return IsDmtchCompleted(&progress) == 1; }, plrn::test::kRunWait));
        EXPECT_EQ(progress, 100);
        *counts = Counts();
        ASSERT_EQ(DmtchGetChlCount(singles), 0);
        times->clear();
        for (std::size_t i = 0; i < kPairStrategies.size(); ++i)
            times->push_back(DmtchGetTotalTime(static_cast<int>(i + 1)));
        EXPECT_EQ(DmtchStopOffLine(), 0);
    }
    // The ground truth of the events the run took (as many as its singles),
    // checked to be most of what the emulator sent: a time limit met early
    // would leave the rest uncounted.
    std::vector<TruthEvent> TakenTruth(const std::uint64_t* singles) {
        m_sim.Stop();  // its truth file is complete once it has ended
        const std::vector<TruthEvent> all = plrn::test::ReadTruth(m_truth);
        std::uint64_t n = 0;
        for (int ch = 0; ch < GetParam().singlesChannels; ++ch) n += singles[ch];
        EXPECT_LE(n, all.size());
        EXPECT_GT(n, all.size() * 8 / 10)
            << "the counting stopped after " << n << " of " << all.size() << " events";
        std::vector<TruthEvent> taken = plrn::test::TruthPrefix(all, n);
        EXPECT_TRUE(plrn::test::EmissionsApart(taken, 4 * GetParam().windowNs * 1000));
        return taken;
    }
    static void ExpectCounts(const std::vector<TruthEvent>& truth, const std::vector<std::uint64_t>& counts) {
        for (std::size_t i = 0; i < kPairStrategies.size(); ++i) {
            const std::uint64_t expected = plrn::test::ExpectedCoincidences(truth, kPairStrategies[i]);
            EXPECT_GT(expected, 1000u) << "strategy " << i + 1;
            EXPECT_EQ(counts[i], expected) << "strategy " << i + 1;
        }
    }
};

// Live counts equal the ground truth, and so do the counts of the same
// run's file analysed afterwards.
TEST_P(CoincidenceUnits, WindowJustAboveThePairOffsetCountsLive) {
    ASSERT_NO_FATAL_FAILURE(Record(0));
    const std::vector<std::uint64_t> live = Counts();
    std::uint64_t singles[16] = {};
    ASSERT_EQ(DmtchGetChlCount(singles), 0);
    std::vector<std::uint64_t> offline, times;
    std::uint64_t offlineSingles[16] = {};
    ASSERT_NO_FATAL_FAILURE(Analyse(&offline, offlineSingles, &times));
    EXPECT_EQ(offline, live);
    ExpectCounts(TakenTruth(singles), live);
}

// Record then analyse counts the ground truth, and the analysis reports the
// time from the first to the last start event of the recording: the
// events' times in the model's units, in whole ns, as the ground truth has
// them.
TEST_P(CoincidenceUnits, RecordThenAnalyseCountsAndTimesTheWholeRecording) {
    ASSERT_NO_FATAL_FAILURE(Record(1));
    EXPECT_EQ(Counts(), std::vector<std::uint64_t>(kPairStrategies.size(), 0)) << "recording only";
    std::vector<std::uint64_t> counts, times;
    std::uint64_t singles[16] = {};
    ASSERT_NO_FATAL_FAILURE(Analyse(&counts, singles, &times));
    const std::vector<TruthEvent> truth = TakenTruth(singles);
    ExpectCounts(truth, counts);
    for (std::size_t i = 0; i < kPairStrategies.size(); ++i) {
        const int start = kPairStrategies[i][0];
        std::uint64_t first = 0, last = 0;
        bool seen = false;
        for (const TruthEvent& e : truth) {
            if (e.channel != start) continue;
            if (!seen) first = e.timePs;
            last = e.timePs;
            seen = true;
        }
        ASSERT_TRUE(seen);
        EXPECT_GT(double(last - first), 0.8e12 * kRecordSeconds);
        const std::uint64_t unit = GetParam().unitPs;
        auto ns = [unit](std::uint64_t ps) { return ps / unit * unit / 1000; };
        EXPECT_EQ(times[i], ns(last) - ns(first)) << "strategy " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, CoincidenceUnits, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) {
                             std::string name = info.param.model;
                             name = name.substr(0, name.find(','));
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// Live counting with the emulator's VN48-16 at its highest rate, with one
// strategy and with twelve: the singles per channel equal the events in the
// recorded files exactly, however loaded the machine is (a stream faster
// than the counting is held back, never left uncounted).
class LiveAtFullRate : public plrn::test::LibraryOnSimTest, public ::testing::WithParamInterface<int> {};

TEST_P(LiveAtFullRate, SinglesEqualTheEventsOfTheRecordedFiles) {
    m_serial = 0x4816;
    ASSERT_NO_FATAL_FAILURE(plrn::test::StartLibraryOnSim(m_sim, m_dir, "VN48-16,serial=4816", true, m_serial,
                                                          {"--stream-rate", "max"}));
    ASSERT_EQ(DmtchInitialize(0, 0), 0);
    ASSERT_EQ(DmtchModeSelection(0, 0), 0);
    for (int id = 0; id < GetParam(); ++id) {
        int ch[] = {id % 16, (id % 16 + 1 + id / 16) % 16};
        ASSERT_EQ(DmtchAddStrategy(static_cast<unsigned>(id), ch, 2, 2, 0, 0, 0, 0), 0);
    }
    ASSERT_EQ(EnableTTTR(0, 0, 0xFFFF), 0);
    ASSERT_EQ(SetStatisticsTime(4, 2.0f), 0);
    ASSERT_EQ(SetFileMode(4, 1, 0), 0);
    ASSERT_EQ(SetFilePath(0, 4, m_data.c_str()), 0);
    ASSERT_EQ(SetFileName(0, 4, 1, "live"), 0);
    ASSERT_EQ(SetMaxFileSize(4, 0, 256, 100), 0);
    ASSERT_EQ(StartTask(4), 0);
    ASSERT_TRUE(WaitIdle());
    // The strategy count refreshes what the channel count reads.
    EXPECT_GT(DmtchGetStratgyCount(0), 0u);
    std::uint64_t singles[16] = {};
    ASSERT_EQ(DmtchGetChlCount(singles), 0);

    std::uint64_t events[64] = {};
    std::vector<char> buf(std::size_t(4) << 20);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(m_data)) {
        std::ifstream in(entry.path(), std::ios::binary);
        ++files;
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            const std::size_t n = static_cast<std::size_t>(in.gcount()) & ~std::size_t(3);
            for (std::size_t at = 0; at < n; at += 4) {
                const auto b = static_cast<std::uint8_t>(buf[at]);
                if ((b & 0x80) == 0) ++events[(b >> 1) & 63];
            }
        }
        fs::remove(entry.path());  // the disk's room for the next run
    }
    ASSERT_GE(files, 1);
    std::uint64_t total = 0;
    for (int ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(singles[ch], events[ch]) << "channel " << ch;
        total += events[ch];
    }
    for (int ch = 16; ch < 64; ++ch) EXPECT_EQ(events[ch], 0u) << "channel " << ch;
    EXPECT_GT(total, 100000u) << "the stream ran";
}

INSTANTIATE_TEST_SUITE_P(Strategies, LiveAtFullRate, ::testing::Values(1, 12));

}  // namespace
