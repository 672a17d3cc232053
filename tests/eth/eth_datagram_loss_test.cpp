// Runs over the Ethernet link through the library's exports against plrnsim
// when single datagrams go astray between them: a T1 start, a histogram
// request, a T2 start or a T2 stop lost on its way to the instrument, a T1
// frame's first datagram lost on its way back, ready replies held back
// 0.7 s or 1 s (and everything behind them). Each run ends with its own
// reason and every byte, or as a transfer failure with the instrument kept
// (DevConnected 1); a T1 round is never counted twice (a lost start shows
// as the last round's frame sent again, which is not counted), and no frame
// is asked for before its round reported ready. One case per process (the library
// lives once per process); each row is its own test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "LibraryOnSim.h"
#include "RecordingTestUtil.h"
#include "T1SimTruth.h"
#include "plrnkvtm.h"

using plrn::test::ReadFileBytes;
using plrn::test::ReadFileText;
using plrn::test::ReadSegmentsInOrder;

namespace {

constexpr std::size_t kBins = 0x10000;
constexpr std::size_t kFrameBytes = kBins * 4 + 8;

struct LossRow {
    const char* name;
    int task;            // 1 T1, 2 T2
    const char* fault;   // the emulator's fault rule
    int lostFrame;       // T1: the frame (in sending order) that never arrives whole; -1 none
    const char* logged;  // a line the library writes about it (null: none asked for)
    int sentAgain;       // T1: frames of a round already read that the emulator sent again
};

void PrintTo(const LossRow& r, std::ostream* os) { *os << r.name; }

class DatagramLoss : public plrn::test::LibraryOnSimTest, public ::testing::WithParamInterface<LossRow> {
protected:
    DatagramLoss() : LibraryOnSimTest({.prefix = "plrn-eth-loss", .ownProcess = true, .workIn = true}) {}
    void TearDown() override {
        if (m_dir.empty()) return;  // skipped
        UnInitDll();
        SimFixture::TearDown();
    }

    // T1: RQ5040, channels 1 and 2 of board 0, 12 rounds of 100 ms, raw
    // frames. T2: 1 s into raw files.
    void Configure(int task) {
        ASSERT_NO_FATAL_FAILURE(ConfigureRawRun(task, task == 1 ? 1.2f : 1.0f));
        ASSERT_EQ(SetMaxFileSize(0, 0, 512, 100), 0);
    }

    std::vector<std::uint8_t> Written() { return ReadSegmentsInOrder(m_data); }
};

TEST_P(DatagramLoss, RunEndsWholeOrFailsWithTheInstrumentKept) {
    const LossRow row = GetParam();
    std::vector<std::string> extra = {"--fault", row.fault};
    if (row.task == 1) extra.insert(extra.end(), {"--t1-truth-out", m_truth, "--rate", "2e5"});
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", false, extra));
    ASSERT_NO_FATAL_FAILURE(Configure(row.task));
    ASSERT_EQ(StartTask(static_cast<unsigned>(row.task)), 0);
    ASSERT_TRUE(WaitIdle()) << "the run did not end";
    int reason = 0;
    std::uint64_t detail = 99;
    ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
    EXPECT_TRUE(DevConnected(0)) << "the instrument answers: it is kept";
    const std::string log = ReadFileText("log.txt");
    if (row.logged != nullptr) {
        EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    }
    m_sim.Stop();  // its files are complete
    EXPECT_EQ(m_sim.Stderr().find("before its round was ready"), std::string::npos) << m_sim.Stderr();

    const auto sent = ReadFileBytes(m_stream);
    const auto written = Written();
    if (reason != PLRN_RUN_END_CONDITION) {
        // Only as a transfer failure, with the instrument kept.
        EXPECT_EQ(reason, PLRN_RUN_END_TRANSFER_FAILED) << log;
        GTEST_SKIP() << "ended as a transfer failure; the instrument kept";
    }
    if (row.task == 2) {
        ASSERT_GT(sent.size(), 0u);
        EXPECT_TRUE(written == sent) << "written " << written.size() << " sent " << sent.size();
        return;
    }

    // T1: every frame that arrived is in the file and the histograms, once;
    // a round of a channel sent again (its start was lost) is not counted;
    // every round ran.
    const auto truth = t1test::ReadTruth(m_truth);
    std::vector<t1test::TruthFrame> arrived;
    std::vector<std::uint8_t> arrivedBytes;
    ASSERT_EQ(sent.size(), truth.size() * kFrameBytes);
    std::set<std::tuple<int, int, std::uint64_t>> rounds;
    int again = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        if (static_cast<int>(i) == row.lostFrame) continue;
        if (!rounds.insert({truth[i].board, truth[i].channel, truth[i].round}).second) {
            ++again;
            continue;
        }
        arrived.push_back(truth[i]);
        const auto at = sent.begin() + static_cast<std::ptrdiff_t>(i * kFrameBytes);
        arrivedBytes.insert(arrivedBytes.end(), at, at + static_cast<std::ptrdiff_t>(kFrameBytes));
    }
    EXPECT_EQ(again, row.sentAgain);
    EXPECT_EQ(arrived.size(), 2u * 12u);
    int peakBin = 0, lastBin = 0, doneRounds = 0;
    std::uint64_t peak = 0;
    char name[256];
    ASSERT_EQ(GetT1Status(&peakBin, &lastBin, &peak, &doneRounds, name), 0);
    EXPECT_EQ(doneRounds, 12);
    EXPECT_TRUE(written == arrivedBytes)
        << "written " << written.size() << " arrived " << arrivedBytes.size();
    const t1test::ExpectedRun e = t1test::ExpectedFromTruth(arrived, kBins);
    std::vector<std::uint64_t> h(kBins);
    for (const auto& [key, sums] : e.sums) {
        ASSERT_EQ(GetT1Data(0, static_cast<unsigned>(key.second), h.data()), 0);
        EXPECT_TRUE(h == sums) << "channel " << key.second;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DatagramLoss,
    ::testing::Values(
        LossRow{"T1StartLost", 1, "drop-request,word=EB90A080,skip=4,count=1", -1,
                "(the start did not arrive); start sent again", 1},
        LossRow{"T1HistogramRequestLost", 1, "drop-request,word=EB90BA10,skip=2,count=1", -1,
                "sent no T1 frame: request EB90BA10 sent again", 0},
        LossRow{"T1FrameHeadLost", 1, "drop-frame-head,skip=5,count=1", 5, "sent no T1 frame", 0},
        LossRow{"T1ReadyRepliesHeld700ms", 1, "late-reply,word=EB90B081,skip=1,every=3,count=3,delay-ms=700",
                -1, nullptr, 0},
        LossRow{"T1ReadyRepliesHeld1s", 1, "late-reply,word=EB90B081,skip=2,every=4,count=3,delay-ms=1000",
                -1, nullptr, 0},
        LossRow{"T2StartLost", 2, "drop-request,word=EB90B712,count=1", -1,
                "sent no stream after its start: start sent again", 0},
        LossRow{"T2StopLost", 2, "drop-request,word=EB90B702,skip=1,count=1", -1, "stop sent again", 0}),
    [](const ::testing::TestParamInfo<LossRow>& info) { return std::string(info.param.name); });

}  // namespace
