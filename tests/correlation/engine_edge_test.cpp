// Edge cases of the coincidence engine, run on the test thread: the window
// rules, time decoding, record limits, strategy placement and the block
// filter of Dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CorrelationTestUtil.h"
#include "PlrnRecords.h"
#include "correlation/PlrnCorrelatorArray.h"
#include "correlation/PlrnGather.h"

namespace plrncrtn {
namespace {

using namespace plrn::test;

struct WindowCase {
    std::string name;
    std::vector<std::int32_t> channels;
    std::int32_t window;
    std::int32_t mode;
    std::vector<std::vector<std::uint32_t>> blocks;
    std::uint64_t coincidences;
};

// Resolution 1000 ps per unit (T2) makes start times in ns equal unit times.
std::unique_ptr<Correlator> RunCase(const WindowCase& c, std::int32_t resolution = 1000,
                                    float coarseNs = 100.0f) {
    auto corr =
        std::make_unique<Correlator>(0, c.channels.data(), static_cast<std::int32_t>(c.channels.size()),
                                     c.window, resolution, 0.0f, coarseNs, c.mode);
    for (const auto& b : c.blocks) corr->Queue().Push(RawBlock(b));
    corr->Process();
    return corr;
}

TEST(CorrelatorWindows, CountsFollowTheWindowRules) {
    const std::vector<WindowCase> cases = {
        // S opens 950..1050, A completes it, S at 1040 is absorbed, A at 1060 closes it.
        {"absorption",
         {0, 1},
         100,
         0,
         {{T2Event(0, 1000), T2Event(1, 1030), T2Event(0, 1040), T2Event(1, 1060)}},
         1},
        {"complete window never closed", {0, 1}, 100, 0, {{T2Event(0, 1000), T2Event(1, 1030)}}, 0},
        // lo = max(0, 20 - 50) = 0, so A at 5 lies inside the window.
        {"lower bound clamps at zero", {0, 1}, 100, 0, {{T2Event(1, 5), T2Event(0, 20), T2Event(1, 200)}}, 1},
        {"backward scan into the previous block",
         {0, 1},
         100,
         0,
         {{T2Event(1, 1000)}, {T2Event(0, 1020), T2Event(1, 2000)}},
         1},
        {"other event before the window",
         {0, 1},
         100,
         0,
         {{T2Event(1, 900), T2Event(0, 1000), T2Event(1, 2000)}},
         0},
        {"three-fold needs every channel",
         {0, 1, 2},
         100,
         0,
         {{T2Event(0, 1000), T2Event(1, 1010), T2Event(2, 1200), T2Event(0, 2000), T2Event(1, 2010),
           T2Event(2, 2020), T2Event(1, 3000)}},
         1},
        {"late start counts the complete window",
         {0, 1},
         100,
         0,
         {{T2Event(0, 1000), T2Event(1, 1010), T2Event(0, 1100), T2Event(1, 1110), T2Event(1, 1200)}},
         2},
        {"channels outside the strategy are ignored",
         {0, 1},
         100,
         0,
         {{T2Event(0, 1000), T2Event(5, 1010), T2Event(1, 1020), T2Event(7, 5000), T2Event(1, 1100)}},
         1},
        {"skipped and marker words change nothing",
         {0, 1},
         100,
         0,
         {{T2Event(0, 1000), 0xC0000000u, 0xC8000005u, 0x82000000u, T2Event(1, 1020), 0xD8000001u,
           T2Event(1, 1100)}},
         1},
        {"window 0 never completes",
         {0, 1},
         0,
         0,
         {{T2Event(0, 1000), T2Event(1, 1000), T2Event(1, 1001)}},
         0},
        // P = 100000 ps: S at 5 x P + 10 bins, A 20 bins later, A one period later closes.
        {"T3 decoding", {0, 1}, 1000, 1, {{T3Event(0, 10, 5), T3Event(1, 30, 5), T3Event(1, 0, 6)}}, 1},
        {"T3 events of other sync periods are apart",
         {0, 1},
         1000,
         1,
         {{T3Event(0, 10, 5), T3Event(1, 10, 6), T3Event(1, 10, 9)}},
         0},
    };
    for (const WindowCase& c : cases) {
        auto corr = RunCase(c, c.mode == 1 ? 16 : 1000);
        EXPECT_EQ(corr->Coincidences(), c.coincidences) << c.name;
    }
}

TEST(CorrelatorWindows, TimeBaseRecordsSetTheStartTimes) {
    // A record counts the periods of the time field: the first of a stream
    // (value 1) gives the time base 2^25, one of value 0 none.
    auto first = RunCase({"", {0, 1}, 100, 0, {{TimeBase(1), T2Event(0, 10)}}, 0});
    EXPECT_EQ(first->FirstStart(), (1ull << 25) + 10);
    auto zero = RunCase({"", {0, 1}, 100, 0, {{T2Event(0, 10), TimeBase(0), T2Event(0, 20)}}, 0});
    EXPECT_EQ(zero->FirstStart(), 10u);
    EXPECT_EQ(zero->LastStart(), 20u);
    // 1023 followed by 0 raises the wrap count once.
    auto wrap = RunCase({"",
                         {0, 1},
                         100,
                         0,
                         {{TimeBase(1022), TimeBase(1023), TimeBase(0), T2Event(0, 10), T2Event(0, 90)}},
                         0});
    EXPECT_EQ(wrap->FirstStart(), ((1024ull + 0) << 25) + 10);
    EXPECT_EQ(wrap->LastStart(), ((1024ull + 0) << 25) + 90);
    // T2 start times are resolution x time / 1000 ns.
    auto res16 = RunCase({"", {0, 1}, 100, 0, {{T2Event(0, 1000)}}, 0}, 16);
    EXPECT_EQ(res16->FirstStart(), 16u);
    // T3: (time base x 1024 + sequence) x coarse period.
    auto t3 = RunCase({"", {0, 1}, 1000, 1, {{TimeBase(2), T3Event(0, 3, 7)}}, 0}, 16, 100.0f);
    EXPECT_EQ(t3->FirstStart(), (2ull * 1024 + 7) * 100);
}

TEST(CorrelatorLimits, RecordLimitFromTimeLimit) {
    struct Case {
        float seconds;
        std::int32_t resolution;
        float coarseNs;
        std::int32_t mode;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {0.0f, 16, 0.0f, 0, 0},           // no limit
        {0.0f, 16, 100.0f, 1, 0},         // no limit
        {1.0f, 1, 0.0f, 0, 29803},        // ceil(10^6 / 33.554432)
        {1.0f, 16, 0.0f, 0, 1862},        // 29802.3 / 16, truncated
        {1.0f, 64, 0.0f, 0, 465},         // 29802.3 / 64
        {1.0f, 16, 100.0f, 1, 10000000},  // 10^12 ps / 10^5 ps
        {-1.0f, 1, 0.0f, 0, 0},           // nothing negative
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComputeRecordLimit(c.seconds, c.resolution, c.coarseNs, c.mode), c.limit)
            << c.seconds << " s, resolution " << c.resolution << ", mode " << c.mode;
    }
}

TEST(CorrelatorLimits, PassingTheRecordLimitEndsCounting) {
    // 40 us at 1 ps per unit: ceil(1.19) = 2 records.
    const std::int32_t ch[] = {0, 1};
    Correlator c(0, ch, 2, 100, 1, 40e-6f, 0.0f, 0);
    ASSERT_EQ(c.RecordLimit(), 2u);
    const std::vector<std::uint32_t> pair = {T2Event(0, 10), T2Event(1, 20), T2Event(1, 2000)};
    std::vector<std::uint32_t> words;
    for (std::uint32_t v = 0; v < 4; ++v) {
        words.push_back(TimeBase(v));
        words.insert(words.end(), pair.begin(), pair.end());
    }
    c.Queue().Push(RawBlock(words));
    c.Queue().Push(RawBlock(words));
    c.Process();
    EXPECT_TRUE(c.IsDone());
    EXPECT_EQ(c.Coincidences(), 2u);  // the windows after records 1 and 2
    EXPECT_EQ(c.Queue().Size(), 1u);  // a done correlator stops taking blocks

    // T3: the limit counts sync periods (checked before every word).
    const std::int32_t ch3[] = {0, 1};
    Correlator t3(0, ch3, 2, 1000, 16, 300e-9f, 100.0f, 1);  // 3 periods of 100 ns
    ASSERT_EQ(t3.RecordLimit(), 3u);
    // The count is the sync number of the start with the sequence of the last
    // other event: 8 at the second start, past the limit at the next word.
    t3.Queue().Push(RawBlock({T3Event(0, 10, 1), T3Event(1, 20, 1), T3Event(1, 0, 8), T3Event(0, 10, 9),
                              T3Event(1, 20, 9), T3Event(1, 0, 10)}));
    t3.Process();
    EXPECT_TRUE(t3.IsDone());
    EXPECT_EQ(t3.Coincidences(), 1u);
}

TEST(CorrelatorSetup, ChannelCountsOutsideTwoToSixtyFourAreRefused) {
    std::vector<std::int32_t> ch(65);
    for (int i = 0; i < 65; ++i) ch[static_cast<std::size_t>(i)] = i % 64;
    for (std::int32_t count : {1, 65, 0, -1}) {
        EXPECT_THROW(Correlator(0, ch.data(), count, 100, 16, 0, 0, 0), IvalidParameterException) << count;
    }
    for (std::int32_t count : {2, 64}) {
        EXPECT_NO_THROW(Correlator(0, ch.data(), count, 100, 16, 0, 0, 0)) << count;
    }
}

TEST(CorrelatorSetup, FirstStrategyOfAnIdIsPlaced) {
    CorrelatorArray array;
    std::vector<StrategySpec> specs = {
        {3, {0, 1}, 100, 16, 0, 0, 0},      {3, {2, 3}, 100, 16, 0, 0, 0}, {64, {0, 1}, 100, 16, 0, 0, 0},
        {-1, {0, 1}, 100, 16, 0, 0, 0},     {5, {4}, 100, 16, 0, 0, 0},  // one channel: not a strategy
        {7, {4, 6}, 100, 16, 0, 100.0f, 1},
    };
    EXPECT_EQ(array.Build(specs), 2);
    ASSERT_NE(array.Slot(3), nullptr);
    EXPECT_EQ(array.Slot(3)->ChannelMask(), 0x3u);
    EXPECT_NE(array.Slot(7), nullptr);
    EXPECT_EQ(array.Slot(5), nullptr);
    EXPECT_EQ(array.Slot(64), nullptr);
    EXPECT_EQ(array.Singles().Mode(), 1);  // decodes like the strategy set up last
}

TEST(CorrelatorDispatch, HeadAndEndWordsAreStrippedAndOversizeBlocksRefused) {
    auto block = [](std::size_t bytes, bool head, bool end) {
        std::vector<std::uint8_t> b(bytes, 0);
        for (std::size_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(&b[i], "\x02\x00\x00\x01", 4);
        if (head) std::memcpy(b.data(), "\xEB\x93\xB7\x13", 4);
        if (end) std::memcpy(b.data() + bytes - 4, "\xEE\xEE\xDD\xDD", 4);
        return b;
    };
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        int result;
        std::int32_t queued;  // length queued, -1 nothing
    };
    const Case cases[] = {
        {"largest block after the head", block(0x40004, true, false), 0, 0x40000},
        {"largest block after the end word", block(0x40004, false, true), 0, 0x40000},
        {"one byte too many", block(0x40001, false, false), -1, -1},
        {"lone end word stays", block(4, false, true), 0, 4},
        {"head, data, end", block(16, true, true), 0, 8},
        {"shorter than a word", {0xEE, 0xEE, 0xDD}, 0, 3},
        {"empty", {}, 0, 0},
        {"ITTR head is data", Bytes({0xEB90B110u, 1u}), 0, 8},
    };
    for (const Case& c : cases) {
        CorrelatorArray array;
        ASSERT_EQ(array.Build({{1, {0, 1}, 100, 16, 0, 0, 0}, {2, {1, 2}, 100, 16, 0, 0, 0}}), 2);
        const int r = array.Dispatch(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()));
        EXPECT_EQ(r, c.result) << c.name;
        BlockPtr s = array.Singles().Queue().TryPop();
        std::vector<BlockPtr> groups;
        for (std::size_t k = 0; k < array.GroupCount(); ++k)
            groups.push_back(array.Group(k).Queue().TryPop());
        if (c.queued < 0) {
            EXPECT_FALSE(s) << c.name;
            for (const BlockPtr& g : groups) EXPECT_FALSE(g) << c.name;
            continue;
        }
        ASSERT_TRUE(s) << c.name;
        // One block shared by every consumer.
        for (const BlockPtr& g : groups) EXPECT_EQ(g, s) << c.name;
        ASSERT_EQ(s->count, 1u) << c.name;
        const StreamBlock& queued = s->blocks[0];
        EXPECT_EQ(queued.length, c.queued) << c.name;
        EXPECT_EQ(queued.words, static_cast<std::uint32_t>(c.queued) / 4) << c.name;
        if (c.queued >= 4) {
            const std::uint8_t* first =
                c.bytes.data() +
                (c.bytes.size() > static_cast<std::size_t>(c.queued) && c.bytes[0] == 0xEB ? 4 : 0);
            EXPECT_EQ(0, std::memcmp(queued.data, first, static_cast<std::size_t>(c.queued))) << c.name;
        }
    }
}

// Blocks held for the next ones go on together, in their order and at most
// a full item at a time; a block not held, Flush and StopWorkers hand on
// what waits; the counts are those of blocks handed on one by one.
TEST(CorrelatorDispatch, HeldBlocksGoOnTogetherInTheirOrder) {
    std::vector<std::vector<std::uint8_t>> blocks;
    for (std::uint32_t b = 0; b < 40; ++b)
        blocks.push_back(Bytes({T2Event(0, 1000 * b), T2Event(1, 1000 * b + 20), T2Event(2, b)}));
    const std::vector<StrategySpec> specs = {{1, {0, 1}, 100, 16, 0, 0, 0}};
    CorrelatorArray held, plain;
    held.Build(specs);
    plain.Build(specs);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& bytes = blocks[b];
        // Blocks 0..19 held and then one not held; 21..38 held and handed on by Flush.
        const DispatchHold hold = b == 20 || b == 39 ? DispatchHold::None : DispatchHold::Batch;
        if (b == 39) held.Flush();
        ASSERT_EQ(held.Dispatch(bytes.data(), static_cast<std::int32_t>(bytes.size()), DispatchWait::NoWait,
                                nullptr, hold),
                  0);
        ASSERT_EQ(plain.Dispatch(bytes.data(), static_cast<std::int32_t>(bytes.size())), 0);
    }
    std::size_t next = 0;
    while (BlockPtr item = held.Singles().Queue().TryPop()) {
        ASSERT_GE(item->count, 1u);
        ASSERT_LE(item->count, CorrelationBlock::kMaxBlocks);
        for (std::uint32_t k = 0; k < item->count; ++k, ++next) {
            ASSERT_LT(next, blocks.size());
            EXPECT_EQ(0, std::memcmp(item->blocks[k].data, blocks[next].data(), blocks[next].size())) << next;
        }
    }
    EXPECT_EQ(next, blocks.size()) << "every block handed on, in order";
    CorrelatorArray again;
    again.Build(specs);
    ASSERT_EQ(again.StartWorkers(), 0);
    for (const auto& bytes : blocks)
        again.Dispatch(bytes.data(), static_cast<std::int32_t>(bytes.size()), DispatchWait::Wait, nullptr,
                       DispatchHold::Batch);
    again.StopWorkers();  // hands on what waits first
    plain.ProcessQueued();
    EXPECT_EQ(again.Slot(1)->Coincidences(), plain.Slot(1)->Coincidences());
    EXPECT_EQ(again.Slot(1)->Coincidences(), 39u) << "the last window is never closed";
    EXPECT_EQ(again.Singles().Count(2), 40u);
}

TEST(SinglesCounter, CountsEveryEventChannelInBothDecodings) {
    for (std::int32_t mode : {0, 1}) {
        SinglesCounter s;
        s.Configure(mode, 0);
        s.Queue().Push(RawBlock({T2Event(0, 1), T2Event(63, 2), T2Event(9, 3), 0xC0000001u, TimeBase(1),
                                 0x80000000u, T2Event(9, 4)}));
        s.Queue().Push(std::make_unique<CorrelationRawData>());  // a copy that failed
        s.Process();
        EXPECT_EQ(s.Count(0), 1u);
        EXPECT_EQ(s.Count(63), 1u);
        EXPECT_EQ(s.Count(9), 2u);
        EXPECT_EQ(s.Count(1), 0u);
        EXPECT_EQ(s.Blocks(), 2u);
        EXPECT_EQ(s.Bytes(), 28u);
    }
    // T2 with a limit of 1 record: done after the second record.
    SinglesCounter limited;
    limited.Configure(0, 1);
    limited.Queue().Push(RawBlock({T2Event(2, 1), TimeBase(0), T2Event(2, 1), TimeBase(1), T2Event(2, 1)}));
    limited.Process();
    EXPECT_TRUE(limited.IsDone());
    EXPECT_EQ(limited.Count(2), 2u);
}

}  // namespace
}  // namespace plrncrtn

namespace plrncrtn {
namespace {

// A copied block takes its buffer from the process's block pool, and the
// next block reuses it once every consumer has let go; a block handed over
// with its owner is shared, not copied, and kept alive while queued.
TEST(BlockCopies, ComeFromTheProcessPoolOrAreShared) {
    CorrelatorArray array;
    array.Build({{1, {0, 1}, 100, 16, 0, 0, 0}});
    const std::vector<std::uint8_t> bytes(0x10000, 1);
    auto dispatchAndTake = [&] {
        EXPECT_EQ(array.Dispatch(bytes.data(), static_cast<std::int32_t>(bytes.size())), 0);
        BlockPtr item = array.Singles().Queue().TryPop();
        array.DropQueued();  // the other holders
        return item;
    };
    BlockPtr first = dispatchAndTake();
    ASSERT_TRUE(first && first->count == 1);
    const std::uint8_t* buffer = first->blocks[0].data;
    EXPECT_NE(buffer, bytes.data()) << "copied";
    EXPECT_EQ(first->blocks[0].held, bytes.size()) << "a buffer of the pool's size class";
    first.reset();
    const std::size_t mapped = plrn::BlockPoolMapped();
    BlockPtr again = dispatchAndTake();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->blocks[0].data, buffer) << "the pool's buffer again";
    again.reset();
    for (int k = 0; k < 100; ++k) dispatchAndTake();
    EXPECT_EQ(plrn::BlockPoolMapped(), mapped) << "no new memory for blocks that come and go";

    // Shared with its owner: the same bytes, after the head word.
    auto owned =
        std::make_shared<std::vector<std::uint8_t>>(Bytes({0xEB90B712u, T2Event(0, 5), T2Event(1, 9)}));
    std::weak_ptr<std::vector<std::uint8_t>> watch = owned;
    EXPECT_EQ(
        array.Dispatch(owned->data(), static_cast<std::int32_t>(owned->size()), DispatchWait::Wait, owned),
        0);
    const std::uint8_t* at = owned->data() + 4;
    owned.reset();
    BlockPtr shared = array.Singles().Queue().TryPop();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->blocks[0].data, at);
    EXPECT_EQ(shared->blocks[0].length, 8);
    array.DropQueued();
    EXPECT_FALSE(watch.expired()) << "kept while a consumer holds the block";
    shared.reset();
    EXPECT_TRUE(watch.expired());
}

// Every way of gathering a block's words (plain, and with the vector
// instructions the processor has) finds the same records and events, for
// channels on both halves of the mask and block lengths that are no whole
// number of vectors.
TEST(BlockGather, EveryWayFindsTheSameWords) {
    std::mt19937_64 rng(99);
    std::vector<std::uint8_t> bytes;
    const std::uint32_t kinds[] = {0xFE000000u, 0xFF000001u, 0xC0000000u,
                                   0x80000000u, 0xFEFFFFFFu, 0x7FFFFFFFu};
    for (int k = 0; k < 65536; ++k) {
        const std::uint32_t w = rng() % 4 == 0 ? kinds[rng() % std::size(kinds)]
                                               : T2Event(static_cast<std::uint32_t>(rng() % 64),
                                                         static_cast<std::uint32_t>(rng()));
        AppendWord(bytes, w);
    }
    const std::uint64_t masks[] = {
        0, 1, 0x80000000ull, 0x100000000ull, 0x8000000000000000ull, ~0ull, 0x00FF00FF00FF00FFull, rng()};
    const std::uint32_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 33, 1000, 65535, 65536};
    const std::vector<GatherWay> ways = GatherWays();
    ASSERT_FALSE(ways.empty());
    std::vector<std::uint16_t> want(65536 + kGatherSlack), got(65536 + kGatherSlack);
    for (std::uint64_t mask : masks) {
        for (std::uint32_t n : lengths) {
            // What each way must find, word by word.
            std::uint32_t expected = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t w = LoadWord(bytes.data() + 4 * i);
                const bool event = (w & 0x80000000u) == 0 && ((mask >> ((w >> 25) & 63)) & 1) != 0;
                if (event || (w >> 24) == 0xFE) want[expected++] = static_cast<std::uint16_t>(i);
            }
            for (const GatherWay& way : ways) {
                const std::uint32_t kept = way.fn(bytes.data(), n, mask, got.data());
                ASSERT_EQ(kept, expected)
                    << way.name << ", mask " << std::hex << mask << std::dec << ", " << n;
                EXPECT_TRUE(std::equal(want.begin(), want.begin() + kept, got.begin()))
                    << way.name << ", mask " << std::hex << mask << std::dec << ", " << n;
            }
        }
    }
}

}  // namespace
}  // namespace plrncrtn
