// T1 runs through the exports against plrnsim when ready replies go astray
// on the Ethernet link (lost at random, or single ones held back while the
// later ones pass), and against an instrument that raises ready as soon as
// a round's target is reached (both faces). Every run ends at its own end,
// every round is read once and after its interval, and the histograms are
// the emulator's truth. One case per process.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Link.h"
#include "T1E2E.h"

using plrn::test::Link;
using plrn::test::ReadFileText;
using namespace t1test;

namespace {

class T1EthReplies : public T1E2EFixture {
protected:
    T1EthReplies() : T1E2EFixture({.prefix = "plrn-t1-replies", .ownProcess = true, .workIn = true}) {}

    // The run ended at its condition with `rounds` rounds, each frame the
    // emulator sent for a round counted once (a frame sent again for a
    // round already read was the last round's, and not counted), the
    // histograms equal to the truth, and no frame asked for before its round
    // was ready.
    void ExpectWholeRun(int rounds, int channels) {
        int reason = -1;
        std::uint64_t detail = 0;
        ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
        EXPECT_EQ(reason, PLRN_RUN_END_CONDITION) << ReadFileText("log.txt");
        EXPECT_EQ(m_sim.Stderr().find("before its round was ready"), std::string::npos) << m_sim.Stderr();
        std::vector<TruthFrame> counted;
        std::set<std::tuple<int, int, std::uint64_t>> seen;
        for (TruthFrame& f : ReadTruth(m_truth))
            if (seen.insert({f.board, f.channel, f.round}).second) counted.push_back(std::move(f));
        const ExpectedRun e = ExpectedFromTruth(counted, kBins);
        EXPECT_EQ(counted.size(), std::size_t(rounds) * std::size_t(channels));
        const Status st = ReadStatus();
        EXPECT_EQ(st.rounds, rounds);
        EXPECT_EQ(st.peak, e.peak);
        std::vector<std::uint64_t> h(kBins);
        for (const auto& [key, sums] : e.sums) {
            ASSERT_EQ(GetT1Data(0, static_cast<unsigned>(key.second), h.data()), 0);
            EXPECT_TRUE(h == sums) << "channel " << key.second;
        }
    }
};

struct ReplyRow {
    const char* name;
    const char* fault;
    float interval;  // s
    int rounds;
};

void PrintTo(const ReplyRow& r, std::ostream* os) { *os << r.name; }

class T1ReadyReplies : public T1EthReplies, public ::testing::WithParamInterface<ReplyRow> {};

// RQ5040 over UDP, channels 1 and 2, no files.
TEST_P(T1ReadyReplies, EveryRoundIsReadOnceAfterItsInterval) {
    const ReplyRow row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start("RQ5040,serial=1a2b", false, {"--rate", "2e5", "--fault", row.fault}));
    ASSERT_NO_FATAL_FAILURE(Configure(0, row.interval * float(row.rounds), row.interval, 4000000000ull, 0x3));
    ASSERT_NO_FATAL_FAILURE(RunToEnd());
    ASSERT_NO_FATAL_FAILURE(ExpectWholeRun(row.rounds, 2));
    // No start went out twice: the emulator's truth has every round once.
    EXPECT_EQ(Requests("EB 90 A0 80").size(), std::size_t(row.rounds));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, T1ReadyReplies,
    ::testing::Values(
        ReplyRow{"Lost1PercentAt10ms", "drop-reply,word=EB90B081,chance=0.01", 0.01f, 400},
        ReplyRow{"Lost1PercentAt100ms", "drop-reply,word=EB90B081,chance=0.01", 0.1f, 100},
        ReplyRow{"Held600ms", "hold-reply,word=EB90B081,skip=1,every=4,count=8,delay-ms=600", 0.1f, 30},
        ReplyRow{"Held800ms", "hold-reply,word=EB90B081,skip=2,every=5,count=8,delay-ms=800", 0.1f, 30},
        ReplyRow{"Held1s", "hold-reply,word=EB90B081,skip=1,every=3,count=8,delay-ms=1000", 0.1f, 30}),
    [](const ::testing::TestParamInfo<ReplyRow>& info) { return std::string(info.param.name); });

class T1FastReady : public T1EthReplies, public ::testing::WithParamInterface<Link> {};

INSTANTIATE_TEST_SUITE_P(Links, T1FastReady, PLRN_LINKS);

// The instrument raises ready microseconds after each start (4096 ps bins,
// 1e9 counts/s per channel, a max bar value of 3000): no round is taken for
// a lost start, and the run ends at its max bar value.
TEST_P(T1FastReady, RunEndsAtItsMaxBarValueWithoutASecondStart) {
    const bool usb = GetParam() == Link::Usb;
    ASSERT_NO_FATAL_FAILURE(
        Start("RQ5040,serial=1a2b,res=12", usb, {"--rate", "1e9", "--t1-ready-at-target"}));
    ASSERT_NO_FATAL_FAILURE(Configure(0, 5.0f, 0.1f, 3000, 0x3));
    ASSERT_NO_FATAL_FAILURE(RunToEnd());
    const Status st = ReadStatus();
    EXPECT_GE(st.peak, 3000u);
    ASSERT_GE(st.rounds, 1);
    ASSERT_NO_FATAL_FAILURE(ExpectWholeRun(st.rounds, 2));
    EXPECT_EQ(Requests("EB 90 A0 80").size(), std::size_t(st.rounds)) << "a start sent again";
    EXPECT_EQ(ReadFileText("log.txt").find("start sent again"), std::string::npos);
}

}  // namespace

// The first start of a run lost on its way: the instrument still holds the
// last round of the run before, ready. Its frames show it (the marks of the
// last frames outlive the run): they are not counted, the start is sent
// again, and the run counts its own rounds only.
TEST_F(T1EthReplies, ALostFirstStartShowsAsTheLastRunsFrames) {
    ASSERT_NO_FATAL_FAILURE(Start("RQ5040,serial=1a2b", false,
                                  {"--rate", "2e5", "--fault", "drop-request,word=EB90A080,skip=5,count=1"}));
    ASSERT_NO_FATAL_FAILURE(Configure(0, 0.5f, 0.1f, 4000000000ull, 0x3));
    ASSERT_EQ(StartTask(1), 0);
    ASSERT_TRUE(plrn::test::WaitUntil([] { return IsTaskCompleted() == 0; }, plrn::test::kRunWait));
    ASSERT_EQ(ReadStatus().rounds, 5);
    // A run leaves the channel enables cleared.
    ASSERT_NO_FATAL_FAILURE(Configure(0, 0.5f, 0.1f, 4000000000ull, 0x3));
    ASSERT_NO_FATAL_FAILURE(RunToEnd());
    EXPECT_NE(ReadFileText("log.txt").find("(the start did not arrive); start sent again"),
              std::string::npos);
    std::vector<TruthFrame> second;
    std::set<std::tuple<int, int, std::uint64_t>> seen;
    int again = 0;
    for (TruthFrame& f : ReadTruth(m_truth)) {
        if (!seen.insert({f.board, f.channel, f.round}).second) {
            ++again;
            continue;
        }
        if (f.round >= 5) second.push_back(std::move(f));
    }
    EXPECT_EQ(again, 1) << "the last run's frame asked for once more";
    ASSERT_EQ(second.size(), 10u);
    const Status st = ReadStatus();
    EXPECT_EQ(st.rounds, 5);
    const ExpectedRun e = ExpectedFromTruth(second, kBins);
    std::vector<std::uint64_t> h(kBins);
    for (const auto& [key, sums] : e.sums) {
        ASSERT_EQ(GetT1Data(0, static_cast<unsigned>(key.second), h.data()), 0);
        EXPECT_TRUE(h == sums) << "channel " << key.second;
    }
}
