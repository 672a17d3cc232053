// The task base shared by every measurement of the library.
//
// How a task plugs into the runtime
// ---------------------------------
// 1. Derive from CPlrnTask; give the class a constructor taking
//    `const TaskConfig&` and pass the configuration to the base constructor
//    (it copies the collection time and the task id = device index, and keeps
//    the whole configuration in m_Config).
// 2. Implement Run() (the body, executed on a thread of the task pool) and
//    Stop() (called on the scheduler thread; must only ask the body to end and
//    must not wait for it). Override Pause/Resume/StopDevice/ShouldContinue/
//    IsEndOfData/GetCollectTimes/GetFileName/OnTimer as the task needs.
// 3. In Run(), after the working phase began: m_State = TS_RUNNING and
//    SubscribeTicks(); call MarkDeviceStarted() once the instrument was told
//    to start; call ReportProgress(count) once per loop turn. When leaving:
//    UnsubscribeTicks() as the first step after the loop, clean up, then
//    FinishRun(outOfDisk) as the last step. FinishRun sets TS_FINISHED and
//    calls the finished (and, when asked, the out-of-disk) callback exactly
//    once. Every exit counts: if Run() returns or throws without FinishRun,
//    the runtime stops the instrument (when MarkDeviceStarted was called),
//    unsubscribes, logs the fact and finishes the task itself.
//    Before FinishRun, say why the run ends when the task itself knows:
//    NoteEnd(RunEnd::..., detail) for a failure, or RunEnd::Condition when it
//    met its own limit without being stopped (the manager notes the stops it
//    sends). See runtime/PlrnRunEnd.h.
// 4. Register a maker for the task type in RegisterStandardTaskMakers()
//    (engine/PlrnTaskCatalog.cpp, or a register function of the task's
//    folder that it calls, as recording/PlrnRecordingTasks.cpp does):
//        registry.Add(TT_T2, [](const TaskConfig& c) {
//            return std::make_shared<CPlrnT2Task>(c); });
//    The scheduler makes one task per enabled, connected device of the
//    started type through it; a type without a maker starts nothing.
// 5. Memory data: PushMemoryData(block) keeps the newest 1024 blocks; the
//    GetMemoryData export pops them through GetMemoryData().
//
// Thread rules: Run on a pool thread; Stop/Pause/Resume on the scheduler
// thread; OnTimer on the tick thread; the getters on callers of the exports.
// The shared fields below are atomics for that reason.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "PlrnRecords.h"
#include "runtime/PlrnMemoryData.h"
#include "runtime/PlrnRunEnd.h"
#include "runtime/PlrnSubscriber.h"
#include "runtime/PlrnTaskSettings.h"

namespace plrn {

enum TaskState : std::int32_t {
    TS_NEW = 0,  // made; Run has not reached its working phase
    TS_RUNNING = 1,
    TS_PAUSED = 2,
    TS_FINISHED = 3,  // Run ended its working phase
};

class CPlrnTask : public PlrnSubscriber {
public:
    using FinishedCallback = std::function<void(std::int32_t taskId)>;
    using ProgressCallback =
        std::function<void(CPlrnTask* task, std::uint32_t elapsedMs, std::uint64_t count)>;
    using OutOfDiskCallback = std::function<void()>;
    using EndCallback = std::function<void(RunEnd reason, std::uint64_t detail)>;

    // The idle counting task: every field zero, task id 0.
    CPlrnTask();
    // A measurement task: collection time and task id from the configuration.
    explicit CPlrnTask(const TaskConfig& config);
    CPlrnTask(const CPlrnTask&) = delete;
    CPlrnTask& operator=(const CPlrnTask&) = delete;
    ~CPlrnTask() override;

    // Adds the tick to the elapsed time unless paused.
    void OnTimer(std::uint32_t elapsedMs) override;

    // Pushes the task's settings into the instrument before the run.
    virtual bool Configure();
    // The task body.
    virtual void Run() = 0;
    // Asks the task to end; never waits for the body.
    virtual void Stop() = 0;
    // Stop, once: a task that was asked to stop already is not stopped
    // again (its stop command may still be on its way to a silent
    // instrument). What the task manager calls; true when it stopped now.
    bool RequestStop();
    // TS_RUNNING -> TS_PAUSED; false in any other state.
    virtual bool Pause();
    // TS_PAUSED -> TS_RUNNING; false in any other state.
    virtual bool Resume();
    // Sends the instrument's stop command for this task's mode.
    virtual bool StopDevice();
    // Stop, then wait until TS_FINISHED, at most `limit`; true when finished.
    virtual bool StopAndWait(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The end test: false once the task's end condition is met.
    virtual bool ShouldContinue();
    // The instrument's data stream for this task has ended.
    virtual bool IsEndOfData();
    // Oldest block of the memory-data queue as a new record; null when empty.
    virtual MemoryData* GetMemoryData();
    // Collection time so far in ms.
    virtual std::uint64_t GetCollectTimes();
    // Name of the data file being written.
    virtual std::string GetFileName();
    // Counter of the count end mode.
    virtual std::uint64_t GetEndCount();
    virtual void SetConfig(const TaskConfig& config);

    // Keeps one block for GetMemoryData (the newest 1024 stay).
    void PushMemoryData(const KvtmDataPtr& block);

    // Bound by the task manager before the task is posted.
    void BindCallbacks(FinishedCallback finished, ProgressCallback progress, OutOfDiskCallback outOfDisk);
    void BindEndCallback(EndCallback end) { m_fnEnd = std::move(end); }

    // Why this task's run ends (see runtime/PlrnRunEnd.h): kept by the task
    // (its first failure, else its first other reason) and handed to the
    // bound end callback. Any thread.
    void NoteEnd(RunEnd reason, std::uint64_t detail = 0);
    CRunEndRecord::Value EndReason() const { return m_End.Get(); }

    // Runs the body on the calling (pool) thread; makes sure every exit
    // reports the task finished. Used by the task pool.
    void Execute();

    // Waits until TS_FINISHED, at most `limit`.
    bool WaitFinished(std::chrono::milliseconds limit) const;
    bool IsFinishReported() const { return m_bFinishReported.load(std::memory_order_acquire); }
    std::int32_t TaskId() const { return m_nTaskId; }
    TaskState State() const { return static_cast<TaskState>(m_State.load(std::memory_order_acquire)); }
    const TaskConfig& Config() const { return m_Config; }

    std::atomic<std::uint32_t> m_nCollectTimeMs{0};
    std::atomic<std::uint32_t> m_nElapsedMs{0};
    std::atomic<std::uint32_t> m_nOverdueTicks{0};
    const std::int32_t m_nTaskId;
    std::atomic<std::int32_t> m_State{TS_NEW};
    std::atomic<bool> m_bEndReported{false};
    std::atomic<bool> m_bPaused{false};

protected:
    // Calls the progress callback with the elapsed time and `count`.
    void ReportProgress(std::uint64_t count);
    // Sets TS_FINISHED and reports the end once (the out-of-disk callback
    // too when `outOfDisk`). Safe to call more than once.
    void FinishRun(bool outOfDisk = false);
    // The instrument was started for this task: a body that leaves without
    // FinishRun then gets StopDevice from the runtime. Sequentially
    // consistent: a stop request is matched against it from another thread.
    void MarkDeviceStarted() { m_bDeviceStarted.store(true); }
    bool DeviceStarted() const { return m_bDeviceStarted.load(); }
    // Subscribe to / unsubscribe from the process tick timer (no-ops when it
    // does not exist).
    void SubscribeTicks();
    void UnsubscribeTicks();

    // The task's own copy of its configuration.
    TaskConfig m_Config;
    MemoryDataQueue m_MemoryQueue;

    FinishedCallback m_fnFinished;
    ProgressCallback m_fnProgress;
    OutOfDiskCallback m_fnOutOfDisk;
    EndCallback m_fnEnd;
    CRunEndRecord m_End;

private:
    std::atomic<bool> m_bFinishReported{false};
    std::atomic<bool> m_bStopAsked{false};
    std::atomic<bool> m_bDeviceStarted{false};
    std::atomic<bool> m_bSubscribed{false};
};

}  // namespace plrn
