#include "PlrnLifecycle.h"

#include "PlrnApiContext.h"
#include "PlrnLog.h"
#include "PlrnStatus.h"

namespace plrn {

int LibraryInit() {
    CPlrnApiContext* ctx = CPlrnApiContext::GetInstance();
    if (ctx == nullptr || ctx->m_bShutDown.load()) {
        WriteLog("InitDll refused: the library was shut down in this process");
        return PLRN_E_INIT;
    }
    // Process-wide objects (tick timer, device manager, task manager) are
    // made here on first use as they join the library.
    if (ctx->m_bInitDone.load()) return PLRN_OK;
    ctx->m_bInitDone.store(true);
    WriteLog("InitDll done");
    return PLRN_OK;
}

int LibraryShutdown() {
    CPlrnApiContext* ctx = CPlrnApiContext::GetInstance();
    if (ctx != nullptr && !ctx->m_bShutDown.exchange(true)) WriteLog("UnInitDll");
    // Destroyed once per process, in order: task manager, device manager,
    // tick timer.
    return PLRN_OK;
}

}  // namespace plrn
