// The T1 view's axes: explicit ranges, linear and logarithmic counts, and
// the switch between bin numbers and time on the x axis.
#include "app/views/plot/CustomPlotZoom.h"
#include "app/views/t1/T1ShowCurve.h"
#include "ui_T1ShowCurve.h"

namespace {

// Fixed-point tick labels (the plot library reads a second letter only for
// the exponent formats).
const QString kFixedFormat = QStringLiteral("f");

// Bin resolutions (ps) for which the time axis is recomputed.
constexpr int kMaxResolution = 33554432;

}  // namespace

// Applies the range at once; unlike showByNum and showByTime, it emits no SigXMax.
void T1ShowCurve::setXRange(double lower, double upper) {
    ui->customplot->xAxis->setRange(lower, upper);
    ui->customplot->replot();
}

void T1ShowCurve::setYRange(quint64 lower, quint64 upper) {
    ui->customplot->yAxis->setRange(static_cast<double>(lower), static_cast<double>(upper));
    ui->customplot->replot();
}

void T1ShowCurve::setLinearY(bool on) {
    // A false call does nothing, so only the call that turns linear mode on changes the axis.
    if (!on) return;
    m_logY = false;
    QCPAxis* y = ui->customplot->yAxis;
    y->setScaleType(QCPAxis::stLinear);
    // The new plain ticker replaces the logarithmic ticker that setLogY installs.
    y->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    y->setNumberFormat(kFixedFormat);
    y->ticker()->setTickCount(11);
    // Uses the stored m_yMin and m_yMax, not the range currently shown.
    y->setRange(static_cast<double>(m_yMin), static_cast<double>(m_yMax));
    ui->customplot->replot();
}

void T1ShowCurve::setLogY(bool on) {
    if (!on) return;
    m_logY = true;
    QCPAxis* y = ui->customplot->yAxis;
    QSharedPointer<QCPAxisTickerLog> ticker(new QCPAxisTickerLog);
    ticker->setLogBase(10);
    ticker->setTickOrigin(0);
    y->setTicker(ticker);
    y->setNumberPrecision(0);
    y->setScaleType(QCPAxis::stLogarithmic);
    y->setNumberFormat(kFixedFormat);
    ui->customplot->xAxis->setLabelColor(Qt::blue);
    y->grid()->setSubGridVisible(false);
    // A logarithmic axis cannot reach zero, so the range starts at 0.1; the top is ten times
    // m_yMax, e.g. m_yMax 500 gives 0.1 to 5000.
    y->setRange(0.1, 10.0 * static_cast<double>(m_yMax));
    ui->customplot->replot();
}

// Redraws every stored histogram in key order.
void T1ShowCurve::redrawStore(const QMap<int, Histogram>& store) {
    // QMap iteration follows ascending keys, and every graph is drawn against the shared
    // m_maxCount.
    for (const Histogram& h : store) drawGraph(h.keys, h.values, h.channel, m_maxCount);
}

void T1ShowCurve::showByNum(bool on) {
    CustomPlotZoom* plot = ui->customplot;
    // The number format is reset even when on is false.
    plot->xAxis->setNumberFormat(kFixedFormat);
    plot->xAxis->setNumberPrecision(0);
    if (!on) return;
    m_showingTime = false;
    // The old graphs are cleared and replotted before the bin-keyed histograms are redrawn.
    clearGraphs();
    plot->replot();
    plot->xAxis->setLabel(QStringLiteral("单位：Num"));
    redrawStore(m_binStore);
    if (m_xAuto) {
        plot->xAxis->setRange(0, m_xEndBins);
        emit SigXMax(0, m_xEndBins, true);
    } else {
        // With a resolution of 4000, f is 4, so a stored range of 100 to 200 is shown as 25 to 50.
        const double f = m_resolution / 1000.0;
        plot->xAxis->setRange(m_xMin / f, m_xMax / f);
        emit SigXMax(m_xMin / f, m_xMax / f, true);
    }
    plot->replot();
}

void T1ShowCurve::showByTime(bool on) {
    CustomPlotZoom* plot = ui->customplot;
    setXUnitLabel(true);
    if (!on) return;
    m_showingTime = true;
    clearGraphs();
    plot->replot();
    setXUnitLabel(true);
    redrawStore(m_timeStore);
    // Outside resolutions 1 to kMaxResolution, the x range and SigXMax are left unchanged.
    if (m_resolution >= 1 && m_resolution <= kMaxResolution) {
        if (m_xAuto) {
            plot->xAxis->setRange(0, m_xEndTime);
            emit SigXMax(0, m_xEndTime, true);
        } else {
            const double f = m_resolution / 1000.0;
            // With a resolution of 4000, f is 4, so a stored range of 100 to 200 is shown as 400
            // to 800.
            plot->xAxis->setRange(f * m_xMin, f * m_xMax);
            emit SigXMax(f * m_xMin, f * m_xMax, true);
        }
    }
    plot->replot();
}
