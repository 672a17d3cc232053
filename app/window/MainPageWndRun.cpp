// The start/stop button and the life of a measurement: the channels of the
// grid gathered into masks and lists, the dispatch to a new worker, the stop
// ticks, the end of a run, and the button and panels, which follow the run
// state (idle, starting, running, stopping).
#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/Progress.h"
#include "app/core/SettingsHelpers.h"
#include "app/core/TaskTypes.h"
#include "app/views/worker/MyWorkThread.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/FormStyles.h"
#include "app/window/form/MainPageWndForm.h"
#include "app/window/rules/ChannelSelection.h"

namespace {

constexpr int kStopTickMs = 500;
constexpr int kLinkCheckMs = 700;
// While the window shuts down, StopTask is repeated this often until the
// worker has ended (a task started after a stop request needs another).
constexpr unsigned long kShutdownStopRepeatMs = 200;
// A worker that has emitted QThread::finished is joined within this bound.
constexpr unsigned long kFinishedJoinMs = 5000;

// The left-panel controls that a run disables and its end enables again.
std::array<QWidget*, 15> runPanels(Ui::MainPageWnd* ui) {
    return {ui->pushButtonParam, ui->widgetBaseParam, ui->widgetT1Stop, ui->widget_x,
            ui->widget_y,        ui->widgetDelay,     ui->widgetCount,  ui->widgetSaveFile,
            ui->widget_gate,     ui->WidgetCo,        ui->BtnMenu,      ui->pushButton,
            ui->labelStartRate,  ui->comboBoxBoard,   ui->widgetStopChl};
}

QCheckBox* channelBox(QGridLayout* grid, int row) {
    QLayoutItem* item = grid->itemAtPosition(row, 0);
    return item ? qobject_cast<QCheckBox*>(item->widget()) : nullptr;
}

}  // namespace

void MainPageWnd::on_pushButtonStart_clicked() {
    // The button is disabled while a start is prepared and until the
    // previous worker has ended; a press that still arrives is ignored.
    if (runState_ == RunState::Starting || (runState_ == RunState::Stopping && endReported)) return;
    // No run starts on an instrument that is not connected: a press that was
    // on its way when the loss was shown (a delayed click) is ignored.
    if (runState_ == RunState::Idle && !connected) return;
    const quint64 yMax = quint64(ui->spinBoxYMax->value());
    if (quint64(ui->spinBoxYMin->value()) >= yMax) ui->spinBoxYMin->setValue(double(yMax > 0 ? yMax - 1 : 0));
    if (ui->spinBoxXMin->value() > ui->spinBoxXMax->value())
        ui->spinBoxXMin->setValue(ui->spinBoxXMax->value() - 1.0);
    stopTicks = 0;
    inst->channelMask0 = inst->channelMask1 = 0;
    inst->taskType = taskTypeFromTab();
    collectSelectedChannels();
    disablePanelsForRun();

    if (runState_ == RunState::Idle) {
        startSelectedTask();
    } else if (inst->taskType == task::CountMonitor) {
        endCountMonitor();
    } else {
        setRunState(RunState::Stopping);
        if (!stopTimer->isActive()) stopTimer->start(kStopTickMs);
    }
}

void MainPageWnd::collectSelectedChannels() {
    rules::GatherContext context;
    context.boardsInColumns = familyOf(inst->devInfo.devType).boardSelectors;
    // On an RQ5010 the sync input counts as channel 0 of the recordings
    // other than T3, and its single stop channel as channel 1.
    context.syncAsChannel = modelOf(inst->devInfo.devType).syncIsChannel &&
                            ui->tabWidget->currentIndex() != tabPages().t1 && inst->taskType != task::T3;
    context.syncChecked = ui->checkBoxSync->isChecked();
    context.boardA = ui->comboBoxBoard->currentIndex();
    context.boardB = ui->comboBoxBoard_1->currentIndex();
    context.boardCount = inst->devInfo.boardCount;
    std::vector<rules::CheckedBox> checked;
    QGridLayout* grid = ui->gridLayoutChl;
    for (int row = 0; row < grid->rowCount(); ++row) {
        QCheckBox* box = channelBox(grid, row);
        if (box && box->isChecked()) checked.push_back({row, box->objectName().toInt()});
    }
    rules::ChannelSelection selection{inst->channelMask0, inst->channelMask1, std::move(inst->channelMap),
                                      std::move(inst->channelMaskMap)};
    rules::gatherChannels(selection, checked, context);
    inst->channelMask0 = selection.mask0;
    inst->channelMask1 = selection.mask1;
    inst->channelMap = std::move(selection.channels);
    inst->channelMaskMap = std::move(selection.masks);
}

void MainPageWnd::startSelectedTask() {
    inst->coBarValues.resize(inst->devInfo.channelCount + 12);
    linkCheckTimer.stop();
    // A tick of an earlier stop must not reach the new run.
    stopTimer->stop();
    setStartButtonRunning(true);
    stopTicks = 0;
    endReported = false;
    runFailure.clear();
    worker = new MyWorkThread;
    const QPointer<MyWorkThread> started(worker);
    // The end handler comes first: the window is idle before a view reacts
    // to the same end signal.
    connect(worker, &MyWorkThread::SendT1Finished, this, [this, started] {
        if (started && started == worker) onUpdateBtnStatus();
    });
    connect(worker, &QThread::finished, this, [this, started] { onWorkerFinished(started); });
    // Before the end signal: the end of the run shows the failure.
    connect(worker, &MyWorkThread::RunFailed, this,
            [this, started](const QString& text, bool lost, int dataEndMs) {
                if (started && started == worker) onRunFailed(started->runTaskType(), text, lost, dataEndMs);
            });

    bool ready = false;
    switch (inst->taskType) {
        case task::T1:
            ready = prepareT1Task();
            if (ready)
                worker->setT1TaskParams(inst->taskParamMap, inst->taskType, inst->channelMap,
                                        inst->channelMaskMap);
            break;
        case task::T2:
        case task::T3:
            if (inst->tttrStartWnd) inst->tttrStartWnd->lockInputs();
            ready = prepareTTTRTask();
            if (ready) worker->setTTTRTaskParams(inst->taskParamMap, inst->taskType);
            break;
        case task::IttrTime:
        case task::IttrMarker:
            if (inst->ittrModeWnd) inst->ittrModeWnd->lockInputs();
            ready = prepareITTRTask();
            if (ready) worker->setITTRTaskParams(inst->taskParamMap, inst->taskType);
            break;
        case task::CountMonitor:
            collectSelectedChannels();
            if (inst->strengthMonitor) {
                connect(inst->strengthMonitor, &StrengthMonitor::SigYMax, this, &MainPageWnd::onUpdateYMax,
                        Qt::UniqueConnection);
                inst->strengthMonitor->setYAuto(ui->checkBoxYAuto->isChecked());
                inst->strengthMonitor->setYMin(quint64(ui->spinBoxYMin->value()));
                inst->strengthMonitor->setYMax(quint64(ui->spinBoxYMax->value()));
                inst->strengthMonitor->setHistoryLength(int(ui->spinBoxChHistory->value()));
                inst->strengthMonitor->setChannelMap(inst->channelMap);
                inst->strengthMonitor->start();
            }
            // The monitor polls on the GUI thread; no worker runs.
            delete worker;
            worker = nullptr;
            if (inst->strengthMonitor) {
                setRunState(RunState::Running);
            } else {
                setStartButtonRunning(false);
            }
            return;
        case task::Coincidence:
            ready = startCoTask();
            break;
        default:
            prompter().warning(this, tr("警告"), tr("无效的任务类型"));
            break;
    }
    if (!ready) {
        // Never started: deleted at once, and the window is idle again.
        delete worker;
        worker = nullptr;
        if (runState_ != RunState::Idle) setStartButtonRunning(false);
        return;
    }
    worker->start(QThread::InheritPriority);
    setRunState(RunState::Running);
}

void MainPageWnd::onStopTask() {
    // Ticks belong to one stop request of one running worker.
    if (runState_ != RunState::Stopping || endReported || !worker) {
        stopTimer->stop();
        return;
    }
    // A stop request is given once at a time: a tick while the last one is
    // still to be made gives none.
    if (!stopAsked) {
        stopAsked = true;
        deviceCalls().ask(
            this, [](const KvtmApi& api) { return api.StopTask(); }, [this](int) { stopAsked = false; });
    }
    emit SigTaskLoop(false, 0.0f);
    emit SigTaskLoopCo(false, 0.0f);
    emit SigStopCoOffLine(true);
    ++stopTicks;
}

void MainPageWnd::endCountMonitor() {
    if (inst->strengthMonitor) inst->strengthMonitor->stop();
    xRangeUpdated = yRangeUpdated = true;
    enablePanels();
    setRunState(RunState::Idle);
}

void MainPageWnd::onCountMonitorLost() {
    if (runState_ != RunState::Running || worker || inst->taskType != task::CountMonitor) return;
    showInstrumentLost();
    endCountMonitor();
}

void MainPageWnd::onRunFailed(int runType, const QString& text, bool instrumentLost, int dataEndMs) {
    runFailure = text;
    if (runType == task::T1 && inst->t1ShowCurve) inst->t1ShowCurve->showRunFailure(text);
    if (runType == task::Coincidence && inst->coRunStatus) {
        inst->coRunStatus->setText(text);
        inst->coRunStatus->setToolTip(text);
        inst->coRunStatus->show();
        // The recording's bar at the share of the run that has data.
        if (dataEndMs >= 0) showCoRecordingProgress(dataEndMs);
    }
    if (instrumentLost) showInstrumentLost();
}

void MainPageWnd::onUpdateBtnStatus() {
    if (!worker || endReported) return;
    endReported = true;
    stopTimer->stop();
    if (stopTicks > 0) {
        if (inst->tttrStartWnd) inst->tttrStartWnd->unlockInputs();
        if (inst->ittrModeWnd) inst->ittrModeWnd->unlockInputs();
    }
    // Idle look at once; the start button waits for the worker's thread.
    enablePanels();
    setStartButtonRunning(false);
    deviceCalls().ask(
        this, [](const KvtmApi& api) { return api.IsOutOfDiskSpace(); },
        [](int outOfDisk) {
            if (outOfDisk) prompter().information(nullptr, tr("提示"), tr("磁盘空间不足"));
        });
}

void MainPageWnd::onWorkerFinished(MyWorkThread* finished) {
    if (!finished) return;
    // Its thread has returned from run(); this only joins it.
    if (finished->wait(kFinishedJoinMs)) {
        finished->deleteLater();
    } else {
        // Left alone rather than deleted while running.
        qWarning("measurement worker did not join within %lu ms of its end", kFinishedJoinMs);
    }
    if (finished != worker) return;
    worker = nullptr;
    if (!endReported) {
        // Ended without its end signal: the window does not wait for it.
        endReported = true;
        stopTimer->stop();
        if (inst->tttrStartWnd) inst->tttrStartWnd->unlockInputs();
        if (inst->ittrModeWnd) inst->ittrModeWnd->unlockInputs();
        enablePanels();
    }
    setStartButtonRunning(false);
}

void MainPageWnd::stopWorker(unsigned long boundMs) {
    if (!worker) return;
    MyWorkThread* w = worker;
    worker = nullptr;
    disconnect(w, nullptr, this, nullptr);
    w->UpdateTaskLoopStatus(false, 0.0f);
    w->UpdateTaskLoopStatusCo(false, 0.0f);
    w->UpdateStopCoOffLine(true);
    // StopTask again while the worker runs (a task started after a stop
    // request needs another), one request at a time.
    const auto pending = std::make_shared<std::atomic<bool>>(false);
    QElapsedTimer clock;
    clock.start();
    while (w->isRunning() && quint64(clock.elapsed()) < boundMs) {
        if (!pending->exchange(true)) {
            deviceCalls().send([pending](const KvtmApi& api) {
                api.StopTask();
                pending->store(false);
            });
        }
        w->wait(kShutdownStopRepeatMs);
    }
    if (w->isRunning()) {
        // Left alone rather than destroyed while running.
        qWarning("measurement worker did not end within %lu ms", boundMs);
        return;
    }
    delete w;
}

void MainPageWnd::setStartButtonRunning(bool running) {
    if (running) {
        setRunState(RunState::Starting);
        return;
    }
    xRangeUpdated = yRangeUpdated = true;
    enablePanels();
    // A worker that is still returning keeps the window stopping.
    setRunState(worker && worker->isRunning() ? RunState::Stopping : RunState::Idle);
}

void MainPageWnd::setRunState(RunState state) {
    runState_ = state;
    const bool ending = state == RunState::Stopping && endReported;
    const bool idleLook = state == RunState::Idle || ending;
    QPushButton* button = ui->pushButtonStart;
    button->setText(idleLook ? tr("开始采集") : tr("停止采集"));
    button->setStyleSheet(idleLook ? formstyle::startButton() : formstyle::stopButton());
    button->setEnabled(connected && state != RunState::Starting && !ending);
    if (state == RunState::Idle) {
        if (inst->deviceSetUp && !backgroundStopped && !linkCheckTimer.isActive())
            linkCheckTimer.start(kLinkCheckMs);
    } else {
        linkCheckTimer.stop();
    }
}

void MainPageWnd::disablePanelsForRun() {
    for (QWidget* w : runPanels(ui)) w->setEnabled(false);
    for (QWidget* w :
         {static_cast<QWidget*>(ui->comboBoxBoard_1), static_cast<QWidget*>(ui->radioButtonAllOn),
          static_cast<QWidget*>(ui->radioButtonAllOff)})
        w->setEnabled(false);
    QTabWidget* tabs = ui->tabWidget;
    for (int i = 0; i < tabs->count(); ++i) tabs->setTabEnabled(i, i == tabs->currentIndex());
    setChannelGridEnabled(false);
}

void MainPageWnd::enablePanels() {
    for (QWidget* w : runPanels(ui)) w->setEnabled(true);
    ui->tabWidget->setEnabled(true);
    // A failed run leaves its progress where it stopped.
    if (runFailure.isEmpty()) ui->progressBarT1->setValue(100);
    const bool vn3820 = familyOf(inst->devInfo.devType).boardSelectors;
    const bool coTabOn3820 = vn3820 && ui->tabWidget->currentIndex() == coincidenceTab();
    for (QWidget* w :
         {static_cast<QWidget*>(ui->comboBoxBoard_1), static_cast<QWidget*>(ui->radioButtonAllOn),
          static_cast<QWidget*>(ui->radioButtonAllOff)})
        w->setEnabled(!coTabOn3820);
    QTabWidget* tabs = ui->tabWidget;
    for (int i = 0; i < tabs->count(); ++i) tabs->setTabEnabled(i, true);
    if (!vn3820 || ui->tabWidget->currentIndex() == tabPages().t1) setChannelGridEnabled(true);
    // A run that ended with the instrument lost leaves the controls that
    // follow the link off.
    if (!connected) enableControls(false);
}

void MainPageWnd::on_radioButtonAllOn_clicked() { setAllChannels(ui->radioButtonAllOn, true); }

void MainPageWnd::on_radioButtonAllOff_clicked() { setAllChannels(ui->radioButtonAllOff, false); }

void MainPageWnd::setAllChannels(QAbstractButton* button, bool on) {
    if (!button->isChecked()) return;
    inst->channelMask0 = inst->channelMask1 = on ? 0xFFFF : 0;
    QGridLayout* grid = ui->gridLayoutChl;
    for (int row = 0; row < grid->rowCount(); ++row) {
        if (QCheckBox* box = channelBox(grid, row)) box->setChecked(on);
    }
}

void MainPageWnd::on_updateT1Progress(int rounds, qulonglong peakCount) {
    const float total = float(ui->lineEditStopTime->value());
    const float single = float(ui->doubleSpinBox->value());
    const float maximum = float(quint64(ui->lineEditMaxCounter->value()));
    const int byTime = progressPercent(float(rounds), single > 0.0f ? total / single : 0.0f).percent;
    const int byCount = progressPercent(float(peakCount), maximum).percent;
    ui->progressBarT1->setValue(std::max(byTime, byCount));
}
