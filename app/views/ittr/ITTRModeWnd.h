// The panel of the "强度标签(ITTR)" tab: an intensity recording cut into
// statistics periods by time (ITTR-T, task type 6) or by the marker input
// (ITTR-M, 7), with save folder, naming, format, splitting, a stop by time or
// by a number of periods, and the period itself. The main window asks it to
// check its inputs and takes its task records; the worker's progress and end
// reach its slots.
#pragma once

#include <QMap>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "app/core/DevInfo.h"
#include "app/core/TaskTypes.h"
#include "app/views/worker/TaskRecords.h"

class IniSettings;
class RecordingPanel;

namespace Ui {
class ITTRModeWnd;
}

class ITTRModeWnd : public QWidget {
    Q_OBJECT
public:
    // For the instrument's records (the first is the one shown).
    explicit ITTRModeWnd(const QList<DevInfo>& records, QWidget* parent = nullptr);
    ~ITTRModeWnd() override;

    void lockInputs();
    void unlockInputs();
    // Once per start: an existing writable save folder and a plain typed
    // name; false (after a warning and unlockInputs) otherwise.
    bool checkBeforeStart();
    void setChannelMask(std::uint16_t mask) { channelMask = mask; }
    int runMode() const { return currentMode; }
    // One record per record of the instrument; the caller copies the map.
    QMap<int, TaskParamInfo>& buildTaskParams();
    // Restores the inputs from group ITTRParam of a configuration file.
    void loadSettings(IniSettings* settings);

    Ui::ITTRModeWnd* form() const { return ui; }
    RecordingPanel& panel() const { return *m_panel; }
    int stopMode() const { return endMode; }

public slots:
    void onUpdateProgressSlot(int elapsedMs, qlonglong collectMs, const QString& fileName);
    void onUpdateProcessCompleted(const QString& text);
    // The worker's failure of the run: shown instead of the end of a
    // recording, the progress at the share of the run that has data (the
    // time of the last data, dataEndMs; -1: where it stopped).
    void onRunFailed(const QString& text, int dataEndMs = -1);

    void on_checkBoxTime_stateChanged(int state);
    void on_checkBoxMarker_stateChanged(int state);
    void on_timeStopcheckBox_stateChanged(int state);
    void on_cycleStopcheckBox_stateChanged(int state);
    void on_cutSavecheckBox_stateChanged(int state);
    void on_fileSizecomboBox_currentTextChanged(const QString& text);
    void on_comboBoxCutType_activated(int index);
    void on_lineEditStatisTime_valueChanged(double value);
    void on_lineEditStatisTime_editingFinished();
    void on_spinBoxEditEvent_editingFinished();
    void on_spinBoxCycleTime_editingFinished();
    void on_SavecheckBoxBin_toggled(bool on);
    void on_SavecheckBoxText_toggled(bool on);
    void on_checkBoxAuto_clicked(bool on);
    void on_pushButtonSave_clicked();
    void on_lineEditSavePath_textChanged(const QString& text);
    void on_pushButton_clicked();
    void onSpinBoxEditFinished();

private:
    QList<QWidget*> lockedInputs() const;
    // Target duration of the run in seconds: the stop time, or cycles x period.
    float targetSeconds() const;

    Ui::ITTRModeWnd* ui;
    int currentMode = task::IttrTime;
    int endMode = 0;
    std::uint16_t channelMask = 0;
    DevInfo devInfo;
    int recordCount = 0;
    QMap<int, TaskParamInfo> taskParams;
    std::unique_ptr<RecordingPanel> m_panel;
};
