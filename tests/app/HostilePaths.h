// Paths that are no regular files where the program expects one (a FIFO, a
// device node, a socket, a folder, links to those and to nothing, a file
// over the read limit), and what a test needs to show that the program
// leaves them alone: a picture of a folder tree (type, inode, bytes, link
// text of every entry), the opens the kernel saw of chosen paths, and a
// guard that sets free a thread blocked on a FIFO and says so.
#pragma once

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/IniFile.h"

namespace plrn::test::hostile {

enum class Kind {
    Fifo,
    Device,  // a character device node (the null device's numbers); root only
    Socket,
    Folder,  // with a file inside
    LinkToRegular,
    LinkToDevice,
    LinkToFifo,
    DanglingLink,
    LinkLoop,
    TooLarge,  // a regular file one byte over the read limit
};

inline const char* name(Kind kind) {
    switch (kind) {
        case Kind::Fifo:
            return "FIFO";
        case Kind::Device:
            return "device node";
        case Kind::Socket:
            return "socket";
        case Kind::Folder:
            return "folder";
        case Kind::LinkToRegular:
            return "link to a regular file";
        case Kind::LinkToDevice:
            return "link to a device node";
        case Kind::LinkToFifo:
            return "link to a FIFO";
        case Kind::DanglingLink:
            return "link to nothing";
        case Kind::LinkLoop:
            return "loop of links";
        case Kind::TooLarge:
            return "file over the read limit";
    }
    return "?";
}

inline bool needsRoot(Kind kind) { return kind == Kind::Device || kind == Kind::LinkToDevice; }

inline QByteArray native(const QString& path) { return QFile::encodeName(path); }

// A listening socket's node stays after the socket is closed.
inline bool makeSocket(const QString& path) {
    const QByteArray p = native(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(p.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Makes `kind` at path; what a link points at goes into `elsewhere` (a
// folder outside the program's), named after path's file name. `content`
// is the content of a regular file that a link leads to. Answers the paths
// that are no regular files (the nodes a program must never open).
inline bool make(Kind kind, const QString& path, const QString& elsewhere, const QByteArray& content,
                 QStringList* specialNodes) {
    const QString target =
        elsewhere + QLatin1Char('/') + QFileInfo(path).fileName() + QStringLiteral(".target");
    const QByteArray p = native(path);
    const QByteArray t = native(target);
    auto fifo = [&](const QByteArray& at) { return ::mkfifo(at.constData(), 0600) == 0; };
    auto device = [&](const QByteArray& at) {
        return ::mknod(at.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    };
    auto link = [&] { return ::symlink(t.constData(), p.constData()) == 0; };
    switch (kind) {
        case Kind::Fifo:
            *specialNodes << path;
            return fifo(p);
        case Kind::Device:
            *specialNodes << path;
            return device(p);
        case Kind::Socket:
            return makeSocket(path);
        case Kind::Folder:
            return QDir().mkpath(path) && writeBytes(path + QStringLiteral("/inside.ini"), content);
        case Kind::LinkToRegular:
            return writeBytes(target, content) && link();
        case Kind::LinkToDevice:
            *specialNodes << target;
            return device(t) && link();
        case Kind::LinkToFifo:
            *specialNodes << target;
            return fifo(t) && link();
        case Kind::DanglingLink:
            return link();
        case Kind::LinkLoop:
            return ::symlink(p.constData(), t.constData()) == 0 && link();
        case Kind::TooLarge: {
            QByteArray bytes = content;
            bytes += QByteArray(int(inifile::kMaxFileBytes + 1 - bytes.size()), '\n');
            return writeBytes(path, bytes);
        }
    }
    return false;
}

// What a tree holds, entry by entry (links not followed).
struct Entry {
    mode_t type = 0;
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray content;  // a regular file's hash, a link's text
    bool operator==(const Entry& o) const {
        return type == o.type && device == o.device && inode == o.inode && content == o.content;
    }
    bool operator!=(const Entry& o) const { return !(*this == o); }
};
using Picture = QMap<QString, Entry>;

inline void picture(const QString& path, Picture& out) {
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) return;
    Entry e;
    e.type = st.st_mode & S_IFMT;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    if (S_ISREG(st.st_mode)) {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        if (file.open(QIODevice::ReadOnly)) hash.addData(&file);
        e.content = hash.result().toHex();
    } else if (S_ISLNK(st.st_mode)) {
        char text[4096];
        const ssize_t n = ::readlink(native(path).constData(), text, sizeof text);
        e.content = QByteArray(text, int(qMax<ssize_t>(n, 0)));
    }
    out.insert(path, e);
    if (S_ISDIR(st.st_mode))
        for (const QString& child :
             QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            picture(path + QLatin1Char('/') + child, out);
}

inline Picture picture(const QString& root) {
    Picture out;
    picture(root, out);
    return out;
}

inline QString describe(const QString& path, const Entry& e) {
    return path + QStringLiteral(" type %1 inode %2 %3")
                      .arg(e.type, 0, 8)
                      .arg(qulonglong(e.inode))
                      .arg(QString::fromLatin1(e.content.left(40)));
}

// The differences between two pictures, outside the entries `mayChange`
// accepts (given the path and the entry after, or null when it is gone).
template <typename Accept>
QStringList changes(const Picture& before, const Picture& after, Accept mayChange) {
    QStringList out;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto now = after.find(it.key());
        if (now == after.cend()) {
            if (!mayChange(it.key(), nullptr)) out << QStringLiteral("gone: ") + describe(it.key(), *it);
        } else if (*now != *it && !mayChange(it.key(), &*now)) {
            out << QStringLiteral("changed: ") + describe(it.key(), *it) + QStringLiteral(" -> ") +
                       describe(now.key(), *now);
        }
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()) && !mayChange(it.key(), &*it))
            out << QStringLiteral("new: ") + describe(it.key(), *it);
    return out;
}

// The opens the kernel reports of the watched paths (inotify), from the
// watch on.
class OpenWatch {
public:
    OpenWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool watch(const QString& path) {
        const int wd = ::inotify_add_watch(m_fd, native(path).constData(), IN_OPEN | IN_DONT_FOLLOW);
        if (wd < 0) return false;
        m_paths.insert(wd, path);
        return true;
    }
    // The watched paths opened since the last call.
    QStringList opened() {
        QStringList out;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) && !out.contains(m_paths.value(event->wd)))
                    out << m_paths.value(event->wd);
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return out;
    }

private:
    int m_fd;
    QMap<int, QString> m_paths;
};

// While alive, a thread waits for done() with a bound; each time the bound
// passes first, it opens the FIFOs among the paths from both sides without
// waiting, which ends an open of them blocked on either side, and notes
// that the work was blocked.
class FifoGuard {
public:
    FifoGuard(QStringList paths, std::chrono::milliseconds bound) : m_fifos(std::move(paths)) {
        m_thread = std::thread([this, bound] {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_done) {
                if (m_wake.wait_for(lock, bound, [this] { return m_done; })) break;
                m_blocked = true;
                for (const QString& fifo : m_fifos) {
                    struct stat st {};
                    if (::lstat(native(fifo).constData(), &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
                    // A reader waiting in open() gets end of file; a writer
                    // gets this reader, kept until done().
                    const int writer = ::open(native(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (writer >= 0) ::close(writer);
                    const int reader = ::open(native(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    if (reader >= 0) m_readers.push_back(reader);
                }
            }
        });
    }
    ~FifoGuard() { done(); }
    // The work is over; true when it never had to be set free.
    bool done() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
        for (int fd : m_readers) ::close(fd);
        m_readers.clear();
        return !m_blocked;
    }

private:
    QStringList m_fifos;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_blocked{false};
    std::vector<int> m_readers;
    std::thread m_thread;
};

}  // namespace plrn::test::hostile
