/*
 * Builds the T1 view's plot and applies the axis ranges, y scale type and x-axis unit label to it;
 * the device record passed in is not used.
 */
#include "T1ShowCurve.h"

#include <qcustomplot.h>

#include <QVBoxLayout>

T1ShowCurve::T1ShowCurve(const DevInfo&, QWidget* parent) : QWidget(parent), m_plot(new QCustomPlot(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_plot);
}

void T1ShowCurve::setXRange(double lower, double upper) {
    m_plot->xAxis->setRange(lower, upper);
    m_plot->replot();
}

void T1ShowCurve::setYRange(quint64 lower, quint64 upper) {
    m_plot->yAxis->setRange(double(lower), double(upper));
    m_plot->replot();
}

// Only a true argument acts, and false leaves the scale as it was, so switching scales relies on
// the other setter being called with true.
void T1ShowCurve::setLinearY(bool on) {
    if (on) m_plot->yAxis->setScaleType(QCPAxis::stLinear);
}

void T1ShowCurve::setLogY(bool on) {
    if (on) m_plot->yAxis->setScaleType(QCPAxis::stLogarithmic);
}

void T1ShowCurve::showByNum(bool on) {
    if (on) m_plot->xAxis->setLabel(QStringLiteral("单位：Num"));
}

void T1ShowCurve::showByTime(bool on) {
    if (on) m_plot->xAxis->setLabel(QStringLiteral("单位：ns"));
}
