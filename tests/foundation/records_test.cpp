#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
