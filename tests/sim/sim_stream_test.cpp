// The emulated instrument's data side: command-started streams and their
// end word, package and ITTR layouts, T1 frames, seeded determinism and the
// ground truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "SimTestUtil.h"

namespace plrn::sim {
namespace {

using namespace plrn::test;

std::vector<std::uint32_t> Words(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint32_t> w;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) w.push_back(BE(bytes.data() + i));
    return w;
}

struct StreamCase {
    Model model;
    std::uint32_t start;
    std::uint32_t stop;
    std::vector<std::uint32_t> otherStops;  // stops of modes not streaming: ignored
    std::size_t headWords;
};

TEST(SimStreams, StartedByCommandEndedByEndWord) {
    const StreamCase cases[] = {
        {Model::RQ5040, 0xEB90B712, 0xEB90B702, {0xEB90B703, 0xEB90B100, 0xEB90B101}, 1},
        {Model::RQ5080, 0xEB90B713, 0xEB90B703, {0xEB90B702}, 1},
        {Model::VN3820, 0xEB9FB712, 0xEB9FB702, {0xEB9FB703}, 1},
        {Model::VN3820, 0xEB90B713, 0xEB90B703, {0xEB90B702}, 1},
        {Model::VN48_4, 0xEB90B712, 0xEB90B702, {0xEB90B703}, 1},
        {Model::VN48_16, 0xEB90B713, 0xEB90B703, {0xEB90B101}, 1},
        {Model::RQ5010, 0xEB90B110, 0xEB90B100, {0xEB90B101, 0xEB90B702}, 8},
        {Model::VN48_8, 0xEB90B111, 0xEB90B101, {0xEB90B100}, 8},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(InfoOf(c.model).name + std::string(" ") + std::to_string(c.start));
        SimInstrument inst(FastConfig(c.model));
        std::vector<std::uint8_t> bytes = ReadBytes(inst, 4096);
        EXPECT_TRUE(bytes.empty()) << "no stream before a start command";
        Command(inst, c.stop);  // a stop while idle does nothing
        Command(inst, c.start);
        EXPECT_TRUE(inst.StreamActive());
        bytes = ReadBytes(inst, 200000);
        ASSERT_GE(bytes.size(), 200000u);
        for (std::uint32_t other : c.otherStops) Command(inst, other);
        std::vector<std::uint8_t> more = ReadBytes(inst, 100000);
        EXPECT_GE(more.size(), 100000u) << "a stop of another mode must not end the stream";
        bytes.insert(bytes.end(), more.begin(), more.end());
        Command(inst, c.stop);
        bool ended = false;
        more = ReadToEnd(inst, &ended);
        bytes.insert(bytes.end(), more.begin(), more.end());
        ASSERT_TRUE(ended);
        ASSERT_EQ(bytes.size() % 4, 0u);
        auto w = Words(bytes);
        EXPECT_EQ(w.front(), c.start) << "the head word echoes the start command";
        EXPECT_EQ(w.back(), kEndWord);
        EXPECT_EQ(std::count(w.begin() + static_cast<std::ptrdiff_t>(c.headWords), w.end(), kEndWord), 1)
            << "exactly one end word, at the end";
        EXPECT_FALSE(inst.StreamActive());
        EXPECT_TRUE(ReadBytes(inst, 4096).empty()) << "nothing after the end word";
    }
}

TEST(SimStreams, PackageLayoutOfVn48) {
    for (std::size_t chunk : {std::size_t(4088), std::size_t(1024), std::size_t(8192)}) {
        SCOPED_TRACE(chunk);
        InstrumentConfig cfg = FastConfig(Model::VN48_8);
        cfg.shape.chunkBytes = chunk;
        SimInstrument inst(cfg);
        Command(inst, 0xEB90B712);
        std::vector<std::uint8_t> buf(chunk);
        StreamPiece kind;
        ASSERT_EQ(inst.ReadStreamPiece(buf.data(), buf.size(), &kind), 4u);
        EXPECT_EQ(kind, StreamPiece::Head);
        const std::size_t prefix = chunk > 4088 ? 2 : 0;
        for (std::uint32_t serial = 0; serial < 1100; ++serial) {
            std::size_t n = inst.ReadStreamPiece(buf.data(), buf.size(), &kind);
            ASSERT_EQ(kind, StreamPiece::Data);
            ASSERT_LE(n, chunk);
            auto w =
                Words(std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)));
            std::uint32_t head = w[prefix];
            ASSERT_EQ(head >> 25, 0x60u) << "package head";
            EXPECT_EQ(head & 0x3FF, serial & 0x3FF) << "10-bit serial, where the link reads its sequence";
            std::size_t body = w.size() - prefix - 2;
            if (serial > 0 && (serial & 0x3FF) == 0) {
                EXPECT_EQ(w[prefix + 1], 0xD8000001u) << "serial overflow word after a wrap";
                --body;
            }
            EXPECT_EQ((head >> 10) & 0x7FFF, body) << "length in bits 24..10";
            EXPECT_EQ(w.back() >> 25, 100u) << "package tail";
            EXPECT_EQ(w.back() & 0x3FF, body & 0x3FF) << "length in bits 9..0";
        }
    }
}

TEST(SimStreams, ReplayKeepsPackageSerialsRunning) {
    InstrumentConfig cfg = FastConfig(Model::VN48_4);
    cfg.shape.replayBytes = 64 << 10;  // about 16 packages, then the same bytes again
    SimInstrument inst(cfg);
    Command(inst, 0xEB90B712);
    std::vector<std::uint8_t> buf(4088);
    StreamPiece kind;
    inst.ReadStreamPiece(buf.data(), buf.size(), &kind);
    std::vector<std::vector<std::uint8_t>> units;
    for (std::uint32_t serial = 0; serial < 2100; ++serial) {
        std::size_t n = inst.ReadStreamPiece(buf.data(), buf.size(), &kind);
        ASSERT_EQ(kind, StreamPiece::Data);
        ASSERT_EQ(BE(buf.data()) & 0x3FF, serial & 0x3FF);
        units.emplace_back(buf.begin() + 4, buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Beyond the head word the units repeat.
    std::size_t period = 0;
    for (std::size_t i = 1; i < units.size() && period == 0; ++i)
        if (units[i] == units[0]) period = i;
    ASSERT_GT(period, 0u);
    EXPECT_TRUE(units[period + 1] == units[1]);
}

TEST(SimStreams, IttrHeaderAndInstrumentEndedStatistics) {
    InstrumentConfig cfg = FastConfig(Model::VN48_4);
    cfg.physics.defaultRateHz = 2e6;
    SimInstrument inst(cfg);
    Write(inst, WireWord(reg::kIttrChannelEnable), 0x5);  // channels 0 and 2
    Write(inst, WireWord(reg::kIttrSetting), 5);          // five statistics, then the end
    Write(inst, WireWord(reg::kPulseCycle), 250);         // 250 us
    Command(inst, 0xEB90B110);
    bool ended = false;
    auto w = Words(ReadToEnd(inst, &ended));
    ASSERT_TRUE(ended) << "the instrument ends the stream itself";
    ASSERT_GE(w.size(), 9u);
    EXPECT_EQ(w[0], 0xEB90B110u);
    EXPECT_EQ(w[1], 0x10000005u) << "version 1.0, statistics number 5";
    EXPECT_EQ(w[2], 250u);
    EXPECT_EQ(w[3], 0x5u);
    EXPECT_EQ(w[4], 0u);
    EXPECT_EQ(w[5], 1u) << "zero update on: serials run without gaps";
    EXPECT_EQ(w.back(), kEndWord);
    // Five packages of two statistics words, each with one intensity word.
    std::uint32_t serial = 0;
    int packages = 0;
    for (std::size_t i = 8; i + 1 < w.size();) {
        ASSERT_EQ(w[i] >> 28, 9u);
        EXPECT_EQ(w[i] & 0xFFFF, static_cast<std::uint32_t>(packages));
        ++packages;
        for (int ch : {0, 2}) {
            std::uint32_t s = w[i + 1];
            ASSERT_EQ(s >> 30, 1u);
            EXPECT_EQ((s >> 24) & 15, 1u);
            EXPECT_EQ((s >> 16) & 63, static_cast<std::uint32_t>(ch));
            EXPECT_EQ(s & 0xFFFF, ++serial);
            EXPECT_LT(w[i + 2], 0x40000000u);
            EXPECT_GT(w[i + 2], 200u) << "about 500 counts per 250 us";
            i += 2;
        }
        EXPECT_EQ(w[i + 1], 0xA0000000u);
        i += 2;
    }
    EXPECT_EQ(packages, 5);
}

// Decodes T2 and T3 streams of every model family (package words skipped)
// and compares every time with the ground truth of the same stream, in ps:
// T2 time fields count the model's own unit, T3 bins each board's
// time-window resolution (the model's finest unless written; a code below
// the model's list bins at 1 << code ps too).
TEST(SimStreams, T2AndT3WordsMatchTheGroundTruthInEachModelsUnits) {
    struct WindowWrite {
        int board;
        std::uint32_t code;
    };
    struct Case {
        Model model;
        bool t3;
        std::vector<WindowWrite> writes;    // time-window resolution codes written first
        std::vector<std::uint32_t> unitPs;  // per board (the last entry for the boards after it)
    };
    const Case cases[] = {
        {Model::RQ5040, false, {}, {16}},
        {Model::RQ5040, false, {{0, 7}}, {16}},  // T2 keeps its unit
        {Model::RQ5040, true, {}, {16}},
        {Model::RQ5040, true, {{0, 7}}, {128}},
        {Model::RQ5040, true, {{0, 2}}, {4}},  // below the list: taken as written
        {Model::RQ5010, true, {}, {16}},
        {Model::RQ5080, false, {}, {64}},
        {Model::RQ5080, true, {}, {64}},
        {Model::VN3820, false, {}, {64}},
        {Model::VN3820, true, {{1, 8}}, {64, 256, 64}},
        {Model::VN48_4, false, {}, {1}},
        {Model::VN48_16, true, {}, {1}},
        {Model::VN48_8, true, {{0, 5}}, {32}},
    };
    for (const Case& c : cases) {
        const ModelInfo& info = InfoOf(c.model);
        SCOPED_TRACE(std::string(info.name) + (c.t3 ? " T3" : " T2") + " " + std::to_string(c.unitPs[0]) +
                     " ps");
        InstrumentConfig cfg = FastConfig(c.model, 99);
        cfg.physics.syncHz = 20e6;
        cfg.physics.defaultRateHz = 2e5;
        if (info.channels > 4) cfg.physics.pairs.push_back(CorrelatedPair{1, 4, 3200, 5e4});
        cfg.physics.markerHz = 1000;
        cfg.physics.markerBits = 5;
        SimInstrument inst(cfg);
        for (const WindowWrite& w : c.writes) Write(inst, WireWord(reg::kTimeWindowRes, w.board), w.code);
        std::vector<TruthEvent> truth;
        inst.SetTruthSink([&](const TruthEvent& e) { truth.push_back(e); });
        const std::uint32_t board = info.vn3820Commands ? 0xEB9F0000u : 0xEB900000u;
        Command(inst, board | (c.t3 ? 0xB713u : 0xB712u));
        auto bytes = ReadBytes(inst, 2 << 20);
        Command(inst, board | (c.t3 ? 0xB703u : 0xB702u));
        bool ended = false;
        auto rest = ReadToEnd(inst, &ended);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        ASSERT_TRUE(ended);
        auto w = Words(bytes);
        const std::uint64_t syncPs = 50000;
        const std::uint64_t t2Unit = std::uint64_t(1) << info.t2UnitCode;
        auto unitOf = [&](int channel) {
            const std::size_t b = channel < 0 ? 0 : static_cast<std::size_t>(channel / info.slots);
            return std::uint64_t(c.unitPs[std::min(b, c.unitPs.size() - 1)]);
        };
        std::uint64_t overflows = 0;
        std::size_t t = 0;
        std::map<int, int> perChannel;
        for (std::size_t i = 1; i + 1 < w.size(); ++i) {
            std::uint32_t x = w[i];
            const std::uint32_t top = x >> 25;
            if (top == 0x60 || top == 100 || top == 108) continue;  // package head, tail, serial overflow
            if (top == 0x7F) {
                EXPECT_EQ(x & 0x3FF, (overflows + 1) & 0x3FF) << "overflow values count from 1";
                ++overflows;
                continue;
            }
            ASSERT_LT(t, truth.size());
            const TruthEvent& e = truth[t++];
            if ((x >> 29) == 4) {
                EXPECT_EQ(e.kind, TruthEvent::Marker);
                EXPECT_EQ((x >> 25) & 15, 5u);
                continue;
            }
            ASSERT_EQ(x >> 31, 0u);
            ASSERT_EQ(e.kind, TruthEvent::Event);
            EXPECT_EQ(static_cast<int>((x >> 25) & 63), e.channel);
            ++perChannel[e.channel];
            if (!c.t3) {
                // The time in ps, to the unit below the true time.
                const std::uint64_t ps = ((overflows << 25) + (x & 0x1FFFFFF)) * t2Unit;
                ASSERT_LE(ps, e.timePs) << "event " << t;
                ASSERT_LT(e.timePs - ps, t2Unit) << "event " << t;
            } else {
                const std::uint64_t unit = unitOf(e.channel);
                const std::uint64_t sync = overflows * 1024 + (x & 0x3FF);
                EXPECT_EQ(sync, e.sync);
                const std::uint64_t ps = ((x >> 10) & 0x7FFF) * unit;
                ASSERT_LE(ps, e.timePs - sync * syncPs) << "event " << t;
                ASSERT_LT(e.timePs - sync * syncPs - ps, unit) << "event " << t;
            }
        }
        EXPECT_EQ(t, truth.size()) << "every truth record is in the stream";
        EXPECT_GT(overflows, 0u);
        EXPECT_EQ(static_cast<int>(perChannel.size()), info.channels);
        // Correlated pairs: channel 4 fires 3200 ps after channel 1.
        if (info.channels > 4) {
            std::set<std::uint64_t> ones;
            for (const TruthEvent& e : truth)
                if (e.kind == TruthEvent::Event && e.channel == 1) ones.insert(e.timePs);
            int pairs = 0;
            for (const TruthEvent& e : truth)
                if (e.kind == TruthEvent::Event && e.channel == 4 && ones.count(e.timePs - 3200)) ++pairs;
            // Of channel 4's 2.5e5 events per second, 5e4 are pairs.
            EXPECT_GT(pairs, static_cast<int>(ones.size()) / 10);
        }
    }
}

TEST(SimStreams, EnabledChannelsOnly) {
    struct Case {
        Model model;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // wire word, value
        std::uint32_t start;
        std::set<int> channels;
    };
    const Case cases[] = {
        {Model::RQ5040, {{WireWord(reg::kTttrChannelEnable), 0x5}}, 0xEB90B712, {0, 2}},
        {Model::RQ5040, {}, 0xEB90B712, {0, 1, 2, 3}},
        {Model::VN3820,
         {{WireWord(reg::kTttrChannelEnable, 1), 0x3},
          {WireWord(reg::kTttrChannelEnable, 2), 0x1},
          {WireWord(reg::kTttrBoardEnable), 0x2}},
         0xEB9FB712,
         {8, 9}},
        {Model::VN48_16, {{WireWord(reg::kTttrChannelEnable), 0x8001}}, 0xEB90B713, {0, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(InfoOf(c.model).name);
        SimInstrument inst(FastConfig(c.model));
        for (auto [wire, value] : c.writes) Write(inst, wire, value);
        std::set<int> seen;
        inst.SetTruthSink([&](const TruthEvent& e) { seen.insert(e.channel); });
        Command(inst, c.start);
        ReadBytes(inst, 1 << 20);
        EXPECT_EQ(seen, c.channels);
    }
}

TEST(SimStreams, SameSeedSameBytes) {
    auto run = [](std::uint64_t seed, Model model, std::uint32_t start) {
        SimInstrument inst(FastConfig(model, seed));
        Command(inst, start);
        return ReadBytes(inst, 1 << 20);
    };
    for (auto [model, start] : {std::pair{Model::VN48_16, 0xEB90B712u}, std::pair{Model::VN3820, 0xEB9FB713u},
                                std::pair{Model::RQ5040, 0xEB90B111u}}) {
        SCOPED_TRACE(InfoOf(model).name);
        auto a = run(11, model, start);
        auto b = run(11, model, start);
        auto c = run(12, model, start);
        ASSERT_GE(a.size(), 1u << 20);
        EXPECT_TRUE(a == b);
        EXPECT_FALSE(a == c);
    }
}

TEST(SimStreams, StreamFaults) {
    for (const char* rule : {"no-end-word", "endless-stream"}) {
        SCOPED_TRACE(rule);
        InstrumentConfig cfg = FastConfig(Model::VN48_1);
        FaultRule r;
        std::string error;
        ASSERT_TRUE(ParseFaultRule(rule, &r, &error));
        r.count = 1;  // the first stream only
        cfg.faults.rules.push_back(r);
        SimInstrument inst(cfg);
        Command(inst, 0xEB90B712);
        ReadBytes(inst, 10000);
        Command(inst, 0xEB90B702);
        bool ended = false;
        auto bytes = ReadBytes(inst, 1 << 20, &ended);
        EXPECT_FALSE(ended);
        if (std::string(rule) == "no-end-word") {
            EXPECT_FALSE(inst.StreamActive());
            if (bytes.size() >= 4) {
                EXPECT_NE(BE(bytes.data() + bytes.size() - 4), kEndWord);
            }
        } else {
            EXPECT_TRUE(inst.StreamActive()) << "the stop was ignored";
            EXPECT_GE(bytes.size(), 1u << 20);
            continue;
        }
        // The second stream behaves again.
        Command(inst, 0xEB90B712);
        ReadBytes(inst, 10000);
        Command(inst, 0xEB90B702);
        ReadToEnd(inst, &ended);
        EXPECT_TRUE(ended);
    }
}

// A paced stream whose host stays away longer than the instrument's storage
// lasts: what the storage held comes first, then the storage mark and its
// value word, then the data made once there was room again; the data in
// between are lost, nothing else (the stream is the unthrottled one of the
// same seed with one stretch cut out at a unit's edge), and the overflow
// register answers the number of overflows. A storage large enough keeps
// it all; a host that sets the pace never loses anything.
TEST(SimStreams, StorageKeepsWhatTheHostDoesNotTakeAndMarksWhatIsLost) {
    struct Case {
        const char* name;
        Model model;
        RateMode rate;
        std::size_t storage;
        bool lost;
    };
    const Case cases[] = {
        {"plain words, fixed rate, small storage", Model::RQ5040, RateMode::Fixed, 256 << 10, true},
        {"plain words, fixed rate, large storage", Model::RQ5040, RateMode::Fixed, 8 << 20, false},
        {"packages, fixed rate, small storage", Model::VN48_16, RateMode::Fixed, 256 << 10, true},
        {"packages, in real time, small storage", Model::VN48_16, RateMode::Realtime, 256 << 10, true},
        {"packages, the host's pace, small storage", Model::VN48_16, RateMode::Unthrottled, 256 << 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentConfig cfg = FastConfig(c.model, 3);
        cfg.shape.rate = c.rate;
        cfg.shape.bytesPerSecond = 2e6;
        cfg.physics.defaultRateHz = 2e4;  // about 1.3 MB/s in real time
        cfg.shape.storageBytes = c.storage;
        SimInstrument inst(cfg);
        Clock::time_point now = Clock::now();
        inst.SetClock([&] { return now; });
        Command(inst, 0xEB90B712);
        std::vector<std::uint8_t> got = ReadBytes(inst, 256 << 10);
        now += std::chrono::milliseconds(50);
        std::vector<std::uint8_t> more = ReadBytes(inst, 256 << 10);
        got.insert(got.end(), more.begin(), more.end());
        now += std::chrono::seconds(1);  // the host stays away
        more = ReadBytes(inst, 1 << 20);
        got.insert(got.end(), more.begin(), more.end());
        now += std::chrono::milliseconds(50);
        more = ReadBytes(inst, 1 << 20);
        got.insert(got.end(), more.begin(), more.end());
        EXPECT_EQ(Read(inst, WireWord(reg::kTttrOverflow)), c.lost ? 1u : 0u);
        now += std::chrono::milliseconds(1);
        Command(inst, 0xEB90B702);
        bool ended = false;
        more = ReadToEnd(inst, &ended);
        got.insert(got.end(), more.begin(), more.end());
        ASSERT_TRUE(ended);
        ASSERT_GT(got.size(), std::size_t(256) << 10);

        // The same stream unthrottled.
        InstrumentConfig paced = cfg;
        paced.shape.rate = RateMode::Unthrottled;
        SimInstrument whole(paced);
        Command(whole, 0xEB90B712);
        const std::vector<std::uint8_t> want = ReadBytes(whole, got.size() + (4 << 20));

        const std::vector<std::uint32_t> w = Words(got);
        const auto mark = std::find(w.begin(), w.end(), kStorageMark);

        if (!c.lost) {
            EXPECT_EQ(mark, w.end());
            EXPECT_TRUE(std::equal(got.begin(), got.end() - 4, want.begin())) << "every byte kept";
            continue;
        }
        ASSERT_NE(mark, w.end());
        ASSERT_LT(mark + 1, w.end());
        EXPECT_EQ(*(mark + 1), 1u) << "the first overflow";
        EXPECT_EQ(std::count(w.begin(), w.end(), kStorageMark), 1);
        const std::size_t before = 4 * static_cast<std::size_t>(mark - w.begin());
        const std::size_t after = before + 8;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before), want.begin()))
            << "what the storage kept";
        // The rest (without the end word) is the stream from where there was room again.
        const std::vector<std::uint8_t> rest(got.begin() + static_cast<std::ptrdiff_t>(after), got.end() - 4);
        ASSERT_FALSE(rest.empty());
        const auto at = std::search(want.begin() + static_cast<std::ptrdiff_t>(before), want.end(),
                                    rest.begin(), rest.end());
        ASSERT_NE(at, want.end()) << "the data after the mark are the stream's, from a later point";
        EXPECT_GT(static_cast<std::size_t>(at - want.begin()) - before, std::size_t(512) << 10)
            << "about a second of data lost";
    }
}

// A stream in real time at a rate beyond what the generator can make (about
// 1.6 * 10^9 events a second): the host away for a second finds its storage
// full, and every read after hands out what was stored after a bounded share
// of making; the stream's time runs at the generator's speed from then on, so
// a stop ends it where the generator got to, not after the time it is behind.
TEST(SimStreams, StreamBeyondWhatTheGeneratorMakesKeepsHandingOutAndEndsAtItsStop) {
    InstrumentConfig cfg = FastConfig(Model::VN48_16, 5);
    cfg.shape.rate = RateMode::Realtime;
    cfg.shape.storageBytes = 64 << 10;
    cfg.physics.defaultRateHz = 1e8;
    SimInstrument inst(cfg);
    Clock::time_point now = Clock::now();
    inst.SetClock([&] { return now; });
    Command(inst, 0xEB90B712);
    ASSERT_FALSE(ReadBytes(inst, 4).empty()) << "the head: the stream's time runs from here";
    now += std::chrono::seconds(1);  // the host stays away
    EXPECT_FALSE(ReadBytes(inst, 64 << 10).empty());
    for (int step = 0; step < 5; ++step) {
        SCOPED_TRACE(step);
        now += std::chrono::milliseconds(10);
        EXPECT_GE(ReadBytes(inst, 64 << 10).size(), std::size_t(32) << 10);
    }
    Command(inst, 0xEB90B702);
    bool ended = false;
    const std::vector<std::uint8_t> rest = ReadToEnd(inst, &ended);
    EXPECT_TRUE(ended);
    EXPECT_LT(rest.size(), std::size_t(4) << 20) << "what was stored, then the end word";
    ASSERT_GE(rest.size(), 4u);
    EXPECT_EQ(BE(rest.data() + rest.size() - 4), kEndWord);
}

}  // namespace
}  // namespace plrn::sim
