#include "app/core/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace regularfile {
namespace {

QString why(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISCHR(mode)) return QStringLiteral("a character device");
    if (S_ISBLK(mode)) return QStringLiteral("a block device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISLNK(mode)) return QStringLiteral("a link");
    return QStringLiteral("not a regular file");
}

// The outcome of opening a path that must lead to a regular file.
struct Opened {
    int fd = -1;
    Found found = Found::Failed;  // Read when fd is open
    struct stat st {};
    QString error;
};

// Opens path, following links, only when it leads to a regular file: a
// look before the open keeps devices and FIFOs from being opened at all,
// the look at the descriptor after it refuses a path swapped in between.
// `link` names a link in the texts ("a link to a FIFO").
Opened openRegular(const QByteArray& path, int flags, bool link) {
    Opened out;
    const QString prefix = link ? QStringLiteral("a link to ") : QString();
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            out.found = Found::Missing;
            out.error = link ? QStringLiteral("a link to nothing") : why(error);
        } else if (error == ELOOP) {
            out.found = Found::NotRegular;
            out.error = QStringLiteral("a loop of links");
        } else {
            out.error = why(error);
        }
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.found = Found::NotRegular;
        out.error = prefix + kindOf(st.st_mode);
        return out;
    }
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        out.found = error == ENOENT ? Found::Missing : Found::Failed;
        out.error = why(error);
        return out;
    }
    if (::fstat(fd, &out.st) != 0 || !S_ISREG(out.st.st_mode)) {
        out.found = Found::NotRegular;
        out.error = prefix + kindOf(out.st.st_mode);
        ::close(fd);
        return out;
    }
    out.fd = fd;
    out.found = Found::Read;
    return out;
}

bool writeAll(int fd, const char* data, qint64 size, qint64 offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// A new file beside path (path + "." + six letters), made by this call;
// -1 when none could be made.
int createBeside(const QByteArray& path, QByteArray* name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray candidate = path + '.';
        for (int i = 0; i < 6; ++i) candidate += letters[QRandomGenerator::global()->bounded(62)];
        const int fd =
            ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    errno = EEXIST;
    return -1;
}

// A new file beside path holding bytes, flushed to disk, with the mode
// and owner of `like` when given; its name in *name.
bool writeNewBeside(const QByteArray& path, const QByteArray& bytes, const struct stat* like,
                    QByteArray* name, QString* error) {
    const int fd = createBeside(path, name);
    if (fd < 0) {
        *error = why(errno);
        return false;
    }
    bool ok = writeAll(fd, bytes.constData(), bytes.size(), 0);
    if (ok && like) {
        // The owner only where this process may give the file away (root);
        // elsewhere the file stays the writer's, as a new file would.
        if (like->st_uid != ::geteuid() || like->st_gid != ::getegid()) {
            const int given = ::fchown(fd, like->st_uid, like->st_gid);
            Q_UNUSED(given)
        }
        ok = ::fchmod(fd, like->st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    const int error0 = errno;
    ::close(fd);
    if (!ok) {
        *error = why(error0);
        ::unlink(name->constData());
    }
    return ok;
}

// Moves the new file to path when nothing is there; never over something
// that appeared meanwhile.
bool moveToMissing(const QByteArray& from, const QByteArray& to, QString* error) {
    int moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a new name, then the old one goes.
        moved = ::link(from.constData(), to.constData());
        if (moved == 0) ::unlink(from.constData());
    }
    if (moved != 0) {
        *error =
            errno == EEXIST ? QStringLiteral("it was made by someone else while it was written") : why(errno);
        ::unlink(from.constData());
        return false;
    }
    return true;
}

// True when the name is free for a copy kept aside, or holds a regular
// file (an earlier copy, replaced).
bool freeForCopy(const QByteArray& aside, QString* error) {
    struct stat st {};
    if (::lstat(aside.constData(), &st) != 0) {
        if (errno == ENOENT) return true;
        *error = why(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) return true;
    *error = QFile::decodeName(aside) + QStringLiteral(" is ") + kindOf(st.st_mode) +
             QStringLiteral(", so the unreadable file is left as it is");
    return false;
}

// The content of the open file copied into a new file at `aside`.
bool copyAside(int fd, const QByteArray& aside, QString* error) {
    if (!freeForCopy(aside, error)) return false;
    QByteArray name;
    const int out = createBeside(aside, &name);
    if (out < 0) {
        *error = why(errno);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!writeAll(out, buffer, n, offset)) {
            ok = false;
            break;
        }
        offset += n;
    }
    ok = ok && ::fsync(out) == 0;
    const int error0 = errno;
    ::close(out);
    if (ok && ::rename(name.constData(), aside.constData()) == 0) return true;
    *error = why(ok ? errno : error0);
    ::unlink(name.constData());
    return false;
}

WriteResult refused(const QString& error) {
    WriteResult out;
    out.error = error;
    return out;
}

WriteResult createMissing(const QByteArray& path, const QByteArray& bytes, const struct stat* like) {
    WriteResult out;
    QByteArray name;
    if (writeNewBeside(path, bytes, like, &name, &out.error) && moveToMissing(name, path, &out.error))
        out.written = true;
    return out;
}

// A file of its own: save-and-rename, unreadable content moved aside first.
WriteResult replace(const QByteArray& path, const struct stat& seen, const QByteArray& bytes,
                    const UnreadableCheck& unreadable) {
    const QString changed = QStringLiteral("it changed while it was written");
    bool keep = false;
    if (unreadable) {
        int fd;
        do {
            fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        struct stat now {};
        if (fd >= 0 && (::fstat(fd, &now) != 0 || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino)) {
            ::close(fd);
            return refused(changed);
        }
        if (fd < 0 && errno != EACCES) return refused(errno == ELOOP ? changed : why(errno));
        // What cannot even be opened for reading cannot have been read.
        keep = fd < 0 || unreadable(fd, now.st_size);
        if (fd >= 0) ::close(fd);
    }
    WriteResult out;
    if (keep) {
        const QByteArray aside = path + ".unreadable";
        if (!freeForCopy(aside, &out.error)) return out;
        if (::rename(path.constData(), aside.constData()) != 0) return refused(why(errno));
        out = createMissing(path, bytes, &seen);
        out.keptAs = QFile::decodeName(aside);
        return out;
    }
    QByteArray name;
    if (!writeNewBeside(path, bytes, &seen, &name, &out.error)) return out;
    struct stat now {};
    if (::lstat(path.constData(), &now) != 0 || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) {
        ::unlink(name.constData());
        return refused(changed);
    }
    if (::rename(name.constData(), path.constData()) != 0) {
        out.error = why(errno);
        ::unlink(name.constData());
        return out;
    }
    out.written = true;
    return out;
}

// A link to a regular file, or a file with other names: written in place.
WriteResult rewriteInPlace(const QByteArray& path, bool link, const QByteArray& bytes,
                           const UnreadableCheck& unreadable) {
    Opened target = openRegular(path, O_RDWR, link);
    if (target.fd < 0)
        return refused(target.found == Found::Failed ? target.error
                                                     : QStringLiteral("it is ") + target.error);
    WriteResult out;
    if (unreadable && unreadable(target.fd, target.st.st_size)) {
        const QByteArray aside = path + ".unreadable";
        if (!copyAside(target.fd, aside, &out.error)) {
            ::close(target.fd);
            return out;
        }
        out.keptAs = QFile::decodeName(aside);
    }
    // Room first, where the file system can say: a full disk then leaves
    // the old content whole.
    if (::fallocate(target.fd, FALLOC_FL_KEEP_SIZE, 0, off_t(qMax<qint64>(bytes.size(), 1))) != 0 &&
        errno == ENOSPC) {
        out.error = why(ENOSPC);
        ::close(target.fd);
        return out;
    }
    const bool ok = writeAll(target.fd, bytes.constData(), bytes.size(), 0) &&
                    ::ftruncate(target.fd, off_t(bytes.size())) == 0 && ::fsync(target.fd) == 0;
    if (!ok) out.error = why(errno);
    ::close(target.fd);
    out.written = ok;
    return out;
}

}  // namespace

bool readDescriptor(int fd, qint64 limit, QByteArray* bytes) {
    bytes->clear();
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes->append(buffer, int(qMin<qint64>(n, limit + 1 - bytes->size())));
        if (bytes->size() > limit) return false;
        offset += n;
    }
}

ReadResult read(const QString& path, qint64 limit) {
    ReadResult out;
    Opened file = openRegular(QFile::encodeName(path), O_RDONLY, false);
    out.found = file.found;
    out.error = file.error;
    if (file.fd < 0) return out;
    if (file.st.st_size > limit) {
        out.found = Found::TooLarge;
    } else if (!readDescriptor(file.fd, limit, &out.bytes)) {
        out.found = out.bytes.size() > limit ? Found::TooLarge : Found::Failed;
        out.error = out.found == Found::Failed ? why(errno) : QString();
        out.bytes.clear();
    }
    if (out.found == Found::TooLarge) out.error = QStringLiteral("larger than %1 bytes").arg(limit);
    ::close(file.fd);
    return out;
}

int openForAppend(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const Opened file = openRegular(native, O_WRONLY | O_APPEND, false);
    if (file.fd >= 0 || file.found != Found::Missing) return file.fd;
    // O_EXCL: a link to nothing is not followed to make its target.
    int fd;
    do {
        fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

WriteResult write(const QString& path, const QByteArray& bytes, const UnreadableCheck& unreadable) {
    const QByteArray native = QFile::encodeName(path);
    struct stat seen {};
    if (::lstat(native.constData(), &seen) != 0) {
        if (errno != ENOENT) return refused(why(errno));
        return createMissing(native, bytes, nullptr);
    }
    if (S_ISLNK(seen.st_mode)) return rewriteInPlace(native, true, bytes, unreadable);
    if (!S_ISREG(seen.st_mode)) return refused(QStringLiteral("it is ") + kindOf(seen.st_mode));
    if (seen.st_nlink > 1) return rewriteInPlace(native, false, bytes, unreadable);
    return replace(native, seen, bytes, unreadable);
}

}  // namespace regularfile
