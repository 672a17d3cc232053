#include "app/core/AppServices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QWidget>

namespace {

// The prompter until the program sets its default: answers every box and
// dialog as cancelled at once and says which one it was, so that nothing
// waits for a click that no one can give.
class CancellingPrompter : public Prompter {
public:
    void warning(QWidget*, const QString& title, const QString& text) override {
        note("warning box", title, text);
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        note("information box", title, text);
    }
    int messageBox(QWidget*, int kind, const QString& text) override {
        note(QStringLiteral("message box (kind %1)").arg(kind), QString(), text);
        return QDialog::Rejected;
    }
    bool getText(QWidget*, const QString& title, const QString& label, const QString&, QString*) override {
        note("text input", title, label);
        return false;
    }
    QString openFileName(QWidget*, const QString& caption, const QString& folder, const QString&) override {
        note("file dialog", caption, folder);
        return QString();
    }
    QString existingFolder(QWidget*, const QString& caption, const QString& folder) override {
        note("folder dialog", caption, folder);
        return QString();
    }

private:
    static void note(const QString& box, const QString& title, const QString& text) {
        const QString name = title.isEmpty() ? text : title + QStringLiteral(": ") + text;
        qWarning("No prompter is set: the %s \"%s\" is answered as cancelled", qPrintable(box),
                 qPrintable(name));
    }
};

class DesktopFolderOpener : public FolderOpener {
public:
    bool openFolder(const QString& path) override {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

class DetachedLauncher : public ProgramLauncher {
public:
    bool startDetached(const QString& program, const QStringList& arguments) override {
        return QProcess::startDetached(program, arguments);
    }
};

Prompter& promptingNow();

// The window a box or dialog is shown over: the top-level window of the
// widget that asks. A box parented to a page would be disabled with the page
// (a lost instrument disables the pages) and could answer neither its
// buttons nor its keys; the top-level window is never disabled.
QWidget* boxOwner(QWidget* parent) { return parent ? parent->window() : nullptr; }

// What prompter() hands out: counts the boxes open, and shows each with the
// prompter in use over the top-level window of the widget that asks.
class CountingPrompter : public Prompter {
public:
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        const Open open(m_open);
        promptingNow().warning(boxOwner(parent), title, text);
    }
    void information(QWidget* parent, const QString& title, const QString& text) override {
        const Open open(m_open);
        promptingNow().information(boxOwner(parent), title, text);
    }
    int messageBox(QWidget* parent, int kind, const QString& text) override {
        const Open open(m_open);
        return promptingNow().messageBox(boxOwner(parent), kind, text);
    }
    bool getText(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                 QString* text) override {
        const Open open(m_open);
        return promptingNow().getText(boxOwner(parent), title, label, initial, text);
    }
    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        const Open open(m_open);
        return promptingNow().openFileName(boxOwner(parent), caption, folder, filter);
    }
    QString existingFolder(QWidget* parent, const QString& caption, const QString& folder) override {
        const Open open(m_open);
        return promptingNow().existingFolder(boxOwner(parent), caption, folder);
    }
    void dismissOpen() override {
        if (m_open > 0) promptingNow().dismissOpen();
    }
    bool anyOpen() const { return m_open > 0; }

private:
    struct Open {
        explicit Open(int& count) : m_count(count) { ++m_count; }
        ~Open() { --m_count; }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
        int& m_count;
    };
    int m_open = 0;
};

CancellingPrompter g_cancellingPrompter;
CountingPrompter g_countingPrompter;
DesktopFolderOpener g_defaultOpener;
DetachedLauncher g_defaultLauncher;
Prompter* g_defaultPrompter = nullptr;
Prompter* g_prompter = nullptr;
FolderOpener* g_opener = nullptr;
ProgramLauncher* g_launcher = nullptr;

Prompter& promptingNow() {
    if (g_prompter) return *g_prompter;
    return g_defaultPrompter ? *g_defaultPrompter : g_cancellingPrompter;
}

}  // namespace

Prompter& prompter() { return g_countingPrompter; }

bool boxOpen() { return g_countingPrompter.anyOpen(); }

void installPrompter(Prompter* p) { g_prompter = p; }

void setDefaultPrompter(Prompter* p) { g_defaultPrompter = p; }

FolderOpener& folderOpener() { return g_opener ? *g_opener : g_defaultOpener; }

void installFolderOpener(FolderOpener* opener) { g_opener = opener; }

ProgramLauncher& programLauncher() { return g_launcher ? *g_launcher : g_defaultLauncher; }

void installProgramLauncher(ProgramLauncher* launcher) { g_launcher = launcher; }

bool appFolderOverridden() { return !qEnvironmentVariableIsEmpty(kAppFolderVariable); }

QString appFolder() {
    if (appFolderOverridden()) return QDir::cleanPath(qEnvironmentVariable(kAppFolderVariable));
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    // Before the application object (the program's start): the folder of
    // the running program, as Qt finds it.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

namespace {

// An absolute path, cleaned; empty for anything else (a relative path is
// no place: it would follow the working folder).
QString absoluteFrom(const char* variable) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.startsWith(QLatin1Char('/'))) return QString();
    return QDir::cleanPath(value);
}

// True when path names a folder (or a link to one).
bool isFolder(const QString& path) { return QFileInfo(path).isDir(); }

}  // namespace

QString userHome() {
    const QString home = absoluteFrom("HOME");
    return home == QLatin1String("/") || !isFolder(home) ? QString() : home;
}

namespace {

// A folder of the user named by an XDG variable, else `inHome` in the home.
QString userFolder(const char* variable, const char* inHome) {
    const QString named = absoluteFrom(variable);
    if (!named.isEmpty()) {
        const QString parent = QFileInfo(named).path();
        if (named != QLatin1String("/") &&
            (isFolder(named) || (parent != QLatin1String("/") && isFolder(parent))))
            return named;
    }
    const QString home = userHome();
    return home.isEmpty() ? QString() : home + QLatin1Char('/') + QLatin1String(inHome);
}

}  // namespace

QString userCacheFolder() { return userFolder("XDG_CACHE_HOME", ".cache"); }

QString userConfigFolder() { return userFolder("XDG_CONFIG_HOME", ".config"); }

QString defaultDataFolder() {
    const QString home = userHome();
    return (home.isEmpty() ? appFolder() : home) + QStringLiteral("/pelorin");
}

QString parserProgramPath() {
    const QString name = QStringLiteral("Tagsift");
    const QString programFolder = QCoreApplication::applicationDirPath();
    for (const QString& folder :
         {appFolder(), programFolder, programFolder + QStringLiteral("/../parser/app")}) {
        const QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile() && candidate.isExecutable())
            return QDir::cleanPath(candidate.absoluteFilePath());
    }
    return QString();
}
