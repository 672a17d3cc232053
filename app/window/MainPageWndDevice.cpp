// The window built for the connected instrument: the device record, the
// title and status, the tab pages, the control gate, and the parameter
// button that writes the left panel to the instrument.
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <cmath>

#include "AppServices.h"
#include "KvtmApi.h"
#include "MainPageWnd.h"
#include "SettingsHelpers.h"
#include "form/FormStyles.h"
#include "form/MainPageWndForm.h"

namespace {

// The page shown for a measurement window: the window once it exists, the
// form's stand-in page until then.
QWidget* pageFor(QWidget* window, QWidget* standIn) { return window ? window : standIn; }

}  // namespace

void MainPageWnd::setupForDevice() {
    setCountWidgetsVisible(true);
    if (devInfoList.isEmpty()) {
        // Keeps the text; the next good link check reads the identity again.
        ui->labelStatus->setStyleSheet(formstyle::statusLabel(formstyle::kStatusRed));
        connected = false;
        return;
    }
    devInfo = devInfoList.first();
    deviceSetUp = true;

    const int type = devInfo.devType;
    modelLabel->setText(isRq50x0Type(type) || type == kTypeVn3820 ? deviceModelName(type, false)
                                                                  : QStringLiteral("VN48 Series"));

    QTabWidget* tabs = ui->tabWidget;
    while (tabs->count() > 0) tabs->removeTab(0);
    if (!coTabPage) coTabPage = new QGroupBox;
    if (!ittrStandIn) ittrStandIn = new QWidget;
    tabs->addTab(pageFor(devParamWnd, ui->tab0), tr("设备参数"));
    tabs->addTab(pageFor(t1ShowCurve, ui->tab1), tr("直方图(T1)"));
    tabs->addTab(pageFor(tttrStartWnd, ui->tab2), tr("时间标签(TTTR)"));
    if (type != kTypeVn3820) tabs->addTab(pageFor(ittrModeWnd, ittrStandIn), tr("强度标签(ITTR)"));
    tabs->addTab(coTabPage, tr("符合模式"));
    tabs->addTab(pageFor(strengthMonitor, ui->tab5), tr("计数监测"));

    connected = kvtm().DevConnected(devInfo.devIndex);
    ui->BtnMenu->setEnabled(true);
    if (connected) {
        setStatus(deviceModelName(type, false) + tr("设备已连接"), formstyle::kStatusGreen);
    } else {
        setStatus(deviceModelName(type, false) + tr("设备已掉线"), formstyle::kStatusRed);
    }
    ui->labelDevName->setText(devInfo.snPnText);
}

void MainPageWnd::enableControls(bool on) {
    for (QWidget* w :
         {static_cast<QWidget*>(ui->widgetPuclicParam), static_cast<QWidget*>(ui->radioButtonAllOn),
          static_cast<QWidget*>(ui->radioButtonAllOff), static_cast<QWidget*>(ui->pushButton),
          static_cast<QWidget*>(ui->widgetStopChl), static_cast<QWidget*>(ui->pushButtonParam),
          static_cast<QWidget*>(ui->pushButtonStart), t1ShowCurve, devParamWnd, ittrModeWnd, tttrStartWnd,
          strengthMonitor}) {
        if (w) w->setEnabled(on);
    }
}

// The delay row (0-based) that holds channel c of the board of a pass (0:
// the board of comboBoxBoard, 1: that of comboBoxBoard_1).
int MainPageWnd::delayRowForChannel(int pass, int channel) const {
    const bool twoBoardView = devInfo.devType == kTypeVn3820 && devInfo.boardCount > 1;
    return (pass == 1 && twoBoardView) ? 8 + channel : channel;
}

void MainPageWnd::on_pushButtonParam_clicked() {
    const KvtmApi& api = kvtm();
    const int dev = devInfo.devIndex;
    if (!api.DevConnected(dev)) prompter().warning(nullptr, tr("警告"), tr("设备断开连接"));

    if (devParamWnd && devInfo.devType != kTypeVn3820) {
        QMetaObject::invokeMethod(devParamWnd, "applyAllRows", Qt::DirectConnection);
    }

    const double resolution = ui->comboBoxRes->currentText().toDouble();
    if (resolution >= 1.0) {
        const int code = int(std::log2(resolution));
        if (code >= 0 && code <= 25) api.SetTimeWindowRes(dev, code);
    }
    api.SetGateHLWidth(dev, int(ui->SpinBoxGateWidth->value()));
    api.SetGateDelay(dev, int(ui->spinBoxGateDelay->value()));

    const int boards[2] = {ui->comboBoxBoard->currentIndex(), ui->comboBoxBoard_1->currentIndex()};
    for (int pass = 0; pass < 2; ++pass) {
        if (boards[pass] < 0 || boards[pass] > 7) continue;
        for (int c = 0; c < devInfo.channelCount && c < 16; ++c) {
            const int row = delayRowForChannel(pass, c);
            if (row > 15) break;
            api.SetStopDelay(0, unsigned(boards[pass]), unsigned(c), float(ui->delaySpinBoxes[row]->value()));
        }
    }

    for (int board : devInfo.presentBoardList()) {
        api.SetT1T3WindowBack(dev, board, int(ui->spinBoxWinBack->value()));
    }
}
