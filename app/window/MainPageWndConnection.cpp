// The connection sequence: the 500 ms library start, the connection thread's
// status reports, the device set-up once the instrument is ready, the 700 ms
// link check, the controls that follow the link state, and the orderly stop
// of the background work. The window's library calls go through
// deviceCalls(); the set-up goes on from each answer.
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include "app/core/AppLog.h"
#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"
#include "app/core/IniFile.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/worker/MyWorkThread.h"
#include "app/window/DLLInitThread.h"
#include "app/window/LinkProbe.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/FormStyles.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

// Generous bound for a thread to leave its current library call.
constexpr unsigned long kThreadJoinMs = 10000;
// Time the threads that have no long wait of their own (the window's calls,
// the link check) get to end their calls before the library is shut down.
constexpr int kQuietMs = 1000;
constexpr int kCountDisplayMs = 500;
// Time the instrument is given after the set-up before its counts are shown.
constexpr int kSettleMs = 1000;

}  // namespace

void MainPageWnd::setStatus(const QString& text, const char* colour) {
    ui->labelStatus->setText(text);
    ui->labelStatus->setStyleSheet(formstyle::statusLabel(colour));
}

// The controls that follow the link state.
void MainPageWnd::enableControls(bool on) {
    for (QWidget* w :
         {static_cast<QWidget*>(ui->widgetPuclicParam), static_cast<QWidget*>(ui->radioButtonAllOn),
          static_cast<QWidget*>(ui->radioButtonAllOff), static_cast<QWidget*>(ui->pushButton),
          static_cast<QWidget*>(ui->widgetStopChl), static_cast<QWidget*>(ui->pushButtonParam),
          static_cast<QWidget*>(ui->pushButtonStart), static_cast<QWidget*>(inst->t1ShowCurve),
          static_cast<QWidget*>(inst->devParamWnd), static_cast<QWidget*>(inst->ittrModeWnd),
          static_cast<QWidget*>(inst->tttrStartWnd), static_cast<QWidget*>(inst->strengthMonitor)}) {
        if (w) w->setEnabled(on);
    }
}

void MainPageWnd::showInstrumentLost() {
    setStatus(tr("设备已掉线"), formstyle::kStatusRed);
    connected = false;
    enableControls(false);
    dropped = true;
}

void MainPageWnd::onInitDllTimeout() {
    // One start at a time; a library that is slow to start holds no tick.
    if (backgroundStopped || initDllAsked) return;
    initDllAsked = true;
    deviceCalls().ask(
        this, [](const KvtmApi& api) { return api.InitDll(); },
        [this](int status) {
            initDllAsked = false;
            if (backgroundStopped || status != 0 || !initDllTimer->isActive()) return;
            setStatus(tr("设备未连接"), formstyle::kStatusRed);
            initThread->start();
            initDllTimer->stop();
        });
}

void MainPageWnd::onRealTimeInitStatus() {
    if (backgroundStopped) return;
    setStatus(tr("设备未连接"), formstyle::kStatusRed);
}

void MainPageWnd::onRealTimeFPGAStatus() {
    if (backgroundStopped) return;
    setStatus(tr("设备初始化"), formstyle::kStatusOrange);
}

void MainPageWnd::readIdentity(const std::function<void()>& then) {
    // With the identity, the instrument's settings files are read and
    // parsed there, off the window's thread (a file of megabytes takes its
    // time): the instrument's file for the main window and the TTTR and
    // ITTR pages, AutoSave.ini for the device-parameter page.
    const QString folder = appFolder();
    const auto identity = [folder](const KvtmApi& api) {
        std::optional<DevInfo> info = readDeviceInfo(api);
        if (info) {
            inifile::preload(folder + QLatin1Char('/') + info->serialNumber + QStringLiteral(".ini"));
            inifile::preload(folder + QStringLiteral("/AutoSave.ini"));
        }
        return info;
    };
    deviceCalls().ask(this, identity, [this, then](std::optional<DevInfo> info) {
        if (backgroundStopped) return;
        if (info) devInfoList.append(*info);
        then();
    });
}

// Masks and gate step of the model, then the instrument's timing settings
// shown in the left panel.
void MainPageWnd::applyModelSettings() {
    const FamilyFacts& family = familyOf(inst->devInfo.devType);
    inst->channelMask0 = inst->channelMask1 = family.channelMask;
    inst->gateStep = family.gateStep;
    readDeviceTiming();
}

void MainPageWnd::onCheckFpgaStatus() {
    if (backgroundStopped || settingUp) return;
    settingUp = true;
    readIdentity([this] {
        setupForDevice();
        applyModelSettings();
        openDeviceSettings([this] {
            restoreSettings();
            startWatching();
            settingUp = false;
        });
    });
}

void MainPageWnd::startWatching() {
    if (!countTimer) {
        countTimer = new QTimer(this);
        countTimer->start(kCountDisplayMs);
    }
    // The instrument settles before the first count display; the window
    // stays responsive meanwhile. The continuation dies with the window and
    // does nothing once the background work has been stopped (a close).
    QTimer::singleShot(kSettleMs, this, [this] {
        if (backgroundStopped || !countTimer) return;
        connect(countTimer, &QTimer::timeout, this, &MainPageWnd::onUpdateStartStop, Qt::UniqueConnection);
    });
    if (!stopTimer) {
        stopTimer = new QTimer(this);
        connect(stopTimer, &QTimer::timeout, this, &MainPageWnd::onStopTask);
    }
    connect(&linkCheckTimer, &QTimer::timeout, this, &MainPageWnd::OnIsDevConnected, Qt::UniqueConnection);
    linkCheckTimer.start(700);

    const int dev = inst->devInfo.devIndex;
    deviceCalls().ask(
        this,
        [dev](const KvtmApi& api) {
            int mode = 0;
            api.GetConnectionMode(dev, &mode);
            return mode;
        },
        [this](int mode) {
            switch (mode) {
                case 0:
                    ui->labelConnType->setText(tr("无效通信类型"));
                    break;
                case 1:
                    ui->labelConnType->setText(tr("Port: USB3.0"));
                    break;
                case 2:
                    ui->labelConnType->setText(tr("Port: SFP"));
                    break;
                default:
                    break;
            }
        });
}

void MainPageWnd::OnIsDevConnected() {
    if (backgroundStopped || settingUp || runState_ != RunState::Idle) return;
    // After a drop the instrument that answers again is identified: it may
    // be another one. Refused while the previous probe is in flight.
    linkProbe->request(dropped);
}

void MainPageWnd::onLinkProbed(int devTypeStatus, int initDevStatus, unsigned type, const QString& serial) {
    // A measurement started while the probe ran: the link is not judged now.
    if (backgroundStopped || settingUp || runState_ != RunState::Idle) return;
    if (devTypeStatus != 0) {
        showInstrumentLost();
        return;
    }
    if (initDevStatus != 0) return;

    const bool otherModel = type != 0 && int(type) != inst->devInfo.devType;
    const bool otherSerial = !serial.isNull() && serial != inst->devInfo.serialNumber;
    if (inst->deviceSetUp && (otherModel || otherSerial)) {
        if (boxOpen()) {
            // A box or dialog is open: the code that opened it goes on with
            // the session it began with once it closes, and what is chosen
            // there is for that instrument. The change waits for it; a link
            // check after it finds the other instrument again.
            if (!changeWaitNoted) {
                changeWaitNoted = true;
                appendAppLog(QStringLiteral("another instrument in the place of %1: its set-up waits until "
                                            "the open box is closed")
                                 .arg(inst->devInfo.serialNumber));
            }
            return;
        }
        changeWaitNoted = false;
        // Another instrument in the place of the one the window was built
        // for: the window is built for it as at the first connection, and
        // nothing of the earlier instrument is written into it.
        forgetInstrument();
        dropped = false;
    }
    if (!inst->deviceSetUp) {
        // The identity could not be read at set-up, or another instrument
        // came: read it now that the link answers, and build the window.
        settingUp = true;
        setUpInstrument([this] {
            settingUp = false;
            if (backgroundStopped || !inst->deviceSetUp) return;
            dropped = false;
            showConnected();
        });
        return;
    }
    if (dropped) {
        dropped = false;
        // The same instrument again: re-sends the input-stage rows and the
        // left panel once.
        on_pushButtonParam_clicked();
    }
    showConnected();
}

void MainPageWnd::showConnected() {
    setStatus(modelDisplayName(inst->devInfo.devType, false) + tr("设备已连接"), formstyle::kStatusGreen);
    connected = true;
    // The instrument the window was built for answers: no other one waits.
    changeWaitNoted = false;
    enableControls(true);
}

void MainPageWnd::requestBackgroundStop() {
    if (backgroundStopped) return;
    backgroundStopped = true;
    initDllTimer->stop();
    if (countTimer) countTimer->stop();
    if (stopTimer) stopTimer->stop();
    linkCheckTimer.stop();
    if (inst->strengthMonitor) inst->strengthMonitor->stop();
    initThread->requestStop();
    linkProbe->requestStop();
    if (worker) {
        // The run is stopped; what arrived is written.
        worker->UpdateTaskLoopStatus(false, 0.0f);
        worker->UpdateTaskLoopStatusCo(false, 0.0f);
        worker->UpdateStopCoOffLine(true);
        if (worker->isRunning()) deviceCalls().send([](const KvtmApi& api) { api.StopTask(); });
    }
}

void MainPageWnd::stopBackgroundWork(const std::function<void()>& shutDownLibrary) {
    if (backgroundJoined) return;
    backgroundJoined = true;
    requestBackgroundStop();
    stopWorker(kThreadJoinMs);

    // The calls that end on their own are waited for a moment, so that the
    // library is shut down after them; a wait on the instrument that does
    // not end (a connection attempt, a link check on a silent instrument) is
    // reached by the shut-down itself.
    QElapsedTimer quiet;
    quiet.start();
    deviceCalls().waitMade(kQuietMs);
    linkProbe->stop(ulong(std::max<qint64>(0, kQuietMs - quiet.elapsed())));
    if (shutDownLibrary) shutDownLibrary();

    if (!initThread->wait(kThreadJoinMs))
        qWarning("connection thread did not end within %lu ms", kThreadJoinMs);
    if (!linkProbe->stop(kThreadJoinMs))
        qWarning("link check thread did not end within %lu ms", kThreadJoinMs);
}
