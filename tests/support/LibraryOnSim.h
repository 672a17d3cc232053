// End-to-end tests: the library, driven through its exports, with one
// instrument of plrnsim on the USB or the UDP face. For test targets that
// link the library (plrnkvtm_static) and plrn_test_support.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "SimProcess.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"

namespace plrn::test {

// How long a test waits for a run (or a request of it) on a loaded machine
// under the sanitizers.
inline constexpr std::chrono::seconds kRunWait{120};

// Starts plrnsim in `dir` with `model` on the USB face (socket dir/usb.sock)
// or the UDP face of 127.0.0.1 and `extra` arguments, points the library at
// it, and waits until the instrument with `serial` is device 0 and the
// library is idle. Instruments of an earlier test in the same process are
// replaced. Use inside ASSERT_NO_FATAL_FAILURE. `selectUsb`, when given,
// points the process's USB backend at the emulator's socket instead
// (another path to it, see UsbPath.h); false fails with its *error.
using UsbSelect = std::function<bool(const std::string& socket, std::string* error)>;
inline void StartLibraryOnSim(SimProcess& sim, const std::string& dir, const std::string& model, bool usb,
                              std::uint32_t serial, const std::vector<std::string>& extra,
                              const UsbSelect& selectUsb = {}) {
    std::vector<std::string> args;
    const std::string sock = dir + "/usb.sock";
    if (usb) {
        args = {"--usb", sock};
    } else {
        args = {"--udp", "127.0.0.1:0"};
    }
    args.insert(args.end(), {"--model", model});
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    ASSERT_TRUE(sim.Start(args, &error)) << error;
    ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
    if (usb) {
        if (selectUsb) {
            ASSERT_TRUE(selectUsb(sock, &error)) << error;
        } else {
            ::setenv("PLRN_USB_EMULATOR", sock.c_str(), 1);
        }
        ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
    } else {
        ::setenv("PLRN_USB_EMULATOR", (dir + "/no-usb.sock").c_str(), 1);
        ::setenv("PLRN_ETH_DEVICE", ("127.0.0.1:" + std::to_string(sim.UdpPort())).c_str(), 1);
    }
    ASSERT_EQ(InitDll(), 0);
    auto sameSerial = [serial] {
        auto dev = CPlrnDeviceManager::GetInstance()->GetDevice(0);
        return dev && dev->GetSerialNumber() == serial;
    };
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool rediscovered = false;
    int calls = 0;
    std::chrono::steady_clock::duration longest{};
    while (std::chrono::steady_clock::now() < deadline) {
        const auto before = std::chrono::steady_clock::now();
        status = InitDev();
        ++calls;
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
        if (status == 0 && !rediscovered && CPlrnDeviceManager::GetInstance()->GetDevice(0) &&
            !sameSerial()) {
            // Instruments of an earlier test in this process: discover again.
            CPlrnDeviceManager::GetInstance()->Rediscover(true);
            rediscovered = true;
            continue;
        }
        if (status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(status, 0) << calls << " InitDev calls, the longest took "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    ASSERT_TRUE(sameSerial());
    // The library is idle once its idle task runs.
    ASSERT_TRUE(WaitUntil([] { return IsTaskCompleted() == 0; }, std::chrono::seconds(30)));
}

// "usb 00001a2b EB 90 B7 12" -> "EB 90 B7 12": the request of a line of
// the emulator's request log.
inline std::string RequestOf(const std::string& line) {
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    return second == std::string::npos ? std::string() : line.substr(second + 1);
}

// Base of the end-to-end tests: a temporary folder (m_root) with a data
// folder, the emulator's stream, request log and truth files; a run left
// going is stopped and the emulator ended after each test.
class LibraryOnSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = MakeTempDir("plrn-e2e");
        ASSERT_FALSE(m_root.empty());
        m_data = m_root + "/data";
        m_stream = m_root + "/stream.bin";
        m_log = m_root + "/requests.log";
        m_truth = m_root + "/truth.txt";
        ASSERT_EQ(::mkdir(m_data.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (IsTaskCompleted() != 0) {
            StopTask();
            WaitIdle();
        }
        m_sim.Stop();
        if (HasFailure()) std::cerr << "plrnsim standard error:\n" << m_sim.Stderr() << std::endl;
        RemoveTree(m_root);
    }

    // One instrument of `model` with serial m_serial; the emulator records
    // its stream and the requests, seeded with 7 (`extra` may add a truth
    // file at m_truth).
    void StartInstrument(const std::string& model, bool usb, const std::vector<std::string>& extra = {},
                         const UsbSelect& selectUsb = {}) {
        std::vector<std::string> args = {"--stream-out", m_stream, "--log", m_log, "--seed", "7"};
        args.insert(args.end(), extra.begin(), extra.end());
        StartLibraryOnSim(m_sim, m_root, model, usb, m_serial, args, selectUsb);
    }

    static bool WaitIdle(std::chrono::seconds limit = kRunWait) {
        return WaitUntil([] { return IsTaskCompleted() == 0; }, limit);
    }

    std::string m_root, m_data, m_stream, m_log, m_truth;
    SimProcess m_sim;
    std::uint32_t m_serial = 0x1A2B;
};

}  // namespace plrn::test
