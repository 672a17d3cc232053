#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>

#include "AppServices.h"

namespace {

// True when path is a folder (not a link to one) of this user that nobody
// else may write to. `own`: the folder is the program's own, made when
// missing and narrowed to 0700 when it has wider rights.
bool privateFolder(const QByteArray& path, bool own) {
    if (own && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) == 0) return true;
    if (!own) return (st.st_mode & 022) == 0;
    return ::chmod(path.constData(), 0700) == 0;
}

// The lock file opened for reading and writing; something else at its
// place (a folder, a link, a pipe) is removed first, as an empty folder is.
int openLockFile(const QByteArray& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
            ::close(fd);
        }
        if (::unlink(path.constData()) != 0 && ::rmdir(path.constData()) != 0) return -1;
    }
    return -1;
}

}  // namespace

QString SingleInstance::runtimeFolder() {
    const QByteArray session = qgetenv("XDG_RUNTIME_DIR");
    if (session.startsWith('/') && privateFolder(session, false)) return QFile::decodeName(session);
    const QString own = QDir::tempPath() + QStringLiteral("/pelorin-") + QString::number(::geteuid());
    if (privateFolder(QFile::encodeName(own), true)) return own;
    return QString();
}

QString SingleInstance::instanceKey(const QString& appId) {
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) return QString();
    QString key = folder + QLatin1Char('/') + appId;
    if (appFolderOverridden()) {
        const QByteArray hash = QCryptographicHash::hash(appFolder().toUtf8(), QCryptographicHash::Sha1);
        key += QStringLiteral("-") + QString::fromLatin1(hash.toHex().left(12));
    }
    return key;
}

QString SingleInstance::lockPath(const QString& appId) {
    const QString key = instanceKey(appId);
    return key.isEmpty() ? QString() : key + QStringLiteral(".lock");
}

SingleInstance::SingleInstance(const QString& appId, QObject* parent)
    : QObject(parent), m_key(instanceKey(appId)) {
    if (m_key.isEmpty()) {
        qWarning("single instance: no runtime folder of this user alone; not checking for another instance");
        return;
    }
    const QByteArray lock = QFile::encodeName(m_key + QStringLiteral(".lock"));
    m_lockFd = openLockFile(lock);
    if (m_lockFd < 0) {
        qWarning("single instance: cannot open %s (%s); not checking for another instance", lock.constData(),
                 std::strerror(errno));
        return;
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        m_otherRunning = errno == EWOULDBLOCK;
        if (!m_otherRunning)
            qWarning("single instance: cannot lock %s (%s)", lock.constData(), std::strerror(errno));
        ::close(m_lockFd);
        m_lockFd = -1;
        return;
    }
    // For a person who looks: the process that holds the lock.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(m_lockFd, 0) != 0 || ::pwrite(m_lockFd, pid.constData(), size_t(pid.size()), 0) < 0) {
    }
    // Holding the lock, any socket of that name is a leftover.
    QLocalServer::removeServer(m_key);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server.listen(m_key)) qWarning("single instance: cannot listen on %s", qPrintable(m_key));
}

SingleInstance::~SingleInstance() {
    m_server.close();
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
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray bytes = socket->readAll();
            if (!bytes.isEmpty()) emit messageReceived(QString::fromUtf8(bytes));
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}
