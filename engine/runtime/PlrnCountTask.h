// The idle counting task: while no measurement runs it refreshes every
// connected instrument's sync and channel status cache every 100 ms. An
// instrument whose refresh fails is asked less and less often (every
// second period, every fourth, ... up to kMaxSkippedPolls skipped), and
// every period again once a refresh succeeds.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "WaitStop.h"
#include "runtime/PlrnDeviceAccess.h"
#include "runtime/PlrnTask.h"

namespace plrn {

class CPlrnCountTask : public CPlrnTask {
public:
    static constexpr int kDeviceSlots = 8;
    static constexpr int kPollPeriodMs = 100;
    static constexpr int kMaxSkippedPolls = 31;

    // Polls the instruments of the task manager's device access.
    CPlrnCountTask();
    explicit CPlrnCountTask(std::shared_ptr<IPlrnDeviceAccess> devices, int periodMs = kPollPeriodMs);
    ~CPlrnCountTask() override;

    // Starts the poll thread and returns at once.
    void Run() override;
    // Ends the poll loop and joins its thread (TS_FINISHED afterwards).
    void Stop() override;
    // The library's shutdown: a refresh under way gives up its waits on the
    // instrument at once (WaitStop), and so does every later one until the
    // next Run. The shutdown then neither waits out the silence bound of an
    // instrument that has fallen silent nor takes that for a lost instrument.
    void EndWaits() { m_PollStop.Stop(); }

private:
    void PollLoop();
    // One look at the instrument of a slot, unless its backing off skips it.
    void Poll(int index);

    std::shared_ptr<IPlrnDeviceAccess> m_ptrDevices;
    int m_nPeriodMs;
    std::mutex m_mutexRun;  // serialises Run and Stop
    std::mutex m_mutexWake;
    std::condition_variable m_cvWake;
    bool m_bRunning = false;  // guarded by m_mutexWake
    WaitStop m_PollStop;      // in scope of the poll thread; set by EndWaits
    std::thread m_threadPoll;
    // Poll thread only: per slot, the polls still skipped, and how many the
    // next failure skips.
    int m_nSkip[kDeviceSlots] = {};
    int m_nBackOff[kDeviceSlots] = {};
};

}  // namespace plrn
