// The process-wide tick timer: one thread that every 100 ms hands each
// subscriber the milliseconds of the process clock since the previous tick.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include "runtime/PlrnSubscriber.h"

namespace plrn {

class CPlrnTickTimer {
public:
    // The process timer, made with its thread on the first call; null once
    // DestroyInstance has run (the getter is not re-armed).
    static CPlrnTickTimer* GetInstance();
    // The timer if it exists; never makes it.
    static CPlrnTickTimer* PeekInstance();
    // Makes `timer` the process timer and tears down the one it replaces.
    static void SetInstance(CPlrnTickTimer* timer);
    // Tears the process timer down for good (UnInitDll, unload).
    static void DestroyInstance();

    explicit CPlrnTickTimer(std::int32_t periodMs = 100);
    CPlrnTickTimer(const CPlrnTickTimer&) = delete;
    CPlrnTickTimer& operator=(const CPlrnTickTimer&) = delete;
    // Wakes and joins the tick thread before anything is freed.
    ~CPlrnTickTimer();

    // Null does nothing; a subscriber is listed at most once.
    void Subscribe(PlrnSubscriber* subscriber);
    // Null does nothing; when this returns no tick runs in the subscriber.
    void Unsubscribe(PlrnSubscriber* subscriber);

    bool ThreadStarted() const { return m_bThreadStarted; }
    std::size_t SubscriberCount();

private:
    void ThreadProc();
    void OnTick();
    void Halt();

    std::mutex m_mutexSubscribers;
    std::list<PlrnSubscriber*> m_listSubscribers;
    std::int32_t m_nPeriodMs;
    std::mutex m_mutexWake;
    std::condition_variable m_cvWake;
    std::thread m_thread;
    std::atomic<bool> m_bRunning{true};
    bool m_bThreadStarted = false;
    std::uint64_t m_nLastMs = 0;  // tick thread only; 0 before the first tick
};

}  // namespace plrn
