// What the screenshot tools behind scripts/screens share: waiting while the
// event loop runs, saving a widget's picture into the output folder, a
// prompter that prints what a box would show, and the start-up of a tool
// (fonts, resources, prompter, the library's export table).
#pragma once

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PelorinResources.h"
#include "UiFonts.h"
#include "app/KvtmLibrary.h"
#include "app/core/AppServices.h"
#include "app/window/DesktopPrompter.h"

namespace plrn::test::screens {

// The folder the pictures go to, how long to wait for the instrument, and
// a row of the program's model table to try out (--model-row), empty for none.
struct Options {
    QString folder;
    int waitSeconds = 120;
    QString modelRow;
};

// Runs the event loop for ms milliseconds.
inline void pause(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Saves the widget's picture as <folder>/<name>.png and says so.
inline bool save(const Options& options, QWidget* widget, const QString& name) {
    const QString path = options.folder + QStringLiteral("/") + name + QStringLiteral(".png");
    const bool ok = widget->grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
}

// Prints what a box would show instead of waiting for a click; asks nothing.
class PrintingPrompter : public Prompter {
public:
    void warning(QWidget*, const QString& title, const QString& text) override {
        note("warning", title, text);
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        note("information", title, text);
    }
    int messageBox(QWidget*, int, const QString& text) override {
        note("message", QString(), text);
        return QDialog::Accepted;
    }
    bool getText(QWidget*, const QString&, const QString&, const QString&, QString*) override {
        return false;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return QString();
    }
    QString existingFolder(QWidget*, const QString&, const QString&) override { return QString(); }

protected:
    static void note(const char* kind, const QString& title, const QString& text) {
        std::printf("%s box: %s: %s\n", kind, qPrintable(title), qPrintable(text));
    }
};

// Reads "<folder> [<seconds to wait for the connection>] [--model-row ROW]"
// (false with the usage printed when the folder is missing or an argument
// is none of these).
inline bool readArguments(int argc, char** argv, Options* options) {
    const auto usage = [argv] {
        std::fprintf(stderr, "usage: %s <folder> [<seconds to wait for the connection>] [--model-row ROW]\n",
                     argv[0]);
        return false;
    };
    if (argc < 2 || argv[1][0] == '-') return usage();
    options->folder = QString::fromLocal8Bit(argv[1]);
    int next = 2;
    if (next < argc && argv[next][0] != '-') options->waitSeconds = std::atoi(argv[next++]);
    if (next < argc) {
        if (std::strcmp(argv[next], "--model-row") != 0 || next + 1 >= argc) return usage();
        options->modelRow = QString::fromLocal8Bit(argv[next + 1]);
        next += 2;
    }
    return next == argc || usage();
}

// The start-up of a tool, once its application object exists: the
// program's fonts and resources, the output folder, the desktop's prompter
// as the default (as the program has it) with the tool's own installed over
// it, and the real library behind the export table.
inline void startUp(const Options& options, Prompter* prompter) {
    plrn::ui::InstallFontSubstitutions();
    initPelorinResources();
    QDir().mkpath(options.folder);
    static DesktopPrompter desktop;
    setDefaultPrompter(&desktop);
    installPrompter(prompter);
    installKvtm(libraryKvtm());
}

}  // namespace plrn::test::screens
