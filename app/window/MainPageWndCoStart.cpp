// The start of a coincidence run: the checks (a usable strategy, the local
// file, its type, its path length and the sync frequency of a T3 file, the
// save folder), the records for the worker, the read-outs and the
// connections of the new worker.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "app/core/AppServices.h"
#include "app/core/DevInfo.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/core/SyncPeriod.h"
#include "app/core/TaskTypes.h"
#include "app/views/worker/MyWorkThread.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

const char kGreyStatusFrame[] =
    "border-color: rgb(130, 130, 130); border-radius: 5px; border-style: solid; border-width: 1px;";

// The largest window in ns the library takes: it keeps the window in ps in a
// 32-bit integer, counted in the model's T2 unit unless a T3 file is
// analysed (then in ps).
quint64 maxCoWindowNs(int devType, bool t3File) {
    // A code without a row counts in ps.
    const int unitPs = !t3File && isKnownModel(devType) ? modelOf(devType).finestPs : 1;
    return ((quint64(1) << 31) * quint64(unitPs) - 1) / 1000;
}

bool hasUsableStrategy(const QMap<int, QVector<int>>& strategies) {
    return std::any_of(strategies.cbegin(), strategies.cend(),
                       [](const QVector<int>& c) { return c.size() >= 2; });
}

}  // namespace

float MainPageWnd::coSyncFrequencyHz() const {
    return syncFrequencyHz(ui->spinBoxCoFreq->value(), ui->comboBoxCoFreq->currentIndex());
}

TaskParamMap MainPageWnd::buildCoTaskParams() {
    Ui::MainPageWnd* f = ui;
    for (int i = 0; i < inst->records.size(); ++i) {
        TaskParamInfo r;
        const int mode = f->comboBoxCo->currentIndex();
        r.statTimeSec = float(mode == comode::LocalFile ? f->spinBoxTotalTimeCoLocal->value()
                                                        : f->spinBoxTotalTimeCo->value());
        r.saveData = f->checkBoxSaveCoOn->isChecked();
        r.fileFormat = 1;
        r.fileModeFlag = 1;
        r.channelMask = 0xFFFF;
        r.savePath = f->lineEditSavePathCo->text();
        r.manualName = f->checkBoxCoManual->isChecked() ? 1 : 0;
        r.fileName = r.manualName ? f->lineEditShowPathCo->text() : QString();
        for (auto it = inst->coStrategies.cbegin(); it != inst->coStrategies.cend(); ++it)
            if (const std::optional<QVector<int>>& channels = it.value().channels)
                r.strategies[it.key()] = std::vector<int>(channels->cbegin(), channels->cend());
        // Compared as a double: a value above 2^64 has no integer to convert to.
        const double limit = double(
            maxCoWindowNs(inst->records[i].devType,
                          mode == comode::LocalFile && f->comboBoxCoDateType->currentIndex() == codata::T3));
        if (f->spinBoxCoWinWidth->value() > limit) f->spinBoxCoWinWidth->setValue(limit);
        r.coWindow = qint64(std::max(0.0, f->spinBoxCoWinWidth->value()));
        r.channelCount = inst->records[i].channelCount;
        r.subIndex = f->comboBoxBoard->currentIndex();
        // Checked before: the path fits the field with its terminator.
        const QByteArray source = inst->coSourceFile.toLocal8Bit();
        const std::size_t bytes = std::min<std::size_t>(std::size_t(source.size()), sizeof r.sourceFile - 1);
        std::memcpy(r.sourceFile, source.constData(), bytes);
        r.sourceFile[bytes] = '\0';
        r.recordThenProcess = mode == comode::RecordThenAnalyse ? 1 : 0;
        inst->taskParamMap[i] = r;
    }
    return inst->taskParamMap;
}

bool MainPageWnd::refuseCoStart(const QString& text) {
    prompter().warning(this, tr("警告"), text);
    setStartButtonRunning(false);
    return false;
}

bool MainPageWnd::prepareCoTask() {
    Ui::MainPageWnd* f = ui;
    if (inst->coRunStatus) inst->coRunStatus->hide();
    if (inst->coStrategySeries.bars) inst->coStrategySeries.bars->data()->clear();
    if (inst->coChannelSeries.bars) inst->coChannelSeries.bars->data()->clear();
    inst->channelMask0 = 0xFFFF;
    if (f->radioButtonCoAll->isChecked()) f->spinBoxTotalTimeCoLocal->setValue(0);

    if (!hasUsableStrategy(coStrategyChannels())) return refuseCoStart(tr("无有效的符合策略!"));
    const int mode = f->comboBoxCo->currentIndex();
    if (mode == comode::LocalFile) {
        if (!QFileInfo::exists(inst->coSourceFile)) return refuseCoStart(tr("文件不存在   ，请重新选择!"));
        const int type = f->comboBoxCoDateType->currentIndex();
        if (type == codata::None) return refuseCoStart(tr("数据类型不正确   ，请重新选择!"));
        // The record holds 259 bytes of the path and its terminator; a
        // longer path would name another file.
        if (inst->coSourceFile.toLocal8Bit().size() >= int(sizeof(TaskParamInfo::sourceFile)))
            return refuseCoStart(tr("文件路径过长   ，请重新选择!"));
        // A T3 file is analysed with the sync period.
        if (type == codata::T3 && syncPeriodNs(coSyncFrequencyHz()) <= 0)
            return refuseCoStart(tr("Sync频率不正确   ，请重新输入!"));
    } else if (f->checkBoxSaveCoOn->isChecked() &&
               (f->lineEditSavePathCo->text().isEmpty() || !QDir(f->lineEditSavePathCo->text()).exists())) {
        // An empty folder would be the working folder here, but the library refuses it.
        return refuseCoStart(tr("保存路径不存在，请重新选择!"));
    }

    inst->coPlot->clearGraphs();
    inst->coPlot->replot(QCustomPlot::rpRefreshHint);
    buildCoTaskParams();

    for (CoStrategyCell& cell : inst->coStrategies) cell.readout = nullptr;
    std::fill(inst->coStrategySeries.counts.begin(), inst->coStrategySeries.counts.end(), 0.0);
    int next = 1;
    for (int row = 0; row < inst->coCellGrid->rowCount(); ++row) {
        for (int column = 0; column < inst->coCellGrid->columnCount(); ++column) {
            QLayoutItem* item = inst->coCellGrid->itemAtPosition(row, column);
            QWidget* cell = item ? item->widget() : nullptr;
            if (!cell || !qobject_cast<QVBoxLayout*>(cell->layout())) continue;
            if (auto* readout = cell->findChild<QLineEdit*>(tr("lineEdit")))
                inst->coStrategies[next++].readout = readout;
        }
    }
    for (const CoStrategyCell& cell : qAsConst(inst->coStrategies))
        if (cell.readout) cell.readout->setText(QStringLiteral("0"));

    if (mode == comode::RecordThenAnalyse) {
        f->progressBarCoStatus->setStyleSheet(QString::fromLatin1(kGreyStatusFrame));
        f->progressBarCoStatus->setEnabled(false);
        f->labelOffStatus->setEnabled(false);
    }
    if (mode != comode::LocalFile) f->lineEditShowPathCo->clear();
    inst->coCellArea->setEnabled(false);
    inst->coPlotArea->setEnabled(false);

    connect(worker, &MyWorkThread::WorkThrUpdateSig, this, &MainPageWnd::onUpdateProgressSlot);
    connect(worker, &MyWorkThread::CoTaskFinished, this, &MainPageWnd::onUpdateProcessCompleted);
    connect(this, &MainPageWnd::SigStopCoOffLine, worker, &MyWorkThread::UpdateStopCoOffLine);
    connect(worker, &MyWorkThread::SendCoChlCount, this, &MainPageWnd::onUpdateChlCount);
    connect(worker, &MyWorkThread::CoProgressSig, this, &MainPageWnd::onUpdateProgress);
    connect(this, &MainPageWnd::SigTaskLoopCo, worker, &MyWorkThread::UpdateTaskLoopStatusCo);
    connect(worker, &MyWorkThread::ClearCustomPlot, this, &MainPageWnd::onClearCustomPlot);

    emit SigTaskLoopCo(f->checkBoxAutoTaskCo->isChecked(), float(f->doubleSpinBoxIntervalCo->value()));
    emit SigStopCoOffLine(false);
    return true;
}

bool MainPageWnd::startCoTask() {
    connect(worker, &MyWorkThread::CoStratgyCount, this, &MainPageWnd::onUpdateCorrStatus);
    if (!prepareCoTask()) return false;
    bool number = false;
    const int resolution = ui->comboBoxRes->currentText().toInt(&number);
    worker->setCoTaskParams(inst->taskParamMap, inst->taskType, ui->comboBoxCo->currentIndex(),
                            syncPeriodNs(coSyncFrequencyHz()), ui->comboBoxCoDateType->currentIndex(),
                            number ? resolution : 0);
    return true;
}
