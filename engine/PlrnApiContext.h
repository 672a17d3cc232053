// The process-wide API context: the API lock and the initialisation state.
#pragma once

#include <atomic>
#include <mutex>

namespace plrn {

class CPlrnApiContext {
public:
    // The one context of the process, made on first use.
    static CPlrnApiContext* GetInstance();

    std::mutex ApiMutex;                   // the API lock (not recursive)
    std::atomic<bool> m_bInitDone{false};  // set by the first InitDll that completed
    std::atomic<bool> m_bShutDown{false};  // set by UnInitDll: no re-initialisation
};

}  // namespace plrn
