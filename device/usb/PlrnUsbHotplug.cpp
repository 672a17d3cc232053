/*
 * Turns USB hot-plug notices, or a polled instrument count where the backend reports none, into
 * device-change calls on a sink. The backend callback only queues a notice through Post. The watch
 * thread started by Start takes each notice, lists the attached instruments and feeds that list
 * plus one node change to CPlrnUsbChangeRules. The rules keep the last list and pending flags
 * between calls, and their answer picks OnDeviceChanged, OnDeviceArrived or nothing. Stop, also
 * run by the destructor, joins the thread, so no sink call follows it.
 */
#include "PlrnUsbHotplug.h"

#include <algorithm>
#include <chrono>

namespace plrn {

// The notice's kind plays no part: OnArrival and OnRemoval both judge only by the list, so an
// arrival notice can still record a removal.
CPlrnUsbChangeRules::Action CPlrnUsbChangeRules::OnArrival(const std::vector<UsbIdEntry>& current) {
    NoteList(current);
    return Decide();
}

CPlrnUsbChangeRules::Action CPlrnUsbChangeRules::OnRemoval(const std::vector<UsbIdEntry>& current) {
    NoteList(current);
    return Decide();
}

void CPlrnUsbChangeRules::NoteList(const std::vector<UsbIdEntry>& current) {
    // What the list says happened since the last look, whatever the notice:
    // by the time it is handled more may have happened (an instrument pulled
    // out and plugged in again shows as one gone and one new).
    std::vector<UsbIdEntry> added = current;
    bool removed = false;
    for (const UsbIdEntry& known : m_Known) {
        // Each known entry cancels at most one equal entry in the copy, so duplicates count: known
        // {A, A} against current {A} is a removal, and whatever stays in the copy is new.
        const auto it = std::find(added.begin(), added.end(), known);
        if (it == added.end()) {
            removed = true;
        } else {
            added.erase(it);
        }
    }
    if (removed) m_bRemovalPending = true;
    if (!added.empty()) m_bArrivalPending = true;
    m_Known = current;
}

CPlrnUsbChangeRules::Action CPlrnUsbChangeRules::OnNodesChanged() {
    m_bNodesChanged = true;
    return Decide();
}

// Example: an instrument replugged before the look leaves both flags set; the node change goes to
// the removal (DeviceChanged) and the arrival waits for the next one. A node change with nothing
// pending stays set and lets the next list look act at once.
CPlrnUsbChangeRules::Action CPlrnUsbChangeRules::Decide() {
    if (m_bRemovalPending) {
        if (!m_bNodesChanged) return Action::None;
        m_bRemovalPending = false;
        m_bNodesChanged = false;
        m_bRemovalSeen = true;
        return Action::DeviceChanged;
    }
    if (m_bNodesChanged && m_bArrivalPending) {
        m_bNodesChanged = false;
        m_bArrivalPending = false;
        // Once any removal has been acted on, arrivals also ask for full rediscovery.
        return m_bRemovalSeen ? Action::DeviceChanged : Action::DeviceArrived;
    }
    return Action::None;
}

std::vector<UsbIdEntry> ListUsbDevices(usb::Backend& backend) {
    std::vector<UsbIdEntry> out;
    for (const usb::DeviceInfo& info : backend.ListInstruments())
        out.push_back({info.vendorId, info.productId, info.key});
    return out;
}

CPlrnUsbHotplugWatch::CPlrnUsbHotplugWatch(IPlrnDeviceChangeSink* sink, std::shared_ptr<usb::Backend> backend)
    : m_pSink(sink), m_ptrBackend(std::move(backend)) {}

CPlrnUsbHotplugWatch::~CPlrnUsbHotplugWatch() { Stop(); }

bool CPlrnUsbHotplugWatch::Start() {
    // Already running: a second Start changes nothing.
    if (m_Thread.joinable()) return true;
    if (!m_ptrBackend) m_ptrBackend = usb::GetBackend();
    if (!m_ptrBackend) return false;
    // The snapshot: what is attached when watching begins.
    m_Rules.SetKnown(ListUsbDevices(*m_ptrBackend));
    // The poll baseline starts at the snapshot's size.
    m_nPolledCount = m_Rules.Known().size();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = false;
    }
    m_WaitStop.Reset();
    m_nListener = m_ptrBackend->AddHotplugListener([this](bool arrived) { Post(arrived); });
    // A negative listener id means the backend gives no hot-plug events; it is set before the
    // thread starts, so Run sees it.
    m_bPolling = m_nListener < 0;
    m_Thread = std::thread(&CPlrnUsbHotplugWatch::Run, this);
    return true;
}

void CPlrnUsbHotplugWatch::Stop() {
    if (m_nListener >= 0) {
        m_ptrBackend->RemoveHotplugListener(m_nListener);
        m_nListener = -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
    }
    m_WaitStop.Stop();
    m_Cv.notify_all();
    // The joinable guard lets a second Stop, as from the destructor after an explicit Stop, return
    // without waiting.
    if (m_Thread.joinable()) m_Thread.join();
}

void CPlrnUsbHotplugWatch::Post(bool arrived) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Notices.push_back(arrived);
    }
    m_Cv.notify_one();
}

std::uint64_t CPlrnUsbHotplugWatch::Handled() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nHandled;
}

void CPlrnUsbHotplugWatch::Run() {
    const WaitStop::Scope waits(m_WaitStop);
    for (;;) {
        bool arrived;
        bool polled = false;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_bPolling) {
                m_Cv.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs),
                              [this] { return m_bStop || !m_Notices.empty(); });
            } else {
                m_Cv.wait(lock, [this] { return m_bStop || !m_Notices.empty(); });
            }
            // Stop wins over queued notices: any still queued are dropped unhandled.
            if (m_bStop) return;
            if (m_Notices.empty()) {
                polled = true;
                arrived = false;
            } else {
                arrived = m_Notices.front();
                m_Notices.pop_front();
            }
        }
        const std::vector<UsbIdEntry> current = ListUsbDevices(*m_ptrBackend);
        if (polled) {
            // No hot-plug events here: a changed count stands for one notice.
            if (current.size() == m_nPolledCount) continue;
            // Example: 2 before and 3 now makes an arrival; 3 to 1 is handled as a single removal.
            arrived = current.size() > m_nPolledCount;
        }
        // Updated after notices too, so the next poll compares against the latest look.
        m_nPolledCount = current.size();
        // One hot-plug event is the device's arrival or removal and the change
        // of the device nodes together.
        CPlrnUsbChangeRules::Action a = arrived ? m_Rules.OnArrival(current) : m_Rules.OnRemoval(current);
        // The event's node change is fed only when the list alone decided nothing; if the list
        // look already acted on a stored node change, this one is not fed.
        if (a == CPlrnUsbChangeRules::Action::None) a = m_Rules.OnNodesChanged();
        if (a == CPlrnUsbChangeRules::Action::DeviceChanged) m_pSink->OnDeviceChanged();
        if (a == CPlrnUsbChangeRules::Action::DeviceArrived) m_pSink->OnDeviceArrived();
        // Counted after the sink call has returned, so a test that sees Handled rise sees its
        // effect; polls with an unchanged count are never counted.
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_nHandled;
    }
}

}  // namespace plrn
