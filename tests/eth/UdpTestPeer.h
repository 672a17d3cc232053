// A small instrument stand-in on 127.0.0.1 for the Ethernet tests: one UDP
// socket that answers register reads and writes from a register bank and
// sends whatever stream datagrams the test asks for, from the same port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "eth/PlrnUdpSocket.h"

namespace plrn::test {

using ByteVec = std::vector<std::uint8_t>;

inline ByteVec BE(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// Polls `done` until it answers true or the time-out passes.
template <typename Done>
bool WaitFor(Done done, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline ByteVec Cat(std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline const ByteVec kMark = {0xAA, 0xAA, 0xBB, 0xBB};
inline const ByteVec kEndWord = {0xEE, 0xEE, 0xDD, 0xDD};
inline const ByteVec kT1Trail = {0xAA, 0xEE, 0xEE, 0xDD};

// Data datagram of `size` bytes (a multiple of 4): word 0 carries the 10-bit
// sequence number in bytes 2..3 (bytes 10..11 when size > 4088), the rest a
// pattern that never forms a mark.
inline ByteVec DataDatagram(std::size_t size, std::uint32_t seq, std::uint32_t salt = 0) {
    ByteVec d(size);
    for (std::size_t i = 0; i < size; ++i) d[i] = std::uint8_t((i * 7 + salt * 13 + seq) % 200 + 1);
    std::uint8_t* w = size > 4088 ? d.data() + 8 : d.data();
    w[2] = std::uint8_t((seq >> 8) & 0x03);
    w[3] = std::uint8_t(seq & 0xFF);
    return d;
}

class UdpTestPeer {
public:
    // Replies: 0 = answer at once; otherwise the behaviour for the next reply.
    struct Faults {
        int dropReplies = 0;  // next n read requests get no reply
        int delayMs = 0;      // every reply delayed (sent from a helper thread)
        int wrongEcho = 0;    // next n replies carry another echo
        int wrongValue = 0;   // next n replies carry another value
        int duplicate = 0;    // next n replies are sent twice
    };

    // Binds 127.0.0.1:port (0: any free port); throws when the port is taken.
    explicit UdpTestPeer(std::uint16_t port = 0) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (m_fd < 0) throw std::runtime_error("socket");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            throw std::runtime_error("bind");
        }
        int big = 8 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Loop(); });
    }

    ~UdpTestPeer() {
        m_stop = true;
        m_thread.join();
        for (auto& t : m_late) t.join();
        ::close(m_fd);
    }

    std::uint16_t Port() const { return m_port; }
    boost::asio::ip::udp::endpoint Endpoint() const {
        return {boost::asio::ip::address_v4::loopback(), m_port};
    }

    // Where stream datagrams go (the library's local end).
    void SetTarget(std::uint16_t port) { m_targetPort = port; }

    void SetRegister(std::uint32_t readForm, std::uint32_t value) {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_regs[readForm] = value;
    }
    std::uint32_t Register(std::uint32_t readForm) {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_regs[readForm];
    }
    void SetFaults(const Faults& f) {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_faults = f;
    }

    // Every command received (the bytes from byte 34 of the frame, as many
    // as the form has: 4, or 8 for a write form), and the raw frame sizes.
    std::vector<ByteVec> Commands() {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_commands;
    }
    std::vector<ByteVec> Frames() {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_frames;
    }
    // Waits (bounded) until at least n commands arrived.
    bool WaitCommands(std::size_t n, int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> lk(m_mutex);
                if (m_commands.size() >= n) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Sends one datagram to the target port; retries while the buffer is full.
    bool Send(const ByteVec& d) { return SendTo(d, m_targetPort.load()); }

    bool SendTo(const ByteVec& d, std::uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        for (int i = 0; i < 1000; ++i) {
            const ssize_t r =
                ::sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (r == static_cast<ssize_t>(d.size())) return true;
            if (r < 0 && (errno == EAGAIN || errno == ENOBUFS || errno == EINTR)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            return false;
        }
        return false;
    }

    static ByteVec Reply(const std::uint8_t echo[4], std::uint32_t value) {
        ByteVec r = kMark;
        r.insert(r.end(), echo, echo + 4);
        const ByteVec v = BE(value);
        r.insert(r.end(), v.begin(), v.end());
        r.insert(r.end(), kMark.begin(), kMark.end());
        return r;
    }

private:
    static std::uint32_t Word(const std::uint8_t* p) {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }

    void Loop() {
        std::uint8_t buf[65536];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n <= 0) continue;
            const std::uint16_t fromPort = ntohs(from.sin_port);
            Handle(buf, static_cast<std::size_t>(n), fromPort);
        }
    }

    void Handle(const std::uint8_t* frame, std::size_t n, std::uint16_t fromPort) {
        Faults f;
        ByteVec cmd;
        std::uint32_t value = 0;
        bool answer = false;
        std::uint8_t echo[4] = {};
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_frames.push_back(ByteVec(frame, frame + n));
            if (n != 42) return;
            const std::uint8_t* c = frame + 34;
            const bool write = c[2] == 0xA0;
            cmd.assign(c, c + (write ? 8 : 4));
            m_commands.push_back(cmd);
            if (write) {
                // A write form: store under the read form of the register class 0xB0.
                std::uint8_t rf[4] = {c[0], c[1], 0xB0, c[3]};
                m_regs[Word(rf)] = Word(c + 4);
                return;
            }
            if (c[2] != 0xB0) return;  // commands: no reply
            std::memcpy(echo, c, 4);
            value = m_regs[Word(c)];
            if (m_faults.dropReplies > 0) {
                --m_faults.dropReplies;
                return;
            }
            if (m_faults.wrongEcho > 0) {
                --m_faults.wrongEcho;
                echo[3] ^= 0x01;
            }
            if (m_faults.wrongValue > 0) {
                --m_faults.wrongValue;
                value ^= 0x5A5A;
            }
            f = m_faults;
            if (m_faults.duplicate > 0) --m_faults.duplicate;
            answer = true;
        }
        if (!answer) return;
        const ByteVec reply = Reply(echo, value);
        const int copies = f.duplicate > 0 ? 2 : 1;
        if (f.delayMs > 0) {
            // Late replies leave in the order they were asked for, as over
            // one link: each waits for the one before it.
            const std::uint64_t ticket = m_lateTickets++;
            m_late.emplace_back([this, reply, fromPort, copies, ticket, delay = f.delayMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                std::unique_lock<std::mutex> lk(m_lateMutex);
                m_lateCv.wait(lk, [&] { return m_lateSent == ticket; });
                for (int i = 0; i < copies; ++i) SendTo(reply, fromPort);
                ++m_lateSent;
                m_lateCv.notify_all();
            });
            return;
        }
        for (int i = 0; i < copies; ++i) SendTo(reply, fromPort);
    }

    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<std::uint16_t> m_targetPort{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_late;  // touched by the loop thread only (and the destructor)
    std::uint64_t m_lateTickets = 0;  // loop thread
    std::mutex m_lateMutex;
    std::condition_variable m_lateCv;
    std::uint64_t m_lateSent = 0;  // under m_lateMutex
    std::mutex m_mutex;
    std::map<std::uint32_t, std::uint32_t> m_regs;
    Faults m_faults;
    std::vector<ByteVec> m_commands;
    std::vector<ByteVec> m_frames;
};

// Link settings for a library end on 127.0.0.1 (any free port) talking to `peer`.
inline plrn::EthLinkSettings LinkTo(const UdpTestPeer& peer) {
    plrn::EthLinkSettings s;
    s.device = peer.Endpoint();
    s.bind = boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0);
    return s;
}

}  // namespace plrn::test
