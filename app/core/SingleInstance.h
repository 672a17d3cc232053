// One running instance per user: the first start holds a lock on a file in
// the user's runtime folder and listens on a local socket beside it; a later
// start finds the lock held, sends its message to the socket and ends.
//
// The lock is the kernel's advisory lock of the open file (flock): it ends
// with the process that holds it, so whatever a file at the lock's place
// holds (left by an instance that ended, empty, garbage) only a live
// instance makes a later start end. The runtime folder is the user's alone
// ($XDG_RUNTIME_DIR, or a folder made for the purpose), so no other user can
// put anything there. A place that cannot hold the lock (not writable, its
// name taken by a folder with something in it) gives way to the next one;
// every start tries them in the same order. Built on QLocalServer so that
// the running instance can host widgets (it lives beside a QApplication).
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // appId names the instance; the application folder is added when it is
    // overridden (tests run side by side). Without a runtime folder of the
    // user's alone that can hold the lock the instance runs unguarded (and
    // says so on stderr).
    explicit SingleInstance(const QString& appId, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another instance holds the lock.
    bool isRunning() const { return m_otherRunning; }
    // Sends text to the running instance, waiting at most timeoutMs in all.
    // The result only says whether the text was written.
    bool sendMessage(const QString& text, int timeoutMs);

    // The socket path and the lock file of appId in this environment: in
    // the first runtime folder where the lock file can be opened; empty when
    // there is none.
    static QString instanceKey(const QString& appId);
    static QString lockPath(const QString& appId);
    // The places for the lock, tried in order 0 .. kPlaces - 1, each a
    // folder of this user (not a link) that nobody else may write to:
    // $XDG_RUNTIME_DIR; "pelorin-<uid>" in the temporary folder, then in the
    // user's cache folder ($XDG_CACHE_HOME or ~/.cache), each made with mode
    // 0700 when missing (one that was there keeps its mode). Empty when that
    // place is not the user's alone, and when the folder it would be in is
    // empty or relative (a $TMPDIR that names nothing, a user without a
    // home).
    static constexpr int kPlaces = 3;
    static QString runtimeFolder(int place);

    // Before the application object is made (Qt looks for its runtime
    // folder then, and again when it opens a folder on the desktop: it makes
    // the folder $XDG_RUNTIME_DIR names when that is missing, and when it
    // cannot take that one, "runtime-<user>" in the temporary folder, or at
    // the file system's root when that names nothing): keeps
    // $XDG_RUNTIME_DIR when it is a folder of the user with mode 0700, else
    // points it at the first of the program's places (the places above,
    // then the private place beside the settings, SettingsPlace.h) that is
    // one, or at "toolkit-runtime" made in it with mode 0700. Without one
    // it unsets $XDG_RUNTIME_DIR and points $TMPDIR at the null device, in
    // which nothing can be made (the program itself keeps nothing in the
    // temporary folder). Answers the folder; empty without one.
    static QString settleToolkitRuntime();

signals:
    // A message from a later start. Nothing in the program acts on it.
    void messageReceived(const QString& text);

private:
    void onNewConnection();

    QString m_key;
    int m_lockFd = -1;
    // Made in the constructor: Qt's network part stays inside this file's
    // source, off the compile line of what includes it.
    std::unique_ptr<QLocalServer> m_server;
    bool m_otherRunning = false;
};
