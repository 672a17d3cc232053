// T1 frame decoding. The expected histograms below were worked out by hand
// from the smoothing rules (five-bin windows at code 0, three-bin windows at
// code 1, shorter windows at both ends, integer division), not computed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "T1TestFrames.h"
#include "t1/PlrnT1Frame.h"

using plrn::AddPairFrame;
using plrn::AddSequentialFrame;
using plrn::CT1ChannelStatus;

using namespace t1test;

namespace {

CT1ChannelStatus Status(int channel = 2) { return CT1ChannelStatus(0, 0, channel, 0x10000); }

struct SeqCase {
    const char* name;
    int code;
    int frames;  // the same frame added this many times
    std::vector<std::uint64_t> expectedHead;
    std::uint64_t peak;
    std::int32_t peakBin;
};

}  // namespace

// Counts 3, 6, 9, 12, 15, 18 on bins 0..5, then the trailer.
TEST(T1Frame, SequentialSmoothingByResolutionCode) {
    const SeqCase cases[] = {
        // Code 0: bin 0 = mean of 0..2, bin 1 = mean of 0..3, then centred
        // five-bin means; bins 4 and 5 keep their sums (the trailer came before
        // their windows were complete).
        {"code0 once", 0, 1, {6, 7, 9, 12, 15, 18}, 18, 5},
        // A second frame adds to the smoothed values, then smooths the
        // cumulative raw counts 6, 12, ..., 36 again.
        {"code0 twice", 0, 2, {12, 15, 18, 24, 30, 36}, 36, 5},
        // Code 1: bin 0 = mean of 0..1, then centred three-bin means; bin 5 keeps
        // its sum.
        {"code1 once", 1, 1, {4, 6, 9, 12, 15, 18}, 18, 5},
        {"code2 plain", 2, 1, {3, 6, 9, 12, 15, 18}, 18, 5},
        {"code5 plain", 5, 2, {6, 12, 18, 24, 30, 36}, 36, 5},
    };
    const auto frame = SeqFrame({3, 6, 9, 12, 15, 18}, true, true);
    for (const SeqCase& c : cases) {
        SCOPED_TRACE(c.name);
        CT1ChannelStatus s = Status();
        for (int k = 0; k < c.frames; ++k)
            ASSERT_TRUE(AddSequentialFrame(s, c.code, frame.data(), frame.size()));
        for (std::size_t i = 0; i < c.expectedHead.size(); ++i)
            EXPECT_EQ(s.histogram[i], c.expectedHead[i]) << i;
        EXPECT_EQ(s.histogram[6], 0u);
        EXPECT_EQ(s.peak, c.peak);
        EXPECT_EQ(s.peakBin, c.peakBin);
        EXPECT_EQ(s.topBin, 5u);
    }
}

// A frame that fills all 65,536 bins, zero except 5, 10, 15, 20, 25, 30 on the
// last six: the last two smoothed bins use the shorter end windows.
TEST(T1Frame, SequentialEndWindows) {
    std::vector<std::uint32_t> counts(0x10000, 0);
    for (int k = 0; k < 6; ++k) counts[0x10000 - 6 + k] = 5u * (k + 1);
    const auto frame = SeqFrame(counts, true, true);
    struct Case {
        int code;
        std::vector<std::uint64_t> tail;  // bins 65528..65535
    };
    const Case cases[] = {
        // 65533: (10+15+20)/3; 65532: (5+10+15+20)/4; 65531: (0+5+10+15+20)/5 ...
        {0, {1, 3, 6, 10, 12, 15, 25, 30}},
        // 65534: (20+25)/2; 65533: (15+20+25)/3; ... 65529: (0+0+5)/3
        {1, {0, 1, 5, 10, 15, 20, 22, 30}},
        {2, {0, 0, 5, 10, 15, 20, 25, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CT1ChannelStatus s = Status();
        ASSERT_TRUE(AddSequentialFrame(s, c.code, frame.data(), frame.size()));
        for (std::size_t k = 0; k < c.tail.size(); ++k)
            EXPECT_EQ(s.histogram[0x10000 - 8 + k], c.tail[k]) << k;
        EXPECT_EQ(s.topBin, 0xFFFFu);
        EXPECT_EQ(s.peak, 30u);
        EXPECT_EQ(s.peakBin, 0xFFFF);
    }
}

TEST(T1Frame, SequentialHeaderTrailerAndShortFrames) {
    // Without the header the counts start at word 0; a header of another
    // channel is a count.
    {
        CT1ChannelStatus s = Status(2);
        const auto f = SeqFrame({7, 8}, false, true);
        ASSERT_TRUE(AddSequentialFrame(s, 2, f.data(), f.size()));
        EXPECT_EQ(s.histogram[0], 7u);
        EXPECT_EQ(s.histogram[1], 8u);
    }
    {
        CT1ChannelStatus s = Status(3);
        const auto f = SeqFrame({7}, true, true, 2);
        ASSERT_TRUE(AddSequentialFrame(s, 2, f.data(), f.size()));
        EXPECT_EQ(s.histogram[0], Header(0, 2));
        EXPECT_EQ(s.histogram[1], 7u);
    }
    // A 1000-bin frame in a 65,536-bin request: the trailer after word 1000
    // ends it.
    {
        CT1ChannelStatus s = Status();
        std::vector<std::uint8_t> f = SeqFrame(std::vector<std::uint32_t>(1000, 1), true, true);
        f.resize(plrn::T1FrameBytes(0x10000), 0);
        ASSERT_TRUE(AddSequentialFrame(s, 2, f.data(), f.size()));
        EXPECT_EQ(s.histogram[999], 1u);
        EXPECT_EQ(s.histogram[1000], 0u);
        EXPECT_EQ(s.topBin, 999u);
    }
    // No trailer: missing words count 0 and smoothing runs on to the end.
    {
        CT1ChannelStatus s = Status();
        const auto f = SeqFrame({30, 60, 90}, true, false);
        ASSERT_TRUE(AddSequentialFrame(s, 0, f.data(), f.size()));
        const std::uint64_t expected[] = {60, 45, 36, 30, 18, 0};  // /3, /4, then /5 windows
        for (int i = 0; i < 6; ++i) EXPECT_EQ(s.histogram[i], expected[i]) << i;
        EXPECT_EQ(s.topBin, 2u);  // taken when each bin received its count
    }
    // No data.
    {
        CT1ChannelStatus s = Status();
        const std::uint8_t byte = 0;
        EXPECT_FALSE(AddSequentialFrame(s, 0, nullptr, 8));
        EXPECT_FALSE(AddSequentialFrame(s, 0, &byte, 0));
    }
}

TEST(T1Frame, PairLayoutAddsCountsToTheirBins) {
    CT1ChannelStatus s(0, 1, 3, 0x10000);
    // Entry 9 adds to bin 4 (which entry 4 also fills); entries 700 and 701
    // share the peak (the first one wins); entry 65535 sits in the last bin.
    const auto f = PairFrame(
        1, 3, {{4, {5, 4}}, {9, {6, 4}}, {700, {40, 700}}, {701, {40, 701}}, {0xFFFF, {1, 0xFFFF}}});
    ASSERT_TRUE(AddPairFrame(s, 1, f.data(), f.size()));
    EXPECT_EQ(s.histogram[4], 11u);
    EXPECT_EQ(s.histogram[9], 0u);
    EXPECT_EQ(s.peak, 40u);
    EXPECT_EQ(s.peakBin, 700);
    EXPECT_EQ(s.topBin, 0xFFFFu);
    // A second round accumulates; the peak moves to bin 4.
    const auto g = PairFrame(1, 3, {{4, {60, 4}}});
    ASSERT_TRUE(AddPairFrame(s, 1, g.data(), g.size()));
    EXPECT_EQ(s.histogram[4], 71u);
    EXPECT_EQ(s.peak, 71u);
    EXPECT_EQ(s.peakBin, 4);
}

TEST(T1Frame, PairLayoutRefusesForeignAndBrokenFrames) {
    const PairEntries one = {{10, {3, 10}}};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
    };
    std::vector<Case> cases = {
        {"other board", PairFrame(0, 3, one)},
        {"other channel", PairFrame(1, 2, one)},
        {"no trailer", PairFrame(1, 3, one, false)},
    };
    // The last received word must be the trailer: a frame cut short is refused.
    auto cut = PairFrame(1, 3, one);
    cut.resize(cut.size() - 4);
    cases.push_back({"cut", cut});
    cases.push_back({"header only", {0xEB, 0x91, 0xBA, 0x30}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CT1ChannelStatus s(0, 1, 3, 0x10000);
        EXPECT_FALSE(AddPairFrame(s, 1, c.frame.data(), c.frame.size()));
        EXPECT_EQ(s.histogram[10], 0u);
        EXPECT_EQ(s.peak, 0u);
    }
    // A short frame that ends with the trailer adds the entries before it,
    // never the trailer itself.
    std::vector<std::uint8_t> shortFrame;
    PutWord(&shortFrame, Header(1, 3));
    PutWord(&shortFrame, (9u << 16) | 2u);
    PutWord(&shortFrame, kTrailer);
    CT1ChannelStatus s(0, 1, 3, 0x10000);
    ASSERT_TRUE(AddPairFrame(s, 1, shortFrame.data(), shortFrame.size()));
    EXPECT_EQ(s.histogram[2], 9u);
    EXPECT_EQ(s.histogram[0xEEDD], 0u);
    EXPECT_EQ(s.topBin, 2u);
}
