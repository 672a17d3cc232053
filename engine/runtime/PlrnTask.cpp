#include "runtime/PlrnTask.h"

#include <exception>
#include <thread>
#include <utility>

#include "PlrnLog.h"
#include "runtime/PlrnTickTimer.h"

namespace plrn {

CPlrnTask::CPlrnTask() : m_nTaskId(0) {}

CPlrnTask::CPlrnTask(const TaskConfig& config)
    : m_nCollectTimeMs(static_cast<std::uint32_t>(config.collectTimeMs)),
      m_nTaskId(config.index),
      m_Config(config) {}

CPlrnTask::~CPlrnTask() {
    // A task never stays listed in the tick timer beyond its life.
    if (m_bSubscribed.load(std::memory_order_acquire)) UnsubscribeTicks();
}

void CPlrnTask::OnTimer(std::uint32_t elapsedMs) {
    if (!m_bPaused.load(std::memory_order_acquire))
        m_nElapsedMs.fetch_add(elapsedMs, std::memory_order_acq_rel);
}

bool CPlrnTask::Configure() { return true; }

// The paused flag changes before the state does, so whoever sees the state
// PAUSED (or RUNNING again) also sees the flag that goes with it, and no tick
// is counted once the task reads as paused. Pause and resume come from one
// command thread, so the flag's undo on a lost exchange races with nothing.
bool CPlrnTask::Pause() {
    if (m_State.load(std::memory_order_acquire) != TS_RUNNING) return false;
    m_bPaused.store(true, std::memory_order_release);
    std::int32_t expected = TS_RUNNING;
    if (m_State.compare_exchange_strong(expected, TS_PAUSED, std::memory_order_acq_rel)) return true;
    m_bPaused.store(false, std::memory_order_release);
    return false;
}

bool CPlrnTask::Resume() {
    if (m_State.load(std::memory_order_acquire) != TS_PAUSED) return false;
    m_bPaused.store(false, std::memory_order_release);
    std::int32_t expected = TS_PAUSED;
    if (m_State.compare_exchange_strong(expected, TS_RUNNING, std::memory_order_acq_rel)) return true;
    m_bPaused.store(true, std::memory_order_release);
    return false;
}

bool CPlrnTask::StopDevice() { return true; }

bool CPlrnTask::RequestStop() {
    if (m_bStopAsked.exchange(true, std::memory_order_acq_rel)) return false;
    Stop();
    return true;
}

bool CPlrnTask::StopAndWait(std::chrono::milliseconds limit) {
    Stop();
    return WaitFinished(limit);
}

bool CPlrnTask::WaitFinished(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_State.load(std::memory_order_acquire) != TS_FINISHED) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool CPlrnTask::ShouldContinue() { return true; }

bool CPlrnTask::IsEndOfData() { return false; }

MemoryData* CPlrnTask::GetMemoryData() { return m_MemoryQueue.Pop(); }

std::uint64_t CPlrnTask::GetCollectTimes() { return 0; }

std::string CPlrnTask::GetFileName() { return std::string(); }

std::uint64_t CPlrnTask::GetEndCount() { return 0; }

void CPlrnTask::SetConfig(const TaskConfig&) {}

void CPlrnTask::PushMemoryData(const KvtmDataPtr& block) { m_MemoryQueue.Push(block); }

void CPlrnTask::BindCallbacks(FinishedCallback finished, ProgressCallback progress,
                              OutOfDiskCallback outOfDisk) {
    m_fnFinished = std::move(finished);
    m_fnProgress = std::move(progress);
    m_fnOutOfDisk = std::move(outOfDisk);
}

void CPlrnTask::NoteEnd(RunEnd reason, std::uint64_t detail) {
    m_End.Note(reason, detail);
    if (m_fnEnd) m_fnEnd(reason, detail);
}

void CPlrnTask::ReportProgress(std::uint64_t count) {
    if (m_fnProgress) m_fnProgress(this, m_nElapsedMs.load(std::memory_order_acquire), count);
}

void CPlrnTask::FinishRun(bool outOfDisk) {
    m_State.store(TS_FINISHED, std::memory_order_release);
    if (m_bFinishReported.exchange(true, std::memory_order_acq_rel)) return;
    if (outOfDisk && m_fnOutOfDisk) m_fnOutOfDisk();
    if (m_fnFinished) m_fnFinished(m_nTaskId);
}

void CPlrnTask::SubscribeTicks() {
    if (CPlrnTickTimer* timer = CPlrnTickTimer::GetInstance()) {
        timer->Subscribe(this);
        m_bSubscribed.store(true, std::memory_order_release);
    }
}

void CPlrnTask::UnsubscribeTicks() {
    m_bSubscribed.store(false, std::memory_order_release);
    if (CPlrnTickTimer* timer = CPlrnTickTimer::PeekInstance()) timer->Unsubscribe(this);
}

void CPlrnTask::Execute() {
    bool threw = false;
    try {
        Run();
    } catch (const std::exception& e) {
        threw = true;
        WriteLogF("Task %d: exception in its run: %s", m_nTaskId, e.what());
    } catch (...) {
        threw = true;
        WriteLogF("Task %d: unknown exception in its run", m_nTaskId);
    }
    if (IsFinishReported()) return;
    // The body left without reporting its end (a failed start step, or an
    // exception): stop the instrument if it was started and report the end,
    // so the library returns to idle.
    WriteLogF("Task %d ended without finishing%s; reported finished", m_nTaskId, threw ? " (exception)" : "");
    NoteEnd(RunEnd::Failed);
    UnsubscribeTicks();
    if (DeviceStarted()) {
        try {
            if (!StopDevice()) WriteLogF("Task %d: StopDevice failed after an early end", m_nTaskId);
        } catch (...) {
            WriteLogF("Task %d: StopDevice threw after an early end", m_nTaskId);
        }
    }
    try {
        FinishRun(false);
    } catch (...) {
        m_State.store(TS_FINISHED, std::memory_order_release);
        WriteLogF("Task %d: finished callback threw", m_nTaskId);
    }
}

}  // namespace plrn
