#include "app/window/RunMain.h"

#include <QApplication>
#include <QThread>
#include <memory>

#include "app/core/DeviceCalls.h"
#include "app/core/KvtmApi.h"
#include "app/core/QuitSignals.h"
#include "app/window/MainPageWnd.h"

namespace {

// The library's shut-down ends every wait on an instrument within its own
// bound; this one is the program's.
constexpr unsigned long kShutDownMs = 14000;
constexpr int kCallsEndMs = 2000;

}  // namespace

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
    // Usually the window's close has asked for the stop already; a loop
    // ended otherwise (quit, session end) gets the same orderly stop.
    endProgram(window, code == 0);
    return 0;
}

bool endProgram(MainPageWnd& window, bool shutDownLibrary) {
    std::unique_ptr<QThread> shutDown;
    window.stopBackgroundWork([&shutDown, shutDownLibrary] {
        if (!shutDownLibrary) return;
        shutDown.reset(QThread::create([] { kvtm().UnInitDll(); }));
        shutDown->start();
    });
    bool ended = true;
    if (shutDown && !shutDown->wait(kShutDownMs)) {
        qWarning("the library's shut-down did not end within %lu ms", kShutDownMs);
        // Left alone rather than destroyed while running.
        (void)shutDown.release();
        ended = false;
    }
    if (!deviceCalls().finish(kCallsEndMs)) {
        qWarning("the window's library calls did not end within %d ms", kCallsEndMs);
        ended = false;
    }
    return ended;
}
