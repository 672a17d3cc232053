// The device-parameter window's settings files: the working file that
// records accepted changes and is played back at set-up, and the
// configuration files saved and loaded through the main window's menu.
//
//   START_THRESHOLD/THRESHOLD, START_EDGE/EDGE, START_IMPEDENCE/IMPEDENCE
//   STOP<n>_THRESHOLD, STOP<n>_EDGE, STOP<n>_IMPEDENCE: CHANNEL_NUM = n and
//   the value under THRESHOLD, EDGE or IMPEDENCE
//
// Thresholds are mV within -2000..3000, edge and impedance 0 or 1. Values are
// integers; a missing or empty value means "none".
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <algorithm>

#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"
#include "app/core/IniFile.h"
#include "app/core/IniSettings.h"
#include "app/core/KvtmApi.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/devparam/DevParamWnd.h"
#include "app/views/devparam/DevParamWndForm.h"

namespace {

// A value read from a file: present is false when the entry is missing or empty, and text that is
// not a number counts as present with value 0.
struct Stored {
    bool present = false;
    int value = 0;
};

Stored stored(IniSettings* settings, const QString& key) {
    const QString text = readIniString(settings, key);
    return {!text.isEmpty(), text.toInt()};
}

bool isThreshold(int v) { return v >= -2000 && v <= 3000; }
bool isChoice(int v) { return v == 0 || v == 1; }

// stage indexes the table directly, so only 0, 1 and 2 are valid.
const char* stageName(int stage) {
    static const char* const names[3] = {"THRESHOLD", "EDGE", "IMPEDENCE"};
    return names[stage];
}

// E.g. channel 3 with stage 1 gives "STOP3_EDGE", and startGroup(0) gives "START_THRESHOLD".
QString stopGroup(int channel, int stage) {
    return QStringLiteral("STOP%1_%2").arg(channel).arg(QLatin1String(stageName(stage)));
}

QString startGroup(int stage) { return QStringLiteral("START_") + QLatin1String(stageName(stage)); }

// Plays the stop groups of grid position n into the instrument (device 0,
// board 0) and shows them in the row's widgets that are given. Each group
// goes to the channel its own CHANNEL_NUM names (0 when missing).
void playStopPosition(IniSettings* settings, int n, QComboBox* edge, QComboBox* imp, QLineEdit* field) {
    for (int s = 0; s < 3; ++s) {
        const QString group = stopGroup(n, s);
        const Stored value = stored(settings, group + QStringLiteral("/") + QLatin1String(stageName(s)));
        // A missing or out-of-range value skips that stage only: neither the instrument nor the
        // widget changes, and the other stages still play.
        if (!value.present || !(s == 0 ? isThreshold(value.value) : isChoice(value.value))) continue;
        // The channel comes from the group, not from n; a missing CHANNEL_NUM reads as 0.
        const unsigned channel = unsigned(stored(settings, group + QStringLiteral("/CHANNEL_NUM")).value);
        const int v = value.value;
        if (s == 0) {
            // The lambda captures the channel and the value by copy, so it stays valid whenever
            // deviceCalls runs it.
            deviceCalls().send([channel, v](const KvtmApi& api) { api.SetStopThreshold(0, 0, channel, v); });
            if (field) field->setText(QString::number(v));
        } else if (s == 1) {
            deviceCalls().send([channel, v](const KvtmApi& api) { api.SetStopEdge(0, 0, channel, v); });
            if (edge) edge->setCurrentIndex(v);
        } else {
            deviceCalls().send([channel, v](const KvtmApi& api) { api.SetStopImpedence(0, 0, channel, v); });
            if (imp) imp->setCurrentIndex(v);
        }
    }
}

}  // namespace

void DevParamWnd::writeStart(IniSettings* settings, Stage stage, int value) {
    const int s = static_cast<int>(stage);
    settings->beginGroup(startGroup(s));
    settings->setValue(QLatin1String(stageName(s)), value);
    settings->endGroup();
}

// CHANNEL_NUM is written with each stop value so that playStopPosition later sends the value to
// the channel it came from.
void DevParamWnd::writeStop(IniSettings* settings, Stage stage, int channel, int value) {
    const int s = static_cast<int>(stage);
    settings->beginGroup(stopGroup(channel, s));
    settings->setValue(QStringLiteral("CHANNEL_NUM"), channel);
    settings->setValue(QLatin1String(stageName(s)), value);
    settings->endGroup();
}

// With no working file open, the change is not recorded.
void DevParamWnd::recordStart(Stage stage, int value) {
    if (workSettings) writeStart(workSettings, stage, value);
}

void DevParamWnd::recordStop(Stage stage, int channel, int value) {
    if (workSettings) writeStop(workSettings, stage, channel, value);
}

// Plays the working file into the instrument only when AutoSave.ini exists in the application
// folder and its base name equals baseName. It plays the stop groups for positions 0 to
// channelCount - 1 without touching any widget, then the three start values in one device call,
// all to device 0 (board 0 where a board is named).
void DevParamWnd::loadAutoSave() {
    const QFileInfo file(appFolder() + QStringLiteral("/AutoSave.ini"));
    if (!file.isFile() || file.baseName() != baseName) return;
    for (int n = 0; n < devInfo.channelCount; ++n)
        playStopPosition(workSettings, n, nullptr, nullptr, nullptr);
    const Stored threshold = stored(workSettings, QStringLiteral("START_THRESHOLD/THRESHOLD"));
    const Stored edge = stored(workSettings, QStringLiteral("START_EDGE/EDGE"));
    const Stored imp = stored(workSettings, QStringLiteral("START_IMPEDENCE/IMPEDENCE"));
    deviceCalls().send([threshold, edge, imp](const KvtmApi& api) {
        if (threshold.present && isThreshold(threshold.value)) api.SetStartThreshold(0, 0, threshold.value);
        if (edge.present && isChoice(edge.value)) api.SetStartEdge(0, edge.value);
        if (imp.present && isChoice(imp.value)) api.SetStartImpedence(0, imp.value);
    });
}

// E.g. START_EDGE, STOP0_THRESHOLD and STOP12_IMPEDENCE match, while STOP01_EDGE and STOP_EDGE do
// not, so such groups and any others stay in a file that is saved over.
bool DevParamWnd::isParameterGroup(const QString& group) {
    static const QRegularExpression names(
        QStringLiteral("^(START|STOP(0|[1-9][0-9]*))_(THRESHOLD|EDGE|IMPEDENCE)$"));
    return names.match(group).hasMatch();
}

// The previous save object is deleted, and a new one is opened on the file each time.
void DevParamWnd::saveToIni(const QString& file) {
    delete saveSettings;
    saveSettings = inifile::open(file);
    // The groups of an earlier save (of a model with more channels) go.
    for (const QString& group : saveSettings->childGroups())
        if (isParameterGroup(group)) saveSettings->remove(group);
    // n runs over the layout's item count; a position for which stopRow gives no row is skipped.
    const int count = ui->gridLayoutStopChl->count();
    for (int n = 0; n < count; ++n) {
        QWidget* row = stopRow(n);
        if (!row) continue;
        if (QLineEdit* field = thresholdField(row); field && isThreshold(field->text().toInt()))
            writeStop(saveSettings, Stage::Threshold, n, field->text().toInt());
        if (QComboBox* imp = impedanceBox(row); imp && isChoice(imp->currentIndex()))
            writeStop(saveSettings, Stage::Impedance, n, imp->currentIndex());
        if (QComboBox* edge = edgeBox(row); edge && isChoice(edge->currentIndex()))
            writeStop(saveSettings, Stage::Edge, n, edge->currentIndex());
    }
    // Only the first start row is saved; loadFromIni applies that one set to every board's row.
    if (QWidget* row = startRow(0)) {
        if (QComboBox* edge = edgeBox(row); edge && isChoice(edge->currentIndex()))
            writeStart(saveSettings, Stage::Edge, edge->currentIndex());
        if (QComboBox* imp = impedanceBox(row); imp && isChoice(imp->currentIndex()))
            writeStart(saveSettings, Stage::Impedance, imp->currentIndex());
        if (QLineEdit* field = thresholdField(row); field && isThreshold(field->text().toInt()))
            writeStart(saveSettings, Stage::Threshold, field->text().toInt());
    }
    // The file is written out once, after all groups are removed and set.
    inifile::sync(saveSettings);
}

void DevParamWnd::loadFromIni(const QString& file) {
    // Nothing changes when the file is missing or no working file is open; otherwise the loaded
    // file becomes the working file, so later recordStart and recordStop calls write into it.
    if (!QFileInfo::exists(file) || !workSettings) return;
    delete workSettings;
    workSettings = inifile::open(file);

    const int count = ui->gridLayoutStopChl->count();
    for (int n = 0; n < count; ++n) {
        QWidget* row = stopRow(n);
        // Stop values go to device 0, board 0 through playStopPosition, while the start values
        // below go to devInfo.devIndex.
        playStopPosition(workSettings, n, edgeBox(row), impedanceBox(row), thresholdField(row));
    }

    const int dev = devInfo.devIndex;
    const Stored threshold = stored(workSettings, QStringLiteral("START_THRESHOLD/THRESHOLD"));
    const Stored edge = stored(workSettings, QStringLiteral("START_EDGE/EDGE"));
    const Stored imp = stored(workSettings, QStringLiteral("START_IMPEDENCE/IMPEDENCE"));
    // The one stored set of start values is shown in each board's row. Edge and impedance are sent
    // once per board with the device only, and the threshold with each board's index.
    for (int b = 0; b < devInfo.boardCount; ++b) {
        QWidget* row = startRow(b);
        if (!row) continue;
        if (edge.present && isChoice(edge.value)) {
            if (QComboBox* box = edgeBox(row)) box->setCurrentIndex(edge.value);
            const int v = edge.value;
            deviceCalls().send([dev, v](const KvtmApi& api) { api.SetStartEdge(dev, v); });
        }
        if (imp.present && isChoice(imp.value)) {
            if (QComboBox* box = impedanceBox(row)) box->setCurrentIndex(imp.value);
            const int v = imp.value;
            deviceCalls().send([dev, v](const KvtmApi& api) { api.SetStartImpedence(dev, v); });
        }
        if (threshold.present) {
            // Unlike the other values, an out-of-range threshold is clamped rather than skipped:
            // 3500 becomes 3000, and -2500 becomes -2000.
            const int value = std::clamp(threshold.value, -2000, 3000);
            if (QLineEdit* field = thresholdField(row)) field->setText(QString::number(value));
            deviceCalls().send([dev, b, value](const KvtmApi& api) { api.SetStartThreshold(dev, b, value); });
        }
    }
}
