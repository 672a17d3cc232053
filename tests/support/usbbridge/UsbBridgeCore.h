// Inside the USB bridge: the state shared by its wire link to the emulator
// (UsbBridge.cpp), the testbed (UsbBridgeTestbed.cpp), the usbfs requests
// (UsbBridgeUsbfs.cpp) and the program hooks (UsbBridgeHooks.cpp).
#pragma once

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UsbBridge.h"
#include "usb/PlrnUsbEmuWire.h"

namespace plrn::test {

namespace wire = plrn::usb::wire;

// What the program's poll hook needs of one opened device node: an eventfd
// that is readable while a completed URB waits to be reaped or the device
// has gone, and whether it has gone.
struct NodeSignal {
    NodeSignal();
    ~NodeSignal();
    NodeSignal(const NodeSignal&) = delete;
    NodeSignal& operator=(const NodeSignal&) = delete;
    int eventfd = -1;
    std::atomic<bool> gone{false};
};

// The request the open hook makes on a device node it has just opened; the
// bridge answers it with the node's signal.
struct NodeHello {
    std::shared_ptr<NodeSignal> signal;
};
inline const unsigned long kNodeHelloRequest = _IOWR('p', 0x7B, NodeHello);

// The program hooks (UsbBridgeHooks.cpp).
namespace hooks {
// Opening `node` fails with EACCES while denied.
void SetDenied(const std::string& node, bool denied);
// Forgets every node and denial (the bridge stops).
void Reset();
// Nodes open now.
std::size_t OpenNodes();
// Why the hooks cannot work in this program; empty when they can.
std::string Missing();
}  // namespace hooks

// The process's testbed (UsbBridgeTestbed.cpp). Every call is serialised.
namespace testbed {
// Why no testbed can be made; empty once it exists.
std::string Ensure();
// A fresh bus and device number, never used before in this process.
void NextAddress(int* bus, int* devnum);
// Adds the device with its sysfs entry and node, attaches `handler` to
// the node and sends the add uevent. False with a reason in *error.
bool AddDevice(const wire::DeviceEntry& entry, int bus, int devnum, UMockdevIoctlBase* handler,
               std::string* sysPath, std::string* node, std::string* error);
// Sends the remove uevent and removes the sysfs entry.
void RemoveDevice(const std::string& sysPath);
}  // namespace testbed

struct UsbBridge::Core : std::enable_shared_from_this<UsbBridge::Core> {
    struct Device {
        wire::DeviceEntry entry;
        std::string sysPath;
        std::string node;
        UMockdevIoctlBase* handler = nullptr;  // stays attached until the process ends
        bool gone = false;
    };
    // One opened device node (one libusb handle).
    struct Client {
        std::uint32_t device = 0;
        bool gone = false;
        // The program's hooks hold the signal while the node is open (its
        // eventfd closes with the node); `fresh` until the hello hands it over.
        std::weak_ptr<NodeSignal> signal;
        std::shared_ptr<NodeSignal> fresh;
        std::deque<usbdevfs_urb*> reapable;
        bool signalled = false;
    };
    // One URB out at the emulator.
    struct Urb {
        UMockdevIoctlClient* client = nullptr;  // null once the node was closed
        std::uint32_t device = 0;
        usbdevfs_urb* urb = nullptr;
        bool in = true;
        std::uint32_t done = 0;   // bytes moved so far
        std::uint32_t piece = 0;  // OUT: bytes of the piece out now
        bool overflow = false;
        bool discarded = false;
    };

    ~Core();

    // ---- wire link (UsbBridge.cpp)
    bool Connect(const std::string& path, std::string* error);
    void ReaderLoop();
    bool Send(const wire::Header& h, const std::uint8_t* payload, std::size_t length);
    std::uint32_t NewTagLocked();
    void Mirror(const wire::DeviceEntry& entry);
    void Unmirror(std::uint32_t id);

    // ---- usbfs (UsbBridgeUsbfs.cpp); handlers run on the testbed's worker thread
    UMockdevIoctlBase* MakeHandler(std::uint32_t device);
    gboolean HandleIoctl(std::uint32_t device, UMockdevIoctlClient* client);
    // A node was closed: umockdev frees its client object (on any thread,
    // perhaps inside a call of ours); it is forgotten at the next request.
    void ClientFinalized(UMockdevIoctlClient* client);
    void DrainVanishedLocked();
    void ClientGoneLocked(UMockdevIoctlClient* client);
    void OnInData(const wire::Header& h, const std::uint8_t* payload, std::size_t length);
    void OnOutDone(const wire::Header& h);
    void OnClearHaltDone(const wire::Header& h);
    // The device's URBs complete with -ENODEV, its nodes report it gone.
    void DeviceGoneLocked(std::uint32_t device);
    void CompleteLocked(std::uint32_t tag, int status);
    Client& ClientLocked(UMockdevIoctlClient* client, std::uint32_t device);
    void SignalLocked(Client& c);

    mutable std::mutex mutex;
    std::condition_variable cv;
    int fd = -1;
    std::thread reader;
    bool listed = false;
    bool readerEnded = false;
    std::uint32_t nextTag = 1;
    std::map<std::uint32_t, Device> devices;  // by emulator device id
    std::map<UMockdevIoctlClient*, Client> clients;
    std::map<std::uint32_t, Urb> urbs;                    // by tag
    std::map<std::uint32_t, UMockdevIoctlClient*> halts;  // CLEAR_HALT waiting, by tag (held)
    std::set<std::uint32_t> denied;                       // serials
    bool holdCancels = false;
    std::vector<wire::Header> heldCancels;

    std::mutex vanishedMutex;  // taken alone or after `mutex`
    std::vector<UMockdevIoctlClient*> vanished;
    std::atomic<bool> anyVanished{false};
};

}  // namespace plrn::test
