// Stream to disk: a T2 recording of an emulated RQ5040 (plrnsim, USB face,
// unthrottled) through the library's exports into raw ".dat" files, on tmpfs
// and on disk. Figures: MB/s and words/s of the recorded files, blocks lost
// (bytes sent but not recorded, in 16 KiB blocks; must be 0), CPU of this
// process; baseline: the same bytes written to the same folder with plain
// write calls of the same block size, in the same run.
//
// Folders: PLRN_BENCH_TMPFS_DIR (default /dev/shm), PLRN_BENCH_DISK_DIR
// (default $TMPDIR or /tmp). Recording time: PLRN_BENCH_SECONDS (default 2).
// PLRN_BENCH_VERIFY=0 leaves out the emulator's copy of its stream (and so
// the loss figure, shown as -1) to see what that copy costs the emulator.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnv.h"
#include "RatioReporter.h"
#include "SimProcess.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBlock = 16 * 1024;

using plrnbench::CpuSeconds;
using plrnbench::EnvOr;

std::uintmax_t FileSize(const std::string& p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

// Compares the recorded files, in segment order, with the emitted stream;
// answers the bytes that differ or are missing (0 when identical).
std::uint64_t MissingBytes(const std::vector<std::string>& files, const std::string& stream) {
    std::ifstream sent(stream, std::ios::binary);
    std::vector<char> a(1 << 20), b(1 << 20);
    std::uint64_t recorded = 0, mismatched = 0;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        while (in) {
            in.read(a.data(), static_cast<std::streamsize>(a.size()));
            const std::streamsize n = in.gcount();
            if (n <= 0) break;
            sent.read(b.data(), n);
            const std::streamsize m = sent.gcount();
            if (m != n || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) != 0) mismatched += n;
            recorded += static_cast<std::uint64_t>(n);
        }
    }
    const std::uint64_t total = FileSize(stream);
    return mismatched + (total > recorded ? total - recorded : 0);
}

struct RunResult {
    bool ok = false;
    std::string error;
    double seconds = 0;       // from the start command to the last file closed
    std::uint64_t bytes = 0;  // recorded
    double cpu = 0;           // seconds of this process's CPU
    std::uint64_t missing = 0;
    bool verified = false;
    std::vector<std::string> files;
};

RunResult RecordOnce(const std::string& folder, double seconds) {
    RunResult r;
    const std::string work = plrn::test::MakeTempDir("plrn-bench-sd");
    const std::string data = folder + "/plrn-bench-data-" + std::to_string(::getpid());
    std::filesystem::create_directories(data);
    const std::string sock = work + "/usb.sock";
    const std::string stream = EnvOr("PLRN_BENCH_TMPFS_DIR", "/dev/shm") + "/plrn-bench-stream-" +
                               std::to_string(::getpid()) + ".bin";
    const bool verify = EnvOr("PLRN_BENCH_VERIFY", "1") != "0";
    std::vector<std::string> args = {"--usb", sock, "--model", "RQ5040,serial=be", "--stream-rate", "max"};
    if (verify) args.insert(args.end(), {"--stream-out", stream});
    plrn::test::SimProcess sim;
    if (!sim.Start(args, &r.error)) return r;
    ::setenv("PLRN_USB_EMULATOR", sock.c_str(), 1);
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
    ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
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

    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    if (StartTask(2) != 0) {
        r.error = "StartTask refused";
        return r;
    }
    while (IsTaskCompleted() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = CpuSeconds() - cpu0;
    sim.Stop();

    for (int i = 0;; ++i) {
        const std::string f = data + "/bench_s" + std::to_string(i) + ".dat";
        if (!std::filesystem::exists(f)) break;
        r.files.push_back(f);
        r.bytes += FileSize(f);
    }
    r.verified = verify;
    if (verify) r.missing = MissingBytes(r.files, stream);
    r.ok = true;
    std::filesystem::remove_all(data);
    std::filesystem::remove(stream);
    plrn::test::RemoveTree(work);
    return r;
}

// The baseline: `bytes` bytes written with plain write calls of one block each.
double PlainWriteSeconds(const std::string& folder, std::uint64_t bytes) {
    const std::string path = folder + "/plrn-bench-plain-" + std::to_string(::getpid()) + ".dat";
    std::vector<char> block(kBlock, 0x5A);
    const auto t0 = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    for (std::uint64_t done = 0; done < bytes; done += kBlock) {
        if (::write(fd, block.data(), kBlock) != static_cast<ssize_t>(kBlock)) break;
    }
    ::close(fd);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::filesystem::remove(path);
    return s;
}

std::uint64_t g_lastBytes[2] = {0, 0};

void BM_Record(benchmark::State& state, std::string folder, int slot) {
    const double seconds = std::atof(EnvOr("PLRN_BENCH_SECONDS", "2").c_str());
    for (auto _ : state) {
        const RunResult r = RecordOnce(folder, seconds);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        state.SetIterationTime(r.seconds);
        g_lastBytes[slot] = r.bytes;
        state.counters["MB_per_s"] = static_cast<double>(r.bytes) / 1e6 / r.seconds;
        state.counters["Mwords_per_s"] = static_cast<double>(r.bytes) / 4 / 1e6 / r.seconds;
        state.counters["lost_blocks"] =
            r.verified ? static_cast<double>((r.missing + kBlock - 1) / kBlock) : -1.0;
        state.counters["cpu_pct"] = 100.0 * r.cpu / r.seconds;
        state.counters["files"] = static_cast<double>(r.files.size());
    }
}

void BM_PlainWrite(benchmark::State& state, std::string folder, int slot) {
    for (auto _ : state) {
        const std::uint64_t bytes = g_lastBytes[slot] ? g_lastBytes[slot] : (256ULL << 20);
        const double s = PlainWriteSeconds(folder, bytes);
        if (s <= 0) {
            state.SkipWithError("plain write failed");
            return;
        }
        state.SetIterationTime(s);
        state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / s;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string tmpfs = EnvOr("PLRN_BENCH_TMPFS_DIR", "/dev/shm");
    const std::string disk = EnvOr("PLRN_BENCH_DISK_DIR", EnvOr("TMPDIR", "/tmp"));
    benchmark::RegisterBenchmark("Record_T2_tmpfs", BM_Record, tmpfs, 0)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("PlainWrite_tmpfs", BM_PlainWrite, tmpfs, 0)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("Record_T2_disk", BM_Record, disk, 1)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("PlainWrite_disk", BM_PlainWrite, disk, 1)->Iterations(1)->UseManualTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    plrnbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const char* place : {"tmpfs", "disk"}) {
        const std::string p(place);
        const double rec = reporter.Get("Record_T2_" + p, "MB_per_s");
        const double plain = reporter.Get("PlainWrite_" + p, "MB_per_s");
        if (rec <= 0) continue;
        std::printf(
            "stream to %s: %.0f MB/s (%.1f M words/s), lost blocks %.0f, CPU %.0f%%; plain write %.0f MB/s; "
            "ratio "
            "%.2f; goal 400 MB/s with no loss: %s\n",
            place, rec, reporter.Get("Record_T2_" + p, "Mwords_per_s"),
            reporter.Get("Record_T2_" + p, "lost_blocks"), reporter.Get("Record_T2_" + p, "cpu_pct"), plain,
            plrnbench::Ratio(rec, plain),
            rec >= 400 && reporter.Get("Record_T2_" + p, "lost_blocks") == 0 ? "met" : "NOT met");
    }
    UnInitDll();
    return 0;
}
