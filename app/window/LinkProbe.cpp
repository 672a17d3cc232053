#include "app/window/LinkProbe.h"

#include "app/core/KvtmApi.h"

// The owner stops the thread (bounded) and deletes the object only once it
// has finished.
LinkProbe::~LinkProbe() = default;

bool LinkProbe::request(bool identify) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop || m_inFlight) return false;
        m_inFlight = true;
        m_pending = true;
        m_identify = identify;
    }
    if (!isRunning()) start();
    m_wake.notify_all();
    return true;
}

bool LinkProbe::busy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inFlight;
}

void LinkProbe::requestStop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

bool LinkProbe::stop(unsigned long timeoutMs) {
    requestStop();
    return wait(timeoutMs);
}

bool LinkProbe::stopping() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
}

void LinkProbe::run() {
    for (;;) {
        bool identify = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_pending || m_stop; });
            if (m_stop) return;
            m_pending = false;
            identify = m_identify;
        }
        const KvtmApi& api = kvtm();
        unsigned int type = 0;
        int devTypeStatus = api.GetDevType(0, &type);
        if (stopping()) return;
        int initDevStatus = -1;
        if (devTypeStatus == 0) {
            initDevStatus = api.InitDev();
        } else if (identify) {
            // The instrument is away: the library looks for one that stopped
            // answering again only in InitDev, and its model answers again
            // once it is found.
            const int found = api.InitDev();
            if (found == 0 && !stopping()) {
                devTypeStatus = api.GetDevType(0, &type);
                if (devTypeStatus == 0) initDevStatus = found;
            }
        }
        QString serial;
        if (initDevStatus == 0 && !stopping()) {
            // The instrument that is ready now, which may not be the one
            // that was set up: another one may have taken its place at its
            // address without a drop in between. Its serial number is taken
            // on every probe (the library's, no exchange); after a drop its
            // model too.
            if (identify) {
                unsigned int now = 0;
                if (api.GetDevType(0, &now) == 0) type = now;
            }
            char* text = api.GetSerialNumber(0);
            if (text) {
                serial = QString::fromUtf8(text);
                api.FreeSerialNumberStr(text);
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_inFlight = false;
        }
        emit probed(devTypeStatus, initDevStatus, type, serial);
    }
}
