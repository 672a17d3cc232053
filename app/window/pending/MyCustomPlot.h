// Stand-in for the coincidence plot until its own library is built (see
// ../ModeWindows.h): the plot library's plot with the counts setter.
#pragma once

#include <qcustomplot.h>

#include <QVector>

class MyCustomPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit MyCustomPlot(QWidget* parent = nullptr) : QCustomPlot(parent) {}

    void setCounts(const QVector<double>& counts) { m_counts = counts; }

private:
    QVector<double> m_counts;
};
