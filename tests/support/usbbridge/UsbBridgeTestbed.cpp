// The process's umockdev testbed: one per process, made on first use and
// kept until the process ends (libusb's hot-plug monitor, once made inside
// it, stays bound to it); its folder is removed at exit. Instruments appear
// as USB devices with one interface and the bulk endpoints 0x01 OUT and
// 0x81 IN (512-byte packets at high speed, 1024 at SuperSpeed).
#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "UsbBridgeCore.h"

namespace plrn::test::testbed {

namespace {

struct State {
    std::mutex mutex;
    UMockdevTestbed* bed = nullptr;
    std::string root;
    std::string failure;
    int addresses = 0;  // handed out so far
    libusb_context* watchKeeper = nullptr;
};

State& Bed() {
    static State* s = new State;  // never destroyed: the worker thread may outlive static destruction
    return *s;
}

void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(Bed().root, ec);
}

void Put16(std::vector<std::uint8_t>& d, unsigned v) {
    d.push_back(static_cast<std::uint8_t>(v & 0xFF));
    d.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Device and configuration descriptors as the device would report them.
std::vector<std::uint8_t> Descriptors(const wire::DeviceEntry& e) {
    const bool super = e.maxPacketSize > 512;
    std::vector<std::uint8_t> d = {18, 1};
    Put16(d, super ? 0x0300 : 0x0200);
    d.insert(d.end(), {0, 0, 0, static_cast<std::uint8_t>(super ? 9 : 64)});
    Put16(d, e.vendorId);
    Put16(d, e.productId);
    Put16(d, 0x0100);
    d.insert(d.end(), {0, 0, 0, 1});
    const unsigned endpointBytes = super ? 7 + 6 : 7;
    const unsigned total = 9 + 9 + 2 * endpointBytes;
    d.insert(d.end(), {9, 2});
    Put16(d, total);
    d.insert(d.end(), {1, 1, 0, 0x80, 50});
    d.insert(d.end(), {9, 4, 0, 0, 2, 0xFF, 0, 0, 0});
    for (std::uint8_t address : {std::uint8_t(0x01), std::uint8_t(0x81)}) {
        d.insert(d.end(), {7, 5, address, 2});
        Put16(d, e.maxPacketSize);
        d.push_back(0);
        if (super) d.insert(d.end(), {6, 0x30, 15, 0, 0, 0});  // companion: burst of 16
    }
    return d;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char b[3];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        out += b;
    }
    return out;
}

}  // namespace

std::string Ensure() {
    State& s = Bed();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.bed != nullptr) return {};
    if (!s.failure.empty()) return s.failure;
    s.bed = umockdev_testbed_new();
    gchar* root = s.bed ? umockdev_testbed_get_root_dir(s.bed) : nullptr;
    if (root == nullptr) {
        s.failure = "no umockdev testbed could be made";
        s.bed = nullptr;
        return s.failure;
    }
    s.root = root;
    g_free(root);
    std::atexit(RemoveRoot);
    // libusb watches the bus through one netlink socket per process: opened
    // when its first context starts, closed when its last one ends. The
    // testbed's uevent sender aborts the process when a socket it has just
    // connected to closes before its message is out, which happens when a
    // libusb context ends (a backend let go) while a device is announced.
    // A context held for the whole process keeps that socket open, so no
    // listener goes away while devices come and go.
    if (libusb_init(&s.watchKeeper) != LIBUSB_SUCCESS) s.watchKeeper = nullptr;
    return {};
}

void NextAddress(int* bus, int* devnum) {
    State& s = Bed();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Addresses are never used twice: a device node once attached stays so.
    const int n = s.addresses++;
    *bus = 1 + n / 120;
    *devnum = 2 + n % 120;
}

bool AddDevice(const wire::DeviceEntry& entry, int bus, int devnum, UMockdevIoctlBase* handler,
               std::string* sysPath, std::string* node, std::string* error) {
    State& s = Bed();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.bed == nullptr) {
        *error = "no testbed";
        return false;
    }
    char bb[8], dd[8];
    std::snprintf(bb, sizeof bb, "%03d", bus);
    std::snprintf(dd, sizeof dd, "%03d", devnum);
    const std::string name = std::to_string(bus) + "-" + std::to_string(devnum);
    const std::string devpath = "/devices/plrn-usb/usb" + std::to_string(bus) + "/" + name;
    *node = std::string("/dev/bus/usb/") + bb + "/" + dd;
    const bool super = entry.maxPacketSize > 512;
    char ids[64];
    std::snprintf(ids, sizeof ids, "%x/%x/100", entry.vendorId, entry.productId);
    std::string text;
    text += "P: " + devpath + "\n";
    text += std::string("N: bus/usb/") + bb + "/" + dd + "\n";
    text += "E: DEVNAME=" + *node + "\n";
    text += "E: DEVTYPE=usb_device\n";
    text += "E: DRIVER=usb\n";
    text += std::string("E: PRODUCT=") + ids + "\n";
    text += "E: SUBSYSTEM=usb\n";
    text += std::string("E: BUSNUM=") + bb + "\n";
    text += std::string("E: DEVNUM=") + dd + "\n";
    text += "E: MAJOR=189\n";
    text += "E: MINOR=" + std::to_string((bus - 1) * 128 + devnum - 1) + "\n";
    text += "A: busnum=" + std::to_string(bus) + "\n";
    text += "A: devnum=" + std::to_string(devnum) + "\n";
    text += std::string("A: speed=") + (super ? "5000" : "480") + "\n";
    text += "A: bConfigurationValue=1\n";
    char vid[8], pid[8];
    std::snprintf(vid, sizeof vid, "%04x", entry.vendorId);
    std::snprintf(pid, sizeof pid, "%04x", entry.productId);
    text += std::string("A: idVendor=") + vid + "\n";
    text += std::string("A: idProduct=") + pid + "\n";
    text += "H: descriptors=" + Hex(Descriptors(entry)) + "\n";
    // The handler first: adding the device may announce it at once, and an
    // open must then find the handler there.
    GError* err = nullptr;
    if (!umockdev_testbed_attach_ioctl(s.bed, node->c_str(), handler, &err)) {
        *error = err ? err->message : "attach_ioctl failed";
        g_clear_error(&err);
        return false;
    }
    if (!umockdev_testbed_add_from_string(s.bed, text.c_str(), &err)) {
        *error = err ? err->message : "add_from_string failed";
        g_clear_error(&err);
        return false;
    }
    *sysPath = "/sys" + devpath;
    // Some umockdev versions announce a device added this way, some do not;
    // libusb ignores a second add of a device it knows.
    umockdev_testbed_uevent(s.bed, sysPath->c_str(), "add");
    return true;
}

void RemoveDevice(const std::string& sysPath) {
    State& s = Bed();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.bed == nullptr) return;
    umockdev_testbed_uevent(s.bed, sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(s.bed, sysPath.c_str());
}

}  // namespace plrn::test::testbed
