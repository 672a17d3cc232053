// The plot of the coincidence tab: the main window draws one bar per key
// (channels first, then the strategies) at x = 1, 2, 3, ... and, when a run
// has completed, hands the plot the values of those bars. Moving the mouse
// over the plot then shows the value of the bar under the cursor as a tool
// tip ("12,345").
#pragma once

#include <qcustomplot.h>

#include <QPoint>
#include <QString>
#include <QVector>

class MyCustomPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit MyCustomPlot(QWidget* parent = nullptr);

    // Element i is the value of the bar at x = i + 1.
    void setCounts(const QVector<double>& counts) { m_counts = counts; }
    const QVector<double>& counts() const { return m_counts; }

    // The read-out for the cursor at a widget pixel: the grouped value of the
    // bar whose key is nearest to the cursor's x, shown at that key's pixel
    // column and the cursor's height. Empty text where no bar has a value.
    struct CountTip {
        QString text;
        QPoint pixel;
    };
    CountTip countTipAt(const QPoint& pixel) const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QVector<double> m_counts;
};
