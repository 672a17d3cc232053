/*
 * Finds and empties the folder T1 runs write into. prepareTempFolder takes the path from
 * t1TempFolder, refuses a link or a non-folder at that place, and creates the folder with its
 * parents. clearFolder then walks it depth first and hands every entry to the remover. An entry
 * that fails is noted and the walk goes on; only the first failing path is reported.
 */
#include "app/core/TempFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/core/AppServices.h"

namespace {

// Removes the entries of a folder, depth first, without following links.
bool clearFolder(const QString& folder, const TempEntryRemover& remove, QString* failed) {
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    bool ok = true;
    for (const QFileInfo& entry : entries) {
        // A link to a folder is removed as a link and never descended into.
        const bool folderToEmpty = entry.isDir() && !entry.isSymLink();
        // A folder whose contents did not all go is not handed to remove; the deeper call has
        // already recorded its own failing path.
        const bool removed =
            (!folderToEmpty || clearFolder(entry.filePath(), remove, failed)) && remove(entry);
        if (!removed && ok) {
            ok = false;
            if (failed->isEmpty()) *failed = entry.filePath();
        }
    }
    return ok;
}

}  // namespace

QString t1TempFolder() {
    QString base = appFolder();
    const QString cache = userCacheFolder();
    if (!appFolderOverridden() && !cache.isEmpty()) {
        // The program's own folder in the user's cache folder, named as Qt
        // names it ("<organization>/<application>").
        const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        const QString own = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        // E.g. generic /home/u/.cache and own /home/u/.cache/Org/App give cache + "/Org/App".
        base = cache + (own.startsWith(generic) ? own.mid(generic.size()) : QString());
    }
    return QDir::cleanPath(base + QStringLiteral("/temp"));
}

bool removeTempEntry(const QFileInfo& entry) {
    if (entry.isSymLink() || !entry.isDir()) return QFile::remove(entry.filePath());
    return QDir().rmdir(entry.filePath());
}

bool prepareTempFolder(QString* error, const TempEntryRemover& remove) {
    const QString folder = t1TempFolder();
    QString failed;
    const QFileInfo info(folder);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        failed = folder;
    } else if (!QDir().mkpath(folder)) {
        failed = folder;
    } else {
        clearFolder(folder, remove, &failed);
    }
    if (failed.isEmpty()) return true;
    qWarning("temporary folder %s: cannot remove or create %s", qPrintable(folder), qPrintable(failed));
    if (error) *error = failed;
    return false;
}
