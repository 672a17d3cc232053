// The coincidence groups of a user configuration: the panel's fields
// (CoParam) and the checked channels of each strategy (CoStrategy). Values
// read back stay within the panel's limits and the page's cells.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>

#include "app/core/IniFile.h"
#include "app/core/SettingsHelpers.h"
#include "app/core/TaskTypes.h"
#include "app/window/MainPageWnd.h"
#include "app/window/PanelLimits.h"
#include "app/window/form/MainPageWndForm.h"
#include "app/window/rules/CoStrategyRules.h"

namespace {

QString coKey(const char* name) { return QStringLiteral("CoParam/") + QLatin1String(name); }

}  // namespace

void MainPageWnd::saveCoParam() {
    QSettings* s = saveConfigSettings;
    if (!s) return;
    Ui::MainPageWnd* f = ui;
    s->beginGroup(QStringLiteral("CoParam"));
    s->remove(QString());
    s->setValue(QStringLiteral("CO_MODE"), f->comboBoxCo->currentIndex());
    s->setValue(QStringLiteral("CO_SAVE_BOOL"), f->checkBoxSaveCoOn->isChecked());
    s->setValue(QStringLiteral("CO_SAVE_PATH"), f->lineEditSavePathCo->text());
    s->setValue(QStringLiteral("CO_MANUAL_NAME_FILE"), f->checkBoxCoManual->isChecked());
    s->setValue(QStringLiteral("CO_SHOW_NAME"), f->lineEditShowPathCo->text());
    s->setValue(QStringLiteral("CO_WINDOW_WIDTH"), f->spinBoxCoWinWidth->value());
    s->setValue(QStringLiteral("CO_TOTAL_TIMES"), f->spinBoxTotalTimeCo->value());
    s->setValue(QStringLiteral("CO_AUTO_LOOP"), f->checkBoxAutoTaskCo->isChecked());
    s->setValue(QStringLiteral("CO_LOOP_INTERVAL"), f->doubleSpinBoxIntervalCo->value());
    s->setValue(QStringLiteral("CO_STRATEGY_NUM"), qulonglong(coStrategyCount()));
    s->setValue(QStringLiteral("CO_SYNC_FREQ"), f->spinBoxCoFreq->value());
    s->setValue(QStringLiteral("CO_SYNC_FREQ_UINT"), f->comboBoxCoFreq->currentIndex());
    s->setValue(QStringLiteral("CO_ALL_FILE"), f->radioButtonCoAll->isChecked() ? 1 : 0);
    s->endGroup();

    // Afresh: a strategy whose boxes were never checked has no key, and none
    // of an earlier save to the file may stand in for it.
    s->beginGroup(QStringLiteral("CoStrategy"));
    s->remove(QString());
    const QMap<int, QVector<int>> strategies = coStrategyChannels();
    for (auto it = strategies.cbegin(); it != strategies.cend(); ++it) {
        QVariantList channels;
        for (int c : it.value()) channels << c;
        s->setValue(QStringLiteral("STRATEGY_%1").arg(it.key()), channels);
    }
    s->endGroup();
}

void MainPageWnd::loadCoParam() {
    QSettings* s = loadConfigSettings;
    if (!s) return;
    Ui::MainPageWnd* f = ui;
    const int mode = panel::position(readIniInt(s, coKey("CO_MODE")), f->comboBoxCo->count());
    f->comboBoxCo->setCurrentIndex(mode);
    on_comboBoxCo_activated(mode);
    // Record then analyse keeps the recording it analyses, whatever the file says.
    f->checkBoxSaveCoOn->setChecked(mode == comode::RecordThenAnalyse ||
                                    readIniBool(s, coKey("CO_SAVE_BOOL")));
    f->lineEditSavePathCo->setText(readIniString(s, coKey("CO_SAVE_PATH")));
    // Its toggle empties the file name shown next.
    f->checkBoxCoManual->setChecked(readIniBool(s, coKey("CO_MANUAL_NAME_FILE")));
    f->lineEditShowPathCo->setText(readIniString(s, coKey("CO_SHOW_NAME")));
    // A decimal, as the field holds it (2.5 ns stays 2.5 ns).
    f->spinBoxCoWinWidth->setValue(readIniDouble(s, coKey("CO_WINDOW_WIDTH")));
    f->spinBoxTotalTimeCo->setValue(
        double(panel::coTotalTime(float(readIniDouble(s, coKey("CO_TOTAL_TIMES"))))));
    f->checkBoxAutoTaskCo->setChecked(readIniBool(s, coKey("CO_AUTO_LOOP")));
    f->doubleSpinBoxIntervalCo->setValue(
        double(panel::coLoopInterval(float(readIniDouble(s, coKey("CO_LOOP_INTERVAL"))))));
    f->spinBoxCoFreq->setValue(double(float(readIniDouble(s, coKey("CO_SYNC_FREQ")))));
    f->comboBoxCoFreq->setCurrentIndex(
        panel::position(readIniInt(s, coKey("CO_SYNC_FREQ_UINT")), f->comboBoxCoFreq->count()));
    const bool wholeFile = readIniInt(s, coKey("CO_ALL_FILE")) != 0;
    f->radioButtonCoAll->setChecked(wholeFile);
    f->radioButtonCoTime->setChecked(!wholeFile);

    // As many strategies as the page has cells (one on the RQ5010), each
    // with the channels its cell has boxes for.
    const int count = rules::loadedStrategyCount(readIniInt(s, coKey("CO_STRATEGY_NUM")),
                                                 rules::strategyCap(inst.devInfo.devType));
    const int boxes = strategyBoxCount();
    for (int i = 0; i < count; ++i) {
        const QVector<int> channels = rules::loadedStrategyChannels(
            inifile::list(s, QStringLiteral("CoStrategy/STRATEGY_%1").arg(i + 1)), boxes);
        AddStrategyFromConfig(i, channels);
        std::optional<QVector<int>>& kept = inst.coStrategies[i + 1].channels;
        if (!kept) kept = channels;
    }
}
