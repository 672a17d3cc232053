// Every key the main window writes to its settings files, in one table of
// rows read by both directions: a save writes the keys of a group in the
// table's order; a load reads them in the same order, holds each value to
// the limits a typed one has (its clamp) and shows it. Most keys are a field
// of the form, saved as the field holds it and shown in it; the others have
// ways of their own, named after the key below. Keys a load needs together
// (the X and Y ranges, the gate) wait in the ConfigLoad until the last of
// them. The user configuration's groups are LeftParam and CoParam; T1_PATH,
// CO_PATH and AUTORECOVER are the instrument's own file.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>

#include "app/core/DeviceCalls.h"
#include "app/core/IniFile.h"
#include "app/core/IniSettings.h"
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

// How the file holds a key's value.
enum class Held {
    Int,
    Double,
    Bool,
    String,
    ULongLong,
    FlagIfSet,  // a whole number as a flag, no value when the file has none
};

// The field of the form that shows a key.
template <auto Member>
QWidget* field(const Ui::MainPageWnd& form) {
    return form.*Member;
}

QVariant read(IniSettings* s, const QString& path, Held held) {
    switch (held) {
        case Held::Int:
            return readIniInt(s, path);
        case Held::Double:
            return readIniDouble(s, path);
        case Held::Bool:
            return readIniBool(s, path);
        case Held::String:
            return readIniString(s, path);
        case Held::ULongLong:
            return qulonglong(readIniULongLong(s, path));
        case Held::FlagIfSet:
            return readIniString(s, path).isEmpty() ? QVariant() : QVariant(readIniInt(s, path) != 0);
    }
    return QVariant();
}

// What a field holds: a button's check, a spin box's value, a text, a list
// position; a whole count as held for the file, a button as 1 or 0 where
// the file holds a number.
QVariant fieldValue(const QWidget* w, Held held) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return held == Held::Int ? QVariant(b->isChecked() ? 1 : 0) : QVariant(b->isChecked());
    if (auto* s = qobject_cast<const QDoubleSpinBox*>(w))
        return held == Held::ULongLong ? QVariant(qulonglong(s->value())) : QVariant(s->value());
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentIndex();
    if (auto* t = qobject_cast<const QTabWidget*>(w)) return t->currentIndex();
    return QVariant();
}

void showInField(QWidget* w, const QVariant& v) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setChecked(v.toBool());
    } else if (auto* s = qobject_cast<QDoubleSpinBox*>(w)) {
        s->setValue(v.toDouble());
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(v.toString());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        c->setCurrentIndex(v.toInt());
    }
}

}  // namespace

// The rows, and the ways of the keys that are more than a field.
struct ConfigKeyWays {
    using W = const MainPageWnd&;
    using V = const QVariant&;
    using L = MainPageWnd::ConfigLoad&;
    using F = Ui::MainPageWnd;

    struct Row {
        const char* group;
        const char* key;
        Held held;
        QWidget* (*field)(const Ui::MainPageWnd& form) = nullptr;  // null: the row's writer and apply
        QVariant (*clamp)(W window, const QWidget* field, V value) = nullptr;  // null: as read
        void (*apply)(MainPageWnd& window, L load, V value) = nullptr;         // null: shown in the field
        QVariant (*writer)(W window) = nullptr;                                // null: the field's value
    };
    static const Row rows[];

    // Limits of the typed entries (the field at hand).
    using C = const QWidget*;
    static QVariant position(W, C field, V v);  // a position of the field's list
    static QVariant singlePrecision(W, C, V v) { return double(float(v.toDouble())); }
    static QVariant totalBins(W, C, V v) { return panel::totalBins(v.toInt()); }
    static QVariant windowBack(W, C, V v) { return panel::windowBack(v.toInt()); }
    static QVariant singleTime(W, C, V v) { return double(panel::singleTime(float(v.toDouble()))); }
    static QVariant stopTime(W, C, V v) { return panel::stopTime(double(float(v.toDouble()))); }
    static QVariant maxCounter(W, C, V v) { return panel::maxCounter(double(v.toULongLong())); }
    static QVariant loopInterval(W, C, V v) { return panel::loopInterval(double(float(v.toDouble()))); }
    static QVariant gate(W, C, V v) { return panel::gate(v.toInt()); }
    static QVariant coTotalTime(W, C, V v) { return double(panel::coTotalTime(float(v.toDouble()))); }
    static QVariant coLoopInterval(W, C, V v) { return double(panel::coLoopInterval(float(v.toDouble()))); }

    // The keys with ways of their own.
    static void tabIndex(MainPageWnd& w, L, V v);
    static QVariant binResWriter(W w) { return w.inst->binResIndex; }
    static QVariant binResClamp(W w, C, V v);
    static void binRes(MainPageWnd& w, L, V v);
    static void binNum(MainPageWnd& w, L, V v);
    static void syncBackward(MainPageWnd& w, L, V v);
    static void xMax(MainPageWnd&, L load, V v) { load.xMax = v.toDouble(); }
    static void xMin(MainPageWnd&, L load, V v) { load.xMin = v.toDouble(); }
    static void xNum(MainPageWnd& w, L load, V v);
    static void yMax(MainPageWnd&, L load, V v) { load.yMax = v.toULongLong(); }
    static void yMin(MainPageWnd& w, L load, V v);
    static void gateSel(MainPageWnd&, L load, V v) { load.gateMode = v.toInt(); }
    static void gateDelay(MainPageWnd&, L load, V v) { load.gateDelay = v.toInt(); }
    static void gateWidth(MainPageWnd& w, L load, V v);
    static void coMode(MainPageWnd& w, L load, V v);
    static void coSaveBool(MainPageWnd& w, L load, V v);
    static QVariant strategyNumWriter(W w) { return qulonglong(w.coStrategyCount()); }
    static QVariant strategyNumClamp(W w, C, V v);
    static void strategyNum(MainPageWnd&, L load, V v) { load.strategyCount = v.toInt(); }
    static void coAllFile(MainPageWnd& w, L, V v);
    static void t1Path(MainPageWnd& w, L, V v);
    static void coPath(MainPageWnd& w, L, V v);
    static QVariant autoRecoverWriter(W w) { return w.autoRecoverAction->isChecked() ? 1 : 0; }
    static void autoRecover(MainPageWnd& w, L, V v);
};

// clang-format off
const ConfigKeyWays::Row ConfigKeyWays::rows[] = {
//   group          key                    held             field                                         clamp             apply        writer
    // The left panel.
    {"LeftParam",   "TAB_INDEX",           Held::Int,       field<&F::tabWidget>,                         position,         tabIndex},
    {"LeftParam",   "BIN_RES",             Held::Int,       nullptr,                                      binResClamp,      binRes,      binResWriter},
    {"LeftParam",   "BIN_NUM",             Held::Int,       field<&F::spinBoxTotalBin>,                   totalBins,        binNum},
    {"LeftParam",   "SYNC_BACKWARD",       Held::Int,       field<&F::spinBoxWinBack>,                    windowBack,       syncBackward},
    {"LeftParam",   "T1_SINGLE_TIME",      Held::Double,    field<&F::doubleSpinBox>,                     singleTime},
    {"LeftParam",   "T1_TOTAL_TIME",       Held::Double,    field<&F::lineEditStopTime>,                  stopTime},
    {"LeftParam",   "T1_MAX_VALUE",        Held::ULongLong, field<&F::lineEditMaxCounter>,                maxCounter},
    {"LeftParam",   "T1_AUTO_LOOP",        Held::Bool,      field<&F::checkBoxAutoTask>},
    {"LeftParam",   "T1_LOOP_TIME",        Held::Double,    field<&F::doubleSpinBoxInterval>,             loopInterval},
    {"LeftParam",   "T1_X_MAX",            Held::Double,    field<&F::spinBoxXMax>,                       singlePrecision,  xMax},
    {"LeftParam",   "T1_X_MIN",            Held::Double,    field<&F::spinBoxXMin>,                       singlePrecision,  xMin},
    {"LeftParam",   "T1_X_AUTO",           Held::Bool,      field<&F::checkBoxXAuto>},
    {"LeftParam",   "T1_X_TIME",           Held::Bool,      field<&F::radioButtonTime>},
    {"LeftParam",   "T1_X_NUM",            Held::Bool,      field<&F::radioButtonNum>,                    nullptr,          xNum},
    {"LeftParam",   "T1_Y_MAX",            Held::ULongLong, field<&F::spinBoxYMax>,                       nullptr,          yMax},
    {"LeftParam",   "T1_Y_MIN",            Held::ULongLong, field<&F::spinBoxYMin>,                       nullptr,          yMin},
    {"LeftParam",   "T1_Y_AUTO",           Held::Bool,      field<&F::checkBoxYAuto>},
    {"LeftParam",   "T1_Y_LOG",            Held::Bool,      field<&F::radioButtonLog>},
    {"LeftParam",   "T1_Y_LIN",            Held::Bool,      field<&F::radioButtonLin>},
    {"LeftParam",   "T1_SAVE_CHECK",       Held::Bool,      field<&F::checkBoxSave>},
    {"LeftParam",   "T1_SAVE_IMAGE",       Held::Bool,      field<&F::checkBox>},
    {"LeftParam",   "T1_SAVE_PATH",        Held::String,    field<&F::lineEditSavePath>},
    {"LeftParam",   "GATE_SEL",            Held::Int,       field<&F::comboBoxGateCtrl>,                  position,         gateSel},
    {"LeftParam",   "GATE_DELAY",          Held::Int,       field<&F::spinBoxGateDelay>,                  gate,             gateDelay},
    {"LeftParam",   "GATE_WIDTH",          Held::Int,       field<&F::SpinBoxGateWidth>,                  gate,             gateWidth},
    // The coincidence section.
    {"CoParam",     "CO_MODE",             Held::Int,       field<&F::comboBoxCo>,                        position,         coMode},
    {"CoParam",     "CO_SAVE_BOOL",        Held::Bool,      field<&F::checkBoxSaveCoOn>,                  nullptr,          coSaveBool},
    {"CoParam",     "CO_SAVE_PATH",        Held::String,    field<&F::lineEditSavePathCo>},
    // Its toggle empties the file name shown next.
    {"CoParam",     "CO_MANUAL_NAME_FILE", Held::Bool,      field<&F::checkBoxCoManual>},
    {"CoParam",     "CO_SHOW_NAME",        Held::String,    field<&F::lineEditShowPathCo>},
    // A decimal, as the field holds it (2.5 ns stays 2.5 ns).
    {"CoParam",     "CO_WINDOW_WIDTH",     Held::Double,    field<&F::spinBoxCoWinWidth>},
    {"CoParam",     "CO_TOTAL_TIMES",      Held::Double,    field<&F::spinBoxTotalTimeCo>,                coTotalTime},
    {"CoParam",     "CO_AUTO_LOOP",        Held::Bool,      field<&F::checkBoxAutoTaskCo>},
    {"CoParam",     "CO_LOOP_INTERVAL",    Held::Double,    field<&F::doubleSpinBoxIntervalCo>,           coLoopInterval},
    {"CoParam",     "CO_STRATEGY_NUM",     Held::Int,       nullptr,                                      strategyNumClamp, strategyNum, strategyNumWriter},
    {"CoParam",     "CO_SYNC_FREQ",        Held::Double,    field<&F::spinBoxCoFreq>,                     singlePrecision},
    {"CoParam",     "CO_SYNC_FREQ_UINT",   Held::Int,       field<&F::comboBoxCoFreq>,                    position},
    {"CoParam",     "CO_ALL_FILE",         Held::Int,       field<&F::radioButtonCoAll>,                  nullptr,          coAllFile},
    // The instrument's own file.
    {"T1_PATH",     "PATH",                Held::String,    field<&F::lineEditSavePath>,                  nullptr,          t1Path},
    {"CO_PATH",     "PATH",                Held::String,    field<&F::lineEditSavePathCo>,                nullptr,          coPath},
    {"AUTORECOVER", "AUTO",                Held::FlagIfSet, nullptr,                                      nullptr,          autoRecover, autoRecoverWriter},
};
// clang-format on

QVariant ConfigKeyWays::position(W, C field, V v) {
    int count = 0;
    if (auto* c = qobject_cast<const QComboBox*>(field)) count = c->count();
    if (auto* t = qobject_cast<const QTabWidget*>(field)) count = t->count();
    return panel::position(v.toInt(), count);
}

// The tab handler runs once when the tab is current already, else twice.
void ConfigKeyWays::tabIndex(MainPageWnd& w, L, V v) {
    w.ui->tabWidget->setCurrentIndex(v.toInt());
    emit w.ui->tabWidget->currentChanged(v.toInt());
}

QVariant ConfigKeyWays::binResClamp(W w, C, V v) {
    return w.inst->binResListSize > 0 ? QVariant(panel::position(v.toInt(), w.inst->binResListSize))
                                      : QVariant();
}

void ConfigKeyWays::binRes(MainPageWnd& w, L, V v) {
    if (!v.isValid()) return;
    w.inst->binResIndex = v.toInt();
    w.ui->comboBoxRes->setCurrentIndex(w.inst->binResIndex);
    const int dev = w.inst->devInfo.devIndex;
    const int code = binResolutionCodeAt(w.inst->binResIndex, w.inst->binResListSize);
    deviceCalls().send([dev, code](const KvtmApi& api) { api.SetTimeWindowRes(dev, code); });
}

void ConfigKeyWays::binNum(MainPageWnd& w, L, V v) {
    w.inst->totalBins = v.toUInt();
    w.ui->spinBoxTotalBin->setValue(w.inst->totalBins);
}

void ConfigKeyWays::syncBackward(MainPageWnd& w, L, V v) {
    w.ui->spinBoxWinBack->setValue(v.toInt());
    const int dev = w.inst->devInfo.devIndex;
    const int value = v.toInt();
    deviceCalls().send([dev, value](const KvtmApi& api) { api.SetT1T3WindowBack(dev, 0, value); });
}

// The range within the axis the file chose.
void ConfigKeyWays::xNum(MainPageWnd& w, L load, V v) {
    Ui::MainPageWnd* f = w.ui;
    f->radioButtonNum->setChecked(v.toBool());
    const panel::Range<double> x = panel::xRange(
        load.xMin, load.xMax,
        panel::xLimit(f->radioButtonTime->isChecked(), f->comboBoxRes->currentText().toDouble()));
    f->spinBoxXMax->setValue(x.max);
    f->spinBoxXMin->setValue(x.min);
}

void ConfigKeyWays::yMin(MainPageWnd& w, L load, V v) {
    const panel::Range<quint64> y = panel::yRange(v.toULongLong(), load.yMax);
    w.ui->spinBoxYMax->setValue(double(y.max));
    w.ui->spinBoxYMin->setValue(double(y.min));
}

// The gate mode, width and delay are shown; the instrument gets width and
// delay only while a gate mode is on.
void ConfigKeyWays::gateWidth(MainPageWnd& w, L load, V v) {
    Ui::MainPageWnd* f = w.ui;
    const int mode = load.gateMode;
    f->comboBoxGateCtrl->setCurrentIndex(mode);
    f->spinBoxGateDelay->setValue(load.gateDelay);
    f->SpinBoxGateWidth->setValue(v.toInt());
    f->spinBoxGateDelay->setEnabled(mode != 0);
    f->SpinBoxGateWidth->setEnabled(mode != 0);
    if (mode == 0) return;
    const unsigned dev = unsigned(w.inst->devInfo.devIndex);
    const int delay = load.gateDelay;
    const int width = v.toInt();
    deviceCalls().send([dev, delay, width](const KvtmApi& api) {
        api.SetGateDelay(dev, delay);
        api.SetGateHLWidth(dev, width);
    });
}

void ConfigKeyWays::coMode(MainPageWnd& w, L load, V v) {
    load.coMode = v.toInt();
    w.ui->comboBoxCo->setCurrentIndex(load.coMode);
    w.on_comboBoxCo_activated(load.coMode);
}

// Record then analyse keeps the recording it analyses, whatever the file says.
void ConfigKeyWays::coSaveBool(MainPageWnd& w, L load, V v) {
    w.ui->checkBoxSaveCoOn->setChecked(load.coMode == comode::RecordThenAnalyse || v.toBool());
}

// As many strategies as the page has cells (one on the RQ5010); they are
// added after the group.
QVariant ConfigKeyWays::strategyNumClamp(W w, C, V v) {
    return rules::loadedStrategyCount(v.toInt(), rules::strategyCap(w.inst->devInfo.devType));
}

void ConfigKeyWays::coAllFile(MainPageWnd& w, L, V v) {
    const bool wholeFile = v.toInt() != 0;
    w.ui->radioButtonCoAll->setChecked(wholeFile);
    w.ui->radioButtonCoTime->setChecked(!wholeFile);
}

// The save folders: a folder only when the file names one.
void ConfigKeyWays::t1Path(MainPageWnd& w, L, V v) {
    if (!v.toString().isEmpty()) w.inst->t1SavePath = v.toString();
}

void ConfigKeyWays::coPath(MainPageWnd& w, L, V v) {
    if (!v.toString().isEmpty()) w.inst->coSavePath = v.toString();
}

// Only when the file has it.
void ConfigKeyWays::autoRecover(MainPageWnd& w, L, V v) {
    if (!w.inst->devParamWnd || !v.isValid()) return;
    w.inst->devParamWnd->setAutoRecover(v.toBool());
    w.autoRecoverAction->setChecked(v.toBool());
}

QString MainPageWnd::configPath(const char* group, const QString& key) {
    return QLatin1String(group) + QLatin1Char('/') + key;
}

void MainPageWnd::writeConfigKeys(IniSettings* settings, const char* group) const {
    for (const ConfigKeyWays::Row& k : ConfigKeyWays::rows) {
        if (qstrcmp(k.group, group) != 0) continue;
        const QVariant value = k.writer ? k.writer(*this) : fieldValue(k.field(*ui), k.held);
        inifile::store(settings, configPath(k.group, QLatin1String(k.key)), value);
    }
}

void MainPageWnd::readConfigKeys(IniSettings* settings, const char* group, ConfigLoad& load) {
    for (const ConfigKeyWays::Row& k : ConfigKeyWays::rows) {
        if (qstrcmp(k.group, group) != 0) continue;
        QWidget* shown = k.field ? k.field(*ui) : nullptr;
        QVariant value = read(settings, configPath(k.group, QLatin1String(k.key)), k.held);
        if (k.clamp) value = k.clamp(*this, shown, value);
        if (k.apply) {
            k.apply(*this, load, value);
        } else {
            showInField(shown, value);
        }
    }
}
