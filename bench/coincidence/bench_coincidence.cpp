// Coincidence counting end to end.
//
// Live: an emulated VN48-16 (plrnsim, USB face) streams T2 data at its
// highest rate (or PLRN_BENCH_MBPS) into a live coincidence run with 12 and
// with 64 two-channel strategies, no data file. Figures per run: the stream
// rate taken (bytes over the time the instrument streamed), blocks lost on
// the link (bytes the emulator sent that the task did not get, in 16 KiB
// blocks), events not counted, events counted per second, and the CPU of
// this process in cores. Baseline, run alternately with them: the same
// stream taken by the coincidence task recording only; the goal is a rate of
// at least 0.8 of the baseline's with every event counted.
//
// Memory: five live runs and five T2 recordings alternately in one process;
// per run the resident memory at its start, its own peak and after it,
// against the bound the run declares (see MemoryBench).
//
// Offline: a 1 GiB recording (64 segments of 16 MiB on tmpfs) analysed with
// 4 strategies: the wall time with the reader's pause after every chunk,
// and the engine alone (the same chunks dispatched from memory, workers
// running). Baseline: reading the files in the same chunks.
//
// Settings: PLRN_BENCH_SECONDS (live run length, default 3), PLRN_BENCH_MBPS
// (default max), PLRN_BENCH_RUNS (rounds, default 3), PLRN_BENCH_STRATEGIES
// (the memory runs', default 12), PLRN_BENCH_TMPFS_DIR (default /dev/shm).
// Arguments: "live", "memory" or "offline" runs only that part.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
#include "PlrnDeviceDriver.h"
#include "PlrnRecords.h"
#include "SimProcess.h"
#include "correlation/PlrnParseCo.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"
#include "recording/PlrnCorrelationTask.h"
#include "runtime/PlrnTaskManager.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr double kBlock = 16 * 1024;

using plrnbench::CpuSeconds;
using plrnbench::EnvOr;
using plrnbench::LoadAverage;
using plrnbench::ResetPeakMemory;
using plrnbench::StatusMiB;

struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread SpreadOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}
void Print(const char* what, const Spread& s, const char* unit) {
    std::printf("  %-34s %10.2f / %10.2f / %10.2f %s (min/median/max)\n", what, s.min, s.median, s.max, unit);
}

struct LiveResult {
    bool ok = false;
    std::string error;
    double seconds = 0, mbps = 0, cores = 0, lostBlocks = 0, uncounted = 0, mevents = 0;
    // Memory of this process (MiB): resident when the run started, its own
    // peak, and resident once the run had ended.
    double startMiB = 0, peakMiB = 0, afterMiB = 0;
    bool ownPeak = false;
};

struct LiveSetup {
    std::string model = "VN48-16,serial=bc16";
    std::string rate = "max";  // the emulator's stream rate
    int strategies = 12;
    int dmtchMode = 0;  // 0 live counting, 1 recording only
    int taskType = 4;   // 4 coincidence, 2 T2 recording
    double seconds = 3;
};

// One run of the library against a fresh emulator: the coincidence task
// (counting, or recording only) or a T2 recording, no data file.
LiveResult LiveOnce(const LiveSetup& setup) {
    LiveResult r;
    const std::string work = plrn::test::MakeTempDir("plrn-bench-co");
    const std::string sock = work + "/usb.sock";
    const std::string check = work + "/stream.check";
    plrn::test::SimProcess sim;
    if (!sim.Start(
            {"--usb", sock, "--model", setup.model, "--stream-rate", setup.rate, "--stream-hash", check},
            &r.error))
        return r;
    ::setenv("PLRN_USB_EMULATOR", sock.c_str(), 1);
    // The Ethernet addresses the caller set are kept, as the scripts keep them.
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 0);
    ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 0);
    InitDll();
    if (auto* dm = plrn::CPlrnDeviceManager::GetInstance()) dm->Rediscover(true);
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (InitDev() != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (IsTaskCompleted() != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Clock::now() >= deadline) {
        r.error = "instrument not found";
        return r;
    }
    if (setup.taskType == 4) {
        DmtchInitialize(0, 0);
        DmtchModeSelection(0, setup.dmtchMode);
        // Two-channel strategies over the 16 channels, each pair different
        // while there are pairs enough.
        for (int id = 0; id < setup.strategies; ++id) {
            int ch[] = {id % 16, (id % 16 + 1 + id / 16) % 16};
            DmtchAddStrategy(static_cast<unsigned>(id), ch, 2u, 2, 0, 0, 0, 0);
        }
    }
    EnableTTTR(0, 0, 0xFFFF);
    SetTTTREndMode(0, 0);
    SetStatisticsTime(setup.taskType, static_cast<float>(setup.seconds));
    SetFileMode(setup.taskType, 0, 0);
    r.ownPeak = ResetPeakMemory();
    r.startMiB = StatusMiB("VmRSS:");
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    if (StartTask(setup.taskType) != 0) {
        r.error = "StartTask refused";
        return r;
    }
    while (IsTaskCompleted() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cores = (CpuSeconds() - cpu0) / r.seconds;
    r.peakMiB = StatusMiB("VmHWM:");
    sim.Stop();
    auto task = std::dynamic_pointer_cast<plrn::CPlrnTTTRTask>(
        plrn::CPlrnTaskManager::GetInstance()->FindResultTask(setup.taskType));
    if (!task) {
        r.error = "no finished task";
        return r;
    }
    std::uint64_t sent = 0;
    std::string hash;
    std::ifstream(check) >> sent >> hash;
    // Every block the task took went through it, counted or not.
    std::uint64_t got = 0;
    auto co = std::dynamic_pointer_cast<plrn::PlrnCorrelationTask>(task);
    if (co) got = co->Bytes();
    r.lostBlocks = sent > got && co ? static_cast<double>(sent - got) / kBlock : 0;
    // The rate while the instrument streamed (start to stop command).
    r.mbps = static_cast<double>(co ? got : sent) / 1e6 /
             (static_cast<double>(std::max<std::uint64_t>(1, task->GetCollectTimes())) / 1000.0);
    if (co && setup.dmtchMode == 0) {
        r.uncounted = static_cast<double>(co->UncountedEvents());
        std::uint64_t events = 0;
        for (int c = 0; c < 64; ++c) events += co->Array().Singles().Count(c);
        r.mevents = static_cast<double>(events) / 1e6 / r.seconds;
    }
    task.reset();
    plrn::test::RemoveTree(work);
    r.afterMiB = StatusMiB("VmRSS:");
    r.ok = true;
    return r;
}

// Live counting at the emulator's highest rate beside a recording of the
// same stream (the coincidence task recording only), run alternately.
void LiveBench() {
    const double seconds = std::atof(EnvOr("PLRN_BENCH_SECONDS", "3").c_str());
    const int runs = std::max(1, std::atoi(EnvOr("PLRN_BENCH_RUNS", "3").c_str()));
    const std::string rate = EnvOr("PLRN_BENCH_MBPS", "max");
    struct Config {
        const char* name;
        int strategies, mode;
    };
    std::vector<Config> configs = {
        {"baseline: recording only", 12, 1}, {"live, 12 strategies", 12, 0}, {"live, 64 strategies", 64, 0}};
    // PLRN_BENCH_LIVE_STRATEGIES="1,4": other counts of the live runs.
    if (const std::string only = EnvOr("PLRN_BENCH_LIVE_STRATEGIES", ""); !only.empty()) {
        configs.resize(1);
        static std::vector<std::string> names;
        for (std::size_t at = 0; at < only.size();) {
            const std::size_t comma = std::min(only.find(',', at), only.size());
            const int n = std::atoi(only.substr(at, comma - at).c_str());
            names.push_back("live, " + std::to_string(n) + " strategies");
            at = comma + 1;
            configs.push_back({nullptr, n, 0});
        }
        for (std::size_t k = 1; k < configs.size(); ++k) configs[k].name = names[k - 1].c_str();
    }
    const std::size_t n = configs.size();
    std::vector<std::vector<double>> rate_(n), cores(n), lost(n), uncounted(n), events(n), load(n);
    std::printf("live coincidence, VN48-16 at %s MB/s, %.0f s runs, %d rounds (each config once per round)\n",
                rate.c_str(), seconds, runs);
    for (int k = 0; k < runs; ++k) {
        for (std::size_t c = 0; c < n; ++c) {
            LiveSetup setup;
            setup.rate = rate;
            setup.seconds = seconds;
            setup.strategies = configs[c].strategies;
            setup.dmtchMode = configs[c].mode;
            load[c].push_back(LoadAverage());
            const LiveResult r = LiveOnce(setup);
            if (!r.ok) {
                std::printf("%s: %s\n", configs[c].name, r.error.c_str());
                return;
            }
            rate_[c].push_back(r.mbps);
            cores[c].push_back(r.cores);
            lost[c].push_back(r.lostBlocks);
            uncounted[c].push_back(r.uncounted);
            events[c].push_back(r.mevents);
        }
    }
    const double base = SpreadOf(rate_[0]).median;
    for (std::size_t c = 0; c < n; ++c) {
        std::printf("%s\n", configs[c].name);
        Print("stream taken", SpreadOf(rate_[c]), "MB/s");
        Print("blocks lost on the link", SpreadOf(lost[c]), "blocks");
        Print("CPU of the process", SpreadOf(cores[c]), "cores");
        Print("load average at the start", SpreadOf(load[c]), "");
        if (configs[c].mode == 0) {
            Print("events not counted", SpreadOf(uncounted[c]), "events");
            Print("events counted", SpreadOf(events[c]), "M/s");
            const double ratio = SpreadOf(rate_[c]).median / base;
            std::printf("  rate / recording only: %.2f (medians); goal >= 0.8 with every event counted: %s\n",
                        ratio, ratio >= 0.8 && SpreadOf(uncounted[c]).max == 0 ? "met" : "NOT met");
        }
    }
}

// Memory over many runs in one process: live counting and T2 recordings
// alternately, at the emulator's highest rate; per run the resident memory
// at its start, its own peak and after it. Goals: no run's peak above what
// was resident when it started plus the bound it declares (the transport's
// queue, the correlators' queue for a live run, the free blocks the pool
// keeps, kSlackMiB), and what stays resident after each run no more than
// after the first of its kind plus kSlackMiB.
void MemoryBench() {
    const double seconds = std::atof(EnvOr("PLRN_BENCH_SECONDS", "3").c_str());
    const int strategies = std::atoi(EnvOr("PLRN_BENCH_STRATEGIES", "12").c_str());
    constexpr double kSlackMiB = 128;
    const double transport = double(plrn::CPlrnDeviceDriver::kQueueBound) * kBlock / double(1 << 20);
    const double correlators = double(plrncrtn::CorrelatorArray::kDefaultQueueBound) / double(1 << 20);
    const double pool = double(plrn::BlockPoolLimit()) / double(1 << 20);
    std::printf(
        "memory: 5 live runs (%d strategies) and 5 T2 recordings alternately, VN48-16 at its highest rate, "
        "%.0f s "
        "each\n  bounds declared: transport queue %.0f MiB, correlators' queue %.0f MiB, free pool blocks "
        "%.0f "
        "MiB, slack %.0f MiB\n",
        strategies, seconds, transport, correlators, pool, kSlackMiB);
    double firstAfter[2] = {-1, -1};
    bool peaksWithin = true, aftersWithin = true;
    for (int k = 0; k < 10; ++k) {
        const bool live = k % 2 == 0;
        LiveSetup setup;
        setup.seconds = seconds;
        setup.strategies = strategies;
        setup.taskType = live ? 4 : 2;
        const double load = LoadAverage();
        const LiveResult r = LiveOnce(setup);
        if (!r.ok) {
            std::printf("run %d: %s\n", k + 1, r.error.c_str());
            return;
        }
        const double bound = transport + (live ? correlators : 0) + pool + kSlackMiB;
        const bool peakOk = r.ownPeak && r.peakMiB <= r.startMiB + bound;
        if (firstAfter[live] < 0) firstAfter[live] = r.afterMiB;
        const bool afterOk = r.afterMiB <= firstAfter[live] + kSlackMiB;
        peaksWithin = peaksWithin && peakOk;
        aftersWithin = aftersWithin && afterOk;
        std::printf(
            "  run %2d %-9s %6.0f MB/s: resident at start %6.0f MiB, peak %6.0f MiB (bound %6.0f), after "
            "%6.0f "
            "MiB; load %.2f\n",
            k + 1, live ? "live" : "recording", r.mbps, r.startMiB, r.peakMiB, r.startMiB + bound, r.afterMiB,
            load);
        std::fflush(stdout);
    }
    std::printf(
        "  goal: every peak within its bound: %s; resident after each run within %.0f MiB of the first "
        "run of its kind: %s\n",
        peaksWithin ? "met" : "NOT met", kSlackMiB, aftersWithin ? "met" : "NOT met");
}

// ---- offline ---------------------------------------------------------------

std::vector<std::string> MakeRecording(const std::string& folder, int segments, std::size_t segmentBytes) {
    std::mt19937_64 rng(5);
    std::vector<std::uint8_t> buf(segmentBytes);
    std::vector<std::string> files;
    std::uint64_t t = 0, period = 0;
    for (int s = 0; s < segments; ++s) {
        for (std::size_t i = 0; i < segmentBytes; i += 4) {
            t += 1 + rng() % 600;
            std::uint32_t w;
            if ((period + 1) << 25 <= t) {
                w = 0xFE000000u | static_cast<std::uint32_t>(++period & 0x3FF);
            } else {
                w = (static_cast<std::uint32_t>(rng() % 4) << 25) | static_cast<std::uint32_t>(t & 0x1FFFFFF);
            }
            buf[i] = static_cast<std::uint8_t>(w >> 24);
            buf[i + 1] = static_cast<std::uint8_t>(w >> 16);
            buf[i + 2] = static_cast<std::uint8_t>(w >> 8);
            buf[i + 3] = static_cast<std::uint8_t>(w);
        }
        files.push_back(folder + "/set_s" + std::to_string(s) + ".dat");
        std::ofstream(files.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    }
    return files;
}

const std::vector<plrncrtn::StrategySpec> kFour = {{0, {0, 1}, 625, 16, 0, 0, 0},
                                                   {1, {1, 2}, 625, 16, 0, 0, 0},
                                                   {2, {0, 1, 2}, 625, 16, 0, 0, 0},
                                                   {3, {3, 0}, 6250, 16, 0, 0, 0}};

void OfflineBench() {
    const int runs = std::max(1, std::atoi(EnvOr("PLRN_BENCH_RUNS", "3").c_str()));
    const std::string folder =
        EnvOr("PLRN_BENCH_TMPFS_DIR", "/dev/shm") + "/plrn-bench-offline-" + std::to_string(::getpid());
    fs::create_directories(folder);
    const auto files = MakeRecording(folder, 64, 16 << 20);
    const double mib = 1024.0;
    std::vector<double> wall, engine, plain;
    for (int k = 0; k < runs; ++k) {
        // Plain reading in chunks.
        std::vector<std::uint8_t> chunk(0x40000);
        auto t0 = Clock::now();
        for (const auto& f : files) {
            std::FILE* in = std::fopen(f.c_str(), "rb");
            while (std::fread(chunk.data(), 1, chunk.size(), in) > 0) {
            }
            std::fclose(in);
        }
        plain.push_back(mib / std::chrono::duration<double>(Clock::now() - t0).count());

        // The analysis as the library runs it.
        t0 = Clock::now();
        plrn::CPlrnParseCo analysis(files[0], kFour, 0, 16);
        std::atomic<bool> done{false};
        analysis.SetCompletedCallback([&](bool) { done = true; });
        analysis.Start();
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());

        // The engine alone on the same chunks, from memory.
        std::vector<std::vector<std::uint8_t>> chunks;
        plrncrtn::CorrelatorArray array;
        array.Build(kFour);
        array.StartWorkers();
        double busy = 0;
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
            const auto e0 = Clock::now();
            for (std::size_t at = 0; at < all.size(); at += chunk.size())
                array.Dispatch(all.data() + at,
                               static_cast<std::int32_t>(std::min(chunk.size(), all.size() - at)));
            busy += std::chrono::duration<double>(Clock::now() - e0).count();
        }
        const auto e0 = Clock::now();
        array.StopWorkers();  // the workers finish what is queued
        busy += std::chrono::duration<double>(Clock::now() - e0).count();
        engine.push_back(mib / busy);
    }
    fs::remove_all(folder);
    std::printf("offline analysis of 1 GiB (64 segments), 4 strategies, %d runs\n", runs);
    Print("wall time with the reader's pause", SpreadOf(wall), "s");
    std::vector<double> wallRate;
    for (double w : wall) wallRate.push_back(mib / w);
    Print("  as a rate", SpreadOf(wallRate), "MiB/s");
    Print("engine only (dispatch + workers)", SpreadOf(engine), "MiB/s");
    Print("baseline: reading the files", SpreadOf(plain), "MiB/s");
    std::printf("  engine / reading: %.2fx; paused analysis / reading: %.3fx (medians)\n",
                SpreadOf(engine).median / SpreadOf(plain).median,
                SpreadOf(wallRate).median / SpreadOf(plain).median);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "live") LiveBench();
    if (only.empty() || only == "memory") MemoryBench();
    if (only.empty() || only == "offline") OfflineBench();
    return 0;
}
