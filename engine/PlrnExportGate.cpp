/*
 * A counting gate for exports. Enter blocks while the gate is closing, answers false once it is
 * closed, and otherwise counts the caller; Leave wakes the waiters when the count drops to zero.
 * Close turns open into closing and waits for the count to reach zero; Closed releases the blocked
 * callers uncounted.
 */
#include "PlrnExportGate.h"

namespace plrn {

CPlrnExportGate& CPlrnExportGate::Instance() {
    static CPlrnExportGate* gate = new CPlrnExportGate;
    return *gate;
}

bool CPlrnExportGate::Enter() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_State != kClosing; });
    if (m_State == kClosed) return false;
    ++m_nInside;
    return true;
}

void CPlrnExportGate::Leave() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_nInside == 0) m_cv.notify_all();
}

bool CPlrnExportGate::Close(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_State == kOpen) m_State = kClosing;
    // On a time-out the state stays closing.
    return m_cv.wait_for(lock, limit, [this] { return m_nInside == 0; });
}

void CPlrnExportGate::Closed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_State = kClosed;
    m_cv.notify_all();
}

int CPlrnExportGate::Inside() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nInside;
}

}  // namespace plrn
