// Stream throughput from plrnsim's USB face through the USB transport into
// its queue, taken as a task takes it (the waiting pop), with a check value
// of every byte, against a baseline that reads the same socket with the bare
// emulator messages (no transport) in the same run; wall clock, three passes
// each, interleaved (baseline, transport, baseline, ...) so that both see the
// same state of the machine. All passes together are checked against the
// emulator's check value of what it sent. The emulator's own CPU per GB is
// shown beside (PLRN_BENCH_PLRNSIM names another build of plrnsim to run, so
// that two emulators can be compared with this library).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnv.h"
#include "PlrnDeviceDriverUSB.h"
#include "SimStreamHash.h"
#include "usb/PlrnUsb.h"
#include "usb/PlrnUsbEmuWire.h"

// posix_spawn takes the environment explicitly, so passing this gives the spawned emulator the
// same environment as this process.
extern char** environ;

namespace {

namespace wire = plrn::usb::wire;
using Clock = std::chrono::steady_clock;

// 256 MiB per pass. A pass can carry somewhat more than this, because the stop command goes out
// only once the count has passed it and reading then goes on to the end word.
constexpr std::uint64_t kPassBytes = 256ull << 20;
// These are the command words 0xEB90B712 and 0xEB90B702 that the transport pass sends, written
// most significant byte first, for the raw client's OUT transfers.
constexpr std::uint8_t kStart[4] = {0xEB, 0x90, 0xB7, 0x12};
constexpr std::uint8_t kStop[4] = {0xEB, 0x90, 0xB7, 0x02};

// Every byte of every pass, in the order the emulator sent them; a pass's
// bytes are what this count grew by.
plrn::sim::StreamHash g_all;

// Process CPU time counts every thread of this process, so the transport's own receive threads are
// charged to its passes, not only the calling thread.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Tests for the end word EE EE DD DD at the tail of one chunk. Fewer than 4 bytes answers false
// rather than reading before p.
bool EndsWithEndWord(const std::uint8_t* p, std::size_t n) {
    return n >= 4 && p[n - 4] == 0xEE && p[n - 3] == 0xEE && p[n - 2] == 0xDD && p[n - 1] == 0xDD;
}

// plrnsim with one streaming instrument on a USB socket.
class Emulator {
public:
    // Makes the temporary folder and spawns plrnsim with its stdout on a pipe, then waits for a
    // "ready" line. It answers false if the folder, the pipe or the spawn fails, or if the pipe
    // ends before "ready" appears.
    bool Start() {
        m_dir = plrnbench::MakeTempFolder("plrn-bench-usb");
        if (m_dir.empty()) return false;
        m_socket = m_dir + "/usb.sock";
        m_check = m_dir + "/stream.check";
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // In the child, fd 1 becomes the pipe's write end, and the child closes its copy of the
        // read end.
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string binary = plrnbench::PlrnsimPath(PLRNSIM_PATH);
        std::vector<std::string> args = {
            binary,          "--usb", m_socket,        "--model", "VN48-16,serial=B1",
            "--stream-rate", "max",   "--stream-hash", m_check};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, binary.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent drops its write end so that read() returns 0 if the child exits before
        // "ready". Otherwise the loop below would block forever.
        close(out[1]);
        if (rc != 0) return false;
        std::string seen;
        char c;
        while (seen.find("ready\n") == std::string::npos && read(out[0], &c, 1) == 1) seen += c;
        m_stdout = out[0];
        return seen.find("ready\n") != std::string::npos;
    }
    // Sends SIGTERM and reaps the child. Resetting m_pid and m_stdout makes a second call do
    // nothing.
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int st;
            waitpid(m_pid, &st, 0);
            m_pid = -1;
        }
        if (m_stdout >= 0) close(m_stdout);
        m_stdout = -1;
    }
    void Cleanup() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& Socket() const { return m_socket; }
    // Its CPU seconds so far.
    double Cpu() const { return plrnbench::ProcessCpuSeconds(m_pid); }
    // The file where the emulator writes its byte count and check value; main reads it only after
    // Stop.
    const std::string& Check() const { return m_check; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_dir, m_socket, m_check;
};

// main sets this before any benchmark runs; both benchmarks dereference it without a check.
Emulator* g_emulator = nullptr;
// Per pass: MB/s and CPU seconds per GB (this process's and the emulator's),
// wall clock.
struct Pass {
    // mbs is bytes/1e6 per wall second. The two CPU figures are seconds divided by bytes/1e9 of
    // that pass.
    double mbs, cpuPerGB, simCpuPerGB;
};
// Each list gets one entry per completed pass. Summary reads them, and Verify reports their total
// count.
std::vector<Pass> g_raw, g_transport;

// ---- baseline: the bare messages on the socket, 32 requests in flight.
class RawClient {
public:
    // SOCK_SEQPACKET keeps message boundaries, so each recv returns one whole header-plus-payload
    // message. Connect lists the devices and takes the first entry after the header. Each IN
    // request asks for 16 max packets; with maxPacketSize 512 that is 8192 bytes.
    bool Connect(const std::string& path) {
        m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.c_str(), path.size());
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        const int sz = 4 << 20;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
        Send(wire::kList, 0, 0, 0, nullptr);
        std::vector<std::uint8_t> buf(wire::kMaxMessage);
        const ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
        // The reply must hold the header and at least one whole device entry.
        if (n < static_cast<ssize_t>(sizeof(wire::Header) + sizeof(wire::DeviceEntry))) return false;
        wire::DeviceEntry e;
        std::memcpy(&e, buf.data() + sizeof(wire::Header), sizeof e);
        m_device = e.device;
        m_xfer = 16 * e.maxPacketSize;
        return true;
    }
    ~RawClient() {
        if (m_fd >= 0) close(m_fd);
    }
    // Header and payload go out in one sendmsg, and so as one packet. MSG_NOSIGNAL makes a closed
    // peer an error return instead of SIGPIPE.
    void Send(std::uint32_t type, std::uint32_t tag, std::uint32_t length, std::uint32_t flags,
              const std::uint8_t* payload) {
        wire::Header h;
        h.type = type;
        h.device = m_device;
        h.tag = tag;
        h.length = length;
        h.flags = flags;
        iovec iov[2] = {{&h, sizeof h}, {const_cast<std::uint8_t*>(payload), payload ? length : 0}};
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = payload ? 2 : 1;
        sendmsg(m_fd, &m, MSG_NOSIGNAL);
    }
    // Streams until `bytes` have come, stops the stream, reads to its end word.
    std::uint64_t Run(std::uint64_t bytes) {
        // Every client adds to the shared g_all, so this pass's bytes are what its count grows by
        // from here.
        const std::uint64_t before = g_all.Bytes();
        Send(wire::kOut, 1, 4, wire::kEndpointOut, kStart);
        std::uint32_t tag = 100;
        std::map<std::uint32_t, bool> open;
        // Queues 32 IN requests, tags 100 to 131, so the emulator always has requests it can fill.
        for (int i = 0; i < 32; ++i) {
            Send(wire::kIn, tag, m_xfer, 0, nullptr);
            open[tag++] = true;
        }
        std::vector<std::uint8_t> buf(wire::kMaxMessage);
        bool stopped = false;
        for (;;) {
            const ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
            // A short read, error or closed socket ends the pass.
            if (n < static_cast<ssize_t>(sizeof(wire::Header))) break;
            wire::Header h;
            std::memcpy(&h, buf.data(), sizeof h);
            if (h.type != wire::kInData) continue;
            const std::uint8_t* p = buf.data() + sizeof h;
            const std::size_t len = static_cast<std::size_t>(n) - sizeof h;
            g_all.Add(p, len);
            // Data without the last flag is only part of a request, so the request stays open.
            if ((h.flags & wire::kFlagLast) == 0) continue;
            open.erase(h.tag);
            // The end word is tested before the stop is sent, so the completion that crosses the
            // byte goal cannot end the pass. Only completions after the stop count.
            if (stopped && EndsWithEndWord(p, len)) break;
            if (!stopped && g_all.Bytes() - before >= bytes) {
                Send(wire::kOut, 2, 4, wire::kEndpointOut, kStop);
                stopped = true;
            }
            // Each completed request is replaced under a fresh tag, keeping 32 in flight until the
            // end.
            Send(wire::kIn, tag, m_xfer, 0, nullptr);
            open[tag++] = true;
        }
        // Cancels every request still open when the loop ends, whether by the end word or a failed
        // read.
        for (auto& [t, unused] : open) Send(wire::kCancel, t, 0, 0, nullptr);
        return g_all.Bytes() - before;
    }

private:
    int m_fd = -1;
    std::uint32_t m_device = 0;
    std::uint32_t m_xfer = 0;
};

// A fresh client connects for each pass. Timing is wall clock. With 268,435,456 bytes in 0.5 s,
// mbs is about 536.9, and cpuPerGB is cpu / 0.268.
void BM_RawSocketBaseline(benchmark::State& state) {
    for (auto _ : state) {
        RawClient client;
        if (!client.Connect(g_emulator->Socket())) {
            state.SkipWithError("cannot reach plrnsim");
            return;
        }
        const auto t0 = Clock::now();
        const double c0 = CpuSeconds();
        const double s0 = g_emulator->Cpu();
        const std::uint64_t bytes = client.Run(kPassBytes);
        const double cpu = CpuSeconds() - c0;
        const double simCpu = g_emulator->Cpu() - s0;
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const double gb = double(bytes) / 1e9;
        g_raw.push_back({double(bytes) / 1e6 / seconds, cpu / gb, simCpu / gb});
        // The benchmarks are registered with UseManualTime, so this wall time is what the library
        // reports.
        state.SetIterationTime(seconds);
        state.counters["MB/s"] = g_raw.back().mbs;
    }
}

// Set before GetBackend is called. The device opened here is shared by every pass, while each pass
// builds its own driver.
void BM_UsbTransportIntoQueue(benchmark::State& state) {
    ::setenv("PLRN_USB_EMULATOR", g_emulator->Socket().c_str(), 1);
    auto backend = plrn::usb::GetBackend();
    auto dev = backend ? backend->OpenByNumber(0) : nullptr;
    if (!dev) {
        state.SkipWithError("no emulated instrument");
        return;
    }
    for (auto _ : state) {
        plrn::CPlrnDeviceDriverUSB t(0, dev, true);
        const auto t0 = Clock::now();
        const double c0 = CpuSeconds();
        const double s0 = g_emulator->Cpu();
        // Either step failing ends the benchmark with an error rather than timing a stream that
        // never began.
        if (!t.StartRecv(2) || !t.SendCmd(0xEB90B712, 0, 0)) {
            state.SkipWithError("receive did not start");
            return;
        }
        const std::uint64_t before = g_all.Bytes();
        bool stopped = false, ended = false;
        while (!ended) {
            KvtmDataPtr b;
            // A non-blocking pop comes first. If it is empty and receiving has stopped, the loop
            // leaves with ended false, which is reported below.
            if (!t.PopBlock(b)) {
                if (!t.IsRecving()) break;
                // As a task does: wait a little for the next block (a push wakes it).
                t.PopBlock(b, std::chrono::milliseconds(2));
                // The timed pop can still come back empty; the loop then tries again.
                if (!b) continue;
            }
            g_all.Add(b->data.get(), static_cast<std::size_t>(b->length));
            // As in the raw client, this runs before the stop is set, so only blocks after the
            // stop command can end the pass.
            if (stopped && EndsWithEndWord(b->data.get(), static_cast<std::size_t>(b->length))) ended = true;
            if (!stopped && g_all.Bytes() - before >= kPassBytes) {
                t.SendCmd(0xEB90B702, 0, 0);
                stopped = true;
            }
        }
        // Receiving is stopped before the clocks are read, so its cost is counted in the pass.
        t.StopRecv();
        const double cpu = CpuSeconds() - c0;
        const double simCpu = g_emulator->Cpu() - s0;
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const std::uint64_t bytes = g_all.Bytes() - before;
        if (!ended) {
            state.SkipWithError("the stream did not end with its end word");
            return;
        }
        const double gb = double(bytes) / 1e9;
        g_transport.push_back({double(bytes) / 1e6 / seconds, cpu / gb, simCpu / gb});
        state.SetIterationTime(seconds);
        state.counters["MB/s"] = g_transport.back().mbs;
    }
}

// Three passes of each, interleaved: benchmarks run in the order they are
// registered.
constexpr int kPasses = 3;
// Benchmarks run in registration order: RawSocketBaseline/pass:1, UsbTransportIntoQueue/pass:1,
// then pass:2 of each, and so on.
void RegisterInterleaved() {
    for (int i = 1; i <= kPasses; ++i) {
        const std::string pass = "/pass:" + std::to_string(i);
        benchmark::RegisterBenchmark(("BM_RawSocketBaseline" + pass).c_str(), BM_RawSocketBaseline)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("BM_UsbTransportIntoQueue" + pass).c_str(), BM_UsbTransportIntoQueue)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
}

// Compares all passes with the emulator's check value of what it sent.
bool Verify(const std::string& checkFile) {
    // The check file holds a decimal byte count and then a hex value. Since every pass fed g_all
    // in arrival order, both match only if all passes together got the emulator's bytes in the
    // order it sent them.
    std::ifstream in(checkFile);
    unsigned long long bytes = 0;
    std::string hex;
    const bool read = static_cast<bool>(in >> bytes >> hex);
    const bool same = read && bytes == g_all.Bytes() && std::stoull(hex, nullptr, 16) == g_all.Value();
    std::printf("%zu passes, %llu bytes: %s\n", g_raw.size() + g_transport.size(),
                static_cast<unsigned long long>(g_all.Bytes()),
                same ? "every byte as sent, in order" : "DIFFERS from what the emulator sent");
    return same;
}

// All zero when there were no passes, so Summary's ratio guard sees a median of 0.
struct Spread {
    double min = 0, median = 0, max = 0;
};

template <typename F>
Spread SpreadOf(const std::vector<Pass>& passes, F figure) {
    std::vector<double> v;
    for (const Pass& p : passes) v.push_back(figure(p));
    // After sorting, v[size/2] is the middle of 3 passes (index 1); with an even count it takes
    // the upper of the two middles.
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v.front(), v[v.size() / 2], v.back()};
}

// The goal needs all three: the byte check passed, the ratio of medians is at least 0.8, and the
// transport median is at least 600 MB/s. For example, 700 against 800 gives 0.875, which is met.
void Summary(bool verified) {
    const Spread raw = SpreadOf(g_raw, [](const Pass& p) { return p.mbs; });
    const Spread lib = SpreadOf(g_transport, [](const Pass& p) { return p.mbs; });
    const Spread rawCpu = SpreadOf(g_raw, [](const Pass& p) { return p.cpuPerGB; });
    const Spread libCpu = SpreadOf(g_transport, [](const Pass& p) { return p.cpuPerGB; });
    const double ratio = raw.median > 0 ? lib.median / raw.median : 0;
    std::printf(
        "emulated USB into the queue, MB/s, wall clock (min / median / max of %zu passes, each interleaved "
        "with a pass of the raw client):\n",
        g_transport.size());
    std::printf("  transport %6.0f %6.0f %6.0f   raw client %6.0f %6.0f %6.0f   ratio of medians %.2f\n",
                lib.min, lib.median, lib.max, raw.min, raw.median, raw.max, ratio);
    std::printf("  CPU s per GB of this process (median): transport %.2f, raw client %.2f\n", libCpu.median,
                rawCpu.median);
    const Spread libSim = SpreadOf(g_transport, [](const Pass& p) { return p.simCpuPerGB; });
    const Spread rawSim = SpreadOf(g_raw, [](const Pass& p) { return p.simCpuPerGB; });
    std::printf("  CPU s per GB of the emulator (median): transport passes %.2f, raw client passes %.2f\n",
                libSim.median, rawSim.median);
    const bool met = verified && ratio >= 0.8 && lib.median >= 600;
    std::printf("  goal: >= 0.8 of the raw client and >= 600 MB/s, every byte as sent: %s\n",
                met ? "met" : "NOT met");
}

}  // namespace

// Benchmarks are registered after Initialize and run with the emulator already up. The exit code
// is 1 if the emulator fails to start or the check value differs.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RegisterInterleaved();
    Emulator emulator;
    if (!emulator.Start()) {
        std::fprintf(stderr, "bench_usb_stream: cannot start plrnsim\n");
        // Stop and Cleanup run on failure too, so a child that never said "ready" is killed and
        // its folder removed.
        emulator.Stop();
        emulator.Cleanup();
        return 1;
    }
    g_emulator = &emulator;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    emulator.Stop();  // its check value is written once it has ended
    const bool ok = Verify(emulator.Check());
    Summary(ok);
    emulator.Cleanup();
    return ok ? 0 : 1;
}
