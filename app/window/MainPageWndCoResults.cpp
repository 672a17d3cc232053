// The results of a coincidence run: the per-strategy read-outs, the bar
// chart of channel and coincidence counts, the values behind the chart's
// tool tip, and the clearing before each repetition.
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <algorithm>

#include "app/core/SettingsHelpers.h"
#include "app/core/TaskTypes.h"
#include "app/views/worker/TaskRecords.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/MainPageWndForm.h"
#include "app/window/rules/CoBarLayout.h"

void MainPageWnd::onUpdateCorrStatus(int strategy, qulonglong count, qulonglong elapsedNs) {
    CoBarSeries& strategies = inst->coStrategySeries;
    if (QLineEdit* readout = inst->coStrategies.value(strategy).readout) {
        if (count != 0) {
            if (strategy >= 1 && strategies.counts.size() >= strategy)
                strategies.counts[strategy - 1] = double(count);
            QString text = QString::number(count);
            groupThousands(text);
            readout->setText(text);
        }
    }
    if (ui->comboBoxCo->currentIndex() == comode::LocalFile && ui->radioButtonCoAll->isChecked())
        ui->spinBoxTotalTimeCoLocal->setValue(double(elapsedNs) / 1e9);
    if (strategies.bars) {
        strategies.bars->setData(strategies.keys, strategies.counts);
        strategies.bars->rescaleValueAxis(true, false);
    }
}

void MainPageWnd::onUpdateChlCount(QVariant counts) {
    const QVector<double> values = doubleVectorFromVariant(counts);
    CoBarSeries& channels = inst->coChannelSeries;
    const int n = std::min(values.size(), channels.counts.size());
    for (int i = 0; i < n; ++i) channels.counts[i] = values[i];
    if (!channels.bars) return;
    // As many keys as counts: the RQ5010's chart has four channel keys for
    // its one channel count.
    channels.bars->setData(channels.keys.mid(0, channels.counts.size()), channels.counts);
    const double top =
        channels.counts.isEmpty() ? 0.0 : *std::max_element(channels.counts.cbegin(), channels.counts.cend());
    inst->coPlot->yAxis->setRange(0, top);
    inst->coPlot->replot(QCustomPlot::rpRefreshHint);
}

void MainPageWnd::onUpdateProcessCompleted(QString) {
    if (inst->coCellArea) inst->coCellArea->setEnabled(true);
    if (inst->coPlotArea) inst->coPlotArea->setEnabled(true);
    if (!runFailure.isEmpty()) {
        // Not final counts: the progress stays where the run stopped, and a
        // read-out that never counted shows nothing rather than 0.
        for (const CoStrategyCell& cell : qAsConst(inst->coStrategies))
            if (cell.readout && cell.readout->text() == QStringLiteral("0")) cell.readout->clear();
        return;
    }
    ui->progressBarCo->setValue(100);
    const int mode = ui->comboBoxCo->currentIndex();
    if (mode == comode::RecordThenAnalyse || mode == comode::LocalFile)
        ui->progressBarCoStatus->setValue(100);
    // The value of every bar at its key - 1, so that the tool tip over a bar
    // shows that bar's value also on the one-channel models, whose chart has
    // four channel keys for one channel count.
    rules::placeBarValues(inst->coBarValues, inst->coChannelSeries.keys, inst->coChannelSeries.counts);
    rules::placeBarValues(inst->coBarValues, inst->coStrategySeries.keys, inst->coStrategySeries.counts);
    if (inst->coPlot) inst->coPlot->setCounts(inst->coBarValues);
}

void MainPageWnd::onUpdateProgress(int percent) {
    // A final value counts only after the analysis has been seen under way,
    // so that the 100 % of an earlier analysis does not fill the bar.
    if (percent >= 1 && percent <= 49) inst->coProgressArmed = true;
    if (percent >= 100) {
        if (!inst->coProgressArmed) return;
        inst->coProgressArmed = false;
    }
    ui->progressBarCoStatus->setValue(percent);
}

void MainPageWnd::onClearCustomPlot() {
    for (const CoStrategyCell& cell : qAsConst(inst->coStrategies))
        if (cell.readout) cell.readout->setText(QStringLiteral("0"));
    ui->progressBarCo->setValue(0);
    ui->progressBarCoStatus->setValue(0);
    // Keys without values: no bar is drawn.
    if (inst->coStrategySeries.bars) inst->coStrategySeries.bars->data()->clear();
    if (inst->coChannelSeries.bars) inst->coChannelSeries.bars->data()->clear();
    if (inst->coPlot) inst->coPlot->replot(QCustomPlot::rpQueuedReplot);
}
