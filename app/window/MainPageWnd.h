// The program's only top-level window: the form, the title column, the menu,
// the connection sequence (library start, connection thread, device set-up,
// link check) and the window's own life (close, state changes).
#pragma once

#include <QMap>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "DevInfo.h"
#include "RunState.h"

class QAction;
class QDialog;
class QGroupBox;
class QLabel;
class QMenu;
class DLLInitThread;
class LinkProbe;
class MyThreadDevInfo;

namespace Ui {
class MainPageWnd;
}

class MainPageWnd : public QWidget {
    Q_OBJECT
public:
    explicit MainPageWnd(QWidget* parent = nullptr);
    ~MainPageWnd() override;

    // Stops every timer and background thread of the window (connection
    // thread, link probe, measurement worker) and waits for each, bounded.
    // Runs from closeEvent and again before the library is shut down; later
    // calls do nothing. After it the window makes no library call.
    void stopBackgroundWork();

    RunState runState() const { return runState_; }
    bool isConnected() const { return connected; }
    Ui::MainPageWnd* form() const { return ui; }
    QMenu* mainMenu() const { return menu; }
    QWidget* titleColumn() const { return titlePanel; }

signals:
    void SigTaskLoop(bool on, float interval);
    void SigTaskLoopCo(bool on, float interval);
    void SigStopCoOffLine(bool stop);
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

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void onInitDllTimeout();
    void onLinkProbed(int devTypeStatus, int initDevStatus);

private:
    void setupWindow();
    void buildTitlePanel();
    void buildMenus();
    void setCountWidgetsVisible(bool visible);
    void showFirmwareVersion();
    void runDevInfoThread();
    void setupForDevice();
    void enableControls(bool on);
    void setStatus(const QString& text, const char* colour);
    int delayRowForChannel(int pass, int channel) const;

    Ui::MainPageWnd* ui;

    // Threads (no parent) and timers of the connection sequence.
    DLLInitThread* initThread = nullptr;
    MyThreadDevInfo* devInfoThread = nullptr;
    LinkProbe* linkProbe = nullptr;
    QTimer* initDllTimer = nullptr;
    QTimer* countTimer = nullptr;
    QTimer* stopTimer = nullptr;
    QTimer linkCheckTimer;

    RunState runState_ = RunState::Idle;
    bool connected = false;
    bool dropped = false;
    // The device record was found and the window was built for it; until
    // then the controls stay disabled and a good link check retries the set-up.
    bool deviceSetUp = false;
    bool backgroundStopped = false;
    DevInfo devInfo;

    std::uint16_t channelMask0 = 0;
    std::uint16_t channelMask1 = 0;
    int gateStep = 8;
    int tttrMode = -1;
    int taskType = 0;

    // Measurement pages; the device-parameter, T1, TTTR, ITTR and count-rate
    // windows take the places of the stand-in pages as they are built.
    QWidget* devParamWnd = nullptr;
    QWidget* t1ShowCurve = nullptr;
    QWidget* tttrStartWnd = nullptr;
    QWidget* ittrModeWnd = nullptr;
    QWidget* strengthMonitor = nullptr;
    QWidget* ittrStandIn = nullptr;
    QGroupBox* coTabPage = nullptr;

    QMap<int, QDialog*> magnifiers;
    QDialog* syncMagnifier = nullptr;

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
