#include "app/core/RegularFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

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
Opened openRegular(const QByteArray& path, int flags) {
    Opened out;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            out.found = Found::Missing;
            out.error = why(error);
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
        out.error = kindOf(st.st_mode);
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
        out.error = kindOf(out.st.st_mode);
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

Stamp stampFrom(const struct stat& st) {
    Stamp out;
    if (!S_ISREG(st.st_mode)) return out;
    out.regular = true;
    out.device = quint64(st.st_dev);
    out.inode = quint64(st.st_ino);
    out.size = qint64(st.st_size);
    out.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return out;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same file and of the same kind: a FIFO or a link made where a file
// was unlinked may get its inode's number.
bool sameNode(const struct stat& a, const struct stat& b) {
    return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && sameFile(a, b);
}

// Letters and digits of the new files' names, as mkstemp uses them.
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kSuffixLength = 6;

QByteArray withSuffix(const QByteArray& path) {
    QByteArray out = path + '.';
    for (int i = 0; i < kSuffixLength; ++i) out += kLetters[QRandomGenerator::global()->bounded(62)];
    return out;
}

// True when name ends in "." and six letters or digits after some name.
bool hasSuffix(const QByteArray& name) {
    const int dot = name.size() - kSuffixLength - 1;
    if (dot < 1 || name[dot] != '.') return false;
    for (int i = dot + 1; i < name.size(); ++i)
        if (!std::strchr(kLetters, name[i]) || name[i] == '\0') return false;
    return true;
}

WriteHook& beforeRename() {
    static WriteHook hook;
    return hook;
}

WriteHook& afterMade() {
    static WriteHook hook;
    return hook;
}

ReadHook& afterRead() {
    static ReadHook hook;
    return hook;
}

void callHook(const WriteHook& hook, const QByteArray& newFile, const QByteArray& target) {
    if (hook) hook(QFile::decodeName(newFile), QFile::decodeName(target));
}

void callBeforeRename(const QByteArray& from, const QByteArray& to) { callHook(beforeRename(), from, to); }

// The rename made lasting: the folder that holds it flushed to disk.
void syncFolderOf(const QByteArray& path) {
    const int slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The note of a new file in a journal: "save.<device>.<inode>", the numbers
// as written.
QByteArray noteName(quint64 device, quint64 inode) {
    return "save." + QByteArray::number(device) + '.' + QByteArray::number(inode);
}

bool noteOf(const QByteArray& name, quint64* device, quint64* inode) {
    const QList<QByteArray> parts = name.split('.');
    if (parts.size() != 3 || parts[0] != "save") return false;
    bool deviceOk = false;
    bool inodeOk = false;
    *device = parts[1].toULongLong(&deviceOk);
    *inode = parts[2].toULongLong(&inodeOk);
    return deviceOk && inodeOk && name == noteName(*device, *inode);
}

// The note of a file about to be made: "new." and six letters or digits.
constexpr char kPendingNote[] = "new.";

bool isPendingNote(const QByteArray& name) {
    return name.startsWith(kPendingNote) && name.size() == int(sizeof kPendingNote) - 1 + kSuffixLength &&
           hasSuffix(name);
}

// A file a write makes and has not yet renamed into place, noted in the
// writer's journal from before it is made until it is renamed or removed:
// first by the path it is to be made at, then, once made, by its device
// and inode. Removed, with its note, unless it was renamed.
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (!m_path.isEmpty()) ::unlink(m_path.constData());
        forget();
    }

    // The note of the file about to be made at path, written before it is
    // made: a kill before the note of its inode leaves a note that names it.
    // Without a journal, or when the note cannot be made, the file is only
    // removed by this object.
    void willMake(const QByteArray& path, const QString& journal) {
        forget();
        if (journal.isEmpty()) return;
        m_journal = QFile::encodeName(journal);
        const QByteArray absolute = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absoluteFilePath());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray note = withSuffix(m_journal + '/' + QByteArray(kPendingNote).chopped(1));
            if (::symlink(absolute.constData(), note.constData()) == 0) {
                m_note = note;
                return;
            }
            if (errno != EEXIST) return;
        }
    }
    // The file at path made by this write (st: as made): from now on its
    // note names it by its device and inode.
    void made(const QByteArray& path, const struct stat& st) {
        m_path = path;
        if (m_note.isEmpty()) return;
        const QByteArray note = m_journal + '/' + noteName(quint64(st.st_dev), quint64(st.st_ino));
        // (Over a note of an earlier file of this inode.)
        if (::rename(m_note.constData(), note.constData()) == 0) m_note = note;
    }
    // Nothing was made: the note goes.
    void notMade() { forget(); }
    const QByteArray& path() const { return m_path; }
    // Renamed into place: nothing is removed, the note goes.
    void renamed() {
        m_path.clear();
        forget();
    }

private:
    void forget() {
        if (!m_note.isEmpty()) ::unlink(m_note.constData());
        m_note.clear();
    }
    QByteArray m_journal;
    QByteArray m_path;
    QByteArray m_note;
};

// A new file beside path (path + "." + six letters), made by this call and
// noted in the journal before it is made; -1 when none could be made. The
// new file of a save (to replace `target`) is told to the test hook.
int createBeside(const QByteArray& path, const QString& journal, NewFile* file,
                 const QByteArray& target = QByteArray()) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = withSuffix(path);
        file->willMake(candidate, journal);
        const int fd =
            ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        int error = errno;
        if (fd >= 0 && !target.isEmpty()) callHook(afterMade(), candidate, target);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0) {
                file->made(candidate, st);
                return fd;
            }
            error = errno;
            ::close(fd);
            ::unlink(candidate.constData());
        }
        file->notMade();
        errno = error;
        if (fd >= 0 || (error != EEXIST && error != EINTR)) return -1;
    }
    errno = EEXIST;
    return -1;
}

using Drop = std::function<bool()>;

// A new file beside `beside` holding bytes, flushed to disk, with the mode
// and owner of `like` when given; not flushed, with `dropped`, when `drop`
// answers true first.
bool writeNewBeside(const QByteArray& beside, const QByteArray& bytes, const struct stat* like,
                    const QString& journal, NewFile* file, QString* error, const Drop& drop, bool* dropped) {
    const int fd = createBeside(beside, journal, file, beside);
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
    if (ok && drop && drop()) {
        *dropped = true;
        ::close(fd);
        return false;
    }
    ok = ok && ::fsync(fd) == 0;
    const int error0 = errno;
    ::close(fd);
    if (!ok) *error = why(error0);
    return ok;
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

// A second name of the file at `target` (seen as `seen`) beside `aside`,
// noted in the journal. False with errno when no such name can be made
// (another file system, one without hard links); `changed` when the name
// leads to another file than the one seen.
bool linkBeside(const QByteArray& target, const struct stat& seen, const QByteArray& aside,
                const QString& journal, NewFile* file, bool* changed) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = withSuffix(aside);
        file->willMake(candidate, journal);
        if (::link(target.constData(), candidate.constData()) != 0) {
            const int error = errno;
            file->notMade();
            errno = error;
            if (error == EEXIST || error == EINTR) continue;
            return false;
        }
        struct stat st {};
        if (::lstat(candidate.constData(), &st) != 0 || !sameFile(st, seen)) {
            ::unlink(candidate.constData());
            file->notMade();
            *changed = true;
            return false;
        }
        file->made(candidate, st);
        return true;
    }
    errno = EEXIST;
    return false;
}

// A copy of the file at `target` (seen as `seen`) in a new file beside
// `aside`, flushed to disk, with the file's mode.
bool copyBeside(const QByteArray& target, const struct stat& seen, const QByteArray& aside,
                const QString& journal, NewFile* file, QString* error, bool* changed) {
    int in;
    do {
        in = ::open(target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (in < 0 && errno == EINTR);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || !sameFile(st, seen)) {
        *changed = in >= 0 || errno == ELOOP || errno == ENOENT;
        *error = why(errno);
        if (in >= 0) ::close(in);
        return false;
    }
    const int out = createBeside(aside, journal, file);
    bool ok = out >= 0;
    char buffer[65536];
    for (off_t offset = 0; ok;) {
        const ssize_t n = ::pread(in, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = writeAll(out, buffer, n, offset);
        offset += n;
    }
    ok = ok && ::fchmod(out, seen.st_mode & 07777) == 0 && ::fsync(out) == 0;
    *error = ok ? QString() : why(errno);
    ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

// Keeps the content of the file at `target` as `aside`: a second name of
// it, or a copy, put in place by a rename.
bool keepAside(const QByteArray& target, const struct stat& seen, const QByteArray& aside,
               const QString& journal, QString* error, bool* changed) {
    NewFile copy;
    if (!linkBeside(target, seen, aside, journal, &copy, changed) &&
        (*changed || !copyBeside(target, seen, aside, journal, &copy, error, changed))) {
        if (*changed) *error = QStringLiteral("it changed while it was written");
        if (error->isEmpty()) *error = why(errno);
        return false;
    }
    if (::rename(copy.path().constData(), aside.constData()) != 0) {
        *error = why(errno);
        return false;
    }
    copy.renamed();
    return true;
}

WriteResult refused(const QString& error) {
    WriteResult out;
    out.error = error;
    return out;
}

Stamp stampAfter(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 ? stampFrom(st) : Stamp();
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
        return false;
    }
    return true;
}

WriteResult dropped() {
    WriteResult out;
    out.dropped = true;
    return out;
}

WriteResult createMissing(const QByteArray& path, const QByteArray& bytes, const QString& journal,
                          const Drop& drop) {
    WriteResult out;
    NewFile made;
    if (!writeNewBeside(path, bytes, nullptr, journal, &made, &out.error, drop, &out.dropped)) return out;
    if (drop && drop()) return dropped();
    callBeforeRename(made.path(), path);
    if (!moveToMissing(made.path(), path, &out.error)) return out;
    made.renamed();
    syncFolderOf(path);
    out.written = true;
    out.stamp = stampAfter(path);
    return out;
}

// True when path is still what the write saw at its start (`atPath`: the
// regular file or the link, by lstat), leading to the regular file `seen`
// (by stat), and that file is as `basis` says; its change time is left out
// once the write gave the file a second name (`named`), which changes it.
bool stillSeen(const QByteArray& path, const struct stat& atPath, const struct stat& seen, const Stamp& basis,
               bool named) {
    struct stat now {};
    if (::lstat(path.constData(), &now) != 0 || !sameNode(now, atPath)) return false;
    if (S_ISLNK(atPath.st_mode) && ::stat(path.constData(), &now) != 0) return false;
    if (!sameNode(now, seen)) return false;
    Stamp stamp = stampFrom(now);
    if (named) stamp.changed = basis.changed;
    return stamp == basis;
}

WriteResult changedMeanwhile() {
    WriteResult out;
    out.error = QStringLiteral("it changed while it was written");
    out.changed = true;
    return out;
}

// The regular file `target` (path itself, or what the link at path leads
// to, `atPath` the link) replaced by a new file beside it.
WriteResult replace(const QByteArray& path, const QByteArray& target, const struct stat& atPath,
                    const struct stat& seen, const Stamp& basis, const QByteArray& bytes,
                    const UnreadableCheck& unreadable, const QString& journal, const Drop& drop) {
    bool keep = false;
    if (unreadable) {
        int fd;
        do {
            fd = ::open(target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        struct stat now {};
        if (fd >= 0 && (::fstat(fd, &now) != 0 || !sameNode(now, seen))) {
            ::close(fd);
            return changedMeanwhile();
        }
        if (fd < 0 && errno != EACCES) return errno == ELOOP ? changedMeanwhile() : refused(why(errno));
        // What cannot even be opened for reading cannot have been read.
        keep = fd < 0 || unreadable(fd, now.st_size);
        if (fd >= 0) ::close(fd);
    }
    WriteResult out;
    const QByteArray aside = path + ".unreadable";
    if (keep && !freeForCopy(aside, &out.error)) return out;
    NewFile made;
    if (!writeNewBeside(target, bytes, &seen, journal, &made, &out.error, drop, &out.dropped)) return out;
    // The path still leads to the file seen, as the bytes were made from it:
    // nothing took its place, nothing wrote into it.
    if (!stillSeen(path, atPath, seen, basis, false)) return changedMeanwhile();
    if (drop && drop()) return dropped();
    if (keep) {
        bool changedAside = false;
        if (!keepAside(target, seen, aside, journal, &out.error, &changedAside)) {
            out.changed = changedAside;
            return out;
        }
        out.keptAs = QFile::decodeName(aside);
    }
    callBeforeRename(made.path(), target);
    // Once more, as near the rename as can be.
    if (!stillSeen(path, atPath, seen, basis, keep)) {
        WriteResult again = changedMeanwhile();
        again.keptAs = out.keptAs;
        return again;
    }
    if (::rename(made.path().constData(), target.constData()) != 0) {
        out.error = why(errno);
        return out;
    }
    made.renamed();
    syncFolderOf(target);
    out.written = true;
    out.stamp = stampAfter(target);
    return out;
}

// The regular file a link leads to, through every link on the way; false
// with the reason when it leads to nothing regular.
bool linkTarget(const QByteArray& path, QByteArray* target, struct stat* st, QString* error) {
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved)) {
        const int e = errno;
        *error = e == ENOENT  ? QStringLiteral("it is a link to nothing")
                 : e == ELOOP ? QStringLiteral("it is a loop of links")
                              : why(e);
        return false;
    }
    *target = QByteArray(resolved);
    if (::lstat(resolved, st) != 0) {
        *error = why(errno);
        return false;
    }
    if (!S_ISREG(st->st_mode)) {
        *error = QStringLiteral("it is a link to ") + kindOf(st->st_mode);
        return false;
    }
    return true;
}

}  // namespace

Stamp stampOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? stampFrom(st) : Stamp();
}

Stamp stampOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? stampFrom(st) : Stamp();
}

bool readDescriptor(int fd, qint64 limit, QByteArray* bytes) {
    bytes->clear();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= limit) bytes->reserve(int(st.st_size));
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
    Opened file = openRegular(QFile::encodeName(path), O_RDONLY);
    out.found = file.found;
    out.error = file.error;
    if (file.fd < 0) return out;
    out.stamp = stampFrom(file.st);
    if (file.st.st_size > limit) {
        out.found = Found::TooLarge;
    } else if (!readDescriptor(file.fd, limit, &out.bytes)) {
        out.found = out.bytes.size() > limit ? Found::TooLarge : Found::Failed;
        out.error = out.found == Found::Failed ? why(errno) : QString();
        out.bytes.clear();
    }
    if (out.found == Found::TooLarge) out.error = QStringLiteral("larger than %1 bytes").arg(limit);
    ::close(file.fd);
    if (out.found == Found::Read && afterRead()) afterRead()(path);
    return out;
}

int openForAppend(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const Opened file = openRegular(native, O_WRONLY | O_APPEND);
    if (file.fd >= 0 || file.found != Found::Missing) return file.fd;
    // O_EXCL: a link to nothing is not followed to make its target.
    int fd;
    do {
        fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

WriteResult write(const QString& path, const QByteArray& bytes, const Stamp& basis,
                  const UnreadableCheck& unreadable, const QString& journal, const Drop& drop) {
    const QByteArray native = QFile::encodeName(path);
    struct stat atPath {};
    if (::lstat(native.constData(), &atPath) != 0) {
        if (errno != ENOENT) return refused(why(errno));
        return createMissing(native, bytes, journal, drop);
    }
    if (S_ISLNK(atPath.st_mode)) {
        QByteArray target;
        QString error;
        struct stat seen {};
        if (!linkTarget(native, &target, &seen, &error)) return refused(error);
        return replace(native, target, atPath, seen, basis, bytes, unreadable, journal, drop);
    }
    if (!S_ISREG(atPath.st_mode)) return refused(QStringLiteral("it is ") + kindOf(atPath.st_mode));
    return replace(native, native, atPath, atPath, basis, bytes, unreadable, journal, drop);
}

bool isJournalNote(const char* name) {
    quint64 device = 0;
    quint64 inode = 0;
    return noteOf(QByteArray(name), &device, &inode) || isPendingNote(QByteArray(name));
}

int removeUnfinished(const QString& journal) {
    const QByteArray folder = QFile::encodeName(journal);
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        quint64 device = 0;
        quint64 inode = 0;
        const bool made = noteOf(QByteArray(entry->d_name), &device, &inode);
        if (!made && !isPendingNote(QByteArray(entry->d_name))) continue;
        struct stat note {};
        if (::fstatat(dirFd, entry->d_name, &note, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(note.st_mode))
            continue;
        char text[PATH_MAX];
        const ssize_t n = ::readlinkat(dirFd, entry->d_name, text, sizeof text - 1);
        if (n > 0) {
            text[n] = '\0';
            const QByteArray path(text, int(n));
            struct stat st {};
            // The very file noted: by its device and inode, or, for a note
            // written before it was made, one made (or given this name)
            // since the note.
            const bool noted = ::lstat(text, &st) == 0 &&
                               (made ? quint64(st.st_dev) == device && quint64(st.st_ino) == inode
                                     : std::make_pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec) >=
                                           std::make_pair(note.st_mtim.tv_sec, note.st_mtim.tv_nsec));
            if (path.startsWith('/') && hasSuffix(path.mid(path.lastIndexOf('/') + 1)) && noted &&
                S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::unlink(text) == 0)
                ++removed;
        }
        ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
    ::close(dirFd);
    return removed;
}

void setBeforeRename(WriteHook hook) { beforeRename() = std::move(hook); }

void setAfterMade(WriteHook hook) { afterMade() = std::move(hook); }

void setAfterRead(ReadHook hook) { afterRead() = std::move(hook); }

}  // namespace regularfile
