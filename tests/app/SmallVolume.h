// A small file system of a test's own: a tmpfs mounted at a folder for the
// scope (only a process that may mount, such as root in CI), which a test
// fills up to make a full disk, or mounts again read-only.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>

class SmallVolume {
public:
    // `size` as mount takes it ("256k").
    SmallVolume(const QString& at, const char* size) : m_at(at) {
        QDir().mkpath(at);
        const QByteArray options = QByteArray("size=") + size;
        m_mounted = ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, options.constData()) == 0;
        if (!m_mounted) m_why = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallVolume() {
        if (m_mounted) ::umount2(QFile::encodeName(m_at).constData(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted() const { return m_mounted; }
    // Mounted again read-only, what it holds kept; false (why() says why)
    // when that failed.
    bool makeReadOnly() {
        if (::mount(nullptr, QFile::encodeName(m_at).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) ==
            0)
            return true;
        m_why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Why it could not be mounted.
    const QString& why() const { return m_why; }

    // A file at path that takes what room is left: true once a write found
    // no more room.
    static bool fill(const QString& path) {
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return errno == ENOSPC;
        static const char block[4096] = {};
        bool full = false;
        for (;;) {
            const ssize_t n = ::write(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) full = errno == ENOSPC;
            if (n <= 0) break;
        }
        // What is left of a page, byte by byte.
        while (::write(fd, block, 1) == 1) {
        }
        ::close(fd);
        return full;
    }

private:
    QString m_at;
    bool m_mounted = false;
    QString m_why;
};
