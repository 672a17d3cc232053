// The preparations of a start: the T1 record from the left panel, the TTTR
// and ITTR records from their windows, their checks and warnings, and the
// connections between the new worker and the windows that show its run.
#include <QDir>
#include <QProgressBar>

#include "app/core/AppServices.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/worker/MyWorkThread.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/MainPageWndForm.h"

bool MainPageWnd::prepareT1Task() {
    // Without a T1 curve window nothing is built and the start is refused.
    if (!inst->t1ShowCurve) return false;
    TaskParamInfo& record = inst->t1TaskParams;
    record.statTimeSec = float(ui->lineEditStopTime->value());
    record.t1Interval = float(ui->doubleSpinBox->value());
    // The interval cannot exceed the stat time: stat 2 s with interval 5 s gives interval 2 s,
    // also shown in the spin box.
    if (record.statTimeSec < record.t1Interval) {
        record.t1Interval = record.statTimeSec;
        ui->doubleSpinBox->setValue(double(record.statTimeSec));
    }
    record.channelMask = inst->channelMask0;
    record.subIndex = ui->comboBoxBoard->currentIndex();
    record.binSize = int(ui->spinBoxTotalBin->value());
    record.endValue = quint64(ui->lineEditMaxCounter->value());
    record.savePath = inst->t1SavePath;
    record.devType = inst->devInfo.devType;
    // Format 2 when saving is checked, 0 otherwise.
    record.fileFormat = ui->checkBoxSave->isChecked() ? 2 : 0;

    // A resolution text that is not a number gives 0.
    const int resolution = ui->comboBoxRes->currentText().toInt();
    // The view limits are passed twice: after prepareStart and again after the channel checks and
    // auto flags are set.
    auto passViewSettings = [&] {
        inst->t1ShowCurve->setYMin(quint64(ui->spinBoxYMin->value()));
        inst->t1ShowCurve->setYMax(quint64(ui->spinBoxYMax->value()));
        inst->t1ShowCurve->setXMin(ui->spinBoxXMin->value());
        inst->t1ShowCurve->setXMax(ui->spinBoxXMax->value());
    };
    inst->t1ShowCurve->setBinResolution(resolution);
    // The curve window is prepared with the record before the checks below, so it is prepared even
    // when the start is then refused.
    inst->t1ShowCurve->prepareStart(record);
    passViewSettings();
    inst->t1ShowCurve->setSavePath(ui->lineEditSavePath->text());
    inst->t1ShowCurve->setSaveImage(ui->checkBox->isChecked());

    // The start is refused only when both channel masks are empty.
    if (inst->channelMask0 == 0 && inst->channelMask1 == 0) {
        prompter().warning(this, tr("警告"), tr("请选择一个通道，再开始!"));
        setStartButtonRunning(false);
        return false;
    }
    // The save folder is checked only when saving is on.
    if (ui->checkBoxSave->isChecked() && !QDir(ui->lineEditSavePath->text()).exists()) {
        prompter().warning(this, tr("警告"), tr("保存路径不存在，请重新选择!"));
        setStartButtonRunning(false);
        return false;
    }
    // Both channel maps are emptied so collectSelectedChannels rebuilds them from the current
    // selection.
    inst->channelMap.clear();
    inst->channelMaskMap.clear();
    collectSelectedChannels();

    inst->t1ShowCurve->setBinResolution(resolution);
    inst->t1ShowCurve->setXAuto(ui->checkBoxXAuto->isChecked());
    inst->t1ShowCurve->setYAuto(ui->checkBoxYAuto->isChecked());
    passViewSettings();
    // The T1 record is stored under the device index.
    inst->taskParamMap[inst->devInfo.devIndex] = record;
    // The bar counts this run from its start.
    ui->progressBarT1->setValue(0);

    connect(worker, &MyWorkThread::SendT1DataSig, inst->t1ShowCurve, &T1ShowCurve::onDrawPictureSlot);
    connect(worker, &MyWorkThread::SendT1StatusSig, inst->t1ShowCurve, &T1ShowCurve::onT1StatusSlot);
    connect(worker, &MyWorkThread::ClearCustomPlot, inst->t1ShowCurve, &T1ShowCurve::onClearCustomPlot);
    connect(worker, &MyWorkThread::SendT1Finished, inst->t1ShowCurve, &T1ShowCurve::SavePirture);
    connect(this, &MainPageWnd::SigTaskLoop, worker, &MyWorkThread::UpdateTaskLoopStatus);
    connect(this, &MainPageWnd::SigOneTaskFinished, worker, &MyWorkThread::NotifyCompleteOneTask);
    // The curve window outlives the worker, so its signals are connected uniquely to keep repeated
    // starts from adding duplicate calls.
    connect(inst->t1ShowCurve, &T1ShowCurve::SigXMax, this, &MainPageWnd::onUpdateXMax, Qt::UniqueConnection);
    connect(inst->t1ShowCurve, &T1ShowCurve::SigYMax, this, &MainPageWnd::onUpdateYMax, Qt::UniqueConnection);
    connect(worker, &MyWorkThread::T1ElaspedTime, this, &MainPageWnd::on_updateT1Progress);

    // The loop state and interval reach the worker before the run begins.
    emit SigTaskLoop(ui->checkBoxAutoTask->isChecked(), float(ui->doubleSpinBoxInterval->value()));
    return true;
}

// The common preparation of the recording windows: the channel check (when
// asked for), the window's own check, the records it builds, and its
// progress and end slots on the new worker.
template <class Page>
bool MainPageWnd::prepareRecordingPage(Page* page, bool needChannel,
                                       const std::function<void()>& afterCheck) {
    // Every refusal unlocks the window's inputs and resets the start button, so the user can edit
    // and retry.
    if (!page) return false;
    // Only channelMask0 is checked here.
    if (needChannel && inst->channelMask0 == 0) {
        prompter().warning(this, tr("警告"), tr("请选择一个通道，再开始!"));
        page->unlockInputs();
        setStartButtonRunning(false);
        return false;
    }
    if (!page->checkBeforeStart()) {
        page->unlockInputs();
        setStartButtonRunning(false);
        return false;
    }
    // The extra step runs only after both checks pass, before the mask is set and the records are
    // built.
    afterCheck();
    page->setChannelMask(inst->channelMask0);
    // The window's records replace the whole task map.
    inst->taskParamMap = page->buildTaskParams();
    // The collect time arrives as qulonglong and is passed on as qlonglong.
    connect(worker, &MyWorkThread::WorkThrUpdateSig, page,
            [page](int elapsedMs, qulonglong collectMs, const QString& name) {
                page->onUpdateProgressSlot(elapsedMs, qlonglong(collectMs), name);
            });
    // Before the end: the window keeps the failure and the progress.
    connect(worker, &MyWorkThread::RunFailed, page,
            [page](const QString& text, bool, int dataEndMs) { page->onRunFailed(text, dataEndMs); });
    connect(worker, &MyWorkThread::TaskFinishedSig, page, &Page::onUpdateProcessCompleted);
    return true;
}

bool MainPageWnd::prepareTTTRTask() {
    // On the VN3820 the TTTR window checks its board boxes instead.
    return prepareRecordingPage(inst->tttrStartWnd, !familyOf(inst->devInfo.devType).boardSelectors, [this] {
        inst->tttrStartWnd->setBinResolution(ui->comboBoxRes->currentText().toInt());
    });
}

bool MainPageWnd::prepareITTRTask() {
    // ITTR always needs a channel and has no extra step.
    return prepareRecordingPage(inst->ittrModeWnd, true, [] {});
}
