// The USB face's replies that become due while an instrument's stream runs,
// placed among its stream data (see SimUsbReply.h).
#include <algorithm>
#include <cstring>

#include "SimUsbServer.h"
#include "SimUsbServerParts.h"

namespace plrn::sim {

using namespace usbserver;

// The "usb <serial> " prefix, in unpadded hex, goes to the log and, when one is set, to the
// reply-notice callback.
void SimUsbServer::ReplyNoticeLocked(const Dev& d, const std::string& what) {
    char head[32];
    std::snprintf(head, sizeof head, "usb %X ", d.inst->Serial());
    LogLocked(head + what);
    if (m_replyNotice) m_replyNotice(head + what);
}

// Does nothing when the connection is gone or dead. Each segment is cut into pieces of at most
// kMaxPiece, each with its own header. Only the piece whose end reaches the total of all segments
// is flagged last.
void SimUsbServer::CompleteInSegmentsLocked(Dev& d, const InReq& r, const std::vector<Segment>& segments) {
    auto it = m_conns.find(r.connFd);
    if (it == m_conns.end() || it->second->dead) return;
    std::size_t total = 0;
    for (const Segment& s : segments) total += s.len;
    std::size_t off = 0;
    for (const Segment& s : segments)
        for (std::size_t in = 0; in < s.len;) {
            const std::size_t piece = std::min<std::size_t>(s.len - in, wire::kMaxPiece);
            const wire::Header h = InDataHeader(d.id, r.tag, piece, off + piece >= total, 0);
            std::array<std::uint8_t, 24> bytes;
            std::memcpy(bytes.data(), &h, sizeof h);
            m_headers.push_back(bytes);
            // A lent segment is sent from its pointer, moved on by in, with offset 0. A
            // round-space segment is sent from offset at+in with a null pointer.
            m_outgoing.push_back({it->second->fd, m_headers.size() - 1, s.lent ? 0 : s.at + in, piece,
                                  s.lent ? s.lent + in : nullptr});
            in += piece;
            off += piece;
        }
}

// max is rounded down to whole 4-byte words, e.g. 1023 gives 1020. An instrument that lends gives
// up to two in-place segments, two when its ring wraps, and is listed once in m_lenders. Otherwise
// bytes are copied into round space through ReadStream until max or the stream's last byte.
std::size_t SimUsbServer::DueStreamLocked(Dev& d, std::size_t max, std::vector<Segment>* segments) {
    max &= ~std::size_t(3);
    if (max == 0) return 0;
    IUsbInstrument::StreamLoan loan;
    std::size_t n = 0;
    if (d.inst->LendStream(max, &loan)) {
        n = loan.Bytes();
        // An empty loan adds nothing and leaves the instrument off m_lenders.
        if (n == 0) return 0;
        // Given back at the end of the round, once sent.
        if (std::find(m_lenders.begin(), m_lenders.end(), d.inst) == m_lenders.end())
            m_lenders.push_back(d.inst);
        for (int p = 0; p < 2; ++p)
            if (loan.length[p] > 0) segments->push_back({loan.part[p], 0, loan.length[p]});
    } else {
        std::size_t at = 0;
        std::uint8_t* buf = RoundSpace(max, &at);
        bool last = false;
        while (n < max && !last) {
            const std::size_t k = d.inst->ReadStream(buf + n, max - n, &last);
            if (k == 0) break;
            n += k;
        }
        // The round's used space ends just past the bytes actually read.
        m_roundUsed = at + n;
        if (n > 0) segments->push_back({nullptr, at, n});
    }
    d.streamBytes += n;
    return n;
}

// The first call for a reply starts placeSince. When no data are due, the mode waits and
// kPlaceWait has not passed, it sets wakeAt and returns false. Otherwise the reply goes with the
// data: in front for Front, behind for Behind and Split. Split sends only the first 4 bytes and
// keeps the other 4 as the tail.
bool SimUsbServer::ServePlacedReplyLocked(Dev& d, const InReq& r, std::uint32_t limit,
                                          Clock::time_point* wakeAt, std::size_t* served) {
    const auto now = Clock::now();
    if (!d.placeWaits) {
        d.placeWaits = true;
        d.placeSince = now;
    }
    // At most a partial packet of data beside the reply.
    const std::size_t dataMax = std::min<std::size_t>(d.maxPacket / 2, limit - 8);
    std::vector<Segment> segments;
    std::vector<Segment> data;
    const std::size_t n = DueStreamLocked(d, dataMax, &data);
    const bool waits = m_replyPlace != UsbReplyPlace::Split;
    // Split never waits here: its first half goes out at once, even with no data.
    if (n == 0 && waits && now - d.placeSince < kPlaceWait) {
        // Looked at again soon (an instrument that lends its stream also
        // says when data are due); the wait ends anyway.
        *wakeAt = std::min({*wakeAt, d.placeSince + kPlaceWait, now + kPlaceLook});
        return false;
    }
    std::size_t at = 0;
    const std::size_t replyBytes = m_replyPlace == UsbReplyPlace::Split ? 4 : 8;
    std::memcpy(RoundSpace(replyBytes, &at), d.reply, replyBytes);
    const Segment reply{nullptr, at, replyBytes};
    if (m_replyPlace == UsbReplyPlace::Front) segments.push_back(reply);
    segments.insert(segments.end(), data.begin(), data.end());
    if (m_replyPlace != UsbReplyPlace::Front) segments.push_back(reply);
    CompleteInSegmentsLocked(d, r, segments);
    *served += n + replyBytes;
    const char* where = m_replyPlace == UsbReplyPlace::Front    ? "reply in front of "
                        : m_replyPlace == UsbReplyPlace::Behind ? "reply behind "
                                                                : "reply split, its first half behind ";
    ReplyNoticeLocked(d, where + std::to_string(n) + " stream bytes");
    if (m_replyPlace == UsbReplyPlace::Split) {
        d.haveTail = true;
        std::memcpy(d.tail, d.reply + 4, 4);
        d.tailSince = now;
    }
    d.haveReply = false;
    d.placeWaits = false;
    return true;
}

bool SimUsbServer::ServeReplyTailLocked(Dev& d, const InReq& r, std::uint32_t limit,
                                        Clock::time_point* wakeAt, std::size_t* served) {
    const auto now = Clock::now();
    const std::size_t dataMax = std::min<std::size_t>(d.maxPacket / 2, limit - 4);
    std::vector<Segment> segments;
    std::size_t at = 0;
    std::memcpy(RoundSpace(4, &at), d.tail, 4);
    segments.push_back({nullptr, at, 4});
    const std::size_t n = DueStreamLocked(d, dataMax, &segments);
    // The tail waits for data only while the stream runs and kPlaceWait has not passed since the
    // first half. Otherwise it goes out alone.
    if (n == 0 && d.inst->StreamRuns() && now - d.tailSince < kPlaceWait) {
        // Takes back the 4 round-space bytes just copied for the tail.
        m_roundUsed -= 4;  // nothing sent: the round's memory back
        *wakeAt = std::min({*wakeAt, d.tailSince + kPlaceWait, now + kPlaceLook});
        return false;
    }
    CompleteInSegmentsLocked(d, r, segments);
    *served += n + 4;
    ReplyNoticeLocked(d, "reply split, its second half in front of " + std::to_string(n) + " stream bytes");
    d.haveTail = false;
    return true;
}

}  // namespace plrn::sim
