// The correlation recording tasks against the scripted instrument: the g2
// recording's blocks and end, and a live coincidence run whose stream is
// faster than its counting or holds a block too large to count.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FakeInstrument.h"
#include "RecordingTaskRun.h"
#include "RecordingTestUtil.h"
#include "recording/PlrnCorrelationTask.h"
#include "recording/PlrnG2Task.h"

using namespace plrn;
using namespace plrn::test;
using namespace std::chrono_literals;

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
