// The task catalog: which measurement tasks the library runs, by task type,
// and the process's task manager made with them. A task type without a
// maker starts no task (the scheduler returns to idle).
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "PlrnProcessObject.h"
#include "recording/PlrnRecordingTasks.h"
#include "runtime/PlrnTaskManager.h"
#include "t1/PlrnT1Task.h"

namespace plrn {

namespace {

// Registers the library's tasks; a maker installed earlier (a test's own)
// is kept.
class StandardTasks final : public CPlrnTaskCatalog {
public:
    void Add(std::int32_t type, TaskMaker maker) override {
        if (!CPlrnTaskManager::HasTaskMaker(type))
            CPlrnTaskManager::RegisterTaskMaker(type, std::move(maker));
    }
};

void RegisterStandardTaskMakers() {
    StandardTasks catalog;
    // T2, T3, coincidence, ITTR-T, ITTR-M, g2.
    RegisterRecordingTaskMakers(catalog);
    catalog.Add(TT_T1, [](const TaskConfig& c) { return std::make_shared<CPlrnT1Task>(c); });
}

ProcessObject<CPlrnTaskManager>& ManagerHolder() {
    static ProcessObject<CPlrnTaskManager> holder;
    return holder;
}

// Guards posts from outside callbacks against the teardown of the manager.
struct PostGate {
    std::shared_mutex mutex;
    bool closed = false;
};
PostGate& Posts() {
    static PostGate* gate = new PostGate;  // never destroyed
    return *gate;
}

}  // namespace

CPlrnTaskManager* CPlrnTaskManager::GetInstance() {
    static std::once_flag standard;
    std::call_once(standard, RegisterStandardTaskMakers);
    return ManagerHolder().Get([] { return new CPlrnTaskManager(DefaultDeviceAccess()); });
}

CPlrnTaskManager* CPlrnTaskManager::PeekInstance() { return ManagerHolder().Peek(); }

void CPlrnTaskManager::DestroyInstance() {
    {
        PostGate& g = Posts();
        std::unique_lock<std::shared_mutex> lock(g.mutex);
        g.closed = true;  // in-flight posts have finished; later ones do nothing
    }
    ManagerHolder().Destroy();
}

void CPlrnTaskManager::PostToProcessManager(std::int32_t cmd, std::int32_t arg) {
    PostGate& g = Posts();
    std::shared_lock<std::shared_mutex> lock(g.mutex);
    if (g.closed) return;
    if (CPlrnTaskManager* m = ManagerHolder().Peek()) m->PushCommand(cmd, arg);
}

}  // namespace plrn
