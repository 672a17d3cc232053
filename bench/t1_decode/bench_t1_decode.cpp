// T1 frame decoding: ns per frame for the pair layout (65,536 entries) and
// the sequential layout (65,536 and 0x100000 bins at resolution codes 0, 1
// and 2), each against a memory-bandwidth baseline measured in the same run:
// a loop that reads the same number of 32-bit counts and adds them into a
// 64-bit histogram of the same length (the memory traffic any decoder has).
// Prints min / median / max over the repetitions and the ratio of the
// medians; the goal is a full VN3820 round (64 pair frames) under 20 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "t1/PlrnT1Frame.h"

namespace {

constexpr int kRepetitions = 9;

void PutWord(std::vector<std::uint8_t>* out, std::uint32_t w) {
    out->push_back(static_cast<std::uint8_t>(w >> 24));
    out->push_back(static_cast<std::uint8_t>(w >> 16));
    out->push_back(static_cast<std::uint8_t>(w >> 8));
    out->push_back(static_cast<std::uint8_t>(w));
}

// A decay histogram like the instrument's: counts from bin 300 on.
std::uint32_t CountAt(std::uint32_t i) {
    if (i < 300) return i % 3;
    return static_cast<std::uint32_t>(5000.0 * std::exp(-(i - 300.0) / 4000.0)) + i % 3;
}

std::vector<std::uint8_t> Frame(bool pairs, std::uint32_t bins) {
    std::vector<std::uint8_t> f;
    f.reserve(plrn::T1FrameBytes(bins));
    PutWord(&f, 0xEB90BA20u);  // board 0, channel 2
    for (std::uint32_t i = 0; i < bins; ++i)
        PutWord(&f, pairs ? (std::min(CountAt(i), 0xFFFFu) << 16) | i : CountAt(i));
    PutWord(&f, 0xAAEEEEDDu);
    return f;
}

void BM_Pair(benchmark::State& state) {
    const auto frame = Frame(true, 0x10000);
    plrn::CT1ChannelStatus s(0, 0, 2, 0x10000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(plrn::AddPairFrame(s, 0, frame.data(), frame.size()));
        benchmark::ClobberMemory();
    }
}

void BM_Sequential(benchmark::State& state) {
    const auto bins = static_cast<std::uint32_t>(state.range(0));
    const auto code = static_cast<std::int32_t>(state.range(1));
    const auto frame = Frame(false, bins);
    plrn::CT1ChannelStatus s(0, 0, 2, bins);
    for (auto _ : state) {
        benchmark::DoNotOptimize(plrn::AddSequentialFrame(s, code, frame.data(), frame.size()));
        benchmark::ClobberMemory();
    }
}

void BM_Baseline(benchmark::State& state) {
    const auto bins = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint32_t> counts(bins);
    for (std::size_t i = 0; i < bins; ++i) counts[i] = CountAt(static_cast<std::uint32_t>(i));
    std::vector<std::uint64_t> histogram(bins, 0);
    for (auto _ : state) {
        const std::uint32_t* c = counts.data();
        std::uint64_t* h = histogram.data();
        for (std::size_t i = 0; i < bins; ++i) h[i] += c[i];
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Baseline)->Arg(0x10000)->Arg(0x100000)->Repetitions(kRepetitions);
BENCHMARK(BM_Pair)->Repetitions(kRepetitions);
BENCHMARK(BM_Sequential)->ArgsProduct({{0x10000, 0x100000}, {0, 1, 2}})->Repetitions(kRepetitions);

// Keeps the time per iteration (ns per frame) of every repetition.
class SpreadReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            m_ns[name].push_back(r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations));
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }
    struct Spread {
        double min = 0, median = 0, max = 0;
    };
    Spread Get(const std::string& name) const {
        auto it = m_ns.find(name);
        if (it == m_ns.end() || it->second.empty()) return {};
        auto v = it->second;
        std::sort(v.begin(), v.end());
        return {v.front(), v[v.size() / 2], v.back()};
    }

private:
    std::map<std::string, std::vector<double>> m_ns;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SpreadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf(
        "\nT1 frame decoding, ns per frame (min / median / max of %d), ratio of medians to the "
        "memory baseline of the same length\n",
        kRepetitions);
    auto line = [&](const char* label, const std::string& name, const std::string& baseline) {
        const auto s = reporter.Get(name);
        const auto b = reporter.Get(baseline);
        if (s.median <= 0) return;
        std::printf("  %-34s %10.0f %10.0f %10.0f   x%.2f (baseline median %.0f)\n", label, s.min, s.median,
                    s.max, b.median > 0 ? s.median / b.median : 0.0, b.median);
    };
    line("pairs, 65536 entries", "BM_Pair", "BM_Baseline/65536");
    for (const char* bins : {"65536", "1048576"}) {
        for (int code = 0; code <= 2; ++code) {
            const std::string label =
                std::string("sequential, ") + bins + " bins, code " + std::to_string(code);
            line(label.c_str(), std::string("BM_Sequential/") + bins + "/" + std::to_string(code),
                 std::string("BM_Baseline/") + bins);
        }
    }
    const auto pair = reporter.Get("BM_Pair");
    if (pair.median > 0) {
        const double roundMs = 64 * pair.median / 1e6;
        std::printf("VN3820 round (64 pair frames): %.2f ms (median), goal under 20 ms: %s\n", roundMs,
                    roundMs < 20.0 ? "met" : "NOT met");
    }
    return 0;
}
