// Text formatting of T2 and T3 words, words per second on one core, against
// a baseline that writes the same lines with snprintf.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "recording/PlrnDataWords.h"
#include "recording/PlrnTextFormat.h"

namespace {

// Each output buffer below is sized kWords * plrn::kMaxTextPerWord, so every formatter or snprintf
// pass over a whole stream fits without a bounds check per word.
constexpr std::size_t kWords = 1 << 18;  // one 1 MiB block

// A T2 or T3 stream: events on four channels, an overflow word after every
// 64 events, a marker now and then.
std::vector<std::uint8_t> MakeStream(bool t3) {
    // A fixed seed makes both streams the same on every run, so the formatter and its snprintf
    // baseline see identical words.
    std::mt19937 rng(12345);
    std::vector<std::uint8_t> out(kWords * 4);
    std::uint32_t overflow = 0;
    std::uint32_t time = 0;
    for (std::size_t i = 0; i < kWords; ++i) {
        std::uint32_t w;
        // Every 65th word is an overflow word, leaving 64 events between overflows. Its 10-bit
        // counter wraps from 1023 to 0, and the time restarts at 0.
        if (i % 65 == 64) {
            overflow = (overflow + 1) & 0x3FF;
            w = 0xFE000000U | overflow;
            time = 0;
        } else if (i % 4099 == 4098) {
            // Markers have bits 31..29 equal to 100 and a 4-bit value in bits 28..25. This is the
            // shape the baselines' (w >> 29) == 4 branch prints.
            w = 0x80000000U | ((rng() & 15) << 25);
        } else {
            time += rng() % 500000;
            const std::uint32_t ch = rng() & 3;
            if (t3) {
                // T3 events carry the channel at bit 25, a 15-bit field at bits 24..10 and a
                // 10-bit field at bits 9..0. The baseline reads these as time / 8 and as the
                // sequence within the overflow period.
                w = (ch << 25) | ((rng() & 0x7FFF) << 10) | (rng() & 0x3FF);
            } else {
                w = (ch << 25) | (time & 0x1FFFFFF);
            }
        }
        plrn::words::StoreBE32(out.data() + 4 * i, w);
    }
    return out;
}

// The function-local static is built on first use, before the timed loop starts, and is then
// shared by every later run of the same mode.
const std::vector<std::uint8_t>& T2Stream() {
    static const std::vector<std::uint8_t> s = MakeStream(false);
    return s;
}
const std::vector<std::uint8_t>& T3Stream() {
    static const std::vector<std::uint8_t> s = MakeStream(true);
    return s;
}

void BM_T2_Formatter(benchmark::State& state) {
    const auto& in = T2Stream();
    std::vector<char> out(kWords * plrn::kMaxTextPerWord);
    plrn::TextDecoder d;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The 16 given to FormatT2Words matches the factor of 16 applied to the time in
        // BM_T2_Snprintf.
        bytes += plrn::FormatT2Words(d, 16, in.data(), kWords, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Items count input words, so items_per_second is the words/s figure that main reads back.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWords));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_T2_Snprintf(benchmark::State& state) {
    const auto& in = T2Stream();
    std::vector<char> out(kWords * plrn::kMaxTextPerWord);
    std::size_t bytes = 0;
    for (auto _ : state) {
        char* p = out.data();
        char* end = out.data() + out.size();
        // last stays -1 until the first overflow word arrives, and wraps counts the times the
        // overflow counter goes from 1023 back to 0.
        std::int64_t last = -1;
        std::uint64_t wraps = 0;
        for (std::size_t i = 0; i < kWords; ++i) {
            const std::uint32_t w = plrn::words::LoadBE32(in.data() + 4 * i);
            if ((w & 0x80000000U) == 0) {
                const std::uint64_t t = w & 0x1FFFFFF;
                const std::uint64_t a =
                    last < 0 ? 16 * t : 16 * ((((wraps * 1024) + last + 1) << 25) + t + 1);
                p += std::snprintf(p, static_cast<std::size_t>(end - p), "0\t%u\t%llu\n", (w >> 25) & 63,
                                   static_cast<unsigned long long>(a));
            } else if ((w >> 25) == 0x7F) {
                const std::int64_t v = w & 0x3FF;
                if (last == 1023 && v == 0) ++wraps;
                last = v;
            } else if ((w >> 29) == 4) {
                p += std::snprintf(p, static_cast<std::size_t>(end - p), "1\t%u\t0\n", (w >> 25) & 15);
            }
        }
        // Bytes are summed over all iterations, so bytes_per_second reports text output, not
        // input.
        bytes += static_cast<std::size_t>(p - out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWords));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_T3_Formatter(benchmark::State& state) {
    const auto& in = T3Stream();
    std::vector<char> out(kWords * plrn::kMaxTextPerWord);
    plrn::TextDecoder d;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes += plrn::FormatT3Words(d, 3, in.data(), kWords, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWords));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_T3_Snprintf(benchmark::State& state) {
    const auto& in = T3Stream();
    std::vector<char> out(kWords * plrn::kMaxTextPerWord);
    std::size_t bytes = 0;
    for (auto _ : state) {
        char* p = out.data();
        char* end = out.data() + out.size();
        std::int64_t last = -1;
        std::uint64_t wraps = 0;
        for (std::size_t i = 0; i < kWords; ++i) {
            const std::uint32_t w = plrn::words::LoadBE32(in.data() + 4 * i);
            if ((w & 0x80000000U) == 0) {
                const std::uint64_t t = std::uint64_t((w >> 10) & 0x7FFF) * 8;
                const std::uint64_t seq = w & 0x3FF;
                // Example: with last = 3, wraps = 0 and seq = 5, s = 5 + 4 * 1024 = 4101. Each
                // counter wrap adds 1024 * 1024.
                const std::uint64_t s = last < 0 ? seq : seq + (last + 1) * 1024 + (wraps << 20);
                p +=
                    std::snprintf(p, static_cast<std::size_t>(end - p), "0\t%u\t%llu\t%llu\n", (w >> 25) & 63,
                                  static_cast<unsigned long long>(t), static_cast<unsigned long long>(s));
            } else if ((w >> 25) == 0x7F) {
                const std::int64_t v = w & 0x3FF;
                if (last == 1023 && v == 0) ++wraps;
                last = v;
            } else if ((w >> 29) == 4) {
                p += std::snprintf(p, static_cast<std::size_t>(end - p), "1\t%u\t0\t0\n", (w >> 25) & 15);
            }
        }
        bytes += static_cast<std::size_t>(p - out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWords));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The names registered here are the exact prefixes that main passes to reporter.Get.
BENCHMARK(BM_T2_Snprintf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_T2_Formatter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_T3_Snprintf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_T3_Formatter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The RatioReporter keeps the counters of every run, so that main can compare them after
    // RunSpecifiedBenchmarks returns.
    plrnbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double goal = 50e6;
    for (const char* mode : {"T2", "T3"}) {
        const std::string m(mode);
        const double fast = reporter.Get("BM_" + m + "_Formatter", "items_per_second");
        const double base = reporter.Get("BM_" + m + "_Snprintf", "items_per_second");
        // When a filter leaves out the formatter, Get returns 0 and the mode is skipped. A missing
        // baseline makes Ratio print 0.
        if (fast <= 0) continue;
        std::printf(
            "%s text: %.1f M words/s per core, snprintf baseline %.1f M words/s, ratio %.2fx, goal %.0f M "
            "words/s: %s\n",
            mode, fast / 1e6, base / 1e6, plrnbench::Ratio(fast, base), goal / 1e6,
            fast >= goal ? "met" : "NOT met");
    }
    return 0;
}
