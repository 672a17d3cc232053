// The live counts of the channel panel (every 500 ms while idle, from the
// library's count cache), the magnifiers of the channel and sync counts, and
// the set-up of the coincidence bar chart.
#include <QCheckBox>
#include <QPushButton>

#include "app/core/DeviceCalls.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/widgets/Magnifier.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/FormStyles.h"
#include "app/window/form/MainPageWndForm.h"
#include "app/window/rules/CoBarLayout.h"

namespace {

QString grouped(unsigned value) {
    QString text = QString::number(value);
    groupThousands(text);
    return text;
}

QCheckBox* boxAt(QGridLayout* grid, int row) {
    QLayoutItem* item = grid->itemAtPosition(row, 0);
    return item ? qobject_cast<QCheckBox*>(item->widget()) : nullptr;
}

}  // namespace

// Reads the live counts for the channel panel. Each visible channel row gets one CountRead, and
// all of them go to the device in a single worker call. countsAsked is set before the call and
// cleared in the answer, so while one call is still out, later ticks return at once.
void MainPageWnd::onUpdateStartStop() {
    // One read of the counts at a time: a slow answer holds no tick.
    if (runState_ != RunState::Idle || countsAsked) return;
    // Each CountRead holds its grid row, board and channel, and the worker fills in sync, count
    // and ok.
    QVector<CountRead> reads;
    QGridLayout* grid = ui->gridLayoutChl;
    const bool vn3820 = familyOf(inst->devInfo.devType).boardSelectors;
    for (int i = 0; i < grid->rowCount(); ++i) {
        QCheckBox* box = boxAt(grid, i);
        if (!box) continue;  // the sync-mapping row, or no grid yet
        // While disconnected, every box and the sync label are set to "0" and nothing is queued,
        // so reads stays empty and no call is made.
        if (!connected) {
            box->setText(QStringLiteral("0"));
            ui->labelStartRate->setText(QStringLiteral("0"));
            continue;
        }
        // Defaults are board 0 and channel equal to the grid row. Only the VN3820 branch below
        // changes them.
        int board = 0;
        int channel = i;
        if (vn3820) {
            // Rows 0-7 read the board chosen in comboBoxBoard. Rows from 8 read the board in
            // comboBoxBoard_1, using channel i % 8: row 11 becomes channel 3 of that board.
            if (i < 8) {
                board = ui->comboBoxBoard->currentIndex();
            } else {
                board = ui->comboBoxBoard_1->currentIndex();
                channel = i % 8;
                QLayoutItem* zoomItem = grid->itemAtPosition(i, 1);
                if (QWidget* zoom = zoomItem ? zoomItem->widget() : nullptr) {
                    // The fixed height is set again for each row from 8 that has a zoom button.
                    // Every one of these rows sets the same value, so the result does not depend
                    // on the order.
                    const bool none = board > 7;  // "NULL": no second board
                    ui->widgetStopChl->setFixedHeight(none ? 297 : 561);
                    box->setVisible(!none);
                    zoom->setVisible(!none);
                    if (none) continue;
                }
            }
            // The "board" property is refreshed so that onChannelSelected stores later clicks
            // under the board now shown. The check state is restored from channelChecked, which is
            // indexed 0..7, so an index of -1 or "NULL" is skipped.
            box->setProperty("board", board);
            if (board >= 0 && board <= 7) box->setChecked(inst->channelChecked[board][channel] == 1);
        }
        reads.append({i, board, channel});
    }
    if (reads.isEmpty()) return;
    countsAsked = true;
    const unsigned dev = unsigned(inst->devInfo.devIndex);
    // The generation is captured so that an answer arriving after the instrument changed is
    // dropped instead of shown.
    const int generation = instrumentGeneration;
    deviceCalls().ask(
        this,
        [dev, reads](const KvtmApi& api) mutable {
            for (CountRead& r : reads)
                r.ok =
                    api.GetSignalStatus(dev, unsigned(r.board), unsigned(r.channel), &r.sync, &r.count) == 0;
            return reads;
        },
        [this, generation](const QVector<CountRead>& answers) {
            // The flag is cleared even when the answer is discarded, so the next idle tick can ask
            // again.
            countsAsked = false;
            if (generation == instrumentGeneration && runState_ == RunState::Idle && connected)
                showCounts(answers);
        });
}

// Shows each successful read in its box as prefix, number and grouped count. The raw count is kept
// in "strTemp" for onBtnZoomIn. The sync label and sync magnifier are rewritten for every read, so
// the last successful read's sync is what stays shown.
void MainPageWnd::showCounts(const QVector<CountRead>& reads) {
    const bool vn3820 = familyOf(inst->devInfo.devType).boardSelectors;
    for (const CountRead& r : reads) {
        QCheckBox* box = boxAt(ui->gridLayoutChl, r.row);
        if (!box || !r.ok) continue;
        const QString countText = grouped(unsigned(r.count));
        const QString syncText = grouped(unsigned(r.sync));
        // On models where sync is CH1, channel 0 is shown as "CH2". Otherwise channel 0 is "CH1".
        const int number = modelOf(inst->devInfo.devType).syncIsChannel ? r.channel + 2 : r.channel + 1;
        const QString prefix = vn3820 ? boardLetter(r.board) + tr("_CH") : tr("CH");
        box->setText(prefix + QString::number(number) + QStringLiteral(": ") + countText);
        box->setProperty("strTemp", unsigned(r.count));
        ui->labelStartRate->setText(syncText);
        // Magnifiers are keyed by grid row. value() gives null for a row whose magnifier was never
        // opened.
        if (Magnifier* magnifier = inst->magnifiers.value(r.row)) magnifier->setValueText(countText);
        if (inst->syncMagnifier) inst->syncMagnifier->setValueText(syncText);
    }
}

// The zoom button's "ChannelNum" property is the grid row, with row 0 used if it does not convert.
// An existing magnifier for that row is reused. Otherwise a new one starts from the count last
// stored in "strTemp" and is kept in inst->magnifiers for later clicks.
void MainPageWnd::onBtnZoomIn() {
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button) return;
    bool ok = false;
    int row = button->property("ChannelNum").toInt(&ok);
    if (!ok) row = 0;
    if (Magnifier* open = inst->magnifiers.value(row)) {
        // Changing window flags on a widget hides it in Qt, which is why show() follows.
        open->setWindowFlags(Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
        open->show();
        return;
    }
    QCheckBox* box = boxAt(ui->gridLayoutChl, row);
    if (!box) return;
    const QString value = QStringLiteral(" ") + grouped(box->property("strTemp").toUInt());
    QString title;
    if (familyOf(inst->devInfo.devType).boardSelectors) {
        // On board-selector models, rows below 8 take the first combo's board name. Row 10, for
        // example, becomes "<second board>_CH3".
        const MyComboBox* boardBox = row < 8 ? ui->comboBoxBoard : ui->comboBoxBoard_1;
        title = boardBox->currentText() + QStringLiteral("_CH") + QString::number(row % 8 + 1);
    } else {
        title = QStringLiteral("CH") +
                QString::number(modelOf(inst->devInfo.devType).syncIsChannel ? row + 2 : row + 1);
    }
    auto* magnifier = new Magnifier(title, title + QStringLiteral(" "), value);
    // The magnifier is placed 30 px lower per row, so row 3 opens at y() + 90.
    magnifier->move(x(), y() + 30 * row);
    magnifier->show();
    inst->magnifiers.insert(row, magnifier);
}

void MainPageWnd::on_pushButton_clicked() {
    // The sync magnifier is created once, starting from the current sync label text. Later clicks
    // only move it to the window's position and show it.
    if (!inst->syncMagnifier) {
        const bool rq5010 = modelOf(inst->devInfo.devType).syncIsChannel;
        inst->syncMagnifier =
            new Magnifier(rq5010 ? tr("Sync(CH1)计数") : tr("Sync计数"),
                          rq5010 ? tr("Sync(CH1)  ") : tr("Sync  "), ui->labelStartRate->text());
    }
    inst->syncMagnifier->move(pos());
    inst->syncMagnifier->show();
}

// Builds the coincidence chart: two bar series on coPlot grouped side by side, one for channels
// and one for strategies. The key axis gets a text ticker with the keys and labels from
// rules::coBarLayout, channel entries before strategy entries. The count vectors start at zero.
void MainPageWnd::buildCoBarChart() {
    const auto makeBars = [this](const QColor& colour) {
        auto* bars = new QCPBars(inst->coPlot->xAxis, inst->coPlot->yAxis);
        bars->setAntialiased(false);
        bars->setBrush(QBrush(colour));
        bars->setPen(QPen(colour.lighter(130)));
        return bars;
    };
    CoBarSeries& channels = inst->coChannelSeries;
    CoBarSeries& strategies = inst->coStrategySeries;
    channels.bars = makeBars(QColor(0, 168, 140));
    strategies.bars = makeBars(QColor(180, 0, 120));

    const rules::CoBarLayout layout = rules::coBarLayout(inst->devInfo.devType);
    QVector<double> tickKeys;
    QVector<QString> tickLabels;
    // With no channel keys in the layout, none of the four lists is filled, and the ticker
    // receives no ticks.
    if (!layout.channelKeys.isEmpty()) {
        channels.keys << layout.channelKeys;
        channels.labels << layout.channelLabels;
        strategies.keys << layout.strategyKeys;
        strategies.labels << layout.strategyLabels;
        // Keys and labels are appended in the same order, so tick i pairs key i with label i.
        tickKeys << channels.keys << strategies.keys;
        tickLabels << channels.labels << strategies.labels;
    }

    auto* group = new QCPBarsGroup(inst->coPlot);
    group->append(channels.bars);
    group->append(strategies.bars);
    group->setSpacing(1);

    QSharedPointer<QCPAxisTickerText> ticker(new QCPAxisTickerText);
    ticker->setTicks(tickKeys, tickLabels);
    ticker->setTickCount(tickKeys.size());
    QCPAxis* keyAxis = inst->coPlot->xAxis;
    keyAxis->setTicker(ticker);
    keyAxis->setTickLabelFont(formstyle::yahei(8));
    keyAxis->setTickLabelColor(Qt::black);
    keyAxis->setTickLabelRotation(-60);

    QCPAxis* valueAxis = inst->coPlot->yAxis;
    // Counts are whole numbers: ticks at multiples of whole steps, so that
    // no two ticks show the same rounded label.
    QSharedPointer<QCPAxisTickerFixed> countTicker(new QCPAxisTickerFixed);
    countTicker->setTickStep(1.0);
    countTicker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    valueAxis->setTicker(countTicker);
    // Fixed notation ("f"; the plot library takes a second letter only with
    // the exponent formats).
    valueAxis->setNumberFormat(QStringLiteral("f"));
    valueAxis->setNumberPrecision(0);
    valueAxis->setTickLabelColor(Qt::black);
    valueAxis->setTickLabelFont(formstyle::yahei(8));
    valueAxis->setLabel(QStringLiteral("count"));
    valueAxis->setLabelFont(formstyle::yahei(10));
    valueAxis->grid()->setSubGridVisible(true);

    // qMax keeps a negative channel count from reaching the QVector size.
    channels.counts = QVector<double>(qMax(inst->devInfo.channelCount, 0), 0.0);
    strategies.counts = QVector<double>(12, 0.0);
    // `<<` with a vector appends its 16 zeros to coBarValues instead of replacing it.
    inst->coBarValues << QVector<double>(16, 0.0);

    inst->coPlot->rescaleAxes();
    // The key range is one unit longer than the number of keys, leaving a margin after the last
    // bar. The value axis gets 10% headroom above the rescaled upper bound.
    keyAxis->setRange(0, strategies.keys.size() + channels.keys.size() + 1);
    valueAxis->setRange(0, 1.1 * valueAxis->range().upper);
    // In QCustomPlot, moveAbove stacks the strategy bars on top of the channel bars.
    strategies.bars->moveAbove(channels.bars);
    inst->coPlot->replot();
}
