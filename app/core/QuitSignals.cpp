/*
 * Turns SIGTERM and SIGINT into quitRequested on the GUI thread. The handler writes the signal
 * number as one byte into a nonblocking socket pair, and a notifier on the read end drains it.
 * g_writeFd is shared between handler and object: it is set before the handlers go in and cleared
 * after the old ones return.
 */
#include "app/core/QuitSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {

// The write end for the handler; -1 while no object is installed.
volatile sig_atomic_t g_writeFd = -1;

extern "C" void onQuitSignal(int signal) {
    // write may change errno under the code the signal interrupted.
    const int savedErrno = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // Nothing to do when it fails: a full pair already holds a request.
        if (::write(fd, &byte, 1) < 0) {
        }
    }
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (g_writeFd >= 0) {
        qWarning("quit signals: handlers are installed already");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds) != 0) {
        qWarning("quit signals: no socket pair (errno %d)", errno);
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::onReadable);
    // Set before sigaction so an early signal already finds the pair.
    g_writeFd = m_fds[1];
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_termInstalled = ::sigaction(SIGTERM, &action, &m_previousTerm) == 0;
    m_intInstalled = ::sigaction(SIGINT, &action, &m_previousInt) == 0;
    if (!installed()) qWarning("quit signals: handlers not installed (errno %d)", errno);
}

QuitSignals::~QuitSignals() {
    if (m_termInstalled) ::sigaction(SIGTERM, &m_previousTerm, nullptr);
    if (m_intInstalled) ::sigaction(SIGINT, &m_previousInt, nullptr);
    // Only the owning object clears it; a refused second object keeps -1 here.
    if (m_fds[1] >= 0) g_writeFd = -1;
    delete m_notifier;
    for (int fd : m_fds)
        if (fd >= 0) ::close(fd);
}

void QuitSignals::onReadable() {
    unsigned char bytes[16];
    ssize_t n;
    // The nonblocking read ends at EAGAIN once drained.
    while ((n = ::read(m_fds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) emit quitRequested(bytes[i]);
    }
}
