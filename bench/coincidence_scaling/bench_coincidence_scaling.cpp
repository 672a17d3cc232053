// The coincidence engine with many strategies, and on degenerate data.
//
// Scaling: a T2 stream of 16 channels (16 ps units, bursts of 2 to 4
// channels now and then) handed to a correlator array block by block from
// memory, as fast as the array takes it, with 1, 4, 12 and 64 two-channel
// strategies; the workers drain their queues at the end. Figures per count:
// stream events per second (wall clock, dispatch of the first block to the
// last worker's end), processor cores used (CPU time / wall time), processor
// time per stream event (also with no workers, the blocks counted on the
// dispatching thread), the process's peak resident memory during the run,
// and the ratio of the rate to the one-strategy rate measured in the same
// run. Goals at 64 strategies: at most 60 ns of processor time per stream
// event, and 100 M stream events/s or more. On a machine that other work
// keeps busy the cores used fall short of the processors; the processor
// time per event then tells what the engine costs. The load average is
// printed beside each count.
//
// Degenerate files: the offline analysis (reader thread with its pause after
// every chunk, as the library runs it) of a file of zero words and of a file
// of one channel only, against a file of real data of the same size; wall
// seconds each and the ratio to the real file.
//
// Settings: PLRN_BENCH_SCALING_MB (stream size, default 64), PLRN_BENCH_STRATEGIES
// (one strategy count only, e.g. for a profile), PLRN_BENCH_RUNS
// (repetitions, default 3), PLRN_BENCH_DEGENERATE_MB (size of each file,
// default 4), PLRN_BENCH_TMPFS_DIR (default /dev/shm). Arguments: "scaling"
// or "degenerate" runs only that part.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnv.h"
#include "correlation/PlrnCorrelatorArray.h"
#include "correlation/PlrnParseCo.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using plrnbench::CpuSeconds;
using plrnbench::EnvOr;
using plrnbench::LoadAverage;
using plrnbench::ResetPeakMemory;
using plrnbench::StatusMiB;

constexpr std::size_t kChunk = 0x40000;  // the largest block

struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread SpreadOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

double PeakMemoryMB() { return std::max(0.0, StatusMiB("VmHWM:")); }

void Put(std::vector<std::uint8_t>& out, std::uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(w >> s));
}

// T2 words of `channels` channels; events about 150 units apart, a third of
// them in bursts of 2 to 4 channels within 40 units; a time-base record
// every 2^25 units.
std::vector<std::uint8_t> RealStream(std::size_t bytes, int channels, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::exponential_distribution<double> gap(1.0 / 150);
    std::vector<std::uint8_t> out;
    out.reserve(bytes + 64);
    std::uint64_t t = 0, period = 0;
    while (out.size() < bytes) {
        t += static_cast<std::uint64_t>(gap(rng));
        const int n = rng() % 3 == 0 ? 2 + static_cast<int>(rng() % 3) : 1;
        std::uint64_t at = t;
        for (int k = 0; k < n; ++k) {
            at += rng() % 13;
            while ((period + 1) << 25 <= at)
                Put(out, 0xFE000000u | static_cast<std::uint32_t>(++period & 0x3FF));
            Put(out, (static_cast<std::uint32_t>(rng() % static_cast<unsigned>(channels)) << 25) |
                         static_cast<std::uint32_t>(at & 0x1FFFFFF));
        }
        t = at + 40;
    }
    out.resize(bytes);
    return out;
}

std::uint64_t EventsOf(const std::vector<std::uint8_t>& s) {
    std::uint64_t e = 0;
    for (std::size_t i = 0; i + 3 < s.size(); i += 4) e += (s[i] & 0x80) == 0;
    return e;
}

// N two-channel strategies over 16 channels, each pair different while
// there are enough pairs.
std::vector<plrncrtn::StrategySpec> TwoChannelStrategies(int n) {
    std::vector<plrncrtn::StrategySpec> specs;
    for (int id = 0; id < n; ++id) {
        const int a = id % 16;
        const int b = (a + 1 + id / 16) % 16;
        specs.push_back({id, {a, b}, 100, 16, 0, 0, 0});
    }
    return specs;
}

struct ScalingRun {
    double eventsPerSecond = 0, cores = 0, peakMB = 0, cpuNsPerEvent = 0;
};

// With `oneThread` no workers run: each block is counted on this thread as
// it is handed over, so the processor time is the engine's alone, without
// what threads sharing a busy machine add to it.
ScalingRun ScalingOnce(const std::vector<std::uint8_t>& stream, std::uint64_t events, int strategies,
                       bool oneThread) {
    ResetPeakMemory();
    ScalingRun r;
    {
        plrncrtn::CorrelatorArray array;
        array.Build(TwoChannelStrategies(strategies));
        if (!oneThread) array.StartWorkers();
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        for (std::size_t at = 0; at < stream.size(); at += kChunk) {
            array.Dispatch(stream.data() + at,
                           static_cast<std::int32_t>(std::min(kChunk, stream.size() - at)));
            if (oneThread) array.ProcessQueued();
        }
        if (!oneThread) array.StopWorkers();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        r.cores = cpu / wall;
        r.eventsPerSecond = static_cast<double>(events) / wall;
        r.cpuNsPerEvent = cpu * 1e9 / static_cast<double>(events);
        std::uint64_t sum = 0;
        for (int id = 0; id < strategies; ++id) sum += array.Slot(id) ? array.Slot(id)->Coincidences() : 0;
        if (sum == 0) std::printf("  (no coincidences counted: check the stream)\n");
    }
    r.peakMB = PeakMemoryMB();
    return r;
}

void ScalingBench() {
    const int runs = std::max(1, std::atoi(EnvOr("PLRN_BENCH_RUNS", "3").c_str()));
    const std::size_t mb =
        static_cast<std::size_t>(std::max(1, std::atoi(EnvOr("PLRN_BENCH_SCALING_MB", "64").c_str())));
    const std::vector<std::uint8_t> stream = RealStream(mb << 20, 16, 2024);
    const std::uint64_t events = EventsOf(stream);
    std::printf("scaling: %zu MiB T2 stream of 16 channels (%.1f M events), %u processors, %d runs each\n",
                mb, static_cast<double>(events) / 1e6, std::thread::hardware_concurrency(), runs);
    std::printf("  %-11s %28s %22s %12s %12s %22s %9s %6s\n", "strategies", "stream M events/s (min/med/max)",
                "cores (min/med/max)", "CPU ns/event", "one thread", "peak MB (min/med/max)", "ratio",
                "load");
    double base = 0;
    Spread at64, ns64, one64;
    std::vector<int> counts = {1, 4, 12, 64};
    if (const std::string only = EnvOr("PLRN_BENCH_STRATEGIES", ""); !only.empty())
        counts = {std::atoi(only.c_str())};
    for (int n : counts) {
        std::vector<double> rate, cores, peak, cpuNs, oneNs;
        double load = 0;
        for (int k = 0; k < runs; ++k) {
            load = std::max(load, LoadAverage());
            const ScalingRun r = ScalingOnce(stream, events, n, false);
            rate.push_back(r.eventsPerSecond / 1e6);
            cores.push_back(r.cores);
            peak.push_back(r.peakMB);
            cpuNs.push_back(r.cpuNsPerEvent);
            oneNs.push_back(ScalingOnce(stream, events, n, true).cpuNsPerEvent);
        }
        const Spread s = SpreadOf(rate), c = SpreadOf(cores), p = SpreadOf(peak), ns = SpreadOf(cpuNs),
                     one = SpreadOf(oneNs);
        if (n == 1) base = s.median;
        if (n == 64) {
            at64 = s;
            ns64 = ns;
            one64 = one;
        }
        std::printf(
            "  %-11d %8.1f / %8.1f / %8.1f  %6.2f / %6.2f / %6.2f %12.1f %12.1f  %6.0f / %6.0f / %6.0f "
            "%8.2fx "
            "%6.2f\n",
            n, s.min, s.median, s.max, c.min, c.median, c.max, ns.median, one.median, p.min, p.median, p.max,
            base > 0 ? s.median / base : 0.0, load);
    }
    if (at64.max > 0) {
        std::printf("  goal: 64 strategies at <= 60 ns of processor time per event: %s (median %.1f)\n",
                    ns64.median <= 60 ? "met" : "NOT met", ns64.median);
        std::printf("  the same on one thread (the engine alone): %s (median %.1f)\n",
                    one64.median <= 60 ? "met" : "NOT met", one64.median);
        std::printf("  goal: 64 strategies at >= 100 M stream events/s: %s (min %.1f)\n",
                    at64.min >= 100 ? "met" : "NOT met", at64.min);
    }
}

// ---- degenerate files --------------------------------------------------------

double AnalyseSeconds(const std::string& file, const std::vector<plrncrtn::StrategySpec>& specs) {
    const auto t0 = Clock::now();
    plrn::CPlrnParseCo analysis(file, specs, 0, 16);
    std::atomic<bool> done{false};
    analysis.SetCompletedCallback([&](bool) { done = true; });
    analysis.Start();
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void DegenerateBench() {
    const int runs = std::max(1, std::atoi(EnvOr("PLRN_BENCH_RUNS", "3").c_str()));
    const std::size_t mb =
        static_cast<std::size_t>(std::max(1, std::atoi(EnvOr("PLRN_BENCH_DEGENERATE_MB", "4").c_str())));
    const std::string folder =
        EnvOr("PLRN_BENCH_TMPFS_DIR", "/dev/shm") + "/plrn-bench-degenerate-" + std::to_string(::getpid());
    fs::create_directories(folder);
    struct File {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<File> files;
    files.push_back({"real data (baseline)", RealStream(mb << 20, 4, 7)});
    files.push_back({"zero words", std::vector<std::uint8_t>(mb << 20, 0)});
    std::vector<std::uint8_t> one = RealStream(mb << 20, 1, 9);
    files.push_back({"one channel (channel 0)", std::move(one)});
    const std::vector<plrncrtn::StrategySpec> specs = {
        {0, {0, 1}, 625, 16, 0, 0, 0}, {1, {0, 1, 2}, 625, 16, 0, 0, 0}, {2, {1, 0}, 6250, 16, 0, 0, 0}};
    std::printf("offline analysis of %zu MiB files, 3 strategies, %d runs each\n", mb, runs);
    double base = 0;
    int k = 0;
    for (const File& f : files) {
        const std::string path = folder + "/file" + std::to_string(k++) + ".dat";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(f.bytes.data()),
                   static_cast<std::streamsize>(f.bytes.size()));
        std::vector<double> secs;
        double load = 0;
        for (int r = 0; r < runs; ++r) {
            load = std::max(load, LoadAverage());
            secs.push_back(AnalyseSeconds(path, specs));
        }
        const Spread s = SpreadOf(secs);
        if (base == 0) base = s.median;
        std::printf("  %-26s %8.3f / %8.3f / %8.3f s (min/median/max), %7.2fx the real file, load %.2f\n",
                    f.name, s.min, s.median, s.max, s.median / base, load);
    }
    fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "scaling") ScalingBench();
    if (only.empty() || only == "degenerate") DegenerateBench();
    return 0;
}
