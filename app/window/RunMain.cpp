#include "app/window/RunMain.h"

#include <QApplication>

#include "app/core/KvtmApi.h"
#include "app/core/QuitSignals.h"
#include "app/window/MainPageWnd.h"

int runMainWindow(QApplication& application) {
    MainPageWnd window;
    // A termination or interrupt (logout, shutdown, Ctrl-C) is a close of
    // the window: a run is stopped and what arrived is written. Every loop
    // ends, that of an open box as well.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &window, [&window] {
        window.close();
        QCoreApplication::exit(0);
    });
    window.show();
    const int code = application.exec();
    // Usually done by the window's close already; a loop ended otherwise
    // (quit, session end) gets the same orderly stop.
    window.stopBackgroundWork();
    if (code == 0) kvtm().UnInitDll();
    return 0;
}
