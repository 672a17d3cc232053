// The coincidence engine on one core: events per second of one correlator
// for 2-, 4- and 8-channel strategies with narrow and wide windows, against
// a plain per-channel count of the same words; and the cost of Dispatch for
// 1, 12 and 64 strategies, against one copy of the block.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "SpreadReporter.h"
#include "correlation/PlrnCorrelatorArray.h"

namespace {

using plrncrtn::CorrelationRawData;
using plrncrtn::RawDataPtr;

// A block is 65536 four-byte words, 256 KiB, the size Dispatch and the copy baseline are handed.
constexpr std::size_t kBlockWords = 65536;  // the largest block
// Sixteen blocks of 65536 words make 1,048,576 words (4 MiB) per pass over the stream.
constexpr std::size_t kBlocks = 16;         // 1 Mi words per pass

// T2 words of 8 channels, a time-base record every 2^25 units; events about
// 300 units (4.8 ns at 16 ps) apart, a third of them in bursts of 2 to 4.
const std::vector<std::uint8_t>& Stream() {
    // Built once on first use; the fixed seed gives every benchmark and every run the same words.
    static const std::vector<std::uint8_t> bytes = [] {
        std::mt19937_64 rng(2024);
        std::exponential_distribution<double> gap(1.0 / 300);
        std::vector<std::uint8_t> out;
        out.reserve(kBlocks * kBlockWords * 4);
        std::uint64_t t = 0, period = 0;
        auto put = [&](std::uint32_t w) {
            for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(w >> s));
        };
        while (out.size() < kBlocks * kBlockWords * 4) {
            t += static_cast<std::uint64_t>(gap(rng));
            const int n = rng() % 3 == 0 ? 2 + static_cast<int>(rng() % 3) : 1;
            // The size check here stops a burst partway once the stream is full, so the loop ends
            // close to the target size.
            for (int k = 0; k < n && out.size() < kBlocks * kBlockWords * 4; ++k) {
                // Each member of a burst falls 0 to 39 units after t, drawn independently, so
                // burst members are not in time order among themselves.
                const std::uint64_t at = t + rng() % 40;
                // Before an event past the next multiple of 2^25, one time-base record per crossed
                // period is written. For example, at = 2^25 + 5 with period 0 writes the record
                // for period 1. Only the period's low 10 bits go into the word.
                while ((period + 1) << 25 <= at)
                    put(0xFE000000u | static_cast<std::uint32_t>(++period & 0x3FF));
                // The top bit stays clear, marking an event: the channel (0 to 7) sits from bit 25
                // up and the time within the period fills the low 25 bits.
                put((static_cast<std::uint32_t>(rng() % 8) << 25) |
                    static_cast<std::uint32_t>(at & 0x1FFFFFF));
            }
            t += 40;
        }
        // Every put adds exactly 4 bytes, so this trim removes only whole words written past the
        // target.
        out.resize(kBlocks * kBlockWords * 4);
        return out;
    }();
    return bytes;
}

std::uint64_t EventWords() {
    static const std::uint64_t n = [] {
        const auto& s = Stream();
        std::uint64_t e = 0;
        // Counts words whose first byte has the top bit clear, i.e. events; time-base records
        // start 0xFE and are left out.
        for (std::size_t i = 0; i < s.size(); i += 4) e += (s[i] & 0x80) == 0;
        return e;
    }();
    return n;
}

// Each call allocates a fresh buffer owned by the returned raw-data object; the length must fit in
// 32 bits, which 256 KiB blocks do.
RawDataPtr Copy(const std::uint8_t* p, std::size_t bytes) {
    auto raw = std::make_unique<CorrelationRawData>();
    raw->data = std::make_unique<std::uint8_t[]>(bytes);
    std::memcpy(raw->data.get(), p, bytes);
    raw->length = static_cast<std::int32_t>(bytes);
    return raw;
}

// Baseline: decode every word and count events per channel.
void BM_Baseline_CountPerChannel(benchmark::State& state) {
    const auto& s = Stream();
    // The index takes 6 bits of the word, so 64 counters cover every value.
    std::uint64_t counts[64] = {};
    for (auto _ : state) {
        for (std::size_t i = 0; i < s.size(); i += 4) {
            std::uint32_t w;
            std::memcpy(&w, &s[i], 4);
            // The words are stored high byte first; the swap gives their value on a little-endian
            // host.
            w = __builtin_bswap32(w);
            if ((w & 0x80000000u) == 0) ++counts[(w >> 25) & 63];
        }
        benchmark::DoNotOptimize(counts);
    }
    // A rate counter is divided by the measured time, so events times iterations becomes events
    // per second.
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(EventWords()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// One correlator; argument 0: channels, argument 1: window in units.
void BM_Correlator(benchmark::State& state) {
    const auto& s = Stream();
    std::vector<std::int32_t> ch;
    for (int k = 0; k < state.range(0); ++k) ch.push_back(k);
    plrncrtn::Correlator c(0, ch.data(), static_cast<std::int32_t>(ch.size()),
                           static_cast<std::int32_t>(state.range(1)), 16, 0, 0, 0);
    for (auto _ : state) {
        // Copying the 16 blocks into the queue is kept out of the timing, so only Process is
        // measured.
        state.PauseTiming();
        for (std::size_t b = 0; b < kBlocks; ++b)
            c.Queue().Push(Copy(&s[b * kBlockWords * 4], kBlockWords * 4));
        state.ResumeTiming();
        c.Process();
    }
    benchmark::DoNotOptimize(c.Coincidences());
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(EventWords()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    // Read once after all iterations, from the same correlator used in every iteration.
    state.counters["coincidences"] = static_cast<double>(c.Coincidences());
}

// Baseline of Dispatch: one copy of a block into a new buffer.
void BM_Baseline_OneCopy(benchmark::State& state) {
    const auto& s = Stream();
    for (auto _ : state) {
        RawDataPtr p = Copy(s.data(), kBlockWords * 4);
        benchmark::DoNotOptimize(p->data.get());
        // Freeing the buffer is untimed, so the figure is allocation plus one copy.
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    state.counters["blocks_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Dispatch of one largest block to N strategies (and the singles counter).
void BM_Dispatch(benchmark::State& state) {
    const auto& s = Stream();
    plrncrtn::CorrelatorArray array;
    std::vector<plrncrtn::StrategySpec> specs;
    for (int id = 0; id < state.range(0); ++id)
        specs.push_back({id, {id % 8, (id + 1) % 8}, 100, 16, 0, 0, 0});
    array.Build(specs);
    for (auto _ : state) {
        array.Dispatch(s.data(), static_cast<std::int32_t>(kBlockWords * 4));
        state.PauseTiming();
        // Queued blocks are discarded untimed so queues do not grow across iterations and only
        // Dispatch is measured.
        array.DropQueued();
        state.ResumeTiming();
    }
    state.counters["blocks_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Five repetitions give the reporter enough values for min, median and max.
constexpr int kReps = 5;
BENCHMARK(BM_Baseline_CountPerChannel)->Unit(benchmark::kMillisecond)->Repetitions(kReps);
// Three channel counts times two windows: six correlator cases.
BENCHMARK(BM_Correlator)
    ->ArgsProduct({{2, 4, 8}, {100, 6250}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kReps);
BENCHMARK(BM_Baseline_OneCopy)->Unit(benchmark::kMicrosecond)->Repetitions(kReps);
BENCHMARK(BM_Dispatch)->Arg(1)->Arg(12)->Arg(64)->Unit(benchmark::kMicrosecond)->Repetitions(kReps);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The reporter keeps each repetition's counters for the summary printed below.
    plrnbench::SpreadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The goal is checked against the slowest repetition (the minimum), not the median.
    const double goal = 50e6;
    const plrnbench::Spread base = reporter.Get("BM_Baseline_CountPerChannel", "events_per_second");
    std::printf("\nper-channel count baseline: %.0f / %.0f / %.0f M events/s (min/median/max)\n",
                base.min / 1e6, base.median / 1e6, base.max / 1e6);
    for (int ch : {2, 4, 8}) {
        for (int window : {100, 6250}) {
            // The trailing slash keeps a window such as 100 from also matching a longer argument
            // that starts with the same digits.
            const std::string name =
                "BM_Correlator/" + std::to_string(ch) + "/" + std::to_string(window) + "/";
            const plrnbench::Spread r = reporter.Get(name, "events_per_second");
            // A case filtered out on the command line has no values, so it is skipped.
            if (!r.Valid()) continue;
            std::printf(
                "correlator %d channels, window %5d units (%s): %.0f / %.0f / %.0f M events/s, %.2fx the "
                "baseline; goal %.0f M: %s\n",
                ch, window, window == 100 ? "1.6 ns" : "100 ns", r.min / 1e6, r.median / 1e6, r.max / 1e6,
                r.median / base.median, goal / 1e6, r.min >= goal ? "met" : "NOT met");
        }
    }
    const plrnbench::Spread copy = reporter.Get("BM_Baseline_OneCopy", "blocks_per_second");
    for (int n : {1, 12, 64}) {
        const plrnbench::Spread d =
            reporter.Get("BM_Dispatch/" + std::to_string(n) + "/", "blocks_per_second");
        if (!d.Valid() || !copy.Valid()) continue;
        // Microseconds per block are 1e6 divided by the rate, so the fastest rate gives the
        // smallest time, hence max, median, min in that order. The ratio to one copy is set beside
        // n + 1 copies: one per strategy plus the singles counter.
        std::printf(
            "Dispatch of a 256 KiB block to %2d strategies: %.1f / %.1f / %.1f us per block, %.1fx one copy "
            "(%d copies)\n",
            n, 1e6 / d.max, 1e6 / d.median, 1e6 / d.min, copy.median / d.median, n + 1);
    }
    return 0;
}
