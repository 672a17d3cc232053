/*
 * A mutex-guarded stop flag and a condition variable: requestStop sets the flag and wakes any
 * wait, so the 500 ms pause in run ends at once, while pauseOrStop(0) only reads the flag.
 */
#include "app/window/DLLInitThread.h"

#include <chrono>

#include "app/core/KvtmApi.h"

void DLLInitThread::requestStop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

void DLLInitThread::resetStop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = false;
}

bool DLLInitThread::pauseOrStop(int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

void DLLInitThread::run() {
    while (!pauseOrStop(0)) {
        const int status = kvtm().InitDev();
        if (status == 0) {
            emit SigFPGAReady();
            return;
        }
        // Any other non-zero status emits nothing; the thread just waits and tries again.
        if (status == 4115) {
            emit SigInitReady();
        } else if (status == 4116) {
            emit SigFPGAStatus();
        }
        if (pauseOrStop(500)) return;
    }
}
