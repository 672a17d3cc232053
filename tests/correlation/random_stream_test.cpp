// Random T2 and T3 streams of a million events, cut into blocks of random
// sizes, through Dispatch and the worker threads. Every strategy's counts
// must equal a plain single-threaded reading of the same rules, and the
// singles the exact number of events per channel.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "CorrelationTestUtil.h"
#include "correlation/PlrnCorrelatorArray.h"
#include "correlation/PlrnPairLanes.h"

namespace plrncrtn {
namespace {

using Block = std::vector<std::uint8_t>;

struct Stream {
    std::vector<Block> blocks;
    std::array<std::uint64_t, 64> singles{};  // events of the blocks Dispatch accepts
    std::uint64_t syncPeriods = 0;            // T3: sync periods covered
};

constexpr std::uint64_t kPeriodPs = 100000;  // T3 coarse period 100 ns
constexpr std::uint64_t kResolutionPs = 16;

// Events in time order: singles and bursts of 2 to 5 channels close
// together, now and then a long pause over many time-base periods, junk
// words of every ignored class, blocks of random size (some empty, some of
// the largest size, one too large), head words and a final end word.
Stream MakeStream(bool t3, std::uint64_t seed, std::size_t events) {
    std::mt19937_64 rng(seed);
    auto uni = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    std::exponential_distribution<double> gap(t3 ? 1.0 / 40000 : 1.0 / 300);
    const std::uint64_t spread = t3 ? 3000 : 150;
    const std::uint64_t period = t3 ? 1024 * kPeriodPs : (1ull << 25);  // time-base record every period

    std::vector<std::uint32_t> words;
    std::vector<int> channelOf;  // per word: event channel or -1
    std::uint64_t now = 0, periods = 0;
    std::vector<std::pair<std::uint64_t, int>> burst;
    auto emitUntil = [&](std::uint64_t t) {
        while ((periods + 1) * period <= t) {
            ++periods;
            words.push_back(plrn::test::TimeBase(static_cast<std::uint32_t>(periods)));
            channelOf.push_back(-1);
        }
    };
    const std::uint32_t junk[] = {0xC0000001u, 0xC8000004u, 0xC1000000u, 0xC9000000u, 0x8A000003u,
                                  0xB0000000u, 0xA2000000u, 0xD8000001u, 0xFF000003u, 0xEB90B0CAu};
    std::size_t made = 0;
    while (made < events) {
        now += static_cast<std::uint64_t>(gap(rng));
        if (uni(3000) == 0) now += period * (1 + uni(t3 ? 30 : 60));  // long pause
        burst.clear();
        const int n = uni(10) < 3 ? 2 + static_cast<int>(uni(4)) : 1;
        for (int k = 0; k < n; ++k) burst.emplace_back(now + uni(spread), static_cast<int>(uni(8)));
        std::sort(burst.begin(), burst.end());
        for (const auto& [t, ch] : burst) {
            emitUntil(t);
            std::uint32_t w;
            if (t3) {
                const std::uint64_t sync = t / kPeriodPs;
                w = plrn::test::T3Event(static_cast<std::uint32_t>(ch),
                                        static_cast<std::uint32_t>((t % kPeriodPs) / kResolutionPs),
                                        static_cast<std::uint32_t>(sync));
            } else {
                w = plrn::test::T2Event(static_cast<std::uint32_t>(ch), static_cast<std::uint32_t>(t));
            }
            words.push_back(w);
            channelOf.push_back(ch);
            ++made;
            if (uni(500) == 0) {
                words.push_back(junk[uni(std::size(junk))]);
                channelOf.push_back(-1);
            }
        }
        now = burst.back().first;
    }

    Stream s;
    s.syncPeriods = now / kPeriodPs;
    std::size_t pos = 0;
    bool oversizeDone = false;
    while (pos < words.size()) {
        std::size_t take;
        const std::uint64_t kind = uni(100);
        bool head = uni(20) == 0;
        if (kind < 3) {
            take = 0;
        } else if (kind < 6) {
            take = 65536;
        } else if (!oversizeDone && pos > words.size() / 2) {
            take = 65537;  // refused by Dispatch: not counted anywhere
            head = false;
            oversizeDone = true;
        } else if (kind < 20) {
            take = 1 + uni(30000);
        } else {
            take = 1 + uni(3000);
        }
        take = std::min(take, words.size() - pos);
        const bool last = pos + take == words.size();
        Block b;
        if (head) plrn::test::AppendWord(b, t3 ? 0xEB95B713u : 0xEB90B712u);
        for (std::size_t k = pos; k < pos + take; ++k) plrn::test::AppendWord(b, words[k]);
        if (last) plrn::test::AppendWord(b, plrn::test::kEndWord);
        if (take <= 65536) {
            for (std::size_t k = pos; k < pos + take; ++k)
                if (channelOf[k] >= 0) ++s.singles[static_cast<std::size_t>(channelOf[k])];
        }
        s.blocks.push_back(std::move(b));
        pos += take;
    }
    return s;
}

// What Dispatch hands on, read plainly: head and end word dropped, blocks
// over 0x40000 bytes refused.
std::vector<Block> Filtered(const std::vector<Block>& blocks) {
    std::vector<Block> out;
    for (Block b : blocks) {
        if (b.size() >= 4 && b[0] == 0xEB && (b[1] & 0x90) == 0x90 && b[2] == 0xB7 && (b[3] & 0x12) == 0x12)
            b.erase(b.begin(), b.begin() + 4);
        if (b.size() > 4 && b[b.size() - 4] == 0xEE && b[b.size() - 3] == 0xEE && b[b.size() - 2] == 0xDD &&
            b.back() == 0xDD)
            b.resize(b.size() - 4);
        if (b.size() <= 0x40000) out.push_back(std::move(b));
    }
    return out;
}

struct Result {
    std::uint64_t coincidences = 0, firstStart = 0, lastStart = 0;
    bool done = false;
};

// The counting rules on one flat word list. Word k of the whole stream keeps
// its decoded channel and time; a backward scan walks the current block down
// to its floor and, while allowed, the previous block down to its floor.
Result Reference(const StrategySpec& s, const std::vector<Block>& blocks) {
    const bool t3 = s.mode == 1;
    const std::uint64_t limit = ComputeRecordLimit(s.timeLimitS, s.resolution, s.coarsePeriod, s.mode);
    std::uint64_t mask = 0;
    for (int c : s.channels) mask |= 1ull << c;
    const int start = s.channels[0];
    const std::uint64_t other = mask & ~(1ull << start);
    const std::int64_t half = s.window / 2;
    const std::uint64_t periodPs = static_cast<std::uint64_t>(s.coarsePeriod * 1000.0f);
    const std::uint64_t periodNs = static_cast<std::uint64_t>(s.coarsePeriod);

    std::vector<int> chan;  // strategy channel or -1
    std::vector<std::uint64_t> time;
    struct Win {
        std::uint64_t lo = 0, hi = 0;
    } cur, prev;
    Result r;
    std::uint64_t tb = 0, wraps = 0, value = 0, records = 0, lastOther = 0, found = 0;
    std::uint64_t starts = 0;
    bool open = false, scanPrev = false;
    std::size_t curBegin = 0, prevBegin = 0, prevEnd = 0, curFloor = 0, prevFloor = 0;
    bool havePrev = false;

    auto scanBack = [&](std::size_t i) {
        for (std::size_t k = i; k-- > curFloor;) {
            if (chan[k] < 0) continue;
            if (chan[k] != start) {
                if (time[k] < cur.lo) {
                    curFloor = k + 1;
                    scanPrev = false;
                    return;
                }
                found |= 1ull << chan[k];
                if (found == other) {
                    curFloor = i + 1;
                    scanPrev = false;
                    return;
                }
            } else if (time[k] < cur.lo) {
                curFloor = k + 1;
                break;
            }
        }
        if (!scanPrev || !havePrev) return;
        for (std::size_t k = prevEnd; k-- > std::max(prevFloor, prevBegin);) {
            if (chan[k] < 0) continue;
            if (time[k] < cur.lo) {
                prevFloor = std::max(prevFloor, k + 1);
                return;
            }
            if (chan[k] != start) {
                found |= 1ull << chan[k];
                if (found == other) {
                    scanPrev = false;
                    return;
                }
            }
        }
    };

    for (const Block& b : blocks) {
        if (r.done) break;
        curBegin = chan.size();
        prevFloor = curFloor;
        curFloor = curBegin;
        const std::size_t n = b.size() / 4;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = curBegin + j;
            if (t3 && limit != 0 && records > limit) {
                r.done = true;
                break;
            }
            const std::uint32_t w = (std::uint32_t(b[4 * j]) << 24) | (std::uint32_t(b[4 * j + 1]) << 16) |
                                    (std::uint32_t(b[4 * j + 2]) << 8) | b[4 * j + 3];
            chan.push_back(-1);
            time.push_back(0);
            if (w & 0x80000000u) {
                if ((w >> 24) != 0xFE) continue;
                const std::uint64_t v = w & 0x3FF;
                if (value == 1023 && v == 0) ++wraps;
                value = v;
                if (t3) {
                    tb = wraps * 1024 + v;
                } else {
                    tb = (wraps * 1024 + v) << 25;
                    ++records;
                    if (limit != 0 && records > limit) {
                        r.done = true;
                        break;
                    }
                }
                continue;
            }
            const int ch = static_cast<int>((w >> 25) & 63);
            if (((mask >> ch) & 1) == 0) continue;
            const std::uint64_t t = t3 ? ((w >> 10) & 0x7FFF) * static_cast<std::uint64_t>(s.resolution) +
                                             (tb * 1024 + (w & 0x3FF)) * periodPs
                                       : tb + (w & 0x1FFFFFF);
            chan[i] = ch;
            time[i] = t;
            if (ch == start) {
                const Win older = prev;
                prev = cur;
                const std::uint64_t ns = t3 ? (tb * 1024 + (w & 0x3FF)) * periodNs
                                            : static_cast<std::uint64_t>(s.resolution) * t / 1000;
                if (starts++ == 0) r.firstStart = ns;
                r.lastStart = ns;
                if (t3) records = tb * 1024 + lastOther;
                cur.lo = static_cast<std::int64_t>(t) - half > 0 ? t - static_cast<std::uint64_t>(half) : 0;
                cur.hi = t + static_cast<std::uint64_t>(half);
                if (!open) {
                    open = true;
                    found = 0;
                    scanBack(i);
                } else if (found == other) {
                    curFloor = i + 1;
                    if (t < prev.hi) {
                        cur = prev;
                        prev = older;
                    } else {
                        ++r.coincidences;
                        found = 0;
                        scanPrev = false;
                    }
                } else {
                    found = 0;
                    scanBack(i);
                }
            } else if (open) {
                if (t3) lastOther = w & 0x3FF;
                if (t < cur.hi) {
                    found |= 1ull << ch;
                } else {
                    open = false;
                    if (found == other) {
                        ++r.coincidences;
                        curFloor = i;
                        scanPrev = false;
                    }
                    found = 0;
                }
            }
        }
        prevBegin = curBegin;
        prevEnd = chan.size();
        havePrev = true;
        scanPrev = true;
    }
    return r;
}

void CheckAgainstReference(const Stream& stream, const std::vector<StrategySpec>& specs) {
    CorrelatorArray array;
    ASSERT_GT(array.Build(specs), 0);
    ASSERT_EQ(array.StartWorkers(), 0);
    std::size_t refused = 0;
    for (const Block& b : stream.blocks) {
        if (array.Dispatch(b.data(), static_cast<std::int32_t>(b.size())) != 0) ++refused;
    }
    array.StopWorkers();
    const std::vector<Block> filtered = Filtered(stream.blocks);
    EXPECT_EQ(refused, stream.blocks.size() - filtered.size()) << "the blocks too large";

    std::vector<bool> seen(64, false);
    for (const StrategySpec& s : specs) {
        if (seen[static_cast<std::size_t>(s.id)]) continue;  // only the first of an id is placed
        seen[static_cast<std::size_t>(s.id)] = true;
        const Correlator* c = array.Slot(s.id);
        ASSERT_NE(c, nullptr) << s.id;
        const Result want = Reference(s, filtered);
        EXPECT_EQ(c->Coincidences(), want.coincidences) << "strategy " << s.id;
        EXPECT_EQ(c->FirstStart(), want.firstStart) << "strategy " << s.id;
        EXPECT_EQ(c->LastStart(), want.lastStart) << "strategy " << s.id;
        EXPECT_EQ(c->IsDone(), want.done) << "strategy " << s.id;
        EXPECT_TRUE(c->IsFinished()) << "strategy " << s.id;
    }
    for (int ch = 0; ch < 64; ++ch)
        EXPECT_EQ(array.Singles().Count(ch), stream.singles[ch]) << "channel " << ch;
}

TEST(CorrelatorStreams, T2CountsEqualTheReference) {
    const Stream stream = MakeStream(false, 20240611, 1000000);
    ASSERT_EQ(stream.blocks.size() - Filtered(stream.blocks).size(), 1u) << "one block too large";
    // Windows in device units of 16 ps.
    const std::vector<StrategySpec> specs = {
        {0, {0, 1}, 100, 16, 0, 0, 0},
        {1, {1, 0}, 100, 16, 0, 0, 0},
        {2, {2, 3, 4}, 200, 16, 0, 0, 0},
        {3, {0, 1, 2, 3}, 5000, 16, 0, 0, 0},
        {0, {2, 5}, 100, 16, 0, 0, 0},  // same id: not placed
        {5, {7, 6, 5, 4, 3, 2, 1, 0}, 5000, 16, 0, 0, 0},
        {9, {3, 1}, 300, 16, 2.5f, 0, 0},  // done part way
        {12, {4, 6}, 0, 16, 0, 0, 0},
        {63, {6, 7}, 0x7FFFFFFF, 16, 0, 0, 0},
        {20, {5, 2}, 1000, 16, 0, 0, 0},  // last: the singles have no limit
    };
    CheckAgainstReference(stream, specs);

    // The rules produce counts in every shape of strategy.
    CorrelatorArray check;
    check.Build({specs[0], specs[2], specs[5]});
    for (const Block& b : stream.blocks) check.Dispatch(b.data(), static_cast<std::int32_t>(b.size()));
    check.ProcessQueued();
    for (int id : {0, 2, 5}) {
        EXPECT_GT(check.Slot(id)->Coincidences(), 100u) << id;
    }
}

TEST(CorrelatorStreams, T3CountsEqualTheReference) {
    const Stream stream = MakeStream(true, 77, 1000000);
    // Windows in ps; the limit ends one strategy about half way.
    const float halfway = static_cast<float>(stream.syncPeriods / 2) * 100e-9f;
    const std::vector<StrategySpec> specs = {
        {0, {0, 1}, 2000, 16, 0, 100.0f, 1},
        {4, {1, 2, 3}, 6000, 16, 0, 100.0f, 1},
        {7, {0, 1, 2, 3, 4, 5, 6, 7}, 60000, 16, 0, 100.0f, 1},
        {8, {3, 4}, 2000, 16, halfway, 100.0f, 1},
        {30, {6, 0}, 4000, 16, 0, 100.0f, 1},
    };
    CheckAgainstReference(stream, specs);

    CorrelatorArray check;
    check.Build({specs[0], specs[1], specs[3]});
    for (const Block& b : stream.blocks) check.Dispatch(b.data(), static_cast<std::int32_t>(b.size()));
    check.ProcessQueued();
    for (int id : {0, 4}) EXPECT_GT(check.Slot(id)->Coincidences(), 100u) << id;
    EXPECT_TRUE(check.Slot(8)->IsDone());
}

// Random strategy sets: 2 to 8 channels per strategy (a channel may come
// twice), windows from none to wide, time limits that end some strategies
// part way, T2 and T3 strategies of different resolutions and periods in one
// array, counted in one, two or three groups of correlators (the workers the
// process's processors allow): every count equals the single-threaded
// reference.
TEST(CorrelatorStreams, RandomStrategySetsEqualTheReference) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const bool t3 = seed % 2 == 0;
        const Stream stream = MakeStream(t3, seed * 7919, 100000);
        std::mt19937_64 rng(seed);
        auto uni = [&](std::uint64_t n) {
            return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
        };
        const std::int32_t windows[] = {0, t3 ? 1000 : 50, t3 ? 6000 : 300, t3 ? 60000 : 5000};
        const float span = t3 ? static_cast<float>(stream.syncPeriods) * 100e-9f : 0.0f;
        std::vector<StrategySpec> specs;
        const std::uint64_t n = 4 + uni(10);
        for (std::uint64_t k = 0; k < n; ++k) {
            StrategySpec s;
            s.id = static_cast<std::int32_t>(k * 5 % 64);
            for (std::uint64_t c = 0, count = 2 + uni(7); c < count; ++c)
                s.channels.push_back(static_cast<std::int32_t>(uni(8)));
            s.window = windows[uni(4)];
            s.mode = uni(5) == 0 ? 1 - static_cast<std::int32_t>(t3) : static_cast<std::int32_t>(t3);
            s.resolution = s.mode == 1 && uni(2) == 0 ? 32 : 16;
            s.coarsePeriod = s.mode == 1 && uni(2) == 0 ? 50.0f : 100.0f;
            // T2 limits count time-base records (2^25 units each).
            if (uni(4) == 0)
                s.timeLimitS = t3 ? span * (0.2f + 0.6f * static_cast<float>(uni(100)) / 100.0f) : 0.02f;
            specs.push_back(s);
        }
        // The singles follow the strategy set up last: no limit, the stream's decoding.
        specs.back().timeLimitS = 0;
        specs.back().mode = static_cast<std::int32_t>(t3);
        const std::size_t processors = std::min<std::size_t>(cpus.size(), 2 + (seed - 1) % 3);
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t k = 0; k < processors; ++k) CPU_SET(cpus[k], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(processors) + " processors");
        CheckAgainstReference(stream, specs);
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    }
}

// Many strategies of two channels, counted side by side in groups of a few:
// windows from none to wide, T2 and T3, limits that end some part way, a
// channel as the start of several and the other channel of several; with
// them counted side by side (where the processor can) and one by one.
class PairStreams : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { PairLanes::Allow(GetParam()); }
    void TearDown() override { PairLanes::Allow(true); }
};

TEST_P(PairStreams, CountsEqualTheReference) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const bool t3 = seed % 2 == 0;
        const Stream stream = MakeStream(t3, seed * 104729, 200000);
        std::mt19937_64 rng(seed + 100);
        auto uni = [&](std::uint64_t n) {
            return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
        };
        const std::int32_t windows[] = {0, t3 ? 1000 : 50, t3 ? 6000 : 300, t3 ? 60000 : 5000};
        const float span = t3 ? static_cast<float>(stream.syncPeriods) * 100e-9f : 0.0f;
        std::vector<StrategySpec> specs;
        const std::uint64_t n = seed <= 2 ? 64 : 5 + uni(30);
        for (std::uint64_t k = 0; k < n; ++k) {
            StrategySpec s;
            s.id = static_cast<std::int32_t>(k);
            const auto a = static_cast<std::int32_t>(uni(8));
            const auto b = static_cast<std::int32_t>((a + 1 + static_cast<std::int32_t>(uni(7))) % 8);
            s.channels = {a, b};
            s.window = windows[uni(4)];
            s.mode = static_cast<std::int32_t>(t3);
            s.resolution = 16;
            s.coarsePeriod = 100.0f;
            if (uni(6) == 0)
                s.timeLimitS = t3 ? span * (0.2f + 0.6f * static_cast<float>(uni(100)) / 100.0f) : 0.02f;
            specs.push_back(s);
        }
        specs.back().timeLimitS = 0;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) + " strategies");
        CheckAgainstReference(stream, specs);
    }
}

INSTANTIATE_TEST_SUITE_P(Lanes, PairStreams, ::testing::Values(true, false), [](const auto& info) {
    return std::string(info.param ? "SideBySide" : "OneByOne");
});

// Runs of events of one channel at one time (zero words, a detector that
// fires one code), one channel alone, time going back to the time base:
// blocks of any such shape count what the rules count. A backward scan
// that walks every event of a run would make these streams quadratic.
std::vector<Block> DegenerateStream(bool t3, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto uni = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    std::vector<std::uint32_t> words(1500, 0u);  // zero words before any time-base record
    std::uint64_t now = 0, periods = 0;
    const std::uint64_t period = t3 ? 1024 * kPeriodPs : (1ull << 25);
    auto word = [&](std::uint32_t ch, std::uint64_t t) {
        while ((periods + 1) * period <= t)
            words.push_back(plrn::test::TimeBase(static_cast<std::uint32_t>(++periods)));
        if (!t3) return plrn::test::T2Event(ch, static_cast<std::uint32_t>(t));
        return plrn::test::T3Event(ch, static_cast<std::uint32_t>((t % kPeriodPs) / kResolutionPs),
                                   static_cast<std::uint32_t>(t / kPeriodPs));
    };
    while (words.size() < 30000) {
        now += t3 ? uni(20000) : uni(400);
        switch (uni(6)) {
            case 0:  // a run of one channel at one time
            case 1: {
                const std::uint32_t w = word(static_cast<std::uint32_t>(uni(4)), now);
                words.insert(words.end(), 1 + uni(700), w);
                break;
            }
            case 2:  // zero words in the middle: time falls back to the time base
                words.insert(words.end(), 1 + uni(300), 0u);
                break;
            case 3:  // one channel alone, rising
                for (std::uint64_t k = 0, n = 1 + uni(300); k < n; ++k)
                    words.push_back(word(0, now += t3 ? uni(3000) : uni(60)));
                break;
            default:  // a burst of several channels
                for (std::uint64_t k = 0, n = 2 + uni(4); k < n; ++k)
                    words.push_back(word(static_cast<std::uint32_t>(uni(4)), now + uni(t3 ? 2000 : 50)));
        }
    }
    std::vector<Block> blocks;
    for (std::size_t pos = 0; pos < words.size();) {
        const std::size_t take = std::min<std::size_t>(words.size() - pos, uni(8) == 0 ? 0 : 1 + uni(1200));
        blocks.push_back(plrn::test::Bytes(
            std::vector<std::uint32_t>(words.begin() + static_cast<std::ptrdiff_t>(pos),
                                       words.begin() + static_cast<std::ptrdiff_t>(pos + take))));
        pos += take;
    }
    return blocks;
}

TEST(CorrelatorStreams, RunsOfOneChannelAtOneTimeEqualTheReference) {
    for (bool t3 : {false, true}) {
        const std::vector<Block> blocks = DegenerateStream(t3, t3 ? 5 : 6);
        const std::int32_t mode = t3 ? 1 : 0;
        const std::int32_t narrow = t3 ? 2000 : 100, wide = t3 ? 60000 : 5000;
        const std::vector<StrategySpec> specs = {
            {0, {0, 1}, narrow, 16, 0, 100.0f, mode},     {1, {1, 0}, narrow, 16, 0, 100.0f, mode},
            {2, {0, 1, 2}, wide, 16, 0, 100.0f, mode},    {3, {0, 0}, narrow, 16, 0, 100.0f, mode},
            {4, {3, 2, 1, 0}, wide, 16, 0, 100.0f, mode}, {5, {2, 3}, 0, 16, 0, 100.0f, mode},
        };
        CorrelatorArray array;
        ASSERT_EQ(array.Build(specs), 6);
        ASSERT_EQ(array.StartWorkers(), 0);
        std::array<std::uint64_t, 64> singles{};
        for (const Block& b : blocks) {
            ASSERT_EQ(array.Dispatch(b.data(), static_cast<std::int32_t>(b.size())), 0);
            for (std::size_t k = 0; k < b.size(); k += 4)
                if ((b[k] & 0x80) == 0) ++singles[(b[k] >> 1) & 63];
        }
        array.StopWorkers();
        for (const StrategySpec& s : specs) {
            const Result want = Reference(s, blocks);
            const Correlator* c = array.Slot(s.id);
            ASSERT_NE(c, nullptr) << s.id;
            EXPECT_EQ(c->Coincidences(), want.coincidences) << "T3 " << t3 << " strategy " << s.id;
            EXPECT_EQ(c->LastStart(), want.lastStart) << "T3 " << t3 << " strategy " << s.id;
        }
        for (int ch = 0; ch < 64; ++ch) EXPECT_EQ(array.Singles().Count(ch), singles[ch]) << ch;
    }
}

}  // namespace
}  // namespace plrncrtn
