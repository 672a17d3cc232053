#include "SingleInstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>

#include "AppServices.h"

QString SingleInstance::instanceKey(const QString& appId) {
    QString key = appId + QStringLiteral("-") + QString::number(::getuid());
    if (appFolderOverridden()) {
        const QByteArray hash = QCryptographicHash::hash(appFolder().toUtf8(), QCryptographicHash::Sha1);
        key += QStringLiteral("-") + QString::fromLatin1(hash.toHex().left(12));
    }
    return key;
}

SingleInstance::SingleInstance(const QString& appId, QObject* parent)
    : QObject(parent), m_key(instanceKey(appId)) {
    m_lock =
        std::make_unique<QLockFile>(QDir::tempPath() + QStringLiteral("/") + m_key + QStringLiteral(".lock"));
    // A lock left by a crashed instance is recognised by its dead process id.
    m_lock->setStaleLockTime(0);
    m_primary = m_lock->tryLock(0);
    if (!m_primary) return;
    // Holding the lock, any socket of that name is a leftover.
    QLocalServer::removeServer(m_key);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server.listen(m_key)) qWarning("single instance: cannot listen on %s", qPrintable(m_key));
}

SingleInstance::~SingleInstance() {
    m_server.close();
    if (m_primary) m_lock->unlock();
}

bool SingleInstance::sendMessage(const QString& text, int timeoutMs) {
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
