/*
 * Drives the count monitor. The constructor keeps the device record and builds one coloured graph
 * per shown channel row. start() clears the traces and starts the poll timer, and each timeout
 * runs realtimeDataSlot(). That slot gathers the polled channels and hands the reads to
 * deviceCalls(); when the answer returns, addSample() draws each nonzero count, scrolls the x
 * window and rescales y. Two pieces of shared state keep polls in order: m_pollAsked allows one
 * outstanding poll, and m_runs lets an answer from an earlier start be dropped.
 */
#include "app/views/monitor/StrengthMonitor.h"

#include <qcustomplot.h>

#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/DeviceCalls.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/views/plot/ChannelPalette.h"

namespace {

// Cap on the x tick count set by applyHistoryLength().
constexpr int kMaxXTicks = 40;

QFont labelFont() { return QFont(QStringLiteral("微软雅黑"), 10); }

}  // namespace

StrengthMonitor::StrengthMonitor(const QList<DevInfo>& records, QWidget* parent)
    : QWidget(parent), verticalLayout(new QVBoxLayout(this)), customPlot(new QCustomPlot(this)) {
    setObjectName(QStringLiteral("StrengthMonitor"));
    resize(755, 750);
    setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    setWindowTitle(tr("强度监测"));
    verticalLayout->addWidget(customPlot);
    // With no valid record, m_device stays default-constructed and setUpPlot() builds whatever
    // graph count it reports.
    for (const DevInfo& record : records)
        if (record.valid) m_device = record;
    setUpPlot();
}

void StrengthMonitor::setUpPlot() {
    const int graphs = m_device.shownChannelRows();
    for (int i = 0; i < graphs; ++i) {
        QCPGraph* graph = customPlot->addGraph();
        graph->setPen(QPen(channelColour(i), 5, Qt::SolidLine));
    }
    // Fixed-point tick labels without decimals.
    QCPAxis* x = customPlot->xAxis;
    x->setRange(0, m_history);
    x->setNumberFormat(QStringLiteral("f"));
    x->setNumberPrecision(0);
    x->ticker()->setTickCount(10);
    x->ticker()->setTickOrigin(0);
    x->setLabel(tr("单位：s"));
    x->setLabelFont(labelFont());
    QCPAxis* y = customPlot->yAxis;
    y->setRange(0, 10);
    y->setNumberFormat(QStringLiteral("f"));
    y->setNumberPrecision(0);
    y->setLabel(tr("计数"));
    y->setLabelFont(labelFont());
    // Connected once here; start() and stop() only start and stop the timer, so the slot is never
    // connected twice.
    connect(&m_timer, &QTimer::timeout, this, &StrengthMonitor::realtimeDataSlot);
    customPlot->replot();
}

void StrengthMonitor::applyHistoryLength(int seconds) {
    m_startXEnd = seconds;
    m_history = seconds;
    // A 60 s window gives 40 ticks and a 5 s window gives 5, so up to 40 s there is one tick per
    // second.
    customPlot->xAxis->ticker()->setTickCount(std::min(seconds, kMaxXTicks));
    customPlot->xAxis->ticker()->setTickOrigin(0);
    customPlot->xAxis->setRange(0, seconds);
    customPlot->replot();
}

void StrengthMonitor::setYRange(quint64 lower, quint64 upper, bool alignTicks) {
    customPlot->yAxis->setRange(double(lower), double(upper));
    if (alignTicks) customPlot->yAxis->ticker()->setTickOrigin(double(lower));
    customPlot->replot();
}

void StrengthMonitor::start() {
    // A new run number makes any answer still in flight from the previous run mismatch, so it is
    // ignored.
    ++m_runs;
    for (int i = 0; i < customPlot->graphCount(); ++i) customPlot->graph(i)->data()->clear();
    customPlot->xAxis->setRange(0, m_startXEnd);
    customPlot->replot();
    m_started.start();
    m_running = true;
    // Without its own timer the run is armed, but polls happen only when realtimeDataSlot() is
    // called directly.
    if (m_ownTimer) m_timer.start(kPollMs);
}

void StrengthMonitor::stop() {
    m_running = false;
    m_timer.stop();
}

double StrengthMonitor::elapsedSeconds() const {
    // A clock set with setClock() wins; before the first start() the elapsed timer is invalid and
    // the time is 0.
    const qint64 ms = m_clock ? m_clock() : (m_started.isValid() ? m_started.elapsed() : 0);
    return double(ms) / 1000.0;
}

namespace {

// One channel's read of the count cache.
struct CountRead {
    int graph;
    unsigned board;
    unsigned channel;
    bool ok = false;
    int count = 0;
};

struct PollAnswer {
    QVector<CountRead> reads;
    bool connected = true;
};

}  // namespace

void StrengthMonitor::realtimeDataSlot() {
    // Ticks that arrive before the previous answer are skipped, not queued.
    if (m_pollAsked) return;
    // Taken when the poll is asked for, so every point of one poll shares one x, however late the
    // answer.
    const double time = elapsedSeconds();
    QVector<CountRead> reads;
    for (const auto& [board, channels] : m_channels) {
        for (int ch : channels) {
            // A channel number without a graph is not polled.
            if (ch < 0 || ch >= customPlot->graphCount()) continue;
            // The graph index is the map's channel number; the library channel comes from
            // channelOnBoard() for the device type.
            reads.append({ch, unsigned(board), unsigned(channelOnBoard(m_device.devType, ch))});
        }
    }
    m_pollAsked = true;
    const unsigned dev = unsigned(m_device.devIndex);
    const int run = m_runs;
    deviceCalls().ask(
        this,
        [dev, reads](const KvtmApi& api) mutable {
            PollAnswer answer;
            for (CountRead& r : reads) {
                int sync = 0;
                // The sync status goes into a local and is dropped; only the count is used.
                r.ok = api.GetSignalStatus(dev, r.board, r.channel, &sync, &r.count) == 0;
            }
            answer.reads = std::move(reads);
            answer.connected = api.DevConnected(dev);
            return answer;
        },
        [this, time, run](const PollAnswer& answer) {
            m_pollAsked = false;
            // The flag is cleared first so the next poll can go out even when this answer is
            // discarded.
            if (run != m_runs || !m_running) return;
            for (const CountRead& r : answer.reads) {
                if (!r.ok) continue;
                const quint64 value = quint64(unsigned(r.count));
                // Zero reads count too, and m_maxCount is never reset, so the auto y range set in
                // addSample() never shrinks.
                m_maxCount = std::max(m_maxCount, value);
                if (value != 0) addSample(r.graph, time, value);
            }
            if (!answer.connected) {
                stop();
                emit InstrumentLost();
            }
        });
}

void StrengthMonitor::addSample(int graph, double time, quint64 count) {
    // Scrolls only once the run is longer than the window: with m_history 10 and time 12.3 the
    // range becomes [2.3, 12.3].
    if (time - m_history >= 0) customPlot->xAxis->setRange(time - m_history, time);
    QCPGraph* trace = customPlot->graph(graph);
    trace->addData(time, double(count));
    // The cut is rounded down to a whole second: at 12.3 s with a 10 s window, keys before 2 are
    // removed.
    trace->data()->removeBefore(std::trunc(time - m_history));
    if (m_yAuto) {
        // The top is the maximum plus a tenth in integer division: a maximum of 95 gives [0, 104].
        emit SigYMax(0, m_maxCount, false);
        customPlot->yAxis->setRange(0, double(m_maxCount + m_maxCount / 10));
    } else {
        customPlot->yAxis->setRange(double(m_yMin), double(m_yMax));
    }
    // A queued replot folds the calls for all samples of one poll into a single redraw.
    customPlot->replot(QCustomPlot::rpQueuedReplot);
}
