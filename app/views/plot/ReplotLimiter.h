// Limits how often a plot redraws when data arrive faster than the screen
// needs them: a request replots at once when the last replot is at least one
// interval old, and otherwise once when the interval has passed, however
// many requests came in between. Every replot of the plot, requested here or
// not, restarts the interval.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

class QCustomPlot;

class ReplotLimiter : public QObject {
    Q_OBJECT
public:
    // 40 ms: at most 25 replots per second.
    static constexpr int kDefaultIntervalMs = 40;

    explicit ReplotLimiter(QCustomPlot* plot, int intervalMs = kDefaultIntervalMs);

    void request();
    bool pending() const { return m_timer.isActive(); }

    // Milliseconds of a monotonic clock; tests replace it.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

private:
    void replotNow();
    void noteReplot();

    QCustomPlot* m_plot;
    int m_intervalMs;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    std::function<qint64()> m_clock;
    qint64 m_lastReplot = -1;
};
