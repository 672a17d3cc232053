#include <cstdlib>
#include <mutex>
#include <string>

#include "PlrnUsb.h"

namespace plrn::usb {

const char* StatusText(Status status) {
    switch (status) {
        case Status::Ok:
            return "ok";
        case Status::Error:
            return "error";
        case Status::TimedOut:
            return "timed out";
        case Status::Cancelled:
            return "cancelled";
        case Status::Stall:
            return "stall";
        case Status::NoDevice:
            return "no device";
        case Status::Overflow:
            return "overflow";
        case Status::NotSubmitted:
            return "not submitted";
        case Status::AccessDenied:
            return "access denied";
        case Status::Unanswered:
            return "no answer";
    }
    return "unknown";
}

std::shared_ptr<Device> Backend::TryOpen(const DeviceInfo& info, Status* why) {
    std::shared_ptr<Device> device = Open(info);
    if (why != nullptr) *why = device ? Status::Ok : Status::Error;
    return device;
}

std::shared_ptr<Device> Backend::OpenByNumber(int number) {
    std::vector<DeviceInfo> list;
    if (Enumerate(list) != Status::Ok) return nullptr;
    for (const DeviceInfo& info : list)
        if (info.number == number) return Open(info);
    return nullptr;
}

std::vector<DeviceInfo> Backend::ListInstruments() {
    std::vector<DeviceInfo> list;
    std::vector<DeviceInfo> out;
    if (Enumerate(list) != Status::Ok) return out;
    for (DeviceInfo& info : list)
        if (info.IsInstrument()) out.push_back(std::move(info));
    return out;
}

namespace {
// The process's backend. The holder itself is never destroyed: a late
// thread (an UnInitDll still running while the process exits) may take its
// lock at any time. At exit the backend is let go under that lock, and from
// then on there is none to make or release.
struct BackendHolder {
    std::mutex mutex;
    bool gone = false;  // the process is exiting
    bool made = false;
    std::string setting;
    std::shared_ptr<Backend> backend;
};

BackendHolder& Holder() {
    static BackendHolder* holder = new BackendHolder;
    return *holder;
}

// Made with the first backend: at exit it lets go of the backend under the
// holder's lock.
struct ExitRelease {
    ~ExitRelease() {
        std::shared_ptr<Backend> backend;
        {
            BackendHolder& h = Holder();
            std::lock_guard<std::mutex> lock(h.mutex);
            h.gone = true;
            h.made = false;
            backend = std::move(h.backend);
        }
        // The last reference, if it is one, goes outside the lock.
    }
};

void ArmExitRelease() { static ExitRelease release; }
}  // namespace

std::shared_ptr<Backend> GetBackend() {
    const char* env = std::getenv("PLRN_USB_EMULATOR");
    const std::string setting = env != nullptr ? env : "";
    BackendHolder& h = Holder();
    std::shared_ptr<Backend> replaced;  // let go of outside the lock
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.gone) return nullptr;
    if (h.made && h.setting == setting) return h.backend;
    ArmExitRelease();
    replaced = std::move(h.backend);
    h.backend = setting.empty() ? MakeLibusbBackend() : MakeEmulatorBackend(setting);
    h.setting = setting;
    h.made = true;
    return h.backend;
}

void ReleaseBackend() {
    std::shared_ptr<Backend> backend;
    {
        BackendHolder& h = Holder();
        std::lock_guard<std::mutex> lock(h.mutex);
        if (h.gone) return;
        backend = std::move(h.backend);
        h.made = false;
    }
    if (backend) backend->Close();
}

}  // namespace plrn::usb
