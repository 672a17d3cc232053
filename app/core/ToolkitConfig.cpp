#include "app/core/ToolkitConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "app/core/AppServices.h"
#include "app/core/SettingsPlace.h"

namespace {

// A file that is no folder on every system: nothing can be made in it.
constexpr char kNoFolder[] = "/dev/null";
constexpr char kVariable[] = "XDG_CONFIG_HOME";

// "toolkit-config" in the place, made with mode 0700 whatever the umask; one
// that was there is taken when it is a folder of the user that nobody else
// may write to. Empty when neither.
QString configFolderIn(const QString& place) {
    if (place.isEmpty()) return QString();
    const QString folder = place + QStringLiteral("/toolkit-config");
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) == 0) ::chmod(path.constData(), 0700);
    struct stat st {};
    const bool own = ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                     (st.st_mode & 022) == 0;
    return own ? folder : QString();
}

}  // namespace

QString settleToolkitConfig() {
    const QString user = userConfigFolder();
    const QString named = qEnvironmentVariable(kVariable);
    if (!user.isEmpty()) {
        // Unset, Qt takes ".config" in the home, as the user's folder is then.
        if (!named.isEmpty() && QDir::cleanPath(named) != user) qputenv(kVariable, QFile::encodeName(user));
        return user;
    }
    const QString own = configFolderIn(settingsplace::privatePlace());
    if (!own.isEmpty()) {
        qputenv(kVariable, QFile::encodeName(own));
        return own;
    }
    struct stat st {};
    if (::stat(kNoFolder, &st) == 0 && !S_ISDIR(st.st_mode))
        qputenv(kVariable, kNoFolder);
    else
        qWarning("toolkit settings: no folder for them, and no %s to keep the toolkit from making one",
                 kNoFolder);
    return QString();
}
