#include "SimUsbEndpoint.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace plrn::sim {

namespace {
// Bytes asked of the instrument at once.
constexpr std::size_t kPieceBytes = 128u << 10;
// The thread, waiting for room, is woken once this much is free.
constexpr std::size_t kRoomToWake = SimUsbEndpoint::kAheadBytes / 4;
// How soon a stream with nothing due is asked again.
constexpr std::chrono::milliseconds kStreamRetry{1};
// How long the thread sleeps with no stream running when nothing wakes it.
constexpr std::chrono::milliseconds kIdleWait{100};
}  // namespace

SimUsbEndpoint::SimUsbEndpoint(std::shared_ptr<SimInstrument> instrument)
    : m_Instrument(std::move(instrument)), m_Ring(std::make_unique<std::uint8_t[]>(kAheadBytes)) {
    m_Instrument->SetActivityCallback([this] {
        WakeMaker();
        WakeFace();
    });
    m_Thread = std::thread(&SimUsbEndpoint::MakeLoop, this);
}

SimUsbEndpoint::~SimUsbEndpoint() { Stop(); }

void SimUsbEndpoint::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
    m_Instrument->SetActivityCallback(nullptr);
}

void SimUsbEndpoint::HandleHostBytes(const std::uint8_t* data, std::size_t length) {
    m_Instrument->HandleHostBytes(data, length);
}

bool SimUsbEndpoint::PopReply(std::uint8_t out[8], TimePoint* notBefore) {
    SimReply r;
    if (!m_Instrument->PopReply(&r)) return false;
    std::memcpy(out, r.bytes, 8);
    *notBefore = r.notBefore;
    return true;
}

bool SimUsbEndpoint::PopT1Frame(std::vector<std::uint8_t>* frame) { return m_Instrument->PopT1Frame(frame); }

std::size_t SimUsbEndpoint::ReadStream(std::uint8_t* buffer, std::size_t max, bool* last) {
    // As lent bytes, copied out and given back at once (not mixed with a
    // loan that is still out).
    StreamLoan loan;
    LendStream(max, &loan);
    *last = loan.last;
    if (loan.length[0] > 0) std::memcpy(buffer, loan.part[0], loan.length[0]);
    if (loan.length[1] > 0) std::memcpy(buffer + loan.length[0], loan.part[1], loan.length[1]);
    ReturnStream();
    return loan.Bytes();
}

bool SimUsbEndpoint::LendStream(std::size_t max, StreamLoan* loan) {
    *loan = {};
    max &= ~std::size_t(3);
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::uint64_t from = m_Taken + m_Lent;
    std::uint64_t until = m_Made;
    bool ends = false;
    if (!m_StreamEnds.empty() && m_StreamEnds.front() <= until) {
        until = m_StreamEnds.front();
        ends = true;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(until - from, max));
    const bool last = ends && from + n == until;
    // A whole transfer, as far as the ring holds it beside what is lent.
    const std::size_t whole = std::min<std::size_t>(max, kAheadBytes - static_cast<std::size_t>(m_Lent));
    if (!last && (n == 0 || (n < whole && m_Making))) {
        // The thread wakes the face once the transfer can be answered whole,
        // or once it makes nothing more for now.
        m_FaceWaitsTo = from + std::max<std::size_t>(whole, 4);
        return true;
    }
    m_FaceWaitsTo = 0;
    if (last) m_StreamEnds.pop_front();
    m_Lent += n;
    loan->last = last;
    // The bytes between m_Taken and m_Made are not written again until
    // m_Taken has passed them: they are read without the lock.
    const std::size_t at = static_cast<std::size_t>(from % kAheadBytes);
    loan->part[0] = m_Ring.get() + at;
    loan->length[0] = std::min(n, kAheadBytes - at);
    loan->part[1] = m_Ring.get();
    loan->length[1] = n - loan->length[0];
    return true;
}

void SimUsbEndpoint::ReturnStream() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Taken += m_Lent;
        m_Lent = 0;
        wake = m_WaitsForRoom && kAheadBytes - (m_Made - m_Taken) >= kRoomToWake;
        if (wake) m_WaitsForRoom = false;
    }
    if (wake) m_Wake.notify_one();
}

bool SimUsbEndpoint::StreamRuns() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Made > m_Taken + m_Lent) return true;
    }
    return m_Instrument->StreamActive();
}

void SimUsbEndpoint::SetActivityCallback(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(m_FaceMutex);
    m_FaceWake = std::move(fn);
}

void SimUsbEndpoint::WakeMaker() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Woken = true;
    }
    m_Wake.notify_one();
}

void SimUsbEndpoint::WakeFace() {
    std::lock_guard<std::mutex> lock(m_FaceMutex);
    if (m_FaceWake) m_FaceWake();
}

void SimUsbEndpoint::MakeLoop() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Wakes the face that waits for what was made (or for an answer with
    // what there is, `anyway`).
    auto wakeFaceIf = [&](bool anyway) {
        if (m_FaceWaitsTo == 0 || (!anyway && m_Made < m_FaceWaitsTo && m_StreamEnds.empty())) return;
        m_FaceWaitsTo = 0;
        lock.unlock();
        WakeFace();
        lock.lock();
    };
    while (!m_Stop) {
        m_Woken = false;
        m_Making = true;
        bool streamWaits = false;  // nothing of the stream is due yet
        while (!m_Stop && m_Made - m_Taken < kAheadBytes) {
            // Into the free part of the ring that does not wrap; only this
            // thread writes there, the face reads what lies before m_Made.
            const std::size_t at = static_cast<std::size_t>(m_Made % kAheadBytes);
            const std::size_t room = std::min(
                {kAheadBytes - at, kAheadBytes - static_cast<std::size_t>(m_Made - m_Taken), kPieceBytes});
            lock.unlock();
            bool last = false;
            const std::size_t n = m_Instrument->ReadStream(m_Ring.get() + at, room, &last);
            lock.lock();
            if (n == 0) {
                streamWaits = true;
                break;
            }
            m_Made += n;
            if (last) m_StreamEnds.push_back(m_Made);
            wakeFaceIf(false);
        }
        m_Making = false;
        // What the face waits for is all there is for now.
        wakeFaceIf(true);
        if (m_Stop || m_Woken) continue;
        const bool full = m_Made - m_Taken >= kAheadBytes;
        bool streaming = false;
        if (!full) {
            lock.unlock();
            streaming = streamWaits && m_Instrument->StreamActive();
            lock.lock();
            if (m_Stop || m_Woken) continue;
        }
        // A stream whose next data are not due yet is asked again soon; a
        // full ring waits for the face to take a good part of it, an idle
        // thread for a start.
        m_WaitsForRoom = full;
        m_Wake.wait_for(lock, streaming ? kStreamRetry : kIdleWait);
        m_WaitsForRoom = false;
    }
}

}  // namespace plrn::sim
