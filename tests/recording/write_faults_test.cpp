// Data files that the system stops taking (a file-size limit standing in for
// a full volume): every recording that writes through the segment writer
// ends as on a full disk, says so in log.txt with the path and the system's
// error, and leaves files that are exact prefixes of what a roomy run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeInstrument.h"
#include "FileSizeLimit.h"
#include "PlrnRecords.h"
#include "RecordingTestUtil.h"
#include "recording/PlrnIttrTask.h"
#include "recording/PlrnTTTRTask.h"

using namespace plrn;
using namespace plrn::test;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kEnd = 0xEEEEDDDD;
constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

enum class Kind { T2, T3, IttrT, IttrM };

std::uint32_t HeadOf(Kind k) {
    switch (k) {
        case Kind::T2:
            return 0xEB90B712;
        case Kind::T3:
            return 0xEB90B713;
        case Kind::IttrT:
            return 0xEB90B110;
        case Kind::IttrM:
            return 0xEB90B111;
    }
    return 0;
}

// `count` blocks of `bytes` each: the head word first, then events (bit 31
// clear, so never the end word); `endWord` closes the last block.
std::vector<KvtmDataPtr> Stream(Kind kind, std::size_t count, std::size_t bytes, bool head, bool endWord,
                                std::uint32_t seed) {
    std::vector<KvtmDataPtr> blocks;
    std::uint32_t x = seed;
    for (std::size_t b = 0; b < count; ++b) {
        std::vector<std::uint32_t> words(bytes / 4);
        for (auto& w : words) {
            x = x * 1664525u + 1013904223u;
            w = x & 0x7FFFFFFF;
        }
        if (head && b == 0) words.front() = HeadOf(kind);
        if (endWord && b + 1 == count) words.back() = kEnd;
        blocks.push_back(Block(words));
    }
    return blocks;
}

struct Outcome {
    std::vector<std::uint8_t> file;  // the one data file
    std::string path;
    bool endedByItself = false;
    std::vector<std::int32_t> finished;
    int outOfDisk = 0;
    std::uint64_t totalBytes = 0;
    std::vector<std::uint32_t> commands;
};

std::shared_ptr<CPlrnRecordingTask> MakeTask(Kind kind, const TaskConfig& cfg,
                                             std::shared_ptr<FakeDriver> driver) {
    switch (kind) {
        case Kind::T2:
            return std::make_shared<CPlrnT2Task>(cfg, MakeRq(driver));
        case Kind::T3:
            return std::make_shared<CPlrnT3Task>(cfg, MakeRq(driver));
        case Kind::IttrT:
            return std::make_shared<CPlrnITTRTTask>(cfg, MakeRq(driver));
        case Kind::IttrM:
            return std::make_shared<CPlrnITTRMTask>(cfg, MakeRq(driver));
    }
    return nullptr;
}

// One recording of `start` (sent on the start command) and `tail` (sent on
// the stop command) into `dir`. `untilEnd`: the run is waited for until it
// ends by itself (a bounded wait; stopped after it); otherwise the test
// stops it once `start` was taken and `whileRunning` has run.
template <typename WhileRunning>
Outcome Record(Kind kind, std::int32_t fileMode, const std::vector<KvtmDataPtr>& start,
               const std::vector<KvtmDataPtr>& tail, const std::string& dir, bool untilEnd,
               WhileRunning&& whileRunning) {
    auto driver = std::make_shared<FakeDriver>();
    driver->onStart = start;
    driver->onStop = tail;
    TaskConfig cfg;
    cfg.index = 0;
    cfg.directory = dir;
    cfg.fileMode = fileMode;
    cfg.collectTimeMs = 3600000;
    cfg.maxFileSize = 0xC800000000ULL;  // one file
    cfg.namedFile = 1;
    cfg.baseName = "w";
    auto task = MakeTask(kind, cfg, driver);
    Outcome out;
    task->BindCallbacks([&](std::int32_t id) { out.finished.push_back(id); }, nullptr,
                        [&] { ++out.outOfDisk; });
    std::thread body([task] { task->Execute(); });
    auto ended = [&] { return task->State() == TS_FINISHED; };
    if (untilEnd) {
        out.endedByItself = WaitFor(ended, 30s);
    } else {
        // The start part was sent with the start command: taken once the
        // queue is empty.
        WaitFor([&] { return ended() || (task->State() == TS_RUNNING && driver->QueuedBlocks() == 0); }, 60s);
        whileRunning();
        out.endedByItself = ended();
    }
    if (!ended()) task->Stop();
    body.join();
    out.path = task->GetFilePath();
    out.file = ReadFileBytes(out.path);
    out.totalBytes = task->TotalBytes();
    out.commands = driver->Commands();
    return out;
}

Outcome Record(Kind kind, std::int32_t fileMode, const std::vector<KvtmDataPtr>& start,
               const std::vector<KvtmDataPtr>& tail, const std::string& dir, bool untilEnd = false) {
    return Record(kind, fileMode, start, tail, dir, untilEnd, [] {});
}

bool IsStop(std::uint32_t command) {
    const std::uint32_t id = command & 0xFF00FFFF;
    return id == 0xEB00B702 || id == 0xEB00B703 || id == 0xEB00B100 || id == 0xEB00B101;
}

bool IsPrefix(const std::vector<std::uint8_t>& part, const std::vector<std::uint8_t>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace

// A write, a flush or the last flush at the close that the system refuses:
// the run stops the instrument (unless it had stopped already), ends with
// the out-of-disk report, logs the path and the error once, and its file is
// exactly the first bytes of what a roomy run writes, as many as the limit
// let through; the byte count is what the file holds.
TEST(WriteFaults, RefusedWritesEndTheRunAsAFullDisk) {
    struct Case {
        const char* name;
        Kind kind;
        std::int32_t fileMode;
        std::vector<KvtmDataPtr> start, tail;
        std::uint64_t limit;
        bool stopsItself;  // the failure comes before the test's stop
    };
    // Large streams fail inside a write (the buffer is full), short ones at
    // the flush when the stream pauses, a large tail at the last flush.
    const std::vector<KvtmDataPtr> endOnly = {Block({kEnd})};
    const Case cases[] = {
        {"T2 raw, a write", Kind::T2, 1, Stream(Kind::T2, 160, 16 * kKiB, true, false, 1), endOnly,
         3 * kMiB / 2 + 13, true},
        {"T2 raw, the flush of a pause", Kind::T2, 1, Stream(Kind::T2, 40, 16 * kKiB, true, false, 2),
         endOnly, 300 * kKiB + 13, true},
        {"T2 raw, the last flush", Kind::T2, 1, Stream(Kind::T2, 10, 16 * kKiB, true, false, 3),
         Stream(Kind::T2, 1, 600 * kKiB, false, true, 4), 400 * kKiB + 13, false},
        {"T3 text", Kind::T3, 2, Stream(Kind::T3, 60, 16 * kKiB, true, false, 5), endOnly, 3 * kMiB + 13,
         true},
        {"ITTR-T raw", Kind::IttrT, 1, Stream(Kind::IttrT, 160, 16 * kKiB, true, false, 6), endOnly,
         3 * kMiB / 2 + 13, true},
        {"ITTR-M text", Kind::IttrM, 2, Stream(Kind::IttrM, 60, 16 * kKiB, true, false, 7), endOnly,
         3 * kMiB + 13, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir roomy, limited, cwd;
        const Outcome whole = Record(c.kind, c.fileMode, c.start, c.tail, roomy.path());
        ASSERT_GT(whole.file.size(), c.limit) << "the case must reach the limit";
        ASSERT_EQ(whole.outOfDisk, 0);

        Outcome cut;
        {
            FileSizeLimit limit(c.limit, cwd.path());
            ASSERT_TRUE(limit.ok());
            cut = Record(c.kind, c.fileMode, c.start, c.tail, limited.path(), c.stopsItself);
        }
        EXPECT_EQ(cut.endedByItself, c.stopsItself);
        EXPECT_EQ(cut.finished, std::vector<std::int32_t>{0});
        EXPECT_EQ(cut.outOfDisk, 1);
        EXPECT_EQ(std::count_if(cut.commands.begin(), cut.commands.end(), IsStop), 1);
        EXPECT_EQ(cut.file.size(), c.limit);
        EXPECT_TRUE(IsPrefix(cut.file, whole.file));
        EXPECT_EQ(cut.totalBytes, cut.file.size());
        const std::string log = ReadFileText(cwd.path() + "/log.txt");
        const std::string line = "Data file " + cut.path +
                                 " write Error: File too large; the file holds its first " +
                                 std::to_string(c.limit) + " bytes; ";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        // The line is whole: it says what became of the rest.
        EXPECT_NE(log.find(" bytes were not written, and nothing more is written to it\n"), std::string::npos)
            << log;
    }
}

// Room comes back after a failed flush (another writer frees the volume):
// nothing written after the failure reaches the file, so it never holds the
// stream's later bytes behind a gap, and the log says what was lost.
TEST(WriteFaults, NothingIsWrittenBehindTheLostBytes) {
    TempDir roomy, limited, cwd;
    const auto start = Stream(Kind::T2, 40, 16 * kKiB, true, false, 8);
    const auto tail = Stream(Kind::T2, 4, 16 * kKiB, false, true, 9);
    const Outcome whole = Record(Kind::T2, 1, start, tail, roomy.path());
    const std::uint64_t bytes = 300 * kKiB + 13;
    Outcome cut;
    {
        FileSizeLimit limit(bytes, cwd.path());
        ASSERT_TRUE(limit.ok());
        cut = Record(Kind::T2, 1, start, tail, limited.path(), false, [&] {
            // Room again once the failure was seen (or after a while).
            WaitFor(
                [&] {
                    return ReadFileText(cwd.path() + "/log.txt").find("write Error") != std::string::npos;
                },
                5s);
            limit.Lift();
        });
    }
    EXPECT_EQ(cut.outOfDisk, 1);
    EXPECT_EQ(cut.file.size(), bytes);
    EXPECT_TRUE(IsPrefix(cut.file, whole.file)) << cut.file.size() << " bytes in the file";
    const std::string log = ReadFileText(cwd.path() + "/log.txt");
    EXPECT_NE(log.find("Data file " + cut.path + " write Error: File too large"), std::string::npos) << log;
    EXPECT_NE(log.find("bytes received after the write error not written (" + cut.path + ")"),
              std::string::npos)
        << log;
}
