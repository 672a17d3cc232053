// Stand-in for the count-rate monitor until its own library is built (see
// ../ModeWindows.h): the same interface and an empty plot whose ranges
// follow the range operations; it polls nothing.
#pragma once

#include <QWidget>
#include <map>
#include <vector>

class QCustomPlot;

class StrengthMonitor : public QWidget {
    Q_OBJECT
public:
    explicit StrengthMonitor(QWidget* parent = nullptr);

    void setYAuto(bool on) { m_yAuto = on; }
    void setYMin(quint64 value) { m_yMin = value; }
    void setYMax(quint64 value) { m_yMax = value; }
    void setHistoryLength(int seconds) { m_history = seconds; }
    void applyHistoryLength(int seconds);
    void setYRange(quint64 lower, quint64 upper, bool alignTicks);
    void setChannelMap(const std::map<int, std::vector<int>>& boards) { m_channels = boards; }
    void start() {}
    void stop() {}

    QCustomPlot* plot() const { return m_plot; }

signals:
    void SigYMax(qulonglong lower, qulonglong upper, bool fromUser);

private:
    QCustomPlot* m_plot;
    bool m_yAuto = true;
    quint64 m_yMin = 0;
    quint64 m_yMax = 0;
    int m_history = 10;
    std::map<int, std::vector<int>> m_channels;
};
