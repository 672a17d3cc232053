// The task manager: scheduler thread and command queue, task thread pool,
// run modes, the idle counting task, task settings and configurations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "ConcurrentQueue.h"
#include "PlrnDeviceChange.h"
#include "correlation/PlrnStrategy.h"
#include "runtime/PlrnDeviceAccess.h"
#include "runtime/PlrnTask.h"
#include "runtime/PlrnTaskCatalog.h"
#include "runtime/PlrnTaskScheduler.h"
#include "runtime/PlrnTaskSettings.h"

namespace plrncrtn {
class ICoincidenceSource;
}

namespace plrn {

class CPlrnCountTask;
class CPlrnParseCo;

// The time unit (ps) of the coincidence engine's T2 decoding for a model:
// 16, 64, or 1 for models whose T2 unit is their own resolution.
std::int32_t CoincidenceUnitPs(std::int32_t typeCode);

// One scheduler command: a code and its argument.
struct DeviceCommand {
    std::int32_t cmd = 0;
    std::int32_t arg = 0;
};

enum SchedulerCode : std::int32_t {
    SC_START = 1,          // arg: task type
    SC_STOP = 2,           // arg: task id or SC_ALL_TASKS
    SC_TASK_FINISHED = 3,  // arg: task id
    SC_PAUSE = 4,
    SC_RESUME = 5,
    SC_QUIT = 6,
    SC_START_IDLE = 7,
    SC_DEVICES_READY = 8,
    SC_DEVICE_CHANGED = 9,  // arg: kDeviceChangeKeep or kDeviceChangeRediscover
};
constexpr std::int32_t SC_ALL_TASKS = 256;

// Arguments of SC_DEVICE_CHANGED.
constexpr std::int32_t kDeviceChangeKeep = 0;        // keep a discovery that succeeded
constexpr std::int32_t kDeviceChangeRediscover = 1;  // forget the instruments, discover again

enum RunMode : std::int32_t {
    RM_NONE = 0,  // nothing started yet
    RM_T1 = 1,
    RM_T2 = 2,
    RM_T3 = 3,
    RM_CO = 4,
    RM_ITTR_T = 6,
    RM_ITTR_M = 7,
    RM_G2 = 8,
    RM_IDLE = 16,  // only the idle counting task runs
};

class CPlrnTaskManager final : public IPlrnDeviceChangeSink {
public:
    using SchedulerCommand = DeviceCommand;
    using TaskPtr = std::shared_ptr<CPlrnTask>;
    using TaskMaker = std::function<TaskPtr(const TaskConfig&)>;
    using TaskMap = std::unordered_map<std::int32_t, TaskPtr>;

    static constexpr int kDeviceSlots = 8;

    // ---- Process-wide object -------------------------------------------
    // The manager of the process, made on first use with the library's task
    // types registered; null after DestroyInstance (the getter is not
    // re-armed). Defined with the task catalog (engine/PlrnTaskCatalog.cpp).
    static CPlrnTaskManager* GetInstance();
    static CPlrnTaskManager* PeekInstance();
    static void DestroyInstance();
    // Pushes a command to the process manager if it exists and is not being
    // torn down; safe from any thread at any time (device manager callbacks).
    static void PostToProcessManager(std::int32_t cmd, std::int32_t arg);
    // The instruments the process manager will use; must be called before
    // its first GetInstance (tests). Default: the device manager.
    static void UseDeviceAccess(std::shared_ptr<IPlrnDeviceAccess> devices);
    static std::shared_ptr<IPlrnDeviceAccess> DefaultDeviceAccess();

    // ---- Task types ------------------------------------------------------
    // Makers of measurement tasks by task type (process-wide); a type
    // without a maker starts nothing. See PlrnTask.h.
    static void RegisterTaskMaker(std::int32_t type, TaskMaker maker);
    static bool HasTaskMaker(std::int32_t type);

    explicit CPlrnTaskManager(std::shared_ptr<IPlrnDeviceAccess> devices);
    CPlrnTaskManager(const CPlrnTaskManager&) = delete;
    CPlrnTaskManager& operator=(const CPlrnTaskManager&) = delete;
    // Quit command, scheduler join, task pool join.
    ~CPlrnTaskManager() override;

    // ---- Busy rule -------------------------------------------------------
    // A measurement runs or a start is on its way. Never waits.
    bool IsBusy() const;
    std::int32_t GetRunMode() const { return m_RunMode.load(std::memory_order_acquire); }
    std::int32_t GetPrevRunMode() const { return m_PrevRunMode.load(std::memory_order_acquire); }

    // ---- Task control (the exports hold the API lock) ---------------------
    // True when the scheduler handled the start (also when no task could be
    // made); false when refused.
    bool StartTask(std::int32_t type);
    // Unless idle: one stop command for every task. A stop already sent for
    // the current run is not sent again: the run ends within one bound from
    // the first.
    void StopTask();
    // Pause/resume commands in the run modes that allow them; false otherwise.
    bool PauseTask();
    bool ResumeTask();
    // True when no task is left and the library is not busy; false also
    // while the scheduler holds the manager lock.
    bool IsTaskCompleted();
    // Out-of-disk flag of the last run (false while busy).
    bool IsOutOfDiskSpace() const;
    // Why the last run (a start, or an offline analysis) ended; false, with
    // no reason, while it is still going on.
    bool RunEndReason(CRunEndRecord::Value* end) const;
    // Notes why the current run ends (see runtime/PlrnRunEnd.h).
    void NoteRunEnd(RunEnd reason, std::uint64_t detail = 0) { m_RunEnd.Note(reason, detail); }

    // ---- Commands and callbacks -----------------------------------------
    void PushCommand(std::int32_t cmd, std::int32_t arg);
    // Hot-plug: the set of instruments changed. Discovery runs on the
    // scheduler thread while idle; during a run it waits until the run ends.
    void OnDeviceChanged() override;  // forget and discover again
    void OnDeviceArrived() override;  // keep a discovery that succeeded
    void OnTaskFinished(std::int32_t taskId);
    void OnTaskProgress(CPlrnTask* task, std::uint32_t elapsedMs, std::uint64_t count);
    void OnOutOfDiskSpace();

    // ---- Settings (the setter exports hold the API lock) ------------------
    bool EnableT1(std::int32_t index, std::int32_t board, std::int32_t mask);
    bool EnableTTTR(std::int32_t index, std::int32_t board, std::int32_t mask);
    bool EnableITTR(std::int32_t index, std::int32_t board, std::int32_t mask);
    // The T1 interval on every board of every connected instrument; false
    // while busy or when a write failed.
    bool SetInterval(std::int32_t ms);

    // Settings and configurations are guarded by their own lock; hold it
    // (LockSettings) around Settings() and GetTypeConfigMap().
    std::unique_lock<std::mutex> LockSettings() { return std::unique_lock<std::mutex>(m_mutexSettings); }
    TaskSettings& Settings() { return m_TaskSettings; }
    // The configuration map of a task type; null for types without one.
    TaskConfigMap* GetTypeConfigMap(std::int32_t type);

    // ---- Task lookups of the data exports ---------------------------------
    // Running task of a device index; *lockHeld is set when the manager lock
    // was held (nothing looked up). Never waits.
    TaskPtr TryRunningTask(std::int32_t id, bool* lockHeld);
    // Running task of the index, else its finished task; never waits.
    TaskPtr TryMemoryDataTask(std::int32_t id);
    // The result task of a run mode (T1, g2): the first running task in that
    // mode, or after the run the finished task with the highest id.
    TaskPtr FindResultTask(std::int32_t mode);

    // ---- Coincidence set-up and results --------------------------------------
    // With the API lock held: 0, or 4098 while busy (nothing changed then).
    int DmtchInitialize(std::int32_t dev, std::int32_t board);
    int DmtchModeSelection(std::int32_t dev, std::int32_t mode);
    // With the API lock held. Makes the channels absolute on the VN3820,
    // picks the resolution of the model (unless mode 1), stores the strategy
    // and enables its channels for the recording: 0, 4099 for channels the
    // instrument cannot have, 4098 when the enabling was refused (then
    // nothing is stored and no channel bit kept).
    int DmtchAddStrategy(std::int32_t id, const std::int32_t* channels, std::int32_t count,
                         std::int32_t window, float timeLimitS, std::int32_t resolution, float coarsePeriod,
                         std::int32_t mode);
    // Counts of the current result source (offline analysis or live task),
    // refreshed first; 0 when there is none or the manager lock is held.
    std::uint64_t DmtchStrategyCount(std::uint32_t id);
    // Singles of the coincidence board into counts[0..15] (0..7 on the
    // VN3820), silent channels left as they were: 0, or 4099 when there is
    // no source or the manager lock is held.
    int DmtchChannelCounts(std::uint64_t* counts);
    // Offline: last start minus first start of a strategy at the last
    // refresh; 0 otherwise.
    std::uint64_t DmtchTotalTime(std::int32_t id);
    // With the API lock held: 0 when the analysis was started, 4098 when
    // refused.
    int DmtchStartOffLine(const std::string& name);
    // Completion of the offline analysis and its progress (left untouched
    // while the manager lock is held, and then false).
    bool DmtchOfflineCompleted(std::int32_t* progress);
    // Ends the analysis's reading and workers and joins its reader; takes no
    // lock that another export waits on.
    void DmtchStopOffLine();
    std::int32_t DmtchDevice() const { return m_DmtchDevice.load(); }
    std::shared_ptr<CPlrnParseCo> OfflineAnalysis() const;

    const std::shared_ptr<IPlrnDeviceAccess>& Devices() const { return m_ptrDevices; }
    bool IsDeviceChangePending() const { return m_nDeviceChangePending.load(std::memory_order_acquire) != 0; }

private:
    using TasksLock = std::unique_lock<std::mutex>;
    struct CallbackLink;

    void SchedulerLoop();
    void Handle(const DeviceCommand& c, TasksLock& lock);
    void HandleStart(std::int32_t type, TasksLock& lock);
    void HandleTaskFinished(std::int32_t id, TasksLock& lock);
    void HandleDeviceChanged(std::int32_t arg, TasksLock& lock);
    // During a run: the tasks of instruments that have gone end now.
    void StopTasksOfRemovedInstruments();
    // A new run (a start or an offline analysis) begins: its end is not known.
    void BeginRunEnd();
    void ReturnToIdle(TasksLock& lock);
    void Rediscover(bool full, TasksLock& lock);
    bool RunTasks(std::int32_t type, const TaskConfigMap& configs);
    TaskPtr CreateTask(std::int32_t type, const TaskConfig& config);
    bool StartIdleTask();
    void StopIdleTask();
    void StopTasks(const DeviceCommand& c, TasksLock& lock);
    void PauseTasks();
    void ResumeTasks();
    void Shutdown(TasksLock& lock);
    std::uint64_t GroupMask(std::int32_t type, std::int32_t index);
    void ClearEnabled(std::int32_t mode);
    // The coincidence result source of the current run mode; manager lock held.
    std::shared_ptr<plrncrtn::ICoincidenceSource> CoincidenceSource();

    std::shared_ptr<IPlrnDeviceAccess> m_ptrDevices;
    std::shared_ptr<CallbackLink> m_ptrLink;

    std::atomic<bool> m_bRunning{false};
    std::atomic<int> m_nDeviceChangePending{0};  // 0 none, 1 keep, 2 rediscover
    std::atomic<bool> m_bOutOfDiskSpace{false};
    std::atomic<bool> m_bStartPending{false};
    std::atomic<bool> m_bRunStopSent{false};  // StopTask sent its command for this run
    std::atomic<bool> m_bInDiscovery{false};
    std::atomic<std::int32_t> m_PrevRunMode{RM_NONE};
    std::atomic<std::int32_t> m_RunMode{RM_NONE};
    std::atomic<std::uint32_t> m_ProgressMark{0};

    // Why the last run ended; m_nRunSerial counts the runs, so that a late
    // report of an earlier one (an offline analysis) changes nothing.
    CRunEndRecord m_RunEnd;
    std::atomic<std::uint64_t> m_nRunSerial{0};
    // The serial of the last offline analysis, and whether the client stopped it.
    std::atomic<std::uint64_t> m_nOfflineSerial{~std::uint64_t(0)};

    std::unique_ptr<CPlrnTaskScheduler> m_ptrScheduler;
    std::shared_ptr<CPlrnCountTask> m_ptrIdleTask;  // scheduler thread only

    std::mutex m_mutexSettings;
    TaskSettings m_TaskSettings;
    TaskConfigMap m_mapConfigT1, m_mapConfigTTTR, m_mapConfigT3, m_mapConfigIttrT, m_mapConfigIttrM;
    std::int32_t m_PrevT1Index = -1;

    // The manager lock: held by the scheduler while it handles commands.
    mutable std::mutex m_mutexTasks;
    TaskMap m_mapRunningTasks;
    TaskMap m_mapFinishedTasks;

    ConcurrentQueue<DeviceCommand> m_queueCommands;
    std::mutex m_mutexQueue;
    std::condition_variable m_cvCommands;

    // Start handshake.
    std::mutex m_mutexStart;
    std::condition_variable m_cvStart;
    std::uint64_t m_nStartRequested = 0;
    std::uint64_t m_nStartHandled = 0;
    bool m_bStartCancelled = false;

    std::thread m_threadScheduler;

    // Coincidence set-up (API lock), its offline analysis (replaced with the
    // API lock and the manager lock held) and the analysis's reports.
    std::atomic<std::int32_t> m_DmtchDevice{-1};
    std::atomic<std::int32_t> m_DmtchBoard{0};
    std::atomic<std::int32_t> m_DmtchMode{0};
    std::uint16_t m_CoChannelMask = 0;
    // Replaced under the manager lock and m_mutexParseCo; read under either.
    std::shared_ptr<CPlrnParseCo> m_ptrParseCo;
    mutable std::mutex m_mutexParseCo;
    std::atomic<bool> m_bOfflineDone{false};
    std::atomic<std::int32_t> m_OfflineProgress{0};
};

}  // namespace plrn
