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
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/MainPageWndForm.h"
#include "app/window/rules/CoBarLayout.h"
#include "views/worker/TaskRecords.h"

void MainPageWnd::onUpdateCorrStatus(int strategy, qulonglong count, qulonglong elapsedNs) {
    if (QLineEdit* readout = strategyReadouts.value(strategy)) {
        if (count != 0) {
            if (strategy >= 1 && coStrategyCounts.size() >= strategy)
                coStrategyCounts[strategy - 1] = double(count);
            QString text = QString::number(count);
            groupThousands(text);
            readout->setText(text);
        }
    }
    if (ui->comboBoxCo->currentIndex() == comode::LocalFile && ui->radioButtonCoAll->isChecked())
        ui->spinBoxTotalTimeCoLocal->setValue(double(elapsedNs) / 1e9);
    if (coStrategyBars) {
        coStrategyBars->setData(coStrategyPositions, coStrategyCounts);
        coStrategyBars->rescaleValueAxis(true, false);
    }
}

void MainPageWnd::onUpdateChlCount(QVariant counts) {
    const QVector<double> values = doubleVectorFromVariant(counts);
    const int n = std::min(values.size(), coChannelCounts.size());
    for (int i = 0; i < n; ++i) coChannelCounts[i] = values[i];
    if (!coChannelBars) return;
    // As many keys as counts: the RQ5010's chart has four channel keys for
    // its one channel count.
    coChannelBars->setData(coChannelPositions.mid(0, coChannelCounts.size()), coChannelCounts);
    const double top =
        coChannelCounts.isEmpty() ? 0.0 : *std::max_element(coChannelCounts.cbegin(), coChannelCounts.cend());
    coPlot->yAxis->setRange(0, top);
    coPlot->replot(QCustomPlot::rpRefreshHint);
}

void MainPageWnd::onUpdateProcessCompleted(QString) {
    if (coCellArea) coCellArea->setEnabled(true);
    if (coPlotArea) coPlotArea->setEnabled(true);
    if (!runFailure.isEmpty()) {
        // Not final counts: the progress stays where the run stopped, and a
        // read-out that never counted shows nothing rather than 0.
        for (QLineEdit* readout : qAsConst(strategyReadouts))
            if (readout && readout->text() == QStringLiteral("0")) readout->clear();
        return;
    }
    ui->progressBarCo->setValue(100);
    const int mode = ui->comboBoxCo->currentIndex();
    if (mode == comode::RecordThenAnalyse || mode == comode::LocalFile)
        ui->progressBarCoStatus->setValue(100);
    // The value of every bar at its key - 1, so that the tool tip over a bar
    // shows that bar's value also on the one-channel models, whose chart has
    // four channel keys for one channel count.
    rules::placeBarValues(coBarValues, coChannelPositions, coChannelCounts);
    rules::placeBarValues(coBarValues, coStrategyPositions, coStrategyCounts);
    if (coPlot) coPlot->setCounts(coBarValues);
}

void MainPageWnd::onUpdateProgress(int percent) {
    // A final value counts only after the analysis has been seen under way,
    // so that the 100 % of an earlier analysis does not fill the bar.
    if (percent >= 1 && percent <= 49) coProgressArmed = true;
    if (percent >= 100) {
        if (!coProgressArmed) return;
        coProgressArmed = false;
    }
    ui->progressBarCoStatus->setValue(percent);
}

void MainPageWnd::onClearCustomPlot() {
    for (QLineEdit* readout : qAsConst(strategyReadouts))
        if (readout) readout->setText(QStringLiteral("0"));
    ui->progressBarCo->setValue(0);
    ui->progressBarCoStatus->setValue(0);
    // Keys without values: no bar is drawn.
    if (coStrategyBars) coStrategyBars->data()->clear();
    if (coChannelBars) coChannelBars->data()->clear();
    if (coPlot) coPlot->replot(QCustomPlot::rpQueuedReplot);
}
