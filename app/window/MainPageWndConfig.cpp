// The groups of a user configuration that the main window writes and reads:
// the left panel (LeftParam) and the TTTR and ITTR windows' records
// (TTTRParam, ITTRParam); the coincidence groups are in
// MainPageWndCoConfig.cpp. Every value read back passes the same limits as a
// typed one, and goes to the instrument as the panel's own slots send it.
#include <QSettings>

#include "app/core/KvtmApi.h"
#include "app/core/SettingsHelpers.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/PanelLimits.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

constexpr int kCodes = 26;  // resolution codes 0..25

// One group of TaskParamInfo records: the BRD_ keys of every record, the
// other keys from each record in turn (the last one remains). The group is
// written afresh, so that the board keys of an earlier save to the same file
// do not add boards to this one.
void writeRecords(QSettings* settings, const QString& group, const QString& prefix,
                  const QMap<int, TaskParamInfo>& records, bool ittr) {
    settings->beginGroup(group);
    settings->remove(QString());
    for (const TaskParamInfo& record : records) {
        for (int board : record.subList) settings->setValue(QStringLiteral("BRD_%1").arg(board), board);
        settings->setValue(prefix + QStringLiteral("RUNMODE"), record.taskType);
        settings->setValue(prefix + QStringLiteral("PATH"), record.savePath);
        settings->setValue(prefix + QStringLiteral("AUTO_NAME"), record.manualName);
        settings->setValue(prefix + QStringLiteral("FILENAME"), record.fileName);
        settings->setValue(prefix + QStringLiteral("SAVE_MODE"), record.fileFormat);
        settings->setValue(prefix + QStringLiteral("CUT"), record.splitOn);
        settings->setValue(prefix + QStringLiteral("CUT_SIZE"), record.splitSizeMB);
        settings->setValue(prefix + QStringLiteral("TIMES"), record.statTimeSec);
        settings->setValue(prefix + QStringLiteral("EVENTS"), qulonglong(record.endValue));
        if (ittr) settings->setValue(QStringLiteral("ITTR_CYCLE"), record.ittrIntervalUs);
    }
    settings->endGroup();
}

}  // namespace

void MainPageWnd::saveAllParams() {
    saveLeftParam();
    saveTTTRParam();
    saveITTRParam();
    saveCoParam();
}

void MainPageWnd::saveTTTRParam() {
    if (!inst.tttrStartWnd || !saveConfigSettings) return;
    writeRecords(saveConfigSettings, QStringLiteral("TTTRParam"), QStringLiteral("TTTR_"),
                 inst.tttrStartWnd->buildTaskParams(), false);
}

void MainPageWnd::saveITTRParam() {
    if (!inst.ittrModeWnd || !saveConfigSettings) return;
    writeRecords(saveConfigSettings, QStringLiteral("ITTRParam"), QStringLiteral("ITTR_"),
                 inst.ittrModeWnd->buildTaskParams(), true);
}

void MainPageWnd::saveLeftParam() {
    QSettings* s = saveConfigSettings;
    if (!s) return;
    Ui::MainPageWnd* f = ui;
    s->beginGroup(QStringLiteral("LeftParam"));
    // Afresh: the delays of an earlier save with more rows do not remain.
    s->remove(QString());
    s->setValue(QStringLiteral("TAB_INDEX"), f->tabWidget->currentIndex());
    s->setValue(QStringLiteral("BIN_RES"), inst.binResIndex);
    s->setValue(QStringLiteral("BIN_NUM"), f->spinBoxTotalBin->value());
    s->setValue(QStringLiteral("SYNC_BACKWARD"), f->spinBoxWinBack->value());
    s->setValue(QStringLiteral("T1_SINGLE_TIME"), f->doubleSpinBox->value());
    s->setValue(QStringLiteral("T1_TOTAL_TIME"), f->lineEditStopTime->value());
    s->setValue(QStringLiteral("T1_MAX_VALUE"), qulonglong(f->lineEditMaxCounter->value()));
    s->setValue(QStringLiteral("T1_AUTO_LOOP"), f->checkBoxAutoTask->isChecked());
    s->setValue(QStringLiteral("T1_LOOP_TIME"), f->doubleSpinBoxInterval->value());
    s->setValue(QStringLiteral("T1_X_MAX"), f->spinBoxXMax->value());
    s->setValue(QStringLiteral("T1_X_MIN"), f->spinBoxXMin->value());
    s->setValue(QStringLiteral("T1_X_AUTO"), f->checkBoxXAuto->isChecked());
    s->setValue(QStringLiteral("T1_X_TIME"), f->radioButtonTime->isChecked());
    s->setValue(QStringLiteral("T1_X_NUM"), f->radioButtonNum->isChecked());
    s->setValue(QStringLiteral("T1_Y_MAX"), qulonglong(f->spinBoxYMax->value()));
    s->setValue(QStringLiteral("T1_Y_MIN"), qulonglong(f->spinBoxYMin->value()));
    s->setValue(QStringLiteral("T1_Y_AUTO"), f->checkBoxYAuto->isChecked());
    s->setValue(QStringLiteral("T1_Y_LOG"), f->radioButtonLog->isChecked());
    s->setValue(QStringLiteral("T1_Y_LIN"), f->radioButtonLin->isChecked());
    s->setValue(QStringLiteral("T1_SAVE_CHECK"), f->checkBoxSave->isChecked());
    s->setValue(QStringLiteral("T1_SAVE_IMAGE"), f->checkBox->isChecked());
    s->setValue(QStringLiteral("T1_SAVE_PATH"), f->lineEditSavePath->text());
    s->setValue(QStringLiteral("GATE_SEL"), f->comboBoxGateCtrl->currentIndex());
    s->setValue(QStringLiteral("GATE_DELAY"), f->spinBoxGateDelay->value());
    s->setValue(QStringLiteral("GATE_WIDTH"), f->SpinBoxGateWidth->value());
    // The delays carry no board: on a two-board VN3820 they are the sixteen
    // rows of the two boards shown now.
    const int rows = twoBoardView() ? 16 : inst.devInfo.channelCount;
    for (int n = 1; n <= rows; ++n) {
        auto* box = f->widgetDelay->findChild<SpinBoxOver*>(QStringLiteral("spinBoxCh%1").arg(n));
        if (box) s->setValue(QStringLiteral("CH%1_DELAY").arg(n), box->value());
    }
    s->endGroup();
}

void MainPageWnd::loadLeftParam() {
    QSettings* s = loadConfigSettings;
    if (!s) return;
    Ui::MainPageWnd* f = ui;
    const KvtmApi& api = kvtm();
    auto key = [](const char* name) { return QStringLiteral("LeftParam/") + QLatin1String(name); };

    // The tab handler runs once when the tab is current already, else twice.
    const int tab = panel::position(readIniInt(s, key("TAB_INDEX")), f->tabWidget->count());
    f->tabWidget->setCurrentIndex(tab);
    emit f->tabWidget->currentChanged(tab);

    if (inst.binResListSize > 0) {
        inst.binResIndex = panel::position(readIniInt(s, key("BIN_RES")), inst.binResListSize);
        f->comboBoxRes->setCurrentIndex(inst.binResIndex);
        api.SetTimeWindowRes(inst.devInfo.devIndex, inst.binResIndex + kCodes - inst.binResListSize);
    }
    inst.totalBins = panel::totalBins(readIniInt(s, key("BIN_NUM")));
    f->spinBoxTotalBin->setValue(inst.totalBins);
    const int windowBack = panel::windowBack(readIniInt(s, key("SYNC_BACKWARD")));
    f->spinBoxWinBack->setValue(windowBack);
    api.SetT1T3WindowBack(inst.devInfo.devIndex, 0, windowBack);

    f->doubleSpinBox->setValue(double(panel::singleTime(float(readIniDouble(s, key("T1_SINGLE_TIME"))))));
    f->lineEditStopTime->setValue(panel::stopTime(double(float(readIniDouble(s, key("T1_TOTAL_TIME"))))));
    f->lineEditMaxCounter->setValue(panel::maxCounter(double(readIniULongLong(s, key("T1_MAX_VALUE")))));
    f->checkBoxAutoTask->setChecked(readIniBool(s, key("T1_AUTO_LOOP")));
    f->doubleSpinBoxInterval->setValue(
        panel::loopInterval(double(float(readIniDouble(s, key("T1_LOOP_TIME"))))));

    const double xMax = double(float(readIniDouble(s, key("T1_X_MAX"))));
    const double xMin = double(float(readIniDouble(s, key("T1_X_MIN"))));
    f->checkBoxXAuto->setChecked(readIniBool(s, key("T1_X_AUTO")));
    f->radioButtonTime->setChecked(readIniBool(s, key("T1_X_TIME")));
    f->radioButtonNum->setChecked(readIniBool(s, key("T1_X_NUM")));
    const panel::Range<double> x = panel::xRange(
        xMin, xMax, panel::xLimit(f->radioButtonTime->isChecked(), f->comboBoxRes->currentText().toDouble()));
    f->spinBoxXMax->setValue(x.max);
    f->spinBoxXMin->setValue(x.min);
    const panel::Range<quint64> y =
        panel::yRange(readIniULongLong(s, key("T1_Y_MIN")), readIniULongLong(s, key("T1_Y_MAX")));
    f->spinBoxYMax->setValue(double(y.max));
    f->spinBoxYMin->setValue(double(y.min));
    f->checkBoxYAuto->setChecked(readIniBool(s, key("T1_Y_AUTO")));
    f->radioButtonLog->setChecked(readIniBool(s, key("T1_Y_LOG")));
    f->radioButtonLin->setChecked(readIniBool(s, key("T1_Y_LIN")));
    f->checkBoxSave->setChecked(readIniBool(s, key("T1_SAVE_CHECK")));
    f->checkBox->setChecked(readIniBool(s, key("T1_SAVE_IMAGE")));
    f->lineEditSavePath->setText(readIniString(s, key("T1_SAVE_PATH")));

    loadGateRule(s);
    loadDelayRule(s);
}

// The gate mode, width and delay are shown; the instrument gets width and
// delay only while a gate mode is on.
void MainPageWnd::loadGateRule(QSettings* s) {
    Ui::MainPageWnd* f = ui;
    const int mode =
        panel::position(readIniInt(s, QStringLiteral("LeftParam/GATE_SEL")), f->comboBoxGateCtrl->count());
    const int delay = panel::gate(readIniInt(s, QStringLiteral("LeftParam/GATE_DELAY")));
    const int width = panel::gate(readIniInt(s, QStringLiteral("LeftParam/GATE_WIDTH")));
    f->comboBoxGateCtrl->setCurrentIndex(mode);
    f->spinBoxGateDelay->setValue(delay);
    f->SpinBoxGateWidth->setValue(width);
    f->spinBoxGateDelay->setEnabled(mode != 0);
    f->SpinBoxGateWidth->setEnabled(mode != 0);
    if (mode == 0) return;
    kvtm().SetGateDelay(unsigned(inst.devInfo.devIndex), delay);
    kvtm().SetGateHLWidth(unsigned(inst.devInfo.devIndex), width);
}

// Row n goes to board 0, channel n - 1; on a two-board VN3820 rows 1-8 to
// the first selector's board and rows 9-16 to the second's, which the
// coincidence tab and "NULL" leave out.
void MainPageWnd::loadDelayRule(QSettings* s) {
    Ui::MainPageWnd* f = ui;
    const bool two = twoBoardView();
    const int rows = two ? 16 : inst.devInfo.channelCount;
    const int boardA = f->comboBoxBoard->currentIndex();
    const int boardB = f->comboBoxBoard_1->currentIndex();
    const bool secondLeftOut = f->tabWidget->currentIndex() == coincidenceTab() || boardB == 8;
    for (int n = 1; n <= rows; ++n) {
        auto* box = f->widgetDelay->findChild<SpinBoxOver*>(QStringLiteral("spinBoxCh%1").arg(n));
        if (!box) continue;
        const float value =
            panel::delay(float(readIniDouble(s, QStringLiteral("LeftParam/CH%1_DELAY").arg(n))));
        int board = 0;
        int channel = n - 1;
        bool send = true;
        if (two && n <= 8) {
            board = boardA;
        } else if (two) {
            board = boardB;
            channel = n - 9;
            send = !secondLeftOut;
        }
        if (send && inst.devInfo.boardPresent(board))
            kvtm().SetStopDelay(unsigned(inst.devInfo.devIndex), unsigned(board), unsigned(channel), value);
        box->setValue(double(value));
    }
}
