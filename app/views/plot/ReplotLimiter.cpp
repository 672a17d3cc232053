/*
 * request() replots at once or starts a single-shot timer for the rest of the interval.
 * noteReplot() runs on every afterReplot of the plot; it stamps the time and cancels the timer.
 */
#include "app/views/plot/ReplotLimiter.h"

#include <qcustomplot.h>

ReplotLimiter::ReplotLimiter(QCustomPlot* plot, int intervalMs)
    : QObject(plot), m_plot(plot), m_intervalMs(intervalMs) {
    m_elapsed.start();
    m_clock = [this] { return m_elapsed.elapsed(); };
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ReplotLimiter::replotNow);
    connect(plot, &QCustomPlot::afterReplot, this, &ReplotLimiter::noteReplot);
}

void ReplotLimiter::request() {
    if (m_timer.isActive()) return;
    const qint64 now = m_clock();
    // Before any replot a request counts as a full interval late; a replot 25 ms ago with 40 ms
    // means a 15 ms wait.
    const qint64 since = m_lastReplot < 0 ? m_intervalMs : now - m_lastReplot;
    if (since >= m_intervalMs) {
        replotNow();
    } else {
        m_timer.start(static_cast<int>(m_intervalMs - since));
    }
}

void ReplotLimiter::replotNow() { m_plot->replot(); }

void ReplotLimiter::noteReplot() {
    m_lastReplot = m_clock();
    m_timer.stop();
}
