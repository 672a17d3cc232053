/*
 * Polls the input status of every device slot on a background thread at a fixed period, and backs
 * off from slots whose refresh fails. Run starts the thread and Stop ends and joins it; both hold
 * m_mutexRun, so they do not interleave. The running flag is guarded by m_mutexWake, so the loop's
 * timed wait wakes at once on Stop. The state becomes running in Run and finished when the loop or
 * Stop ends.
 */
#include "runtime/PlrnCountTask.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "PlrnLog.h"
#include "runtime/PlrnTaskManager.h"

namespace plrn {

CPlrnCountTask::CPlrnCountTask() : CPlrnCountTask(CPlrnTaskManager::DefaultDeviceAccess()) {}

CPlrnCountTask::CPlrnCountTask(std::shared_ptr<IPlrnDeviceAccess> devices, int periodMs)
    : m_ptrDevices(std::move(devices)), m_nPeriodMs(periodMs > 0 ? periodMs : kPollPeriodMs) {}

CPlrnCountTask::~CPlrnCountTask() { Stop(); }

void CPlrnCountTask::Run() {
    std::lock_guard<std::mutex> run(m_mutexRun);
    // A second Run while the thread exists does nothing.
    if (m_threadPoll.joinable()) return;
    {
        // Set before the thread starts, so a Stop right after Run is not lost.
        std::lock_guard<std::mutex> lock(m_mutexWake);
        m_bRunning = true;
    }
    m_PollStop.Reset();
    m_State.store(TS_RUNNING, std::memory_order_release);
    try {
        m_threadPoll = std::thread(&CPlrnCountTask::PollLoop, this);
    } catch (const std::system_error& e) {
        WriteLogF("CPlrnCountTask thread not started: %s", e.what());
        {
            std::lock_guard<std::mutex> lock(m_mutexWake);
            m_bRunning = false;
        }
        m_State.store(TS_FINISHED, std::memory_order_release);
    }
}

void CPlrnCountTask::Stop() {
    std::lock_guard<std::mutex> run(m_mutexRun);
    {
        std::lock_guard<std::mutex> lock(m_mutexWake);
        m_bRunning = false;
    }
    m_cvWake.notify_all();
    if (m_threadPoll.joinable()) {
        // When Stop is called from the poll thread itself, a join would wait on its own thread, so
        // the thread is detached instead.
        if (m_threadPoll.get_id() == std::this_thread::get_id()) {
            m_threadPoll.detach();
        } else {
            m_threadPoll.join();
        }
    }
    m_State.store(TS_FINISHED, std::memory_order_release);
}

void CPlrnCountTask::Poll(int index) {
    if (!m_ptrDevices->IsDeviceConnected(index)) {
        // A disconnected slot drops its back-off, so a device that reconnects is polled on the
        // next cycle.
        m_nSkip[index] = 0;
        m_nBackOff[index] = 0;
        return;
    }
    if (m_nSkip[index] > 0) {
        --m_nSkip[index];
        return;
    }
    if (m_ptrDevices->RefreshInputStatus(index)) {
        m_nBackOff[index] = 0;
        return;
    }
    // Consecutive failures skip 1, 3, 7, 15 polls and so on, up to kMaxSkippedPolls; one success
    // resets the count.
    m_nBackOff[index] = m_nBackOff[index] == 0 ? 1 : std::min(2 * m_nBackOff[index] + 1, kMaxSkippedPolls);
    m_nSkip[index] = m_nBackOff[index];
}

void CPlrnCountTask::PollLoop() {
    const WaitStop::Scope waits(m_PollStop);
    const auto period = std::chrono::milliseconds(m_nPeriodMs);
    auto due = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_mutexWake);
    while (m_bRunning) {
        // The lock is released while polling, so Stop can clear the flag without waiting for the
        // devices.
        lock.unlock();
        if (m_ptrDevices) {
            for (int i = 0; i < kDeviceSlots; ++i) Poll(i);
        }
        lock.lock();
        due += period;
        const auto now = std::chrono::steady_clock::now();
        // When polling overran the period, the next poll is scheduled a full period from now
        // instead of running the missed ones back to back.
        if (due <= now) due = now + period;
        m_cvWake.wait_until(lock, due, [this] { return !m_bRunning; });
    }
    lock.unlock();
    m_State.store(TS_FINISHED, std::memory_order_release);
}

}  // namespace plrn
