// The library calls of the 700 ms link check, on a thread of their own so
// that a slow ready check never freezes the window. One probe is in flight
// at a time; its result reaches the window by a queued signal.
#pragma once

#include <QString>
#include <QThread>
#include <condition_variable>
#include <mutex>

class LinkProbe : public QThread {
    Q_OBJECT
public:
    LinkProbe() = default;
    ~LinkProbe() override;

    // Starts one probe; false (and nothing happens) while one is in flight or
    // after stop(). With identify (the window shows the instrument lost), a
    // model read that fails is followed by InitDev, which looks for an
    // instrument that stopped answering again, and by a second model read
    // when InitDev found it, and a probe that finds the instrument ready
    // reads its model code again. Every probe that finds it ready takes its
    // serial number.
    bool request(bool identify = false);
    bool busy() const;
    // Asks the thread to end: no probe starts any more, and a probe in
    // flight makes no further call after the one under way.
    void requestStop();
    // requestStop, then waits at most timeoutMs for the thread to end; false
    // when it did not end in time.
    bool stop(unsigned long timeoutMs);

signals:
    // devTypeStatus: GetDevType of device 0 (the last); initDevStatus:
    // InitDev, or -1 when the model read failed; type: the model code
    // (read again after InitDev when identifying); serial: the serial number
    // when the instrument is ready, else a null string.
    void probed(int devTypeStatus, int initDevStatus, unsigned type, QString serial);

protected:
    void run() override;

private:
    bool stopping() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false;
    bool m_identify = false;
    bool m_inFlight = false;
    bool m_stop = false;
};
