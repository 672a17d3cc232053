// How fast the emulator produces stream bytes: live generation from the
// seeded model and replay of a generated body, against a baseline that only
// copies datagram-sized pieces of a buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "SimInstrument.h"

namespace {

using namespace plrn::sim;

constexpr std::size_t kPiece = 4088;

void BM_Copy(benchmark::State& state) {
    std::vector<std::uint8_t> src(16 << 20, 0x5A), dst(kPiece);
    std::size_t pos = 0, bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) {
            if (pos + kPiece > src.size()) pos = 0;
            std::memcpy(dst.data(), src.data() + pos, kPiece);
            benchmark::DoNotOptimize(dst.data());
            pos += kPiece;
            bytes += kPiece;
        }
    }
    state.counters["bytes_per_second"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}

void RunStream(benchmark::State& state, std::size_t replayBytes, Model model, std::uint32_t start) {
    InstrumentConfig cfg;
    cfg.model = model;
    cfg.shape.rate = RateMode::Unthrottled;
    cfg.shape.replayBytes = replayBytes;
    cfg.physics.defaultRateHz = 2e6;
    SimInstrument inst(cfg);
    const std::uint8_t cmd[4] = {std::uint8_t(start >> 24), std::uint8_t(start >> 16),
                                 std::uint8_t(start >> 8), std::uint8_t(start)};
    inst.HandleRequest(cmd, 4);
    std::vector<std::uint8_t> buf(kPiece);
    StreamPiece kind;
    // The first pass of a replayed body is generated before the clock runs.
    for (std::size_t warm = 0; warm < replayBytes + kPiece;)
        warm += inst.ReadStreamPiece(buf.data(), buf.size(), &kind);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) bytes += inst.ReadStreamPiece(buf.data(), buf.size(), &kind);
    }
    state.counters["bytes_per_second"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}

void BM_LivePackages(benchmark::State& state) { RunStream(state, 0, Model::VN48_16, 0xEB90B712u); }
void BM_LivePlainT3(benchmark::State& state) { RunStream(state, 0, Model::RQ5080, 0xEB90B713u); }
void BM_ReplayPackages(benchmark::State& state) { RunStream(state, 16 << 20, Model::VN48_16, 0xEB90B712u); }

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LivePackages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LivePlainT3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayPackages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    plrnbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double base = reporter.Get("BM_Copy", "bytes_per_second");
    const double goal = 1e9;
    for (const char* name : {"BM_LivePackages", "BM_LivePlainT3", "BM_ReplayPackages"}) {
        const double rate = reporter.Get(name, "bytes_per_second");
        if (rate <= 0) continue;
        std::printf("%s: %.0f MB/s, %.3fx the copy baseline (%.0f MB/s)%s\n", name + 3, rate / 1e6,
                    plrnbench::Ratio(rate, base), base / 1e6,
                    std::string(name) == "BM_ReplayPackages"
                        ? (rate >= goal ? ", goal 1000 MB/s met" : ", goal 1000 MB/s NOT met")
                        : "");
    }
    return 0;
}
