// Stream to disk: a T2 recording of an emulated RQ5040 (plrnsim, USB face,
// unthrottled) through the library's exports into raw ".dat" files, on tmpfs
// (three runs) and on disk (five runs), all in one process. Figures, wall
// clock: MB/s of the recorded files, blocks lost (bytes the emulator sent but
// the files do not hold, in 16 KiB blocks; a file that differs from the
// stream counts as lost), CPU of this process and its memory: what was
// resident when each run started (what earlier runs left) and the run's own
// peak, taken before the verification reads the files back. Memory goal: the
// peak of every disk run stays within what was resident when the first run
// started, plus the receive queue's bound (0x10000 blocks of 16 KiB) plus
// kMemorySlackMiB (the transfers in flight, the free blocks the pool keeps
// resident, the records around the blocks, the writer).
//
// Baseline: `dd` writing the same number of bytes to the same folder in
// 1 MiB blocks, interleaved with the recordings: each round alternates which
// of the two goes first (a dd that goes first writes as many bytes as the
// last recording there), and each of them starts from the same page-cache
// state: the files of the one before removed and sync(2) done, so that
// neither starts while the other's data is still being written back. Neither
// syncs at its end (the library does not).
//
// Folders: PLRN_BENCH_TMPFS_DIR (default /dev/shm), PLRN_BENCH_DISK_DIR
// (default $TMPDIR or /tmp). Recording time: PLRN_BENCH_SECONDS on tmpfs
// (default 2), PLRN_BENCH_DISK_SECONDS on disk (default 15).
// PLRN_BENCH_VERIFY=0 leaves out the emulator's check value (loss is then
// not known, and no goal is judged). The emulator's CPU per GB recorded is
// shown beside; PLRN_BENCH_PLRNSIM names another build of plrnsim to run.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnv.h"
#include "SimProcess.h"
#include "SimStreamHash.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kBlock = 16 * 1024;
constexpr double kDiskGoalMBs = 600;
constexpr double kDiskGoalRatio = 0.6;
constexpr int kTmpfsRuns = 3;
constexpr int kDiskRuns = 5;
// The receive queue's bound: 0x10000 blocks of 16 KiB.
constexpr double kQueueBoundMiB = 0x10000 * kBlock / double(1 << 20);
constexpr double kMemorySlackMiB = 128;

using plrnbench::CpuSeconds;
using plrnbench::EnvOr;
using plrnbench::ResetPeakMemory;
using plrnbench::StatusMiB;

std::uintmax_t FileSize(const std::string& p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

// The peak resident memory since the last reset (of the process's life when
// it could not be reset), in MiB.
double PeakMemoryMB() {
    const double hwm = StatusMiB("VmHWM:");
    if (hwm >= 0) return hwm;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// What is resident now, in MiB.
double ResidentMB() {
    const double rss = StatusMiB("VmRSS:");
    return rss >= 0 ? rss : PeakMemoryMB();
}

// Writes back every dirty page (of this and every other process), so that
// the next measurement starts without write-back of an earlier one.
void Settle() { ::sync(); }

// The count and check value the emulator wrote at its end.
bool ReadStreamCheck(const std::string& path, std::uint64_t* bytes, std::uint64_t* value) {
    std::ifstream in(path);
    std::string hex;
    if (!(in >> *bytes >> hex)) return false;
    *value = std::stoull(hex, nullptr, 16);
    return true;
}

// The recorded files, in segment order, through the emulator's check.
plrn::sim::StreamHash HashFiles(const std::vector<std::string>& files) {
    plrn::sim::StreamHash h;
    std::vector<char> buf(1 << 20);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            if (in.gcount() <= 0) break;
            h.Add(reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(in.gcount()));
        }
    }
    return h;
}

struct Run {
    bool ok = false;
    std::string error;
    double seconds = 0;        // from the start to the end of the task (last file closed)
    std::uint64_t bytes = 0;   // recorded
    double cpu = 0;            // seconds of this process's CPU
    double simCpu = -1;        // seconds of the emulator's CPU (-1: not known)
    double lostBlocks = -1;    // -1: not verified
    double memoryMB = 0;       // peak of this process during the run (before verification)
    bool memoryOwn = false;    // false: the peak of the process's life so far
    double memoryStartMB = 0;  // resident at the start (kept from the runs before)
    double ddMBs = 0;          // the baseline of this round
    bool ddFirst = false;      // the baseline went before the recording
};

Run RecordOnce(const std::string& folder, double seconds, bool verify) {
    Run r;
    const std::string work = plrn::test::MakeTempDir("plrn-bench-sd");
    const std::string data = folder + "/plrn-bench-data-" + std::to_string(::getpid());
    std::filesystem::create_directories(data);
    const std::string sock = work + "/usb.sock";
    const std::string check = work + "/stream.check";
    std::vector<std::string> args = {"--usb", sock, "--model", "RQ5040,serial=be", "--stream-rate", "max"};
    if (verify) args.insert(args.end(), {"--stream-hash", check});
    plrn::test::SimProcess sim;
    sim.SetBinary(plrnbench::PlrnsimPath(plrn::test::SimProcess::BinaryPath()));
    if (!sim.Start(args, &r.error)) return r;
    ::setenv("PLRN_USB_EMULATOR", sock.c_str(), 1);
    // The Ethernet addresses the caller set are kept, as the scripts keep them.
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 0);
    ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 0);
    InitDll();
    auto* dm = plrn::CPlrnDeviceManager::GetInstance();
    if (dm) dm->Rediscover(true);
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (InitDev() != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (IsTaskCompleted() != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Clock::now() >= deadline) {
        r.error = "instrument not found";
        return r;
    }
    SetStatisticsTime(2, static_cast<float>(seconds));
    SetFileMode(2, 1, 0);
    SetFileName(0, 2, 1, "bench");
    SetFilePath(0, 2, data.c_str());
    SetMaxFileSize(0, 0, 256, 100);
    EnableTTTR(0, 0, 0xF);
    SetTTTREndMode(0, 0);

    Settle();
    r.memoryOwn = ResetPeakMemory();
    r.memoryStartMB = ResidentMB();
    const double cpu0 = CpuSeconds();
    const double simCpu0 = plrnbench::ProcessCpuSeconds(sim.Pid());
    const auto t0 = Clock::now();
    if (StartTask(2) != 0) {
        r.error = "StartTask refused";
        return r;
    }
    while (IsTaskCompleted() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = CpuSeconds() - cpu0;
    const double simCpu1 = plrnbench::ProcessCpuSeconds(sim.Pid());
    if (simCpu0 >= 0 && simCpu1 >= 0) r.simCpu = simCpu1 - simCpu0;
    r.memoryMB = PeakMemoryMB();
    sim.Stop();

    std::vector<std::string> files;
    for (int i = 0;; ++i) {
        const std::string f = data + "/bench_s" + std::to_string(i) + ".dat";
        if (!std::filesystem::exists(f)) break;
        files.push_back(f);
        r.bytes += FileSize(f);
    }
    std::uint64_t sent = 0, value = 0;
    if (verify && ReadStreamCheck(check, &sent, &value)) {
        const plrn::sim::StreamHash got = HashFiles(files);
        if (got.Value() == value && got.Bytes() == sent) {
            r.lostBlocks = 0;
        } else {
            const std::uint64_t missing = sent > r.bytes ? sent - r.bytes : 0;
            r.lostBlocks = static_cast<double>(std::max<std::uint64_t>(1, (missing + kBlock - 1) / kBlock));
        }
    } else if (verify) {
        r.error = "no check value from the emulator";
    }
    std::filesystem::remove_all(data);
    plrn::test::RemoveTree(work);
    r.ok = r.error.empty();
    return r;
}

// The baseline: dd writes `bytes` (rounded up to whole MiB) into the folder.
double DdMBs(const std::string& folder, std::uint64_t bytes) {
    const std::string path = folder + "/plrn-bench-dd-" + std::to_string(::getpid()) + ".dat";
    const std::uint64_t mib = std::max<std::uint64_t>(1, (bytes + (1 << 20) - 1) >> 20);
    const std::string cmd =
        "dd if=/dev/zero of='" + path + "' bs=1M count=" + std::to_string(mib) + " status=none";
    Settle();
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::filesystem::remove(path);
    return rc == 0 && s > 0 ? static_cast<double>(mib << 20) / 1e6 / s : 0;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

template <typename F>
Spread SpreadOf(const std::vector<Run>& runs, F figure) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(figure(r));
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v.front(), v[v.size() / 2], v.back()};
}

void Report(const char* place, const std::vector<Run>& runs, double seconds, bool judge) {
    if (runs.empty()) return;
    const Spread rate = SpreadOf(runs, [](const Run& r) { return r.bytes / 1e6 / r.seconds; });
    const Spread dd = SpreadOf(runs, [](const Run& r) { return r.ddMBs; });
    const Spread lost = SpreadOf(runs, [](const Run& r) { return r.lostBlocks; });
    const Spread cpu = SpreadOf(runs, [](const Run& r) { return 100.0 * r.cpu / r.seconds; });
    const Spread mem = SpreadOf(runs, [](const Run& r) { return r.memoryMB; });
    const double ratio = dd.median > 0 ? rate.median / dd.median : 0;
    std::printf("T2 stream to %s, %.0f s runs, MB/s (min / median / max of %zu):\n", place, seconds,
                runs.size());
    std::printf("  recording %6.0f %6.0f %6.0f   dd baseline %6.0f %6.0f %6.0f   ratio of medians %.2f\n",
                rate.min, rate.median, rate.max, dd.min, dd.median, dd.max, ratio);
    const Spread start = SpreadOf(runs, [](const Run& r) { return r.memoryStartMB; });
    const bool ownPeaks = std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.memoryOwn; });
    const Spread simPerGB =
        SpreadOf(runs, [](const Run& r) { return r.bytes > 0 ? r.simCpu / (r.bytes / 1e9) : -1; });
    std::printf(
        "  lost blocks (max) %s   CPU of this process %.0f%% (median)   emulator CPU s per GB %.2f "
        "(median)\n",
        lost.min < 0 ? "not verified" : std::to_string(static_cast<long long>(lost.max)).c_str(), cpu.median,
        simPerGB.median);
    if (ownPeaks)
        std::printf(
            "  peak memory of each run %.0f %.0f %.0f MiB, resident at its start %.0f %.0f %.0f MiB\n",
            mem.min, mem.median, mem.max, start.min, start.median, start.max);
    else
        std::printf("  peak memory of the process so far %.0f MiB\n", mem.max);
    if (!judge) return;
    const char* verdict = lost.min < 0 ? "not judged (not verified)"
                          : rate.median >= kDiskGoalMBs && ratio >= kDiskGoalRatio && lost.max == 0
                              ? "met"
                              : "NOT met";
    std::printf("  goal: >= %.0f MB/s, >= %.1f of dd, no lost block: %s\n", kDiskGoalMBs, kDiskGoalRatio,
                verdict);
}

}  // namespace

int main() {
    const std::string tmpfs = EnvOr("PLRN_BENCH_TMPFS_DIR", "/dev/shm");
    const std::string disk = EnvOr("PLRN_BENCH_DISK_DIR", EnvOr("TMPDIR", "/tmp"));
    const double tmpfsSeconds = std::atof(EnvOr("PLRN_BENCH_SECONDS", "2").c_str());
    const double diskSeconds = std::atof(EnvOr("PLRN_BENCH_DISK_SECONDS", "15").c_str());
    const bool verify = EnvOr("PLRN_BENCH_VERIFY", "1") != "0";
    std::printf(
        "baseline dd: interleaved with the recordings, alternating which goes first, each started "
        "after the other's files were removed and sync(2) wrote back dirty pages\n");
    std::vector<Run> onTmpfs, onDisk;
    for (int i = 0; i < std::max(kTmpfsRuns, kDiskRuns); ++i) {
        for (auto* place : {&onTmpfs, &onDisk}) {
            const bool isDisk = place == &onDisk;
            if (i >= (isDisk ? kDiskRuns : kTmpfsRuns)) continue;
            const std::string& folder = isDisk ? disk : tmpfs;
            // Odd rounds: the baseline first, as many bytes as the last recording there.
            const bool ddFirst = i % 2 == 1 && !place->empty();
            double dd = ddFirst ? DdMBs(folder, place->back().bytes) : 0;
            Run r = RecordOnce(folder, isDisk ? diskSeconds : tmpfsSeconds, verify);
            if (!r.ok) {
                std::fprintf(stderr, "bench_stream_to_disk: %s\n", r.error.c_str());
                UnInitDll();
                return 1;
            }
            if (!ddFirst) dd = DdMBs(folder, r.bytes);
            r.ddMBs = dd;
            r.ddFirst = ddFirst;
            std::printf(
                "run %d on %s: %.0f MB/s, dd %.0f MB/s (%s); resident at its start %.0f MiB, "
                "its peak %.0f MiB; emulator CPU %.2f s per GB\n",
                i + 1, isDisk ? "disk" : "tmpfs", r.bytes / 1e6 / r.seconds, r.ddMBs,
                ddFirst ? "dd first" : "dd after", r.memoryStartMB, r.memoryMB,
                r.bytes > 0 ? r.simCpu / (r.bytes / 1e9) : -1.0);
            std::fflush(stdout);
            place->push_back(r);
        }
    }
    Report("tmpfs", onTmpfs, tmpfsSeconds, false);
    Report("disk", onDisk, diskSeconds, true);
    // Memory over the runs: no run may need more than the queue's bound
    // beyond what the process held when the first one started.
    const double before = onTmpfs.empty() ? onDisk.front().memoryStartMB : onTmpfs.front().memoryStartMB;
    const double bound = before + kQueueBoundMiB + kMemorySlackMiB;
    bool within = true;
    double highest = 0;
    for (const Run& r : onDisk) {
        within = within && r.memoryOwn && r.memoryMB <= bound;
        highest = std::max(highest, r.memoryMB);
    }
    std::printf(
        "  memory: resident when the first run started %.0f MiB; highest peak of the %zu disk runs %.0f "
        "MiB\n",
        before, onDisk.size(), highest);
    std::printf("  goal: every disk run's peak <= %.0f MiB (that + queue bound %.0f MiB + %.0f MiB): %s\n",
                bound, kQueueBoundMiB, kMemorySlackMiB, within ? "met" : "NOT met");
    UnInitDll();
    return 0;
}
