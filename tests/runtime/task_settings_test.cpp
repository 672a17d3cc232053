/*
 * Tests TaskSettings, which keeps collection settings per task type. IsReady tells whether one
 * type has all it needs to start, and ApplyTo copies only the settings of one type into a
 * TaskConfig. The readiness test is table-driven: each row prepares a fresh object and checks one
 * type. The apply test sets fields of several types on one object and shows that each config
 * receives only its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/PlrnTaskSettings.h"

namespace {

using plrn::TaskConfig;
using plrn::TaskSettings;

TEST(TaskSettings, ReadinessByTaskType) {
    // Each row names itself for the failure message and sets fields through a captureless lambda,
    // which converts to the function pointer.
    struct Case {
        const char* what;
        void (*prepare)(TaskSettings&);
        int type;
        bool ready;
    };
    const std::vector<Case> cases = {
        {"nothing set, T2", [](TaskSettings&) {}, 2, false},
        {"T2 by time", [](TaskSettings& s) { s.m_mapCollectTime[2] = 1000; }, 2, true},
        {"T3 needs its own time", [](TaskSettings& s) { s.m_mapCollectTime[2] = 1000; }, 3, false},
        {"T2 by count without limit", [](TaskSettings& s) { s.m_nTttrEndMode = 1; }, 2, false},
        {"T2 by count", [](TaskSettings& s) { s.m_nTttrEndMode = 1, s.m_nEventLimit = 5; }, 2, true},
        {"T1 needs bar value", [](TaskSettings& s) { s.m_mapCollectTime[1] = 100; }, 1, false},
        {"T1", [](TaskSettings& s) { s.m_mapCollectTime[1] = 100, s.m_nMaxBarValue = 10; }, 1, true},
        {"coincidence without strategy", [](TaskSettings& s) { s.m_mapCollectTime[4] = 100; }, 4, false},
        {"ITTR-T by time", [](TaskSettings& s) { s.m_mapCollectTime[6] = 100; }, 6, true},
        {"ITTR-M by count without value", [](TaskSettings& s) { s.m_nIttrEndMode = 1; }, 7, false},
        {"ITTR-M by count", [](TaskSettings& s) { s.m_nIttrEndMode = 1, s.m_nIttrEndValue = 50; }, 7, true},
        {"g2", [](TaskSettings& s) { s.m_mapCollectTime[8] = 100; }, 8, true},
        {"type 5", [](TaskSettings& s) { s.m_mapCollectTime[5] = 100; }, 5, false},
        {"type 16", [](TaskSettings& s) { s.m_mapCollectTime[16] = 100; }, 16, false},
    };
    // A new TaskSettings per row, so no field set by one row reaches the next.
    for (const auto& c : cases) {
        TaskSettings s;
        c.prepare(s);
        EXPECT_EQ(s.IsReady(c.type), c.ready) << c.what;
    }
}

TEST(TaskSettings, ApplyCopiesTheSettingsOfTheType) {
    TaskSettings s;
    s.m_mapCollectTime[2] = 1500;
    s.m_mapCollectTime[6] = 700;
    s.m_mapFileMode[2] = 2;
    s.m_nTttrEndMode = 1;
    s.m_nEventLimit = 99;
    s.m_nIttrEndMode = 1;
    s.m_nIttrEndValue = 50;
    s.m_bMemoryData = true;
    s.m_nMaxBarValue = 77;
    s.m_nG2MaxValue = 88;
    s.m_nG2Window = 0x1'0000'0A00ull;

    TaskConfig t2;
    t2.index = 3;
    s.ApplyTo(t2, 2);
    // The index set before ApplyTo survives, so ApplyTo leaves that field alone.
    EXPECT_EQ(t2.index, 3);
    EXPECT_EQ(t2.maxFileSize, 536870912u);  // never set: 512 MiB
    EXPECT_EQ(t2.splitValue, 100);
    EXPECT_EQ(t2.collectTimeMs, 1500);
    EXPECT_EQ(t2.fileMode, 2);
    EXPECT_EQ(t2.tttrEndMode, 1);
    EXPECT_EQ(t2.eventLimit, 99u);
    EXPECT_TRUE(t2.memoryData);
    // Fields of other types keep their defaults although set on the settings: ittrEndMode and
    // maxBarValue stay 0 for type 2.
    EXPECT_EQ(t2.ittrEndMode, 0);
    EXPECT_EQ(t2.maxBarValue, 0u);

    TaskConfig ittr;
    s.ApplyTo(ittr, 6);
    EXPECT_EQ(ittr.collectTimeMs, 700);
    EXPECT_EQ(ittr.fileMode, 0);
    EXPECT_EQ(ittr.ittrEndMode, 1);
    EXPECT_EQ(ittr.ittrEndValue, 50);
    EXPECT_EQ(ittr.tttrEndMode, 0);

    TaskConfig t1;
    s.ApplyTo(t1, 1);
    EXPECT_EQ(t1.maxBarValue, 77u);
    EXPECT_TRUE(t1.memoryData);

    TaskConfig g2;
    s.ApplyTo(g2, 8);
    EXPECT_EQ(g2.g2MaxValue, 88u);
    EXPECT_EQ(g2.g2Window, 0xA00);  // low 32 bits

    TaskConfig other;
    // Type 9 gets nothing copied: memoryData stays false although set, and maxFileSize keeps its
    // default.
    s.ApplyTo(other, 9);
    EXPECT_FALSE(other.memoryData);
    EXPECT_EQ(other.maxFileSize, 536870912u);
}

}  // namespace
