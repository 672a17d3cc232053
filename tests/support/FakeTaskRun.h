// A measurement task as the fake library plays it: it runs from StartTask
// until StopTask, or until its time limit when one is set; GetT1Status
// reports one more completed acquisition on every read. The thread that
// starts the task is the run's worker; it is kept to see when it is gone.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <mutex>

#include "FakeKvtm.h"

namespace plrn::test {

class FakeTaskRun {
public:
    void setLimit(int ms) { m_limitMs = ms; }
    void install(FakeKvtm& fake) {
        FAKE_ON(fake, StartTask, [this](unsigned) {
            m_clock.start();
            m_startedAtMs = QDateTime::currentMSecsSinceEpoch();
            m_running = true;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_runner = QThread::currentThread();
            return 0;
        });
        FAKE_ON(fake, StopTask, [this]() {
            m_running = false;
            return 0;
        });
        FAKE_ON(fake, IsTaskCompleted, [this]() {
            if (m_running && m_limitMs > 0 && m_clock.elapsed() > m_limitMs) m_running = false;
            return m_running ? 4098 : 0;
        });
        FAKE_ON(fake, GetT1Status, [this](int*, int*, std::uint64_t*, int* rounds, char*) {
            *rounds = ++m_rounds;
            return 0;
        });
    }

    // Milliseconds since the last StartTask, on the clock the worker counts
    // a run's time with (from just before its own start); 0 before it.
    qint64 runMs() const {
        const qint64 started = m_startedAtMs.load();
        return started ? QDateTime::currentMSecsSinceEpoch() - started : 0;
    }

    // The thread of the last StartTask (null before it and once deleted).
    QPointer<QThread> runner() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_runner;
    }

private:
    mutable std::mutex m_mutex;
    QPointer<QThread> m_runner;
    std::atomic<int> m_limitMs{0};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_rounds{0};
    std::atomic<qint64> m_startedAtMs{0};
    QElapsedTimer m_clock;  // used by the calling thread of StartTask and IsTaskCompleted only
};

}  // namespace plrn::test
