// The groups of a user configuration that the main window writes and reads:
// the left panel (LeftParam) and the TTTR and ITTR windows' records
// (TTTRParam, ITTRParam); the coincidence groups are in
// MainPageWndCoConfig.cpp, the keys in MainPageWndConfigKeys.cpp. Every value
// read back passes the same limits as a typed one, and goes to the
// instrument as the panel's own slots send it.
#include "app/core/IniSettings.h"
#include "app/core/SettingsHelpers.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/PanelLimits.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

// One group of TaskParamInfo records: the BRD_ keys of every record, the
// other keys from each record in turn (the last one remains). The group is
// written afresh, so that the board keys of an earlier save to the same file
// do not add boards to this one.
void writeRecords(IniSettings* settings, const QString& group, const QString& prefix,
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
    if (!inst->tttrStartWnd || !saveConfigSettings) return;
    writeRecords(saveConfigSettings, QStringLiteral("TTTRParam"), QStringLiteral("TTTR_"),
                 inst->tttrStartWnd->buildTaskParams(), false);
}

void MainPageWnd::saveITTRParam() {
    if (!inst->ittrModeWnd || !saveConfigSettings) return;
    writeRecords(saveConfigSettings, QStringLiteral("ITTRParam"), QStringLiteral("ITTR_"),
                 inst->ittrModeWnd->buildTaskParams(), true);
}

void MainPageWnd::saveLeftParam() {
    IniSettings* s = saveConfigSettings;
    if (!s) return;
    Ui::MainPageWnd* f = ui;
    // Afresh: the delays of an earlier save with more rows do not remain.
    s->beginGroup(QStringLiteral("LeftParam"));
    s->remove(QString());
    s->endGroup();
    writeConfigKeys(s, "LeftParam");
    // The delays carry no board: on a two-board VN3820 they are the sixteen
    // rows of the two boards shown now.
    const int rows = twoBoardView() ? 16 : inst->devInfo.channelCount;
    for (int n = 1; n <= rows; ++n) {
        auto* box = f->widgetDelay->findChild<SpinBoxOver*>(QStringLiteral("spinBoxCh%1").arg(n));
        if (box) s->setValue(configPath("LeftParam", QString::fromLatin1(kDelayRowKey).arg(n)), box->value());
    }
}

void MainPageWnd::loadLeftParam() {
    IniSettings* s = loadConfigSettings;
    if (!s) return;
    ConfigLoad load;
    readConfigKeys(s, "LeftParam", load);
    loadDelayRule(s);
}

// Row n goes to board 0, channel n - 1; on a two-board VN3820 rows 1-8 to
// the first selector's board and rows 9-16 to the second's, which the
// coincidence tab and "NULL" leave out.
void MainPageWnd::loadDelayRule(IniSettings* s) {
    Ui::MainPageWnd* f = ui;
    const bool two = twoBoardView();
    const int rows = two ? 16 : inst->devInfo.channelCount;
    const int boardA = f->comboBoxBoard->currentIndex();
    const int boardB = f->comboBoxBoard_1->currentIndex();
    const bool secondLeftOut = f->tabWidget->currentIndex() == coincidenceTab() || boardB == 8;
    for (int n = 1; n <= rows; ++n) {
        auto* box = f->widgetDelay->findChild<SpinBoxOver*>(QStringLiteral("spinBoxCh%1").arg(n));
        if (!box) continue;
        const float value = panel::delay(
            float(readIniDouble(s, configPath("LeftParam", QString::fromLatin1(kDelayRowKey).arg(n)))));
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
        if (send && inst->devInfo.boardPresent(board)) sendStopDelay(board, channel, value);
        box->setValue(double(value));
    }
}
