// The channel table of a T1 run: frames reach their channel, the overall
// peak and top bin, the histogram copy, the text file.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "T1TestFrames.h"
#include "t1/PlrnT1Histograms.h"
#include "t1/PlrnT1Text.h"

using namespace t1test;
using plrn::CT1Histograms;

namespace {

std::string ReadGolden(const std::string& name) {
    std::ifstream in(std::string(PLRN_SOURCE_DIR) + "/tests/t1/data/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The text of a T1 run; the write numbered `failAt` (from 1) fails.
struct Written {
    std::string text;
    int writes = 0;
    std::uint64_t bytes = 0;
    bool ok = false;
};
Written WriteText(const plrn::T1TextSource& s, const CT1Histograms& t, int failAt = 0) {
    Written w;
    w.ok = plrn::WriteT1Text(
        s, t,
        [&](const char* d, std::size_t n) {
            if (++w.writes == failAt) return false;
            w.text.append(d, n);
            return true;
        },
        &w.bytes);
    return w;
}

}  // namespace

TEST(T1Histograms, FramesReachTheirChannelAndTheOverallPeak) {
    // VN3820 geometry: 8 boards of 8 slots; board 2 channel 5 and board 0
    // channel 1 enabled.
    CT1Histograms t(0, 8, 8, 0, (1ull << 21) | (1ull << 1), false);
    EXPECT_EQ(t.Bins(), 0x10000u);
    // Refused: a frame asked of board 2 but headed for board 1; no board 8;
    // no slot 8.
    const auto foreign = PairFrame(1, 5, {{3, {9, 3}}});
    EXPECT_FALSE(t.AddFrame(2, 5, 0, foreign.data(), foreign.size()));
    const auto board8 = PairFrame(8, 0, {});
    EXPECT_FALSE(t.AddFrame(8, 0, 0, board8.data(), board8.size()));
    const auto slot8 = PairFrame(0, 8, {});
    EXPECT_FALSE(t.AddFrame(0, 8, 0, slot8.data(), slot8.size()));
    EXPECT_EQ(t.GetSummary().peak, 0u);

    const auto a = PairFrame(2, 5, {{3, {9, 3}}, {900, {1, 900}}});
    ASSERT_TRUE(t.AddFrame(2, 5, 0, a.data(), a.size()));
    auto sum = t.GetSummary();
    EXPECT_EQ(sum.peak, 9u);
    EXPECT_EQ(sum.peakBin, 3u);
    EXPECT_EQ(sum.topBin, 900u);
    // An equal peak elsewhere does not move the overall peak; the top bin
    // is the highest over all channels.
    const auto b = PairFrame(0, 1, {{40, {9, 40}}, {70, {2, 70}}});
    ASSERT_TRUE(t.AddFrame(0, 1, 0, b.data(), b.size()));
    sum = t.GetSummary();
    EXPECT_EQ(sum.peakBin, 3u);
    EXPECT_EQ(sum.topBin, 900u);
    EXPECT_EQ(t.FindOverallPeak().channel, 1);  // ties: the first in table order (board 0)
    EXPECT_EQ(t.FindOverallPeak().peakBin, 40);
    ASSERT_TRUE(t.AddFrame(0, 1, 0, b.data(), b.size()));
    sum = t.GetSummary();
    EXPECT_EQ(sum.peak, 18u);
    EXPECT_EQ(sum.peakBin, 40u);
    EXPECT_EQ(t.OverallPeak(), 18u);

    std::vector<std::uint64_t> h(t.Bins(), 7);
    ASSERT_TRUE(t.CopyHistogram(2, 5, h.data()));
    EXPECT_EQ(h[3], 9u);
    EXPECT_EQ(h[900], 1u);
    EXPECT_EQ(h[40], 0u);
    EXPECT_FALSE(t.CopyHistogram(8, 0, h.data()));
}

TEST(T1Histograms, CopyKeysBySixteenOnTheVn48Family) {
    // VN48(16x): one board of 16 slots; channel 12 is key 12.
    CT1Histograms seq(0, 1, 16, 1000, 1ull << 12, true);
    const auto f = SeqFrame({4, 5}, true, true, 12);
    ASSERT_TRUE(seq.AddFrame(0, 12, 2, f.data(), f.size()));
    std::vector<std::uint64_t> h(seq.Bins());
    ASSERT_TRUE(seq.CopyHistogram(0, 12, h.data()));
    EXPECT_EQ(h[1], 5u);
    EXPECT_FALSE(seq.CopyHistogram(1, 12, h.data()));  // key 28
    // RQ5040: one board of 4 slots; board 1 channel 0 is key 8, not slot 4.
    CT1Histograms pairs(0, 1, 4, 0, 0xF, false);
    EXPECT_TRUE(pairs.CopyHistogram(0, 3, h.data()));
    EXPECT_FALSE(pairs.CopyHistogram(1, 0, h.data()));
}

// Copies taken while frames are added hold whole frames: each frame adds 1
// to every bin, so every copy is flat.
TEST(T1Histograms, CopiesNeverMixTwoFrames) {
    CT1Histograms t(0, 1, 2, 0, 0x1, true);
    std::vector<std::uint32_t> ones(0x10000, 1);
    const auto frame = SeqFrame(ones, true, true, 0);
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        std::vector<std::uint64_t> h(t.Bins());
        while (!done.load()) {
            ASSERT_TRUE(t.CopyHistogram(0, 0, h.data()));
            if (h.front() != h.back()) mixed.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(t.AddFrame(0, 0, 2, frame.data(), frame.size()));
    done = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(t.GetSummary().peak, 200u);
}

TEST(T1Text, MatchesTheGoldenFiles) {
    {
        // VN48(16x) with only channels 9 and 11: the board line lists them.
        CT1Histograms t(0, 1, 16, 4, (1ull << 8) | (1ull << 10), true);
        const auto ch9 = SeqFrame({0, 5, 9, 2}, true, true, 8);
        const auto ch11 = SeqFrame({1, 9, 3, 0}, true, true, 10);
        ASSERT_TRUE(t.AddFrame(0, 8, 2, ch9.data(), ch9.size()));
        ASSERT_TRUE(t.AddFrame(0, 10, 2, ch11.data(), ch11.size()));
        plrn::T1TextSource s;
        s.deviceName = "VN48(16x)";
        s.firmware = "1.2.0.3";
        s.boardCount = 1;
        s.slots = 16;
        s.channelMask = (1ull << 8) | (1ull << 10);
        s.startFreqDiv = 1;
        s.timeWindowRes = 2;
        s.blockedWindow = 300;
        s.startThreshold = 0xF9C;  // negative: (4096 - 3996) / -0.4096
        s.stopThreshold = 41;
        s.binCode = 2;
        s.rows = 4;
        const Written w = WriteText(s, t);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.text, ReadGolden("vn48_16x_high_channels.txt"));
        EXPECT_EQ(w.bytes, w.text.size());
    }
    {
        // VN3820, boards A and C; equal peaks: the MAX line names board A.
        CT1Histograms t(0, 8, 8, 0, 1ull | (1ull << 23), false);
        const auto a = PairFrame(0, 0, {{1, {7, 1}}});
        const auto c = PairFrame(2, 7, {{2, {7, 2}}});
        ASSERT_TRUE(t.AddFrame(2, 7, 0, c.data(), c.size()));
        ASSERT_TRUE(t.AddFrame(0, 0, 0, a.data(), a.size()));
        plrn::T1TextSource s;
        s.deviceName = "VN3820";
        s.firmware = "20240612";
        s.boardCount = 8;
        s.slots = 8;
        s.channelMask = 1ull | (1ull << 23);
        s.rows = 3;
        const Written w = WriteText(s, t);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.text, ReadGolden("vn3820_two_boards.txt"));
        EXPECT_EQ(w.writes, 3);  // header with the MAX line, then one write per section
        // A failed write ends the text: what was written stays.
        const Written cut = WriteText(s, t, 2);
        EXPECT_FALSE(cut.ok);
        EXPECT_EQ(cut.writes, 2);
        EXPECT_EQ(cut.bytes, cut.text.size());
        EXPECT_EQ(w.text.rfind(cut.text, 0), 0u);
        const std::string maxLine = "MAX(For All Channels) @1 ps on CHANNEL:CH1\n\n";
        ASSERT_GE(cut.text.size(), maxLine.size());
        EXPECT_EQ(cut.text.substr(cut.text.size() - maxLine.size()), maxLine);
    }
}
