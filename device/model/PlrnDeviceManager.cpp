/*
 * Finds instruments over Ethernet and USB, builds device objects for them in up to eight fixed
 * slots, and publishes the result as an immutable table that is swapped under a mutex, so readers
 * copy a shared pointer and use it without further locking. InitDev drives the work: it counts
 * itself as an active call, publishes an empty table, runs Discover's probe rounds, and lets the
 * Register functions key the instruments found by serial number. CreateDrivers and CreateDevices
 * then turn those entries into transports and slot devices before the new table is published.
 * Generation counters decide whether a published table is still current. The USB devices that did
 * not answer are remembered for the length of one discovery so they are not asked again, and one
 * process-wide manager is created and destroyed through once-flags.
 */
#include "PlrnDeviceManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "PlrnCommandTable.h"
#include "PlrnHelpers.h"
#include "PlrnLog.h"
#include "eth/PlrnDeviceDriverEth.h"
#include "usb/PlrnDeviceDriverUSB.h"
#include "usb/PlrnUsbScan.h"

namespace plrn {

// =============================================================================
// Factory

std::shared_ptr<CPlrnDevice> CPlrnDeviceFactory::CreateDevice(std::int32_t typeCode,
                                                              std::shared_ptr<CPlrnDeviceDriver> driver,
                                                              std::int32_t index) {
    std::shared_ptr<CPlrnDevice> device;
    // The family comes from the type code. The None family yields no device, so CreateDevices
    // stores a null in that slot.
    switch (ModelOf(typeCode).family) {
        case ModelFamily::VN48:
            device = std::make_shared<CPlrnDeviceVN2C48>(index, std::move(driver));
            break;
        case ModelFamily::RQ50X0:
            device = std::make_shared<CPlrnDeviceRQ50X0>(index, std::move(driver));
            break;
        case ModelFamily::VN3820:
            device = std::make_shared<CPlrnDeviceVN3820>(index, std::move(driver));
            break;
        case ModelFamily::None:
            return nullptr;
    }
    // Second phase: the object is complete, so its own register forms run.
    device->Open();
    return device;
}

// =============================================================================
// Process-wide instance

namespace {

// Holds the single manager. The first flag guards creation, the second guards destruction, and
// gone keeps a destroyed manager from being created again.
struct ManagerHolder {
    std::once_flag created;
    std::once_flag destroyed;
    std::atomic<bool> gone{false};
    std::atomic<CPlrnDeviceManager*> ptr{nullptr};

    void Destroy() {
        // Setting gone first, then running an empty call_once on the creation flag, either uses up
        // that flag when no creation has happened or waits for a creation already running on
        // another thread. Either way, no manager can appear after the delete.
        std::call_once(destroyed, [this] {
            gone.store(true);
            std::call_once(created, [] {});
            // The pointer is cleared before deletion, so PeekInstance and GetInstance give null
            // from here on.
            delete ptr.exchange(nullptr);
        });
    }
    // Exit-time destruction when the library is unloaded without shutdown.
    ~ManagerHolder() { Destroy(); }
};

ManagerHolder& Holder() {
    // A function-local static is built on first use, and its destructor runs at process exit.
    static ManagerHolder holder;
    return holder;
}

// Casting to unsigned makes negative indices huge, so a single compare rejects them. For example,
// -1 becomes 0xFFFFFFFF, which is greater than 7, so the valid range is 0 to 7.
bool OutOfRange(std::int32_t index) { return static_cast<std::uint32_t>(index) > 7u; }

}  // namespace

CPlrnDeviceManager* CPlrnDeviceManager::GetInstance() {
    ManagerHolder& h = Holder();
    // The manager is created at most once. After Destroy it returns null, because gone is set or
    // the creation flag is already used up.
    std::call_once(h.created, [&h] {
        if (!h.gone.load()) h.ptr.store(new CPlrnDeviceManager());
    });
    return h.ptr.load();
}

// Never creates a manager, so it gives null before the first GetInstance and after destruction.
CPlrnDeviceManager* CPlrnDeviceManager::PeekInstance() { return Holder().ptr.load(); }

void CPlrnDeviceManager::DestroyInstance() { Holder().Destroy(); }

// =============================================================================
// Construction

CPlrnDeviceManager::CPlrnDeviceManager(DeviceManagerOptions options)
    : m_Options(std::move(options)),
      m_ptrDeviceFactory(std::make_shared<CPlrnDeviceFactory>()),
      m_Table(std::make_shared<DeviceTable>()) {
    // Without Ethernet there is no packet handler, so Socket() is null and every Ethernet probe
    // fails at once.
    if (m_Options.useEthernet) {
        // A link that cannot open (port in use) is logged by the socket; the
        // library goes on without Ethernet.
        m_ptrHandlePacket = m_Options.ethSettings
                                ? std::make_shared<CPlrnHandlePacket>(*m_Options.ethSettings)
                                : std::make_shared<CPlrnHandlePacket>();
    }
}

CPlrnDeviceManager::~CPlrnDeviceManager() {
    // Aborting first ends the pauses and exchange waits of a running discovery, so the wait below
    // can finish.
    AbortDiscovery();
    {
        std::unique_lock<std::mutex> lk(m_StateMutex);
        // Waits until no InitDev or RegisterUsbDevices call is inside the manager, because those
        // calls use the members destroyed below.
        m_StateCond.wait(lk, [this] { return m_nActiveCalls == 0; });
    }
    // Drop the table outside any lock: transports join their threads.
    std::shared_ptr<const DeviceTable> old;
    {
        std::lock_guard<std::mutex> lk(m_TableMutex);
        // Moved out under the lock and then released after it, so devices that join threads in
        // their destructors never do so while holding the table mutex.
        old = std::move(m_Table);
    }
    old.reset();
    // Order matters: the table's devices are dropped first, then the scratch USB map, then the
    // packet handler that owns the socket.
    m_mapUsbDevice.clear();
    m_ptrHandlePacket.reset();
}

std::shared_ptr<usb::Backend> CPlrnDeviceManager::UsbBackend() const {
    // With USB disabled there is no backend. Otherwise an injected backend takes precedence over
    // the global one.
    if (!m_Options.useUsb) return nullptr;
    return m_Options.usbBackend ? m_Options.usbBackend : usb::GetBackend();
}

std::shared_ptr<CPlrnUdpSocket> CPlrnDeviceManager::Socket() const {
    // Null when there is no handler or its socket did not open, so callers treat Ethernet as
    // absent.
    if (!m_ptrHandlePacket) return nullptr;
    const auto& s = m_ptrHandlePacket->m_ptrSocket;
    return (s && s->IsOpen()) ? s : nullptr;
}

// =============================================================================
// The published table

std::shared_ptr<const DeviceTable> CPlrnDeviceManager::Snapshot() const {
    // Never returns null: after the destructor has moved the table out, callers get an empty one.
    std::lock_guard<std::mutex> lk(m_TableMutex);
    return m_Table ? m_Table : std::make_shared<const DeviceTable>();
}

void CPlrnDeviceManager::Publish(std::shared_ptr<const DeviceTable> table) {
    {
        std::lock_guard<std::mutex> lk(m_TableMutex);
        // Only the pointer swap happens under the lock.
        m_Table.swap(table);
    }
    // `table` now holds the previous one; it is released here, outside the
    // lock, in case this was its last holder.
}

void CPlrnDeviceManager::InstallDevice(std::int32_t index, std::shared_ptr<CPlrnDevice> device) {
    // Indices outside the slots are ignored without a report.
    if (OutOfRange(index)) return;
    // Copy-on-write: the current table is copied, one slot is changed and the copy is published.
    // Readers holding the old snapshot keep the old device alive.
    auto next = std::make_shared<DeviceTable>(*Snapshot());
    next->slots[static_cast<std::size_t>(index)] = std::move(device);
    Publish(std::move(next));
}

CPlrnDeviceManager::SlotState CPlrnDeviceManager::Resolve(std::int32_t index,
                                                          std::shared_ptr<CPlrnDevice>* out) const {
    // Checked in this order: range, then presence, then connection. The out pointer is written
    // only for Ok and NotConnected.
    if (OutOfRange(index)) return SlotState::OutOfRange;
    std::shared_ptr<CPlrnDevice> d;
    {
        std::lock_guard<std::mutex> lk(m_TableMutex);
        if (m_Table) d = m_Table->slots[static_cast<std::size_t>(index)];
    }
    if (!d) return SlotState::Missing;
    *out = std::move(d);
    return (*out)->IsConnected() ? SlotState::Ok : SlotState::NotConnected;
}

// =============================================================================
// Discovery

void CPlrnDeviceManager::SetDevicesReadyHandler(std::function<void()> handler) {
    // The handler has its own mutex, so setting it never waits on discovery.
    std::lock_guard<std::mutex> lk(m_HandlerMutex);
    m_DevicesReady = std::move(handler);
}

void CPlrnDeviceManager::NotifyDevicesReady() {
    // Copied under the lock and called outside it, so the handler may itself call
    // SetDevicesReadyHandler without deadlocking.
    std::function<void()> h;
    {
        std::lock_guard<std::mutex> lk(m_HandlerMutex);
        h = m_DevicesReady;
    }
    if (h) h();
}

bool CPlrnDeviceManager::IsInitialized() const {
    // True only when the last discovery succeeded and no change was noticed since its
    // registration. For example, a registration at generation 3 followed by InvalidateDiscovery
    // raises the change generation to 4, so this gives false and the next InitDev discovers again.
    return m_bInitialized.load() && m_nTableGeneration.load() == m_nChangeGeneration.load();
}

bool CPlrnDeviceManager::IsDiscoveryRunning() const {
    std::lock_guard<std::mutex> lk(m_StateMutex);
    return m_bDiscoveryRunning;
}

void CPlrnDeviceManager::InvalidateDiscovery() { m_nChangeGeneration.fetch_add(1); }

void CPlrnDeviceManager::AbortDiscovery() {
    std::lock_guard<std::mutex> lk(m_StateMutex);
    // Stopping the wait scope ends exchange waits; notifying wakes PauseUnlessStopped and the
    // destructor's wait.
    m_DiscoveryStop.Stop();
    m_StateCond.notify_all();
}

bool CPlrnDeviceManager::IsInstrumentFailed(std::int32_t index) const {
    // An out-of-range index or a slot without a device or driver counts as not failed.
    if (OutOfRange(index)) return false;
    std::shared_ptr<CPlrnDevice> d;
    {
        std::lock_guard<std::mutex> lk(m_TableMutex);
        if (m_Table) d = m_Table->slots[static_cast<std::size_t>(index)];
    }
    return d && d->Driver() && d->Driver()->IsFailed();
}

bool CPlrnDeviceManager::HasFailedInstrument() const {
    // Checks every slot, so one failed instrument makes InitDev rediscover even when the table is
    // current.
    for (std::int32_t i = 0; i < kSlots; ++i)
        if (IsInstrumentFailed(i)) return true;
    return false;
}

bool CPlrnDeviceManager::Rediscover(bool full) {
    // A full rediscovery bumps the change generation, so the early return in InitDev cannot be
    // taken.
    if (full) InvalidateDiscovery();
    return InitDev();
}

bool CPlrnDeviceManager::PauseUnlessStopped(int ms) {
    std::unique_lock<std::mutex> lk(m_StateMutex);
    // wait_for with a predicate returns that predicate, so this gives true after the whole pause
    // and false as soon as a stop is seen. A pause of zero or less returns at once.
    return !m_StateCond.wait_for(lk, std::chrono::milliseconds(ms),
                                 [this] { return m_DiscoveryStop.Stopped(); });
}

bool CPlrnDeviceManager::EnterCall() {
    std::lock_guard<std::mutex> lk(m_StateMutex);
    // A refused call still marks initialisation as finished, because no discovery will run after
    // the stop.
    if (m_DiscoveryStop.Stopped()) {
        m_bInitFinished.store(true);
        return false;
    }
    ++m_nActiveCalls;
    return true;
}

void CPlrnDeviceManager::LeaveCall() {
    // Notified under the lock: the destructor, waiting for the count to drop,
    // may free the condition as soon as it can take the lock.
    std::lock_guard<std::mutex> lk(m_StateMutex);
    --m_nActiveCalls;
    m_StateCond.notify_all();
}

bool CPlrnDeviceManager::InitDev() {
    if (!EnterCall()) return false;
    // Pairs EnterCall with LeaveCall on every return path below.
    struct CallMark {
        CPlrnDeviceManager* self;
        ~CallMark() { self->LeaveCall(); }
    } call{this};

    // Every wait of this discovery on an instrument ends when it is aborted.
    const WaitStop::Scope waits(m_DiscoveryStop);
    // Serialises discovery with RegisterUsbDevices. A second caller waits here and then usually
    // returns early at the next line, because the first has published a current table.
    std::unique_lock<std::mutex> initLock(m_InitMutex);
    if (IsInitialized() && !HasFailedInstrument()) return true;
    {
        std::lock_guard<std::mutex> lk(m_StateMutex);
        // Checked again under the state lock, because an abort may have arrived while this call
        // waited for the init lock.
        if (m_DiscoveryStop.Stopped()) {
            m_bInitFinished.store(true);
            return false;
        }
        m_bDiscoveryRunning = true;
    }
    // Clears the running flag and wakes waiters on every exit path, including the failure returns.
    struct RunningMark {
        CPlrnDeviceManager* self;
        ~RunningMark() {
            std::lock_guard<std::mutex> lk(self->m_StateMutex);
            self->m_bDiscoveryRunning = false;
            self->m_StateCond.notify_all();
        }
    } mark{this};

    m_bInitialized.store(false);
    // Every USB instrument gets a fresh chance in this discovery, and the listed count starts
    // again from zero.
    ForgetUnanswered();
    m_nUsbListed = 0;
    // Discovery rebuilds everything from nothing: readers see no instrument
    // until the new table is complete.
    Publish(std::make_shared<DeviceTable>());
    m_mapUsbDevice.clear();

    // The new table is built privately and is seen by nobody until Publish.
    auto work = std::make_shared<DeviceTable>();
    bool usbRegistered = false;
    if (!Discover(*work, &usbRegistered)) {
        m_mapUsbDevice.clear();
        // A stopped discovery logs nothing, so an abort is not reported as a failed search.
        if (!StopRequested()) NoteOutcome(DescribeOutcome(*work, false));
        return false;
    }
    // Drivers must exist before devices, because CreateDevices looks them up by serial.
    CreateDrivers(*work);
    CreateDevices(*work);
    // The scratch map is no longer needed, because each registry entry holds its own USB device
    // pointer.
    m_mapUsbDevice.clear();

    bool anyConnected = false;
    // Success needs at least one slot holding a connected device.
    for (const auto& d : work->slots) anyConnected = anyConnected || (d && d->IsConnected());
    if (!anyConnected) {
        // Nothing usable (no model class, failed identification): answer
        // failure so that the caller tries again.
        if (!StopRequested()) NoteOutcome(DescribeOutcome(*work, false));
        // The ready handler runs even on this failure when USB instruments were registered.
        if (usbRegistered) NotifyDevicesReady();
        return false;
    }
    NoteOutcome(DescribeOutcome(*work, true));

    Publish(work);
    // Valid for the changes noticed before its registration looked at the
    // instruments; a change noticed later makes the next InitDev look again.
    m_nTableGeneration.store(m_nRegisteredGeneration);
    m_bInitialized.store(true);
    m_bInitFinished.store(true);
    if (usbRegistered) NotifyDevicesReady();
    return true;
}

bool CPlrnDeviceManager::Discover(DeviceTable& work, bool* usbRegistered) {
    // Reports a stop and marks initialisation finished, so every exit from Discover on a stop
    // leaves that state set.
    auto stopped = [this] {
        if (!StopRequested()) return false;
        m_bInitFinished.store(true);
        return true;
    };
    // Returns true when a probe succeeded and all answering USB instruments were registered, false
    // on a stop, and nullopt when nothing answered. Success on one device registers every listed
    // instrument, not only the one probed.
    auto usbPass = [&](int probesPerDevice, int sleepAfterFailMs) -> std::optional<bool> {
        EnumUsbDevices();
        for (const auto& [number, device] : m_mapUsbDevice) {
            (void)number;
            for (int p = 0; p < probesPerDevice; ++p) {
                if (stopped()) return false;
                // One that did not answer is not probed again in this discovery.
                if (IsUnanswered(*device)) break;
                if (ProbeUsbDevice(device)) {
                    RegisterUsbDevicesInto(work);
                    *usbRegistered = true;
                    return true;
                }
                if (sleepAfterFailMs > 0 && !PauseUnlessStopped(sleepAfterFailMs)) return false;
            }
        }
        return std::nullopt;  // nothing found, not stopped
    };

    // Five rounds: rounds 0 and 1 probe Ethernet once each, and rounds 2 to 4 each run one USB
    // pass over every listed device.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (stopped()) return false;
        if (attempt < 2) {
            if (ProbeEthDevice()) {
                RegisterEthDevice(work);
                return true;
            }
        } else {
            const auto r = usbPass(1, 0);
            if (r) return *r;
        }
    }

    // After those rounds, the mode left by a registration (2 for Ethernet, 1 for USB) narrows the
    // retries to that link. Mode 0 retries both links, and any other value gives up.
    switch (m_nConnectMode.load()) {
        case 0: {
            for (int p = 0; p < kEthRetryProbes; ++p) {
                if (stopped()) return false;
                if (ProbeEthDevice()) {
                    RegisterEthDevice(work);
                    return true;
                }
            }
            const auto r = usbPass(1, 0);
            if (r) return *r;
            break;
        }
        case 2:
            for (int p = 0; p < kEthRetryProbes; ++p) {
                if (stopped()) return false;
                if (ProbeEthDevice()) {
                    RegisterEthDevice(work);
                    return true;
                }
            }
            break;
        case 1: {
            // The USB retry probes each device several times, pausing after every failed probe.
            const auto r = usbPass(kUsbRetryProbes, m_Options.usbRetrySleepMs);
            if (r) return *r;
            break;
        }
        default:
            break;
    }
    return false;
}

// ---- raw exchanges of discovery ---------------------------------------------

bool CPlrnDeviceManager::UsbRead(const std::shared_ptr<usb::Device>& device, RegisterId id,
                                 std::uint32_t* value, bool* sent) {
    // Tells ProbeUsbDevice whether the request reached the device, which separates a silent device
    // from a wrong reply.
    if (sent) *sent = false;
    if (!device || !device->HasEndpoint(usb::Endpoint::BulkOut) || IsUnanswered(*device)) return false;
    // Every exchange starts with a pause that a stop cuts short, so an abort ends the read.
    if (!PauseUnlessStopped(m_Options.usbExchangePauseMs)) return false;
    std::uint8_t form[4];
    regform::ReadForm(form, id, 0, 0);
    // The same exchange lock is taken by the instrument's driver, which keeps this request and its
    // reply from interleaving with the driver's traffic.
    std::lock_guard<std::mutex> lk(device->ExchangeMutex());
    // Never read registers of an instrument whose bulk IN belongs to a
    // running receive loop.
    if (device->Streaming().load()) return false;
    const usb::Result out = device->BulkTransfer(usb::Endpoint::BulkOut, form, 4, kUsbTimeoutMs);
    // The request counts as sent only when all four bytes went out.
    if (!Answered(*device, out) || !out.Ok() || out.transferred != 4) return false;
    if (sent) *sent = true;
    // A valid reply is eight bytes: the first four echo the request, and the last four carry the
    // value.
    std::uint8_t reply[8] = {};
    // The reply is read on while the instrument is silent for less than the
    // bound, as every exchange with it does: a reply given up on while it is
    // on its way would answer a later exchange out of step.
    const auto asked = std::chrono::steady_clock::now();
    usb::Result in;
    for (;;) {
        in = device->BulkTransfer(usb::Endpoint::BulkIn, reply, 8, kUsbTimeoutMs);
        // Given up as unanswered: nothing more is asked of it (a drain would
        // wait as long again).
        if (!Answered(*device, in)) return false;
        // Data or any status other than a timeout ends the wait. A timed-out read with no data
        // loops again.
        if (in.transferred > 0 || in.status != usb::Status::TimedOut) break;
        // A stop of the manager, a stop of the current wait scope, or a detached device ends the
        // wait without marking the device.
        if (StopRequested() || WaitStop::CurrentStopped() || !device->IsAttached()) return false;
        if (std::chrono::steady_clock::now() - asked >=
            std::chrono::milliseconds(CPlrnDeviceDriver::kSilenceBoundMs)) {
            // Silent for the bound: left alone for the rest of this discovery.
            NoteUnanswered(*device);
            return false;
        }
    }
    // A short reply or one whose echo differs from the request is treated as belonging to an
    // earlier exchange.
    if (in.transferred < 8 || reply[0] != form[0] || reply[1] != form[1] || reply[2] != form[2] ||
        reply[3] != form[3]) {
        // A reply that came after its exchange gave up would answer every
        // later probe out of step: drop what is waiting.
        DrainUsbLocked(*device);
        return false;
    }
    *value = regform::GetBE32(reply + 4);
    return true;
}

// Runs while the caller holds the device's exchange lock, as UsbRead does. It reads at most
// kUsbDrainReads times and stops early on an empty read, an error or a device that gives no
// answer.
void CPlrnDeviceManager::DrainUsbLocked(usb::Device& device) {
    std::uint8_t scratch[512];
    for (int i = 0; i < kUsbDrainReads; ++i) {
        const usb::Result r =
            device.BulkTransfer(usb::Endpoint::BulkIn, scratch, sizeof scratch, kUsbTimeoutMs);
        if (!Answered(device, r) || !r.Ok() || r.transferred == 0) return;
    }
}

bool CPlrnDeviceManager::UsbWrite(const std::shared_ptr<usb::Device>& device, RegisterId id,
                                  std::uint32_t value) {
    // Like UsbRead, but a write has no reply, so success means only that all eight bytes went out.
    if (!device || !device->HasEndpoint(usb::Endpoint::BulkOut) || IsUnanswered(*device)) return false;
    if (!PauseUnlessStopped(m_Options.usbExchangePauseMs)) return false;
    std::uint8_t form[8];
    regform::WriteForm(form, id, 0, 0);
    regform::PutBE32(form + 4, value);
    std::lock_guard<std::mutex> lk(device->ExchangeMutex());
    if (device->Streaming().load()) return false;
    const usb::Result out = device->BulkTransfer(usb::Endpoint::BulkOut, form, 8, kUsbTimeoutMs);
    return Answered(*device, out) && out.Ok() && out.transferred == 8;
}

bool CPlrnDeviceManager::IsUnanswered(const usb::Device& device) const {
    // Keyed by the device's key, so the note survives the device being reopened during the same
    // discovery.
    std::lock_guard<std::mutex> lk(m_NotesMutex);
    return m_UnansweredUsb.count(device.Key()) != 0;
}

bool CPlrnDeviceManager::Answered(const usb::Device& device, const usb::Result& r) {
    // Only the Unanswered status marks the device. Other errors return true, so callers still
    // check Ok.
    if (r.status != usb::Status::Unanswered) return true;
    NoteUnanswered(device);
    return false;
}

void CPlrnDeviceManager::NoteUnanswered(const usb::Device& device) {
    std::lock_guard<std::mutex> lk(m_NotesMutex);
    m_UnansweredUsb.insert(device.Key());
}

// Runs at the start of each InitDev and RegisterUsbDevices, so the unanswered notes last one
// discovery.
void CPlrnDeviceManager::ForgetUnanswered() {
    std::lock_guard<std::mutex> lk(m_NotesMutex);
    m_UnansweredUsb.clear();
}

bool CPlrnDeviceManager::EthRead(RegisterId id, std::uint8_t reply[8]) {
    // With no open socket, the read fails without sending anything.
    const auto socket = Socket();
    if (!socket) return false;
    std::uint8_t form[4];
    regform::ReadForm(form, id, 0, 0);
    return socket->ExchangeRead(form, reply, m_Options.ethReplyWaitMs);
}

void CPlrnDeviceManager::EnumUsbDevices() {
    // Rebuilt on every USB pass. Devices that fail to open are left out, and the map is keyed by
    // the backend's device number.
    m_mapUsbDevice.clear();
    const auto backend = UsbBackend();
    if (!backend) return;
    const std::vector<usb::DeviceInfo> listed = backend->ListInstruments();
    // Keeps the largest count seen in this discovery, which lets DescribeOutcome tell "no
    // instrument" apart from "no answer".
    m_nUsbListed = std::max(m_nUsbListed, listed.size());
    for (const usb::DeviceInfo& info : listed) {
        auto device = OpenUsbInstrument(*backend, info);
        if (device) m_mapUsbDevice[info.number] = std::move(device);
    }
}

bool CPlrnDeviceManager::ProbeEthDevice() {
    const auto socket = Socket();
    if (!socket) return false;
    std::uint8_t write[8];
    // The write selects the Ethernet data interface with value 1, and the read that follows is
    // exchanged as its confirmation.
    regform::WriteForm(write, regid::kDataInterface, 0, 0);
    regform::PutBE32(write + 4, 1);
    std::uint8_t read[4];
    regform::ReadForm(read, regid::kDataInterface, 0, 0);
    std::uint8_t reply[8] = {};
    // Selects the instrument's Ethernet data interface and reads it back.
    return socket->ExchangeWrite(write, 8, read, reply, m_Options.ethReplyWaitMs);
}

bool CPlrnDeviceManager::ProbeUsbDevice(const std::shared_ptr<usb::Device>& device) {
    std::uint32_t v = 0;
    bool sent = false;
    // A matching board identity passes at once. A request that never went out means the device
    // cannot be reached, so the fallback is skipped.
    if (UsbRead(device, regid::kBoardIdentity, &v, &sent) && v == kBoardIdentityValue) return true;
    if (!sent) return false;
    // Select the USB data interface and read it back.
    if (!UsbWrite(device, regid::kDataInterface, 0)) return false;
    v = 0xFFFFFFFFu;
    return UsbRead(device, regid::kDataInterface, &v, nullptr) && v == 0;
}

std::uint32_t CPlrnDeviceManager::ReadUsbDeviceType(const std::shared_ptr<usb::Device>& device) {
    std::uint32_t v = 0;
    // A failed read gives type 0, which CreateDrivers treats as no model code.
    return UsbRead(device, regid::kModelType, &v, nullptr) ? v : 0;
}

std::string CPlrnDeviceManager::ReadUsbSerialNumber(const std::shared_ptr<usb::Device>& device) {
    std::uint32_t v = 0;
    // A failed read gives an empty serial, which still serves as a registry key.
    return UsbRead(device, regid::kSerialNumber, &v, nullptr) ? ToHexText(v) : std::string();
}

std::string CPlrnDeviceManager::ReadEthSerialNumber() {
    std::uint8_t reply[8] = {};
    // Unlike the USB serial, which formats only the 32-bit value, this formats all eight reply
    // bytes.
    return EthRead(regid::kSerialNumber, reply) ? BytesToHexText(reply, 8) : std::string();
}

std::uint32_t CPlrnDeviceManager::ReadEthDeviceType() {
    std::uint8_t reply[8] = {};
    return EthRead(regid::kModelType, reply) ? regform::GetBE32(reply + 4) : 0;
}

// ---- registration -------------------------------------------------------------

namespace {
// The registry flag bit of a link kind.
std::uint8_t FlagOf(std::int32_t kind) { return static_cast<std::uint8_t>(ToConnectionFlags(kind)); }
}  // namespace

void CPlrnDeviceManager::RegisterEthDevice(DeviceTable& work) {
    // The generation is captured before the instrument is read, so a change noticed during
    // registration makes the resulting table stale.
    m_nRegisteredGeneration = m_nChangeGeneration.load();
    const std::string serial = ReadEthSerialNumber();
    auto type = static_cast<std::int32_t>(ReadEthDeviceType());
    // A type that is not a VN48 code is read once more, and the second value is kept whatever it
    // is.
    if (!IsVN48Type(type)) type = static_cast<std::int32_t>(ReadEthDeviceType());
    auto it = work.registry.find(serial);
    if (it == work.registry.end()) {
        DeviceInfo info;
        info.type = type;
        info.flags = FlagOf(kEthernetConnectionKind);
        info.serial = serial;
        // Indices follow registration order, so the first instrument goes to slot 0.
        info.index = static_cast<std::int32_t>(work.registry.size());
        info.handlePacket = m_ptrHandlePacket;
        info.connKind = 2;
        work.registry.emplace(serial, std::move(info));
    } else {
        it->second.flags |= FlagOf(kEthernetConnectionKind);
        it->second.connKind = 2;
        it->second.handlePacket = m_ptrHandlePacket;
    }
    // Later retries in Discover use only Ethernet.
    m_nConnectMode.store(2);
}

void CPlrnDeviceManager::RegisterUsbDevicesInto(DeviceTable& work) {
    m_nRegisteredGeneration = m_nChangeGeneration.load();
    const auto backend = UsbBackend();
    if (!backend) return;
    // Lists the instruments again rather than using the scratch map, so every answering instrument
    // is registered, not only the probed one.
    for (const usb::DeviceInfo& info : backend->ListInstruments()) {
        if (StopRequested()) return;
        auto device = OpenUsbInstrument(*backend, info);
        // One that did not answer in this discovery is not registered (its
        // serial could not be read anyway).
        if (!device || IsUnanswered(*device)) continue;
        const std::string serial = ReadUsbSerialNumber(device);
        // Reading the serial can mark the device as unanswered, so it is checked again before the
        // device is registered.
        if (IsUnanswered(*device)) continue;
        auto it = work.registry.find(serial);
        if (it == work.registry.end()) {
            DeviceInfo entry;
            entry.flags = FlagOf(kUsbConnectionKind);
            entry.serial = serial;
            entry.index = static_cast<std::int32_t>(work.registry.size());
            entry.usbDevice = device;
            entry.connKind = 1;
            entry.type = static_cast<std::int32_t>(ReadUsbDeviceType(device));
            // The type read can also mark the device, and then the whole entry is dropped.
            if (IsUnanswered(*device)) continue;
            work.registry.emplace(serial, std::move(entry));
        } else {
            it->second.flags |= FlagOf(kUsbConnectionKind);
            it->second.connKind = 1;
            it->second.usbDevice = device;
        }
        // Set for each registered instrument, so later retries use only USB.
        m_nConnectMode.store(1);
    }
}

void CPlrnDeviceManager::RegisterUsbDevices() {
    if (!EnterCall()) return;
    struct CallMark {
        CPlrnDeviceManager* self;
        ~CallMark() { self->LeaveCall(); }
    } call{this};
    std::lock_guard<std::mutex> initLock(m_InitMutex);
    ForgetUnanswered();
    // Adds to the current table instead of rebuilding it. Only registry entries change here; no
    // drivers or slot devices are created.
    auto next = std::make_shared<DeviceTable>(*Snapshot());
    RegisterUsbDevicesInto(*next);
    Publish(std::move(next));
    NotifyDevicesReady();
}

// ---- what a discovery met ------------------------------------------------------

namespace {
// Any link kind other than 2 is named USB.
std::string LinkName(std::uint8_t connKind) { return connKind == 2 ? "Ethernet" : "USB"; }

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}
}  // namespace

std::string CPlrnDeviceManager::DescribeOutcome(const DeviceTable& work, bool found) const {
    std::vector<std::string> parts;
    // When anything was registered, the message lists registry entries. Otherwise it explains, for
    // each enabled link, why nothing was found.
    if (found || !work.registry.empty()) {
        // What was registered: the instruments found, or why none is usable.
        for (const auto& [serial, info] : work.registry) {
            const std::string name = serial.empty() ? "without a serial number" : serial;
            const bool slotted = info.index >= 0 && info.index < kSlots;
            // An entry whose index lies outside the slots has no device and is reported as not
            // usable.
            const auto& device = slotted ? work.slots[static_cast<std::size_t>(info.index)] : nullptr;
            char text[160];
            if (device && device->IsConnected()) {
                std::snprintf(text, sizeof text, "%s %s on %s", device->GetDeviceName().c_str(), name.c_str(),
                              LinkName(info.connKind).c_str());
            } else if (found) {
                // On success, entries without a connected device are left out of the message.
                continue;
            } else {
                std::snprintf(text, sizeof text, "%s instrument %s not usable (type code 0x%X%s)",
                              LinkName(info.connKind).c_str(), name.c_str(), static_cast<unsigned>(info.type),
                              device ? ", not identified" : "");
            }
            parts.emplace_back(text);
        }
        // The text has no prefix on failure. For example, one failed entry gives "USB instrument
        // 1A2B not usable (type code 0x0)".
        return (found ? "found " : "") + Joined(parts);
    }
    if (m_Options.useUsb) {
        std::set<std::string> unanswered;
        {
            std::lock_guard<std::mutex> lk(m_NotesMutex);
            unanswered = m_UnansweredUsb;
        }
        // Checked in precedence order: no backend, then devices noted as silent, then nothing
        // listed, then listed devices that failed the probe.
        if (!UsbBackend()) {
            parts.emplace_back("no USB access");
        } else if (!unanswered.empty()) {
            std::string keys;
            for (const std::string& key : unanswered) keys += (keys.empty() ? "" : ", ") + key;
            parts.push_back((unanswered.size() == 1 ? "USB instrument " : "USB instruments ") + keys +
                            " did not answer");
        } else if (m_nUsbListed == 0) {
            parts.emplace_back("no instrument on USB");
        } else {
            parts.emplace_back(m_nUsbListed == 1 ? "the USB instrument did not answer the probe"
                                                 : "no USB instrument answered the probe");
        }
    }
    if (m_Options.useEthernet) {
        if (const auto socket = Socket()) {
            const auto at = socket->DeviceEndpoint();
            // Names the address and port the socket sends to, so the log shows where nothing
            // answered.
            parts.push_back("none answered at " + at.address().to_string() + ":" + std::to_string(at.port()));
        } else {
            parts.emplace_back("no Ethernet link");
        }
    }
    return Joined(parts);
}

void CPlrnDeviceManager::NoteOutcome(std::string outcome) {
    {
        std::lock_guard<std::mutex> lk(m_NotesMutex);
        // Only a changed outcome is logged, so repeated failing retries write one line until the
        // outcome differs.
        if (outcome.empty() || outcome == m_LastOutcome) return;
        m_LastOutcome = outcome;
    }
    WriteLogF("InitDev line 44: %s", outcome.c_str());
}

std::string CPlrnDeviceManager::LastDiscoveryOutcome() const {
    std::lock_guard<std::mutex> lk(m_NotesMutex);
    return m_LastOutcome;
}

void CPlrnDeviceManager::CreateDrivers(DeviceTable& work) {
    for (auto& [serial, info] : work.registry) {
        std::shared_ptr<CPlrnDeviceDriver> driver;
        // The Ethernet flag takes precedence when an instrument was registered on both links.
        if (info.flags & FlagOf(kEthernetConnectionKind)) {
            auto eth = std::make_shared<CPlrnDeviceDriverEth>(info.index, info.handlePacket);
            eth->SetReplyTimeout(m_Options.ethReplyWaitMs);
            driver = std::move(eth);
        } else if (info.flags & FlagOf(kUsbConnectionKind)) {
            // The driver is told whether the device is attached, rather than being sent a detached
            // handle as if it were open.
            const bool opened = info.usbDevice && info.usbDevice->IsAttached();
            auto usbDriver = std::make_shared<CPlrnDeviceDriverUSB>(info.index, info.usbDevice, opened);
            usbDriver->SetRetryPause(m_Options.usbRetryPauseMs);
            // A type of 0 or less, as from a failed read, leaves the driver's model code unset.
            if (info.type > 0) usbDriver->SetModelCode(static_cast<std::uint32_t>(info.type));
            driver = std::move(usbDriver);
        }
        if (driver) work.drivers[serial] = std::move(driver);
    }
}

void CPlrnDeviceManager::CreateDevices(DeviceTable& work) {
    for (auto& [serial, info] : work.registry) {
        // An entry beyond the eight slots gets a driver but no device.
        if (info.index < 0 || info.index >= kSlots) continue;
        std::shared_ptr<CPlrnDeviceDriver> driver;
        auto it = work.drivers.find(serial);
        // An entry without a driver still reaches the factory, with a null driver.
        if (it != work.drivers.end()) driver = it->second;
        work.slots[static_cast<std::size_t>(info.index)] =
            m_ptrDeviceFactory->CreateDevice(info.type, driver, info.index);
    }
}

// ---- ready check and connection kind ---------------------------------------------

std::uint8_t CPlrnDeviceManager::GetConnectionMode(std::int32_t index) {
    const auto table = Snapshot();
    // The first registry entry with this index decides the link kind. If none has it, the result
    // is 0.
    for (const auto& [serial, info] : table->registry) {
        (void)serial;
        if (info.index == index) return info.connKind;
    }
    return 0;
}

bool CPlrnDeviceManager::IsDeviceReady() {
    // Waits made by this check end when discovery is aborted.
    const WaitStop::Scope waits(m_DiscoveryStop);
    const auto table = Snapshot();
    auto readReady = [&](const DeviceInfo& info, std::uint32_t* value) -> bool {
        // Through the instrument's transport when there is one: its exchange
        // lock keeps the read apart from every other exchange.
        auto it = table->drivers.find(info.serial);
        if (it != table->drivers.end() && it->second) {
            // A USB instrument whose bulk IN is owned by a running receive loop is reported as not
            // ready instead of being read.
            if (it->second->GetLinkKind() == kLinkUsb && info.usbDevice && info.usbDevice->Streaming().load())
                return false;
            return it->second->GetReg(regid::kReadyFlag, value, 0, 0);
        }
        // An Ethernet entry without a driver is read over the manager's own socket.
        if (info.connKind == 2) {
            std::uint8_t reply[8] = {};
            if (!EthRead(regid::kReadyFlag, reply)) return false;
            *value = regform::GetBE32(reply + 4);
            return true;
        }
        return UsbRead(info.usbDevice, regid::kReadyFlag, value, nullptr);
    };

    bool ready = false;
    const std::uint8_t mode = GetConnectionMode(0);
    // On Ethernet, only the slot-0 entry's flag counts, and it must read exactly 1.
    if (mode == 2) {
        for (const auto& [serial, info] : table->registry) {
            (void)serial;
            if (info.index != 0) continue;
            std::uint32_t v = 0;
            ready = readReady(info, &v) && v == 1;
        }
    } else if (mode == 1 && !table->registry.empty()) {
        std::optional<std::uint32_t> kept;
        for (const auto& [serial, info] : table->registry) {
            (void)serial;
            // A model marked ready on USB makes the whole check pass without reading any register.
            if (ModelOf(info.type).readyOnUsb) {
                m_bLastReady.store(true);
                return true;
            }
            if (!info.usbDevice) continue;
            std::uint32_t v = 0;
            // Each successful read replaces the one before, so the last readable entry decides.
            // For example, reads of 1 and then 0 give not ready.
            if (readReady(info, &v)) kept = v;
        }
        ready = kept && *kept == 1;
    }
    // The last answer is kept even when it is false, and a failed read counts as false.
    m_bLastReady.store(ready);
    return ready;
}

}  // namespace plrn
