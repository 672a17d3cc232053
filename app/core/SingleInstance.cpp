#include "app/core/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>

#include "app/core/AppServices.h"
#include "app/core/SettingsPlace.h"

namespace {

// A file that is no folder on every system: nothing can be made in it.
constexpr char kNoFolder[] = "/dev/null";

// True when path is a folder (not a link to one) of this user that nobody
// else may write to. `own`: the folder is the program's own, made with mode
// 0700 when missing; one that was there keeps its mode.
bool privateFolder(const QByteArray& path, bool own) {
    if (own && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 022) == 0;
}

// A folder Qt takes as the runtime folder as it is: the user's, mode 0700
// (Qt uses no other: it makes its own elsewhere instead).
bool toolkitRuntimeFolder(const QByteArray& path) {
    struct stat st {};
    return path.startsWith('/') && ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

// The toolkit's runtime folder in a place of the program's: the place
// itself when Qt takes it as it is, else "toolkit-runtime" in it, made with
// mode 0700 (a place the user made keeps its mode). Empty when neither.
QString toolkitFolderIn(const QString& place) {
    if (place.isEmpty()) return QString();
    if (toolkitRuntimeFolder(QFile::encodeName(place))) return place;
    const QString folder = place + QStringLiteral("/toolkit-runtime");
    const QByteArray path = QFile::encodeName(folder);
    // Whatever the umask: the folder is the program's (the place is the
    // user's alone).
    if (::mkdir(path.constData(), 0700) == 0) ::chmod(path.constData(), 0700);
    return toolkitRuntimeFolder(path) ? folder : QString();
}

// The lock file opened for reading and writing; something else at its
// place (a folder, a link, a pipe) is removed first, as an empty folder is.
// -1 with errno from the open when that fails.
int openLockFile(const QByteArray& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        int error = errno;
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
            ::close(fd);
            error = EEXIST;
        }
        if (::unlink(path.constData()) != 0 && ::rmdir(path.constData()) != 0) {
            errno = error;
            return -1;
        }
    }
    return -1;
}

}  // namespace

QString SingleInstance::runtimeFolder(int place) {
    if (place < 0 || place >= kPlaces) return QString();
    if (place == 0) {
        const QByteArray session = qgetenv("XDG_RUNTIME_DIR");
        return session.startsWith('/') && privateFolder(session, false) ? QFile::decodeName(session)
                                                                        : QString();
    }
    // An empty or relative folder is no place: Qt answers an empty
    // temporary folder for a $TMPDIR that names nothing (and one relative
    // to the working folder for a relative $TMPDIR), and a cache folder
    // below the root for a user without a home.
    const QByteArray tmpdir = qgetenv("TMPDIR");
    if (place == 1 && !tmpdir.isEmpty() && !tmpdir.startsWith('/')) return QString();
    const QString base = place == 1 ? QDir::tempPath() : userCacheFolder();
    if (!base.startsWith(QLatin1Char('/'))) return QString();
    if (place == 2 && !QFileInfo(base).isDir() && !QDir().mkdir(base)) return QString();
    const QString own = base + QStringLiteral("/pelorin-") + QString::number(::geteuid());
    return privateFolder(QFile::encodeName(own), true) ? own : QString();
}

QString SingleInstance::settleToolkitRuntime() {
    const QByteArray session = qgetenv("XDG_RUNTIME_DIR");
    if (toolkitRuntimeFolder(session)) return QFile::decodeName(session);
    QString chosen;
    for (int place = 1; place <= kPlaces && chosen.isEmpty(); ++place)
        chosen = toolkitFolderIn(place < kPlaces ? runtimeFolder(place) : settingsplace::privatePlace());
    if (!chosen.isEmpty()) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(chosen));
        return chosen;
    }
    // None: Qt makes the folder $XDG_RUNTIME_DIR names when it is missing,
    // and else "runtime-<user>" in the temporary folder (at the file
    // system's root when that names nothing). With no such name and the
    // temporary folder at a file that is no folder, neither can be made.
    qunsetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (::stat(kNoFolder, &st) == 0 && !S_ISDIR(st.st_mode))
        qputenv("TMPDIR", kNoFolder);
    else
        qWarning("single instance: no runtime folder for the toolkit, and no %s to keep it from making one",
                 kNoFolder);
    return QString();
}

namespace {

// The instance key of appId in a runtime folder.
QString keyIn(const QString& folder, const QString& appId) {
    QString key = folder + QLatin1Char('/') + appId;
    if (appFolderOverridden()) {
        const QByteArray hash = QCryptographicHash::hash(appFolder().toUtf8(), QCryptographicHash::Sha1);
        key += QStringLiteral("-") + QString::fromLatin1(hash.toHex().left(12));
    }
    return key;
}

}  // namespace

QString SingleInstance::instanceKey(const QString& appId) {
    for (int place = 0; place < kPlaces; ++place) {
        const QString folder = runtimeFolder(place);
        if (folder.isEmpty()) continue;
        const QString key = keyIn(folder, appId);
        const int fd = openLockFile(QFile::encodeName(key + QStringLiteral(".lock")));
        if (fd < 0) continue;
        ::close(fd);
        return key;
    }
    return QString();
}

QString SingleInstance::lockPath(const QString& appId) {
    const QString key = instanceKey(appId);
    return key.isEmpty() ? QString() : key + QStringLiteral(".lock");
}

SingleInstance::SingleInstance(const QString& appId, QObject* parent)
    : QObject(parent), m_server(std::make_unique<QLocalServer>()) {
    // The first place whose lock file can be opened; every start goes the
    // same way, so a second start comes to the place of the first.
    for (int place = 0; place < kPlaces; ++place) {
        const QString folder = runtimeFolder(place);
        if (folder.isEmpty()) continue;
        const QString key = keyIn(folder, appId);
        const QByteArray lock = QFile::encodeName(key + QStringLiteral(".lock"));
        const int fd = openLockFile(lock);
        if (fd < 0) {
            qWarning("single instance: cannot open %s (%s); trying the next place", lock.constData(),
                     std::strerror(errno));
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                m_key = key;
                m_otherRunning = true;
                return;
            }
            qWarning("single instance: cannot lock %s (%s); trying the next place", lock.constData(),
                     std::strerror(error));
            continue;
        }
        m_key = key;
        m_lockFd = fd;
        break;
    }
    if (m_lockFd < 0) {
        qWarning("single instance: no private place can hold the lock; not checking for another instance");
        return;
    }
    // For a person who looks: the process that holds the lock.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(m_lockFd, 0) != 0 || ::pwrite(m_lockFd, pid.constData(), size_t(pid.size()), 0) < 0) {
    }
    // Holding the lock, any socket of that name is a leftover.
    QLocalServer::removeServer(m_key);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(m_key)) qWarning("single instance: cannot listen on %s", qPrintable(m_key));
}

SingleInstance::~SingleInstance() {
    m_server->close();
    // The file stays: removing it could let two later starts lock two files.
    if (m_lockFd >= 0) ::close(m_lockFd);
}

bool SingleInstance::sendMessage(const QString& text, int timeoutMs) {
    if (m_key.isEmpty()) return false;
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(m_key);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(text.toUtf8());
    const int left = qMax(0, timeoutMs - int(clock.elapsed()));
    const bool written = socket.waitForBytesWritten(left);
    socket.disconnectFromServer();
    return written;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray bytes = socket->readAll();
            if (!bytes.isEmpty()) emit messageReceived(QString::fromUtf8(bytes));
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}
