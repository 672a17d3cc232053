// Base of the tests that run against plrnsim: a temporary folder of the
// test's own (the working folder while it runs, where asked), the
// environment that points the library and the program at it, the emulator
// started on its USB or UDP face, what the library and the emulator wrote
// shown when the test failed, and everything given back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "SimProcess.h"
#include "TempDir.h"

namespace plrn::test {

// Points the process's USB backend at the emulator's socket in another
// way than PLRN_USB_EMULATOR (see UsbPath.h); false fails with its *error.
using UsbSelect = std::function<bool(const std::string& socket, std::string* error)>;

// Starts plrnsim with `args` on its USB face (the socket dir/usb.sock) or
// its UDP face on 127.0.0.1, and points the library's links at it: the
// other link at an address nobody answers, the Ethernet binding on
// 127.0.0.1. Use inside ASSERT_NO_FATAL_FAILURE.
inline void StartSimFor(SimProcess& sim, const std::string& dir, bool usb, std::vector<std::string> args,
                        const UsbSelect& selectUsb = {}) {
    const std::string sock = dir + "/usb.sock";
    if (usb) {
        args.insert(args.begin(), {"--usb", sock});
    } else {
        args.insert(args.begin(), {"--udp", "127.0.0.1:0"});
    }
    std::string error;
    ASSERT_TRUE(sim.Start(args, &error)) << error;
    ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
    if (usb) {
        ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
        // Last: a USB path of its own may start threads that read the
        // environment (libusb's, the testbed's), and a variable added while
        // they run can move the environment under them.
        if (selectUsb) {
            ASSERT_TRUE(selectUsb(sock, &error)) << error;
        } else {
            ::setenv("PLRN_USB_EMULATOR", sock.c_str(), 1);
        }
    } else {
        ::setenv("PLRN_USB_EMULATOR", (dir + "/no-usb.sock").c_str(), 1);
        ::setenv("PLRN_ETH_DEVICE", ("127.0.0.1:" + std::to_string(sim.UdpPort())).c_str(), 1);
    }
}

// What a test asks of its folder.
struct SimFolder {
    const char* prefix = "plrn-sim";
    // The library starts once per process: a second case in the same
    // process skips (ctest runs one case per process).
    bool ownProcess = false;
    // The folder is the working folder while the test runs: the library's
    // log.txt lands there (and is shown when the test fails).
    bool workIn = false;
    // PLRN_APP_FOLDER, a folder inside it ("" the folder itself); null
    // leaves it as it is.
    const char* appFolder = nullptr;
    // HOME is the folder.
    bool home = false;
};

class SimFixture : public ::testing::Test {
protected:
    explicit SimFixture(SimFolder folder = {}) : m_folder(folder) {}
    ~SimFixture() override { RemoveTree(m_dir); }

    void SetUp() override {
        if (m_folder.ownProcess) {
            static bool s_used = false;
            if (s_used) GTEST_SKIP() << "needs a process of its own";
            s_used = true;
        }
        m_dir = MakeTempDir(m_folder.prefix);
        ASSERT_FALSE(m_dir.empty());
        if (m_folder.workIn) {
            ASSERT_EQ(::chdir(m_dir.c_str()), 0);
            m_left = true;
        }
        ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
        if (m_folder.appFolder != nullptr) {
            std::string app = m_dir;
            if (*m_folder.appFolder != '\0') {
                app += std::string("/") + m_folder.appFolder;
                ASSERT_EQ(::mkdir(app.c_str(), 0755), 0) << app;
            }
            Replace("PLRN_APP_FOLDER", app, &m_oldAppFolder);
        }
        if (m_folder.home) Replace("HOME", m_dir, &m_oldHome);
    }

    // Stops the emulator (a test ends its library first), shows what the
    // library logged and what the emulator wrote to standard error when the
    // test failed, and gives back the working folder and the environment.
    // The folder itself goes with the fixture.
    void TearDown() override {
        if (m_dir.empty()) return;  // skipped
        m_sim.Stop();
        if (HasFailure()) {
            if (m_folder.workIn) {
                for (const std::string& line : ReadLines(m_dir + "/log.txt"))
                    std::printf("log: %s\n", line.c_str());
            }
            std::cerr << "plrnsim standard error:\n" << m_sim.Stderr() << std::endl;
        }
        if (m_folder.appFolder != nullptr) Restore("PLRN_APP_FOLDER", m_oldAppFolder);
        if (m_folder.home) Restore("HOME", m_oldHome);
        if (m_left && ::chdir("/") != 0) ADD_FAILURE() << "cannot leave " << m_dir;
    }

    // The emulator with `args` (after its face) on the USB or the UDP face,
    // the library's links pointed at it (StartSimFor).
    void StartSim(bool usb, std::vector<std::string> args, const UsbSelect& selectUsb = {}) {
        StartSimFor(m_sim, m_dir, usb, std::move(args), selectUsb);
    }

    std::string m_dir;
    SimProcess m_sim;

private:
    static void Replace(const char* name, const std::string& value, std::optional<std::string>* old) {
        const char* was = std::getenv(name);
        *old = was ? std::optional<std::string>(was) : std::nullopt;
        ::setenv(name, value.c_str(), 1);
    }
    static void Restore(const char* name, const std::optional<std::string>& old) {
        if (old) {
            ::setenv(name, old->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    SimFolder m_folder;
    bool m_left = false;
    std::optional<std::string> m_oldAppFolder, m_oldHome;
};

}  // namespace plrn::test
