// Every key the main window writes to its settings files, in one table read
// by both directions: a save writes the keys of a group in the table's order
// from their writers; a load reads them in the same order, holds each value
// to the limits a typed one has (its clamp) and shows it (its apply). Keys a
// load needs together (the X and Y ranges, the gate) wait in the ConfigLoad
// until the last of them. The user configuration's groups are LeftParam and
// CoParam; T1_PATH, CO_PATH and AUTORECOVER are the instrument's own file.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>

#include "app/core/DeviceCalls.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/core/TaskTypes.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/PanelLimits.h"
#include "app/window/form/MainPageWndForm.h"
#include "app/window/rules/CoStrategyRules.h"

namespace {

QVariant readInt(QSettings* s, const QString& path) { return readIniInt(s, path); }
QVariant readDouble(QSettings* s, const QString& path) { return readIniDouble(s, path); }
QVariant readBool(QSettings* s, const QString& path) { return readIniBool(s, path); }
QVariant readString(QSettings* s, const QString& path) { return readIniString(s, path); }
QVariant readULongLong(QSettings* s, const QString& path) { return qulonglong(readIniULongLong(s, path)); }

}  // namespace

const std::vector<MainPageWnd::ConfigKey>& MainPageWnd::configKeys() {
    using W = const MainPageWnd&;
    using V = const QVariant&;
    using L = ConfigLoad&;
    static const std::vector<ConfigKey> keys = {
        // The left panel.
        {"LeftParam", "TAB_INDEX", readInt, [](W w) -> QVariant { return w.ui->tabWidget->currentIndex(); },
         [](W w, V v) -> QVariant { return panel::position(v.toInt(), w.ui->tabWidget->count()); },
         [](MainPageWnd& w, L, V v) {
             // The tab handler runs once when the tab is current already, else twice.
             w.ui->tabWidget->setCurrentIndex(v.toInt());
             emit w.ui->tabWidget->currentChanged(v.toInt());
         }},
        {"LeftParam", "BIN_RES", readInt, [](W w) -> QVariant { return w.inst.binResIndex; },
         [](W w, V v) -> QVariant {
             return w.inst.binResListSize > 0 ? QVariant(panel::position(v.toInt(), w.inst.binResListSize))
                                              : QVariant();
         },
         [](MainPageWnd& w, L, V v) {
             if (!v.isValid()) return;
             w.inst.binResIndex = v.toInt();
             w.ui->comboBoxRes->setCurrentIndex(w.inst.binResIndex);
             const int dev = w.inst.devInfo.devIndex;
             const int code = binResolutionCodeAt(w.inst.binResIndex, w.inst.binResListSize);
             deviceCalls().send([dev, code](const KvtmApi& api) { api.SetTimeWindowRes(dev, code); });
         }},
        {"LeftParam", "BIN_NUM", readInt, [](W w) -> QVariant { return w.ui->spinBoxTotalBin->value(); },
         [](W, V v) -> QVariant { return panel::totalBins(v.toInt()); },
         [](MainPageWnd& w, L, V v) {
             w.inst.totalBins = v.toUInt();
             w.ui->spinBoxTotalBin->setValue(w.inst.totalBins);
         }},
        {"LeftParam", "SYNC_BACKWARD", readInt, [](W w) -> QVariant { return w.ui->spinBoxWinBack->value(); },
         [](W, V v) -> QVariant { return panel::windowBack(v.toInt()); },
         [](MainPageWnd& w, L, V v) {
             w.ui->spinBoxWinBack->setValue(v.toInt());
             const int dev = w.inst.devInfo.devIndex;
             const int value = v.toInt();
             deviceCalls().send([dev, value](const KvtmApi& api) { api.SetT1T3WindowBack(dev, 0, value); });
         }},
        {"LeftParam", "T1_SINGLE_TIME", readDouble,
         [](W w) -> QVariant { return w.ui->doubleSpinBox->value(); },
         [](W, V v) -> QVariant { return double(panel::singleTime(float(v.toDouble()))); },
         [](MainPageWnd& w, L, V v) { w.ui->doubleSpinBox->setValue(v.toDouble()); }},
        {"LeftParam", "T1_TOTAL_TIME", readDouble,
         [](W w) -> QVariant { return w.ui->lineEditStopTime->value(); },
         [](W, V v) -> QVariant { return panel::stopTime(double(float(v.toDouble()))); },
         [](MainPageWnd& w, L, V v) { w.ui->lineEditStopTime->setValue(v.toDouble()); }},
        {"LeftParam", "T1_MAX_VALUE", readULongLong,
         [](W w) -> QVariant { return qulonglong(w.ui->lineEditMaxCounter->value()); },
         [](W, V v) -> QVariant { return panel::maxCounter(double(v.toULongLong())); },
         [](MainPageWnd& w, L, V v) { w.ui->lineEditMaxCounter->setValue(v.toDouble()); }},
        {"LeftParam", "T1_AUTO_LOOP", readBool,
         [](W w) -> QVariant { return w.ui->checkBoxAutoTask->isChecked(); }, nullptr,
         [](MainPageWnd& w, L, V v) { w.ui->checkBoxAutoTask->setChecked(v.toBool()); }},
        {"LeftParam", "T1_LOOP_TIME", readDouble,
         [](W w) -> QVariant { return w.ui->doubleSpinBoxInterval->value(); },
         [](W, V v) -> QVariant { return panel::loopInterval(double(float(v.toDouble()))); },
         [](MainPageWnd& w, L, V v) { w.ui->doubleSpinBoxInterval->setValue(v.toDouble()); }},
        {"LeftParam", "T1_X_MAX", readDouble, [](W w) -> QVariant { return w.ui->spinBoxXMax->value(); },
         [](W, V v) -> QVariant { return double(float(v.toDouble())); },
         [](MainPageWnd&, L load, V v) { load.xMax = v.toDouble(); }},
        {"LeftParam", "T1_X_MIN", readDouble, [](W w) -> QVariant { return w.ui->spinBoxXMin->value(); },
         [](W, V v) -> QVariant { return double(float(v.toDouble())); },
         [](MainPageWnd&, L load, V v) { load.xMin = v.toDouble(); }},
        {"LeftParam", "T1_X_AUTO", readBool, [](W w) -> QVariant { return w.ui->checkBoxXAuto->isChecked(); },
         nullptr, [](MainPageWnd& w, L, V v) { w.ui->checkBoxXAuto->setChecked(v.toBool()); }},
        {"LeftParam", "T1_X_TIME", readBool,
         [](W w) -> QVariant { return w.ui->radioButtonTime->isChecked(); }, nullptr,
         [](MainPageWnd& w, L, V v) { w.ui->radioButtonTime->setChecked(v.toBool()); }},
        {"LeftParam", "T1_X_NUM", readBool, [](W w) -> QVariant { return w.ui->radioButtonNum->isChecked(); },
         nullptr,
         [](MainPageWnd& w, L load, V v) {
             Ui::MainPageWnd* f = w.ui;
             f->radioButtonNum->setChecked(v.toBool());
             // The range within the axis the file chose.
             const panel::Range<double> x = panel::xRange(
                 load.xMin, load.xMax,
                 panel::xLimit(f->radioButtonTime->isChecked(), f->comboBoxRes->currentText().toDouble()));
             f->spinBoxXMax->setValue(x.max);
             f->spinBoxXMin->setValue(x.min);
         }},
        {"LeftParam", "T1_Y_MAX", readULongLong,
         [](W w) -> QVariant { return qulonglong(w.ui->spinBoxYMax->value()); }, nullptr,
         [](MainPageWnd&, L load, V v) { load.yMax = v.toULongLong(); }},
        {"LeftParam", "T1_Y_MIN", readULongLong,
         [](W w) -> QVariant { return qulonglong(w.ui->spinBoxYMin->value()); }, nullptr,
         [](MainPageWnd& w, L load, V v) {
             const panel::Range<quint64> y = panel::yRange(v.toULongLong(), load.yMax);
             w.ui->spinBoxYMax->setValue(double(y.max));
             w.ui->spinBoxYMin->setValue(double(y.min));
         }},
        {"LeftParam", "T1_Y_AUTO", readBool, [](W w) -> QVariant { return w.ui->checkBoxYAuto->isChecked(); },
         nullptr, [](MainPageWnd& w, L, V v) { w.ui->checkBoxYAuto->setChecked(v.toBool()); }},
        {"LeftParam", "T1_Y_LOG", readBool, [](W w) -> QVariant { return w.ui->radioButtonLog->isChecked(); },
         nullptr, [](MainPageWnd& w, L, V v) { w.ui->radioButtonLog->setChecked(v.toBool()); }},
        {"LeftParam", "T1_Y_LIN", readBool, [](W w) -> QVariant { return w.ui->radioButtonLin->isChecked(); },
         nullptr, [](MainPageWnd& w, L, V v) { w.ui->radioButtonLin->setChecked(v.toBool()); }},
        {"LeftParam", "T1_SAVE_CHECK", readBool,
         [](W w) -> QVariant { return w.ui->checkBoxSave->isChecked(); }, nullptr,
         [](MainPageWnd& w, L, V v) { w.ui->checkBoxSave->setChecked(v.toBool()); }},
        {"LeftParam", "T1_SAVE_IMAGE", readBool, [](W w) -> QVariant { return w.ui->checkBox->isChecked(); },
         nullptr, [](MainPageWnd& w, L, V v) { w.ui->checkBox->setChecked(v.toBool()); }},
        {"LeftParam", "T1_SAVE_PATH", readString,
         [](W w) -> QVariant { return w.ui->lineEditSavePath->text(); }, nullptr,
         [](MainPageWnd& w, L, V v) { w.ui->lineEditSavePath->setText(v.toString()); }},
        // The gate mode, width and delay are shown; the instrument gets width
        // and delay only while a gate mode is on.
        {"LeftParam", "GATE_SEL", readInt,
         [](W w) -> QVariant { return w.ui->comboBoxGateCtrl->currentIndex(); },
         [](W w, V v) -> QVariant { return panel::position(v.toInt(), w.ui->comboBoxGateCtrl->count()); },
         [](MainPageWnd&, L load, V v) { load.gateMode = v.toInt(); }},
        {"LeftParam", "GATE_DELAY", readInt, [](W w) -> QVariant { return w.ui->spinBoxGateDelay->value(); },
         [](W, V v) -> QVariant { return panel::gate(v.toInt()); },
         [](MainPageWnd&, L load, V v) { load.gateDelay = v.toInt(); }},
        {"LeftParam", "GATE_WIDTH", readInt, [](W w) -> QVariant { return w.ui->SpinBoxGateWidth->value(); },
         [](W, V v) -> QVariant { return panel::gate(v.toInt()); },
         [](MainPageWnd& w, L load, V v) {
             Ui::MainPageWnd* f = w.ui;
             const int mode = load.gateMode;
             f->comboBoxGateCtrl->setCurrentIndex(mode);
             f->spinBoxGateDelay->setValue(load.gateDelay);
             f->SpinBoxGateWidth->setValue(v.toInt());
             f->spinBoxGateDelay->setEnabled(mode != 0);
             f->SpinBoxGateWidth->setEnabled(mode != 0);
             if (mode == 0) return;
             const unsigned dev = unsigned(w.inst.devInfo.devIndex);
             const int delay = load.gateDelay;
             const int width = v.toInt();
             deviceCalls().send([dev, delay, width](const KvtmApi& api) {
                 api.SetGateDelay(dev, delay);
                 api.SetGateHLWidth(dev, width);
             });
         }},

        // The coincidence section.
        {"CoParam", "CO_MODE", readInt, [](W w) -> QVariant { return w.ui->comboBoxCo->currentIndex(); },
         [](W w, V v) -> QVariant { return panel::position(v.toInt(), w.ui->comboBoxCo->count()); },
         [](MainPageWnd& w, L load, V v) {
             load.coMode = v.toInt();
             w.ui->comboBoxCo->setCurrentIndex(load.coMode);
             w.on_comboBoxCo_activated(load.coMode);
         }},
        {"CoParam", "CO_SAVE_BOOL", readBool,
         [](W w) -> QVariant { return w.ui->checkBoxSaveCoOn->isChecked(); }, nullptr,
         [](MainPageWnd& w, L load, V v) {
             // Record then analyse keeps the recording it analyses, whatever the file says.
             w.ui->checkBoxSaveCoOn->setChecked(load.coMode == comode::RecordThenAnalyse || v.toBool());
         }},
        {"CoParam", "CO_SAVE_PATH", readString,
         [](W w) -> QVariant { return w.ui->lineEditSavePathCo->text(); }, nullptr,
         [](MainPageWnd& w, L, V v) { w.ui->lineEditSavePathCo->setText(v.toString()); }},
        {"CoParam", "CO_MANUAL_NAME_FILE", readBool,
         [](W w) -> QVariant { return w.ui->checkBoxCoManual->isChecked(); }, nullptr,
         // Its toggle empties the file name shown next.
         [](MainPageWnd& w, L, V v) { w.ui->checkBoxCoManual->setChecked(v.toBool()); }},
        {"CoParam", "CO_SHOW_NAME", readString,
         [](W w) -> QVariant { return w.ui->lineEditShowPathCo->text(); }, nullptr,
         [](MainPageWnd& w, L, V v) { w.ui->lineEditShowPathCo->setText(v.toString()); }},
        // A decimal, as the field holds it (2.5 ns stays 2.5 ns).
        {"CoParam", "CO_WINDOW_WIDTH", readDouble,
         [](W w) -> QVariant { return w.ui->spinBoxCoWinWidth->value(); }, nullptr,
         [](MainPageWnd& w, L, V v) { w.ui->spinBoxCoWinWidth->setValue(v.toDouble()); }},
        {"CoParam", "CO_TOTAL_TIMES", readDouble,
         [](W w) -> QVariant { return w.ui->spinBoxTotalTimeCo->value(); },
         [](W, V v) -> QVariant { return double(panel::coTotalTime(float(v.toDouble()))); },
         [](MainPageWnd& w, L, V v) { w.ui->spinBoxTotalTimeCo->setValue(v.toDouble()); }},
        {"CoParam", "CO_AUTO_LOOP", readBool,
         [](W w) -> QVariant { return w.ui->checkBoxAutoTaskCo->isChecked(); }, nullptr,
         [](MainPageWnd& w, L, V v) { w.ui->checkBoxAutoTaskCo->setChecked(v.toBool()); }},
        {"CoParam", "CO_LOOP_INTERVAL", readDouble,
         [](W w) -> QVariant { return w.ui->doubleSpinBoxIntervalCo->value(); },
         [](W, V v) -> QVariant { return double(panel::coLoopInterval(float(v.toDouble()))); },
         [](MainPageWnd& w, L, V v) { w.ui->doubleSpinBoxIntervalCo->setValue(v.toDouble()); }},
        // As many strategies as the page has cells (one on the RQ5010); they
        // are added after the group.
        {"CoParam", "CO_STRATEGY_NUM", readInt,
         [](W w) -> QVariant { return qulonglong(w.coStrategyCount()); },
         [](W w, V v) -> QVariant {
             return rules::loadedStrategyCount(v.toInt(), rules::strategyCap(w.inst.devInfo.devType));
         },
         [](MainPageWnd&, L load, V v) { load.strategyCount = v.toInt(); }},
        {"CoParam", "CO_SYNC_FREQ", readDouble, [](W w) -> QVariant { return w.ui->spinBoxCoFreq->value(); },
         [](W, V v) -> QVariant { return double(float(v.toDouble())); },
         [](MainPageWnd& w, L, V v) { w.ui->spinBoxCoFreq->setValue(v.toDouble()); }},
        {"CoParam", "CO_SYNC_FREQ_UINT", readInt,
         [](W w) -> QVariant { return w.ui->comboBoxCoFreq->currentIndex(); },
         [](W w, V v) -> QVariant { return panel::position(v.toInt(), w.ui->comboBoxCoFreq->count()); },
         [](MainPageWnd& w, L, V v) { w.ui->comboBoxCoFreq->setCurrentIndex(v.toInt()); }},
        {"CoParam", "CO_ALL_FILE", readInt,
         [](W w) -> QVariant { return w.ui->radioButtonCoAll->isChecked() ? 1 : 0; }, nullptr,
         [](MainPageWnd& w, L, V v) {
             const bool wholeFile = v.toInt() != 0;
             w.ui->radioButtonCoAll->setChecked(wholeFile);
             w.ui->radioButtonCoTime->setChecked(!wholeFile);
         }},

        // The instrument's own file: the save folders (a folder only when
        // the file names one) and auto-recover (only when the file has it).
        {"T1_PATH", "PATH", readString, [](W w) -> QVariant { return w.ui->lineEditSavePath->text(); },
         nullptr,
         [](MainPageWnd& w, L, V v) {
             if (!v.toString().isEmpty()) w.inst.t1SavePath = v.toString();
         }},
        {"CO_PATH", "PATH", readString, [](W w) -> QVariant { return w.ui->lineEditSavePathCo->text(); },
         nullptr,
         [](MainPageWnd& w, L, V v) {
             if (!v.toString().isEmpty()) w.inst.coSavePath = v.toString();
         }},
        {"AUTORECOVER", "AUTO",
         [](QSettings* s, const QString& path) -> QVariant {
             return readIniString(s, path).isEmpty() ? QVariant() : QVariant(readIniInt(s, path) != 0);
         },
         [](W w) -> QVariant { return w.autoRecoverAction->isChecked() ? 1 : 0; }, nullptr,
         [](MainPageWnd& w, L, V v) {
             if (!w.inst.devParamWnd || !v.isValid()) return;
             w.inst.devParamWnd->setAutoRecover(v.toBool());
             w.autoRecoverAction->setChecked(v.toBool());
         }},
    };
    return keys;
}

void MainPageWnd::writeConfigKeys(QSettings* settings, const char* group) const {
    for (const ConfigKey& k : configKeys())
        if (qstrcmp(k.group, group) == 0)
            settings->setValue(QLatin1String(k.group) + QLatin1Char('/') + QLatin1String(k.key),
                               k.writer(*this));
}

void MainPageWnd::readConfigKeys(QSettings* settings, const char* group, ConfigLoad& load) {
    for (const ConfigKey& k : configKeys()) {
        if (qstrcmp(k.group, group) != 0) continue;
        QVariant value = k.reader(settings, QLatin1String(k.group) + QLatin1Char('/') + QLatin1String(k.key));
        if (k.clamp) value = k.clamp(*this, value);
        k.apply(*this, load, value);
    }
}
