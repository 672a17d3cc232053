// Tagsift: turns recorded ".dat" segment files into parsed text and a
// statistics report. Usage: Tagsift [<data file> <mode> <resolution ps> <device family>]
#include <QApplication>

#include "TagsifterApp.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    tagsift::ui::CTagsifterApp app(arguments);
    return app.InitInstance();
}
