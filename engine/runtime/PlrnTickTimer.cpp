/*
 * Hands every subscriber, on one background thread, the milliseconds that passed since the
 * previous tick, every 100 ms by default. A single process timer sits in a slot guarded by its own
 * mutex. GetInstance makes it on first use, SetInstance swaps it, and DestroyInstance, or a guard
 * at unload, tears it down. Once torn down, the getter never makes another. The tick thread waits
 * on a condition variable until the next due time. Halt wakes it early. Each tick then walks the
 * subscriber list under that list's lock.
 */
#include "runtime/PlrnTickTimer.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "PlrnLog.h"
#include "SysInfo.h"

namespace plrn {

namespace {
// created and destroyed together decide whether GetInstance may make a timer: only when both are
// still false.
struct TimerSlot {
    std::mutex mutex;
    CPlrnTickTimer* timer = nullptr;
    bool created = false;    // the getter made (or was given) a timer once
    bool destroyed = false;  // torn down for good
};

// Never destroyed: the teardown at unload still needs it.
TimerSlot& Slot() {
    // The slot is allocated and never freed, so the unload guard's destructor can still lock it
    // during static teardown.
    static TimerSlot* slot = new TimerSlot;
    return *slot;
}

// Destroys what is left at unload.
struct TimerUnloadGuard {
    ~TimerUnloadGuard() { CPlrnTickTimer::DestroyInstance(); }
};
}  // namespace

CPlrnTickTimer* CPlrnTickTimer::GetInstance() {
    // Built on the first GetInstance call, so it is destroyed at static teardown and runs
    // DestroyInstance then.
    static TimerUnloadGuard unloadGuard;
    TimerSlot& s = Slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.created && !s.destroyed) {
        s.timer = new CPlrnTickTimer(100);
        s.created = true;
    }
    return s.timer;
}

CPlrnTickTimer* CPlrnTickTimer::PeekInstance() {
    TimerSlot& s = Slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.timer;
}

void CPlrnTickTimer::SetInstance(CPlrnTickTimer* timer) {
    CPlrnTickTimer* old = nullptr;
    {
        TimerSlot& s = Slot();
        std::lock_guard<std::mutex> lock(s.mutex);
        old = s.timer;
        s.timer = timer;
        s.created = true;
    }
    // The old timer is deleted outside the slot lock, so joining its thread does not hold the slot
    // mutex. Passing the current timer again leaves it alive.
    if (old != timer) delete old;
}

void CPlrnTickTimer::DestroyInstance() {
    CPlrnTickTimer* old = nullptr;
    {
        TimerSlot& s = Slot();
        std::lock_guard<std::mutex> lock(s.mutex);
        old = s.timer;
        s.timer = nullptr;
        s.destroyed = true;
        s.created = true;
    }
    delete old;
}

// A period of 0 or below becomes 1 ms, so the wait loop never spins on a zero step.
CPlrnTickTimer::CPlrnTickTimer(std::int32_t periodMs) : m_nPeriodMs(std::max<std::int32_t>(periodMs, 1)) {
    try {
        m_thread = std::thread(&CPlrnTickTimer::ThreadProc, this);
        m_bThreadStarted = true;
    } catch (const std::system_error& e) {
        // Without a thread the timer never ticks. m_bThreadStarted stays false for callers to
        // check, and the destructor finds nothing to join.
        m_bRunning.store(false);
        WriteLogF("CPlrnTickTimer thread not started: %s", e.what());
    }
}

CPlrnTickTimer::~CPlrnTickTimer() {
    Halt();
    if (m_thread.joinable()) {
        // A teardown that runs on the tick thread itself, for instance from a subscriber's
        // OnTimer, cannot join its own thread, so it detaches instead.
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutexSubscribers);
    m_listSubscribers.clear();
}

void CPlrnTickTimer::Halt() {
    {
        std::lock_guard<std::mutex> lock(m_mutexWake);
        // The flag is set under the wake mutex, so the waiting thread cannot test the predicate,
        // miss the change and then sleep through the notify.
        m_bRunning.store(false, std::memory_order_release);
    }
    m_cvWake.notify_all();
}

void CPlrnTickTimer::Subscribe(PlrnSubscriber* subscriber) {
    if (subscriber == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutexSubscribers);
    if (std::find(m_listSubscribers.begin(), m_listSubscribers.end(), subscriber) == m_listSubscribers.end())
        m_listSubscribers.push_back(subscriber);
}

void CPlrnTickTimer::Unsubscribe(PlrnSubscriber* subscriber) {
    if (subscriber == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutexSubscribers);
    m_listSubscribers.remove(subscriber);
}

std::size_t CPlrnTickTimer::SubscriberCount() {
    std::lock_guard<std::mutex> lock(m_mutexSubscribers);
    return m_listSubscribers.size();
}

void CPlrnTickTimer::ThreadProc() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(m_nPeriodMs);
    // The first wait returns at once, and that tick only records the reference time.
    auto due = Clock::now();  // first expiry at once
    std::unique_lock<std::mutex> wake(m_mutexWake);
    while (m_bRunning.load(std::memory_order_acquire)) {
        if (m_cvWake.wait_until(wake, due, [this] { return !m_bRunning.load(std::memory_order_acquire); }))
            break;
        // The wake lock is released during OnTick, so Halt can set the flag without waiting for
        // the subscribers to finish.
        wake.unlock();
        OnTick();
        wake.lock();
        due += period;
        const auto now = Clock::now();
        // Missed periods are skipped rather than run back to back. For example, a tick due at 300
        // ms that ends at 520 ms makes the next due time 620 ms, and the delta then covers the
        // whole gap.
        if (due <= now) due = now + period;  // late: the next delta carries the real time
    }
}

void CPlrnTickTimer::OnTick() {
    const std::uint64_t now = MonotonicMs();
    if (m_nLastMs == 0) {
        // 0 marks "no reference yet", so a clock reading of 0 is stored as 1.
        m_nLastMs = now == 0 ? 1 : now;  // the first expiry only sets the reference
        return;
    }
    // A clock that has not moved gives no tick, so subscribers never see a delta of 0.
    if (now <= m_nLastMs) return;
    // For example, last 1000 and now 1103 give a delta of 103. Gaps beyond 32 bits are clamped to
    // UINT32_MAX.
    const auto delta = static_cast<std::uint32_t>(std::min<std::uint64_t>(now - m_nLastMs, UINT32_MAX));
    m_nLastMs = now;
    std::lock_guard<std::mutex> lock(m_mutexSubscribers);
    // OnTimer runs while the subscriber lock is held, which is why Unsubscribe blocks until a
    // running tick is over.
    for (PlrnSubscriber* s : m_listSubscribers) s->OnTimer(delta);
}

}  // namespace plrn
