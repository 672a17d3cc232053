#include "RunMain.h"

#include <QApplication>

#include "KvtmApi.h"
#include "MainPageWnd.h"

int runMainWindow(QApplication& application) {
    MainPageWnd window;
    window.show();
    const int code = application.exec();
    // Usually done by the window's close already; a loop ended otherwise
    // (quit, session end) gets the same orderly stop.
    window.stopBackgroundWork();
    if (code == 0) kvtm().UnInitDll();
    return 0;
}
