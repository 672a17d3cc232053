// Ends the process while another thread makes and releases the process's
// USB backend, as a library shutdown still running on a thread of its own
// does when a program ends. Exits with 0; a sanitizer that sees the exit
// race with that thread exits with its own status.
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "usb/PlrnUsb.h"

namespace {
// Not on main's stack: the thread goes on after main has returned.
std::atomic<long> g_rounds{0};
}  // namespace

int main() {
    // An emulator socket nobody serves: the backend is made without a
    // connection, so a round is cheap.
    ::setenv("PLRN_USB_EMULATOR", "/nonexistent/plrn-exit-helper.sock", 1);
    std::thread([] {
        for (;;) {
            (void)plrn::usb::GetBackend();
            plrn::usb::ReleaseBackend();
            g_rounds.fetch_add(1);
        }
    }).detach();
    while (g_rounds.load() < 100) std::this_thread::yield();
    return 0;  // the process's static objects go while the thread runs on
}
