// The control gate of the window: which controls follow the link state.
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/MainPageWndForm.h"

void MainPageWnd::enableControls(bool on) {
    for (QWidget* w :
         {static_cast<QWidget*>(ui->widgetPuclicParam), static_cast<QWidget*>(ui->radioButtonAllOn),
          static_cast<QWidget*>(ui->radioButtonAllOff), static_cast<QWidget*>(ui->pushButton),
          static_cast<QWidget*>(ui->widgetStopChl), static_cast<QWidget*>(ui->pushButtonParam),
          static_cast<QWidget*>(ui->pushButtonStart), static_cast<QWidget*>(t1ShowCurve),
          static_cast<QWidget*>(devParamWnd), static_cast<QWidget*>(ittrModeWnd),
          static_cast<QWidget*>(tttrStartWnd), static_cast<QWidget*>(strengthMonitor)}) {
        if (w) w->setEnabled(on);
    }
}
