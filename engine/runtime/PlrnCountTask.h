// The idle counting task: while no measurement runs it refreshes every
// connected instrument's sync and channel status cache every 100 ms.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/PlrnDeviceAccess.h"
#include "runtime/PlrnTask.h"

namespace plrn {

class CPlrnCountTask : public CPlrnTask {
public:
    static constexpr int kDeviceSlots = 8;
    static constexpr int kPollPeriodMs = 100;

    // Polls the instruments of the task manager's device access.
    CPlrnCountTask();
    explicit CPlrnCountTask(std::shared_ptr<IPlrnDeviceAccess> devices, int periodMs = kPollPeriodMs);
    ~CPlrnCountTask() override;

    // Starts the poll thread and returns at once.
    void Run() override;
    // Ends the poll loop and joins its thread (TS_FINISHED afterwards).
    void Stop() override;

private:
    void PollLoop();

    std::shared_ptr<IPlrnDeviceAccess> m_ptrDevices;
    int m_nPeriodMs;
    std::mutex m_mutexRun;  // serialises Run and Stop
    std::mutex m_mutexWake;
    std::condition_variable m_cvWake;
    bool m_bRunning = false;  // guarded by m_mutexWake
    std::thread m_threadPoll;
};

}  // namespace plrn
