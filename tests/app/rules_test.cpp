// The main window's rules without a window: which page is where for a
// model, and which task a start on each page runs.
#include <gtest/gtest.h>

#include <optional>

#include "rules/TabPlan.h"

namespace {

TEST(TabRules, PagesOfTheModelsWithAndWithoutAnIttrPage) {
    struct Case {
        bool ittrTab;
        int devParams, t1, tttr, ittr, coincidence, countMonitor;
    };
    for (const Case c : {Case{true, 0, 1, 2, 3, 4, 5}, Case{false, 0, 1, 2, -1, 3, 4}}) {
        const rules::TabPlan plan = rules::tabPlan(c.ittrTab);
        EXPECT_EQ(plan.devParams, c.devParams) << c.ittrTab;
        EXPECT_EQ(plan.t1, c.t1) << c.ittrTab;
        EXPECT_EQ(plan.tttr, c.tttr) << c.ittrTab;
        EXPECT_EQ(plan.ittr, c.ittr) << c.ittrTab;
        EXPECT_EQ(plan.coincidence, c.coincidence) << c.ittrTab;
        EXPECT_EQ(plan.countMonitor, c.countMonitor) << c.ittrTab;
    }
}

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
        const std::optional<int> tttr = c.windows ? std::optional<int>(kTttrRun) : std::nullopt;
        const std::optional<int> ittr = c.windows ? std::optional<int>(kIttrRun) : std::nullopt;
        for (int index = -1; index <= 6; ++index)
            EXPECT_EQ(rules::taskTypeOfTab(plan, index, tttr, ittr), c.expected[index + 1])
                << c.name << ", page " << index;
    }
}

}  // namespace
