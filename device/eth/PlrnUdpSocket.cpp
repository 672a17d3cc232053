// The I/O library's handler fences are not modelled by the thread sanitizer,
// which warns about each one it meets at compile time.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "PlrnUdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PlrnLog.h"
#include "WaitStop.h"

#ifndef PLRN_DEFAULT_DEVICE_ADDRESS
// Build-time default for the device address; FromEnvironment puts it into the device endpoint
// before PLRN_ETH_DEVICE can override it.
#define PLRN_DEFAULT_DEVICE_ADDRESS "127.0.0.1"
#endif

namespace plrn {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// Reads four bytes as a little-endian word whatever the host order (bytes 01 02 03 04 give
// 0x04030201); all frame, end and trailer marks are compared this way, while EchoKey reads
// big-endian.
inline std::uint32_t LE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// Head of a TTTR stream: FrameMark, then the echo of a start command EB, x, B7, y
// with (x & 0x90) = 0x90 and (y & 0x10) = 0x10.
inline bool IsTttrHead(const std::uint8_t* p, std::size_t n) {
    // Needs at least 8 bytes: the frame mark in bytes 0..3, then the echoed start command in bytes
    // 4..7; the masks test only the named bits, so the other bits of x and y may be anything.
    return n >= 8 && LE32(p) == kFrameMark && p[4] == 0xEB && (p[5] & 0x90) == 0x90 && p[6] == 0xB7 &&
           (p[7] & 0x10) == 0x10;
}

// Head of an ITTR stream: FrameMark, then EB, x, B1 with (x & 0x90) = 0x90.
inline bool IsIttrHead(const std::uint8_t* p, std::size_t n) {
    return n >= 8 && LE32(p) == kFrameMark && p[4] == 0xEB && (p[5] & 0x90) == 0x90 && p[6] == 0xB1;
}

// Head of a T1 histogram frame: the echo of the frame request EB, 0x90 + board, BA.
inline bool IsT1Head(const std::uint8_t* p, std::size_t n) {
    // The mask 0xF8 lets the low three bits of the second byte vary, so 0x90 through 0x97 all
    // match.
    return n >= 3 && p[0] == 0xEB && (p[1] & 0xF8) == 0x90 && p[2] == 0xBA;
}

// The echo of a reply or the read form of an ask as one key.
inline std::uint32_t EchoKey(const std::uint8_t* p) {
    // Big-endian, so a reply's echo bytes and the read word it answers give the same key: bytes 12
    // 34 56 78 become 0x12345678 in both cases, and the reply book is keyed by this value.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline bool IsEndOfStreamDatagram(const std::uint8_t* p, std::size_t n) {
    // An end-of-stream datagram has at least 24 bytes: the end marker followed by five frame marks
    // at offsets 4, 8, 12, 16 and 20; bytes after 24 are not checked.
    if (n < 24 || LE32(p) != kEndOfDataMarker) return false;
    for (std::size_t i = 4; i < 24; i += 4) {
        if (LE32(p + i) != kFrameMark) return false;
    }
    return true;
}

// Length through the last occurrence of `marker`, searching back from the
// last whole 4-byte position in steps of 4; 0 when there is none.
std::size_t LengthThroughLast(const std::uint8_t* p, std::size_t n, std::uint32_t marker) {
    // Positions are counted back from the end (n-4, n-8, ...), so they do not have to be multiples
    // of 4 from the start. The break at pos < 4 keeps the unsigned position from wrapping.
    // Example: n = 12 with the marker at offset 4 checks 8, then 4, and returns 8.
    if (n < 4) return 0;
    for (std::size_t pos = n - 4;; pos -= 4) {
        if (LE32(p + pos) == marker) return pos + 4;
        if (pos < 4) break;
    }
    return 0;
}

std::string EndpointText(const udp::endpoint& ep) {
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ParseIpv4Endpoint(const std::string& text, udp::endpoint* out) {
    if (out == nullptr) return false;
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    const std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    if (portText.size() > 5) return false;
    unsigned long port = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port > 65535) return false;
    in_addr addr{};
    // inet_pton gives the address in network order; ntohl turns it into the host-order value that
    // address_v4 expects.
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
    *out = udp::endpoint(asio::ip::address_v4(ntohl(addr.s_addr)), static_cast<unsigned short>(port));
    return true;
}

// Starts with the device at the default address and binding to any local address, both on
// kDefaultPort. A set, non-empty variable replaces its endpoint. A malformed one leaves the
// default in place and adds a message to `problem` (joined by "; "), and Open(settings) then
// refuses to open.
EthLinkSettings EthLinkSettings::FromEnvironment() {
    EthLinkSettings s;
    s.device =
        udp::endpoint(asio::ip::make_address_v4(PLRN_DEFAULT_DEVICE_ADDRESS), CPlrnUdpSocket::kDefaultPort);
    s.bind = udp::endpoint(asio::ip::address_v4::any(), CPlrnUdpSocket::kDefaultPort);
    auto take = [&s](const char* variable, udp::endpoint* target) {
        const char* text = std::getenv(variable);
        if (text == nullptr || *text == '\0') return;
        if (ParseIpv4Endpoint(text, target)) return;
        // Only the first 64 characters of the value go into the message.
        const std::string shown(text, ::strnlen(text, 64));
        if (!s.problem.empty()) s.problem += "; ";
        s.problem += std::string(variable) + " \"" + shown + "\" is not ipv4:port";
    };
    take("PLRN_ETH_DEVICE", &s.device);
    take("PLRN_ETH_BIND", &s.bind);
    return s;
}

CPlrnUdpSocket::CPlrnUdpSocket()
    : m_RxBuf(new std::uint8_t[kRxSize]()),
      m_BatchBuf(new std::uint8_t[kBatch * kRxSize]()),
      m_AccBuf(new std::uint8_t[kAccSize]()) {}

CPlrnUdpSocket::~CPlrnUdpSocket() { Close(); }

// The bind endpoint and any `problem` text still come from the environment; only the device
// endpoint is replaced. A malformed variable therefore still makes this open fail.
bool CPlrnUdpSocket::Open(const std::string& deviceAddress, std::uint16_t port) {
    EthLinkSettings s = EthLinkSettings::FromEnvironment();
    boost::system::error_code ec;
    const auto addr = asio::ip::make_address_v4(deviceAddress, ec);
    if (ec) {
        WriteLogF("Ethernet device address \"%.64s\" is not an IPv4 address", deviceAddress.c_str());
        return false;
    }
    s.device = udp::endpoint(addr, port);
    return Open(s);
}

// Closes any earlier link first. It stores the device endpoint, builds and binds the socket,
// resets stream and reply state, arms the first receive and starts the I/O thread. m_bOpen is set
// only after every step has succeeded.
bool CPlrnUdpSocket::Open(const EthLinkSettings& settings) {
    Close();
    if (!settings.problem.empty()) {
        WriteLogF("Ethernet link unavailable: %s; going on without Ethernet", settings.problem.c_str());
        return false;
    }
    if (!settings.device.address().is_v4() || !settings.bind.address().is_v4()) {
        WriteLog("Ethernet link unavailable: IPv4 addresses only");
        return false;
    }
    m_DeviceEndpoint = settings.device;
    // Kept in network order so the values can be compared directly with sockaddr_in fields from
    // recvmmsg and written straight into sendto's address.
    m_nDeviceAddr = htonl(settings.device.address().to_v4().to_uint());
    m_nDevicePort = htons(settings.device.port());

    auto sock = std::make_unique<udp::socket>(m_Io);
    try {
        // Close stops the io_context, and run() on a stopped context returns at once, so it has to
        // be restarted before it is reused.
        m_Io.restart();
        sock->open(udp::v4());
        const int fd = sock->native_handle();
        int want = kRequestedRcvBuf;
        // Linux clamps SO_RCVBUF to rmem_max without a word; the forced form
        // passes when the process may use it.
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0) {
            if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want) != 0) {
                WriteLogF("UDP receive buffer: setting %d bytes failed: %s", want, std::strerror(errno));
            }
        }
        int got = 0;
        socklen_t len = sizeof got;
        // The size the system actually granted is read back, or 0 when the query fails; it is
        // logged next to the size that was asked for.
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) != 0) got = 0;
        m_nEffectiveRcvBuf = got;
        WriteLogF("UDP receive buffer: asked for %d bytes, the system grants %d", want, got);
        // A bind failure throws system_error, which is caught below; the new socket is closed and
        // the object stays closed.
        sock->bind(settings.bind);
        m_LocalEndpoint = sock->local_endpoint();
    } catch (const boost::system::system_error& e) {
        WriteLogF("Ethernet link unavailable: cannot bind %s: %s; going on without Ethernet",
                  EndpointText(settings.bind).c_str(), e.what());
        boost::system::error_code ignored;
        sock->close(ignored);
        m_nEffectiveRcvBuf = 0;
        return false;
    }

    // The socket is published only after bind has succeeded. The stream counters are reset so that
    // sequence state from an earlier link is not carried over.
    m_Socket = std::move(sock);
    m_bStop = false;
    m_nAccLen = 0;
    m_bT1Mode = false;
    m_nWrapCount = 0;
    m_nLastSeq = -1;
    m_nHighest = 0;
    m_nStreamDatagrams = 0;
    m_nErrorRun = 0;
    {
        std::lock_guard<std::mutex> lk(m_ReplyMutex);
        m_Replies.clear();
        m_Answers.clear();
        m_Book.Clear();
    }
    {
        std::lock_guard<std::mutex> lk(m_RecvMutex);
        m_bReceiving = true;
    }
    // The receive handler is queued on m_Io here and first runs when the thread below calls run().
    ArmReceive();
    // The work guard keeps run() from returning while no handler is pending.
    m_Work =
        std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(m_Io.get_executor());
    try {
        // An exception that escapes a handler is logged and run() is entered again; the thread
        // returns only when run() returns normally, after Close has stopped the context.
        m_IoThread = std::thread([this] {
            for (;;) {
                try {
                    m_Io.run();
                    return;
                } catch (const std::exception& e) {
                    WriteLogF("UDP I/O Error:%s", e.what());
                }
            }
        });
    } catch (const std::system_error& e) {
        // Without a thread nothing would receive, so the work guard and socket are dropped again
        // and m_bOpen stays false.
        WriteLogF("Ethernet link unavailable: no I/O thread: %s", e.what());
        m_Work.reset();
        boost::system::error_code ignored;
        m_Socket->close(ignored);
        m_Socket.reset();
        m_bReceiving = false;
        return false;
    }
    // WriteCmd and every exchange entry point check this flag before doing anything.
    m_bOpen = true;
    return true;
}

void CPlrnUdpSocket::Close() {
    // Returns at once when there is neither a socket nor a thread, so Close can be called again
    // and from the destructor.
    if (!m_Socket && !m_IoThread.joinable()) return;
    m_bOpen = false;
    m_bStop = true;
    if (m_IoThread.joinable()) {
        // The cancel runs as a handler on the I/O thread, so the socket is never used from two
        // threads at once. The pending receive then completes with operation_aborted, and
        // OnReceive calls StopPath, which ends the wait below.
        asio::post(m_Io, [this] {
            boost::system::error_code ec;
            if (m_Socket) m_Socket->cancel(ec);
        });
        {
            std::unique_lock<std::mutex> lk(m_RecvMutex);
            // Waits at most 5 seconds for the receive path to end, then goes on regardless.
            m_RecvCond.wait_for(lk, std::chrono::seconds(5), [this] { return !m_bReceiving.load(); });
        }
        m_Work.reset();
        m_Io.stop();
        m_IoThread.join();
    }
    // Also covers the case where the handler never ran or the wait timed out: waiters in WaitReply
    // and AwaitAnswer then see !m_bReceiving and return false.
    StopPath();
    {
        // Exchanges send under this lock: none is using the socket now.
        std::lock_guard<std::mutex> lk(m_ExchangeMutex);
        if (m_Socket) {
            boost::system::error_code ec;
            m_Socket->close(ec);
            m_Socket.reset();
        }
    }
    m_nEffectiveRcvBuf = 0;
}

// Clears m_bReceiving under m_RecvMutex and wakes Close. The empty lock of m_ReplyMutex makes sure
// a reply waiter that has just checked m_bReceiving under that mutex is already waiting when the
// notify comes, so the wake-up is not lost.
void CPlrnUdpSocket::StopPath() {
    {
        std::lock_guard<std::mutex> lk(m_RecvMutex);
        m_bReceiving = false;
    }
    m_RecvCond.notify_all();
    { std::lock_guard<std::mutex> lk(m_ReplyMutex); }
    m_ReplyCond.notify_all();
}

// Arms one asynchronous receive into m_RxBuf and fills m_Sender with the source. If arming throws,
// the receive path ends through StopPath.
void CPlrnUdpSocket::ArmReceive() {
    try {
        m_Socket->async_receive_from(
            asio::buffer(m_RxBuf.get(), kRxSize), m_Sender,
            [this](const boost::system::error_code& ec, std::size_t n) { OnReceive(ec, n); });
    } catch (const std::exception& e) {
        WriteConsoleF("StartRecv Error:%s", e.what());
        StopPath();
    }
}

// Runs on the I/O thread. It first handles the datagram from the asynchronous receive, then drains
// the queued datagrams with recvmmsg, and finally arms the next receive unless a stop was asked
// for.
void CPlrnUdpSocket::OnReceive(const boost::system::error_code& ec, std::size_t n) {
    if (m_bStop) {
        StopPath();
        return;
    }
    if (ec) {
        // operation_aborted comes from Close's cancel, and bad_descriptor from a closed socket;
        // either one ends the receive path.
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
            StopPath();
            return;
        }
        // Any other error (an ICMP report, a full queue) ends nothing: receive on.
        ++m_nRecvErrors;
        // Only the first error of a run is logged. After more than 100 errors in a row, each
        // further one sleeps 10 ms so that a stream of immediate errors cannot keep the thread
        // busy; the next datagram resets the run.
        if (++m_nErrorRun == 1) WriteLogF("UDP receive error: %s", ec.message().c_str());
        if (m_nErrorRun > 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ArmReceive();
        return;
    }
    m_nErrorRun = 0;
    {
        const udp::endpoint& from = m_Sender;
        // Only datagrams from the device's address and port are handled; any other sender is
        // counted as foreign and dropped.
        const bool fromDevice = from.address().is_v4() &&
                                IsFromDevice(htonl(from.address().to_v4().to_uint()), htons(from.port()));
        if (fromDevice) {
            HandleDatagram(m_RxBuf.get(), n);
        } else {
            ++m_nForeign;
        }
    }
    // Take what is already queued, a batch per call, without a round
    // through the reactor.
    const int fd = m_Socket->native_handle();
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    sockaddr_in from[kBatch];
    // At most 64 rounds, so up to 64 × kBatch datagrams are taken before control returns to the
    // reactor. A round that fills fewer than kBatch slots means the queue is empty and ends the
    // drain.
    for (int round = 0; round < 64 && !m_bStop; ++round) {
        for (unsigned i = 0; i < kBatch; ++i) {
            // Each message gets its own kRxSize slot in m_BatchBuf. The headers are rebuilt every
            // round because recvmmsg overwrites msg_namelen and msg_len.
            iov[i] = {m_BatchBuf.get() + i * kRxSize, kRxSize};
            std::memset(&msgs[i], 0, sizeof msgs[i]);
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        // MSG_DONTWAIT makes an empty queue return EAGAIN instead of blocking the I/O thread.
        const int got = ::recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            const int err = errno;
            // An interrupted call tries the round again; the retry counts toward the 64 rounds.
            if (err == EINTR) continue;
            if (err != EAGAIN && err != EWOULDBLOCK) ++m_nRecvErrors;  // e.g. an ICMP report: receive on
            break;
        }
        for (int i = 0; i < got && !m_bStop; ++i) {
            const sockaddr_in& f = from[i];
            // The address length check skips a source shorter than sockaddr_in; address and port
            // are compared in network order.
            if (msgs[i].msg_hdr.msg_namelen >= sizeof f && f.sin_family == AF_INET &&
                IsFromDevice(f.sin_addr.s_addr, f.sin_port)) {
                HandleDatagram(m_BatchBuf.get() + std::size_t(i) * kRxSize, msgs[i].msg_len);
            } else {
                ++m_nForeign;
            }
        }
        if (got < static_cast<int>(kBatch)) break;
    }
    if (m_bStop) {
        StopPath();
        return;
    }
    ArmReceive();
}

// Besides feeding m_PackageSeq, keeps counts of its own. The wrap count rises when the count drops
// below the last one, and a gap is counted whenever the count is not the last one's successor.
// Example: last 1023, now 0 is a wrap but no gap, giving abs = 1024; last 5, now 8 is a gap.
void CPlrnUdpSocket::CountSequence(const std::uint8_t* d, std::size_t n) {
    // Heads start with the frame mark and carry no sequence number.
    if (n < 4 || LE32(d) == kFrameMark) return;
    const std::uint8_t* word = d;
    // Datagrams longer than 4088 bytes carry the sequence word at offset 8; shorter ones carry it
    // at offset 0.
    if (n > 4088) {
        if (n < 12) return;
        word = d + 8;
    }
    m_PackageSeq.Count(word);
    // The same low 10 bits that CPlrnPackageSequence takes from bytes 2 and 3.
    const std::int32_t seq = ((std::int32_t(word[2]) << 8) | word[3]) & 0x3FF;
    if (m_nLastSeq >= 0) {
        if (seq < m_nLastSeq) ++m_nWrapCount;
        if (seq != ((m_nLastSeq + 1) & 0x3FF)) ++m_nGaps;
    }
    m_nLastSeq = seq;
    const std::int64_t abs = std::int64_t(m_nWrapCount) * 1024 + seq;
    if (abs > m_nHighest) m_nHighest = abs;
    ++m_nStreamDatagrams;
}

// Logs only when a datagram was missing or came out of order, but always resets the counts for the
// next stream.
void CPlrnUdpSocket::ReportPackageLoss() {
    const CPlrnPackageSequence& s = m_PackageSeq;
    if (s.Missing() > 0 || s.OutOfOrder() > 0) {
        WriteLogF("UDP package stream ended: %llu datagrams missing, %llu out of order (%llu received)",
                  static_cast<unsigned long long>(s.Missing()),
                  static_cast<unsigned long long>(s.OutOfOrder()),
                  static_cast<unsigned long long>(s.Datagrams()));
    }
    m_PackageSeq.Reset();
}

// Checks in a fixed order: a framed 16-byte reply first, then sequence counting, then T1
// gathering, and last the stream cases begin, end and middle. A reply is never counted, gathered
// or handed on as stream data.
void CPlrnUdpSocket::HandleDatagram(const std::uint8_t* d, std::size_t n) {
    if (n == 0) return;
    ++m_nDatagrams;
    // Before the reply is handed over: whoever gets it finds it heard.
    const std::int64_t nowNs = SteadyNowNs();
    m_nLastHeardNs.store(nowNs, std::memory_order_release);

    // A reply is recognised from the datagram alone, whatever is gathered.
    if (n == 16 && LE32(d) == kFrameMark && LE32(d + 12) == kFrameMark) {
        std::array<std::uint8_t, kReplySize> r;
        std::memcpy(r.data(), d + 4, kReplySize);
        const std::uint32_t key = EchoKey(r.data());
        bool taken = true;
        {
            std::lock_guard<std::mutex> lk(m_ReplyMutex);
            ++m_nReplyEvents;
            // m_pWaiting is the series that AwaitAnswer registered, if any. An Answer is queued
            // for that series. Unsure and Owed replies are dropped and counted as stale. An
            // Unbooked reply goes to m_Replies for WaitReply; when that queue already holds
            // kMaxPendingReplies, the oldest entries are dropped.
            switch (m_Book.Came(key, nowNs, m_pWaiting)) {
                case CPlrnReplyBook::Verdict::Answer:
                    m_Answers.push_back(r);
                    break;
                case CPlrnReplyBook::Verdict::Unsure:
                case CPlrnReplyBook::Verdict::Owed:
                    taken = false;
                    break;
                case CPlrnReplyBook::Verdict::Unbooked:
                    // No register exchange asked for it: kept for a raw wait.
                    while (m_Replies.size() >= kMaxPendingReplies) {
                        m_Replies.pop_front();
                        ++m_nStale;
                    }
                    m_Replies.push_back(r);
                    break;
            }
        }
        ++m_nReplies;
        if (!taken) ++m_nStale;
        // Notified after the reply lock is released. AwaitAnswer wakes on m_nReplyEvents, which
        // has already changed even when the reply was dropped.
        m_ReplyCond.notify_all();
        return;
    }

    // The end-of-stream datagram starts with the end marker rather than a frame mark, so without
    // this check it would be counted as a data datagram.
    if (!IsEndOfStreamDatagram(d, n)) CountSequence(d, n);

    // T1 histogram frames are gathered and handed on in pieces.
    if (m_bT1Mode || (m_nAccLen == 0 && IsT1Head(d, n))) {
        // On overflow the whole gathered frame is dropped and counted. The current datagram starts
        // a new gathering only if it is itself a T1 head; otherwise it is dropped as well.
        if (m_nAccLen + n > kAccSize) {
            ++m_nOverflows;
            m_nDroppedBytes += m_nAccLen;
            WriteLogF("UDP gathering buffer full: %zu bytes dropped", m_nAccLen);
            m_nAccLen = 0;
            m_bT1Mode = false;
            if (!IsT1Head(d, n)) {
                m_nDroppedBytes += n;
                return;
            }
        }
        m_bT1Mode = true;
        std::memcpy(m_AccBuf.get() + m_nAccLen, d, n);
        m_nAccLen += n;
        const std::uint8_t* acc = m_AccBuf.get();
        // The frame is complete when the gathered bytes end in the trailer, and it is handed on
        // through that trailer.
        if (m_nAccLen >= 4 && LE32(acc + m_nAccLen - 4) == kT1Trailer) {
            HandOnT1(acc, LengthThroughLast(acc, m_nAccLen, kT1Trailer));
            m_nAccLen = 0;
            m_bT1Mode = false;
        } else if (m_nAccLen >= kT1PieceSize) {
            HandOnT1(acc, m_nAccLen);
            m_nAccLen = 0;
        }
        return;
    }

    // Stream: every datagram is handed on by itself.
    if (IsTttrHead(d, n) || IsIttrHead(d, n)) {
        m_PackageSeq.Reset();
        HandOnStream(d + 4, n - 4, PP_BEGIN);
        return;
    }
    if (n >= 4) {
        const std::uint32_t last = LE32(d + n - 4);
        // Ending in one of these marks makes the datagram a candidate for the stream's end. It
        // counts as PP_END only if an end marker is found at a 4-byte step from the end, and it is
        // cut through the last such marker, so any marks after it are dropped.
        if (last == kFrameMark || last == kEndOfDataMarker || last == kT1Trailer) {
            const std::size_t len = LengthThroughLast(d, n, kEndOfDataMarker);
            if (len > 0) {
                WriteConsoleF("size:%llu__%lld", static_cast<unsigned long long>(m_nStreamDatagrams),
                              static_cast<long long>(m_nHighest));
                // The finished stream's counts are kept as the last stream's, and the counters
                // start again from zero for the next stream.
                m_nLastStreamCount = m_nStreamDatagrams;
                m_nLastStreamHighest = m_nHighest;
                m_nWrapCount = 0;
                m_nStreamDatagrams = 0;
                m_nHighest = 0;
                m_nLastSeq = -1;
                ReportPackageLoss();
                HandOnStream(d, len, PP_END);
                return;
            }
            // No end word in it: plain data that happens to end like a mark.
        }
    }
    HandOnStream(d, n, PP_MIDDLE);
}

// The sink is called under m_SinkMutex, so once UnbindSink returns no piece is being handed to the
// old sink. Without a live sink the bytes are counted as dropped.
void CPlrnUdpSocket::HandOnStream(const std::uint8_t* data, std::size_t length, PacketPos pos) {
    std::lock_guard<std::mutex> lk(m_SinkMutex);
    if (auto sink = m_Sink.lock()) {
        sink->OnStreamPiece(data, length, pos);
    } else {
        m_nDroppedBytes += length;
    }
}

void CPlrnUdpSocket::HandOnT1(const std::uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> lk(m_SinkMutex);
    if (auto sink = m_Sink.lock()) {
        sink->OnT1Piece(data, length);
    } else {
        m_nDroppedBytes += length;
    }
}

void CPlrnUdpSocket::BindSink(const std::shared_ptr<CPlrnPacketSink>& sink) {
    std::lock_guard<std::mutex> lk(m_SinkMutex);
    m_Sink = sink;
}

// Clears the binding only when it is this sink or an expired one, so an unbind from an older sink
// does not detach a newer one.
void CPlrnUdpSocket::UnbindSink(const CPlrnPacketSink* sink) {
    std::lock_guard<std::mutex> lk(m_SinkMutex);
    auto bound = m_Sink.lock();
    if (!bound || bound.get() == sink) m_Sink.reset();
}

// Sends directly to the stored device address, up to 50 attempts. EINTR retries at once; a full
// buffer waits up to 20 ms for the socket to become writable, which adds up to about one second in
// the worst case. Any other error fails.
bool CPlrnUdpSocket::SendFrame(const std::uint8_t* frame, std::size_t size) {
    if (!m_Socket) return false;
    const int fd = m_Socket->native_handle();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_nDeviceAddr;
    to.sin_port = m_nDevicePort;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const ssize_t r =
            ::sendto(fd, frame, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (r > 0) return true;
        if (r == 0) return false;
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
            continue;
        }
        WriteConsoleF("SendCmd Error:%s CPlrnUdpSocket::WriteCmd 385", std::strerror(err));
        return false;
    }
    WriteConsoleF("SendCmd Error:%s CPlrnUdpSocket::WriteCmd 385", std::strerror(EAGAIN));
    return false;
}

// The command is copied at kCommandOffset into a zeroed frame, and all kFrameSize bytes are sent
// whatever the length. No lock is taken here: SendCommand and the exchanges hold m_ExchangeMutex
// around it.
bool CPlrnUdpSocket::WriteCmd(const std::uint8_t* command, std::uint16_t length) {
    if (command == nullptr || length == 0 || length > kMaxCommand || !m_bOpen) return false;
    std::uint8_t frame[kFrameSize] = {};
    std::memcpy(frame + kCommandOffset, command, length);
    return SendFrame(frame, sizeof frame);
}

// The caller must hold m_ReplyMutex. Replies are taken oldest first. With an echo, each reply that
// does not match is discarded as stale until one matches; with a null echo, the first reply is
// taken.
bool CPlrnUdpSocket::TakeReplyLocked(std::uint8_t* out, const std::uint8_t* echo) {
    while (!m_Replies.empty()) {
        const std::array<std::uint8_t, kReplySize> r = m_Replies.front();
        m_Replies.pop_front();
        if (echo != nullptr && std::memcmp(r.data(), echo, 4) != 0) {
            ++m_nStale;
            continue;
        }
        std::memcpy(out, r.data(), kReplySize);
        return true;
    }
    return false;
}

// Waits only for unbooked replies. A timeout of 0 means no deadline: it waits in WaitStop::kSlice
// steps when a WaitStop is current, so a stop is noticed, and otherwise without limit. It returns
// false once receiving has ended.
bool CPlrnUdpSocket::WaitReply(std::uint8_t* out, std::uint16_t* length, std::uint16_t timeoutMs,
                               const std::uint8_t* echo) {
    if (out == nullptr || length == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lk(m_ReplyMutex);
    for (;;) {
        if (!m_bReceiving) return false;
        if (TakeReplyLocked(out, echo)) {
            *length = static_cast<std::uint16_t>(kReplySize);
            return true;
        }
        if (WaitStop::CurrentStopped()) return false;
        if (timeoutMs == 0) {
            if (WaitStop::Current() != nullptr) {
                m_ReplyCond.wait_for(lk, WaitStop::kSlice);
            } else {
                m_ReplyCond.wait(lk);
            }
        } else if (!WaitUntilOrStopped(m_ReplyCond, lk, deadline,
                                       [this] { return !m_Replies.empty() || !m_bReceiving; }) &&
                   m_Replies.empty()) {
            return false;
        }
    }
}

// Unbooked replies left from before an exchange are dropped and counted as stale.
void CPlrnUdpSocket::DiscardReplies() {
    std::lock_guard<std::mutex> lk(m_ReplyMutex);
    m_nStale += m_Replies.size();
    m_Replies.clear();
}

// Holding m_ExchangeMutex keeps a plain command from going out in the middle of an exchange's ask
// and reply wait.
bool CPlrnUdpSocket::SendCommand(const std::uint8_t* command, std::uint16_t length) {
    if (!m_bOpen) return false;
    std::lock_guard<std::mutex> lk(m_ExchangeMutex);
    return WriteCmd(command, length);
}

// Must be called without m_ReplyMutex, which it takes itself. If the send fails, Unask removes the
// booking, so the book does not wait for a reply that was never asked for.
bool CPlrnUdpSocket::AskOnce(const std::uint8_t readWord[4], std::uint16_t waitMs, AskSeries* series) {
    std::int64_t lapse = 0;
    {
        // Booked before it goes: a reply that overtakes the booking is
        // still matched to it.
        std::lock_guard<std::mutex> lk(m_ReplyMutex);
        lapse = m_Book.Ask(series, EchoKey(readWord), SteadyNowNs(), waitMs);
    }
    if (WriteCmd(readWord, 4)) return true;
    std::lock_guard<std::mutex> lk(m_ReplyMutex);
    m_Book.Unask(series, lapse);
    return false;
}

// Marks the series ended; the next Ask with it starts a new series that takes a fresh set of
// earlier asks.
void CPlrnUdpSocket::EndSeries(AskSeries* series) {
    if (series == nullptr) return;
    std::lock_guard<std::mutex> lk(m_ReplyMutex);
    series->ended = true;
}

std::uint64_t CPlrnUdpSocket::OwedReplies() {
    std::lock_guard<std::mutex> lk(m_ReplyMutex);
    return m_Book.Open(SteadyNowNs());
}

// A one-ask series with waitMs 0 that is ended at once. Because the ask is booked, its reply comes
// out as Owed rather than Unbooked while the ask is open, and is not queued for WaitReply.
bool CPlrnUdpSocket::SendAsk(const std::uint8_t readWord[4]) {
    if (readWord == nullptr || !m_bOpen) return false;
    std::lock_guard<std::mutex> lk(m_ExchangeMutex);
    AskSeries series;
    const bool sent = AskOnce(readWord, 0, &series);
    EndSeries(&series);
    return sent;
}

// Decides whether to ask now or until when to wait. Example: waitMs 100, last ask at t, no earlier
// ask open, nothing dropped; at t+150 ms it asks now, and at t+50 ms it waits until t+100 ms.
CPlrnUdpSocket::Step CPlrnUdpSocket::NextStepLocked(AskSeries* s, std::uint16_t waitMs, std::int64_t nowNs) {
    const std::int64_t waitNs = std::int64_t(waitMs) * 1000000;
    // The first ask of a series.
    if (s->asks == 0 || s->ended) return {true, nowNs};
    const bool waitedOut = nowNs - s->lastAskNs >= waitNs;
    if (CPlrnReplyBook::EarlierOpen(s, nowNs)) {
        // No reply can be trusted yet. While nothing at all comes back, the
        // instrument is asked at the pace of the reply waits.
        if (!s->heard && waitedOut) return {true, nowNs};
        // Waits until the last earlier ask lapses. A series that has heard nothing also wakes at
        // the end of its own reply wait so that it can ask again.
        std::int64_t until = CPlrnReplyBook::EarlierLapseNs(*s);
        if (!s->heard) until = std::min(until, s->lastAskNs + waitNs);
        return {false, until};
    }
    if (s->dropped) {
        // Its own answer may have gone: asked again once no ask of the
        // register is open, so that the reply answers that ask.
        std::int64_t by = nowNs;
        // Asks as soon as no ask of the echo is open; otherwise waits until the last open one
        // lapses.
        if (m_Book.Quiet(s->echo, nowNs, &by)) return {true, nowNs};
        return {false, by};
    }
    return {waitedOut, waitedOut ? nowNs : s->lastAskNs + waitNs};
}

// Registers `s` as m_pWaiting so that Came judges replies against it. It then loops: take the
// answers, check for a stop, get the next step, and either ask or wait for the next reply event or
// the step's time.
bool CPlrnUdpSocket::AwaitAnswer(const std::uint8_t readWord[4], std::uint8_t out[kReplySize],
                                 std::uint16_t waitMs, AskSeries* s, const std::uint8_t* value,
                                 bool* echoed) {
    using Clock = std::chrono::steady_clock;
    // Clears the registration and leftover answers on every return. It is declared before `lk`, so
    // it is destroyed after `lk` has unlocked, and can take the mutex itself.
    struct Unregister {
        CPlrnUdpSocket* self;
        ~Unregister() {
            std::lock_guard<std::mutex> lk(self->m_ReplyMutex);
            self->m_pWaiting = nullptr;
            self->m_Answers.clear();
        }
    } unregister{this};
    const std::int64_t waitNs = std::int64_t(waitMs) * 1000000;
    std::int64_t deadlineNs = SteadyNowNs() + waitNs;
    bool first = true;  // the ask at the call's start is the one its caller asked for
    std::unique_lock<std::mutex> lk(m_ReplyMutex);
    m_Answers.clear();
    m_pWaiting = s;
    for (;;) {
        if (!m_bReceiving) return false;
        while (!m_Answers.empty()) {
            const std::array<std::uint8_t, kReplySize> r = m_Answers.front();
            m_Answers.pop_front();
            std::memcpy(out, r.data(), kReplySize);
            if (echoed != nullptr) *echoed = true;
            // Another value may answer an ask the instrument took before the
            // write: the answer to the write may still follow.
            if (value == nullptr || std::memcmp(r.data() + 4, value, 4) == 0) return true;
        }
        if (WaitStop::CurrentStopped()) return false;
        std::int64_t nowNs = SteadyNowNs();
        const Step step = NextStepLocked(s, waitMs, nowNs);
        // Later in the call only an ask it was held back from goes out; one
        // whose reply wait ran out is the next call's.
        if (step.ask && (first || s->dropped || nowNs < deadlineNs)) {
            const bool again = !first;
            s->dropped = false;
            s->heard = false;
            s->unsure = 0;
            // AskOnce takes m_ReplyMutex itself, so the lock must be released around it.
            lk.unlock();
            const bool sent = AskOnce(readWord, waitMs, s);
            lk.lock();
            if (!sent) return false;
            nowNs = SteadyNowNs();
            // A repeated ask gets its full wait: with waitMs 100, a deadline of t0+100 and a
            // re-ask at t0+90, the deadline moves to t0+190.
            if (again) deadlineNs = std::max(deadlineNs, nowNs + waitNs);
            first = false;
            continue;
        }
        first = false;
        if (nowNs >= deadlineNs) return false;
        const std::int64_t untilNs =
            step.ask ? deadlineNs : std::min(deadlineNs, std::max(step.untilNs, nowNs));
        const auto until =
            Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(untilNs)));
        // m_nReplyEvents counts every reply, including dropped ones, so any reply brings the loop
        // back to recompute the step, since an Unsure reply changes `heard` and `dropped`.
        const std::uint64_t seen = m_nReplyEvents;
        WaitUntilOrStopped(m_ReplyCond, lk, until,
                           [this, seen] { return m_nReplyEvents != seen || !m_bReceiving; });
    }
}

// Holds m_ExchangeMutex for the whole ask and answer. A caller's series can carry state over
// several calls; without one, a local series is used and ended afterwards.
bool CPlrnUdpSocket::ExchangeRead(const std::uint8_t readWord[4], std::uint8_t reply[kReplySize],
                                  std::uint16_t timeoutMs, AskSeries* series) {
    if (readWord == nullptr || reply == nullptr || !m_bOpen) return false;
    AskSeries own;
    AskSeries* s = series != nullptr ? series : &own;
    std::lock_guard<std::mutex> lk(m_ExchangeMutex);
    DiscardReplies();
    const bool ok = AwaitAnswer(readWord, reply, timeoutMs, s, nullptr, nullptr);
    if (series == nullptr) EndSeries(&own);
    return ok;
}

bool CPlrnUdpSocket::ExchangeWrite(const std::uint8_t* writeBytes, std::uint16_t writeLength,
                                   const std::uint8_t readWord[4], std::uint8_t reply[kReplySize],
                                   std::uint16_t timeoutMs, bool* echoed, AskSeries* series) {
    if (echoed != nullptr) *echoed = false;
    // Only 8-byte writes are accepted; bytes 4..7 are the value the answer must carry.
    if (writeBytes == nullptr || writeLength != 8 || readWord == nullptr || reply == nullptr || !m_bOpen) {
        return false;
    }
    AskSeries own;
    AskSeries* s = series != nullptr ? series : &own;
    std::lock_guard<std::mutex> lk(m_ExchangeMutex);
    DiscardReplies();
    bool ok = false;
    bool any = false;
    // The write goes out first, then the read is asked. `reply` is filled only when some answer
    // came, even one with another value, and `echoed` tells whether it was.
    if (WriteCmd(writeBytes, writeLength)) {
        std::uint8_t buf[kReplySize];
        ok = AwaitAnswer(readWord, buf, timeoutMs, s, writeBytes + 4, &any);
        if (any) std::memcpy(reply, buf, kReplySize);
    }
    if (echoed != nullptr) *echoed = any;
    if (series == nullptr) EndSeries(&own);
    return ok;
}

// Each counter is loaded on its own, so the values do not have to come from a single instant.
CPlrnUdpSocket::Stats CPlrnUdpSocket::GetStats() const {
    Stats s;
    s.datagrams = m_nDatagrams.load();
    s.foreign = m_nForeign.load();
    s.replies = m_nReplies.load();
    s.staleReplies = m_nStale.load();
    s.gatherOverflows = m_nOverflows.load();
    s.droppedBytes = m_nDroppedBytes.load();
    s.receiveErrors = m_nRecvErrors.load();
    s.sequenceGaps = m_nGaps.load();
    return s;
}

// Reads the endpoints from the environment before opening.
CPlrnHandlePacket::CPlrnHandlePacket() : CPlrnHandlePacket(EthLinkSettings::FromEnvironment()) {}

CPlrnHandlePacket::CPlrnHandlePacket(const EthLinkSettings& settings)
    : m_ptrSocket(std::make_shared<CPlrnUdpSocket>()) {
    // A failure is logged by Open; the library goes on without Ethernet.
    m_ptrSocket->Open(settings);
}

}  // namespace plrn
