#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "PlrnRecords.h"
#include "plrnkvtm.h"
#include "runtime/PlrnMemoryData.h"

using plrn::MemoryDataQueue;

namespace {
KvtmDataPtr Block(int tag, int length = 4) {
    auto b = std::make_shared<KvtmData>(0, length);
    if (length >= 4) std::memcpy(b->data.get(), &tag, 4);
    return b;
}
int TagOf(const MemoryData* m) {
    int tag = 0;
    std::memcpy(&tag, m->data, 4);
    return tag;
}
}  // namespace

TEST(Records, MemoryQueueKeepsNewest1024) {
    MemoryDataQueue q;
    EXPECT_EQ(q.Pop(), nullptr);
    for (int i = 1; i <= 2000; ++i) q.Push(Block(i));
    EXPECT_EQ(q.Size(), 1024u);
    MemoryData* first = q.Pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TagOf(first), 977);
    EXPECT_EQ(first->length, 4);
    EXPECT_EQ(first->origin, 0);
    ReleaseMemoryData(first);
    int last = 0;
    while (MemoryData* m = q.Pop()) {
        last = TagOf(m);
        ReleaseMemoryData(m);
    }
    EXPECT_EQ(last, 2000);
}

TEST(Records, EmptyAndShortenedBlocks) {
    MemoryDataQueue q;
    q.Push(Block(0, 0));
    MemoryData* m = q.Pop();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->length, 0);
    ReleaseMemoryData(m);

    // A block shortened by its consumer hands out only its valid bytes; the
    // shared record stays alive while the queue holds it.
    auto b = Block(42, 64);
    q.Push(b);
    b->length = 8;
    b.reset();
    m = q.Pop();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->length, 8);
    EXPECT_EQ(TagOf(m), 42);
    ReleaseMemoryData(m);
}

TEST(Records, QueueProducerConsumer) {
    plrn::KvtmDataQueue q;
    constexpr int kBlocks = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kBlocks; ++i) q.push(Block(i));
    });
    // Every other pop waits: a push must wake it (a missed wake-up would
    // wait out the minute).
    int expected = 0;
    const auto start = std::chrono::steady_clock::now();
    while (expected < kBlocks) {
        KvtmDataPtr b;
        if (expected % 2 == 0 ? q.try_pop(b) : q.wait_pop(b, std::chrono::seconds(60))) {
            int tag = 0;
            std::memcpy(&tag, b->data.get(), 4);
            ASSERT_EQ(tag, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
    EXPECT_EQ(q.size(), 0u);
    KvtmDataPtr none;
    EXPECT_FALSE(q.wait_pop(none, std::chrono::milliseconds(5)));
}

// Large blocks are recycled: a buffer that comes back must be zero-filled
// again for the zero-filling constructors, and the pool stays bounded.
TEST(Records, RecycledBlocksZeroFilledAndPoolBounded) {
    constexpr int kLength = 200 * 1024;
    for (int round = 0; round < 3; ++round) {
        {
            KvtmData dirty(KvtmData::FilledByMaker{}, 0, kLength);
            std::memset(dirty.data.get(), 0xAB, kLength);
        }
        KvtmData stream(0, kLength);
        KvtmData frame(0, 1, 2, kLength);
        int nonzero = 0;
        for (int i = 0; i < kLength; ++i) nonzero += (stream.data[i] != 0) + (frame.data[i] != 0);
        EXPECT_EQ(nonzero, 0) << "round " << round;
    }

    std::vector<KvtmDataPtr> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(std::make_shared<KvtmData>(KvtmData::FilledByMaker{}, 0, kLength));
    many.clear();
    EXPECT_LE(plrn::BlockPoolHeld(), plrn::BlockPoolLimit());

    // Made on one thread, let go on another, as a transport and a task do.
    plrn::KvtmDataQueue q;
    std::thread producer([&] {
        for (int i = 0; i < 500; ++i) {
            auto b = std::make_shared<KvtmData>(0, kLength);
            b->data[kLength - 1] = static_cast<std::uint8_t>(i);
            q.push(std::move(b));
        }
    });
    int seen = 0, wrong = 0;
    while (seen < 500) {
        KvtmDataPtr b;
        if (!q.try_pop(b)) {
            std::this_thread::yield();
            continue;
        }
        wrong += b->data[0] != 0 || b->data[kLength - 1] != static_cast<std::uint8_t>(seen);
        ++seen;
    }
    producer.join();
    EXPECT_EQ(wrong, 0);
}

// Every run receives on a thread of its own, and the library's other threads
// come and go between runs. The blocks of a run must come from the memory
// the runs before it gave back, or each run would add up to a full queue of
// memory: here a thread that started after the first run and lives through
// the second holds the heap the first run's thread had, as the task's threads
// do in the library. Runs of 128 MiB, more than the pool keeps resident.
TEST(Records, EachRunReusesTheMemoryOfTheRunsBefore) {
    static constexpr int kLength = 16 * 1024;
    static constexpr int kBlocks = 8192;
    // One run: blocks made on a new thread, let go on this one. Answers the
    // buffers it used.
    auto run = [] {
        std::vector<KvtmDataPtr> blocks;
        std::thread receiver([&] {
            for (int i = 0; i < kBlocks; ++i) {
                blocks.push_back(std::make_shared<KvtmData>(KvtmData::FilledByMaker{}, 0, kLength));
                std::memset(blocks.back()->data.get(), 0xA5, kLength);
            }
        });
        receiver.join();
        std::set<const std::uint8_t*> used;
        for (const auto& b : blocks) used.insert(b->data.get());
        return used;
    };
    const std::set<const std::uint8_t*> first = run();
    ASSERT_EQ(first.size(), static_cast<std::size_t>(kBlocks));
    std::atomic<bool> done{false};
    std::thread other([&] {
        auto held = std::make_unique<std::vector<int>>(1000, 1);
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int again = 0; again < 3; ++again) {
        std::size_t fresh = 0;
        for (const std::uint8_t* p : run()) fresh += first.count(p) == 0;
        EXPECT_EQ(fresh, 0u) << "run " << again + 2 << " took new memory for " << fresh << " of " << kBlocks
                             << " blocks";
    }
    done = true;
    other.join();
    // What was let go stays resident only up to the pool's limit, and a
    // block made from it is zero-filled where asked, its pages given back
    // or not.
    EXPECT_LE(plrn::BlockPoolHeld(), plrn::BlockPoolLimit());
    std::vector<KvtmDataPtr> again;
    std::size_t dirty = 0;
    for (int i = 0; i < kBlocks; ++i) {
        again.push_back(std::make_shared<KvtmData>(0, kLength));
        const std::uint8_t* d = again.back()->data.get();
        dirty += d[0] != 0 || std::memcmp(d, d + 1, kLength - 1) != 0;
    }
    EXPECT_EQ(dirty, 0u);
    again.clear();
    // At the library's end the pool gives back all it has.
    plrn::EmptyBlockPool();
    EXPECT_EQ(plrn::BlockPoolHeld(), 0u);
    EXPECT_EQ(plrn::BlockPoolMapped(), 0u);
    KvtmData after(0, kLength);
    EXPECT_EQ(after.data[kLength - 1], 0);
}
