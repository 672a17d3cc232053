/*
 * Shows the value of the bar under the cursor: mouseMoveEvent lets the base plot handle the move
 * first, then asks countTipAt for the nearest bar's value and shows it as a tool tip.
 */
#include "app/views/coplot/MyCustomPlot.h"

#include <QMouseEvent>
#include <QToolTip>
#include <cmath>

#include "app/core/SettingsHelpers.h"

MyCustomPlot::MyCustomPlot(QWidget* parent) : QCustomPlot(parent) {}

MyCustomPlot::CountTip MyCustomPlot::countTipAt(const QPoint& pixel) const {
    const double x = xAxis->pixelToCoord(pixel.x());
    const double y = yAxis->pixelToCoord(pixel.y());
    if (!std::isfinite(x)) return {};
    const double key = std::round(x);  // halves away from zero
    // x = 2.5 rounds to key 3 and reads m_counts[2]; a NaN x, or a key outside 1..size, gives no
    // tip.
    if (key < 1 || key > m_counts.size()) return {};
    const double value = m_counts[int(key) - 1];
    QString text = QString::number(value > 0 && std::isfinite(value) ? quint64(value) : quint64(0));
    groupThousands(text);
    return {text, QPoint(int(xAxis->coordToPixel(key)), int(yAxis->coordToPixel(y)))};
}

void MyCustomPlot::mouseMoveEvent(QMouseEvent* event) {
    QCustomPlot::mouseMoveEvent(event);
    const CountTip tip = countTipAt(event->pos());
    if (tip.text.isEmpty()) return;
    QToolTip::showText(mapToGlobal(tip.pixel), tip.text, this);
}
