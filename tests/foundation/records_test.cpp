#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "PlrnRecords.h"
#include "plrnkvtm.h"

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

TEST(Records, ConstructorsZeroFillAndTag) {
    KvtmData stream(3, 16);
    EXPECT_EQ(stream.origin, 0);
    EXPECT_EQ(stream.deviceIndex, 3);
    EXPECT_EQ(stream.board, -1);
    EXPECT_EQ(stream.channel, -1);
    EXPECT_EQ(stream.length, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(stream.data[i], 0);

    KvtmData frame(1, 2, 5, 8);
    EXPECT_EQ(frame.origin, 1);
    EXPECT_EQ(frame.board, 2);
    EXPECT_EQ(frame.channel, 5);

    T1Data piece(10);
    EXPECT_EQ(piece.length, 10);
    EXPECT_EQ(piece.data[9], 0);
}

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
    int expected = 0;
    while (expected < kBlocks) {
        KvtmDataPtr b;
        if (q.try_pop(b)) {
            int tag = 0;
            std::memcpy(&tag, b->data.get(), 4);
            ASSERT_EQ(tag, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_EQ(q.size(), 0u);
}
