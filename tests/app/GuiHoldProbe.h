// How long the window's thread went without handling its events, from a
// timer on that thread that ticks every 20 ms while the test runs the event
// loop. A gap between two ticks counts what the thread spent running or
// blocked (in a read, a write, a flush): the time the kernel kept it
// waiting for a processor while it could run (its run-queue delay, from
// /proc/thread-self/schedstat) is left out, so that a loaded machine does
// not make a hold of a thread that did nothing wrong. Where the kernel
// keeps no such count, the gap is counted whole. HeldClock measures one
// stretch of the thread's work the same way.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTimer>
#include <algorithm>

namespace plrn::test {

// The time this thread waited to run since it started, in ns; -1 when the
// kernel does not say.
inline qint64 runQueueDelayNs() {
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 delay = fields.size() >= 2 ? fields[1].toLongLong(&ok) : -1;
    return ok ? delay : -1;
}

// How long this thread has held on since the clock started: the time it
// spent running or blocked, its waits for a processor left out (counted
// whole where the kernel keeps no such count).
class HeldClock {
public:
    HeldClock() : m_delay(runQueueDelayNs()) { m_clock.start(); }
    qint64 elapsedMs() const {
        const qint64 gap = m_clock.nsecsElapsed();
        const qint64 delay = m_delay >= 0 ? runQueueDelayNs() : -1;
        const qint64 waited = delay >= 0 ? std::clamp<qint64>(delay - m_delay, 0, gap) : 0;
        return (gap - waited) / 1000000;
    }

private:
    QElapsedTimer m_clock;
    qint64 m_delay;
};

class GuiHoldProbe {
public:
    GuiHoldProbe() {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_lastDelay = runQueueDelayNs();
        m_timer.start();
    }
    // The longest hold seen, in ms.
    qint64 longestMs() const { return m_longestNs / 1000000; }
    // The longest gap between two ticks, waits for a processor included.
    qint64 longestGapMs() const { return m_longestGapNs / 1000000; }
    // False where the kernel gives no run-queue delay (every gap counted whole).
    bool delayKnown() const { return m_lastDelay >= 0; }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 delay = m_lastDelay >= 0 ? runQueueDelayNs() : -1;
        const qint64 gap = now - m_last;
        const qint64 waited = delay >= 0 && m_lastDelay >= 0 ? delay - m_lastDelay : 0;
        m_longestGapNs = std::max(m_longestGapNs, gap);
        m_longestNs = std::max(m_longestNs, gap - std::clamp<qint64>(waited, 0, gap));
        m_last = now;
        m_lastDelay = delay;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastDelay = -1;
    qint64 m_longestNs = 0;
    qint64 m_longestGapNs = 0;
};

}  // namespace plrn::test
