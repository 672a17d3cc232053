// How fast the emulator produces stream bytes: live generation from the
// seeded model and replay of a generated body, against a baseline that only
// copies datagram-sized pieces of a buffer; and how many events a second
// live generation keeps up with while it writes its truth file (in $TMPDIR),
// against the pace of a VN48-16 at the emulator's default rates.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "BenchEnv.h"
#include "RatioReporter.h"
#include "SimInstrument.h"
#include "SimTruthFile.h"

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

void RunStream(benchmark::State& state, std::size_t replayBytes, Model model, std::uint32_t start,
               SimTruthFile* truth = nullptr) {
    InstrumentConfig cfg;
    cfg.model = model;
    cfg.shape.rate = RateMode::Unthrottled;
    cfg.shape.replayBytes = replayBytes;
    cfg.physics.defaultRateHz = 2e6;
    SimInstrument inst(cfg);
    std::uint64_t events = 0;
    if (truth != nullptr) {
        inst.SetUnitTruthSink([&](std::span<const TruthEvent> unit) {
            events += unit.size();
            truth->Add(unit);
        });
    }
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
        if (truth != nullptr) truth->Flush();  // what was made is in the file
    }
    state.counters["bytes_per_second"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
    if (truth != nullptr)
        state.counters["events_per_second"] =
            benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void BM_LivePackages(benchmark::State& state) { RunStream(state, 0, Model::VN48_16, 0xEB90B712u); }
void BM_LivePlainT3(benchmark::State& state) { RunStream(state, 0, Model::RQ5080, 0xEB90B713u); }
void BM_ReplayPackages(benchmark::State& state) { RunStream(state, 16 << 20, Model::VN48_16, 0xEB90B712u); }
void BM_LivePackagesWithTruth(benchmark::State& state) {
    const std::string path =
        plrnbench::EnvOr("TMPDIR", "/tmp") + "/plrn-bench-truth-" + std::to_string(::getpid()) + ".txt";
    {
        SimTruthFile truth;
        std::string error;
        if (!truth.Open(path, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        RunStream(state, 0, Model::VN48_16, 0xEB90B712u, &truth);
    }
    std::remove(path.c_str());
}

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LivePackages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LivePlainT3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayPackages)->Unit(benchmark::kMillisecond);
// Long enough for the system to write the file, not only to take it in.
BENCHMARK(BM_LivePackagesWithTruth)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
    // A VN48-16 at the emulator's default rates: 16 channels of 10^5 events a second.
    const double pace = 16 * 1e5;
    const double events = reporter.Get("BM_LivePackagesWithTruth", "events_per_second");
    if (events > 0)
        std::printf(
            "LivePackagesWithTruth: %.2f M events/s with the truth file, %.1fx a VN48-16's default "
            "pace (%.1f M/s), goal 2x %s\n",
            events / 1e6, events / pace, pace / 1e6, events >= 2 * pace ? "met" : "NOT met");
    return 0;
}
