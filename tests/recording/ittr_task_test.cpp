// The ITTR recording tasks against the scripted instrument: the settings
// written at the start, pauses and resumes as segments, a stop acknowledged
// late, and their raw and memory-only files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeInstrument.h"
#include "PlrnRecords.h"
#include "RecordingTaskRun.h"
#include "RecordingTestUtil.h"
#include "recording/PlrnIttrTask.h"

using namespace plrn;
using namespace plrn::test;
using namespace std::chrono_literals;

TEST(IttrTask, ConfigureWritesEnablesAndEndCount) {
    struct Case {
        std::int32_t endMode, endValue;
        std::vector<RegWrite> writes;
    };
    const Case cases[] = {
        {0, 50, {{0xEB90A08C, 0x5}, {0xEB90A08D, 0}}},
        {1, 50, {{0xEB90A08C, 0x5}, {0xEB90A08D, 50}}},
    };
    for (const Case& c : cases) {
        auto driver = std::make_shared<FakeDriver>();
        TaskConfig cfg = Config("", 0);
        cfg.ittrEndMode = c.endMode;
        cfg.ittrEndValue = c.endValue;
        CPlrnITTRTTask task(cfg, MakeRq(driver));
        EXPECT_TRUE(task.Configure());
        EXPECT_EQ(driver->Writes(), c.writes) << c.endMode;
    }
    // Pause before the run sends nothing.
    auto driver = std::make_shared<FakeDriver>();
    CPlrnITTRMTask task(Config("", 0), MakeRq(driver));
    EXPECT_FALSE(task.Pause());
    EXPECT_FALSE(task.Resume());
    EXPECT_TRUE(driver->Commands().empty());
}

TEST(IttrTask, PauseAndResumeWriteSegments) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    const std::vector<std::uint32_t> head = {0xEB90B110, 0x10000000, 1000, 0x5, 0, 0, 0, 0};
    std::vector<std::uint32_t> first = head;
    first.insert(first.end(), {0x42030011, 10, 20});
    std::vector<std::uint32_t> second = head;
    second.insert(second.end(), {0x41000012, 30});
    driver->onStart = {Block(first)};
    driver->onLaterStarts = {{Block(second)}};
    driver->onStop = {Block({kEnd})};
    TaskConfig cfg = Config(dir.path(), 2);
    cfg.namedFile = 1;
    cfg.baseName = "ittr";
    cfg.collectTimeMs = 1000;
    auto task = std::make_shared<CPlrnITTRTTask>(cfg, MakeRq(driver));
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0 && task->GetFileName() == "ittr_s0.txt"; }));

    ASSERT_TRUE(task->Pause());
    EXPECT_EQ(task->State(), TS_PAUSED);
    task->m_nCollectTimeMs += 1000;  // what the manager adds before a resume
    ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));
    EXPECT_NE(task->State(), TS_FINISHED);  // the paused segment's end word does not end the run
    ASSERT_TRUE(task->Resume());
    EXPECT_EQ(task->m_nCollectTimeMs.load(), 1000u);  // each segment lasts the set time
    ASSERT_TRUE(WaitFor([&] { return task->GetFileName() == "ittr_s1.txt" && driver->QueuedBlocks() == 0; }));
    task->Stop();
    run.Join();
    EXPECT_EQ(run.finished.size(), 1u);
    EXPECT_EQ(driver->Commands(),
              (std::vector<std::uint32_t>{0xEB90B110, 0xEB90B100, 0xEB90B110, 0xEB90B100}));

    const std::string header =
        "Device Type: RQ5040\n"
        "Firmware Version: 1a2b3c4d\n"
        "Start Freqency Division: 2\n"
        "Window Resolution:8ps\n"
        "Mask Window:brdA 10ns\n"
        "Start Threshold: 585mV\n"
        "Stop Threshold: -585mV\n"
        "Stop Delay: ch0 15.0 ns, ch1 45.0 ns, ch2 5.5 ns, ch3 0.0 ns,\n"
        "Mode: ITTR_T\n"
        "Pulse Statistics Cycle:1000\n"
        "Control,\t Word_Number,\t Channel,\t inc-Serial, Serial,\t:Intensity\n";
    EXPECT_EQ(ReadFileText(dir.path() + "/ittr_s0.txt"), header + "0\t\t2\t\t3\t\t17 17\t\t:10\t\t20\n");
    EXPECT_EQ(ReadFileText(dir.path() + "/ittr_s1.txt"), header + "0\t\t1\t\t0\t\t18 18\t\t:30\n");
}

// An ITTR-T run of raw files named `name` on an instrument whose first
// start streams its head and one record, each later start its head and
// another record, and each stop its end word.
const std::vector<std::uint32_t> kIttrHead = {0xEB90B110, 0x10000000, 1000, 0x5, 0, 0, 0, 0};
std::shared_ptr<CPlrnITTRTTask> TwoSegmentRun(const std::string& dir, const char* name,
                                              const std::shared_ptr<FakeDriver>& driver) {
    driver->onStart = {Block(kIttrHead), Block({0x41000011, 10})};
    driver->onLaterStarts = {{Block(kIttrHead), Block({0x41000012, 30})}};
    driver->onStop = {Block({kEnd})};
    TaskConfig cfg = Config(dir, 1);
    cfg.namedFile = 1;
    cfg.baseName = name;
    cfg.collectTimeMs = 60000;
    return std::make_shared<CPlrnITTRTTask>(cfg, MakeRq(driver));
}

// A stop command that reached the instrument although its send reported
// failure still pauses the run: the instrument's end word closes the
// segment instead of ending the recording.
TEST(IttrTask, PauseHoldsWhenTheStopIsAcknowledgedLate) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    const std::vector<std::uint32_t>& head = kIttrHead;
    auto task = TwoSegmentRun(dir.path(), "late", driver);
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));

    driver->lateStopAcks = 3;  // every attempt reports failure
    EXPECT_TRUE(task->Pause());
    EXPECT_EQ(task->State(), TS_PAUSED);
    ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));
    EXPECT_NE(task->State(), TS_FINISHED);
    ASSERT_TRUE(task->Resume());
    ASSERT_TRUE(WaitFor([&] { return task->GetFileName() == "late_s1.dat" && driver->QueuedBlocks() == 0; }));
    task->Stop();
    run.Join();
    EXPECT_EQ(run.finished.size(), 1u);
    const auto expect0 = BytesOf({Block(head), Block({0x41000011, 10}), Block({kEnd})});
    const auto expect1 = BytesOf({Block(head), Block({0x41000012, 30}), Block({kEnd})});
    EXPECT_EQ(ReadFileBytes(dir.path() + "/late_s0.dat"), expect0);
    EXPECT_EQ(ReadFileBytes(dir.path() + "/late_s1.dat"), expect1);
}

// A resume that comes after the stop of a paused run (here: while the run
// is ending) is refused: the instrument is not started again with no stop to
// follow, and nothing of a new stream reaches the paused segment's file.
TEST(IttrTask, ResumeAfterStopIsRefused) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    const std::vector<std::uint32_t>& head = kIttrHead;
    auto task = TwoSegmentRun(dir.path(), "stopped", driver);
    bool resumed = true;
    driver->onStopRecv = [&] { resumed = task->Resume(); };
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));
    ASSERT_TRUE(task->Pause());
    ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));
    task->Stop();
    run.Join();
    EXPECT_FALSE(resumed);
    EXPECT_EQ(driver->Commands(), (std::vector<std::uint32_t>{0xEB90B110, 0xEB90B100, 0xEB90B100}));
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"stopped_s0.dat"});
    EXPECT_EQ(ReadFileBytes(dir.path() + "/stopped_s0.dat"),
              BytesOf({Block(head), Block({0x41000011, 10}), Block({kEnd})}));
}

TEST(IttrTask, MemoryOnlyAndRawFiles) {
    struct Case {
        std::int32_t fileMode;
        bool memory;
    };
    for (const Case c : {Case{0, true}, Case{1, false}}) {
        TempDir dir;
        auto driver = std::make_shared<FakeDriver>();
        driver->onStart = {Block({0xEB90B111, 0x10000000, 0, 0x5, 0, 0, 0, 0}), Block({0x41000001, 7})};
        driver->onStop = {Block({kEnd})};
        TaskConfig cfg = Config(dir.path(), c.fileMode);
        cfg.memoryData = c.memory;
        auto task = std::make_shared<CPlrnITTRMTask>(cfg, MakeRq(driver));
        Runner run(task);
        ASSERT_TRUE(run.WaitRunning());
        ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));
        task->Stop();
        run.Join();
        std::vector<KvtmDataPtr> all = driver->onStart;
        all.push_back(driver->onStop[0]);
        if (c.fileMode == 0) {
            EXPECT_TRUE(ListFiles(dir.path()).empty());
            std::vector<std::uint8_t> got;
            while (MemoryData* m = task->GetMemoryData()) {
                got.insert(got.end(), m->data, m->data + m->length);
                FreeMemoryData(m);
            }
            EXPECT_EQ(got, BytesOf(all));
        } else {
            const std::string name = OnlyFile(dir.path());
            EXPECT_TRUE(MatchesStampedName(name, "RQ5040_S1a2b_ITTR_M_", "_s0.dat")) << name;
            EXPECT_EQ(ReadFileBytes(dir.path() + "/" + name), BytesOf(all));
            EXPECT_EQ(task->GetMemoryData(), nullptr);
        }
    }
}
