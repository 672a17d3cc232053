// Ends the program on a termination or interrupt signal (a logout, a
// shutdown, Ctrl-C in a terminal) the way a close of its window does. The
// handler only writes the signal's number into one end of a socket pair
// (async-signal-safe); the GUI thread reads the other end through a socket
// notifier and emits quitRequested. One object at a time; its destructor
// puts the previous handlers back.
#pragma once

#include <signal.h>

#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the handlers could not be installed (the signals then keep
    // their previous handling).
    bool installed() const { return m_termInstalled && m_intInstalled; }

signals:
    // On the GUI thread, once per signal received.
    void quitRequested(int signal);

private:
    void onReadable();

    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previousTerm {};
    struct sigaction m_previousInt {};
    bool m_termInstalled = false;
    bool m_intInstalled = false;
};
