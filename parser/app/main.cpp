// Tagsift: turns recorded ".dat" segment files into parsed text and a
// statistics report. Usage: Tagsift [<data file> <mode> <resolution ps> <device family>]
#include <QApplication>
#include <csignal>

#include "TagsifterApp.h"
#include "ToolkitPlaces.h"

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) ends a parse with its save error, not
    // the program with a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    // Tagsift keeps no place of its own: the toolkit makes nothing for it
    // outside the user's runtime and configuration folders.
    tagsift::ui::SettleToolkitPlaces();
    QApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    tagsift::ui::CTagsifterApp app(arguments);
    return app.InitInstance();
}
