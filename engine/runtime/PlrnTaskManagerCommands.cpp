// The task manager's scheduler thread: its loop and the commands it handles
// (a start, a stop, pause and resume, a task's end, a device change and its
// discovery, the quit), the idle counting task and the return to idle.
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "PlrnLog.h"
#include "runtime/PlrnCountTask.h"
#include "runtime/PlrnTaskManager.h"
#include "runtime/PlrnTaskManagerShared.h"

namespace plrn {

using namespace taskmanager;

// ---- Scheduler thread -------------------------------------------------------

void CPlrnTaskManager::SchedulerLoop() {
    while (m_bRunning.load(std::memory_order_acquire)) {
        {
            std::unique_lock<std::mutex> q(m_mutexQueue);
            m_cvCommands.wait(q, [this] { return !m_queueCommands.empty(); });
        }
        TasksLock lock(m_mutexTasks);
        DeviceCommand c;
        while (m_queueCommands.try_pop(c)) {
            try {
                Handle(c, lock);
            } catch (const std::exception& e) {
                WriteLogF("CPlrnTaskManager: command %d failed: %s", c.cmd, e.what());
            } catch (...) {
                WriteLogF("CPlrnTaskManager: command %d failed", c.cmd);
            }
            if (!lock.owns_lock()) lock.lock();
            if (c.cmd == SC_QUIT) break;
        }
    }
}

void CPlrnTaskManager::Handle(const DeviceCommand& c, TasksLock& lock) {
    const std::int32_t mode = m_RunMode.load(std::memory_order_acquire);
    switch (c.cmd) {
        case SC_START:
            HandleStart(c.arg, lock);
            break;
        case SC_STOP:
            if (mode != RM_IDLE) StopTasks(c, lock);
            break;
        case SC_TASK_FINISHED:
            HandleTaskFinished(c.arg, lock);
            break;
        case SC_PAUSE:
            if (IsPausableMode(mode)) PauseTasks();
            break;
        case SC_RESUME:
            if (IsPausableMode(mode)) ResumeTasks();
            break;
        case SC_QUIT:
            Shutdown(lock);
            break;
        case SC_START_IDLE:
        case SC_DEVICES_READY:
            if (mode == RM_NONE) {
                StartIdleTask();
                m_PrevRunMode.store(RM_NONE, std::memory_order_release);
                m_RunMode.store(RM_IDLE, std::memory_order_release);
            }
            break;
        case SC_DEVICE_CHANGED:
            HandleDeviceChanged(c.arg, lock);
            break;
        default:
            break;
    }
}

void CPlrnTaskManager::HandleStart(std::int32_t type, TasksLock& /*lock*/) {
    auto markHandled = [this] {
        std::lock_guard<std::mutex> start(m_mutexStart);
        m_nStartHandled = m_nStartRequested;
        m_bStartPending.store(false, std::memory_order_release);
        m_cvStart.notify_all();
    };
    {
        std::lock_guard<std::mutex> start(m_mutexStart);
        if (m_bStartCancelled || m_RunMode.load(std::memory_order_acquire) != RM_IDLE || !m_bRunning.load()) {
            if (m_bStartCancelled) WriteLog("CPlrnTaskManager: withdrawn start skipped");
            m_bStartCancelled = false;
            m_nStartHandled = m_nStartRequested;
            m_bStartPending.store(false, std::memory_order_release);
            m_cvStart.notify_all();
            return;
        }
    }
    StopIdleTask();
    m_ptrDevices->StopAllDevices();
    m_mapFinishedTasks.clear();
    m_bOutOfDiskSpace.store(false, std::memory_order_release);
    BeginRunEnd();
    TaskConfigMap configs;
    {
        std::lock_guard<std::mutex> settings(m_mutexSettings);
        if (TaskConfigMap* map = GetTypeConfigMap(type)) {
            for (auto& [index, config] : *map) m_TaskSettings.ApplyTo(config, type);
            configs = *map;
        }
        m_TaskSettings.m_nCoBoard = 0;
        m_TaskSettings.m_vecStrategies.clear();
    }
    if (RunTasks(type, configs)) {
        m_PrevRunMode.store(m_RunMode.load(std::memory_order_acquire), std::memory_order_release);
        m_RunMode.store(type, std::memory_order_release);
    } else {
        WriteLogF("CPlrnTaskManager: no task of type %d started", type);
        NoteRunEnd(RunEnd::Failed);
        StartIdleTask();
    }
    markHandled();
}

bool CPlrnTaskManager::StartIdleTask() {
    if (m_ptrIdleTask && m_ptrIdleTask->State() == TS_RUNNING) return true;
    if (m_ptrIdleTask) m_ptrIdleTask->StopAndWait(kIdleStopWait);
    auto idle = std::make_shared<CPlrnCountTask>(m_ptrDevices);
    m_ptrIdleTask = idle;
    idle->Run();
    return true;
}

void CPlrnTaskManager::StopIdleTask() {
    if (!m_ptrIdleTask) return;
    if (!m_ptrIdleTask->StopAndWait(kIdleStopWait))
        WriteLog("CPlrnTaskManager: idle task did not stop in time");
    m_ptrIdleTask.reset();
}

void CPlrnTaskManager::StopTasks(const DeviceCommand& c, TasksLock& lock) {
    std::vector<TaskPtr> tasks;
    if (c.arg == SC_ALL_TASKS) {
        for (auto& [id, task] : m_mapRunningTasks) tasks.push_back(task);
    } else {
        const auto it = m_mapRunningTasks.find(c.arg);
        if (it == m_mapRunningTasks.end()) return;
        tasks.push_back(it->second);
    }
    // A stop tells the instrument, and that exchange may take its whole
    // bound: the lock is free meanwhile, so the client's polls still find
    // the run (only this thread changes the task maps, so the tasks taken
    // above stay the running ones). A task stopping already is not stopped
    // again.
    lock.unlock();
    bool stoppedNow = false;
    for (const TaskPtr& task : tasks) stoppedNow = task->RequestStop() || stoppedNow;
    // The stop of one task takes effect before the next command.
    if (c.arg != SC_ALL_TASKS && stoppedNow) std::this_thread::sleep_for(kStopOneSettle);
    lock.lock();
}

void CPlrnTaskManager::PauseTasks() {
    for (auto& [id, task] : m_mapRunningTasks) {
        // A task that has not reached its working phase yet gets a short
        // grace; one that never gets there is skipped.
        if (task->State() == TS_NEW) {
            const auto deadline = std::chrono::steady_clock::now() + kPauseStartWait;
            while (task->State() == TS_NEW && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        }
        if (task->State() == TS_RUNNING) task->Pause();
    }
}

void CPlrnTaskManager::ResumeTasks() {
    const std::int32_t mode = m_RunMode.load(std::memory_order_acquire);
    std::int32_t collect = 0;
    {
        std::lock_guard<std::mutex> settings(m_mutexSettings);
        collect = m_TaskSettings.CollectTime(mode);
    }
    for (auto& [id, task] : m_mapRunningTasks) {
        if (task->State() != TS_PAUSED) continue;  // only paused tasks get more time
        task->m_nCollectTimeMs.fetch_add(static_cast<std::uint32_t>(collect), std::memory_order_acq_rel);
        task->Resume();
    }
}

void CPlrnTaskManager::HandleTaskFinished(std::int32_t id, TasksLock& lock) {
    const auto it = m_mapRunningTasks.find(id);
    if (it == m_mapRunningTasks.end()) return;
    m_mapFinishedTasks[id] = it->second;
    m_mapRunningTasks.erase(it);
    if (m_mapRunningTasks.empty() && m_bRunning.load(std::memory_order_acquire)) ReturnToIdle(lock);
}

void CPlrnTaskManager::ClearEnabled(std::int32_t mode) {
    std::lock_guard<std::mutex> settings(m_mutexSettings);
    auto clear = [](TaskConfigMap& m) {
        for (auto& [index, config] : m) config.enabled = false;
    };
    if (mode == RM_T1) {
        clear(m_mapConfigT1);
        m_PrevT1Index = -1;
    } else if (IsTttrGroup(mode)) {
        clear(m_mapConfigTTTR);
        clear(m_mapConfigT3);
    } else if (IsIttrGroup(mode)) {
        clear(m_mapConfigIttrT);
        clear(m_mapConfigIttrM);
    }
}

void CPlrnTaskManager::ReturnToIdle(TasksLock& lock) {
    const std::int32_t prev = m_RunMode.load(std::memory_order_acquire);
    const int pending = m_nDeviceChangePending.exchange(0, std::memory_order_acq_rel);
    if (pending != 0) Rediscover(pending == 2, lock);
    // Clients enable channels again before each start.
    ClearEnabled(prev);
    m_ptrDevices->ClearModeEnables(prev);
    StartIdleTask();
    // A run whose tasks ended by themselves without a word ended on its
    // own terms.
    m_RunEnd.Note(RunEnd::Condition, 0);
    m_PrevRunMode.store(prev, std::memory_order_release);
    m_RunMode.store(RM_IDLE, std::memory_order_release);
}

void CPlrnTaskManager::Rediscover(bool full, TasksLock& lock) {
    // Discovery can take seconds: the manager lock is free meanwhile.
    m_bInDiscovery.store(true, std::memory_order_release);
    lock.unlock();
    bool found = false;
    try {
        found = m_ptrDevices->Rediscover(full);
    } catch (...) {
        found = false;
    }
    lock.lock();
    m_bInDiscovery.store(false, std::memory_order_release);
    WriteLogF("CPlrnTaskManager: discovery after a device change %s",
              found ? "found instruments" : "found nothing");
}

void CPlrnTaskManager::HandleDeviceChanged(std::int32_t arg, TasksLock& lock) {
    const bool full = arg == kDeviceChangeRediscover;
    const std::int32_t mode = m_RunMode.load(std::memory_order_acquire);
    if (mode == RM_IDLE) {
        StopIdleTask();
        Rediscover(full, lock);
        m_ptrDevices->StopAllDevices();
        StartIdleTask();
    } else if (mode == RM_NONE) {
        Rediscover(full, lock);
    } else {
        // A run is active: discovery waits until the last task has ended,
        // but the tasks of instruments that have gone end now.
        if (full) StopTasksOfRemovedInstruments();
        int want = full ? 2 : 1;
        int cur = m_nDeviceChangePending.load(std::memory_order_acquire);
        while (cur < want &&
               !m_nDeviceChangePending.compare_exchange_weak(cur, want, std::memory_order_acq_rel)) {
        }
        WriteLog("CPlrnTaskManager: device change during a run, discovery deferred");
    }
}

void CPlrnTaskManager::StopTasksOfRemovedInstruments() {
    m_ptrDevices->NoteRemovedInstruments();
    for (auto& [id, task] : m_mapRunningTasks) {
        if (m_ptrDevices->IsDeviceConnected(id) || task->EndReason().reason == RunEnd::InstrumentLost)
            continue;
        WriteLogF("CPlrnTaskManager: instrument %d gone during the run; its task ends", id);
        task->NoteEnd(RunEnd::InstrumentLost, static_cast<std::uint64_t>(id));
        task->RequestStop();
    }
}

void CPlrnTaskManager::Shutdown(TasksLock& lock) {
    m_bRunning.store(false, std::memory_order_release);
    // The idle refresh of an instrument gone silent ends now, not at the
    // silence bound.
    if (m_ptrIdleTask) m_ptrIdleTask->EndWaits();
    // Stop running tasks first, then wait for them without the lock and
    // with a time limit.
    std::vector<TaskPtr> running;
    for (auto& [id, task] : m_mapRunningTasks) running.push_back(task);
    if (!running.empty()) NoteRunEnd(RunEnd::UserStop);
    for (auto& task : running) task->RequestStop();
    if (!running.empty()) {
        lock.unlock();
        const auto deadline = std::chrono::steady_clock::now() + kShutdownTaskWait;
        for (auto& task : running) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!task->WaitFinished(std::max(left, std::chrono::milliseconds(0))))
                WriteLogF("CPlrnTaskManager: task %d did not end at shutdown", task->TaskId());
        }
        lock.lock();
    }
    if (m_ptrScheduler) m_ptrScheduler->Shutdown(kShutdownPoolWait);
    m_mapRunningTasks.clear();
    m_mapFinishedTasks.clear();
    StopIdleTask();
    m_ptrDevices->StopAllDevices();
}

}  // namespace plrn
