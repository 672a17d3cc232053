// Highest UDP stream rate on loopback that arrives without a sequence gap:
// the library's Ethernet receive path (socket, stream assembly, blocks on the
// transport's queue, taken by a consumer) against a plain recvfrom loop on a
// socket with the same receive buffer. Datagrams of 4,088 bytes carry the
// 10-bit sequence number in bytes 2..3, as the instrument sends them.
//
// A rate passes when every datagram arrives, in sequence, and the receiver
// keeps pace (it has taken the last datagram shortly after the sender ends),
// so the large receive buffer cannot hide a receiver that falls behind.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnv.h"
#include "PlrnCommandTable.h"
#include "eth/PlrnDeviceDriverEth.h"
#include "eth/PlrnUdpSocket.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kDatagram = 4088;
constexpr double kGbePayloadMBps = 119.6;
constexpr double kTrialSeconds = 1.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Paced sender on 127.0.0.1 (the "instrument").
class Sender {
public:
    Sender() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        int big = 16 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
        for (auto& b : m_bufs) {
            b.resize(kDatagram);
            for (std::size_t i = 0; i < kDatagram; ++i) b[i] = std::uint8_t(i * 7 % 200 + 1);
        }
    }
    ~Sender() { ::close(m_fd); }
    std::uint16_t Port() const { return m_port; }

    // Sends n datagrams to port at rateMBps (0 = as fast as possible).
    // Answers the achieved rate in MB/s.
    double Run(std::uint16_t port, std::uint64_t n, double rateMBps) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        mmsghdr msgs[kBatch];
        iovec iov[kBatch];
        const double bytesPerSec = rateMBps * 1e6;
        const auto start = Clock::now();
        std::uint64_t sent = 0;
        while (sent < n) {
            if (bytesPerSec > 0) {
                const auto due =
                    start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(double(sent) * kDatagram / bytesPerSec));
                while (Clock::now() < due) {
                }
            }
            const unsigned k = static_cast<unsigned>(std::min<std::uint64_t>(kBatch, n - sent));
            for (unsigned i = 0; i < k; ++i) {
                std::uint8_t* b = m_bufs[i].data();
                const std::uint64_t seq = sent + i;
                b[2] = std::uint8_t((seq >> 8) & 0x03);
                b[3] = std::uint8_t(seq & 0xFF);
                // The last datagram ends with the end word, as a stream does.
                const bool last = seq + 1 == n;
                const std::uint8_t tail[4] = {0xEE, 0xEE, 0xDD, 0xDD};
                const std::uint8_t plain[4] = {b[kDatagram - 8], b[kDatagram - 7], b[kDatagram - 6],
                                               b[kDatagram - 5]};
                std::memcpy(b + kDatagram - 4, last ? tail : plain, 4);
                iov[i] = {b, kDatagram};
                std::memset(&msgs[i], 0, sizeof msgs[i]);
                msgs[i].msg_hdr.msg_name = &to;
                msgs[i].msg_hdr.msg_namelen = sizeof to;
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            unsigned done = 0;
            while (done < k) {
                const int r = ::sendmmsg(m_fd, msgs + done, k - done, 0);
                if (r > 0) {
                    done += static_cast<unsigned>(r);
                } else if (errno != EINTR && errno != EAGAIN && errno != ENOBUFS) {
                    return 0;
                }
            }
            sent += k;
        }
        return double(n) * kDatagram / 1e6 / Seconds(Clock::now() - start);
    }

private:
    static constexpr unsigned kBatch = 16;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::vector<std::uint8_t> m_bufs[kBatch];
};

// Counts datagrams and sequence breaks as the receiver takes them.
struct Tally {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> gaps{0};
    std::atomic<std::int64_t> lastAt{0};  // Clock ticks of the last datagram taken
    std::int32_t last = -1;

    void Reset() {
        count = 0;
        gaps = 0;
        lastAt = 0;
        last = -1;
    }
    void Take(const std::uint8_t* d) {
        const std::int32_t seq = ((std::int32_t(d[2]) << 8) | d[3]) & 0x3FF;
        if (last >= 0 && seq != ((last + 1) & 0x3FF)) gaps.fetch_add(1, std::memory_order_relaxed);
        last = seq;
        count.fetch_add(1, std::memory_order_relaxed);
        lastAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
};

class Receiver {
public:
    virtual ~Receiver() = default;
    virtual std::uint16_t Port() const = 0;
    virtual void Begin() = 0;  // before a trial
    virtual void End() = 0;    // after a trial
    Tally tally;
};

// The library: socket, transport, queued blocks, one consumer.
class LibraryReceiver : public Receiver {
public:
    explicit LibraryReceiver(std::uint16_t devicePort) {
        plrn::EthLinkSettings s;
        s.device = {boost::asio::ip::address_v4::loopback(), devicePort};
        s.bind = {boost::asio::ip::address_v4::loopback(), 0};
        m_holder = std::make_shared<plrn::CPlrnHandlePacket>(s);
        m_eth = std::make_unique<plrn::CPlrnDeviceDriverEth>(0, m_holder);
        m_consumer = std::thread([this] { Consume(); });
    }
    ~LibraryReceiver() override {
        m_stop = true;
        m_consumer.join();
    }
    std::uint16_t Port() const override { return m_holder->m_ptrSocket->LocalEndpoint().port(); }
    int RcvBuf() const { return m_holder->m_ptrSocket->EffectiveReceiveBuffer(); }
    void Begin() override {
        m_paused = true;
        while (!m_idle) std::this_thread::yield();
        tally.Reset();
        // The start command opens the receive window (the sender ignores it).
        m_eth->SendCmd(plrn::regid::kT2Start, 0, 0);
        m_paused = false;
    }
    void End() override { m_eth->StopRecv(); }

private:
    void Consume() {
        while (!m_stop) {
            if (m_paused) {
                m_idle = true;
                std::this_thread::yield();
                continue;
            }
            m_idle = false;
            KvtmDataPtr b;
            if (!m_eth->PopBlock(b)) {
                // A block holds ~49 datagrams: a short nap loses nothing.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            for (std::int32_t at = 0; at + std::int32_t(kDatagram) <= b->length;
                 at += std::int32_t(kDatagram)) {
                tally.Take(b->data.get() + at);
            }
        }
    }
    std::shared_ptr<plrn::CPlrnHandlePacket> m_holder;
    std::unique_ptr<plrn::CPlrnDeviceDriverEth> m_eth;
    std::thread m_consumer;
    std::atomic<bool> m_stop{false}, m_paused{true}, m_idle{false};
};

// Baseline: a plain blocking recvfrom loop with the same receive buffer.
class PlainReceiver : public Receiver {
public:
    PlainReceiver() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        int want = plrn::CPlrnUdpSocket::kRequestedRcvBuf;
        if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
        }
        timeval tv{0, 50000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Loop(); });
    }
    ~PlainReceiver() override {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    std::uint16_t Port() const override { return m_port; }
    void Begin() override {
        m_paused = true;
        while (!m_idle) std::this_thread::yield();
        tally.Reset();
        m_paused = false;
    }
    void End() override {}

private:
    void Loop() {
        std::vector<std::uint8_t> buf(65536);
        while (!m_stop) {
            m_idle = m_paused.load();
            const ssize_t n = ::recvfrom(m_fd, buf.data(), buf.size(), 0, nullptr, nullptr);
            if (n == static_cast<ssize_t>(kDatagram) && !m_paused) tally.Take(buf.data());
        }
    }
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false}, m_paused{true}, m_idle{false};
};

struct Trial {
    bool pass = false;
    double sentMBps = 0;
    std::uint64_t received = 0;
};

Trial RunTrial(Sender& sender, Receiver& rx, double rateMBps) {
    const std::uint64_t n =
        std::max<std::uint64_t>(1000, static_cast<std::uint64_t>(rateMBps * 1e6 * kTrialSeconds / kDatagram));
    rx.Begin();
    const auto t0 = Clock::now();
    Trial t;
    t.sentMBps = sender.Run(rx.Port(), n, rateMBps);
    const auto sendTime = Clock::now() - t0;
    const auto sentAt = Clock::now();
    // Wait until everything arrived or nothing moves for 300 ms.
    std::uint64_t seen = 0;
    auto lastMove = Clock::now();
    while (rx.tally.count.load() < n && Clock::now() - lastMove < std::chrono::milliseconds(300)) {
        const std::uint64_t c = rx.tally.count.load();
        if (c != seen) {
            seen = c;
            lastMove = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rx.End();
    t.received = rx.tally.count.load();
    const Clock::time_point lastAt{Clock::duration(rx.tally.lastAt.load())};
    const double lag = Seconds(lastAt - sentAt);
    const bool keptPace = lag <= 0.05 + 0.1 * Seconds(sendTime);
    t.pass = t.received == n && rx.tally.gaps.load() == 0 && keptPace;
    if (std::getenv("PLRN_BENCH_VERBOSE") != nullptr) {
        std::printf("  rate %.1f MB/s: sent %.1f MB/s, %llu/%llu datagrams, %llu gaps, lag %.3f s -> %s\n",
                    rateMBps, t.sentMBps, (unsigned long long)t.received, (unsigned long long)n,
                    (unsigned long long)rx.tally.gaps.load(), lag, t.pass ? "pass" : "fail");
    }
    return t;
}

// Highest paced rate that passes: grow by 1.5x until a failure (or until the
// sender cannot reach the rate), then narrow the bracket.
double HighestRate(Sender& sender, Receiver& rx, bool* senderLimited) {
    double good = 0, bad = 0, rate = 50;
    *senderLimited = false;
    for (int i = 0; i < 20; ++i) {
        Trial t = RunTrial(sender, rx, rate);
        if (!t.pass) t = RunTrial(sender, rx, rate);  // a second chance: the machine may be busy
        if (!t.pass) {
            bad = rate;
            break;
        }
        if (t.sentMBps < rate * 0.9) {  // the sender is the limit
            good = t.sentMBps;
            *senderLimited = true;
            return good;
        }
        good = rate;
        rate *= 1.5;
    }
    if (bad == 0) return good;
    for (int i = 0; i < 4; ++i) {
        const double mid = (good + bad) / 2;
        if (RunTrial(sender, rx, mid).pass || RunTrial(sender, rx, mid).pass) {
            good = mid;
        } else {
            bad = mid;
        }
    }
    return good;
}

double g_baselineMBps = 0;

void Report(benchmark::State& state, double mbps, bool senderLimited) {
    state.counters["MB_per_s"] = mbps;
    state.counters["x_1GbE_payload"] = mbps / kGbePayloadMBps;
    state.counters["sender_limited"] = senderLimited ? 1 : 0;
}

void BM_PlainRecvfromBaseline(benchmark::State& state) {
    Sender sender;
    PlainReceiver rx;
    for (auto _ : state) {
        bool limited = false;
        g_baselineMBps = HighestRate(sender, rx, &limited);
        Report(state, g_baselineMBps, limited);
    }
}

void BM_LibraryEthernetStream(benchmark::State& state) {
    if (state.range(0) != 0) {
        // Keep freed blocks in the process: with the default thresholds the
        // allocator hands the pages of every ~200 KB block back to the system
        // and faults them in again for the next one. Runs last: it stays set.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    Sender sender;
    LibraryReceiver rx(sender.Port());
    for (auto _ : state) {
        bool limited = false;
        const double mbps = HighestRate(sender, rx, &limited);
        Report(state, mbps, limited);
        state.counters["x_baseline"] = g_baselineMBps > 0 ? mbps / g_baselineMBps : 0;
        state.counters["rcvbuf_bytes"] = rx.RcvBuf();
        std::printf(
            "library stream%s: %.1f MB/s without a sequence gap = %.2f x 1 GbE payload (119.6 MB/s), "
            "%.2f x plain recvfrom (%.1f MB/s)%s\n",
            state.range(0) != 0 ? " (allocator keeps freed blocks)" : "", mbps, mbps / kGbePayloadMBps,
            g_baselineMBps > 0 ? mbps / g_baselineMBps : 0.0, g_baselineMBps,
            limited ? " [sender-limited]" : "");
    }
}

}  // namespace

BENCHMARK(BM_PlainRecvfromBaseline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LibraryEthernetStream)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LibraryEthernetStream)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The library writes its log into the working folder: run in a temporary one.
int main(int argc, char** argv) {
    const std::string dir = plrnbench::MakeTempFolder("bench-udp-stream");
    const bool moved = !dir.empty() && chdir(dir.c_str()) == 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (moved) {
        unlink("log.txt");
        rmdir(dir.c_str());
    }
    return 0;
}
