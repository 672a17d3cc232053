// PELORIN_TCSPC: the desktop program for the TCSPC instruments.
#include <QApplication>
#include <csignal>

#include "app/KvtmLibrary.h"
#include "app/core/SettingsPlace.h"
#include "app/core/SingleInstance.h"
#include "app/core/ToolkitConfig.h"
#include "app/window/DesktopPrompter.h"
#include "app/window/RunMain.h"
#include "resources/UiFonts.h"

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) reaches the library as the write error
    // it handles (the run ends as on a full disk), not as a signal that ends
    // the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // Qt makes its runtime folder with the application object: one of the
    // program's own places, never one of its choosing.
    SingleInstance::settleToolkitRuntime();
    // Qt's own settings (those of its file dialogs) go into the user's
    // configuration folder, or, without one, into the program's place.
    settleToolkitConfig();
    QApplication application(argc, argv);
    SingleInstance instance(QStringLiteral("my_app_id"));
    if (instance.isRunning()) {
        // The running instance does not act on the message; it only ends this start.
        instance.sendMessage(QStringLiteral("raise_window_noop"), 500);
        return 0;
    }
    // What a killed start left beside the settings (new files of an
    // unfinished save, its journal) goes, under the lock: no other start runs.
    settingsplace::removeLeftovers();
    plrn::ui::InstallFontSubstitutions();
    installKvtm(libraryKvtm());
    DesktopPrompter desktopPrompter;
    setDefaultPrompter(&desktopPrompter);
    const int code = runMainWindow(application);
    setDefaultPrompter(nullptr);
    return code;
}
