/*
 * Serves one emulated instrument on a bound loopback UDP socket, using two threads started by
 * Start. ReceiveLoop polls for command datagrams, makes their sender the peer, passes the request
 * bytes to the instrument and sends any replies that are due. StreamLoop takes T1 frames and
 * stream pieces from the instrument, applies the fault plan's drops and reorders, and gathers data
 * datagrams into batches for sendmmsg. Both threads send to the peer under m_SendMutex, and Wake
 * signals StreamLoop through its condition variable. Stop joins both threads before it closes the
 * socket.
 */
#include "SimUdpFace.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

namespace plrn::sim {

namespace {
// Example with 4088-byte datagrams and a frame of 0x20000+100 bytes: the first piece leaves as 32
// datagrams of 4088 bytes and one of 256, and the last 100 bytes leave as one datagram.
constexpr std::size_t kT1Piece = 0x20000;
const std::uint8_t kMark[4] = {0xAA, 0xAA, 0xBB, 0xBB};
const std::uint8_t kEnd[4] = {0xEE, 0xEE, 0xDD, 0xDD};
}  // namespace

bool ParseLoopbackEndpoint(const std::string& text, std::string* address, std::uint16_t* port,
                           std::string* error) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        *error = "expected <ipv4>:<port>, got '" + text + "'";
        return false;
    }
    std::string host = text.substr(0, colon);
    std::string portText = text.substr(colon + 1);
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) {
        *error = "not an IPv4 address: '" + host + "'";
        return false;
    }
    // ntohl puts the address in host order, so the top byte is the first octet.
    if ((ntohl(addr.s_addr) >> 24) != 127) {
        *error = "refusing address " + host + ": the emulator listens on 127.x.x.x only";
        return false;
    }
    unsigned value = 0;
    auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // The end-pointer check rejects trailing text such as "80x". The range check is needed because
    // the value is parsed as unsigned.
    if (portText.empty() || ec != std::errc() || p != portText.data() + portText.size() || value > 65535) {
        *error = "bad port '" + portText + "'";
        return false;
    }
    *address = host;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

SimUdpFace::SimUdpFace(std::shared_ptr<SimInstrument> instrument, UdpFaceOptions options)
    : m_Instrument(std::move(instrument)), m_Options(std::move(options)) {}

SimUdpFace::~SimUdpFace() { Stop(); }

bool SimUdpFace::Start(std::string* error) {
    std::string address;
    std::uint16_t port = 0;
    // The options are joined back into text so the same loopback and port checks apply here; port
    // 0 passes and is chosen by bind.
    if (!ParseLoopbackEndpoint(m_Options.address + ":" + std::to_string(m_Options.port), &address, &port,
                               error))
        return false;
    if (m_Options.datagramBytes < 64 || m_Options.datagramBytes > 65504 || m_Options.datagramBytes % 4 != 0) {
        *error = "datagram size must be a multiple of 4 from 64 to 65504";
        return false;
    }
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_Socket < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Larger socket buffers give room for bursts of stream datagrams and for incoming commands.
    int size = 8 << 20;
    ::setsockopt(m_Socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    size = 1 << 20;
    ::setsockopt(m_Socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // The address has already passed ParseLoopbackEndpoint, so this conversion succeeds.
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        *error = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(m_Socket);
        m_Socket = -1;
        return false;
    }
    // Reads back the bound address so that m_Port holds the system-chosen port when 0 was asked
    // for.
    socklen_t len = sizeof sa;
    ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&sa), &len);
    m_Port = ntohs(sa.sin_port);
    m_Instrument->SetFaceName("udp");
    // Set before the threads start, so an activity signal can wake StreamLoop as soon as it waits.
    // Stop clears it only after both threads are joined.
    m_Instrument->SetActivityCallback([this] { Wake(); });
    m_RxThread = std::thread([this] { ReceiveLoop(); });
    m_TxThread = std::thread([this] { StreamLoop(); });
    return true;
}

std::vector<std::string> SimUdpFace::ReadyLines() const {
    return {"udp " + m_Options.address + ":" + std::to_string(m_Port)};
}

void SimUdpFace::Stop() {
    // exchange makes Stop run once: the destructor calls it again after an explicit Stop, and that
    // second call returns at once.
    if (m_Stop.exchange(true)) return;
    // Wakes StreamLoop from its wait; ReceiveLoop sees m_Stop within its poll timeout of at most
    // 50 ms.
    Wake();
    if (m_RxThread.joinable()) m_RxThread.join();
    if (m_TxThread.joinable()) m_TxThread.join();
    if (m_Instrument) m_Instrument->SetActivityCallback(nullptr);
    // The socket is closed only after both threads are joined, so neither thread can use a closed
    // descriptor.
    if (m_Socket >= 0) ::close(m_Socket);
    m_Socket = -1;
}

void SimUdpFace::Wake() {
    {
        // m_Woken is set under the mutex so that a Wake between StreamLoop's check and its wait is
        // not lost.
        std::lock_guard<std::mutex> lock(m_WakeMutex);
        m_Woken = true;
    }
    m_WakeCv.notify_all();
}

// Copies the peer under its lock and sends outside it. Nothing is sent before any datagram has
// arrived. It retries on EINTR, and on a full buffer it sleeps 50 µs and retries unless stopping.
// Other errors drop the datagram and return false.
bool SimUdpFace::SendTo(const std::uint8_t* data, std::size_t length) {
    sockaddr_in peer;
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        if (!m_HavePeer) return false;
        peer = m_Peer;
    }
    std::lock_guard<std::mutex> lock(m_SendMutex);
    while (true) {
        ssize_t n =
            ::sendto(m_Socket, data, length, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        if (n >= 0) break;
        if (errno == EINTR) continue;
        if (errno == ENOBUFS || errno == EAGAIN) {
            if (m_Stop.load()) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        return false;  // e.g. nobody listens on the peer port any more
    }
    return true;
}

// Each 8-byte reply goes between two marks as one 16-byte datagram, in the order the instrument
// gives them.
void SimUdpFace::SendReplies() {
    SimReply reply;
    while (m_Instrument->PopReply(&reply)) {
        std::uint8_t frame[16];
        std::memcpy(frame, kMark, 4);
        std::memcpy(frame + 4, reply.bytes, 8);
        std::memcpy(frame + 12, kMark, 4);
        SendTo(frame, sizeof frame);
    }
}

// The poll timeout is cut to when the next reply is due, plus 1 ms so poll returns after that time
// and not before. Example: due in 12.4 ms gives 12 after truncation and a timeout of 13 ms; a time
// already past gives 0.
void SimUdpFace::ReceiveLoop() {
    std::vector<std::uint8_t> buf(65536);
    while (!m_Stop.load()) {
        int timeoutMs = 50;
        if (auto due = m_Instrument->NextReplyDue()) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(wait + 1, 0, 50));
        }
        pollfd pfd{m_Socket, POLLIN, 0};
        int r = ::poll(&pfd, 1, timeoutMs);
        if (r > 0 && (pfd.revents & POLLIN)) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = ::recvfrom(m_Socket, buf.data(), buf.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
            // Only loopback senders are served. Every such datagram makes its sender the peer,
            // even one that is not a command.
            if (n > 0 && from.sin_family == AF_INET && (ntohl(from.sin_addr.s_addr) >> 24) == 127) {
                {
                    std::lock_guard<std::mutex> lock(m_PeerMutex);
                    m_Peer = from;
                    m_HavePeer = true;
                }
                std::size_t len = static_cast<std::size_t>(n);
                // Example: a 42-byte datagram with 0xA0 at byte 36 passes bytes 34..41 as an
                // 8-byte request. A 40-byte one with 0xA0 would need 42 bytes, so it is passed
                // whole instead.
                std::size_t reqLen = (len > 36 && buf[36] == 0xA0) ? 8 : 4;
                if (len >= 34 + reqLen) {
                    m_Instrument->HandleRequest(buf.data() + 34, reqLen);
                } else {
                    // Not a command frame: logged with all its bytes, not acted upon.
                    m_Instrument->HandleRequest(buf.data(), len);
                }
            }
        }
        // Runs after every poll, timed out or not, so replies that become due later leave within
        // one timeout.
        SendReplies();
    }
}

// With dropHead set, only the frame's first datagram is left out and every later one is sent.
// m_Stop is checked once per piece.
void SimUdpFace::SendT1Frame(const std::vector<std::uint8_t>& frame, bool dropHead) {
    const std::size_t dg = m_Options.datagramBytes;
    std::size_t pos = 0;
    while (pos < frame.size() && !m_Stop.load()) {
        std::size_t piece = std::min(kT1Piece, frame.size() - pos);
        std::size_t end = pos + piece;
        while (pos < end) {
            std::size_t n = std::min(dg, end - pos);
            if (pos != 0 || !dropHead) SendTo(frame.data() + pos, n);  // else lost on the way
            pos += n;
        }
    }
}

// Without a peer the queued datagrams are discarded. msg_name points at the local copy of the
// peer, which outlives the sendmmsg calls. A partial send resumes at the first unsent message.
// Zero sent or any other error gives up on the rest. The batch is emptied either way.
void SimUdpFace::FlushBatch() {
    if (m_BatchCount == 0) return;
    sockaddr_in peer;
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        peer = m_Peer;
        if (!m_HavePeer) {
            m_BatchCount = 0;
            return;
        }
    }
    std::vector<mmsghdr> msgs(m_BatchCount);
    std::vector<iovec> iov(m_BatchCount);
    for (std::size_t i = 0; i < m_BatchCount; ++i) {
        // Each slot is datagramBytes wide; the real lengths are kept in m_BatchLen.
        iov[i].iov_base = m_Batch.data() + i * m_Options.datagramBytes;
        iov[i].iov_len = m_BatchLen[i];
        msgs[i] = {};
        msgs[i].msg_hdr.msg_name = &peer;
        msgs[i].msg_hdr.msg_namelen = sizeof peer;
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    std::lock_guard<std::mutex> lock(m_SendMutex);
    std::size_t done = 0;
    while (done < m_BatchCount) {
        int n = ::sendmmsg(m_Socket, msgs.data() + done, static_cast<unsigned>(m_BatchCount - done), 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOBUFS || errno == EAGAIN) && !m_Stop.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        break;  // nobody listens at the peer any more: the rest is lost
    }
    m_BatchCount = 0;
}

// The caller keeps length at most datagramBytes, the size of one slot. A full batch is sent first,
// so at most kBatch datagrams wait.
void SimUdpFace::QueueData(const std::uint8_t* data, std::size_t length) {
    if (m_BatchCount == kBatch) FlushBatch();
    std::memcpy(m_Batch.data() + m_BatchCount * m_Options.datagramBytes, data, length);
    m_BatchLen[m_BatchCount++] = length;
}

void SimUdpFace::StreamLoop() {
    const std::size_t dg = m_Options.datagramBytes;
    // The 4 bytes in front are kept for the mark of a head piece, so the piece is read in place
    // behind them.
    std::vector<std::uint8_t> buf(dg + 32);
    m_Batch.assign(kBatch * dg, 0);
    std::vector<std::uint8_t> held;  // a datagram held back (reorder fault)
    FaultState faults;
    const FaultPlan& plan = m_Instrument->Faults();
    faults.Reset(plan);
    std::vector<std::uint8_t> frame;
    while (!m_Stop.load()) {
        bool worked = false;
        // The batch is flushed before each frame so that queued data leaves ahead of it, keeping
        // the order of production.
        while (m_Instrument->PopT1Frame(&frame)) {
            FlushBatch();
            SendT1Frame(frame, !faults.Fire(plan, FaultKind::DropFrameHead).empty());
            worked = true;
        }
        StreamPiece kind;
        std::size_t n = m_Instrument->ReadStreamPiece(buf.data() + 4, dg, &kind);
        if (n > 0) {
            worked = true;
            // Mark plus head can exceed one datagram. Example: with 64-byte datagrams and a
            // 70-byte head, 64 bytes leave first and the remaining 10 follow.
            if (kind == StreamPiece::Head) {
                FlushBatch();
                std::memcpy(buf.data(), kMark, 4);
                SendTo(buf.data(), std::min(n + 4, dg));
                if (n + 4 > dg) SendTo(buf.data() + dg, n + 4 - dg);
            } else if (kind == StreamPiece::Data) {
                const std::uint8_t* data = buf.data() + 4;
                // Only one datagram is held at a time. It is queued right behind the next datagram
                // that is kept, so the two arrive swapped. If that next datagram is dropped, the
                // held one waits for the one after.
                if (!faults.Fire(plan, FaultKind::DropDatagram).empty()) {
                    // lost on the way
                } else if (held.empty() && !faults.Fire(plan, FaultKind::ReorderDatagram).empty()) {
                    held.assign(data, data + n);
                } else {
                    QueueData(data, n);
                    if (!held.empty()) {
                        QueueData(held.data(), held.size());
                        held.clear();
                    }
                }
            } else if (kind == StreamPiece::End) {
                // A held datagram is released before the end so it is not lost. The flush puts all
                // data ahead of the end datagram.
                if (!held.empty()) {
                    QueueData(held.data(), held.size());
                    held.clear();
                }
                FlushBatch();
                std::uint8_t endDg[24];
                std::memcpy(endDg, kEnd, 4);
                // The end datagram is kEnd followed by five marks, 24 bytes.
                for (int i = 1; i < 6; ++i) std::memcpy(endDg + 4 * i, kMark, 4);
                SendTo(endDg, sizeof endDg);
            }
            // While the instrument has bytes, pieces are read back to back with no flush or sleep
            // between them.
            continue;
        }
        // With no piece ready the partial batch is sent, so data does not wait for the batch to
        // fill.
        FlushBatch();
        if (worked) continue;
        // While a stream runs, StreamLoop checks every 200 µs instead of waiting for a wake.
        if (m_Instrument->StreamActive()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        std::unique_lock<std::mutex> lock(m_WakeMutex);
        // Idle: waits up to 100 ms for Wake or Stop. Clearing m_Woken lets the next idle pass
        // block again.
        m_WakeCv.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_Woken || m_Stop.load(); });
        m_Woken = false;
    }
    // Sends anything still queued when the loop ends.
    FlushBatch();
}

}  // namespace plrn::sim
