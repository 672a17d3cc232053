/*
 * Builds the monitor's plot and maps the history length and y bounds onto its axes, replotting
 * after each change; no data is ever drawn.
 */
#include "StrengthMonitor.h"

#include <qcustomplot.h>

#include <QVBoxLayout>

StrengthMonitor::StrengthMonitor(QWidget* parent) : QWidget(parent), m_plot(new QCustomPlot(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_plot);
}

void StrengthMonitor::applyHistoryLength(int seconds) {
    m_history = seconds;
    m_plot->xAxis->setRange(0, seconds);
    m_plot->replot();
}

// The tick-alignment flag is ignored.
void StrengthMonitor::setYRange(quint64 lower, quint64 upper, bool) {
    m_plot->yAxis->setRange(double(lower), double(upper));
    m_plot->replot();
}
