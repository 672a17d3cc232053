// The count-rate monitor tab: while it runs it reads the library's cached
// count of every selected channel every 200 ms (off the GUI thread, through
// deviceCalls(); one poll at a time) and draws the counts as scrolling
// traces, one graph per channel, over a sliding time window. No worker and
// no library task are involved (task type 40 of the main window). The x axis
// is the wall-clock time in seconds since the start, taken when the poll is
// asked for; a channel that reads 0 adds no point, so its trace shows a gap.
// Each poll also asks whether the instrument is still connected: when it is
// not, the monitor stops and says so with InstrumentLost.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "app/core/DevInfo.h"

class QCustomPlot;
class QVBoxLayout;

class StrengthMonitor : public QWidget {
    Q_OBJECT
public:
    // Milliseconds since the start of the run; the default reads a monotonic clock.
    using Clock = std::function<qint64()>;

    static constexpr int kPollMs = 200;

    // Shows the channels of the last valid record of the instrument's records.
    explicit StrengthMonitor(const QList<DevInfo>& records, QWidget* parent = nullptr);

    void setYAuto(bool on) { m_yAuto = on; }
    void setYMin(quint64 value) { m_yMin = value; }
    void setYMax(quint64 value) { m_yMax = value; }
    // The width of the visible window while scrolling, in seconds.
    void setHistoryLength(int seconds) { m_history = seconds; }
    // The same, applied to the plot at once: x range [0, seconds], one tick
    // per second up to 40 ticks.
    void applyHistoryLength(int seconds);
    void setYRange(quint64 lower, quint64 upper, bool alignTicks);
    // Board -> channel numbers to poll (on the VN3820 the rows of the main
    // window's grid: 8 and above belong to the second board).
    void setChannelMap(const std::map<int, std::vector<int>>& boards) { m_channels = boards; }
    // Clears the traces, restarts the time at 0 and polls every 200 ms.
    void start();
    void stop();
    bool isPolling() const { return m_running; }
    // Off: the monitor runs without its own 200 ms timer and polls only
    // when realtimeDataSlot() is called (tests that drive the polls).
    void setOwnTimer(bool on) { m_ownTimer = on; }

    QCustomPlot* plot() const { return customPlot; }
    const DevInfo& device() const { return m_device; }
    quint64 maximumCount() const { return m_maxCount; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

signals:
    void SigYMax(qulonglong lower, qulonglong upper, bool fromUser);
    // The instrument no longer answers; the monitor has stopped.
    void InstrumentLost();

public slots:
    // One poll of every selected channel; nothing while the previous poll's
    // answer is still to come. The answer of a poll is drawn while the
    // monitor still runs the start it was asked for.
    void realtimeDataSlot();

private:
    void setUpPlot();
    void addSample(int graph, double time, quint64 count);
    double elapsedSeconds() const;

    QVBoxLayout* verticalLayout;
    QCustomPlot* customPlot;
    DevInfo m_device;
    QTimer m_timer;
    QElapsedTimer m_started;
    Clock m_clock;
    int m_startXEnd = 10;
    quint64 m_maxCount = 0;  // largest count since construction
    int m_history = 10;
    std::map<int, std::vector<int>> m_channels;
    bool m_yAuto = true;
    quint64 m_yMin = 0;
    quint64 m_yMax = 0;
    bool m_pollAsked = false;
    bool m_running = false;
    bool m_ownTimer = true;
    int m_runs = 0;  // counts the starts
};
