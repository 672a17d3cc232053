/*
 * Plots T1 histograms, one SmoothLineGraph per shown channel row created at construction, and
 * keeps the axis ranges, read-outs and zoom choices in step. prepareStart clears the stored
 * histograms and builds bin-index and time keys for the run; each onDrawPictureSlot stores a
 * histogram under both key sets and draws it with the set matching m_xUnitMode. onT1StatusSlot
 * updates the peak and count read-outs and the x ends the next automatic draw uses. Ranges go out
 * through SigXMax and SigYMax, the last drawn ranges serve the restore choice, and a single-shot
 * timer then returns to the previous zoom choice.
 */
#include "app/views/t1/T1ShowCurve.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>

#include "app/core/AppServices.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/plot/ChannelPalette.h"
#include "app/views/plot/CustomPlotZoom.h"
#include "app/views/plot/ReplotLimiter.h"
#include "app/views/plot/SmoothLineGraph.h"
#include "resources/PelorinResources.h"
#include "ui_T1ShowCurve.h"

namespace {

// Fixed-point tick labels (the plot library reads a second letter only for
// the exponent formats).
const QString kFixedFormat = QStringLiteral("f");

// The restore choice shows the restored ranges this long before the last
// zoom choice comes back.
constexpr int kRestoreReturnMs = 200;

}  // namespace

T1ShowCurve::T1ShowCurve(const DevInfo& device, QWidget* parent)
    : QWidget(parent), ui(new Ui::T1ShowCurve), m_device(device) {
    initPelorinResources();
    ui->setupUi(this);
    m_replots = new ReplotLimiter(ui->customplot);
    // Single-shot, so each restore schedules exactly one return to the zoom choice, and a new
    // start replaces a pending one.
    m_restoreReturn.setSingleShot(true);
    m_restoreReturn.setInterval(kRestoreReturnMs);
    connect(&m_restoreReturn, &QTimer::timeout, this, &T1ShowCurve::returnToZoomChoice);
    // The failure of a run, left of the zoom choices; it never widens the view.
    m_runStatus = new QLabel(this);
    m_runStatus->setObjectName(QStringLiteral("labelRunStatus"));
    m_runStatus->setFont(QFont(QStringLiteral("微软雅黑"), 11));
    m_runStatus->setStyleSheet(QStringLiteral("color:red;"));
    m_runStatus->setMinimumWidth(1);
    m_runStatus->hide();
    // Index 0 with stretch 1 places the label first in the zoom choices' row and gives it the
    // spare room; the minimum width of 1 lets a long text be cut rather than grow the row.
    ui->horizontalLayout_3->insertWidget(0, m_runStatus, 1);
    // Without channels no graphs exist, the mask is not taken from the device family and the
    // plot's range signals stay unconnected; prepareStart then refuses a start while the mask is
    // 0.
    if (initPlot()) {
        m_channelMask = familyOf(m_device.devType).channelMask;
        applyIndicatorStyles();
        connect(ui->customplot, &CustomPlotZoom::SigUpdateX, this, &T1ShowCurve::onSendXValue);
        connect(ui->customplot, &CustomPlotZoom::SigUpdateY, this, &T1ShowCurve::onSendYValue);
    }
}

T1ShowCurve::~T1ShowCurve() { delete ui; }

CustomPlotZoom* T1ShowCurve::plot() const { return ui->customplot; }

// Graph i is created for row i and coloured by that index, so graph index and channel number
// coincide, which onDrawPictureSlot and drawGraph rely on.
bool T1ShowCurve::initPlot() {
    if (m_device.channelCount <= 0) return false;
    CustomPlotZoom* plot = ui->customplot;
    m_graphCount = m_device.shownChannelRows();
    for (int i = 0; i < m_graphCount; ++i) {
        auto* graph = new SmoothLineGraph(plot->xAxis, plot->yAxis);
        graph->setAntialiased(false);
        graph->setPen(QPen(channelColour(i), 1, Qt::SolidLine));
    }

    plot->yAxis->setNumberFormat(kFixedFormat);
    plot->yAxis->setNumberPrecision(0);
    plot->yAxis->ticker()->setTickCount(11);
    plot->yAxis->setSubTicks(false);
    plot->yAxis->grid()->setSubGridVisible(true);

    QCPAxis* x = plot->xAxis;
    x->setLabelFont(QFont(QStringLiteral("微软雅黑"), 10, 75));
    x->setLabel(QStringLiteral("单位：ns"));
    x->setLabelColor(Qt::black);
    x->setNumberFormat(kFixedFormat);
    x->setNumberPrecision(3);
    x->setTickLengthIn(3);
    x->setSubTickLengthIn(5);
    x->setSubTicks(false);
    x->grid()->setSubGridVisible(true);
    // The x axis opens on 0 .. 65536; the fixed ticker puts ticks on multiples of 0.001 and picks
    // the step so about six ticks show.
    x->setRange(0, 65536);
    QSharedPointer<QCPAxisTickerFixed> ticker(new QCPAxisTickerFixed);
    ticker->setTickStep(0.001);
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    ticker->setTickStepStrategy(QCPAxisTicker::tssMeetTickCount);
    ticker->setTickCount(6);
    x->setTicker(ticker);
    return true;
}

void T1ShowCurve::applyIndicatorStyles() {
    const struct {
        QRadioButton* button;
        const char* image;
    } choices[] = {{ui->radioButtonX, "X"},
                   {ui->radioButtonY, "Y"},
                   {ui->radioButtonXY, "XY"},
                   {ui->radioButtonRestore, "Restore"},
                   {ui->radioButtonHand, "hand"}};
    // Each choice swaps two images by state, so "X" shows :/image/X_normal.png unchecked and
    // :/image/X_hot.png checked.
    for (const auto& c : choices) {
        c.button->setStyleSheet(QStringLiteral("QRadioButton::indicator { width: 30px; height: 30px; }"
                                               "QRadioButton::indicator:unchecked { border-image: "
                                               "url(:/image/%1_normal.png); }"
                                               "QRadioButton::indicator:checked { border-image: "
                                               "url(:/image/%1_hot.png); }")
                                    .arg(QLatin1String(c.image)));
    }
}

// Only the data is cleared; the graphs stay, so their indices remain those of the channels.
void T1ShowCurve::clearGraphs() {
    for (int i = 0; i < ui->customplot->graphCount(); ++i) ui->customplot->graph(i)->data()->clear();
}

void T1ShowCurve::showRunFailure(const QString& text) {
    m_runStatus->setText(text);
    m_runStatus->setToolTip(text);
    m_runStatus->setVisible(!text.isEmpty());
}

QString T1ShowCurve::runFailureText() const {
    // The label is hidden exactly when no failure is shown, since showRunFailure hides it for an
    // empty text.
    return m_runStatus->isHidden() ? QString() : m_runStatus->text();
}

// The stores are cleared before the channel check, so even a refused start drops the last run's
// histograms.
bool T1ShowCurve::prepareStart(const TaskParamInfo& record) {
    showRunFailure(QString());
    m_binStore.clear();
    m_timeStore.clear();
    m_binKeys.clear();
    m_timeKeys.clear();
    if (m_channelMask == 0) {
        prompter().warning(this, QStringLiteral("警告"), QStringLiteral("请选择一个通道，再开始!"));
        return false;
    }
    // drawGraph only raises the restore y upper bound, so it restarts at 0 for each run.
    m_restoreYUpper = 0;
    clearGraphs();
    ui->customplot->replot();
    // Only modes 1 and 2 relabel the axis; other modes keep the current label.
    if (m_xUnitMode == 1 || m_xUnitMode == 2) setXUnitLabel(m_xUnitMode == 2);
    ui->customplot->setPanLimit(m_resolution, m_xUnitMode);
    ui->lineEditCount->setText(QStringLiteral("0"));
    ui->lineEditMax->setText(QStringLiteral("0"));
    ui->lineEditMaxCount->setText(QStringLiteral("0"));
    // A negative bin size builds no keys. Bin i is keyed at resolution * i / 1000, so at a
    // resolution of 16 bin 100 sits at 1.6 on the ns axis.
    const int bins = std::max(record.binSize, 0);
    m_binKeys.reserve(bins);
    m_timeKeys.reserve(bins);
    for (int i = 0; i < bins; ++i) {
        m_binKeys.append(i);
        m_timeKeys.append(static_cast<double>(m_resolution) * i / 1000.0);
    }
    return true;
}

// Time keys show three decimals, bin indices none.
void T1ShowCurve::setXUnitLabel(bool time) {
    QCPAxis* x = ui->customplot->xAxis;
    x->setLabel(time ? QStringLiteral("单位：ns") : QStringLiteral("单位：Num"));
    x->setNumberFormat(kFixedFormat);
    x->setNumberPrecision(time ? 3 : 0);
}

void T1ShowCurve::onDrawPictureSlot(QVariant values, int position, int channel, qulonglong peakCount) {
    // The graph list is fixed at construction: a channel without a graph is
    // not shown.
    if (channel < 0 || channel >= m_graphCount) return;
    const QVector<double> v = doubleVectorFromVariant(values);
    // Keyed by the graph: the positions of two boards' lists coincide.
    m_binStore.insert(channel, Histogram{position, channel, m_binKeys, v, peakCount});
    m_timeStore.insert(channel, Histogram{position, channel, m_timeKeys, v, peakCount});
    drawGraph(m_xUnitMode == 1 ? m_binKeys : m_timeKeys, v, channel, peakCount);
}

void T1ShowCurve::drawGraph(const QVector<double>& keys, const QVector<double>& values, int g,
                            quint64 count) {
    if (g < 0 || g >= m_graphCount) return;
    CustomPlotZoom* plot = ui->customplot;
    auto* graph = static_cast<SmoothLineGraph*>(plot->graph(g));
    // The keys are built ascending, which the sorted flag of setData takes for granted.
    graph->setData(keys, values, true);
    // Only the Vn48 family smooths: mode 2 above a resolution of 31, mode 1 otherwise.
    if (modelOf(m_device.devType).family == ModelFamily::Vn48)
        graph->setSmoothMode(m_resolution > 31 ? 2 : 1);

    // A manual x range from the last zoom stays put; otherwise the bin axis ends at the status's x
    // end, or 65536 while none has arrived, and the time axis at the time equivalent.
    if (!m_xAuto) {
        plot->xAxis->setRange(m_xMin, m_xMax);
    } else if (m_xUnitMode == 1) {
        if (m_xEndBins == 0) m_xEndBins = 65536;
        emit SigXMax(0, m_xEndBins, false);
        plot->xAxis->setRange(0, m_xEndBins);
    } else {
        emit SigXMax(0, m_xEndTime, false);
        plot->xAxis->setRange(0, m_xEndTime);
    }

    // Automatic y leaves a tenth of headroom by integer division, so a count of 5000 gives 0 ..
    // 5500 and a count of 9 gives 0 .. 9. A log axis cannot start at 0, so it runs from 0.1 to ten
    // times the count, while SigYMax still reports the linear bound.
    if (m_yAuto) {
        emit SigYMax(0, count + count / 10, false);
        if (m_logY) {
            plot->yAxis->setRange(0.1, 10.0 * static_cast<double>(count));
        } else {
            plot->yAxis->setRange(0, static_cast<double>(count + count / 10));
        }
        m_maxCount = count;
    } else {
        plot->yAxis->setRange(static_cast<double>(m_yMin), static_cast<double>(m_yMax));
        m_maxCount = m_yMax;
    }

    // The restore ranges are read back from the axes after they are set, with y truncated to whole
    // counts; the y upper bound only grows, so restore covers the tallest graph of the run.
    m_replots->request();
    m_restoreXLower = plot->xAxis->range().lower;
    m_restoreXUpper = plot->xAxis->range().upper;
    m_restoreYLower = static_cast<quint64>(plot->yAxis->range().lower);
    const quint64 upper = static_cast<quint64>(plot->yAxis->range().upper);
    if (upper > m_restoreYUpper) m_restoreYUpper = upper;
}

void T1ShowCurve::onT1StatusSlot(QVariant status) {
    const T1StatusInfo s = t1StatusFromVariant(status);
    QString peak = QString::number(s.peakCount);
    // groupThousands rewrites peak in place before it is shown.
    groupThousands(peak);
    ui->lineEditMaxCount->setText(peak);
    if (s.peakCount > m_maxCount) m_maxCount = s.peakCount;
    // Peak time in ps: 2^20 bins at 4096 ps already need more than 32 bits.
    const quint64 peakTime =
        static_cast<quint64>(static_cast<quint32>(s.peakBin)) * static_cast<quint32>(m_resolution);
    ui->lineEditMax->setText(QString::number(peakTime));
    ui->lineEditCount->setText(QString::number(s.roundCount));
    if (!s.fileName.isEmpty()) m_lastFileName = s.fileName;
    m_xEndBins = s.xMax;
    // The x ends only take effect on the next automatic draw; at a resolution of 16, an x end of
    // 4096 bins gives 65.536 on the ns axis.
    m_xEndTime = static_cast<double>(m_resolution) * s.xMax / 1000.0;
    m_replots->request();
}

void T1ShowCurve::onClearCustomPlot() {
    clearGraphs();
    m_replots->request();
}

void T1ShowCurve::SavePirture() {
    // A picture needs saving switched on and a nonzero count, either a drawn or reported peak or,
    // with manual y, the manual upper bound.
    if (!m_saveImage || m_maxCount == 0) return;
    // Without a file name from the run the picture gets the time as its
    // name; without a folder it goes to the application folder.
    const QString name = m_lastFileName.isEmpty()
                             ? QStringLiteral("T1_") + QDateTime::currentDateTime().toString(
                                                           QStringLiteral("yyyyMMdd_hhmmss_zzz"))
                             : m_lastFileName;
    const QString folder = m_savePath.isEmpty() ? appFolder() : m_savePath;
    const QString path = folder + QStringLiteral("/") + name + QStringLiteral(".bmp");
    // The picture is always 1920 x 1080 at scale 1; a failed save names the path with the
    // platform's separators.
    if (!ui->customplot->saveBmp(path, 1920, 1080, 1.0)) {
        prompter().warning(this, QStringLiteral("警告"),
                           QStringLiteral("图像保存失败：%1").arg(QDir::toNativeSeparators(path)));
    }
}

// The stored range keeps drawGraph from resetting x while automatic x is off; the third signal
// argument is true here and false from drawGraph's automatic ranges.
void T1ShowCurve::onSendXValue(double lower, double upper) {
    m_xMin = lower;
    m_xMax = upper;
    emit SigXMax(lower, upper, true);
}

void T1ShowCurve::onSendYValue(qulonglong lower, qulonglong upper) { emit SigYMax(lower, upper, true); }

// Any other choice, including ZoomNone, maps to the X button.
QRadioButton* T1ShowCurve::zoomChoiceButton(int choice) const {
    switch (choice) {
        case CustomPlotZoom::ZoomXY:
            return ui->radioButtonXY;
        case CustomPlotZoom::ZoomY:
            return ui->radioButtonY;
        case CustomPlotZoom::PanX:
            return ui->radioButtonHand;
        default:
            return ui->radioButtonX;
    }
}

// The effects of choosing X (1), Y (2), XY (0) or the hand (6).
void T1ShowCurve::applyZoomChoice(int choice) {
    // Stopping the pending return lets a choice made during the restore pause win over the
    // remembered one.
    m_restoreReturn.stop();
    CustomPlotZoom* plot = ui->customplot;
    plot->setZoomMode(choice);
    m_zoomChoice = choice;
    if (choice == CustomPlotZoom::PanX) {
        plot->setCursor(Qt::PointingHandCursor);
        // Panning acts on the selected x axis line.
        plot->xAxis->setSelectedParts(QCPAxis::spAxis);
        plot->replot();
    } else {
        plot->setCursor(Qt::ArrowCursor);
    }
}

void T1ShowCurve::on_radioButtonX_clicked(bool checked) {
    if (checked) applyZoomChoice(CustomPlotZoom::ZoomX);
}

void T1ShowCurve::on_radioButtonY_clicked(bool checked) {
    if (checked) applyZoomChoice(CustomPlotZoom::ZoomY);
}

void T1ShowCurve::on_radioButtonXY_clicked(bool checked) {
    if (checked) applyZoomChoice(CustomPlotZoom::ZoomXY);
}

void T1ShowCurve::on_radioButtonHand_clicked(bool checked) {
    if (checked) applyZoomChoice(CustomPlotZoom::PanX);
}

// Unchecking is ignored. The ranges of the last draw come back and are reported, then zooming is
// switched off until the timer returns to the remembered choice.
void T1ShowCurve::on_radioButtonRestore_clicked(bool checked) {
    if (!checked) return;
    CustomPlotZoom* plot = ui->customplot;
    plot->xAxis->setRange(m_restoreXLower, m_restoreXUpper);
    emit SigXMax(m_restoreXLower, m_restoreXUpper, true);
    plot->yAxis->setRange(static_cast<double>(m_restoreYLower), static_cast<double>(m_restoreYUpper));
    emit SigYMax(m_restoreYLower, m_restoreYUpper, true);
    plot->setCursor(Qt::ArrowCursor);
    plot->xAxis->setSelectedParts(QCPAxis::spNone);
    plot->setZoomMode(CustomPlotZoom::ZoomNone);
    plot->replot();
    // The GUI stays responsive meanwhile; a choice made in between wins.
    m_restoreReturn.start();
}

// setChecked does not emit clicked, so the choice is reapplied directly after its button is
// checked again.
void T1ShowCurve::returnToZoomChoice() {
    zoomChoiceButton(m_zoomChoice)->setChecked(true);
    applyZoomChoice(m_zoomChoice);
}
