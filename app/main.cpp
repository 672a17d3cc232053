// PELORIN_TCSPC: the desktop program for the TCSPC instruments.
#include <QApplication>

#include "DesktopPrompter.h"
#include "KvtmLibrary.h"
#include "RunMain.h"
#include "SingleInstance.h"
#include "UiFonts.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    SingleInstance instance(QStringLiteral("my_app_id"));
    if (instance.isRunning()) {
        // The running instance does not act on the message; it only ends this start.
        instance.sendMessage(QStringLiteral("raise_window_noop"), 500);
        return 0;
    }
    plrn::ui::InstallFontSubstitutions();
    installKvtm(libraryKvtm());
    DesktopPrompter desktopPrompter;
    setDefaultPrompter(&desktopPrompter);
    const int code = runMainWindow(application);
    setDefaultPrompter(nullptr);
    return code;
}
