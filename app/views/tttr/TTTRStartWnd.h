// The panel of the "时间标签(TTTR)" tab: boards (VN3820), statistics mode,
// save folder and file name, file format, splitting and stop condition of a
// T2 or T3 recording. The main window asks it to check its inputs, hands it
// the channel mask and bin resolution, and takes its task records; the
// worker's progress and end reach its slots. After a recording "解析文件"
// starts the parser program on the run's first data file.
#pragma once

#include <QMap>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "app/core/DevInfo.h"
#include "app/core/TaskTypes.h"
#include "app/views/tttr/TTTRParse.h"
#include "app/views/worker/TaskRecords.h"

class IniSettings;
class QSimpleLed;
class RecordingPanel;
class SpinBoxOver;

namespace Ui {
class TTTRStartWnd;
}

class TTTRStartWnd : public QWidget {
    Q_OBJECT
public:
    // For the instrument's records (the first is the one shown). Writes the
    // initial mode (2) into *mode, which the main window keeps as its
    // current TTTR mode.
    TTTRStartWnd(const QList<DevInfo>& records, int* mode, QWidget* parent = nullptr);
    ~TTTRStartWnd() override;

    void lockInputs();
    void unlockInputs();
    // Once per start: an existing writable save folder, a checked board and
    // a plain typed name; false (after a warning and unlockInputs) otherwise.
    bool checkBeforeStart();
    void setBinResolution(int picoseconds) { binResolution = picoseconds; }
    void setChannelMask(std::uint16_t mask) { channelMask = mask; }
    // Restores the inputs from group TTTRParam of a configuration file.
    void loadSettings(IniSettings* settings);
    int runMode() const { return currentMode; }
    // One record per record of the instrument; the caller copies the map.
    QMap<int, TaskParamInfo>& buildTaskParams();

    Ui::TTTRStartWnd* form() const { return ui; }
    RecordingPanel& panel() const { return *m_panel; }
    int stopMode() const { return endMode; }

signals:
    void MySelTaskType(int mode);

public slots:
    void on_checkBoxT2_stateChanged(int state);
    void on_checkBoxT3_stateChanged(int state);
    void on_cutSavecheckBox_stateChanged(int state);
    void onUpdateProgressSlot(int elapsedMs, qlonglong collectMs, const QString& fileName);
    void onUpdateProcessCompleted(const QString& text);
    // The worker's failure of the run: shown instead of the end of a
    // recording, the progress at the share of the run that has data (the
    // time of the last data, dataEndMs; -1: where it stopped).
    void onRunFailed(const QString& text, int dataEndMs = -1);
    void on_pushButtonSave_clicked();
    void on_fileSizecomboBox_currentTextChanged(const QString& text);
    void on_pushButton_clicked();
    void onSpinBoxEditFinished();
    void on_lineEditSavePath_textChanged(const QString& text);
    void on_lineEditStatisTime_valueChanged(double value);
    void on_checkBoxAuto_clicked(bool checked);
    void on_lineEditStatisTime_editingFinished();
    void on_spinBoxEditEvent_editingFinished();
    void on_SavecheckBoxBin_toggled(bool checked);
    void on_SavecheckBoxText_toggled(bool checked);
    void on_timeStopcheckBox_toggled(bool checked);
    void on_eventStopcheckBox_toggled(bool checked);
    void on_pushButtonParse_clicked();
    void on_comboBoxCutType_activated(int index);

private:
    QList<QWidget*> lockedInputs() const;
    void applyModelLayout();
    // Whether the instrument has the board (its box can be checked).
    bool hasBoard(int board) const;
    void disableBoard(int board);
    bool anyBoardChecked() const;
    tttrparse::RunRecord currentInputs() const;

    Ui::TTTRStartWnd* ui;
    int binResolution = 0;
    int currentMode = task::T2;
    int endMode = 0;
    std::uint16_t channelMask = 0;
    DevInfo devInfo;
    int recordCount = 0;
    QMap<int, TaskParamInfo> taskParams;
    std::unique_ptr<RecordingPanel> m_panel;
    // The run that checkBeforeStart let through and buildTaskParams described.
    bool m_runPending = false;
    bool m_haveRun = false;
    tttrparse::RunRecord m_run;
};
