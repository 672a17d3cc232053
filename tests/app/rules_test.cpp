// The main window's rules without a window: which page is where for a
// model and which task a start on each page runs, the coincidence page's
// strategies and the keys and values of its bar chart, and the channels a
// start gathers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "app/core/DevInfo.h"
#include "app/window/rules/ChannelSelection.h"
#include "app/window/rules/CoBarLayout.h"
#include "app/window/rules/CoStrategyRules.h"
#include "app/window/rules/TabPlan.h"

namespace {

// Each case gives the expected index of every page. Without the ITTR page, ittr is -1 and the
// coincidence and count monitor pages each move up one, from 4 and 5 to 3 and 4.
TEST(TabRules, PagesOfTheModelsWithAndWithoutAnIttrPage) {
    struct Case {
        bool ittrTab;
        int devParams, t1, tttr, ittr, coincidence, countMonitor;
    };
    for (const Case c : {Case{true, 0, 1, 2, 3, 4, 5}, Case{false, 0, 1, 2, -1, 3, 4}}) {
        const rules::TabPlan plan = rules::tabPlan(c.ittrTab);
        // The streamed flag tells which of the two cases failed.
        EXPECT_EQ(plan.devParams, c.devParams) << c.ittrTab;
        EXPECT_EQ(plan.t1, c.t1) << c.ittrTab;
        EXPECT_EQ(plan.tttr, c.tttr) << c.ittrTab;
        EXPECT_EQ(plan.ittr, c.ittr) << c.ittrTab;
        EXPECT_EQ(plan.coincidence, c.coincidence) << c.ittrTab;
        EXPECT_EQ(plan.countMonitor, c.countMonitor) << c.ittrTab;
    }
}

// expected[index + 1] holds the task for page index, so slot 0 is page -1. The coincidence page
// gives 4 at either index (4 with the ITTR page, 3 without), and the count monitor gives 40 at
// either index. Pages outside the plan, like -1 and 6, give their own index.
TEST(TabRules, TaskTypeOfEachPage) {
    // The TTTR window runs T3 (3) and the ITTR window the marker mode (7):
    // both differ from their page's index.
    constexpr int kTttrRun = 3;
    constexpr int kIttrRun = 7;
    struct Case {
        const char* name;
        bool ittrTab;
        bool windows;
        int expected[8];  // pages -1 .. 6
    };
    const Case cases[] = {
        {"ITTR page, windows made", true, true, {-1, 0, 1, 3, 7, 4, 40, 6}},
        {"ITTR page, no windows yet", true, false, {-1, 0, 1, 2, 3, 4, 40, 6}},
        {"no ITTR page, windows made", false, true, {-1, 0, 1, 3, 4, 40, 5, 6}},
        {"no ITTR page, no windows yet", false, false, {-1, 0, 1, 2, 4, 40, 5, 6}},
    };
    for (const Case& c : cases) {
        const rules::TabPlan plan = rules::tabPlan(c.ittrTab);
        // An empty optional stands for the TTTR or ITTR window not made yet. The page then gives
        // its own index, e.g. 2 and 3, instead of 3 and 7.
        const std::optional<int> tttr = c.windows ? std::optional<int>(kTttrRun) : std::nullopt;
        const std::optional<int> ittr = c.windows ? std::optional<int>(kIttrRun) : std::nullopt;
        for (int index = -1; index <= 6; ++index)
            EXPECT_EQ(rules::taskTypeOfTab(plan, index, tttr, ittr), c.expected[index + 1])
                << c.name << ", page " << index;
    }
}

// The cap is 12 for every code but 0x5010, which has cap 1. The box count follows channelCount,
// except that 0x5010 gets 2 boxes from one channel. Code 0 passes channelCount -1 through as -1
// boxes.
TEST(CoStrategyRules, CapAndBoxesPerModel) {
    struct Case {
        int devType;
        int channelCount;
        int cap;
        int boxes;
    };
    const Case cases[] = {
        {1, 1, 12, 1},      {4, 4, 12, 4},      {8, 8, 12, 8},      {22, 16, 12, 16}, {0x5010, 1, 1, 2},
        {0x5040, 4, 12, 4}, {0x5080, 8, 12, 8}, {0x3820, 8, 12, 8}, {0, -1, 12, -1},
    };
    for (const Case& c : cases) {
        DevInfo info;
        info.devType = c.devType;
        info.channelCount = c.channelCount;
        // std::hex prints the failing model code in hex within this message only.
        EXPECT_EQ(rules::strategyCap(c.devType), c.cap) << std::hex << c.devType;
        EXPECT_EQ(rules::strategyBoxes(info), c.boxes) << std::hex << c.devType;
    }
}

// The stored count is clamped to 0..cap. For example, 13 with cap 12 gives 12, -1 gives 0, and any
// positive count with cap 1 gives 1.
TEST(CoStrategyRules, StoredCountStaysWithinTheCap) {
    for (int stored = -1; stored <= 13; ++stored) {
        EXPECT_EQ(rules::loadedStrategyCount(stored, 12), stored < 0 ? 0 : std::min(stored, 12)) << stored;
        EXPECT_EQ(rules::loadedStrategyCount(stored, 1), stored < 1 ? 0 : 1) << stored;
    }
}

// Texts are trimmed and must be whole decimal numbers ("1.5", "0x2" and "" are dropped). A number
// is kept only if it lies in 0..boxes-1, and the kept numbers come back once each, ascending. With
// -1 boxes nothing is kept.
TEST(CoStrategyRules, StoredChannelsAreExistingBoxesOnceAscending) {
    struct Case {
        const char* name;
        QStringList texts;
        int boxes;
        QVector<int> channels;
    };
    const Case cases[] = {
        {"none", {}, 4, {}},
        {"in order", {"0", "1", "3"}, 4, {0, 1, 3}},
        {"blanks around, unsorted", {" 3", "1 ", "\t0"}, 4, {0, 1, 3}},
        {"duplicates once", {"2", "2", " 2 "}, 4, {2}},
        {"beyond the boxes and negative", {"4", "-1", "1", "15"}, 4, {1}},
        {"not whole numbers", {"x", "", "1.5", "0x2", "2"}, 4, {2}},
        {"the RQ5010's two boxes", {"0", "1", "2"}, 2, {0, 1}},
        {"no boxes", {"0"}, -1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::loadedStrategyChannels(c.texts, c.boxes), c.channels) << c.name;
}

// The add button is offered exactly when strategies < cap, so 0 of 1 offers it and 12 or 13 of 12
// do not.
TEST(CoStrategyRules, NextCellOffersAnAddButtonBelowTheCap) {
    struct Case {
        int strategies;
        int cap;
        bool offered;
    };
    const Case cases[] = {{1, 1, false},  {0, 1, true},    {1, 12, true},
                          {11, 12, true}, {12, 12, false}, {13, 12, false}};
    for (const Case& c : cases)
        EXPECT_EQ(rules::offersAddAfter(c.strategies, c.cap), c.offered) << c.strategies << " of " << c.cap;
}

// The expected keys are built here. There are channel keys 1..N labelled CH1..CHN, then twelve
// strategy keys N+1..N+12 labelled C1..C12. For example, code 22 has 16 channel keys and strategy
// keys 17..28. 0x5010 still gets four channel keys.
TEST(CoBarRules, KeysAndLabelsPerModel) {
    struct Case {
        int devType;
        int channelKeys;  // 0: no keys at all
    };
    for (const Case c : {Case{1, 4}, Case{4, 4}, Case{8, 8}, Case{22, 16}, Case{0x5010, 4}, Case{0x5040, 4},
                         Case{0x5080, 8}, Case{0x3820, 8}, Case{0x2C00, 0}, Case{0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << c.devType);
        const rules::CoBarLayout layout = rules::coBarLayout(c.devType);
        QVector<double> channelKeys, strategyKeys;
        QVector<QString> channelLabels, strategyLabels;
        for (int k = 1; k <= c.channelKeys; ++k) {
            channelKeys << k;
            channelLabels << QStringLiteral("CH%1").arg(k);
        }
        // The channelKeys > 0 test leaves codes without channel keys with no strategy keys either.
        for (int s = 1; c.channelKeys > 0 && s <= 12; ++s) {
            strategyKeys << c.channelKeys + s;
            strategyLabels << QStringLiteral("C%1").arg(s);
        }
        EXPECT_EQ(layout.channelKeys, channelKeys);
        EXPECT_EQ(layout.channelLabels, channelLabels);
        EXPECT_EQ(layout.strategyKeys, strategyKeys);
        EXPECT_EQ(layout.strategyLabels, strategyLabels);
    }
}

// Each count goes to values[key - 1], and values grow with zeros to fit. For keys 5, 6, 7 on an
// empty vector the size becomes 7 and the first four slots are 0. Only min(keys, counts) pairs are
// placed. A key below 1 is skipped, yet its count is still paired with it and so is used up.
TEST(CoBarRules, EachValueStandsAtItsKeyMinusOne) {
    struct Case {
        const char* name;
        QVector<double> values;  // before
        QVector<double> keys;
        QVector<double> counts;
        QVector<double> expected;
    };
    const Case cases[] = {
        {"four channels", QVector<double>(6, 0.0), {1, 2, 3, 4}, {10, 20, 30, 40}, {10, 20, 30, 40, 0, 0}},
        {"four keys, one count (RQ5010)", QVector<double>(4, 9.0), {1, 2, 3, 4}, {7}, {7, 9, 9, 9}},
        {"strategies after four keys grow the values", {}, {5, 6, 7}, {1, 2, 3}, {0, 0, 0, 0, 1, 2, 3}},
        {"more keys than counts", {0, 0}, {1, 2, 3}, {5, 6}, {5, 6}},
        {"a key below 1 is left out", {0, 0}, {0, 2}, {5, 6}, {0, 6}},
        {"no keys", {1, 2}, {}, {5}, {1, 2}},
    };
    for (const Case& c : cases) {
        // The copy is needed because placeBarValues changes its vector and the cases are const.
        QVector<double> values = c.values;
        rules::placeBarValues(values, c.keys, c.counts);
        EXPECT_EQ(values, c.expected) << c.name;
    }
}

// The first number of a checked box goes into its board's channel list, and the second sets that
// bit in the board's mask. With boardsInColumns, the first case puts box 2 on board A (mask0 bit
// 2) and box 9 on board B (mask1 bit 1), keyed as boards 0 and 2.
TEST(ChannelRules, CheckedBoxesBecomeMasksAndListsPerBoard) {
    using Masks = std::map<int, std::uint16_t>;
    using Lists = std::map<int, std::vector<int>>;
    struct Case {
        const char* name;
        std::vector<rules::CheckedBox> checked;
        rules::GatherContext context;
        std::uint16_t mask0, mask1;
        Masks masks;
        Lists channels;
    };
    // Boards A and C of three.
    const rules::GatherContext vn3820{.boardsInColumns = true, .boardA = 0, .boardB = 2, .boardCount = 3};
    // boardB = 8 drops the second board's boxes entirely: no mask1, no entries, and even box {15,
    // 7} is left out.
    rules::GatherContext vn3820Null = vn3820;  // "NULL" as the second board
    vn3820Null.boardB = 8;
    rules::GatherContext vn3820One = vn3820;  // one board only
    // With one board, mask1 and the masks entry for board 2 are still set, but board 2 gets no
    // channel list.
    vn3820One.boardCount = 1;
    rules::GatherContext rq5010Recording;
    // With the sync counted as a channel, bit 0 is the sync, set only when it is checked, and box
    // bits move up one. So box 0 gives 0x0003 with the sync and 0x0002 without. An empty selection
    // still sets mask0 = 1, yet adds no masks entry.
    rq5010Recording.syncAsChannel = true;
    rq5010Recording.syncChecked = true;
    rules::GatherContext rq5010NoSync = rq5010Recording;
    rq5010NoSync.syncChecked = false;
    rules::GatherContext single;  // one board, the boxes' own numbers
    single.syncChecked = true;    // the sync box counts only as a channel

    // clang-format off
    const Case cases[] = {
        {"VN3820 rows of both boards", {{2, 2}, {9, 1}}, vn3820, 0x0004, 0x0002, {{0, 0x0004}, {2, 0x0002}},
         {{0, {2}}, {2, {9}}}},
        {"VN3820 second board NULL", {{2, 2}, {9, 1}, {15, 7}}, vn3820Null, 0x0004, 0, {{0, 0x0004}}, {{0, {2}}}},
        {"VN3820 one board: no list of the second", {{1, 1}, {8, 0}}, vn3820One, 0x0002, 0x0001,
         {{0, 0x0002}, {2, 0x0001}}, {{0, {1}}}},
        {"RQ5010 recording with sync", {{0, 0}}, rq5010Recording, 0x0003, 0, {{0, 0x0003}}, {{0, {0}}}},
        {"RQ5010 recording, sync only", {}, rq5010Recording, 0x0001, 0, {}, {{0, {}}}},
        {"RQ5010 recording without sync", {{0, 0}}, rq5010NoSync, 0x0002, 0, {{0, 0x0002}}, {{0, {0}}}},
        {"one board, numbers as they are", {{0, 0}, {3, 3}, {15, 15}}, single, 0x8009, 0, {{0, 0x8009}},
         {{0, {0, 3, 15}}}},
        {"nothing checked", {}, single, 0, 0, {}, {{0, {}}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A fresh selection starts empty. The channel list of board 0 always appears, even when
        // nothing is checked.
        rules::ChannelSelection s;
        rules::gatherChannels(s, c.checked, c.context);
        EXPECT_EQ(s.mask0, c.mask0) << c.name;
        EXPECT_EQ(s.mask1, c.mask1) << c.name;
        EXPECT_EQ(s.masks, c.masks) << c.name;
        EXPECT_EQ(s.channels, c.channels) << c.name;
    }
}

// Gathering writes only the boards it covers. Board 2's mask and list from the last start survive,
// while board 0's are replaced.
TEST(ChannelRules, EntriesOfAnEarlierStartStayUnlessOverwritten) {
    // The second board had channels at the last start; now it is "NULL":
    // its entries stay, those of the first board are new.
    rules::ChannelSelection s;
    s.masks = {{0, 0x00F0}, {2, 0x0003}};
    s.channels = {{0, {4, 5, 6, 7}}, {2, {8, 9}}};
    // boardA is left at its default here; the result shows it is board 0.
    rules::gatherChannels(s, {{1, 1}}, {.boardsInColumns = true, .boardB = 8, .boardCount = 3});
    EXPECT_EQ(s.masks, (std::map<int, std::uint16_t>{{0, 0x0002}, {2, 0x0003}}));
    EXPECT_EQ(s.channels, (std::map<int, std::vector<int>>{{0, {1}}, {2, {8, 9}}}));

    // Masks already set before the gathering are added to, not replaced.
    rules::ChannelSelection added;
    // The gathered bits are ORed into the existing mask: 0x0100 | 0x0001 = 0x0101. masks[0] then
    // takes the whole combined mask0, not only the new bits.
    added.mask0 = 0x0100;
    rules::gatherChannels(added, {{0, 0}}, rules::GatherContext{});
    EXPECT_EQ(added.mask0, 0x0101);
    EXPECT_EQ(added.masks, (std::map<int, std::uint16_t>{{0, 0x0101}}));
}

}  // namespace
