#include "TempFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "AppServices.h"

namespace {

// Removes the entries of a folder, depth first, without following links.
bool clearFolder(const QString& folder, QString* failed) {
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    bool ok = true;
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
        bool removed = false;
        if (entry.isSymLink() || !entry.isDir()) {
            removed = QFile::remove(path);
        } else {
            removed = clearFolder(path, failed) && QDir(folder).rmdir(entry.fileName());
        }
        if (!removed && ok) {
            ok = false;
            if (failed->isEmpty()) *failed = path;
        }
    }
    return ok;
}

}  // namespace

QString t1TempFolder() {
    const QString base =
        appFolderOverridden() ? appFolder() : QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return QDir::cleanPath(base + QStringLiteral("/temp"));
}

bool prepareTempFolder(QString* error) {
    const QString folder = t1TempFolder();
    QString failed;
    const QFileInfo info(folder);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        failed = folder;
    } else if (!QDir().mkpath(folder)) {
        failed = folder;
    } else {
        clearFolder(folder, &failed);
    }
    if (failed.isEmpty()) return true;
    qWarning("temporary folder %s: cannot remove or create %s", qPrintable(folder), qPrintable(failed));
    if (error) *error = failed;
    return false;
}
