// Saves one value into a settings file as the program does, and is killed
// in the middle of the save: between the write of its new file and its
// rename ("rename", the default), or right after its new file is made,
// before the note of its inode and anything in it ("made"). What a kill -9 or a crash
// there leaves behind. The program's folder is $PLRN_APP_FOLDER, as for the
// program.
//
// Usage: settings_save_child <file> <key> <value> [made|rename]. Exits with
// 3 when the save did not come to that point (its new file could not be
// made or written).
#include <signal.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QSettings>
#include <memory>

#include "app/core/IniFile.h"
#include "app/core/RegularFile.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    QCoreApplication application(argc, argv);
    const auto kill = [](const QString&, const QString&) { ::raise(SIGKILL); };
    if (argc == 5 && QByteArray(argv[4]) == "made")
        regularfile::setAfterMade(kill);
    else
        regularfile::setBeforeRename(kill);
    std::unique_ptr<IniSettings> settings(inifile::open(QString::fromLocal8Bit(argv[1])));
    settings->setValue(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    settings->sync();
    return 3;
}
