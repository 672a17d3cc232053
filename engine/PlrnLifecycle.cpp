#include "PlrnLifecycle.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "PlrnApiContext.h"
#include "PlrnExportGate.h"
#include "PlrnLog.h"
#include "PlrnRecords.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"
#include "runtime/PlrnTaskManager.h"
#include "runtime/PlrnTickTimer.h"
#include "usb/PlrnUsb.h"
#include "usb/PlrnUsbHotplug.h"

namespace plrn {

namespace {

// How long UnInitDll waits for the exports other threads are inside.
constexpr std::chrono::milliseconds kExportsLeaveLimit{30000};

// The USB hot-plug watch of the library. Never destroyed: the library's
// teardown empties it, in its own order.
struct WatchSlot {
    std::mutex mutex;
    std::unique_ptr<CPlrnUsbHotplugWatch> watch;
};

WatchSlot& Watch() {
    static WatchSlot* slot = new WatchSlot;
    return *slot;
}

void StartHotplugWatch(IPlrnDeviceChangeSink* sink) {
    WatchSlot& s = Watch();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.watch || sink == nullptr) return;
    auto watch = std::make_unique<CPlrnUsbHotplugWatch>(sink);
    if (!watch->Start()) return;  // no USB backend: nothing to watch
    s.watch = std::move(watch);
}

// No sink call runs after this returns.
void StopHotplugWatch() {
    std::unique_ptr<CPlrnUsbHotplugWatch> watch;
    {
        WatchSlot& s = Watch();
        std::lock_guard<std::mutex> lock(s.mutex);
        watch = std::move(s.watch);
    }
    if (watch) watch->Stop();
}

// What the device manager calls after every USB registration.
void SetDevicesReadyHandler(std::function<void()> handler) {
    if (CPlrnDeviceManager* dm = CPlrnDeviceManager::PeekInstance())
        dm->SetDevicesReadyHandler(std::move(handler));
}

// What UnInitDll did not destroy goes at unload, in the same order.
void DestroyProcessObjects() {
    StopHotplugWatch();
    SetDevicesReadyHandler(nullptr);
    CPlrnTaskManager::DestroyInstance();
    CPlrnDeviceManager::DestroyInstance();
    CPlrnTickTimer::DestroyInstance();
    // The USB access layer with its thread (libusb: its context; emulator:
    // its connection), now that no device handle is held any more.
    usb::ReleaseBackend();
    // The recycled block buffers: no recording is left to use them.
    EmptyBlockPool();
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
    CPlrnDeviceManager* devices = CPlrnDeviceManager::GetInstance();
    CPlrnTaskManager* tasks = CPlrnTaskManager::GetInstance();
    if (tasks == nullptr) return PLRN_E_INIT;
    // Stale input of idle USB instruments is read empty (never while a run streams).
    if (devices != nullptr && !tasks->IsBusy()) devices->DrainUsbInput();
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
    // Exports other threads are inside finish on live objects; later calls
    // wait at the gate until the teardown is over.
    static std::atomic<bool> s_leftInMemory{false};
    if (s_leftInMemory.load()) return PLRN_OK;
    // A discovery under way (an InitDev of another thread) gives up at once:
    // its waits on the instruments end, and it probes nothing more.
    if (CPlrnDeviceManager* devices = CPlrnDeviceManager::PeekInstance()) devices->AbortDiscovery();
    CPlrnExportGate& gate = CPlrnExportGate::Instance();
    if (!gate.Close(kExportsLeaveLimit)) {
        s_leftInMemory.store(true);
        // Freeing now would pull the objects from under those calls: they
        // stay until the process ends.
        WriteLogF("UnInitDll: %d calls still inside after %lld s; the library stays in memory", gate.Inside(),
                  static_cast<long long>(kExportsLeaveLimit.count() / 1000));
        gate.Closed();
        return PLRN_OK;
    }
    // Destroyed once per process, in order: task manager, device manager,
    // tick timer (its thread is woken and joined before it is freed).
    DestroyProcessObjects();
    gate.Closed();
    return PLRN_OK;
}

}  // namespace plrn
