// The instrument-wide timing settings of the left panel: the resolution
// lists per model, the read-back after connection, the entries that are
// checked and written at once (resolution, window-back, gate), the T1 bin
// count and stop conditions, and the T2/T3 layout of the TTTR window.
#include <QStandardItemModel>

#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/core/TaskTypes.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/PanelLimits.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

// The instrument's timing settings as read back: each value with whether
// its read answered 0.
struct DeviceTiming {
    bool codeRead = false;
    int code = 30;
    bool windowBackRead = false;
    int windowBack = 0;
    bool widthRead = false;
    int width = 0;
    bool delayRead = false;
    int delay = 0;
    bool modeRead = false;
    int mode = 0;
};

// Reads five settings: the resolution and window-back with index 0 for both arguments, and the
// gate width, delay and control with index 0. Each read is independent, so one failed read leaves
// the other values usable.
DeviceTiming readTiming(const KvtmApi& api) {
    DeviceTiming t;
    t.codeRead = api.GetTimeWindowRes(0, 0, &t.code) == 0;
    t.windowBackRead = api.GetT1T3WindowBack(0, 0, &t.windowBack) == 0;
    t.widthRead = api.GetGateHLWidth(0, &t.width) == 0;
    t.delayRead = api.GetGateDelay(0, &t.delay) == 0;
    t.modeRead = api.GetGateControl(0, &t.mode) == 0;
    return t;
}

}  // namespace

QStringList MainPageWnd::binResolutionList(int type) { return modelBinResolutions(type); }

QStringList MainPageWnd::t2ResolutionList(int type) { return modelT2Resolutions(type); }

// Refills the resolution list for the connected model and checks the board selectors. It then asks
// the instrument for its timing and applies the answer when it arrives, but only to the fields
// whose reads succeeded.
void MainPageWnd::readDeviceTiming() {
    // The tab set-up may have filled the list already.
    ui->comboBoxRes->clear();
    const QStringList list = binResolutionList(inst->devInfo.devType);
    ui->comboBoxRes->addItems(list);
    inst->binResListSize = list.size();

    selectableBoards(ui->comboBoxBoard, nullptr);
    selectableBoards(ui->comboBoxBoard_1, nullptr);
    selectPresentBoards();

    // If instrumentGeneration has changed by the time the reply arrives, the reply is dropped, so
    // an old instrument's settings never land on the panel of a newer one.
    const int generation = instrumentGeneration;
    deviceCalls().ask(this, &readTiming, [this, generation](const DeviceTiming& t) {
        if (generation != instrumentGeneration) return;
        // Without a resolution read, the stored position stays in use, but it still goes through
        // the range check below.
        int position = inst->binResIndex;
        if (t.codeRead) {
            position = binResolutionPosition(t.code, inst->binResListSize);
            ui->comboBoxRes->setCurrentIndex(position);
            inst->binResIndex = position;
        }
        if (position < 0 || position >= inst->binResListSize) {
            // A code outside the model's list: the list's first entry, and the
            // position of that entry for later refills.
            inst->binResIndex = 0;
            ui->comboBoxRes->setCurrentIndex(0);
        }
        // The read window-back is shown multiplied by 4: a read of 25 shows as 100.
        if (t.windowBackRead) ui->spinBoxWinBack->setValue(t.windowBack * 4.0);
        // Width and delay are shown in steps of gateStep: with gateStep 8 and a read of 3, the box
        // shows 24.
        if (t.widthRead) ui->SpinBoxGateWidth->setValue(double(inst->gateStep) * t.width);
        if (t.delayRead) ui->spinBoxGateDelay->setValue(double(inst->gateStep) * t.delay);
        // Mode 0 disables the width and delay entries, the same rule the gate-control slot
        // applies.
        if (t.modeRead) {
            ui->comboBoxGateCtrl->setCurrentIndex(t.mode);
            ui->SpinBoxGateWidth->setEnabled(t.mode != 0);
            ui->spinBoxGateDelay->setEnabled(t.mode != 0);
        }
    });
}

// A selector that names an absent board moves to a present one: the first
// selector to the first present board, the second to the next present board
// or to "NULL".
void MainPageWnd::selectPresentBoards() {
    // Families without board selectors, and instruments with no present board, leave both
    // selectors as they are.
    if (!familyOf(inst->devInfo.devType).boardSelectors) return;
    const QList<int> boards = inst->devInfo.presentBoardList();
    if (boards.isEmpty()) return;
    if (!inst->devInfo.boardPresent(ui->comboBoxBoard->currentIndex()))
        ui->comboBoxBoard->setCurrentIndex(boards.first());
    const int second = ui->comboBoxBoard_1->currentIndex();
    // Positions above 7 are not boards and are left alone. With present boards {1, 3}, the first
    // selector on 1 and the second on absent board 5, the second moves to 3. With only board 1
    // present, it moves to 8.
    if (second <= 7 && !inst->devInfo.boardPresent(second)) {
        int next = 8;
        for (int b : boards) {
            if (b != ui->comboBoxBoard->currentIndex()) {
                next = b;
                break;
            }
        }
        ui->comboBoxBoard_1->setCurrentIndex(next);
    }
}

// Chooses the list by task. Coincidence with T2 data takes the T2 list at its first entry. The T2
// task takes the bin list, locked at its first entry. Every other case takes the bin list at the
// stored position, with the box enabled. The coincidence branch leaves the enabled state
// unchanged, and binResListSize is not updated here.
void MainPageWnd::refillBinResolutionCombo() {
    MyComboBox* box = ui->comboBoxRes;
    box->clear();
    const int type = taskTypeFromTab();
    if (type == task::Coincidence && ui->comboBoxCoDateType->currentIndex() == codata::T2) {
        box->addItems(t2ResolutionList(inst->devInfo.devType));
        box->setCurrentIndex(0);
    } else if (type == task::T2) {
        box->addItems(binResolutionList(inst->devInfo.devType));
        box->setCurrentIndex(0);
        box->setEnabled(false);
    } else {
        box->addItems(binResolutionList(inst->devInfo.devType));
        box->setCurrentIndex(inst->binResIndex);
        box->setEnabled(true);
    }
}

void MainPageWnd::on_comboBoxRes_activated(int) {
    const QString text = ui->comboBoxRes->currentText();
    const int code = resolutionCode(text);
    // A negative code means the text names no resolution, so nothing is written or stored.
    if (code < 0) return;
    const int dev = inst->devInfo.devIndex;
    // The status arrives later and only produces a message on failure. The plot and the stored
    // position below change at once, whatever the status.
    deviceCalls().ask(
        this, [dev, code](const KvtmApi& api) { return api.SetTimeWindowRes(dev, code); },
        [](int status) {
            if (status != 0) prompter().information(nullptr, tr("分辨率"), tr("设置失败"));
        });
    if (inst->t1ShowCurve) inst->t1ShowCurve->setBinResolution(text.toInt());
    inst->binResIndex = binResolutionPosition(code, inst->binResListSize);
}

// Records the mode and lays out the panel. T2 hides the window-back and bin-count entries, locks
// the resolution at its first entry, hides the gate and fixes the heights. It returns early,
// before any of the T3 steps.
void MainPageWnd::UpdateRes(int mode) {
    inst->tttrMode = mode;
    Ui::MainPageWnd* f = ui;
    if (mode == task::T2) {
        f->comboBoxRes->setEnabled(false);
        for (QWidget* w :
             {static_cast<QWidget*>(f->spinBoxWinBack), static_cast<QWidget*>(f->labelWinBack),
              static_cast<QWidget*>(f->labelTotalBin), static_cast<QWidget*>(f->spinBoxTotalBin)})
            w->hide();
        f->widgetBaseParam->setFixedHeight(80);
        setSyncMapRow(task::T2, true);
        f->comboBoxRes->setCurrentIndex(0);
        f->widget_gate->hide();
        showPanelScrollBar(false);
        f->scrollAreaWidgetContents->setFixedHeight(800);
        return;
    }
    f->comboBoxRes->setEnabled(true);
    f->labelTotalBin->show();
    f->spinBoxTotalBin->show();
    f->spinBoxTotalBin->setEnabled(false);
    f->labelTotalBin->setText(tr("bin总数(T3)"));
    // In T3 the bin count is shown fixed at 32768 and disabled. inst->totalBins is not changed
    // here.
    f->spinBoxTotalBin->setValue(32768);
    setSyncMapRow(task::T3, false);
    f->comboBoxRes->setCurrentIndex(inst->binResIndex);
    // The gate and window-back entries appear only for families with gateAndWindowBack, which also
    // decides the base-parameter height (140 or 125).
    const bool vn48 = familyOf(inst->devInfo.devType).gateAndWindowBack;
    f->widget_gate->setVisible(vn48);
    f->spinBoxWinBack->setVisible(vn48);
    f->labelWinBack->setVisible(vn48);
    f->widgetBaseParam->setFixedHeight(vn48 ? 140 : 125);
    // The scroll bar is shown first and then hidden again for models without tallPanels, so only
    // tall panels keep it, at height 880.
    showPanelScrollBar(true);
    if (modelOf(inst->devInfo.devType).tallPanels) {
        f->scrollAreaWidgetContents->setFixedHeight(880);
    } else {
        showPanelScrollBar(false);
        f->scrollAreaWidgetContents->setFixedHeight(750);
    }
}

// Bounded to 65536..1048576 and truncated, so 70000.5 becomes 70000. The box is rewritten only
// when the value changed. The count is stored, not sent to the instrument.
void MainPageWnd::on_spinBoxTotalBin_editingFinished() {
    const double entered = ui->spinBoxTotalBin->value();
    const quint32 bins = panel::totalBins(entered);
    if (double(bins) != entered) ui->spinBoxTotalBin->setValue(bins);
    inst->totalBins = bins;
}

// Bounded and cut to a multiple of 4 (1003 becomes 1000). The same value goes to every board
// present at the time of the edit, with no status read back.
void MainPageWnd::on_spinBoxWinBack_editingFinished() {
    const int value = panel::windowBack(ui->spinBoxWinBack->value());
    if (double(value) != ui->spinBoxWinBack->value()) ui->spinBoxWinBack->setValue(value);
    const int dev = inst->devInfo.devIndex;
    const QList<int> boards = inst->devInfo.presentBoardList();
    deviceCalls().send([dev, boards, value](const KvtmApi& api) {
        for (int board : boards) api.SetT1T3WindowBack(dev, board, value);
    });
}

// The list position is sent as the control value; position 0 disables the width and delay entries.
void MainPageWnd::on_comboBoxGateCtrl_activated(int index) {
    ui->spinBoxGateDelay->setEnabled(index != 0);
    ui->SpinBoxGateWidth->setEnabled(index != 0);
    const unsigned dev = unsigned(inst->devInfo.devIndex);
    deviceCalls().send([dev, index](const KvtmApi& api) { api.SetGateControl(dev, unsigned(index)); });
}

namespace {

// The box's value within its limits, written back into the box.
int gateValue(SpinBoxOver* box) {
    // The value is always written back, so 1001 shows as 1000.
    const int value = panel::gate(box->value());
    box->setValue(value);
    return value;
}

}  // namespace

// The bounded value is sent as entered, with no status read back.
void MainPageWnd::on_SpinBoxGateWidth_editingFinished() {
    const unsigned dev = unsigned(inst->devInfo.devIndex);
    const int value = gateValue(ui->SpinBoxGateWidth);
    deviceCalls().send([dev, value](const KvtmApi& api) { api.SetGateHLWidth(dev, value); });
}

void MainPageWnd::on_spinBoxGateDelay_editingFinished() {
    const unsigned dev = unsigned(inst->devInfo.devIndex);
    const int value = gateValue(ui->spinBoxGateDelay);
    deviceCalls().send([dev, value](const KvtmApi& api) { api.SetGateDelay(dev, value); });
}

// This entry and the three below are only bounded in the panel; none of them writes to the
// instrument.
void MainPageWnd::on_doubleSpinBox_editingFinished() {
    const float seconds = panel::singleTime(float(ui->doubleSpinBox->value()));
    ui->doubleSpinBox->setValue(double(seconds));
}

void MainPageWnd::on_lineEditStopTime_editingFinished() {
    ui->lineEditStopTime->setValue(panel::stopTime(ui->lineEditStopTime->value()));
}

void MainPageWnd::on_lineEditMaxCounter_editingFinished() {
    ui->lineEditMaxCounter->setValue(panel::maxCounter(ui->lineEditMaxCounter->value()));
}

void MainPageWnd::on_doubleSpinBoxInterval_editingFinished() {
    ui->doubleSpinBoxInterval->setValue(panel::loopInterval(ui->doubleSpinBoxInterval->value()));
}

// The interval sent is the box's current value, which the interval slot above has already bounded
// once editing finished.
void MainPageWnd::on_checkBoxAutoTask_stateChanged(int) {
    emit SigTaskLoop(ui->checkBoxAutoTask->isChecked(), float(ui->doubleSpinBoxInterval->value()));
}
