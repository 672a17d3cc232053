#include "SimUsbEndpoint.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace plrn::sim {

namespace {
// Bytes asked of the instrument at once.
constexpr std::size_t kPieceBytes = 64u << 10;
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
    *last = false;
    std::uint64_t from = 0;
    std::size_t n = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::uint64_t until = m_Made;
        if (!m_StreamEnds.empty()) until = m_StreamEnds.front();
        n = static_cast<std::size_t>(std::min<std::uint64_t>(until - m_Taken, max & ~std::size_t(3)));
        from = m_Taken;
    }
    if (n == 0) return 0;
    // The bytes between m_Taken and m_Made are not written again until
    // m_Taken has passed them: copied without the lock.
    const std::size_t at = static_cast<std::size_t>(from % kAheadBytes);
    const std::size_t first = std::min(n, kAheadBytes - at);
    std::memcpy(buffer, m_Ring.get() + at, first);
    std::memcpy(buffer + first, m_Ring.get(), n - first);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Taken += n;
        if (!m_StreamEnds.empty() && m_StreamEnds.front() == m_Taken) {
            m_StreamEnds.pop_front();
            *last = true;
        }
    }
    m_Wake.notify_one();
    return n;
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
    while (!m_Stop) {
        m_Woken = false;
        bool made = false;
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
            lock.unlock();
            WakeFace();  // what waits for these bytes goes out while the next are made
            lock.lock();
            made = true;
        }
        if (made) {
            lock.unlock();
            WakeFace();
            lock.lock();
            continue;
        }
        if (m_Stop || m_Woken) continue;
        lock.unlock();
        const bool streaming = streamWaits && m_Instrument->StreamActive();
        lock.lock();
        if (m_Stop || m_Woken) continue;
        // A stream whose next data are not due yet is asked again soon; the
        // face's takes wake a full thread, and a start an idle one.
        m_Wake.wait_for(lock, streaming ? kStreamRetry : kIdleWait);
    }
}

}  // namespace plrn::sim
