// One running instance per user: the first start holds a lock file and
// listens on a local socket; a later start finds the lock taken, sends its
// message to the socket and ends. Built on QLockFile and QLocalServer so that
// the running instance can host widgets (it lives beside a QApplication).
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // appId names the instance; the user id is added, and so is the
    // application folder when it is overridden (tests run side by side).
    explicit SingleInstance(const QString& appId, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another instance holds the lock.
    bool isRunning() const { return !m_primary; }
    // Sends text to the running instance, waiting at most timeoutMs in all.
    // The result only says whether the text was written.
    bool sendMessage(const QString& text, int timeoutMs);

    // The socket and lock names used for appId in this environment.
    static QString instanceKey(const QString& appId);

signals:
    // A message from a later start. Nothing in the program acts on it.
    void messageReceived(const QString& text);

private:
    void onNewConnection();

    QString m_key;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    bool m_primary = false;
};
