#include "ToolkitPlaces.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace tagsift::ui {
namespace {

// A file that is no folder on every system: nothing can be made in it.
constexpr char kNoFolder[] = "/dev/null";

bool NoFolderThere() {
    struct stat st {};
    return ::stat(kNoFolder, &st) == 0 && !S_ISDIR(st.st_mode);
}

// A folder Qt takes as the runtime folder as it is: the user's, mode 0700.
bool RuntimeFolder(const QByteArray& path) {
    struct stat st {};
    return path.startsWith('/') && ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

bool IsFolder(const QString& path) { return QFileInfo(path).isDir(); }

// An absolute path from the environment, cleaned; empty for anything else.
QString AbsoluteFrom(const char* variable) {
    const QString value = qEnvironmentVariable(variable);
    return value.startsWith(QLatin1Char('/')) ? QDir::cleanPath(value) : QString();
}

// The user's configuration folder; empty without one.
QString ConfigFolder() {
    const QString named = AbsoluteFrom("XDG_CONFIG_HOME");
    const QString parent = QFileInfo(named).path();
    if (!named.isEmpty() && named != QLatin1String("/") &&
        (IsFolder(named) || (parent != QLatin1String("/") && IsFolder(parent))))
        return named;
    const QString home = AbsoluteFrom("HOME");
    return home.isEmpty() || home == QLatin1String("/") || !IsFolder(home)
               ? QString()
               : home + QStringLiteral("/.config");
}

}  // namespace

void SettleToolkitPlaces() {
    if (!RuntimeFolder(qgetenv("XDG_RUNTIME_DIR"))) {
        qunsetenv("XDG_RUNTIME_DIR");
        if (NoFolderThere()) qputenv("TMPDIR", kNoFolder);
    }
    const QString config = ConfigFolder();
    const QString named = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) {
        if (NoFolderThere()) qputenv("XDG_CONFIG_HOME", kNoFolder);
    } else if (!named.isEmpty() && QDir::cleanPath(named) != config) {
        // Unset, Qt takes ".config" in the home, as the user's folder is then.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    }
}

}  // namespace tagsift::ui
