// Stream throughput from plrnsim's USB face through the USB transport into
// its queue, with a checksum of every byte, against a baseline that reads the
// same socket with the bare emulator messages (no transport) in the same run.
// Every pass is checked against the emulator's own record of what it sent.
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

#include "PlrnDeviceDriverUSB.h"
#include "usb/PlrnUsb.h"
#include "usb/PlrnUsbEmuWire.h"

extern char** environ;

namespace {

namespace wire = plrn::usb::wire;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kPassBytes = 256ull << 20;
constexpr std::uint8_t kStart[4] = {0xEB, 0x90, 0xB7, 0x12};
constexpr std::uint8_t kStop[4] = {0xEB, 0x90, 0xB7, 0x02};

// Order-sensitive hash of a stream of 32-bit words, independent of how the
// stream is cut into blocks (every block is a whole number of words).
struct StreamHash {
    std::uint64_t h = 1469598103934665603ull;
    std::uint64_t bytes = 0;
    void Add(const std::uint8_t* p, std::size_t n) {
        std::uint64_t x = h;
        const std::size_t words = n / 4;
        for (std::size_t i = 0; i < words; ++i) {
            std::uint32_t w;
            std::memcpy(&w, p + 4 * i, 4);
            x = (x ^ w) * 1099511628211ull;
        }
        h = x;
        bytes += n;
    }
};

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool EndsWithEndWord(const std::uint8_t* p, std::size_t n) {
    return n >= 4 && p[n - 4] == 0xEE && p[n - 3] == 0xEE && p[n - 2] == 0xDD && p[n - 1] == 0xDD;
}

// plrnsim with one streaming instrument on a USB socket.
class Emulator {
public:
    bool Start() {
        char tmpl[] = "/tmp/plrn-bench-usb-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        m_dir = tmpl;
        m_socket = m_dir + "/usb.sock";
        m_record = m_dir + "/stream.bin";
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> args = {
            PLRNSIM_PATH,    "--usb", m_socket,       "--model", "VN48-16,serial=B1",
            "--stream-rate", "max",   "--stream-out", m_record};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, PLRNSIM_PATH, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (rc != 0) return false;
        std::string seen;
        char c;
        while (seen.find("ready\n") == std::string::npos && read(out[0], &c, 1) == 1) seen += c;
        m_stdout = out[0];
        return seen.find("ready\n") != std::string::npos;
    }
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
    const std::string& Record() const { return m_record; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_dir, m_socket, m_record;
};

Emulator* g_emulator = nullptr;
// Every pass, in the order the emulator streamed them.
std::vector<StreamHash> g_passes;
double g_baselineMBs = 0;

// ---- baseline: the bare messages on the socket, 32 requests in flight.
class RawClient {
public:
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
    StreamHash Run(std::uint64_t bytes) {
        StreamHash hash;
        Send(wire::kOut, 1, 4, wire::kEndpointOut, kStart);
        std::uint32_t tag = 100;
        std::map<std::uint32_t, bool> open;
        for (int i = 0; i < 32; ++i) {
            Send(wire::kIn, tag, m_xfer, 0, nullptr);
            open[tag++] = true;
        }
        std::vector<std::uint8_t> buf(wire::kMaxMessage);
        bool stopped = false;
        for (;;) {
            const ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
            if (n < static_cast<ssize_t>(sizeof(wire::Header))) break;
            wire::Header h;
            std::memcpy(&h, buf.data(), sizeof h);
            if (h.type != wire::kInData) continue;
            const std::uint8_t* p = buf.data() + sizeof h;
            const std::size_t len = static_cast<std::size_t>(n) - sizeof h;
            hash.Add(p, len);
            if ((h.flags & wire::kFlagLast) == 0) continue;
            open.erase(h.tag);
            if (stopped && EndsWithEndWord(p, len)) break;
            if (!stopped && hash.bytes >= bytes) {
                Send(wire::kOut, 2, 4, wire::kEndpointOut, kStop);
                stopped = true;
            }
            Send(wire::kIn, tag, m_xfer, 0, nullptr);
            open[tag++] = true;
        }
        for (auto& [t, unused] : open) Send(wire::kCancel, t, 0, 0, nullptr);
        return hash;
    }

private:
    int m_fd = -1;
    std::uint32_t m_device = 0;
    std::uint32_t m_xfer = 0;
};

void BM_RawSocketBaseline(benchmark::State& state) {
    double seconds = 0, cpu = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        RawClient client;
        if (!client.Connect(g_emulator->Socket())) {
            state.SkipWithError("cannot reach plrnsim");
            return;
        }
        const auto t0 = Clock::now();
        const double c0 = CpuSeconds();
        StreamHash h = client.Run(kPassBytes);
        cpu += CpuSeconds() - c0;
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        bytes += h.bytes;
        g_passes.push_back(h);
    }
    const double mbs = double(bytes) / 1e6 / seconds;
    g_baselineMBs = mbs;
    state.counters["MB/s"] = mbs;
    state.counters["CPU_s_per_GB"] = cpu / (double(bytes) / 1e9);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_UsbTransportIntoQueue(benchmark::State& state) {
    ::setenv("PLRN_USB_EMULATOR", g_emulator->Socket().c_str(), 1);
    auto backend = plrn::usb::GetBackend();
    auto dev = backend ? backend->OpenByNumber(0) : nullptr;
    if (!dev) {
        state.SkipWithError("no emulated instrument");
        return;
    }
    double seconds = 0, cpu = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        plrn::CPlrnDeviceDriverUSB t(0, dev, true);
        const auto t0 = Clock::now();
        const double c0 = CpuSeconds();
        if (!t.StartRecv(2) || !t.SendCmd(0xEB90B712, 0, 0)) {
            state.SkipWithError("receive did not start");
            return;
        }
        StreamHash h;
        bool stopped = false, ended = false;
        while (!ended) {
            KvtmDataPtr b;
            if (!t.PopBlock(b)) {
                if (!t.IsRecving()) break;
                // As a task does: look again a little later.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            h.Add(b->data.get(), static_cast<std::size_t>(b->length));
            if (stopped && EndsWithEndWord(b->data.get(), static_cast<std::size_t>(b->length))) ended = true;
            if (!stopped && h.bytes >= kPassBytes) {
                t.SendCmd(0xEB90B702, 0, 0);
                stopped = true;
            }
        }
        t.StopRecv();
        cpu += CpuSeconds() - c0;
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        bytes += h.bytes;
        g_passes.push_back(h);
        if (!ended) {
            state.SkipWithError("the stream did not end with its end word");
            return;
        }
    }
    const double mbs = double(bytes) / 1e6 / seconds;
    state.counters["MB/s"] = mbs;
    state.counters["CPU_s_per_GB"] = cpu / (double(bytes) / 1e9);
    if (g_baselineMBs > 0) state.counters["ratio_to_baseline"] = mbs / g_baselineMBs;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_RawSocketBaseline)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UsbTransportIntoQueue)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Compares every pass with the emulator's record of what it streamed.
bool VerifyPasses(const std::string& record) {
    std::ifstream in(record, std::ios::binary);
    std::vector<std::uint8_t> buf(1 << 20);
    bool ok = true;
    for (std::size_t i = 0; i < g_passes.size(); ++i) {
        StreamHash h;
        std::uint64_t left = g_passes[i].bytes;
        while (left > 0 && in) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
            in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(n));
            h.Add(buf.data(), static_cast<std::size_t>(in.gcount()));
            left -= static_cast<std::uint64_t>(in.gcount());
        }
        const bool same = left == 0 && h.h == g_passes[i].h;
        std::printf("pass %zu: %llu bytes, %s\n", i + 1, static_cast<unsigned long long>(g_passes[i].bytes),
                    same ? "every byte as sent, in order" : "DIFFERS from what the emulator sent");
        ok = ok && same;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Emulator emulator;
    if (!emulator.Start()) {
        std::fprintf(stderr, "bench_usb_stream: cannot start plrnsim\n");
        return 1;
    }
    g_emulator = &emulator;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    emulator.Stop();  // its record is complete once it has ended
    const bool ok = VerifyPasses(emulator.Record());
    emulator.Cleanup();
    return ok ? 0 : 1;
}
