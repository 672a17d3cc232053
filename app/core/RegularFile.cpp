#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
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

}  // namespace regularfile
