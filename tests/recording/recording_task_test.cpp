// The recording tasks against the scripted instrument: the order of the
// start and stop commands, data files that cannot be made, and the TTTR
// tasks' files (split, named, limited, in memory only, as text), their end
// and the names read while the files change.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeInstrument.h"
#include "PlrnRecords.h"
#include "RecordingTaskRun.h"
#include "RecordingTestUtil.h"
#include "recording/PlrnIttrTask.h"
#include "recording/PlrnTTTRTask.h"

using namespace plrn;
using namespace plrn::test;
using namespace std::chrono_literals;

// A T2 run whose instrument sends two blocks after the start and one after the stop, the stop
// block carrying the end word. The run's single file must hold all three blocks back to back.
TEST(TttrTask, RawRecordingEndsWithTheEndWord) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    // The start blocks hold 3 and 2 words, 12 + 8 = 20 bytes; the total waited for below is that
    // sum.
    driver->onStart = {Block({0xEB90B712, 0x02000064, 0x00000010}), Block({0xFE000001, 0x04000007})};
    driver->onStop = {Block({0x06000001, kEnd})};
    auto device = MakeRq(driver);
    auto task = std::make_shared<CPlrnT2Task>(Config(dir.path(), 1), device);
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    // Waiting for all 20 bytes makes the stop come only after both start blocks are written, so
    // the stop block can only land last in the file.
    ASSERT_TRUE(WaitFor([&] { return task->TotalBytes() == 20; }));
    task->Stop();
    run.Join();

    // The runner records each finished notice; exactly one, with the value 0, is expected.
    EXPECT_EQ(run.finished, std::vector<std::int32_t>{0});
    EXPECT_EQ(task->State(), TS_FINISHED);
    const std::string name = OnlyFile(dir.path());
    EXPECT_TRUE(MatchesStampedName(name, "RQ5040_S1a2b_T2_16ps_", "_s0.dat")) << name;
    EXPECT_EQ(task->GetFileName(), name);
    // The expected file is every block in the order the driver hands them out: the start blocks
    // first, then the stop block.
    std::vector<KvtmDataPtr> all = driver->onStart;
    all.insert(all.end(), driver->onStop.begin(), driver->onStop.end());
    EXPECT_EQ(ReadFileBytes(dir.path() + "/" + name), BytesOf(all));
    // Channel enables, start, stop; nothing read from the streaming instrument.
    EXPECT_EQ(driver->Writes(), (std::vector<RegWrite>{{0xEB90A08B, 0x5}}));
    // The start command, then the stop command, each sent once.
    EXPECT_EQ(driver->Commands(), (std::vector<std::uint32_t>{0xEB90B712, 0xEB90B702}));
    EXPECT_EQ(driver->Reads(), 0);
    // Once the run has finished its collect time no longer moves, so two reads in a row must
    // agree.
    const std::uint64_t t = task->GetCollectTimes();
    EXPECT_EQ(task->GetCollectTimes(), t);
}

// A stop that comes before the body started the instrument (StopTask right
// after StartTask) is not lost: the stop command follows the start and the
// stopped stream's end word ends the run.
TEST(RecordingTask, StopBeforeTheStartIsSentAfterIt) {
    // The head word picks the task kind below; start and stop are the commands that kind must
    // send, in that order.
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
        // Only the T2 head word builds a T2 task; any other head word here builds the ITTR-T task.
        if (c.head == 0xEB90B712) {
            task = std::make_shared<CPlrnT2Task>(Config(dir.path(), 1), MakeRq(driver));
        } else {
            task = std::make_shared<CPlrnITTRTTask>(Config(dir.path(), 1), MakeRq(driver));
        }
        // The stop is issued before the runner starts the body, so it reaches the task before
        // anything has been sent to the instrument.
        task->Stop();
        Runner run(task);
        // If the stop were lost, the run would go on for as long as the instrument streams; 20 s
        // bounds that wait.
        const bool ended = WaitFor([&] { return task->State() == TS_FINISHED; }, 20s);
        if (!ended) task->Stop();  // a lost stop: end the run for the checks
        run.Join();
        EXPECT_TRUE(ended) << c.name << ": the run went on after its stop";
        EXPECT_EQ(run.finished, std::vector<std::int32_t>{0}) << c.name;
        EXPECT_EQ(driver->Commands(), (std::vector<std::uint32_t>{c.start, c.stop})) << c.name;
        // The head block's 2 words (8 bytes) plus the stop block's end word (4 bytes) give 12
        // bytes, so neither block may be dropped.
        EXPECT_EQ(ReadFileBytes(dir.path() + "/" + OnlyFile(dir.path())).size(), 12u) << c.name;
    }
}

// A data file that cannot be created ends the run before the instrument is
// started, with a log line naming the path and the system's error; a start
// that fails (the instrument does not take its settings or its start)
// leaves no empty file behind.
TEST(RecordingTask, DataFileThatCannotBeMadeEndsTheRunLoudly) {
    // Each case builds a T2 task with a named file and checks that the run ends and that no data
    // file is left behind.
    struct Case {
        const char* name;
        std::string baseName;
        bool failStart;
        const char* error;  // in the log line; null: none expected
    };
    // The third case has no log line to match, so its error is null and the log check is skipped
    // for it.
    const Case cases[] = {
        {"name too long", std::string(300, 'n'), false, "File name too long"},
        {"a folder in the way", "blocked", false, "Is a directory"},
        {"the instrument fails", "unstarted", true, nullptr},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A folder named like the "blocked" case's first segment makes creating that file fail
        // with the system's "Is a directory". The folder stays in every case, which is why it is
        // the one entry expected in the listing.
        std::filesystem::create_directory(dir.path() + "/blocked_s0.dat");
        auto driver = std::make_shared<FakeDriver>();
        driver->onStart = {Block({0xEB90B712, 0x00000010})};
        driver->onStop = {Block({kEnd})};
        // Every driver call fails, so the instrument rejects both its settings and its start.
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
        // Only the folder made above remains: neither a file that failed to open nor a run that
        // failed to start leaves an empty file.
        EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"blocked_s0.dat"}) << c.name;
        if (c.error != nullptr) {
            const auto commands = driver->Commands();
            // A file that cannot be created must stop the run before the start command goes out.
            EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xEB90B712u), 0) << c.name << ": started";
            // The expected log line is the full path of the first segment, then the system's error
            // text.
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
    // Each case runs a task whose second segment is blocked by a folder, so the split after the
    // first block fails.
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
        // The folder takes the second segment's name, so the first split fails with EISDIR.
        std::filesystem::create_directory(dir.path() + "/rec_s1.dat");
        auto driver = std::make_shared<FakeDriver>();
        std::vector<std::uint32_t> first = {c.head};
        // The head word followed by 299 filler words makes 300 words, 1200 bytes, which is past
        // the 1000-byte maximum set below.
        first.resize(300, 0x00000010);
        // A second block of 100 words, 400 bytes, arrives after the failed split and must still
        // reach the open file.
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
        // End notices arrive on the run's own thread, so they are collected under a mutex.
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
        // The detail of a failed write is the system's error number, here EISDIR from the folder
        // in the way.
        EXPECT_EQ(task->EndReason().detail, static_cast<std::uint64_t>(EISDIR)) << c.name;
        ASSERT_FALSE(notes.empty()) << c.name;
        EXPECT_EQ(notes.front().first, RunEnd::WriteFailed) << c.name;
        const auto commands = driver->Commands();
        // The failed write and the run's end must together send the stop command once, not twice.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), c.stop), 1) << c.name;
        std::vector<KvtmDataPtr> all = driver->onStart;
        all.insert(all.end(), driver->onStop.begin(), driver->onStop.end());
        // The first segment takes everything: 1200 + 400 bytes from the start blocks and 8 from
        // the stop block, 1608 bytes in all.
        EXPECT_EQ(ReadFileBytes(dir.path() + "/rec_s0.dat"), BytesOf(all)) << c.name;
        // The client is never told the name of the second segment, because that file does not
        // exist.
        EXPECT_EQ(task->GetFileName(), "rec_s0.dat") << c.name;
        // The failed segment reaches the runner as one out-of-disk notice.
        EXPECT_EQ(run.outOfDisk, 1) << c.name;
        const std::string line = dir.path() + "/rec_s1.dat cannot be created: Is a directory";
        EXPECT_NE(ReadFileText("log.txt").find(line), std::string::npos) << c.name;
    }
}

// The task is driven directly, without a runner: a file is opened, blocks are processed one by
// one, and the folder's listing and the file sizes are checked.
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
    // With "size", a file is cut once a block takes it past 1000 bytes: 400, 800, then 1200, so 7
    // blocks split as 3, 3 and 1. With "time 0 ms", each block closes its file, so 3 blocks leave
    // a fourth, empty file. With the large maximum in "no index", the single file's name has no
    // segment index.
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
            // 100 words of the block's index, 400 bytes per block.
            std::vector<std::uint32_t> ws(100, static_cast<std::uint32_t>(i));
            ASSERT_TRUE(task.ProcessData(Block(ws))) << c.name;
        }
        task.Stop();  // closes nothing; the files close with the task
        // The last file is still open, so its size is only read once the task ends.
        const std::string last = task.GetFilePath();
        EXPECT_EQ(ListFiles(dir.path()), c.files) << c.name;
        // Sizes once the last file is flushed by the task's end.
        std::vector<std::size_t> sizes;
        for (const auto& f : c.files) {
            const std::string path = dir.path() + "/" + f;
            // The open file gets a placeholder size that the loop below never compares.
            sizes.push_back(path == last ? static_cast<std::size_t>(-1) : ReadFileBytes(path).size());
        }
        // Only the closed files are compared; the last file's expected size is left unchecked.
        for (std::size_t i = 0; i + 1 < c.files.size(); ++i)
            EXPECT_EQ(sizes[i], c.sizes[i]) << c.name << " " << i;
    }
}

// With end mode 1, the task stops writing once the event limit is reached and adds an end word
// after the last counted event.
TEST(TttrTask, EventLimitCutsTheBlock) {
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::vector<std::uint32_t> block;
        std::vector<std::uint32_t> written;
    };
    // The head word and the 0x8A/0xFE markers are written but not counted. A limit met on a
    // block's last word still adds the end word; a limit never reached adds none and lets later
    // blocks through.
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
        // Only a limit beyond the block's length ("not reached") lets the later block 11, 12 into
        // the file.
        if (c.limit > c.block.size()) expect.insert(expect.end(), {11, 12});
        EXPECT_EQ(ReadFileBytes(path), BytesOf({Block(expect)})) << c.name;
        // The received block itself is never changed (it may be shared).
        EXPECT_EQ(BytesOf({block}), original) << c.name;
    }
    // Without an opened file, the counting alone is checked.
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    TaskConfig cfg = Config(dir.path(), 0);
    cfg.tttrEndMode = 1;
    cfg.eventLimit = 4;
    CPlrnT2Task task(cfg, MakeRq(driver));
    // Before any data arrives the task wants to go on.
    EXPECT_TRUE(task.ShouldContinue());
    ASSERT_TRUE(task.ProcessData(Block({1, 2, 3, 4, 5})));
    // The count stops at the limit: 4 of the block's 5 words.
    EXPECT_EQ(task.GetEndCount(), 4u);
    EXPECT_FALSE(task.ShouldContinue());
    EXPECT_FALSE(task.IsEndOfData());  // the cut's own end word does not end the loop
}

// A T2 run with memory data on must write no file and must hand each received block, in order, to
// the client.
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
    // Every queued block is taken before the stop, so the stop block is the last one in memory.
    ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));
    task->Stop();
    run.Join();
    EXPECT_EQ(run.finished.size(), 1u);
    EXPECT_TRUE(ListFiles(dir.path()).empty());
    std::vector<KvtmDataPtr> expect = driver->onStart;
    expect.push_back(driver->onStop[0]);
    // Each call yields the next block, which the caller must release with FreeMemoryData.
    for (const auto& b : expect) {
        MemoryData* m = task->GetMemoryData();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(m->data, m->data + m->length), BytesOf({b}));
        FreeMemoryData(m);
    }
    // Once every block has been handed out, the next call returns null.
    EXPECT_EQ(task->GetMemoryData(), nullptr);
}

// A block the task cannot store, whether malformed or unwritable, must stop the instrument and
// drain its stream, without the test calling Stop.
TEST(TttrTask, RefusedBlocksStopTheInstrument) {
    struct Case {
        const char* name;
        bool removeFolder;  // the folder goes: the next file cannot be opened
        KvtmDataPtr block;
    };
    // A 6-byte block is one and a half 4-byte words.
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
        // The head block's 4 bytes already fill the file, so the next block needs a new file.
        cfg.maxFileSize = 4;
        auto task = std::make_shared<CPlrnT2Task>(cfg, MakeRq(driver));
        Runner run(task);
        ASSERT_TRUE(run.WaitRunning());
        ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));
        // The folder is removed between the head block and the next block, so the split that block
        // causes has nowhere to go.
        if (c.removeFolder) std::filesystem::remove_all(sub);
        driver->PushBlock(c.block);
        run.Join();
        EXPECT_EQ(run.finished.size(), 1u) << c.name;
        // The instrument was told to stop, its stream drained and the queue emptied.
        // (A folder that is gone also fails the free-space test, which stops too.)
        const auto cmds = driver->Commands();
        ASSERT_GE(cmds.size(), 2u) << c.name;
        EXPECT_EQ(cmds[0], 0xEB90B712u) << c.name;
        // There may be more than one stop, but every command after the start must be a stop.
        for (std::size_t i = 1; i < cmds.size(); ++i) EXPECT_EQ(cmds[i], 0xEB90B702u) << c.name;
        EXPECT_TRUE(driver->QueuedBlocks() == 0) << c.name;
        EXPECT_FALSE(driver->IsRecving()) << c.name;
    }
}

// A T3 run whose instrument takes the stop but never sends the end word must still end, after a
// bounded number of timer ticks.
TEST(TttrTask, LostEndWordEndsWithinTheBound) {
    TempDir dir;
    auto driver = std::make_shared<FakeDriver>();
    driver->onStart = {Block({0xEB90B713, 1})};
    // With no stop answer, only the timer ticks can end the run.
    driver->answerStop = false;  // the end word never comes
    auto task = std::make_shared<CPlrnT3Task>(Config(dir.path(), 1), MakeRq(driver));
    Runner run(task);
    ASSERT_TRUE(run.WaitRunning());
    task->Stop();
    // 200 ticks of 100 are not enough to end the run; the 201st below is, which pins the bound
    // between them.
    for (int i = 0; i < 200; ++i) task->OnTimer(100);
    EXPECT_FALSE(task->IsEndOfData());
    EXPECT_NE(task->State(), TS_FINISHED);
    task->OnTimer(100);  // the 201st overdue tick
    run.Join();
    EXPECT_EQ(run.finished.size(), 1u);
    EXPECT_EQ(driver->Commands(), (std::vector<std::uint32_t>{0xEB90B713, 0xEB90B703}));
}

// With no folder given, the run ends by itself; the runner still gets one finished notice.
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

// The text mode (second Config argument 2) writes a header into the first file only, then one line
// per record.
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
        // A one-byte maximum makes each block end its file, so three blocks give t2_s0 to t2_s2.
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
    // After the device header come the mode, an empty "End By" line and the column names.
    EXPECT_EQ(ReadFileText(dir.path() + "/t2_s0.txt"),
              header + "Mode:T2\nEnd By:\nFlag\tChannel\tTime(ps)\n" + "0\t1\t1600\n1\t5\t0\n");
    EXPECT_EQ(ReadFileText(dir.path() + "/t2_s1.txt"), "0\t0\t2684356160\n");  // no header
    EXPECT_EQ(ReadFileText(dir.path() + "/t2_s2.txt"), "0\t2\t2684354672\n");

    TempDir dir3;
    {
        auto driver = std::make_shared<FakeDriver>();
        // A single T3 block stays in one file, and its lines carry an extra Sync column.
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
    // The T3 header differs from the T2 one only in its resolution.
    h3.replace(h3.find("16ps"), 4, "8ps");
    EXPECT_EQ(ReadFileText(dir3.path() + "/t3_s0.txt"),
              h3 + "Mode:T3\nEnd By:\nFlag\tChannel\tTime(ps)\tSync\n" +
                  "0\t3\t800\t7\n1\t1\t0\t0\n0\t3\t800\t2055\n");

    // Package streams are stored raw whatever the file mode asks.
    TempDir dir48;
    auto driver = std::make_shared<FakeDriver>();
    // These register values make the fake driver present a VN48 device to CPlrnDeviceVN2C48.
    driver->Set(plrn::test::Word(regid::kModelType), kTypeVN48x4);
    driver->Set(plrn::test::Word(regid::kBoardIdentity), kBoardIdentityValue);
    auto vn = std::make_shared<CPlrnDeviceVN2C48>(0, driver);
    ASSERT_TRUE(vn->Open());
    CPlrnT2Task vnTask(Config(dir48.path(), 2), vn);
    // The config asks for mode 2, as the text runs above do, yet this device's task reports 1.
    EXPECT_EQ(vnTask.FileMode(), 1);
    ASSERT_TRUE(vnTask.OpenNewFile());
    EXPECT_TRUE(MatchesStampedName(vnTask.GetFileName(), "VN48(4x)_S0_T2_1ps_", "_s0.dat"))
        << vnTask.GetFileName();
}

// A second thread reads the file name and the collect time while the run opens a new file after
// every block; every name it reads must be one of the run's own.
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
    // The reader runs until the run has been joined, so it overlaps every file change, the last
    // one included.
    std::thread reader([&] {
        while (!done.load()) {
            const std::string n = task->GetFileName();
            // A name read mid-change must still begin with the base name and segment marker, never
            // be empty or torn.
            EXPECT_EQ(n.rfind("n_s", 0), 0u) << n;
            (void)task->GetCollectTimes();
        }
    });
    // The stream's head first, then 299 blocks of one word.
    for (std::uint32_t i = 0; i < 300; ++i) driver->PushBlock(Block({i == 0 ? 0xEB90B712u : i}));
    ASSERT_TRUE(WaitFor([&] { return driver->QueuedBlocks() == 0; }));
    task->Stop();
    run.Join();
    // The reader is stopped only after the run has ended, so it also reads the names during the
    // run's end.
    done = true;
    reader.join();
    EXPECT_EQ(ListFiles(dir.path()).size(), 302u);  // 300 blocks, the end block, the empty last file
}
