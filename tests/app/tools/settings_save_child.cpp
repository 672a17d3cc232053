// Saves one value into a settings file as the program does, and is killed
// between the write of the save's new file and its rename: what a kill -9
// or a crash in the middle of a save leaves behind. The program's folder
// is $PLRN_APP_FOLDER, as for the program.
//
// Usage: settings_save_child <file> <key> <value>. Exits with 3 when the
// save did not come to its rename (its new file could not be written).
#include <signal.h>

#include <QCoreApplication>
#include <QSettings>
#include <memory>

#include "app/core/IniFile.h"
#include "app/core/RegularFile.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    QCoreApplication application(argc, argv);
    regularfile::setBeforeRename([](const QString&, const QString&) { ::raise(SIGKILL); });
    std::unique_ptr<QSettings> settings(inifile::open(QString::fromLocal8Bit(argv[1])));
    settings->setValue(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    settings->sync();
    return 3;
}
