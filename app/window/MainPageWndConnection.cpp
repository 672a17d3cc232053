// The connection sequence: the 500 ms library start, the connection thread's
// status reports, the device set-up once the instrument is ready, the 700 ms
// link check, and the orderly stop of the background work.
#include <QLabel>
#include <QThread>
#include <QTimer>

#include "app/core/AppServices.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/window/DLLInitThread.h"
#include "app/window/LinkProbe.h"
#include "app/window/MainPageWnd.h"
#include "app/window/form/FormStyles.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

// Generous bound for a thread to leave its current library call.
constexpr unsigned long kThreadJoinMs = 10000;
constexpr int kCountDisplayMs = 500;
// Time the instrument is given after the set-up before its counts are shown.
constexpr int kSettleMs = 1000;

}  // namespace

void MainPageWnd::setStatus(const QString& text, const char* colour) {
    ui->labelStatus->setText(text);
    ui->labelStatus->setStyleSheet(formstyle::statusLabel(colour));
}

void MainPageWnd::showInstrumentLost() {
    setStatus(tr("设备已掉线"), formstyle::kStatusRed);
    connected = false;
    enableControls(false);
    dropped = true;
}

void MainPageWnd::onInitDllTimeout() {
    if (backgroundStopped) return;
    if (kvtm().InitDll() != 0) return;
    setStatus(tr("设备未连接"), formstyle::kStatusRed);
    initThread->start();
    initDllTimer->stop();
}

void MainPageWnd::onRealTimeInitStatus() {
    if (backgroundStopped) return;
    setStatus(tr("设备未连接"), formstyle::kStatusRed);
}

void MainPageWnd::onRealTimeFPGAStatus() {
    if (backgroundStopped) return;
    setStatus(tr("设备初始化"), formstyle::kStatusOrange);
}

void MainPageWnd::runDevInfoThread() {
    if (!devInfoThread) devInfoThread = new MyThreadDevInfo;
    devInfoThread->start();
    // The reader makes a few short identity reads and ends on its own.
    devInfoThread->wait();
}

// Masks and gate step of the model, then the instrument's timing settings
// shown in the left panel.
void MainPageWnd::applyModelSettings() {
    const FamilyFacts& family = familyOf(inst.devInfo.devType);
    channelMask0 = channelMask1 = family.channelMask;
    gateStep = family.gateStep;
    readDeviceTiming();
}

void MainPageWnd::onCheckFpgaStatus() {
    if (backgroundStopped) return;
    runDevInfoThread();
    setupForDevice();
    applyModelSettings();
    openDeviceSettings();
    restoreSettings();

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

    int mode = 0;
    kvtm().GetConnectionMode(inst.devInfo.devIndex, &mode);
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
}

void MainPageWnd::OnIsDevConnected() {
    if (backgroundStopped || runState_ != RunState::Idle) return;
    // After a drop the instrument that answers again is identified: it may
    // be another one. Refused while the previous probe is in flight.
    linkProbe->request(dropped);
}

void MainPageWnd::onLinkProbed(int devTypeStatus, int initDevStatus, unsigned type, const QString& serial) {
    // A measurement started while the probe ran: the link is not judged now.
    if (backgroundStopped || runState_ != RunState::Idle) return;
    if (devTypeStatus != 0) {
        showInstrumentLost();
        return;
    }
    if (initDevStatus != 0) return;

    const bool otherModel = type != 0 && int(type) != inst.devInfo.devType;
    const bool otherSerial = !serial.isNull() && serial != inst.devInfo.serialNumber;
    if (inst.deviceSetUp && (otherModel || otherSerial)) {
        // Another instrument in the place of the one the window was built
        // for: the window is built for it as at the first connection, and
        // nothing of the earlier instrument is written into it.
        forgetInstrument();
        dropped = false;
    }
    if (!inst.deviceSetUp) {
        // The identity could not be read at set-up, or another instrument
        // came: read it now that the link answers, and build the window.
        setUpInstrument();
        if (!inst.deviceSetUp) return;
        dropped = false;
    } else if (dropped) {
        dropped = false;
        // The same instrument again: re-sends the input-stage rows and the
        // left panel once.
        on_pushButtonParam_clicked();
    }
    setStatus(modelDisplayName(inst.devInfo.devType, false) + tr("设备已连接"), formstyle::kStatusGreen);
    connected = true;
    enableControls(true);
}

void MainPageWnd::stopBackgroundWork() {
    if (backgroundStopped) return;
    backgroundStopped = true;
    initDllTimer->stop();
    if (countTimer) countTimer->stop();
    if (stopTimer) stopTimer->stop();
    linkCheckTimer.stop();

    initThread->requestStop();
    if (!initThread->wait(kThreadJoinMs))
        qWarning("connection thread did not end within %lu ms", kThreadJoinMs);
    if (!linkProbe->stop(kThreadJoinMs))
        qWarning("link check thread did not end within %lu ms", kThreadJoinMs);
    stopWorker(kThreadJoinMs);
}
