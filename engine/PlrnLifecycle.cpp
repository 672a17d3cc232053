#include "PlrnLifecycle.h"

#include <mutex>

#include "PlrnApiContext.h"
#include "PlrnLog.h"
#include "PlrnStatus.h"
#include "runtime/PlrnDeviceAccess.h"
#include "runtime/PlrnTaskManager.h"
#include "runtime/PlrnTickTimer.h"

namespace plrn {

namespace {
// What UnInitDll did not destroy goes at unload, in the same order.
void DestroyProcessObjects() {
    StopHotplugWatch();
    SetDevicesReadyHandler(nullptr);
    CPlrnTaskManager::DestroyInstance();
    DestroyDeviceManager();
    CPlrnTickTimer::DestroyInstance();
}

struct UnloadTeardown {
    ~UnloadTeardown() { DestroyProcessObjects(); }
};

void ArmUnloadTeardown() { static UnloadTeardown teardown; }
}  // namespace

int LibraryInit() {
    CPlrnApiContext* ctx = CPlrnApiContext::GetInstance();
    if (ctx == nullptr || ctx->m_bShutDown.load()) {
        WriteLog("InitDll refused: the library was shut down in this process");
        return PLRN_E_INIT;
    }
    // Process-wide objects, made on the first call: the tick timer with its
    // thread, the device manager, the task manager (scheduler thread, task
    // pool, idle counting task).
    CPlrnTickTimer::GetInstance();
    EnsureDeviceManager();
    CPlrnTaskManager* tasks = CPlrnTaskManager::GetInstance();
    if (tasks == nullptr) return PLRN_E_INIT;
    // Stale input of idle USB instruments is read empty (never while a run streams).
    if (!tasks->IsBusy()) DrainUsbInput();
    ArmUnloadTeardown();
    static std::once_flag wired;
    std::call_once(wired, [tasks] {
        // USB registrations and hot-plug changes reach the scheduler.
        SetDevicesReadyHandler([] { CPlrnTaskManager::PostToProcessManager(SC_DEVICES_READY, 0); });
        StartHotplugWatch(tasks);
    });
    if (ctx->m_bInitDone.load()) return PLRN_OK;
    ctx->m_bInitDone.store(true);
    WriteLog("InitDll done");
    return PLRN_OK;
}

int LibraryShutdown() {
    CPlrnApiContext* ctx = CPlrnApiContext::GetInstance();
    if (ctx != nullptr && !ctx->m_bShutDown.exchange(true)) WriteLog("UnInitDll");
    // Destroyed once per process, in order: task manager, device manager,
    // tick timer (its thread is woken and joined before it is freed).
    DestroyProcessObjects();
    return PLRN_OK;
}

}  // namespace plrn
