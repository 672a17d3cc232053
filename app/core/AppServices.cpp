#include "AppServices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

#include "MyMessageBox.h"

namespace {

class DialogPrompter : public Prompter {
public:
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    }
    void information(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    }
    int messageBox(QWidget* parent, int kind, const QString& text) override {
        MyMessageBox box(parent, kind, text);
        return box.exec();
    }
    bool getText(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                 QString* text) override {
        bool ok = false;
        const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
        if (ok && text) *text = answer;
        return ok;
    }
    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    }
    QString existingFolder(QWidget* parent, const QString& caption, const QString& folder) override {
        return QFileDialog::getExistingDirectory(parent, caption, folder);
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

DialogPrompter g_defaultPrompter;
DesktopFolderOpener g_defaultOpener;
DetachedLauncher g_defaultLauncher;
Prompter* g_prompter = nullptr;
FolderOpener* g_opener = nullptr;
ProgramLauncher* g_launcher = nullptr;

}  // namespace

Prompter& prompter() { return g_prompter ? *g_prompter : g_defaultPrompter; }

void installPrompter(Prompter* p) { g_prompter = p; }

FolderOpener& folderOpener() { return g_opener ? *g_opener : g_defaultOpener; }

void installFolderOpener(FolderOpener* opener) { g_opener = opener; }

ProgramLauncher& programLauncher() { return g_launcher ? *g_launcher : g_defaultLauncher; }

void installProgramLauncher(ProgramLauncher* launcher) { g_launcher = launcher; }

bool appFolderOverridden() { return !qEnvironmentVariableIsEmpty(kAppFolderVariable); }

QString appFolder() {
    if (appFolderOverridden()) return QDir::cleanPath(qEnvironmentVariable(kAppFolderVariable));
    return QCoreApplication::applicationDirPath();
}

QString defaultDataFolder() { return QDir::homePath() + QStringLiteral("/pelorin"); }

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
