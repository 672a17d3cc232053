// T1 rounds of the emulator: ready register, frames in both layouts made
// from the ground truth it reports, the never-ready fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SimTestUtil.h"

using namespace plrn::sim;
using namespace plrn::test;

namespace {

constexpr std::uint32_t kTrailer = 0xAAEEEEDDu;

struct Round {
    std::vector<std::uint8_t> frame;
    std::vector<T1Truth> truths;
};

// Starts a round on `board` with `target` and a 20 ms interval, waits for
// the ready bits, then fetches channel `channel`'s frame.
Round RunRound(SimInstrument& inst, std::vector<T1Truth>* told, int board, int channel, std::uint32_t target,
               std::uint32_t mask) {
    Write(inst, WireWord(reg::kT1StartParam, board), target);
    Write(inst, WireWord(reg::kT1Interval, board), 20);
    Write(inst, WireWord(reg::kT1Start, board), mask);
    EXPECT_EQ(Read(inst, WireWord(reg::kT1Ready, board)), 0u);  // the interval has not passed yet
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Read(inst, WireWord(reg::kT1Ready, board)), mask);
    Command(inst, WireWord(static_cast<std::uint8_t>(0), board, channel, kClassT1));
    Round r;
    EXPECT_TRUE(inst.PopT1Frame(&r.frame));
    EXPECT_FALSE(inst.PopT1Frame(&r.frame)) << "one frame per request";
    r.truths = *told;
    told->clear();
    return r;
}

}  // namespace

TEST(SimT1, FramesAreTheReportedTruthInTheModelsLayout) {
    struct Case {
        Model model;
        int board;
        std::uint32_t bins;  // VN48 bin-count register
        std::uint32_t target;
        std::size_t expectedBins;
        bool capped;  // the highest bin reaches the target (else it passes 0xFFFF)
    };
    const Case cases[] = {
        {Model::RQ5080, 0, 0, 50, 0x10000, true},
        {Model::RQ5080, 0, 0, 0x100000, 0x10000, true},  // pairs carry at most 0xFFFF per bin
        {Model::VN3820, 7, 0, 50, 0x10000, true},
        {Model::VN48_16, 0, 1000, 50, 1000, true},
        {Model::VN48_4, 0, 0x10000, 0x100000, 0x10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(InfoOf(c.model).name);
        InstrumentConfig cfg = FastConfig(c.model, 11);
        cfg.physics.defaultRateHz = 4e10;  // some 110,000 counts in the highest 1 ps bin
        SimInstrument inst(cfg);
        std::vector<T1Truth> told;
        inst.SetT1TruthSink([&](const T1Truth& t) { told.push_back(t); });
        if (c.bins != 0) Write(inst, WireWord(reg::kT1BinSize), c.bins);
        for (std::uint64_t round = 0; round < 2; ++round) {
            const Round r = RunRound(inst, &told, c.board, 3, c.target, 0xF);
            ASSERT_EQ(r.truths.size(), 1u);
            const T1Truth& t = r.truths[0];
            EXPECT_EQ(t.round, round);
            EXPECT_EQ(t.board, c.board);
            EXPECT_EQ(t.channel, 3);
            ASSERT_EQ(t.counts.size(), c.expectedBins);
            ASSERT_EQ(r.frame.size(), c.expectedBins * 4 + 8);
            EXPECT_EQ(BE(r.frame.data()), 0xEB90BA30u + (std::uint32_t(c.board) << 16));
            EXPECT_EQ(BE(r.frame.data() + r.frame.size() - 4), kTrailer);
            const bool pairs = !InfoOf(c.model).packageStream;
            for (std::size_t i = 0; i < c.expectedBins; ++i) {
                const std::uint32_t w = BE(r.frame.data() + 4 + 4 * i);
                ASSERT_EQ(pairs ? w >> 16 : w, t.counts[i]) << i;
                if (pairs) {
                    ASSERT_EQ(w & 0xFFFF, i);
                }
            }
            // The round stopped once its highest bin reached the target.
            const std::uint32_t highest = *std::max_element(t.counts.begin(), t.counts.end());
            if (c.capped) {
                EXPECT_EQ(highest, pairs ? std::min<std::uint32_t>(c.target, 0xFFFF) : c.target);
            } else {
                EXPECT_GT(highest, 0xFFFFu);
                EXPECT_LT(highest, c.target);
            }
        }
    }
}

TEST(SimT1, RoundsFollowTheSeedAndTheRate) {
    auto counts = [](std::uint64_t seed, double rate, int round) {
        InstrumentConfig cfg = FastConfig(Model::RQ5040, seed);
        cfg.physics.defaultRateHz = rate;
        SimInstrument inst(cfg);
        std::vector<T1Truth> told;
        inst.SetT1TruthSink([&](const T1Truth& t) { told.push_back(t); });
        std::vector<std::uint32_t> out;
        for (int k = 0; k <= round; ++k) out = RunRound(inst, &told, 0, 1, 60000, 0x3).truths.at(0).counts;
        return out;
    };
    const auto a = counts(5, 1e6, 0);
    EXPECT_EQ(a, counts(5, 1e6, 0));  // seeded
    EXPECT_NE(a, counts(6, 1e6, 0));
    EXPECT_NE(a, counts(5, 1e6, 1));  // each round its own
    // 1e6 events/s for 20 ms: about 20,000 counts; channel 1 rises 1 ns
    // after the sync, at bin 62 of the RQ5040's 16 ps (before it only the
    // 1 % background).
    std::uint64_t total = 0, early = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        total += a[i];
        if (i < 62) early += a[i];
    }
    EXPECT_GT(total, 19000u);
    EXPECT_LT(total, 21000u);
    EXPECT_LT(early, 20u);
    const auto peak = std::max_element(a.begin(), a.end()) - a.begin();
    EXPECT_GE(peak, 62);
    EXPECT_LT(peak, 62 + 100);
}

// Histogram bins are the board's time-window resolution: the same decay
// (channel 1: from 1 ns on, 6.4 ns time constant, mean 7.4 ns after the
// sync) lands in other bins at another code, also one below the model's
// list (1 << code ps, as written).
TEST(SimT1, BinsAreTheBoardsTimeWindowResolution) {
    struct Case {
        Model model;
        int board;
        std::optional<std::uint32_t> written;  // code written to the board (none: the default)
        std::uint32_t binPs;
    };
    const Case cases[] = {
        {Model::RQ5040, 0, std::nullopt, 16},
        {Model::RQ5040, 0, 7, 128},
        {Model::RQ5040, 0, 2, 4},
        {Model::RQ5080, 0, std::nullopt, 64},
        {Model::VN3820, 2, std::nullopt, 64},
        {Model::VN3820, 2, 9, 512},
        {Model::VN48_4, 0, std::nullopt, 1},
        {Model::VN48_4, 0, 3, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(InfoOf(c.model).name) + " " + std::to_string(c.binPs) + " ps");
        InstrumentConfig cfg = FastConfig(c.model, 5);
        cfg.physics.defaultRateHz = 1e7;
        SimInstrument inst(cfg);
        std::vector<T1Truth> told;
        inst.SetT1TruthSink([&](const T1Truth& t) { told.push_back(t); });
        if (c.written) Write(inst, WireWord(reg::kTimeWindowRes, c.board), *c.written);
        const std::vector<std::uint32_t> h =
            RunRound(inst, &told, c.board, 1, 0x100000, 0x3).truths.at(0).counts;
        // The mean time of the counts in the first 60 ns, bins taken at their
        // centres, less the flat background (as the last bins hold it).
        double background = 0;
        for (std::size_t i = h.size() - 4096; i < h.size(); ++i) background += h[i] / 4096.0;
        double sum = 0, weighted = 0;
        for (std::size_t i = 0; i < h.size() && (i + 1) * c.binPs <= 60000; ++i) {
            sum += h[i] - background;
            weighted += (h[i] - background) * (i + 0.5) * c.binPs;
        }
        ASSERT_GT(sum, 100000);
        EXPECT_NEAR(weighted / sum, 7400, 100 + c.binPs / 2);
        // Nothing but the 1 % background (spread over every bin) before the rise.
        double total = 0, early = 0;
        std::size_t earlyBins = 0;
        for (std::uint32_t v : h) total += v;
        for (; (earlyBins + 1) * c.binPs <= 1000; ++earlyBins) early += h[earlyBins];
        EXPECT_LT(early, 0.02 * total * earlyBins / h.size() + 10);
    }
}

TEST(SimT1, NeverReadyFaultKeepsTheReadyBitsClear) {
    InstrumentConfig cfg = FastConfig(Model::VN3820);
    FaultRule rule;
    rule.kind = FaultKind::NeverReady;
    rule.skip = 1;  // the second round hangs
    cfg.faults.rules.push_back(rule);
    SimInstrument inst(cfg);
    const std::uint32_t board2 = WireWord(reg::kT1Ready, 2);
    for (int round = 0; round < 2; ++round) {
        Write(inst, WireWord(reg::kT1Interval, 2), 1);
        Write(inst, WireWord(reg::kT1Start, 2), 0x81);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(Read(inst, board2), round == 0 ? 0x81u : 0u) << round;
    }
    FaultRule parsed;
    std::string error;
    ASSERT_TRUE(ParseFaultRule("never-ready,skip=3", &parsed, &error)) << error;
    EXPECT_EQ(parsed.kind, FaultKind::NeverReady);
    EXPECT_EQ(parsed.skip, 3u);
}

TEST(SimT1, TruthRecord) {
    T1Truth t;
    t.round = 4;
    t.board = 1;
    t.channel = 2;
    t.counts = {0, 0x01020304};
    const std::vector<std::uint8_t> expected = {1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0,
                                                2, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1};
    EXPECT_EQ(T1TruthRecord(t), expected);
}

// With ready-at-target a channel whose highest bin reaches the round's
// target long before the interval's end is ready at once; one that does
// not, at the end of the interval; its frame holds the target.
TEST(SimT1, ReadyAtTargetRaisesTheChannelsThatReachedIt) {
    InstrumentConfig cfg;
    cfg.model = Model::RQ5040;
    cfg.t1ReadyAtTarget = true;
    cfg.physics.defaultRateHz = 1e9;
    cfg.physics.channelRateHz = {-1, 10};  // channel 1: ten counts per second
    SimInstrument inst(cfg);
    std::vector<T1Truth> told;
    inst.SetT1TruthSink([&told](const T1Truth& t) { told.push_back(t); });
    Write(inst, WireWord(reg::kTimeWindowRes), 12);
    Write(inst, WireWord(reg::kT1StartParam), 3000);
    Write(inst, WireWord(reg::kT1Interval), 300);
    Write(inst, WireWord(reg::kT1Start), 0x3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // microseconds would do
    EXPECT_EQ(Read(inst, WireWord(reg::kT1Ready)), 0x1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(320));
    EXPECT_EQ(Read(inst, WireWord(reg::kT1Ready)), 0x3u);
    Command(inst, WireWord(static_cast<std::uint8_t>(0), 0, 0, kClassT1));
    std::vector<std::uint8_t> frame;
    ASSERT_TRUE(inst.PopT1Frame(&frame));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(*std::max_element(told[0].counts.begin(), told[0].counts.end()), 3000u);
}
