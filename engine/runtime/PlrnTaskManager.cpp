/*
 * Runs the measurement library's task control: public calls and device-change callbacks push
 * commands onto a queue, and one scheduler thread, started in the constructor, works through that
 * queue. Client threads guard their checks with atomics and with the manager lock (m_mutexTasks),
 * which the scheduler holds while it handles commands, so lookups use try-locks or bounded waits.
 * StartTask sets the busy flag and then waits on a ticket handshake until the scheduler has
 * handled its start. Task makers and the default instruments live in registries that are never
 * freed. Task callbacks reach the manager only through a shared link that the destructor cuts.
 */
#include "runtime/PlrnTaskManager.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <system_error>
#include <vector>

#include "PlrnLog.h"
#include "runtime/PlrnCountTask.h"
#include "runtime/PlrnLockWithin.h"
#include "runtime/PlrnTaskCatalog.h"
#include "runtime/PlrnTaskManagerShared.h"

namespace plrn {

using namespace taskmanager;

namespace {
using namespace std::chrono_literals;

// How long StartTask waits for the manager lock, and for the scheduler to
// handle its start command.
constexpr auto kStartLockWait = 5s;
// How long StartTask waits for m_nStartHandled to reach its ticket before it withdraws the start
// and returns false.
constexpr auto kStartHandshakeWait = 120s;
// Bound on FindResultTask's wait for the manager lock; past it the lookup returns null.
constexpr auto kResultLookupWait = 2s;

// ---- Process-wide registries ------------------------------------------------
struct MakerRegistry final : CPlrnTaskCatalog {
    std::mutex mutex;
    std::map<std::int32_t, TaskMaker> makers;
    // Assigning through operator[] replaces any earlier maker of the type. An empty maker stays
    // stored, and HasTaskMaker and CreateTask treat it as absent.
    void Add(std::int32_t type, TaskMaker maker) override {
        std::lock_guard<std::mutex> lock(mutex);
        makers[type] = std::move(maker);
    }
};

// The registries below are never destroyed: tasks and teardown at unload
// may still use them.
MakerRegistry& Makers() {
    // The function-local static is initialised once, even when threads race, so every caller gets
    // the same registry.
    static MakerRegistry* registry = new MakerRegistry;
    return *registry;
}

// Holds the instruments that DefaultDeviceAccess hands out; access stays null until
// UseDeviceAccess sets it or the first DefaultDeviceAccess call fills it.
struct AccessSlot {
    std::mutex mutex;
    std::shared_ptr<IPlrnDeviceAccess> access;
};

AccessSlot& DefaultAccess() {
    static AccessSlot* slot = new AccessSlot;
    return *slot;
}
}  // namespace

// Callbacks bound into tasks reach the manager through this link, which the
// teardown cuts: a task that outlives the manager calls into nothing.
struct CPlrnTaskManager::CallbackLink {
    // Callbacks take this mutex shared, so many can run at once. The destructor takes it
    // exclusively, so it waits for any callback in progress before it clears manager.
    std::shared_mutex mutex;
    CPlrnTaskManager* manager = nullptr;
};

// ---- Process-wide settings ---------------------------------------------------

void CPlrnTaskManager::UseDeviceAccess(std::shared_ptr<IPlrnDeviceAccess> devices) {
    AccessSlot& slot = DefaultAccess();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // A null argument empties the slot again, so the next DefaultDeviceAccess makes a fresh device
    // manager access.
    slot.access = std::move(devices);
}

std::shared_ptr<IPlrnDeviceAccess> CPlrnTaskManager::DefaultDeviceAccess() {
    AccessSlot& slot = DefaultAccess();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Made lazily under the slot mutex, so concurrent first callers share one instance.
    if (!slot.access) slot.access = MakeDeviceManagerAccess();
    return slot.access;
}

void CPlrnTaskManager::RegisterTaskMaker(std::int32_t type, TaskMaker maker) {
    Makers().Add(type, std::move(maker));
}

bool CPlrnTaskManager::HasTaskMaker(std::int32_t type) {
    MakerRegistry& r = Makers();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.makers.find(type);
    // A type registered with an empty function counts as having no maker.
    return it != r.makers.end() && static_cast<bool>(it->second);
}

// ---- Construction and teardown ----------------------------------------------

CPlrnTaskManager::CPlrnTaskManager(std::shared_ptr<IPlrnDeviceAccess> devices)
    : m_ptrDevices(std::move(devices)), m_ptrLink(std::make_shared<CallbackLink>()) {
    // A null argument falls back to the device manager directly, not to the process-wide default
    // slot.
    if (!m_ptrDevices) m_ptrDevices = MakeDeviceManagerAccess();
    // The link and the running flag are set before the thread exists, so SchedulerLoop sees both
    // from its first step.
    m_ptrLink->manager = this;
    m_bRunning.store(true, std::memory_order_release);
    m_ptrScheduler = std::make_unique<CPlrnTaskScheduler>();
    try {
        m_threadScheduler = std::thread(&CPlrnTaskManager::SchedulerLoop, this);
    } catch (const std::system_error& e) {
        // If the thread cannot be made, the manager still gets built, but with m_bRunning false
        // StartTask refuses every start.
        m_bRunning.store(false, std::memory_order_release);
        WriteLogF("CPlrnTaskManager: scheduler thread not started: %s", e.what());
    }
    // Queued even when the thread failed to start. Until the scheduler handles it, m_RunMode stays
    // RM_NONE, which StartTask waits out.
    PushCommand(SC_START_IDLE, 0);
}

CPlrnTaskManager::~CPlrnTaskManager() {
    // The analysis reports into this manager: it ends first.
    std::shared_ptr<CPlrnParseCo> analysis;
    {
        std::lock_guard<std::mutex> lock(m_mutexParseCo);
        // Swapped out under m_mutexParseCo and released after the lock is dropped, so the
        // analysis's teardown never runs with that mutex held.
        analysis.swap(m_ptrParseCo);
    }
    analysis.reset();
    PushCommand(SC_QUIT, 0);
    // Aborting a discovery that is under way lets the scheduler thread get back to its queue and
    // reach the quit command.
    if (m_bInDiscovery.load(std::memory_order_acquire)) m_ptrDevices->AbortDiscovery();
    if (m_threadScheduler.joinable()) {
        // A thread that joins itself gets std::system_error, so a destructor running on the
        // scheduler thread detaches it instead.
        if (m_threadScheduler.get_id() == std::this_thread::get_id()) {
            m_threadScheduler.detach();
        } else {
            m_threadScheduler.join();
        }
    }
    {
        // Once this exclusive lock is taken, no callback is running, and every later one finds
        // manager null and does nothing.
        std::unique_lock<std::shared_mutex> lock(m_ptrLink->mutex);
        m_ptrLink->manager = nullptr;
    }
    // The pool goes before the maps and locks, so no body calls back into a
    // destroyed manager.
    if (m_ptrScheduler) m_ptrScheduler->Shutdown(kShutdownPoolWait);
    m_ptrScheduler.reset();
    if (m_ptrIdleTask) {
        m_ptrIdleTask->StopAndWait(kIdleStopWait);
        m_ptrIdleTask.reset();
    }
}

// ---- Busy rule ---------------------------------------------------------------

bool CPlrnTaskManager::IsBusy() const {
    // A pending start counts as busy, so settings calls made between StartTask and the scheduler's
    // handling of the start are refused.
    if (m_bStartPending.load(std::memory_order_acquire)) return true;
    const std::int32_t mode = m_RunMode.load(std::memory_order_acquire);
    return mode != RM_NONE && mode != RM_IDLE;
}

// ---- Commands ----------------------------------------------------------------

void CPlrnTaskManager::PushCommand(std::int32_t cmd, std::int32_t arg) {
    m_queueCommands.push(DeviceCommand{cmd, arg});
    { std::lock_guard<std::mutex> lock(m_mutexQueue); }
    m_cvCommands.notify_one();
}

void CPlrnTaskManager::OnDeviceChanged() {
    // Noted now, not when the command is handled: a discovery that looks at
    // the instruments in between (a client's InitDev, an earlier command's)
    // sees the change, and the command then keeps what it found.
    m_ptrDevices->NoteDeviceChange();
    PushCommand(SC_DEVICE_CHANGED, kDeviceChangeRediscover);
}

// Unlike OnDeviceChanged, no change is noted with the instruments, so a discovery that succeeded
// is kept.
void CPlrnTaskManager::OnDeviceArrived() { PushCommand(SC_DEVICE_CHANGED, kDeviceChangeKeep); }

void CPlrnTaskManager::OnTaskFinished(std::int32_t taskId) {
    if (taskId < 0) {
        WriteLogF("CPlrnTaskManager::OnTaskFinished: task id %d ignored", taskId);
        return;
    }
    PushCommand(SC_TASK_FINISHED, taskId);
}

// m_ProgressMark holds the highest elapsed time reported in the run. A report past it only raises
// the mark and returns. For example, after StartTask resets the mark to 0, a report of 500 ms sets
// it to 500; a later report at or below 500 goes on to the end check.
void CPlrnTaskManager::OnTaskProgress(CPlrnTask* task, std::uint32_t elapsedMs, std::uint64_t /*count*/) {
    if (task == nullptr) return;
    std::uint32_t mark = m_ProgressMark.load(std::memory_order_acquire);
    if (elapsedMs > mark) {
        // If another report raised the mark first, the exchange fails and is not retried; the
        // report still returns without the end check.
        m_ProgressMark.compare_exchange_strong(mark, elapsedMs, std::memory_order_acq_rel);
        return;
    }
    if (task->m_bEndReported.load(std::memory_order_acquire) || task->ShouldContinue()) return;
    // In idle mode an ending task is only marked, and no stop command is pushed.
    if (m_RunMode.load(std::memory_order_acquire) == RM_IDLE) {
        task->m_bEndReported.store(true, std::memory_order_release);
        return;
    }
    // The exchange lets one report win when several race past the check above, so each task gets
    // at most one condition stop.
    if (!task->m_bEndReported.exchange(true, std::memory_order_acq_rel)) {
        NoteRunEnd(RunEnd::Condition);
        PushCommand(SC_STOP, task->m_nTaskId);
    }
}

void CPlrnTaskManager::OnOutOfDiskSpace() { m_bOutOfDiskSpace.store(true, std::memory_order_release); }

// ---- Task control ------------------------------------------------------------

std::uint64_t CPlrnTaskManager::GroupMask(std::int32_t type, std::int32_t index) {
    // Enabled channel bits of a device slot for the type's group; any other type gives 0.
    if (type == RM_T1) return m_ptrDevices->GetT1ChannelEnable(index);
    if (IsTttrGroup(type)) return m_ptrDevices->GetTttrChannelEnable(index);
    if (IsIttrGroup(type)) return m_ptrDevices->GetIttrChannelEnable(index);
    return 0;
}

bool CPlrnTaskManager::StartTask(std::int32_t type) {
    bool ready = false;
    {
        std::lock_guard<std::mutex> lock(m_mutexSettings);
        ready = m_TaskSettings.IsReady(type);
    }
    std::uint64_t mask = 0;
    const bool knownGroup = type == RM_T1 || IsTttrGroup(type) || IsIttrGroup(type);
    if (ready && knownGroup) {
        // Masks of all slots are ORed together, so a start needs at least one enabled channel on
        // any device.
        for (int i = 0; i < kDeviceSlots; ++i) mask |= GroupMask(type, i);
    }
    if (!ready || !knownGroup || mask == 0 || !m_ptrScheduler ||
        !m_bRunning.load(std::memory_order_acquire)) {
        WriteLog("CPlrnTaskManager::StartTask 222222");
        return false;
    }
    TasksLock lock(m_mutexTasks, std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + kStartLockWait;
    for (;;) {
        // Each pass re-locks with the time left. While the mode is still RM_NONE, the lock is
        // dropped for 1 ms so the scheduler can take it and enter idle. At the deadline the loop
        // ends anyway, and the idle check below refuses the start.
        if (!LockWithin(lock, deadline - std::chrono::steady_clock::now())) {
            WriteLog("CPlrnTaskManager::StartTask 333333");
            return false;
        }
        // Right after creation the scheduler may not have entered idle yet.
        if (m_RunMode.load(std::memory_order_acquire) != RM_NONE ||
            std::chrono::steady_clock::now() >= deadline)
            break;
        lock.unlock();
        std::this_thread::sleep_for(1ms);
    }
    // Starts only from idle, and never while another start is pending.
    if (m_RunMode.load(std::memory_order_acquire) != RM_IDLE ||
        m_bStartPending.load(std::memory_order_acquire)) {
        WriteLog("CPlrnTaskManager::StartTask 444444");
        return false;
    }
    // Busy from here on, before the command is queued; a stop from now on
    // belongs to the new run.
    m_bRunStopSent.store(false, std::memory_order_release);
    m_bStartPending.store(true, std::memory_order_release);
    // Released before the handshake, since the scheduler needs the manager lock to handle the
    // start.
    lock.unlock();
    // Resets the progress mark for the new run.
    m_ProgressMark.exchange(0, std::memory_order_acq_rel);

    std::unique_lock<std::mutex> start(m_mutexStart);
    // Each start gets the next ticket. Waiting for m_nStartHandled to reach it means a count left
    // by an earlier start cannot satisfy this one; for example, with 3 requested and 2 handled,
    // the wait goes on.
    const std::uint64_t ticket = ++m_nStartRequested;
    m_bStartCancelled = false;
    PushCommand(SC_START, type);
    if (m_cvStart.wait_for(start, kStartHandshakeWait, [&] { return m_nStartHandled >= ticket; }))
        return true;
    // The scheduler did not get to it: withdraw the start.
    m_bStartCancelled = true;
    WriteLog("CPlrnTaskManager::StartTask 555555");
    return false;
}

void CPlrnTaskManager::StopTask() {
    // Nothing is sent when idle and no start is pending.
    if (m_RunMode.load(std::memory_order_acquire) == RM_IDLE &&
        !m_bStartPending.load(std::memory_order_acquire))
        return;
    // A stop under way is not begun again (a client that keeps calling while
    // the instrument is slow to end would else queue a stop behind a stop).
    if (m_bRunStopSent.exchange(true, std::memory_order_acq_rel)) return;
    // The user-stop reason is noted before the command is queued.
    NoteRunEnd(RunEnd::UserStop);
    PushCommand(SC_STOP, SC_ALL_TASKS);
}

bool CPlrnTaskManager::PauseTask() {
    const std::int32_t mode = m_RunMode.load(std::memory_order_acquire);
    // Only T1, T3, ITTR-T, ITTR-M and g2 runs take a pause; T2 and CO runs get false.
    if (mode != RM_T1 && mode != RM_T3 && mode != RM_ITTR_T && mode != RM_ITTR_M && mode != RM_G2)
        return false;
    PushCommand(SC_PAUSE, SC_ALL_TASKS);
    return true;
}

bool CPlrnTaskManager::ResumeTask() {
    // The modes that may resume are those IsPausableMode accepts.
    if (!IsPausableMode(m_RunMode.load(std::memory_order_acquire))) return false;
    PushCommand(SC_RESUME, SC_ALL_TASKS);
    return true;
}

bool CPlrnTaskManager::IsTaskCompleted() {
    // Returns false rather than waiting while the scheduler holds the manager lock.
    TasksLock lock(m_mutexTasks, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (!m_mapRunningTasks.empty() || IsBusy()) return false;
    lock.unlock();
    WriteLog("IsTaskCompleted()");
    return true;
}

bool CPlrnTaskManager::IsOutOfDiskSpace() const {
    // While busy the flag of the last run is not reported.
    if (IsBusy()) return false;
    return m_bOutOfDiskSpace.load(std::memory_order_acquire);
}

bool CPlrnTaskManager::RunEndReason(CRunEndRecord::Value* end) const {
    *end = CRunEndRecord::Value{};
    if (IsBusy()) return false;
    // When the current run serial is that of the offline analysis and the analysis has not
    // finished, its run is still going on.
    if (m_nOfflineSerial.load() == m_nRunSerial.load() && !m_bOfflineDone.load()) return false;
    *end = m_RunEnd.Get();
    return true;
}

void CPlrnTaskManager::BeginRunEnd() {
    m_RunEnd.Reset();
    m_nRunSerial.fetch_add(1);
}

// ---- Settings -----------------------------------------------------------------

TaskConfigMap* CPlrnTaskManager::GetTypeConfigMap(std::int32_t type) {
    // T2, CO and g2 share one map, so enabling a TTTR index marks all three types at once.
    switch (type) {
        case TT_T1:
            return &m_mapConfigT1;
        case TT_T2:
        case TT_CO:
        case TT_G2:
            return &m_mapConfigTTTR;
        case TT_T3:
            return &m_mapConfigT3;
        case TT_ITTR_T:
            return &m_mapConfigIttrT;
        case TT_ITTR_M:
            return &m_mapConfigIttrM;
        default:
            return nullptr;
    }
}

bool CPlrnTaskManager::EnableT1(std::int32_t index, std::int32_t board, std::int32_t mask) {
    if (IsBusy()) return false;
    const bool ok = m_ptrDevices->SetT1ChannelEnable(index, board, mask);
    // What decides the outcome is the device's combined mask read back after the write, not the
    // write's result. At most one T1 index stays enabled: enabling index 5 after index 2 disables
    // 2's configuration and sets m_PrevT1Index to 5.
    const std::uint64_t whole = m_ptrDevices->GetT1ChannelEnable(index);
    std::lock_guard<std::mutex> lock(m_mutexSettings);
    if (whole != 0) {
        if (m_PrevT1Index >= 0) {
            const auto prev = m_mapConfigT1.find(m_PrevT1Index);
            if (prev != m_mapConfigT1.end()) prev->second.enabled = false;
        }
        m_PrevT1Index = index;
        TaskConfig& c = m_mapConfigT1[index];
        c.index = index;
        c.enabled = true;
    } else {
        const auto it = m_mapConfigT1.find(index);
        if (it != m_mapConfigT1.end()) {
            // m_PrevT1Index is cleared only when the index had a configuration.
            m_PrevT1Index = -1;
            it->second.enabled = false;
        }
    }
    // The write's result is returned, even when the configuration changed regardless.
    return ok;
}

namespace {
// Switching on creates or updates the entry in both maps. Switching off only disables entries that
// exist and never adds one.
void MarkPair(TaskConfigMap& a, TaskConfigMap& b, std::int32_t index, bool on) {
    for (TaskConfigMap* m : {&a, &b}) {
        if (on) {
            TaskConfig& c = (*m)[index];
            c.index = index;
            c.enabled = true;
        } else {
            const auto it = m->find(index);
            if (it != m->end()) it->second.enabled = false;
        }
    }
}
}  // namespace

bool CPlrnTaskManager::EnableTTTR(std::int32_t index, std::int32_t board, std::int32_t mask) {
    if (IsBusy()) return false;
    const bool ok = m_ptrDevices->SetTttrChannelEnable(index, board, mask);
    const bool on = m_ptrDevices->GetTttrChannelEnable(index) != 0;
    std::lock_guard<std::mutex> lock(m_mutexSettings);
    MarkPair(m_mapConfigTTTR, m_mapConfigT3, index, on);
    return ok;
}

bool CPlrnTaskManager::EnableITTR(std::int32_t index, std::int32_t board, std::int32_t mask) {
    if (IsBusy()) return false;
    const bool ok = m_ptrDevices->SetIttrChannelEnable(index, board, mask);
    const bool on = m_ptrDevices->GetIttrChannelEnable(index) != 0;
    std::lock_guard<std::mutex> lock(m_mutexSettings);
    MarkPair(m_mapConfigIttrT, m_mapConfigIttrM, index, on);
    return ok;
}

bool CPlrnTaskManager::SetInterval(std::int32_t ms) {
    // A negative interval is refused. Each connected device gets a write, and a failure on one
    // does not stop the rest. With none connected, the result is true.
    if (IsBusy() || ms < 0) return false;
    bool ok = true;
    for (int i = 0; i < kDeviceSlots; ++i) {
        if (!m_ptrDevices->IsDeviceConnected(i)) continue;
        if (!m_ptrDevices->WriteT1Interval(i, static_cast<std::uint32_t>(ms))) {
            WriteLogF("CPlrnTaskManager::SetInterval: write failed on device %d", i);
            ok = false;
        }
    }
    return ok;
}

// ---- Lookups ----------------------------------------------------------------

CPlrnTaskManager::TaskPtr CPlrnTaskManager::TryRunningTask(std::int32_t id, bool* lockHeld) {
    TasksLock lock(m_mutexTasks, std::try_to_lock);
    // Set true when the try-lock failed. A null result with the flag false means no running task
    // has that id.
    if (lockHeld != nullptr) *lockHeld = !lock.owns_lock();
    if (!lock.owns_lock()) return nullptr;
    const auto it = m_mapRunningTasks.find(id);
    return it == m_mapRunningTasks.end() ? nullptr : it->second;
}

CPlrnTaskManager::TaskPtr CPlrnTaskManager::TryMemoryDataTask(std::int32_t id) {
    TasksLock lock(m_mutexTasks, std::try_to_lock);
    if (!lock.owns_lock()) return nullptr;
    auto it = m_mapRunningTasks.find(id);
    // A running task wins over a finished one with the same id.
    if (it != m_mapRunningTasks.end()) return it->second;
    it = m_mapFinishedTasks.find(id);
    return it == m_mapFinishedTasks.end() ? nullptr : it->second;
}

CPlrnTaskManager::TaskPtr CPlrnTaskManager::FindResultTask(std::int32_t mode) {
    // Quick mode check before locking; it is repeated under the lock because the mode may have
    // changed meanwhile.
    if (GetRunMode() != mode && GetPrevRunMode() != mode) return nullptr;
    TasksLock lock(m_mutexTasks, std::defer_lock);
    if (!LockWithin(lock, kResultLookupWait)) return nullptr;
    const std::int32_t now = GetRunMode();
    if (now == mode && !m_mapRunningTasks.empty()) {
        TaskPtr first;
        std::int32_t firstId = 0;
        for (const auto& [id, task] : m_mapRunningTasks) {
            // Picks the lowest id; running ids {3, 1} give task 1.
            if (!first || id < firstId) {
                first = task;
                firstId = id;
            }
        }
        return first;
    }
    if (now == RM_IDLE && GetPrevRunMode() == mode && !m_mapFinishedTasks.empty()) {
        TaskPtr last;
        std::int32_t lastId = 0;
        for (const auto& [id, task] : m_mapFinishedTasks) {
            if (!last || id > lastId) {
                last = task;
                lastId = id;
            }
        }
        return last;
    }
    return nullptr;
}

// ---- Tasks of a run ----------------------------------------------------------

bool CPlrnTaskManager::RunTasks(std::int32_t type, const TaskConfigMap& configs) {
    for (int i = 0; i < kDeviceSlots; ++i) {
        if (!m_ptrDevices->IsDeviceConnected(i)) continue;
        // The first failed preparation stops preparing later slots, but task creation below still
        // goes on.
        if (!m_ptrDevices->PrepareForRun(i)) break;
    }
    std::vector<const TaskConfig*> ordered;
    for (const auto& [index, config] : configs) ordered.push_back(&config);
    // Sorted by configuration index, so tasks are made and posted in ascending device order
    // whatever order the map iterates in.
    std::sort(ordered.begin(), ordered.end(),
              [](const TaskConfig* a, const TaskConfig* b) { return a->index < b->index; });
    for (const TaskConfig* config : ordered) {
        if (!config->enabled) continue;
        const std::int32_t id = config->index;
        if (id < 0 || id >= kDeviceSlots || !m_ptrDevices->IsDeviceConnected(id)) {
            WriteLogF("CPlrnTaskManager::RunTasks: device %d not connected, no task", id);
            // An index outside the slots, or a device not connected, is noted as a lost
            // instrument; a negative index is reported as 0.
            NoteRunEnd(RunEnd::InstrumentLost, static_cast<std::uint64_t>(id < 0 ? 0 : id));
            continue;
        }
        if (GroupMask(type, id) == 0) continue;  // nothing enabled on this device
        TaskPtr task = CreateTask(type, *config);
        if (!task) continue;
        // A weak pointer, so tasks do not keep the link alive. If the manager is gone, or its link
        // has been cut, the call is dropped.
        std::weak_ptr<CallbackLink> link = m_ptrLink;
        auto withManager = [link](auto&& call) {
            if (auto l = link.lock()) {
                std::shared_lock<std::shared_mutex> guard(l->mutex);
                if (l->manager != nullptr) call(l->manager);
            }
        };
        task->BindCallbacks(
            [withManager](std::int32_t taskId) {
                withManager([&](CPlrnTaskManager* m) { m->OnTaskFinished(taskId); });
            },
            [withManager](CPlrnTask* t, std::uint32_t ms, std::uint64_t count) {
                withManager([&](CPlrnTaskManager* m) { m->OnTaskProgress(t, ms, count); });
            },
            [withManager]() { withManager([](CPlrnTaskManager* m) { m->OnOutOfDiskSpace(); }); });
        task->BindEndCallback([withManager](RunEnd reason, std::uint64_t detail) {
            withManager([&](CPlrnTaskManager* m) { m->NoteRunEnd(reason, detail); });
        });
        // Stored before posting, so the map already holds the task when it starts to run; it is
        // removed again if the pool refuses it.
        m_mapRunningTasks[id] = task;
        if (!m_ptrScheduler->Post(task)) {
            WriteLogF("CPlrnTaskManager::RunTasks: task %d not posted", id);
            m_mapRunningTasks.erase(id);
        }
    }
    // True when at least one task was posted.
    return !m_mapRunningTasks.empty();
}

CPlrnTaskManager::TaskPtr CPlrnTaskManager::CreateTask(std::int32_t type, const TaskConfig& config) {
    // Idle and count types always get a count task, without the registry.
    if (type == TT_IDLE || type == TT_COUNT) return std::make_shared<CPlrnCountTask>(m_ptrDevices);
    TaskMaker maker;
    {
        MakerRegistry& r = Makers();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.makers.find(type);
        // The maker is copied under the registry lock and called after the lock is released, so
        // the lock is not held while the task is built.
        if (it != r.makers.end()) maker = it->second;
    }
    if (!maker) return nullptr;
    try {
        // An exception derived from std::exception is logged and gives null; any other kind passes
        // to the caller.
        return maker(config);
    } catch (const std::exception& e) {
        WriteLogF("CPlrnTaskManager::CreateTask %d: %s", type, e.what());
    }
    return nullptr;
}

}  // namespace plrn
