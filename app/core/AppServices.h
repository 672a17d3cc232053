// Seams between the program's logic and the desktop: modal boxes and file
// dialogs (Prompter), opening a folder in the file manager (FolderOpener),
// and the folders the program keeps its files in. Tests install their own
// so that nothing blocks in a modal exec(); the desktop's prompter lives
// with the window and is set as the default by the program.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class Prompter {
public:
    virtual ~Prompter() = default;
    // A box with one OK button.
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    // MyMessageBox of the kind (0 warning, 1 information, other error);
    // answers QDialog::Accepted or QDialog::Rejected.
    virtual int messageBox(QWidget* parent, int kind, const QString& text) = 0;
    // A one-line text input; false when cancelled.
    virtual bool getText(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                         QString* text) = 0;
    // File and folder choices; an empty text when cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual QString existingFolder(QWidget* parent, const QString& caption, const QString& folder) = 0;
    // Answers every box and dialog still open as cancelled (the window
    // closes under them); those that show nothing have nothing to do.
    virtual void dismissOpen() {}
};

class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    // Shows the folder in the desktop's file manager; false when that failed.
    virtual bool openFolder(const QString& path) = 0;
};

class ProgramLauncher {
public:
    virtual ~ProgramLauncher() = default;
    // Starts the program on its own with the argument list (no shell, no
    // command line to split); the caller does not wait for it. False when it
    // could not be started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
};

// The prompter in use: the one installed last, else the default prompter.
// Installing nullptr restores the default. The program sets the desktop's
// prompter as the default at start-up; until a default is set, every box
// and dialog is answered as cancelled at once (no, empty, false) with a Qt
// warning that names it. The caller keeps ownership of what it installs or
// sets. Every box and dialog is shown over the top-level window of the
// widget given as its parent, so that it stays answerable whatever that
// widget's state (a page disabled while the instrument is lost).
Prompter& prompter();
void installPrompter(Prompter* prompter);
void setDefaultPrompter(Prompter* prompter);
// True while a box or dialog asked through prompter() is open, that is
// while its nested event loop runs: the window ends no instrument's session
// meanwhile, since the code that opened it goes on with what it held when it
// closes. GUI thread only.
bool boxOpen();
// The folder opener and program launcher in use. Installing nullptr
// restores the production default.
FolderOpener& folderOpener();
void installFolderOpener(FolderOpener* opener);
ProgramLauncher& programLauncher();
void installProgramLauncher(ProgramLauncher* launcher);

// Environment variable that moves the application folder (tests point it at
// a temporary folder).
inline constexpr char kAppFolderVariable[] = "PLRN_APP_FOLDER";

// Where the INI files, "log.txt" and "temp" of the program live: the
// program's own folder, or $PLRN_APP_FOLDER when that is set.
QString appFolder();
// True when the application folder comes from $PLRN_APP_FOLDER.
bool appFolderOverridden();
// The user's home: $HOME when it names an existing folder by an absolute
// path other than the file system's root; empty without one (a home that
// does not exist is none: the program then makes nothing where a home
// would be).
QString userHome();
// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path to a
// folder that exists or that one level can make (its parent folder exists,
// other than the root), else ".cache" in the home; empty without either.
// A folder made there is made one level deep, never with its parents.
QString userCacheFolder();
// The user's configuration folder, by the same rule: $XDG_CONFIG_HOME, else
// ".config" in the home; empty without either.
QString userConfigFolder();
// The default data folder of every window: "pelorin" in the home, or,
// without a home, beside the program's settings (in the application folder).
QString defaultDataFolder();

// The parser program "Tagsift": the first executable file among the
// application folder, the running program's folder (an installed set) and
// the build tree's parser folder beside it; empty when there is none.
QString parserProgramPath();

// The program's version, shown by "软件版本".
inline constexpr char kSoftwareVersion[] = "3.0.2.1";
