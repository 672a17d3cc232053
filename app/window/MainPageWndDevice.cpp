// The control gate of the window: which controls follow the link state.
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/MainPageWndForm.h"

// Enables or disables one fixed set of widgets together. Null entries, such as mode windows not
// yet created, are skipped.
void MainPageWnd::enableControls(bool on) {
    for (QWidget* w :
         {static_cast<QWidget*>(ui->widgetPuclicParam), static_cast<QWidget*>(ui->radioButtonAllOn),
          static_cast<QWidget*>(ui->radioButtonAllOff), static_cast<QWidget*>(ui->pushButton),
          static_cast<QWidget*>(ui->widgetStopChl), static_cast<QWidget*>(ui->pushButtonParam),
          static_cast<QWidget*>(ui->pushButtonStart), static_cast<QWidget*>(inst.t1ShowCurve),
          static_cast<QWidget*>(inst.devParamWnd), static_cast<QWidget*>(inst.ittrModeWnd),
          static_cast<QWidget*>(inst.tttrStartWnd), static_cast<QWidget*>(inst.strengthMonitor)}) {
        if (w) w->setEnabled(on);
    }
}
