#include "app/core/SettingsPlace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <cerrno>
#include <cstring>

#include "app/core/AppServices.h"
#include "app/core/RegularFile.h"

namespace settingsplace {
namespace {

constexpr char kRunPrefix[] = "run.";
constexpr int kSuffixLength = 6;  // mkdtemp's and mkstemp's six letters or digits

QString why(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool letterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool suffixAt(const char* name, size_t at, size_t length) {
    if (length != at + kSuffixLength) return false;
    for (size_t i = at; i < length; ++i)
        if (!letterOrDigit(name[i])) return false;
    return true;
}

// "run.XXXXXX", or ".run.XXXXXX" while it is being made.
bool isRunFolderName(const char* name) {
    if (name[0] == '.') ++name;
    const size_t length = std::strlen(name);
    return std::strncmp(name, kRunPrefix, sizeof kRunPrefix - 1) == 0 &&
           suffixAt(name, sizeof kRunPrefix - 1, length);
}

// What a process of an earlier version put into its folder: stand-ins
// "<40 hex digits>.ini" for Qt's settings objects and what Qt made beside
// them ("<stand-in>.lock", "<stand-in>.XXXXXX").
bool isOwnEntry(const char* name) {
    const size_t length = std::strlen(name);
    constexpr size_t kHash = 40;
    if (length < kHash + 4) return false;
    for (size_t i = 0; i < kHash; ++i)
        if (!std::strchr("0123456789abcdef", name[i]) || name[i] == '\0') return false;
    if (std::strncmp(name + kHash, ".ini", 4) != 0) return false;
    if (length == kHash + 4) return true;
    if (std::strcmp(name + kHash + 4, ".lock") == 0) return true;
    return name[kHash + 4] == '.' && suffixAt(name, kHash + 5, length);
}

// A folder (not a link to one) of this user that nobody else may write to;
// made with mode 0700 when missing. The mode of a folder the program did
// not make is left as it is: one that others may write to is not used.
bool privateFolder(const QByteArray& path, QString* error) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QFile::decodeName(path) + QStringLiteral(": ") + why(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        *error = QFile::decodeName(path) + QStringLiteral(": ") + why(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = QFile::decodeName(path) + QStringLiteral(": not a folder of this user");
        return false;
    }
    if ((st.st_mode & 022) != 0) {
        *error = QFile::decodeName(path) + QStringLiteral(": others may write to it");
        return false;
    }
    return true;
}

// What a process's folder holds: its own entries (isOwnEntry, regular
// files) and its journal's notes (regularfile::isJournalNote, symbolic
// links); `other` when anything else is there too, or it cannot be read.
struct Contents {
    QList<QByteArray> own;
    bool other = false;
};

Contents contentsOf(int dirFd) {
    Contents out;
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (!dir) {
        out.other = true;
        return out;
    }
    // From the start: the copy shares its place with the folder's descriptor.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        const bool seen = ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (seen && S_ISREG(st.st_mode) && isOwnEntry(name))
            out.own << QByteArray(name);
        else if (!(seen && S_ISLNK(st.st_mode) && regularfile::isJournalNote(name)))
            out.other = true;
    }
    ::closedir(dir);
    return out;
}

// Removes the entries of a process's folder that the program makes.
void clearOwnEntries(int dirFd) {
    for (const QByteArray& name : contentsOf(dirFd).own) ::unlinkat(dirFd, name.constData(), 0);
}

// The folders of this process, by place.
class Own {
public:
    static Own& instance() {
        static Own own;
        return own;
    }

    QString folder(QString* error) {
        QMutexLocker lock(&m_mutex);
        QStringList reasons;
        const QStringList bases = places();
        for (const QString& base : bases) {
            // The user's cache folder is made when missing (one level: its
            // parent exists); the program's folder is not the program's to make.
            if (base != bases.first()) QDir().mkdir(QFileInfo(base).path());
            auto it = m_held.find(base);
            if (it != m_held.end() && stillThere(*it)) return it->path;
            if (it != m_held.end()) {
                ::close(it->fd);
                m_held.erase(it);
            }
            QString reason;
            Held made;
            if (make(base, &made, &reason)) {
                m_held.insert(base, made);
                if (!m_routine) {
                    qAddPostRoutine(&Own::removeAll);
                    m_routine = true;
                }
                return made.path;
            }
            reasons << reason;
        }
        if (error) *error = reasons.join(QStringLiteral("; "));
        return QString();
    }

private:
    struct Held {
        QString path;
        int fd = -1;
    };

    // Not taken away since it was made.
    static bool stillThere(const Held& held) {
        struct stat byFd {};
        struct stat byPath {};
        return ::fstat(held.fd, &byFd) == 0 && byFd.st_nlink > 0 &&
               ::lstat(QFile::encodeName(held.path).constData(), &byPath) == 0 &&
               byFd.st_dev == byPath.st_dev && byFd.st_ino == byPath.st_ino;
    }

    // Made under another name and renamed once locked, so that no start
    // takes it for a leftover in between.
    static bool make(const QString& base, Held* out, QString* reason) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QByteArray folder = QFile::encodeName(base);
            if (!privateFolder(folder, reason)) return false;
            QByteArray made = folder + "/." + kRunPrefix + "XXXXXX";
            if (!::mkdtemp(made.data())) {
                *reason = QFile::decodeName(folder) + QStringLiteral(": ") + why(errno);
                if (errno == ENOENT) continue;
                return false;
            }
            const int fd = ::open(made.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const QByteArray named = folder + '/' + kRunPrefix + made.right(kSuffixLength);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                ::renameat2(AT_FDCWD, made.constData(), AT_FDCWD, named.constData(), RENAME_NOREPLACE) == 0) {
                out->path = QFile::decodeName(named);
                out->fd = fd;
                return true;
            }
            *reason = QFile::decodeName(made) + QStringLiteral(": ") + why(errno);
            if (fd >= 0) ::close(fd);
            ::rmdir(made.constData());
        }
        return false;
    }

    static void removeAll() {
        Own& self = instance();
        QMutexLocker lock(&self.m_mutex);
        for (auto it = self.m_held.cbegin(); it != self.m_held.cend(); ++it) {
            if (stillThere(*it)) {
                clearOwnEntries(it->fd);
                ::rmdir(QFile::encodeName(it->path).constData());
                // The place itself, when nothing else is in it.
                ::rmdir(QFile::encodeName(it.key()).constData());
            }
            ::close(it->fd);
        }
        self.m_held.clear();
    }

    QMutex m_mutex;
    QHash<QString, Held> m_held;
    bool m_routine = false;
};

}  // namespace

QStringList places() {
    QStringList out{appFolder() + QStringLiteral("/.pelorin-settings")};
    // The user's cache folder only where the user has one (not one made up
    // at the file system's root for want of a home).
    const QString cache = userCacheFolder();
    if (!cache.isEmpty()) out << cache + QStringLiteral("/pelorin-settings");
    return out;
}

QString privatePlace() {
    const QStringList bases = places();
    for (const QString& base : bases) {
        if (base != bases.first()) QDir().mkdir(QFileInfo(base).path());
        QString reason;
        if (privateFolder(QFile::encodeName(base), &reason)) return base;
    }
    return QString();
}

QString ownFolder(QString* error) { return Own::instance().folder(error); }

int removeLeftovers() {
    int removed = 0;
    for (const QString& place : places()) {
        const QByteArray base = QFile::encodeName(place);
        const int baseFd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (baseFd < 0) continue;
        struct stat st {};
        DIR* dir =
            ::fstat(baseFd, &st) == 0 && st.st_uid == ::geteuid() ? ::fdopendir(::dup(baseFd)) : nullptr;
        while (dir) {
            const dirent* entry = ::readdir(dir);
            if (!entry) break;
            if (!isRunFolderName(entry->d_name)) continue;
            const int fd = ::openat(baseFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat run {};
            // A lock held: its process runs. A folder that holds anything
            // but what the program makes is not one of its own, whatever
            // its name: nothing of it goes.
            if (::fstat(fd, &run) == 0 && run.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                !contentsOf(fd).other) {
                regularfile::removeUnfinished(QFile::decodeName(base + '/' + entry->d_name));
                clearOwnEntries(fd);
                if (::unlinkat(baseFd, entry->d_name, AT_REMOVEDIR) == 0) ++removed;
            }
            ::close(fd);
        }
        if (dir) ::closedir(dir);
        ::close(baseFd);
    }
    return removed;
}

}  // namespace settingsplace
