// The library's single owner of instruments: discovery over Ethernet and USB,
// the registry by serial text, one transport and one model object per
// instrument in eight device slots, the ready check
// (PlrnDeviceManager.cpp), and the per-parameter services through which the
// exports, the task manager and the tasks reach an instrument by its device
// index (PlrnDeviceServices.cpp: each resolves the index and asks the model,
// which keeps its own caches).
//
// Thread safety: the registry, the driver map and the slots form one table
// that discovery builds aside and publishes under a lock; every reader works
// on a snapshot, and a model object stays alive as long as a reader holds it.
// Discovery itself is serialised by the discovery lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PlrnDevice.h"
#include "PlrnDeviceDriver.h"
#include "WaitStop.h"
#include "eth/PlrnUdpSocket.h"
#include "usb/PlrnUsb.h"

namespace plrn {

// One registry entry: an instrument found by the last discovery.
struct DeviceInfo {
    std::int32_t type = 0;                            // type code read at registration
    std::uint8_t flags = 0;                           // bit 0: seen over USB, bit 1: seen over Ethernet
    std::string serial;                               // the registry key
    std::int32_t index = -1;                          // device index: registry size at insertion
    std::shared_ptr<usb::Device> usbDevice;           // USB entries
    std::shared_ptr<CPlrnHandlePacket> handlePacket;  // Ethernet entries
    std::uint8_t connKind = 0;                        // latest registration: 1 USB, 2 Ethernet
};

// The model object for a type code, opened (identified and loaded).
class CPlrnDeviceFactory {
public:
    // None for a type code without a model class (an unsupported row of the
    // model table included). A model whose identification fails is still
    // returned, not connected.
    std::shared_ptr<CPlrnDevice> CreateDevice(std::int32_t typeCode,
                                              std::shared_ptr<CPlrnDeviceDriver> driver, std::int32_t index);
};

// What one discovery found: registry, transports and slots, published as one.
struct DeviceTable {
    std::map<std::string, DeviceInfo> registry;
    std::map<std::string, std::shared_ptr<CPlrnDeviceDriver>> drivers;
    std::array<std::shared_ptr<CPlrnDevice>, 8> slots;
};

// Construction choices; the defaults are those of the library.
struct DeviceManagerOptions {
    // Open the Ethernet link (PLRN_ETH_DEVICE / PLRN_ETH_BIND unless
    // `ethSettings` is given).
    bool useEthernet = true;
    std::optional<EthLinkSettings> ethSettings;
    // Look for USB instruments; `usbBackend` overrides the process's backend.
    bool useUsb = true;
    std::shared_ptr<usb::Backend> usbBackend;
    // Reply wait of every Ethernet read, raw probes and transports alike.
    std::uint16_t ethReplyWaitMs = 500;
    // Pause before every raw USB exchange of discovery, and after each failed
    // probe of the USB retry pass.
    std::uint16_t usbExchangePauseMs = 500;
    std::uint16_t usbRetrySleepMs = 50;
    // Pause of a USB transport's receive loop after a failed transfer.
    std::uint16_t usbRetryPauseMs = 5;
};

class CPlrnDeviceManager {
public:
    static constexpr int kSlots = 8;
    // Time-out of the transfers of discovery's raw USB exchanges (the pauses
    // and the Ethernet reply wait are options).
    static constexpr int kUsbTimeoutMs = 100;
    // At most this many reads drop stale input after a failed probe read.
    static constexpr int kUsbDrainReads = 16;
    static constexpr int kEthRetryProbes = 35;
    static constexpr int kUsbRetryProbes = 200;

    explicit CPlrnDeviceManager(DeviceManagerOptions options = {});
    ~CPlrnDeviceManager();
    CPlrnDeviceManager(const CPlrnDeviceManager&) = delete;
    CPlrnDeviceManager& operator=(const CPlrnDeviceManager&) = delete;

    // The process's manager, made on first use; null once DestroyInstance ran.
    static CPlrnDeviceManager* GetInstance();
    // The process's manager if it exists; never makes it.
    static CPlrnDeviceManager* PeekInstance();
    // Destroys the process's manager for good (library shutdown). A running
    // discovery is asked to stop and is waited for.
    static void DestroyInstance();

    // ---- discovery ---------------------------------------------------------
    // Discovery; true at once when the current table is valid and none of
    // its instruments stopped answering (IsInstrumentFailed): such an
    // instrument is looked for again. Succeeds only when at least one
    // connected model was made. Callable from any thread (the application's
    // connection thread, the task manager's scheduler). Its waits on the
    // instruments end as soon as AbortDiscovery is called.
    bool InitDev();
    // Marks the current table stale without waiting: the next InitDev
    // rediscovers from nothing. Safe from hot-plug callbacks. The instruments
    // stay usable until that InitDev runs, so a caller that must not disturb
    // a run simply calls InitDev later, once idle.
    void InvalidateDiscovery();
    // Discovery again: `full` first marks the table stale. True when
    // instruments are there afterwards.
    bool Rediscover(bool full);
    // True while the table comes from a discovery that is still valid.
    bool IsInitialized() const;
    // True while a discovery runs.
    bool IsDiscoveryRunning() const;
    // Asks a running discovery to stop: the wait it is in ends at once, and
    // it stops before its next probe; discovery is refused from then on
    // (library shutdown).
    void AbortDiscovery();
    // The instrument of the slot stopped answering (its transport failed):
    // it is not connected, and nothing is sent to it until a discovery finds
    // it again.
    bool IsInstrumentFailed(std::int32_t index) const;
    bool HasFailedInstrument() const;
    // Ready check of the instrument in slot 0's registry entry.
    bool IsDeviceReady();
    // Last answer of IsDeviceReady (no exchange).
    bool LastReady() const { return m_bLastReady.load(); }
    // Registry kind of the entry with this index: 1 USB, 2 Ethernet, 0 none.
    std::uint8_t GetConnectionMode(std::int32_t index);
    // Registers every attached USB instrument into the current registry.
    void RegisterUsbDevices();
    // What the last discovery met, in words for a reader of the log: the
    // instruments it found, or why it found none (no instrument on USB, a
    // USB instrument that did not answer, the Ethernet address where none
    // answered). Empty before the first discovery and after a stopped one.
    // Each discovery whose outcome differs from the one before writes it to
    // the log, after "InitDev line 44: ".
    std::string LastDiscoveryOutcome() const;
    // Called after every USB registration, once the table is published (the
    // task manager's "devices ready" command).
    void SetDevicesReadyHandler(std::function<void()> handler);

    // A copy of the current table.
    std::shared_ptr<const DeviceTable> Snapshot() const;
    // Puts a model object into a slot (tools and tests; discovery replaces it).
    void InstallDevice(std::int32_t index, std::shared_ptr<CPlrnDevice> device);

    // Kind of the most recent registration: 0 none yet, 1 USB, 2 Ethernet.
    std::uint8_t GetConnectMode() const { return m_nConnectMode.load(); }

    // ---- identity, geometry and status -----------------------------------------
    bool IsDeviceConnected(std::int32_t index);
    std::shared_ptr<CPlrnDevice> GetDevice(std::int32_t index);
    bool GetBoardConn(std::int32_t index, std::int32_t board);
    // Present-board flag from the model's identification (no exchange).
    bool GetBoardConnCached(std::int32_t index, std::int32_t board);
    // The model code the instrument of the slot answers now. An answer that
    // differs from the code it was identified with is another instrument in
    // its place (NoteAnotherInstrument): 0 then.
    std::int32_t DeviceType(std::int32_t index);
    // Asks each instrument on the Ethernet link for its serial number: an
    // instrument is reached there by its address, so another one put in its
    // place answers for it. One that answers another serial number is
    // noted (NoteAnotherInstrument). True when one was.
    bool CheckEthernetIdentities();
    // Type code of a connected model as identified (no exchange); 0 otherwise.
    std::int32_t CachedDeviceType(std::int32_t index);
    std::string DeviceName(std::int32_t index);
    std::uint32_t GetSerialNumber(std::int32_t index);
    std::uint32_t GetPartNumber(std::int32_t index);
    std::string GetFPGAVersion(std::int32_t index, std::int32_t board);
    std::int32_t GetBoardCount(std::int32_t index);
    // A board of the connected instrument's model that the instrument
    // reported absent when it was identified (no exchange); false for a
    // board beyond the model's boards and for a slot without an instrument.
    bool IsBoardAbsent(std::int32_t index, std::int32_t board);
    std::int32_t GetChannelSlots(std::int32_t index);
    std::int32_t GetSyncStatus(std::int32_t index, std::int32_t board);
    std::int32_t GetSignalStatus(std::int32_t index, std::int32_t board, std::int32_t channel);
    // Reads sync and channel status into the caches (idle counting task).
    bool RefreshInputStatus(std::int32_t index);

    // ---- input stages ----------------------------------------------------------
    bool SetStartThreshold(std::int32_t index, std::int32_t board, std::int32_t value);
    bool SetStopThreshold(std::int32_t index, std::int32_t board, std::int32_t channel, std::int32_t value);
    bool GetStartStopThreshold(std::int32_t index, std::int32_t board, std::int32_t channel,
                               std::int32_t* start, std::int32_t* stop);
    bool SetStartDelay(std::int32_t index, std::int32_t board, std::int32_t value);
    bool SetStopDelay(std::int32_t index, std::int32_t board, std::int32_t channel, std::int32_t value);
    std::int32_t GetStopDelay(std::int32_t index, std::int32_t board, std::int32_t channel);
    bool SetStartImpedence(std::int32_t index, std::int32_t value);
    std::int32_t GetStartImpedence(std::int32_t index, std::int32_t board);
    bool SetStopImpedence(std::int32_t index, std::int32_t board, std::int32_t channel, std::int32_t value);
    std::int32_t GetStopImpedence(std::int32_t index, std::int32_t board, std::int32_t channel);
    bool SetStartEdge(std::int32_t index, std::int32_t value);
    std::int32_t GetStartEdge(std::int32_t index, std::int32_t board);
    bool SetStopEdge(std::int32_t index, std::int32_t board, std::int32_t channel, std::int32_t value);
    std::int32_t GetStopEdge(std::int32_t index, std::int32_t board, std::int32_t channel);
    bool SetStartFreqDiv(std::int32_t index, std::int32_t value);
    bool GetStartFreqDiv(std::int32_t index, std::int32_t board, std::int32_t* value);

    // ---- timing, gate and overflow ------------------------------------------------
    bool SetTimeWindowRes(std::int32_t index, std::int32_t value);
    std::int32_t GetTimeWindowRes(std::int32_t index, std::int32_t board);
    std::int32_t GetBaseTimeWindowRes(std::int32_t index);
    bool SetBlockedWindow(std::int32_t index, std::int32_t value);
    bool SetGateHLWidth(std::int32_t index, std::int32_t value);
    std::int32_t GetGateHLWidth(std::int32_t index);
    bool SetGateDelay(std::int32_t index, std::int32_t value);
    std::int32_t GetGateDelay(std::int32_t index);
    bool SetGateControl(std::int32_t index, std::int32_t value);
    std::int32_t GetGateControl(std::int32_t index);
    // Gate caches without an exchange (while a run streams).
    std::int32_t GetGateDelayCached(std::int32_t index);
    std::int32_t GetGateControlCached(std::int32_t index);
    bool SetPulseCycle(std::int32_t index, std::int32_t board, std::int32_t value);
    std::int32_t GetTttrDataOverflow(std::int32_t index, std::int32_t board);
    // Register 0xEB90B0CB of the board; false when missing or the read failed.
    bool GetIttrDataOverflow(std::int32_t index, std::int32_t board, std::int32_t* value);

    // ---- mode masks --------------------------------------------------------------
    bool SetT1ChannelEnable(std::int32_t index, std::int32_t board, std::uint64_t mask);
    std::uint64_t GetT1ChannelEnable(std::int32_t index);
    bool SetTttrChannelEnable(std::int32_t index, std::int32_t board, std::uint64_t mask);
    std::uint64_t GetTttrChannelEnable(std::int32_t index);
    bool SetIttrChannelEnable(std::int32_t index, std::int32_t board, std::uint64_t mask);
    std::uint64_t GetIttrChannelEnable(std::int32_t index);

    // ---- VN48 settings and instrument commands ---------------------------------------
    bool SetT1BinSize(std::int32_t index, std::uint32_t value);
    std::uint32_t GetT1BinSize(std::int32_t index);
    bool StartChannelMapping(std::int32_t index, std::int32_t board, std::int32_t flag);
    bool SetT1T3WindowBack(std::int32_t index, std::int32_t board, std::uint32_t value);
    std::uint16_t GetT1T3WindowBack(std::int32_t index);
    bool SaveConfigParam(std::int32_t index, std::int32_t board, std::uint32_t value);
    void StopAllDevices();
    // Reads the pending input of every idle USB instrument empty (through its
    // transport, under its exchange lock; skipped while it receives).
    void DrainUsbInput();
    // After a removal notice: the connected USB instruments of the table that
    // the bus no longer lists are gone from now on (not connected, whether or
    // not a transfer has met it yet); answers their device indices. Nothing
    // when the bus cannot be read.
    std::vector<std::int32_t> NoteRemovedUsbInstruments();
    // Before a run: clears and stores the auxiliary flag of a connected model.
    bool PrepareForRun(std::int32_t index);

    // ---- discovery steps (public for the task manager and for tests) -----------
    void EnumUsbDevices();
    bool ProbeEthDevice();
    bool ProbeUsbDevice(const std::shared_ptr<usb::Device>& device);
    std::uint32_t ReadUsbDeviceType(const std::shared_ptr<usb::Device>& device);
    std::string ReadUsbSerialNumber(const std::shared_ptr<usb::Device>& device);
    std::string ReadEthSerialNumber();
    std::uint32_t ReadEthDeviceType();

private:
    enum class SlotState { OutOfRange, Missing, NotConnected, Ok };
    SlotState Resolve(std::int32_t index, std::shared_ptr<CPlrnDevice>* out) const;
    void Publish(std::shared_ptr<const DeviceTable> table);
    std::shared_ptr<usb::Backend> UsbBackend() const;
    std::shared_ptr<CPlrnUdpSocket> Socket() const;

    // Discovery on a table being built.
    bool Discover(DeviceTable& work, bool* usbRegistered);
    void RegisterEthDevice(DeviceTable& work);
    void RegisterUsbDevicesInto(DeviceTable& work);
    void CreateDrivers(DeviceTable& work);
    void CreateDevices(DeviceTable& work);
    bool StopRequested() const { return m_DiscoveryStop.Stopped(); }
    // Sleeps unless a stop is requested; false when it was.
    bool PauseUnlessStopped(int ms);
    // Raw exchanges of discovery (board 0, channel 0). A USB read waits for
    // its reply while the instrument is silent for less than the bound. A
    // USB instrument one of them gave up on as unanswered (its transfer and
    // the cancel of it went unanswered, or it stayed silent for the bound)
    // does not answer for the rest of that discovery: nothing is drained,
    // read or probed there again until the next one.
    bool UsbRead(const std::shared_ptr<usb::Device>& device, RegisterId id, std::uint32_t* value, bool* sent);
    bool UsbWrite(const std::shared_ptr<usb::Device>& device, RegisterId id, std::uint32_t value);
    // Reads and drops what waits on the bulk IN endpoint (exchange lock held).
    void DrainUsbLocked(usb::Device& device);
    bool EthRead(RegisterId id, std::uint8_t reply[8]);
    void NotifyDevicesReady();
    // The instruments left alone in the discovery under way (by key).
    bool IsUnanswered(const usb::Device& device) const;
    // Notes a transfer's answer; false (and the instrument left alone) when
    // it went unanswered.
    bool Answered(const usb::Device& device, const usb::Result& r);
    void NoteUnanswered(const usb::Device& device);
    void ForgetUnanswered();
    // The words of LastDiscoveryOutcome for what `work` holds (found) or for
    // what the discovery met (nothing found); empty for a stopped one.
    std::string DescribeOutcome(const DeviceTable& work, bool found) const;
    void NoteOutcome(std::string outcome);
    // Enters a discovery call unless a stop was requested; Leave when done.
    bool EnterCall();
    void LeaveCall();

    DeviceManagerOptions m_Options;
    std::shared_ptr<CPlrnHandlePacket> m_ptrHandlePacket;
    std::shared_ptr<CPlrnDeviceFactory> m_ptrDeviceFactory;

    // The published table.
    mutable std::mutex m_TableMutex;
    std::shared_ptr<const DeviceTable> m_Table;

    // USB instruments of the last enumeration (discovery only).
    std::map<int, std::shared_ptr<usb::Device>> m_mapUsbDevice;
    // Most instruments one enumeration of the discovery under way listed
    // (discovery only).
    std::size_t m_nUsbListed = 0;
    // Keys of the USB instruments the discovery under way leaves alone, and
    // the outcome of the last discovery, under their lock.
    mutable std::mutex m_NotesMutex;
    std::set<std::string> m_UnansweredUsb;
    std::string m_LastOutcome;

    std::mutex m_InitMutex;  // held by InitDev for its whole run
    std::atomic<std::uint8_t> m_nConnectMode{0};
    std::atomic<bool> m_bInitialized{false};
    std::atomic<std::uint64_t> m_nChangeGeneration{0};
    std::atomic<std::uint64_t> m_nTableGeneration{0};
    // The change generation when the last registration began to look at the
    // instruments (under m_InitMutex).
    std::uint64_t m_nRegisteredGeneration = 0;
    std::atomic<bool> m_bLastReady{false};

    // "Discovery running" state and the stop request, with their condition.
    mutable std::mutex m_StateMutex;
    std::condition_variable m_StateCond;
    bool m_bDiscoveryRunning = false;
    int m_nActiveCalls = 0;  // discovery calls inside the manager (the destructor waits for 0)
    std::atomic<bool> m_bInitFinished{false};
    // In scope of the threads that discover; set by AbortDiscovery.
    WaitStop m_DiscoveryStop;

    std::mutex m_HandlerMutex;
    std::function<void()> m_DevicesReady;

    // Per slot: the type query found no instrument there and said so in the
    // log; the next answer from an instrument there says it is back. So a
    // lost instrument asked about over and over logs one line each way.
    std::array<std::atomic<bool>, kSlots> m_bLostLogged{};
    void NoteLost(std::int32_t index, const char* line);
    // Another instrument answers in the place of the one in the slot: the
    // slot's transport is failed (nothing more is sent through it, its model
    // object is not used for the other instrument) and a discovery makes the
    // other one its own model object; one log line.
    void NoteAnotherInstrument(std::int32_t index, CPlrnDevice& device, const std::string& what);
    void NoteFound(std::int32_t index);
};

}  // namespace plrn
