// The program's only top-level window: the form, the title column, the menu,
// the connection sequence (library start, connection thread, device set-up,
// link check) and the window's own life (close, state changes).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVector>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "app/core/DevInfo.h"
#include "app/core/RunState.h"
#include "app/core/TaskTypes.h"
#include "app/views/worker/TaskRecords.h"
#include "app/window/InstrumentSession.h"
#include "app/window/rules/TabPlan.h"

class QAbstractButton;
class QAction;
class QBoxLayout;
class QLabel;
class QLayout;
class QVBoxLayout;
class QMenu;
class QPushButton;
class IniSettings;
class MyComboBox;
class DLLInitThread;
class LinkProbe;
class MyWorkThread;

namespace Ui {
class MainPageWnd;
}

class MainPageWnd : public QWidget {
    Q_OBJECT
public:
    explicit MainPageWnd(QWidget* parent = nullptr);
    ~MainPageWnd() override;

    // Stops every timer and asks every background thread of the window to
    // end (connection thread, link probe, measurement worker: its run is
    // stopped); waits for nothing. Runs from closeEvent; later calls do
    // nothing. After it the window gives no library call.
    void requestBackgroundStop();
    // requestBackgroundStop, then waits for each thread, bounded: the
    // worker first, then a moment for the window's calls and the link check
    // to end; then shutDownLibrary runs (when given: it starts the library's
    // shut-down, which reaches every wait still under way), then the
    // connection thread and the link check are joined. Later calls do nothing.
    void stopBackgroundWork(const std::function<void()>& shutDownLibrary = {});

    Ui::MainPageWnd* form() const { return ui; }

    // T1 progress from the worker: the larger of the time and count shares.
    void on_updateT1Progress(int rounds, qulonglong peakCount);

    // Resolution lists of a model, ascending, in ps.
    static QStringList binResolutionList(int type);
    static QStringList t2ResolutionList(int type);

signals:
    void SigTaskLoop(bool on, float interval);
    void SigTaskLoopCo(bool on, float interval);
    void SigStopCoOffLine(bool stop);
    void SigOneTaskFinished(bool done);
    void SigWinMax();
    void SigWinRestore();

public slots:
    // Connection sequence.
    void onRealTimeInitStatus();
    void onRealTimeFPGAStatus();
    void onCheckFpgaStatus();
    void OnIsDevConnected();
    // Menu and coincidence progress.
    void slot_action_triggered(QAction* action);
    void onUpdateProgressSlot(int elapsedMs, qulonglong count, const QString& fileName);
    // Writes the left panel's parameters (and the input-stage rows) to the instrument.
    void on_pushButtonParam_clicked();
    // Start and stop of a measurement (MainPageWndRun.cpp).
    void on_pushButtonStart_clicked();
    void onStopTask();
    void onUpdateBtnStatus();
    void on_radioButtonAllOn_clicked();
    void on_radioButtonAllOff_clicked();
    void onUpdateXMax(double lower, double upper, bool follow);
    void onUpdateYMax(qulonglong lower, qulonglong upper, bool follow);

    // Tabs and the channel grid.
    void on_tabWidget_currentChanged(int index);
    void onStartChlMapStateChanged(int state);
    void onChannelSelected(int state);
    // Count display and magnifiers.
    void onUpdateStartStop();
    void onBtnZoomIn();
    void on_pushButton_clicked();
    // Timing settings and the stop conditions of a T1 run.
    void UpdateRes(int mode);
    void on_comboBoxRes_activated(int index);
    void on_spinBoxTotalBin_editingFinished();
    void on_spinBoxWinBack_editingFinished();
    void on_comboBoxGateCtrl_activated(int index);
    void on_SpinBoxGateWidth_editingFinished();
    void on_spinBoxGateDelay_editingFinished();
    void on_doubleSpinBox_editingFinished();
    void on_lineEditStopTime_editingFinished();
    void on_lineEditMaxCounter_editingFinished();
    void on_doubleSpinBoxInterval_editingFinished();
    void on_checkBoxAutoTask_stateChanged(int state);
    // Section toggles.
    void on_BtnGate_clicked();
    void on_BtnX_clicked();
    void on_BtnY_clicked();
    void on_BtnSaveFile_clicked();
    void on_BtnCount_clicked();
    void on_BtnCo_clicked();
    void on_BtnDelay_clicked();
    // Delay rows, board views and the delay copy.
    void on_spinBoxCh1_editingFinished();
    void on_spinBoxCh2_editingFinished();
    void on_spinBoxCh3_editingFinished();
    void on_spinBoxCh4_editingFinished();
    void on_spinBoxCh5_editingFinished();
    void on_spinBoxCh6_editingFinished();
    void on_spinBoxCh7_editingFinished();
    void on_spinBoxCh8_editingFinished();
    void on_spinBoxCh9_editingFinished();
    void on_spinBoxCh10_editingFinished();
    void on_spinBoxCh11_editingFinished();
    void on_spinBoxCh12_editingFinished();
    void on_spinBoxCh13_editingFinished();
    void on_spinBoxCh14_editingFinished();
    void on_spinBoxCh15_editingFinished();
    void on_spinBoxCh16_editingFinished();
    void on_comboBoxBoard_activated(int index);
    void on_comboBoxBoard_1_activated(int index);
    void on_pushButtonDelayCopy_clicked();
    // Plot axes.
    void on_spinBoxXMax_editingFinished();
    void on_spinBoxXMin_editingFinished();
    void on_checkBoxXAuto_clicked(bool checked);
    void on_radioButtonNum_toggled(bool checked);
    void on_radioButtonTime_toggled(bool checked);
    void on_spinBoxYMax_editingFinished();
    void on_spinBoxYMin_editingFinished();
    void on_checkBoxYAuto_clicked(bool checked);
    void on_radioButtonLog_clicked(bool checked);
    void on_radioButtonLin_clicked(bool checked);
    // Saving, folders, count-display settings and the board selectors.
    void on_pushButtonSave_clicked();
    void on_lineEditSavePath_textChanged(const QString& text);
    void on_lineEditSavePath_returnPressed();
    void on_lineEditSavePath_editingFinished();
    void on_checkBox_toggled(bool checked);
    void on_checkBoxSave_toggled(bool checked);
    void on_BtnOpenPath_clicked();
    void on_pushButtonOpenSaveCo_clicked();
    void on_spinBoxTimeWindow_editingFinished();
    void on_spinBoxChHistory_editingFinished();
    void onSlotComboBoxBoard(bool pressed);
    void onSlotComboBoxBoard_1(bool pressed);
    // Coincidence strategies (MainPageWndCoPage.cpp).
    void onAddStrategy();
    void AddStrategyFromConfig(int index, QVector<int> channels);
    void onDeleteStrategy();
    void onUpdateCheckChlStates(int state);
    // Coincidence section of the left panel (MainPageWndCoPanel.cpp).
    void on_comboBoxCo_activated(int mode);
    void on_pushButtonOpenFileCo_clicked();
    void on_comboBoxCoDateType_activated(int index);
    void on_checkBoxCoManual_toggled(bool on);
    void on_pushButtonSaveCo_clicked();
    void on_lineEditSavePathCo_editingFinished();
    void on_checkBoxAutoTaskCo_stateChanged(int state);
    void on_checkBoxAutoTaskCo_toggled(bool on);
    void on_doubleSpinBoxIntervalCo_editingFinished();
    void on_spinBoxTotalTimeCo_editingFinished();
    void on_radioButtonCoAll_toggled(bool on);
    void on_radioButtonCoTime_toggled(bool on);
    void on_checkBoxAutoTask_toggled(bool on);
    // Results of a coincidence run (MainPageWndCoResults.cpp).
    void onUpdateCorrStatus(int strategy, qulonglong count, qulonglong elapsedNs);
    void onUpdateChlCount(QVariant counts);
    void onUpdateProcessCompleted(QString text);
    void onUpdateProgress(int percent);
    void onClearCustomPlot();
    // The "设备参数" submenu: save and load a configuration, auto-recover.
    void slot_param_action_triggered(QAction* action);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void onInitDllTimeout();
    void onLinkProbed(int devTypeStatus, int initDevStatus, unsigned type, const QString& serial);
    // The worker's failure of the run it was started for (runType): shown in
    // the window of the run; a lost instrument also in the status label.
    void onRunFailed(int runType, const QString& text, bool instrumentLost, int dataEndMs);
    // The count monitor found the instrument lost: the monitor's run ends as
    // any run that loses its instrument.
    void onCountMonitorLost();
    // The coincidence recording's bars at dataEndMs of the counting time.
    void showCoRecordingProgress(int dataEndMs);

private:
    // Task type of the current tab (TaskTypes.h): task::T1, task::T2 or
    // task::T3 (the TTTR window's mode), task::Coincidence, task::IttrTime or
    // task::IttrMarker (the ITTR window's mode), task::CountMonitor, and
    // task::None on the device-parameter tab.
    int taskTypeFromTab() const;
    // Gathers the checked channels of the grid into the masks and lists.
    void collectSelectedChannels();

    void setupWindow();
    void buildTitlePanel();
    void buildMenus();
    void setCountWidgetsVisible(bool visible);
    void showFirmwareVersion();
    // Reads the identity of device 0 off the GUI thread, appends its record
    // to devInfoList (when there is one) and goes on with then.
    void readIdentity(const std::function<void()>& then);
    // The timers of a set-up window (count display, stop ticks, link check)
    // and the connection mode.
    void startWatching();
    void showConnected();
    void enableControls(bool on);
    void setStatus(const QString& text, const char* colour);
    // The dropped look: "设备已掉线", controls off until the link check finds
    // the instrument again.
    void showInstrumentLost();

    // Set-up for the connected model (MainPageWndTabs.cpp). setUpInstrument:
    // identity, window, timing read-back and the instrument's settings file,
    // then `then` (the library's answers come in on the way);
    // forgetInstrument ends the instrument's session and starts a new one,
    // so that another instrument is set up as at the first connection.
    void setUpInstrument(const std::function<void()>& then);
    void forgetInstrument();
    void setupForDevice();
    void createModeWindows();
    void buildChannelGrid(DevInfo info);
    void buildCoPage();
    void buildCoBarChart();
    // Building blocks of the strategy cells (MainPageWndCoPage.cpp).
    void makeAddStrategyButton(QBoxLayout* cellLayout, bool visible);
    void buildStrategyRow(int boxCount, int strategy, QVBoxLayout* cellLayout, QVector<int> checked);
    static void clearLayout(QLayout* layout);
    void applyDeleteButtonRule();
    // The strategy cells' records: the cell widget of number k (nullptr when
    // none), how many cells hold a strategy, and the checked boxes by number.
    QWidget* coCellOf(int k) const;
    int coStrategyCount() const;
    QMap<int, QVector<int>> coStrategyChannels() const;
    void showAddButtonAfter(int strategy);
    int strategyBoxCount() const;
    void applyTabLayout(int index);
    // One page's part of a tab switch (MainPageWndTabs.cpp).
    struct TabContext;
    void layoutDevParamTab(const TabContext& ctx);
    void layoutT1Tab(const TabContext& ctx);
    void layoutTttrTab(const TabContext& ctx);
    void layoutIttrTab(const TabContext& ctx);
    void layoutCoincidenceTab(const TabContext& ctx);
    void layoutCountMonitorTab(const TabContext& ctx);
    void pulseLoop(const std::function<void(const DevInfo&)>& perRecord = {});
    void setChannelGridEnabled(bool on);
    // One row's read of the count cache, and the counts shown
    // (MainPageWndCounts.cpp).
    struct CountRead {
        int row;
        int board;
        int channel;
        bool ok = false;
        int sync = 0;
        int count = 0;
    };
    void showCounts(const QVector<CountRead>& reads);
    // Timing read-back and the resolution list (MainPageWndTiming.cpp).
    void readDeviceTiming();
    void applyModelSettings();
    void refillBinResolutionCombo();
    void selectPresentBoards();
    // Left-panel sections (MainPageWndSections.cpp).
    void showGateRows(bool show);
    void showXAxisRows(bool show);
    void showYAxisRows(bool show);
    void showYRangeRows(bool show);
    void showSaveRows(bool show);
    void showCountRows(bool show);
    void showCoRows(bool show);
    void fitLeftPanelHeight();
    int visibleSectionsHeight() const;
    void showPanelScrollBar(bool on);
    void setSyncMapRow(int mode, bool on);
    void toggleSection(bool& flag, QWidget* section, QPushButton* button, int collapsed, int expanded);
    // Delay rows (MainPageWndDelays.cpp).
    void showDelayRows(bool show);
    void onDelayRowEdited(int row);
    // SetStopDelay of the instrument, off the GUI thread.
    void sendStopDelay(int board, int channel, float value);
    // Reads the stop delay of each (row, board, channel) off the GUI thread
    // and shows it in the row's box (0 for a row without a board).
    struct DelayRead {
        int row;
        int board;
        int channel;
    };
    void showStopDelays(const QVector<DelayRead>& reads);
    // Counts the changes of each delay row's value other than a read's: a
    // read answered after the row was changed does not overwrite it.
    void watchDelayChanges();
    std::array<int, 16> delayChanges{};
    bool showingDelayRead = false;
    void refreshBoardView();
    bool twoBoardView() const;
    int delayRowForChannel(int pass, int channel) const;
    // Files (MainPageWndSaving.cpp).
    void moveFolderFiles(const QString& from, const QString& to);
    void selectableBoards(MyComboBox* box, MyComboBox* other);
    void closeChannelMagnifiers();
    // Start and stop (MainPageWndRun.cpp). The run state is the one value
    // the start button, the panels and the link check follow.
    void startSelectedTask();
    void setStartButtonRunning(bool running);
    void setRunState(RunState state);
    void disablePanelsForRun();
    void enablePanels();
    void setAllChannels(QAbstractButton* button, bool on);
    // The count monitor's run ends: the monitor stops, the window is idle.
    void endCountMonitor();
    void keepTabYRange(int tab, quint64 lower, quint64 upper);
    void onWorkerFinished(MyWorkThread* finished);
    void stopWorker(unsigned long boundMs);
    // Preparations of a start (MainPageWndCollect.cpp).
    bool prepareT1Task();
    bool prepareTTTRTask();
    bool prepareITTRTask();
    // The coincidence start (MainPageWndCoStart.cpp): the checks, the
    // records, the read-outs and the worker's connections; then the
    // worker's settings with the sync period.
    bool startCoTask();
    bool prepareCoTask();
    TaskParamMap buildCoTaskParams();
    bool refuseCoStart(const QString& text);
    float coSyncFrequencyHz() const;
    template <class Page>
    bool prepareRecordingPage(Page* page, bool needChannel, const std::function<void()>& afterCheck);
    // Settings files (MainPageWndSettings.cpp, MainPageWndConfig.cpp,
    // MainPageWndCoConfig.cpp).
    // Opens "<serial>.ini" of the instrument (its serial number read off the
    // GUI thread), then goes on with then.
    void openDeviceSettings(const std::function<void()>& then);
    void restoreSettings();
    // A settings file that could not be written is said in a box, with the
    // system's reason.
    void watchSettingsWrites();
    void saveConfiguration();
    void loadConfiguration();
    void saveAllParams();
    void saveLeftParam();
    void saveTTTRParam();
    void saveITTRParam();
    void saveCoParam();
    void loadLeftParam();
    void loadCoParam();
    void loadDelayRule(IniSettings* settings);
    // The keys of the settings files: a table of rows, read by the save and
    // the load (ConfigKeyWays, MainPageWndConfigKeys.cpp). A row names how
    // the file holds the value and the form's field that shows it; a clamp
    // holds a read value to the panel's limits; keys that are more than a
    // field have ways of their own. Values the load needs together wait in
    // a ConfigLoad.
    struct ConfigLoad {
        double xMax = 0.0;
        double xMin = 0.0;
        quint64 yMax = 0;
        int gateMode = 0;
        int gateDelay = 0;
        int coMode = 0;
        int strategyCount = 0;
    };
    friend struct ConfigKeyWays;
    // Writes the keys of a group, or reads and shows them, in the table's order.
    void writeConfigKeys(IniSettings* settings, const char* group) const;
    void readConfigKeys(IniSettings* settings, const char* group, ConfigLoad& load);
    // A key of a group as the settings objects name it ("LeftParam/CH3_DELAY").
    static QString configPath(const char* group, const QString& key);
    // Key families whose count follows the model: the delay of row n
    // (LeftParam) and the checked boxes of strategy k (CoStrategy).
    static constexpr const char* kDelayRowKey = "CH%1_DELAY";
    static constexpr const char* kStrategyKey = "STRATEGY_%1";
    // Tab indexes of the model.
    rules::TabPlan tabPages() const;
    int coincidenceTab() const;
    int countMonitorTab() const;

    Ui::MainPageWnd* ui;

    using CoStrategyCell = InstrumentSession::CoStrategyCell;
    using CoBarSeries = InstrumentSession::CoBarSeries;
    // The connected instrument's session: made anew for each instrument
    // (before the first, one without an instrument).
    std::unique_ptr<InstrumentSession> inst;

    // Threads (no parent) and timers of the connection sequence.
    DLLInitThread* initThread = nullptr;
    LinkProbe* linkProbe = nullptr;
    QTimer* initDllTimer = nullptr;
    QTimer* countTimer = nullptr;
    QTimer* stopTimer = nullptr;
    QTimer linkCheckTimer;

    RunState runState_ = RunState::Idle;
    bool connected = false;
    bool dropped = false;
    bool backgroundStopped = false;
    bool backgroundJoined = false;
    // A library start asked for and not answered yet; a set-up on its way
    // (the link check waits for it); the count display's reads asked for; a
    // stop request given and not made yet.
    bool initDllAsked = false;
    bool settingUp = false;
    bool countsAsked = false;
    bool stopAsked = false;
    // Counts the instruments the window was built for: an answer asked for
    // one is not shown in the window of the next.
    int instrumentGeneration = 0;
    // Another instrument was found while a box was open, and its set-up
    // waits (said once in log.txt).
    bool changeWaitNoted = false;

    // The run. The worker is made per start; it is deleted once its thread
    // has finished (at once when it never started). endReported: its end
    // signal has arrived. stopTicks: stop ticks of the current run.
    MyWorkThread* worker = nullptr;
    bool endReported = false;
    // The failure text of the last run (empty when it did not fail); the
    // progress of a failed run stays where it stopped.
    QString runFailure;
    int stopTicks = 0;
    bool firstDevParamVisit = true;

    // Left panel.
    bool gateExpanded = false;
    bool xAxisExpanded = false;
    bool yAxisExpanded = false;
    bool saveFileExpanded = false;
    bool delayExpanded = false;
    bool countExpanded = false;
    bool coExpanded = true;
    bool xRangeUpdated = true;
    bool yRangeUpdated = true;
    quint64 t1YMax = 65536;
    quint64 t1YMin = 0;
    quint64 countYMax = 10;
    quint64 countYMin = 0;
    // The last saved and loaded configurations. No parents.
    IniSettings* saveConfigSettings = nullptr;
    IniSettings* loadConfigSettings = nullptr;

    // Title column.
    QWidget* titlePanel = nullptr;
    QLabel* logoLabel = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* modelLabel = nullptr;
    QLabel* subtitleLabel = nullptr;

    // Menu.
    QMenu* menu = nullptr;
    QMenu* paramMenu = nullptr;
    QAction* softwareVersionAction = nullptr;
    QAction* dllVersionAction = nullptr;
    QAction* firmwareVersionAction = nullptr;
    QAction* saveConfigAction = nullptr;
    QAction* loadConfigAction = nullptr;
    QAction* autoRecoverAction = nullptr;

    int lastWindowState = 0;
};
