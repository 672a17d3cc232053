#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeInstrument.h"
#include "PlrnRecords.h"
#include "RecordingTestUtil.h"
#include "recording/PlrnCorrelationTask.h"
#include "recording/PlrnG2Task.h"
#include "recording/PlrnIttrTask.h"
#include "recording/PlrnTTTRTask.h"

using namespace plrn;
using namespace plrn::test;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kEnd = 0xEEEEDDDD;

TaskConfig Config(const std::string& dir, std::int32_t fileMode) {
    TaskConfig c;
    c.index = 0;
    c.directory = dir;
    c.fileMode = fileMode;
    c.collectTimeMs = 3600000;
    c.maxFileSize = 0x20000000;
    c.splitValue = 100;
    return c;
}

// Runs a task body on its own thread, as the task pool does.
class Runner {
public:
    explicit Runner(std::shared_ptr<CPlrnTask> task) : m_task(std::move(task)) {
        m_task->BindCallbacks([this](std::int32_t id) { finished.push_back(id); }, nullptr,
                              [this] { ++outOfDisk; });
        m_thread = std::thread([t = m_task] { t->Execute(); });
    }
    ~Runner() { Join(); }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool WaitRunning() {
        return WaitFor([&] { return m_task->State() == TS_RUNNING || m_task->State() == TS_FINISHED; });
    }
    std::vector<std::int32_t> finished;  // read after Join
    int outOfDisk = 0;

private:
    std::shared_ptr<CPlrnTask> m_task;
    std::thread m_thread;
};

std::string OnlyFile(const std::string& dir) {
    const auto files = ListFiles(dir);
    return files.size() == 1 ? files[0] : std::string("<" + std::to_string(files.size()) + " files>");
}

}  // namespace

TEST(TttrTask, RawRecordingEndsWithTheEndWord) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    driver->onStart = {Block({0xEB90B712, 0x02000064, 0x00000010}), Block({0xFE000001, 0x04000007})};
    driver->onStop = {Block({0x06000001, kEnd})};
    auto device = MakeRq(driver);
    auto task = std::make_shared<CPlrnT2Task>(Config(dir.path(), 1), device);
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    ASSERT_TRUE(WaitFor([&] { return task->TotalBytes() == 20; }));
    task->Stop();
    run.Join();

    EXPECT_EQ(run.finished, std::vector<std::int32_t>{0});
    EXPECT_EQ(task->State(), TS_FINISHED);
    const std::string name = OnlyFile(dir.path());
    EXPECT_TRUE(MatchesStampedName(name, "RQ5040_S1a2b_T2_16ps_", "_s0.dat")) << name;
    EXPECT_EQ(task->GetFileName(), name);
    std::vector<KvtmDataPtr> all = driver->onStart;
    all.insert(all.end(), driver->onStop.begin(), driver->onStop.end());
    EXPECT_EQ(ReadFileBytes(dir.path() + "/" + name), BytesOf(all));
    // Channel enables, start, stop; nothing read from the streaming instrument.
    EXPECT_EQ(driver->Writes(), (std::vector<RegWrite>{{0xEB90A08B, 0x5}}));
    EXPECT_EQ(driver->Commands(), (std::vector<std::uint32_t>{0xEB90B712, 0xEB90B702}));
    EXPECT_EQ(driver->Reads(), 0);
    const std::uint64_t t = task->GetCollectTimes();
    EXPECT_EQ(task->GetCollectTimes(), t);
}

// A stop that comes before the body started the instrument (StopTask right
// after StartTask) is not lost: the stop command follows the start and the
// stopped stream's end word ends the run.
TEST(RecordingTask, StopBeforeTheStartIsSentAfterIt) {
    struct Case {
        const char* name;
        std::uint32_t head, start, stop;
    };
    const Case cases[] = {
        {"T2", 0xEB90B712, 0xEB90B712, 0xEB90B702},
        {"ITTR-T", 0xEB90B110, 0xEB90B110, 0xEB90B100},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto driver = std::make_shared<FakeDriver>();
        driver->onStart = {Block({c.head, 0x00000010})};
        driver->onStop = {Block({kEnd})};
        std::shared_ptr<CPlrnRecordingTask> task;
        if (c.head == 0xEB90B712) {
            task = std::make_shared<CPlrnT2Task>(Config(dir.path(), 1), MakeRq(driver));
        } else {
            task = std::make_shared<CPlrnITTRTTask>(Config(dir.path(), 1), MakeRq(driver));
        }
        task->Stop();
        Runner run(task);
        const bool ended = WaitFor([&] { return task->State() == TS_FINISHED; }, 20s);
        if (!ended) task->Stop();  // a lost stop: end the run for the checks
        run.Join();
        EXPECT_TRUE(ended) << c.name << ": the run went on after its stop";
        EXPECT_EQ(run.finished, std::vector<std::int32_t>{0}) << c.name;
        EXPECT_EQ(driver->Commands(), (std::vector<std::uint32_t>{c.start, c.stop})) << c.name;
        EXPECT_EQ(ReadFileBytes(dir.path() + "/" + OnlyFile(dir.path())).size(), 12u) << c.name;
    }
}

// A data file that cannot be created ends the run before the instrument is
// started, with a log line naming the path and the system's error; a start
// that fails (the instrument does not take its settings or its start)
// leaves no empty file behind.
TEST(RecordingTask, DataFileThatCannotBeMadeEndsTheRunLoudly) {
    struct Case {
        const char* name;
        std::string baseName;
        bool failStart;
        const char* error;  // in the log line; null: none expected
    };
    const Case cases[] = {
        {"name too long", std::string(300, 'n'), false, "File name too long"},
        {"a folder in the way", "blocked", false, "Is a directory"},
        {"the instrument fails", "unstarted", true, nullptr},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir.path() + "/blocked_s0.dat");
        auto driver = std::make_shared<FakeDriver>();
        driver->onStart = {Block({0xEB90B712, 0x00000010})};
        driver->onStop = {Block({kEnd})};
        if (c.failStart) driver->FailAll(true);
        TaskConfig cfg = Config(dir.path(), 1);
        cfg.namedFile = 1;
        cfg.baseName = c.baseName;
        auto task = std::make_shared<CPlrnT2Task>(cfg, MakeRq(driver));
        Runner run(task);
        const bool ended = WaitFor([&] { return task->State() == TS_FINISHED; }, 20s);
        if (!ended) task->Stop();
        run.Join();
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(run.finished, std::vector<std::int32_t>{0}) << c.name;
        EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"blocked_s0.dat"}) << c.name;
        if (c.error != nullptr) {
            const auto commands = driver->Commands();
            EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xEB90B712u), 0) << c.name << ": started";
            const std::string line = dir.path() + "/" + c.baseName + "_s0.dat cannot be created: " + c.error;
            EXPECT_NE(ReadFileText("log.txt").find(line), std::string::npos) << c.name;
        }
    }
}

// The next segment of a run cannot be made (something is in the way): the
// run ends as a failed write (noted with the system's error, the instrument
// stopped once), and the file that is open takes the rest of the stream up
// to the instrument's end word; the names the client is told stay those of
// files that exist.
TEST(RecordingTask, SegmentThatCannotBeMadeLeavesTheOpenFileToTheEnd) {
    struct Case {
        const char* name;
        std::uint32_t head, stop;
        bool ittr;
    };
    const Case cases[] = {
        {"T2", 0xEB90B712, 0xEB90B702, false},
        {"ITTR-T", 0xEB90B110, 0xEB90B100, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir.path() + "/rec_s1.dat");
        auto driver = std::make_shared<FakeDriver>();
        std::vector<std::uint32_t> first = {c.head};
        first.resize(300, 0x00000010);
        driver->onStart = {Block(first), Block(std::vector<std::uint32_t>(100, 0x00000020))};
        driver->onStop = {Block({0x00000030, kEnd})};
        TaskConfig cfg = Config(dir.path(), 1);
        cfg.namedFile = 1;
        cfg.baseName = "rec";
        cfg.maxFileSize = 1000;  // full after the first block
        std::shared_ptr<CPlrnRecordingTask> task;
        if (c.ittr) {
            task = std::make_shared<CPlrnITTRTTask>(cfg, MakeRq(driver));
        } else {
            task = std::make_shared<CPlrnT2Task>(cfg, MakeRq(driver));
        }
        std::vector<std::pair<RunEnd, std::uint64_t>> notes;
        std::mutex notesMutex;
        task->BindEndCallback([&](RunEnd r, std::uint64_t d) {
            std::lock_guard<std::mutex> lock(notesMutex);
            notes.emplace_back(r, d);
        });
        Runner run(task);
        const bool ended = WaitFor([&] { return task->State() == TS_FINISHED; }, 20s);
        if (!ended) task->Stop();
        run.Join();
        ASSERT_TRUE(ended) << c.name;
        EXPECT_EQ(task->EndReason().reason, RunEnd::WriteFailed) << c.name;
        EXPECT_EQ(task->EndReason().detail, static_cast<std::uint64_t>(EISDIR)) << c.name;
        ASSERT_FALSE(notes.empty()) << c.name;
        EXPECT_EQ(notes.front().first, RunEnd::WriteFailed) << c.name;
        const auto commands = driver->Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), c.stop), 1) << c.name;
        std::vector<KvtmDataPtr> all = driver->onStart;
        all.insert(all.end(), driver->onStop.begin(), driver->onStop.end());
        EXPECT_EQ(ReadFileBytes(dir.path() + "/rec_s0.dat"), BytesOf(all)) << c.name;
        EXPECT_EQ(task->GetFileName(), "rec_s0.dat") << c.name;
        EXPECT_EQ(run.outOfDisk, 1) << c.name;
        const std::string line = dir.path() + "/rec_s1.dat cannot be created: Is a directory";
        EXPECT_NE(ReadFileText("log.txt").find(line), std::string::npos) << c.name;
    }
}

TEST(TttrTask, SplitsAndNames) {
    struct Case {
        const char* name;
        std::int32_t cutMode;
        std::uint64_t maxSize;
        std::int32_t splitMs;
        bool named;
        int blocks;  // of 400 bytes
        std::vector<std::string> files;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {"size", 0, 1000, 100, true, 7, {"rec_s0.dat", "rec_s1.dat", "rec_s2.dat"}, {1200, 1200, 400}},
        {"time 0 ms",
         2,
         1000,
         0,
         true,
         3,
         {"rec_s0.dat", "rec_s1.dat", "rec_s2.dat", "rec_s3.dat"},
         {400, 400, 400, 0}},
        {"no index", 0, 0xC800000000ULL, 100, true, 3, {"rec.dat"}, {1200}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto driver = std::make_shared<FakeDriver>();
        TaskConfig cfg = Config(dir.path(), 1);
        cfg.cutMode = c.cutMode;
        cfg.maxFileSize = c.maxSize;
        cfg.splitValue = c.splitMs;
        cfg.namedFile = c.named ? 1 : 0;
        cfg.baseName = "rec";
        CPlrnT2Task task(cfg, MakeRq(driver));
        ASSERT_TRUE(task.OpenNewFile());
        for (int i = 0; i < c.blocks; ++i) {
            std::vector<std::uint32_t> ws(100, static_cast<std::uint32_t>(i));
            ASSERT_TRUE(task.ProcessData(Block(ws))) << c.name;
        }
        task.Stop();  // closes nothing; the files close with the task
        const std::string last = task.GetFilePath();
        EXPECT_EQ(ListFiles(dir.path()), c.files) << c.name;
        // Sizes once the last file is flushed by the task's end.
        std::vector<std::size_t> sizes;
        for (const auto& f : c.files) {
            const std::string path = dir.path() + "/" + f;
            sizes.push_back(path == last ? static_cast<std::size_t>(-1) : ReadFileBytes(path).size());
        }
        for (std::size_t i = 0; i + 1 < c.files.size(); ++i)
            EXPECT_EQ(sizes[i], c.sizes[i]) << c.name << " " << i;
    }
}

TEST(TttrTask, EventLimitCutsTheBlock) {
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::vector<std::uint32_t> block;
        std::vector<std::uint32_t> written;
    };
    const Case cases[] = {
        {"inside", 5, {0xEB90B712, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0xEB90B712, 1, 2, 3, 4, 5, kEnd}},
        {"last word", 3, {1, 2, 3}, {1, 2, 3, kEnd}},
        {"markers do not count", 2, {0x8A000000, 1, 0xFE000001, 2, 3}, {0x8A000000, 1, 0xFE000001, 2, kEnd}},
        {"not reached", 9, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto driver = std::make_shared<FakeDriver>();
        TaskConfig cfg = Config(dir.path(), 1);
        cfg.tttrEndMode = 1;
        cfg.eventLimit = c.limit;
        auto task = std::make_shared<CPlrnT2Task>(cfg, MakeRq(driver));
        ASSERT_TRUE(task->OpenNewFile());
        auto block = Block(c.block);
        const auto original = BytesOf({block});
        ASSERT_TRUE(task->ProcessData(block));
        // Later blocks past the limit are dropped.
        ASSERT_TRUE(task->ProcessData(Block({11, 12})));
        const std::string path = task->GetFilePath();
        task.reset();  // closes the file
        std::vector<std::uint32_t> expect = c.written;
        if (c.limit > c.block.size()) expect.insert(expect.end(), {11, 12});
        EXPECT_EQ(ReadFileBytes(path), BytesOf({Block(expect)})) << c.name;
        // The received block itself is never changed (it may be shared).
        EXPECT_EQ(BytesOf({block}), original) << c.name;
    }
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    TaskConfig cfg = Config(dir.path(), 0);
    cfg.tttrEndMode = 1;
    cfg.eventLimit = 4;
    CPlrnT2Task task(cfg, MakeRq(driver));
    EXPECT_TRUE(task.ShouldContinue());
    ASSERT_TRUE(task.ProcessData(Block({1, 2, 3, 4, 5})));
    EXPECT_EQ(task.GetEndCount(), 4u);
    EXPECT_FALSE(task.ShouldContinue());
    EXPECT_FALSE(task.IsEndOfData());  // the cut's own end word does not end the loop
}

TEST(TttrTask, MemoryOnlyRecordingGoesOn) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    driver->onStart = {Block({0xEB90B712, 1}), Block({2}), Block({3, 4})};
    driver->onStop = {Block({kEnd})};
    TaskConfig cfg = Config(dir.path(), 0);
    cfg.memoryData = true;
    auto task = std::make_shared<CPlrnT2Task>(cfg, MakeRq(driver));
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));
    task->Stop();
    run.Join();
    EXPECT_EQ(run.finished.size(), 1u);
    EXPECT_TRUE(ListFiles(dir.path()).empty());
    std::vector<KvtmDataPtr> expect = driver->onStart;
    expect.push_back(driver->onStop[0]);
    for (const auto& b : expect) {
        MemoryData* m = task->GetMemoryData();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(m->data, m->data + m->length), BytesOf({b}));
        FreeMemoryData(m);
    }
    EXPECT_EQ(task->GetMemoryData(), nullptr);
}

TEST(TttrTask, RefusedBlocksStopTheInstrument) {
    struct Case {
        const char* name;
        bool removeFolder;  // the folder goes: the next file cannot be opened
        KvtmDataPtr block;
    };
    auto odd = std::make_shared<KvtmData>(0, 6);
    const Case cases[] = {
        {"length not whole words", false, odd},
        {"folder gone at a split", true, Block({1, 2, 3})},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string sub = dir.path() + "/data";
        std::filesystem::create_directory(sub);
        auto driver = std::make_shared<FakeDriver>();
        driver->onStart = {Block({0xEB90B712})};
        driver->onStop = {Block({5, 6}), Block({kEnd})};
        TaskConfig cfg = Config(sub, 1);
        cfg.maxFileSize = 4;
        auto task = std::make_shared<CPlrnT2Task>(cfg, MakeRq(driver));
        Runner run(task);
        ASSERT_TRUE(run.WaitRunning());
        ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));
        if (c.removeFolder) std::filesystem::remove_all(sub);
        driver->PushBlock(c.block);
        run.Join();
        EXPECT_EQ(run.finished.size(), 1u) << c.name;
        // The instrument was told to stop, its stream drained and the queue emptied.
        // (A folder that is gone also fails the free-space test, which stops too.)
        const auto cmds = driver->Commands();
        ASSERT_GE(cmds.size(), 2u) << c.name;
        EXPECT_EQ(cmds[0], 0xEB90B712u) << c.name;
        for (std::size_t i = 1; i < cmds.size(); ++i) EXPECT_EQ(cmds[i], 0xEB90B702u) << c.name;
        EXPECT_TRUE(driver->QueuedBlocks() == 0) << c.name;
        EXPECT_FALSE(driver->IsRecving()) << c.name;
    }
}

TEST(TttrTask, LostEndWordEndsWithinTheBound) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    driver->onStart = {Block({0xEB90B713, 1})};
    driver->answerStop = false;  // the end word never comes
    auto task = std::make_shared<CPlrnT3Task>(Config(dir.path(), 1), MakeRq(driver));
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    task->Stop();
    for (int i = 0; i < 200; ++i) task->OnTimer(100);
    EXPECT_FALSE(task->IsEndOfData());
    EXPECT_NE(task->State(), TS_FINISHED);
    task->OnTimer(100);  // the 201st overdue tick
    run.Join();
    EXPECT_EQ(run.finished.size(), 1u);
    EXPECT_EQ(driver->Commands(), (std::vector<std::uint32_t>{0xEB90B713, 0xEB90B703}));
}

TEST(TttrTask, MissingFolderEndsTheRun) {
    auto driver = std::make_shared<FakeDriver>();
    auto task = std::make_shared<CPlrnT2Task>(Config("", 1), MakeRq(driver));
    Runner run(task);
    run.Join();
    EXPECT_EQ(run.finished.size(), 1u);
    EXPECT_EQ(task->State(), TS_FINISHED);
    // Never started, so never stopped.
    EXPECT_TRUE(driver->Commands().empty());
}

TEST(TttrTask, TextFiles) {
    const std::string header =
        "Device Type: RQ5040\n"
        "Firmware Version:1a2b3c4d\n"
        "Start Freqency Division:2\n"
        "Window Resolution:16ps\n"
        "Mask Window:10 ns\n"
        "Start Threshold:585mV\n"
        "Stop Threshold:-585mV\n"
        "Stop Delay:ch0 15.0 ns,ch2 5.5 ns\n";
    TempDir dir;
    {
        auto driver = std::make_shared<FakeDriver>();
        driver->onStart = {Block({0xEB90B712, 0x02000064, 0x8A000000}), Block({0xFE000005, 0x00000064})};
        driver->onStop = {Block({0x04000007, kEnd})};
        TaskConfig cfg = Config(dir.path(), 2);
        cfg.namedFile = 1;
        cfg.baseName = "t2";
        cfg.maxFileSize = 1;  // every block ends its file
        auto task = std::make_shared<CPlrnT2Task>(cfg, MakeRq(driver));
        Runner run(task);
        ASSERT_TRUE(run.WaitRunning());
        ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0 && task->TotalBytes() > 0; }));
        task->Stop();
        run.Join();
    }
    EXPECT_EQ(ReadFileText(dir.path() + "/t2_s0.txt"),
              header + "Mode:T2\nEnd By:\nFlag\tChannel\tTime(ps)\n" + "0\t1\t1600\n1\t5\t0\n");
    EXPECT_EQ(ReadFileText(dir.path() + "/t2_s1.txt"), "0\t0\t2684356160\n");  // no header
    EXPECT_EQ(ReadFileText(dir.path() + "/t2_s2.txt"), "0\t2\t2684354672\n");

    TempDir dir3;
    {
        auto driver = std::make_shared<FakeDriver>();
        driver->onStart = {Block({0xEB90B713, 0x06019007, 0x82000000, 0xFE000002, 0x06019007})};
        driver->onStop = {Block({kEnd})};
        TaskConfig cfg = Config(dir3.path(), 2);
        cfg.namedFile = 1;
        cfg.baseName = "t3";
        auto task = std::make_shared<CPlrnT3Task>(cfg, MakeRq(driver));
        Runner run(task);
        ASSERT_TRUE(run.WaitRunning());
        ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0 && task->TotalBytes() > 0; }));
        task->Stop();
        run.Join();
    }
    std::string h3 = header;
    h3.replace(h3.find("16ps"), 4, "8ps");
    EXPECT_EQ(ReadFileText(dir3.path() + "/t3_s0.txt"),
              h3 + "Mode:T3\nEnd By:\nFlag\tChannel\tTime(ps)\tSync\n" +
                  "0\t3\t800\t7\n1\t1\t0\t0\n0\t3\t800\t2055\n");

    // Package streams are stored raw whatever the file mode asks.
    TempDir dir48;
    auto driver = std::make_shared<FakeDriver>();
    driver->Set(plrn::test::Word(regid::kModelType), kTypeVN48x4);
    driver->Set(plrn::test::Word(regid::kBoardIdentity), kBoardIdentityValue);
    auto vn = std::make_shared<CPlrnDeviceVN2C48>(0, driver);
    ASSERT_TRUE(vn->Open());
    CPlrnT2Task vnTask(Config(dir48.path(), 2), vn);
    EXPECT_EQ(vnTask.FileMode(), 1);
    ASSERT_TRUE(vnTask.OpenNewFile());
    EXPECT_TRUE(MatchesStampedName(vnTask.GetFileName(), "VN48(4x)_S0_T2_1ps_", "_s0.dat"))
        << vnTask.GetFileName();
}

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

TEST(RecordingConcurrency, FileNamesReadWhileFilesChange) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    driver->onStop = {Block({kEnd})};
    TaskConfig cfg = Config(dir.path(), 1);
    cfg.cutMode = 2;
    cfg.splitValue = 0;  // a new file after every block
    cfg.namedFile = 1;
    cfg.baseName = "n";
    auto task = std::make_shared<CPlrnT2Task>(cfg, MakeRq(driver));
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string n = task->GetFileName();
            EXPECT_EQ(n.rfind("n_s", 0), 0u) << n;
            (void)task->GetCollectTimes();
        }
    });
    // The stream's head first, then 299 blocks of one word.
    for (std::uint32_t i = 0; i < 300; ++i) driver->PushBlock(Block({i == 0 ? 0xEB90B712u : i}));
    ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));
    task->Stop();
    run.Join();
    done = true;
    reader.join();
    EXPECT_EQ(ListFiles(dir.path()).size(), 302u);  // 300 blocks, the end block, the empty last file
}

// The g2 recording takes blocks as they come: a block shorter than one word
// is written and never taken for the end word; the end word ends the run.
TEST(G2Task, ShortBlocksAreWrittenAndTheEndWordEndsTheRun) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    auto tiny = std::make_shared<KvtmData>(0, 2);
    tiny->data[0] = 0xDD;
    tiny->data[1] = 0xDD;
    driver->onStart = {Block({0xEB90B712, 0x02000064}), tiny, Block({0x04000007})};
    driver->onStop = {Block({0x06000001, kEnd})};
    auto task = std::make_shared<CPlrn2ndOrdCoTask>(Config(dir.path(), 1), MakeRq(driver));
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    ASSERT_TRUE(WaitFor([&] { return task->TotalBytes() == 14; }));
    EXPECT_FALSE(task->IsEndOfData());
    task->Stop();
    run.Join();
    EXPECT_EQ(run.finished, std::vector<std::int32_t>{0});
    const std::string name = OnlyFile(dir.path());
    EXPECT_TRUE(MatchesStampedName(name, "RQ5040_S1a2b_T2_16ps_", "_s0.dat")) << name;
    std::vector<KvtmDataPtr> all = driver->onStart;
    all.push_back(driver->onStop[0]);
    EXPECT_EQ(ReadFileBytes(dir.path() + "/" + name), BytesOf(all));
}

// A live coincidence run whose instrument streams faster than its
// correlators count (here a queue bound of a few blocks, and every block
// there at once): the stream is held back, not left uncounted. The singles
// per channel equal the events in the recorded file, and the counts those of
// the same blocks counted afterwards.
TEST(CoincidenceTask, AStreamFasterThanTheCountingIsHeldBackNotLeftUncounted) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    std::mt19937_64 rng(5);
    std::uint32_t period = 0;
    std::vector<KvtmDataPtr> blocks;
    for (int b = 0; b < 300; ++b) {
        std::vector<std::uint32_t> words;
        if (b == 0) words.push_back(0xEB90B712);
        for (std::uint32_t k = 0; k < 2048; ++k) {
            if (k % 512 == 0) words.push_back(0xFE000000u | (++period & 0x3FF));
            // Two events close together, of random channels.
            for (std::uint32_t e = 0; e < 2; ++e)
                words.push_back((static_cast<std::uint32_t>(rng() % 4) << 25) | (k * 16000 + e * 20));
        }
        blocks.push_back(Block(words));
    }
    driver->onStart = blocks;
    driver->onStop = {Block({kEnd})};
    TaskConfig c = Config(dir.path(), 1);
    c.coMode = 0;
    for (int id = 0; id < 12; ++id)
        c.strategies.push_back({id, {id % 4, (id / 4 + id + 1) % 4}, 200, 16, 0, 0, 0});
    auto task =
        std::make_shared<PlrnCorrelationTask>(c, MakeRq(driver), 4 * plrncrtn::BlockCostBound(0x4000));
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    std::uint64_t total = 0;
    for (const auto& b : blocks) total += static_cast<std::uint64_t>(b->length);
    ASSERT_TRUE(WaitFor([&] { return task->TotalBytes() == total; }));
    task->Stop();
    run.Join();

    const std::vector<std::uint8_t> file = ReadFileBytes(dir.path() + "/" + OnlyFile(dir.path()));
    std::uint64_t events[64] = {};
    for (std::size_t at = 0; at + 4 <= file.size(); at += 4)
        if ((file[at] & 0x80) == 0) ++events[(file[at] >> 1) & 63];
    for (int ch = 0; ch < 64; ++ch)
        EXPECT_EQ(task->Array().Singles().Count(ch), events[ch]) << "channel " << ch;
    EXPECT_GT(events[0], 0u);
    EXPECT_EQ(task->UncountedEvents(), 0u);

    plrncrtn::CorrelatorArray plain(std::size_t(1) << 30);
    plain.Build(c.strategies);
    for (const auto& b : blocks) plain.Dispatch(b->data.get(), b->length);
    plain.ProcessQueued();
    for (int id = 0; id < 12; ++id) {
        EXPECT_EQ(task->Array().Slot(id)->Coincidences(), plain.Slot(id)->Coincidences())
            << "strategy " << id;
        EXPECT_GT(plain.Slot(id)->Coincidences(), 0u) << "strategy " << id;
    }
}

// A block too large for the correlators (over 0x40000 bytes after its
// filters) is recorded but not counted: the task counts its events, and the
// run's end says how many went uncounted; the blocks around it are counted.
TEST(CoincidenceTask, ABlockTooLargeToCountIsRecordedAndItsEventsAreTheRunsEnd) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    std::vector<std::uint32_t> large;
    for (std::uint32_t k = 0; k < 0x40008 / 4; ++k)
        large.push_back(k % 1000 == 0 ? 0xFE000000u | (k / 1000 & 0x3FF) : ((k % 3) << 25) | (k & 0xFFFF));
    std::uint64_t largeEvents = 0;
    for (std::uint32_t w : large) largeEvents += (w & 0x80000000u) == 0;
    driver->onStart = {Block({0xEB90B712, 0x00000010, 0x02000020}), Block(large), Block({0x04000030})};
    driver->onStop = {Block({kEnd})};
    TaskConfig c = Config(dir.path(), 1);
    c.coMode = 0;
    c.strategies.push_back({0, {0, 1}, 200, 16, 0, 0, 0});
    auto task = std::make_shared<PlrnCorrelationTask>(c, MakeRq(driver));
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    ASSERT_TRUE(WaitFor([&] { return task->TotalBytes() == 12 + 0x40008 + 4; }));
    task->Stop();
    run.Join();
    EXPECT_EQ(task->UncountedEvents(), largeEvents);
    EXPECT_EQ(task->EndReason().reason, RunEnd::NotCounted);
    EXPECT_EQ(task->EndReason().detail, largeEvents);
    EXPECT_EQ(task->Array().Singles().Count(0), 1u);
    EXPECT_EQ(task->Array().Singles().Count(1), 1u);
    EXPECT_EQ(task->Array().Singles().Count(2), 1u);
}
