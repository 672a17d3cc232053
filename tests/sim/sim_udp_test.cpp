// plrnsim as a process on 127.0.0.1, driven by a tiny raw-socket client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SimProcess.h"

namespace {

using plrn::test::MakeTempDir;
using plrn::test::ReadFileBytes;
using plrn::test::ReadLines;
using plrn::test::RemoveTree;
using plrn::test::SimProcess;
using plrn::test::WaitUntil;

// Reads four bytes as a big-endian 32-bit word, most significant byte first; bytes AA AA BB BB
// give 0xAAAABBBB. The caller must supply at least four readable bytes.
std::uint32_t BE(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The host side of the link: 42-byte command frames out, datagrams in.
class RawClient {
public:
    explicit RawClient(std::uint16_t simPort) {
        // The result of socket is not checked; if it fails, later sends and polls fail too, and
        // Receive returns empty, which the tests report as a stall.
        m_Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A large receive buffer, so a busy test machine loses nothing.
        int size = 16 << 20;
        // SO_RCVBUFFORCE may go beyond the system's cap but needs privilege; when it is refused,
        // the plain SO_RCVBUF request is made instead, and the kernel may shrink it.
        if (setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero by the value-initialised address, so the kernel picks a free
        // loopback port for the client.
        bind(m_Fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        m_Sim.sin_family = AF_INET;
        m_Sim.sin_port = htons(simPort);
        m_Sim.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~RawClient() { close(m_Fd); }

    void Send(const std::vector<std::uint8_t>& request) {
        // Every command leaves as a 42-byte frame with the request copied in at offset 34 and
        // every other byte zero, so a request must be at most 8 bytes long.
        std::uint8_t frame[42] = {};
        std::memcpy(frame + 34, request.data(), request.size());
        sendto(m_Fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&m_Sim), sizeof m_Sim);
    }
    // One datagram, or empty after `ms` milliseconds.
    std::vector<std::uint8_t> Receive(int ms = 10000) {
        pollfd p{m_Fd, POLLIN, 0};
        // A timeout (0) or a poll error (negative) gives an empty vector, which callers treat as
        // "nothing arrived".
        if (poll(&p, 1, ms) <= 0) return {};
        // 70000 bytes is more than the largest UDP payload, so no datagram is cut short.
        std::vector<std::uint8_t> buf(70000);
        ssize_t n = recv(m_Fd, buf.data(), buf.size(), 0);
        // A failed recv (-1) and an empty datagram both come back as an empty vector.
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buf;
    }
    // A read exchange: the 8 reply bytes between the two frame marks.
    std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>& request) {
        Send(request);
        std::vector<std::uint8_t> d = Receive();
        // A read reply must be exactly 16 bytes: a frame mark, eight bytes, and a second frame
        // mark. Anything else, a timeout included, returns empty, so the caller's size or value
        // check fails. For example, AAAABBBB EB90B0F0 00000016 AAAABBBB yields EB 90 B0 F0 00 00
        // 00 16.
        if (d.size() != 16 || BE(d.data()) != 0xAAAABBBBu || BE(d.data() + 12) != 0xAAAABBBBu) return {};
        return std::vector<std::uint8_t>(d.begin() + 4, d.begin() + 12);
    }

private:
    int m_Fd = -1;
    sockaddr_in m_Sim{};
};

// Each test gets its own temporary directory for the log and stream files. TearDown stops the
// process before deleting the directory, so nothing is still writing into it.
class SimUdp : public ::testing::Test {
protected:
    void SetUp() override { m_Dir = MakeTempDir("plrnsim-udp"); }
    void TearDown() override {
        m_Sim.Stop();
        RemoveTree(m_Dir);
    }
    // The UDP address ends in port 0, so the process chooses its own port and the tests read it
    // back through UdpPort. Extra arguments follow the fixed ones. A failed start is recorded with
    // its error text, and the returned flag lets callers stop the test with ASSERT.
    bool Start(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--udp",        "127.0.0.1:0",        "--log", m_Dir + "/log.txt",
                                         "--stream-out", m_Dir + "/stream.bin"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        bool ok = m_Sim.Start(args, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    std::string m_Dir;
    SimProcess m_Sim;
};

TEST_F(SimUdp, RegisterExchangesAndTheirLog) {
    ASSERT_TRUE(Start({"--model", "VN48-16,serial=00C0FFEE"}));
    ASSERT_EQ(m_Sim.StartLines().size(), 1u);
    EXPECT_EQ(m_Sim.StartLines()[0], "udp 127.0.0.1:" + std::to_string(m_Sim.UdpPort()));
    ASSERT_NE(m_Sim.UdpPort(), 0);
    RawClient client(m_Sim.UdpPort());

    auto type = client.Exchange({0xEB, 0x90, 0xB0, 0xF0});
    ASSERT_EQ(type, (std::vector<std::uint8_t>{0xEB, 0x90, 0xB0, 0xF0, 0, 0, 0, 0x16}));
    // A write gets no reply here, so Send is used; reading the same register back with the written
    // value shows the write took effect.
    client.Send({0xEB, 0x90, 0xA0, 0x89, 0x00, 0x00, 0x01, 0x2C});
    auto back = client.Exchange({0xEB, 0x90, 0xB0, 0x89});
    ASSERT_EQ(back, (std::vector<std::uint8_t>{0xEB, 0x90, 0xB0, 0x89, 0, 0, 0x01, 0x2C}));
    auto serial = client.Exchange({0xEB, 0x90, 0xB0, 0xF4});
    ASSERT_EQ(serial, (std::vector<std::uint8_t>{0xEB, 0x90, 0xB0, 0xF4, 0x00, 0xC0, 0xFF, 0xEE}));

    // The log holds one line per request, written before the reply left.
    EXPECT_EQ(ReadLines(m_Dir + "/log.txt"),
              (std::vector<std::string>{"udp 00C0FFEE EB 90 B0 F0", "udp 00C0FFEE EB 90 A0 89 00 00 01 2C",
                                        "udp 00C0FFEE EB 90 B0 89", "udp 00C0FFEE EB 90 B0 F4"}));
    // Stop returns the process's wait status, which must show a normal exit with code 0.
    int status = m_Sim.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The first 8-byte reply is a frame mark followed by the echoed request; the echo starts the
// joined stream. Each data datagram then adds its whole body, and the 24-byte end datagram adds
// only its first word. The result must equal the stream file byte for byte.
TEST_F(SimUdp, StreamDatagramsAddUpToTheEmittedBytes) {
    ASSERT_TRUE(Start({"--model", "VN48-16", "--stream-rate", "4", "--seed", "5"}));
    RawClient client(m_Sim.UdpPort());
    client.Send({0xEB, 0x90, 0xB7, 0x12});
    std::vector<std::uint8_t> joined;
    auto head = client.Receive();
    ASSERT_EQ(head, (std::vector<std::uint8_t>{0xAA, 0xAA, 0xBB, 0xBB, 0xEB, 0x90, 0xB7, 0x12}));
    joined.insert(joined.end(), head.begin() + 4, head.end());
    std::uint32_t expectSeq = 0;
    bool sentStop = false;
    while (true) {
        auto d = client.Receive();
        ASSERT_FALSE(d.empty()) << "stream stalled";
        if (d.size() == 24 && BE(d.data()) == 0xEEEEDDDDu) {
            for (int i = 1; i < 6; ++i) EXPECT_EQ(BE(d.data() + 4 * i), 0xAAAABBBBu);
            joined.insert(joined.end(), d.begin(), d.begin() + 4);
            break;
        }
        ASSERT_EQ(d.size() % 4, 0u);
        ASSERT_LE(d.size(), 4088u);
        // The low 10 bits of bytes 2 and 3 hold a datagram counter that wraps at 1024, so
        // expectSeq is compared modulo 1024.
        EXPECT_EQ(((d[2] << 8) | d[3]) & 0x3FF, expectSeq & 0x3FF) << "datagram sequence";
        ++expectSeq;
        joined.insert(joined.end(), d.begin(), d.end());
        // The stop request goes out only once, after more than 400,000 bytes; datagrams still
        // arrive until the end datagram, and all of them must be joined.
        if (!sentStop && joined.size() > 400000) {
            client.Send({0xEB, 0x90, 0xB7, 0x02});
            sentStop = true;
        }
    }
    m_Sim.Stop();
    EXPECT_EQ(joined, ReadFileBytes(m_Dir + "/stream.bin"));
}

TEST_F(SimUdp, T1FrameArrivesInPiecesOf0x20000) {
    ASSERT_TRUE(Start({"--model", "VN48-16"}));
    RawClient client(m_Sim.UdpPort());
    client.Send({0xEB, 0x90, 0xA0, 0x80, 0x00, 0x00, 0x00, 0x01});  // T1 start, channel 0
    // Ready once the round's interval (100 ms unless written) has passed.
    std::uint32_t ready = 0;
    // Polls the ready register up to 200 times, 10 ms apart, which is about two seconds at most.
    for (int i = 0; i < 200 && ready == 0; ++i) {
        auto reply = client.Exchange({0xEB, 0x90, 0xB0, 0x81});
        ASSERT_EQ(reply.size(), 8u);
        ready = BE(reply.data() + 4);
        if (ready == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ready, 1u);
    client.Send({0xEB, 0x90, 0xBA, 0x00});
    std::vector<std::uint8_t> frame;
    std::size_t piece = 0;
    while (true) {
        auto d = client.Receive();
        ASSERT_FALSE(d.empty());
        ASSERT_LE(d.size(), 4088u);
        frame.insert(frame.end(), d.begin(), d.end());
        piece += d.size();
        // Datagrams must tile 0x20000-byte pieces: piece counts the bytes since the last boundary
        // and resets at exactly 0x20000, so a datagram crossing a boundary pushes it past the
        // limit. The frame is 65536 × 4 + 8 = 262152 bytes, which is two full pieces plus 8 bytes,
        // so piece ends at 8.
        ASSERT_LE(piece, 0x20000u) << "a datagram crosses a piece boundary";
        if (piece == 0x20000) piece = 0;
        if (frame.size() >= 8 && BE(frame.data() + frame.size() - 4) == 0xAAEEEEDDu) break;
    }
    EXPECT_EQ(frame.size(), 65536u * 4 + 8);
    EXPECT_EQ(BE(frame.data()), 0xEB90BA00u);
    EXPECT_EQ(piece, 8u) << "the last piece holds the last count and the trailer";
}

TEST_F(SimUdp, DatagramFaultsShowInTheSequence) {
    struct Case {
        const char* fault;
        std::vector<std::uint32_t> seqs;
    };
    const Case cases[] = {
        {"drop-datagram,skip=3,count=1", {0, 1, 2, 4, 5, 6, 7, 8}},
        {"reorder-datagram,skip=3,count=1", {0, 1, 2, 4, 3, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // With skip=3,count=1, the first three datagrams (sequence 0 to 2) pass untouched and only
        // sequence 3 is hit. A drop loses it; a reorder delivers it after sequence 4.
        ASSERT_TRUE(Start({"--model", "VN48-4", "--stream-rate", "10", "--fault", c.fault}));
        RawClient client(m_Sim.UdpPort());
        client.Send({0xEB, 0x90, 0xB7, 0x13});
        // The 8-byte reply to the start request is not a stream datagram and carries no sequence
        // number.
        ASSERT_EQ(client.Receive().size(), 8u);
        std::vector<std::uint32_t> seqs;
        while (seqs.size() < c.seqs.size()) {
            auto d = client.Receive();
            ASSERT_FALSE(d.empty());
            seqs.push_back(((d[2] << 8) | d[3]) & 0x3FF);
        }
        EXPECT_EQ(seqs, c.seqs);
        // The process is stopped at the end of each case so that the next Start in the same
        // fixture launches a fresh one.
        m_Sim.Stop();
    }
}

TEST_F(SimUdp, OneSocketPerInstrument) {
    // Two --model options give two instruments, each with its own UDP port, listed in the order
    // given.
    ASSERT_TRUE(Start({"--model", "RQ5040", "--model", "VN3820,boards=0+2"}));
    ASSERT_EQ(m_Sim.UdpPorts().size(), 2u);
    RawClient first(m_Sim.UdpPorts()[0]);
    RawClient second(m_Sim.UdpPorts()[1]);
    auto a = first.Exchange({0xEB, 0x90, 0xB0, 0xF0});
    auto b = second.Exchange({0xEB, 0x90, 0xB0, 0xF0});
    ASSERT_EQ(a.size(), 8u);
    ASSERT_EQ(b.size(), 8u);
    EXPECT_EQ(BE(a.data() + 4), 0x5040u);
    EXPECT_EQ(BE(b.data() + 4), 0x3820u);
    auto absent = second.Exchange({0xEB, 0x91, 0xB0, 0xF1});
    ASSERT_EQ(absent.size(), 8u);
    EXPECT_EQ(BE(absent.data() + 4), 0u) << "board 1 is not fitted";
}

// Rebuilds the expected truth lines by decoding the stream file, skipping its first and last
// words. A word whose top seven bits are all ones is an overflow and adds 2^25 units to every
// later time. A word with top bit 0 is an event with its channel in bits 25–30. Top bits 100 mark
// a marker with its channel in bits 25–28. Time in ps is units × 16; after two overflows, a low
// field of 100 gives (2 × 33554432 + 100) × 16 ps.
TEST_F(SimUdp, TruthFileListsEveryEventOfTheStreamFile) {
    ASSERT_TRUE(Start({"--model", "RQ5040", "--rate", "5e4", "--marker", "500:3", "--truth-out",
                       m_Dir + "/truth.txt", "--seed", "3"}));
    RawClient client(m_Sim.UdpPort());
    client.Send({0xEB, 0x90, 0xB7, 0x12});
    ASSERT_EQ(client.Receive().size(), 8u);
    for (int i = 0; i < 20; ++i) ASSERT_FALSE(client.Receive().empty());
    client.Send({0xEB, 0x90, 0xB7, 0x02});
    while (true) {
        auto d = client.Receive();
        ASSERT_FALSE(d.empty());
        if (d.size() == 24 && BE(d.data()) == 0xEEEEDDDDu) break;
    }
    m_Sim.Stop();
    auto bytes = ReadFileBytes(m_Dir + "/stream.bin");
    std::vector<std::string> expected;
    std::uint64_t overflows = 0;
    const std::uint64_t unit = 16;  // the RQ5040's T2 unit, ps
    for (std::size_t i = 4; i + 4 < bytes.size(); i += 4) {
        std::uint32_t w = BE(bytes.data() + i);
        std::uint64_t units = (overflows << 25) + (w & 0x1FFFFFF);
        if ((w >> 25) == 0x7F) {
            ++overflows;
        } else if ((w >> 31) == 0) {
            expected.push_back("E " + std::to_string((w >> 25) & 63) + " " + std::to_string(units * unit));
        } else if ((w >> 29) == 4) {
            expected.push_back("M " + std::to_string((w >> 25) & 15) + " " + std::to_string(units * unit));
        }
    }
    auto truth = ReadLines(m_Dir + "/truth.txt");
    ASSERT_EQ(truth.size(), expected.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
        // "E <channel> <time ps> <sync>": the time is exact to the unit.
        std::string line = truth[i];
        std::size_t second = line.find(' ', 2);
        std::size_t third = line.find(' ', second + 1);
        std::uint64_t ps = std::stoull(line.substr(second + 1, third - second - 1));
        std::string rounded = line.substr(0, second + 1) + std::to_string(ps / unit * unit);
        ASSERT_EQ(rounded, expected[i]) << "line " << i;
    }
}

// The rates line reaches instruments on either link, hot-plugged ones too;
// the UDP instrument's status registers answer the new rates at once.
TEST_F(SimUdp, RatesLineChangesCountRatesOnEitherLink) {
    ASSERT_TRUE(Start({"--usb", m_Dir + "/usb.sock", "--model", "RQ5040,serial=A1", "--model",
                       "VN48-4,serial=B2", "--sync", "2500000", "--rate", "1000"}));
    RawClient client(m_Sim.UdpPort());
    // A failed exchange returns 0xFFFFFFFF, so it cannot match any expected rate.
    auto value = [&](std::uint8_t reg) {
        auto r = client.Exchange({0xEB, 0x90, 0xB0, reg});
        return r.size() == 8 ? BE(r.data() + 4) : 0xFFFFFFFFu;
    };
    ASSERT_EQ(value(0x88), 2500000u);
    ASSERT_EQ(value(0x28), 1000u);  // channel 2

    const struct {
        std::string line, reply;
    } steps[] = {
        {"rates a1 sync=4000000 2=5678", "rates set 000000A1"},
        {"rates B2 sync=3e6 all=50 3=70", "rates set 000000B2"},
        {"attach RQ5080,serial=C3", "attached 000000C3"},
        {"rates c3 7=12", "rates set 000000C3"},
        {"rates c3 8=12", "error: instrument 000000C3 has no channel 8"},
        {"rates d4 sync=1", "error: no instrument 000000D4"},
        {"rates a1 sync=fast", "error: bad sync frequency 'fast'"},
    };
    // Each control line must get exactly one reply line. Serials match regardless of case and come
    // back as eight hex digits, so a1 is reported as 000000A1.
    for (const auto& step : steps) {
        ASSERT_TRUE(m_Sim.WriteLine(step.line));
        std::string reply;
        ASSERT_TRUE(m_Sim.ReadLine(&reply)) << step.line;
        EXPECT_EQ(reply, step.reply) << step.line;
    }
    EXPECT_EQ(value(0x88), 4000000u);
    EXPECT_EQ(value(0x28), 5678u);
    EXPECT_EQ(value(0x18), 1000u) << "channels not named keep their rates";
    EXPECT_EQ(m_Sim.Stop(), 0);
}

TEST(SimHelp, ListsTheOptions) {
    std::string cmd = SimProcess::BinaryPath() + " --help";
    // The help text is read through a pipe until end of output; pclose gives 0 only when the
    // binary exits normally with status 0.
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    for (const char* option : {"--udp",       "--usb",          "--model",
                               "--log",       "--seed",         "--stream-out",
                               "--truth-out", "--stream-rate",  "--datagram",
                               "--fault",     "--rate",         "--pair",
                               "--marker",    "--sync",         "drop-reply",
                               "late-reply",  "dup-reply",      "wrong-echo",
                               "wrong-value", "drop-datagram",  "reorder-datagram",
                               "no-end-word", "endless-stream", "boards=",
                               "ready=",      "rates <serial",  "res=",
                               "Time units"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST(SimUdpRefusal, OtherAddressesAreRefused) {
    // Every address other than a loopback one must make Start fail, with an error that names 127.
    // The 60-second allowance leaves time for the process to report its refusal.
    for (const char* address : {"10.1.2.3:2368", "0.0.0.0:0", "255.255.255.255:2368"}) {
        SimProcess sim;
        std::string error;
        EXPECT_FALSE(sim.Start({"--udp", address, "--model", "VN48-16"}, &error, std::chrono::seconds(60)));
        EXPECT_NE(error.find("127"), std::string::npos) << error;
    }
}

}  // namespace
