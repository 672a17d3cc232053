// The connection thread: polls InitDev every 500 ms until the instrument is
// ready and reports each answer to the main window by queued signals.
#pragma once

#include <QThread>
#include <condition_variable>
#include <mutex>

class DLLInitThread : public QThread {
    Q_OBJECT
public:
    DLLInitThread() = default;

    // Asks the thread to end at its next check (before each InitDev call and
    // during its 500 ms pause); an InitDev call in progress is not cut short.
    void requestStop();
    // Clears a stop request so the thread can be started again.
    void resetStop();

signals:
    void SigFPGAStatus();  // InitDev answered 4116: the instrument is not ready yet
    void SigInitReady();   // InitDev answered 4115: no instrument (or set-up failed)
    void SigFPGAReady();   // InitDev answered 0; the thread ends

protected:
    void run() override;

private:
    // Waits up to ms; true when a stop was requested.
    bool pauseOrStop(int ms);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};
