// The USB hot-plug watch: notices instruments being plugged in or pulled
// out without any help from the application, and tells the task manager to
// rediscover them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlrnDeviceChange.h"
#include "WaitStop.h"
#include "usb/PlrnUsb.h"

namespace plrn {

// One attached instrument. Its key tells attachments apart: the watch looks
// at the list after the notices, so an instrument pulled out and plugged in
// again in between is listed as often as before, but under a new key.
struct UsbIdEntry {
    std::uint32_t vendorId = 0;
    std::uint32_t productId = 0;
    std::string key;
    bool operator==(const UsbIdEntry&) const = default;
};

// The decision rules, free of threads and USB: fed the notices in the order
// they happen, each answers what to do now.
//  - An arrival or removal notice looks at the list of instruments: one that
//    is gone from it is a removal, one that is new an arrival (both when an
//    instrument was pulled out and plugged in again before the look); each
//    waits for a node-change notice (in either order: whichever comes second
//    acts).
//  - A removal asks for a full rediscovery; so does every arrival once a
//    removal has been acted on; earlier arrivals only queue the command.
//  - A removal and an arrival waiting for the same node change are handled
//    one at a time: the removal takes it, the arrival waits for the next.
class CPlrnUsbChangeRules {
public:
    enum class Action { None, DeviceChanged, DeviceArrived };

    void SetKnown(std::vector<UsbIdEntry> known) { m_Known = std::move(known); }
    const std::vector<UsbIdEntry>& Known() const { return m_Known; }

    // `current`: the instruments attached now.
    Action OnArrival(const std::vector<UsbIdEntry>& current);
    Action OnRemoval(const std::vector<UsbIdEntry>& current);
    Action OnNodesChanged();

private:
    void NoteList(const std::vector<UsbIdEntry>& current);
    Action Decide();

    std::vector<UsbIdEntry> m_Known;
    bool m_bNodesChanged = false;
    bool m_bArrivalPending = false;
    bool m_bRemovalPending = false;
    bool m_bRemovalSeen = false;
};

// The instruments attached now, one entry each.
std::vector<UsbIdEntry> ListUsbDevices(usb::Backend& backend);

// Runs the rules on a thread of its own. The backend's hot-plug callback only
// posts a notice; where the backend reports no hot-plug events the watch
// polls the number of instruments instead.
class CPlrnUsbHotplugWatch {
public:
    static constexpr std::uint32_t kPollIntervalMs = 1000;

    // backend null: the process's backend at Start.
    explicit CPlrnUsbHotplugWatch(IPlrnDeviceChangeSink* sink,
                                  std::shared_ptr<usb::Backend> backend = nullptr);
    ~CPlrnUsbHotplugWatch();
    CPlrnUsbHotplugWatch(const CPlrnUsbHotplugWatch&) = delete;
    CPlrnUsbHotplugWatch& operator=(const CPlrnUsbHotplugWatch&) = delete;

    // Takes the snapshot of the attached instruments and starts watching;
    // false when there is no USB backend (nothing is watched then).
    bool Start();
    // Stops watching; no sink call runs after it returns.
    void Stop();
    // What a hot-plug callback does: queue the notice and return.
    void Post(bool arrived);
    bool Polling() const { return m_bPolling; }
    // Notices handled so far (tests wait on it).
    std::uint64_t Handled() const;

private:
    void Run();

    IPlrnDeviceChangeSink* m_pSink;
    std::shared_ptr<usb::Backend> m_ptrBackend;
    CPlrnUsbChangeRules m_Rules;  // watch thread only (after Start)
    int m_nListener = -1;
    bool m_bPolling = false;
    std::size_t m_nPolledCount = 0;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::deque<bool> m_Notices;
    bool m_bStop = false;
    std::uint64_t m_nHandled = 0;
    // In scope of the watch thread: Stop ends its look at the bus at once.
    WaitStop m_WaitStop;
    std::thread m_Thread;
};

}  // namespace plrn
