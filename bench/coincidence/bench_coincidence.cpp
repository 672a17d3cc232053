// Coincidence counting end to end.
//
// Live: an emulated RQ5040 (plrnsim, USB face) streams T2 data at a fixed
// rate (default 120 MB/s, the gigabit link rate) into a live coincidence run
// with 4 and with 12 strategies, no data file. Figures per run: the stream
// rate reached, blocks lost on the way (bytes the emulator sent that the
// task did not get, in 16 KiB blocks), blocks not handed to the correlators,
// and the CPU of this process in cores. Baseline in the same run: the same
// stream taken by the coincidence task in recording-only mode (no
// correlators), whose CPU the live runs are compared with.
//
// Offline: a 1 GiB recording (64 segments of 16 MiB on tmpfs) analysed with
// 4 strategies: the wall time with the reader's pause after every chunk,
// and the engine alone (the same chunks dispatched from memory, workers
// running). Baseline: reading the files in the same chunks.
//
// Settings: PLRN_BENCH_SECONDS (live run length, default 3), PLRN_BENCH_MBPS
// (default 120), PLRN_BENCH_RUNS (repetitions, default 3), PLRN_BENCH_TMPFS_DIR
// (default /dev/shm).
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
};

LiveResult LiveOnce(int strategies, int dmtchMode, double seconds, const std::string& mbps) {
    LiveResult r;
    const std::string work = plrn::test::MakeTempDir("plrn-bench-co");
    const std::string sock = work + "/usb.sock";
    const std::string stream =
        EnvOr("PLRN_BENCH_TMPFS_DIR", "/dev/shm") + "/plrn-bench-co-stream-" + std::to_string(::getpid());
    plrn::test::SimProcess sim;
    if (!sim.Start(
            {"--usb", sock, "--model", "RQ5040,serial=bc", "--stream-rate", mbps, "--stream-out", stream},
            &r.error))
        return r;
    ::setenv("PLRN_USB_EMULATOR", sock.c_str(), 1);
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
    ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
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
    DmtchInitialize(0, 0);
    DmtchModeSelection(0, dmtchMode);
    for (int id = 0; id < strategies; ++id) {
        int ch[] = {id % 4, (id + 1) % 4, (id + 2) % 4};
        DmtchAddStrategy(static_cast<unsigned>(id), ch, id < 4 ? 2u : 3u, 20, 0, 0, 0, 0);
    }
    EnableTTTR(0, 0, 0xF);
    SetStatisticsTime(4, static_cast<float>(seconds));
    SetFileMode(4, 0, 0);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    if (StartTask(4) != 0) {
        r.error = "StartTask refused";
        return r;
    }
    while (IsTaskCompleted() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cores = (CpuSeconds() - cpu0) / r.seconds;
    sim.Stop();
    auto task = std::dynamic_pointer_cast<plrn::PlrnCorrelationTask>(
        plrn::CPlrnTaskManager::GetInstance()->FindResultTask(4));
    if (!task) {
        r.error = "no coincidence task";
        return r;
    }
    std::error_code ec;
    const double sent = static_cast<double>(fs::file_size(stream, ec));
    const double got = static_cast<double>(task->Bytes());
    r.lostBlocks = sent > got ? (sent - got) / kBlock : 0;
    // The rate while the instrument streamed (start to stop command).
    r.mbps = got / 1e6 / (static_cast<double>(std::max<std::uint64_t>(1, task->GetCollectTimes())) / 1000.0);
    if (dmtchMode == 0) {
        r.uncounted = static_cast<double>(task->Blocks() - task->Array().Singles().Blocks());
        std::uint64_t events = 0;
        for (int c = 0; c < 64; ++c) events += task->Array().Singles().Count(c);
        r.mevents = static_cast<double>(events) / 1e6 / r.seconds;
    }
    fs::remove(stream, ec);
    plrn::test::RemoveTree(work);
    r.ok = true;
    return r;
}

void LiveBench() {
    const double seconds = std::atof(EnvOr("PLRN_BENCH_SECONDS", "3").c_str());
    const int runs = std::max(1, std::atoi(EnvOr("PLRN_BENCH_RUNS", "3").c_str()));
    const std::string mbps = EnvOr("PLRN_BENCH_MBPS", "120");
    struct Config {
        const char* name;
        int strategies, mode;
    };
    const Config configs[] = {
        {"baseline: recording only", 4, 1}, {"live, 4 strategies", 4, 0}, {"live, 12 strategies", 12, 0}};
    double baselineCores = 0;
    std::printf("live coincidence at %s MB/s, %.0f s runs, %d runs each\n", mbps.c_str(), seconds, runs);
    for (const Config& c : configs) {
        std::vector<double> rate, cores, lost, uncounted, events;
        for (int k = 0; k < runs; ++k) {
            const LiveResult r = LiveOnce(c.strategies, c.mode, seconds, mbps);
            if (!r.ok) {
                std::printf("%s: %s\n", c.name, r.error.c_str());
                return;
            }
            rate.push_back(r.mbps);
            cores.push_back(r.cores);
            lost.push_back(r.lostBlocks);
            uncounted.push_back(r.uncounted);
            events.push_back(r.mevents);
        }
        std::printf("%s\n", c.name);
        Print("stream taken", SpreadOf(rate), "MB/s");
        Print("blocks lost on the link", SpreadOf(lost), "blocks");
        Print("CPU of the process", SpreadOf(cores), "cores");
        if (c.mode == 0) {
            Print("blocks not counted", SpreadOf(uncounted), "blocks");
            Print("events counted", SpreadOf(events), "M/s");
            std::printf("  CPU ratio to the baseline: %.2fx (median)\n",
                        SpreadOf(cores).median / baselineCores);
        } else {
            baselineCores = SpreadOf(cores).median;
        }
    }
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
    if (only.empty() || only == "offline") OfflineBench();
    return 0;
}
