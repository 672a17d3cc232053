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

#include "SimFixture.h"
#include "SimProcess.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"

namespace plrn::test {

// How long a test waits for a run (or a request of it) on a loaded machine
// under the sanitizers.
inline constexpr std::chrono::seconds kRunWait{120};

// Starts plrnsim in `dir` with `model` on the USB face (socket dir/usb.sock)
// or the UDP face of 127.0.0.1 and `extra` arguments, points the library at
// it (StartSimFor), and waits until the instrument with `serial` is device 0
// and the library is idle. Instruments of an earlier test in the same
// process are replaced. Use inside ASSERT_NO_FATAL_FAILURE. `selectUsb`,
// when given, points the process's USB backend at the emulator's socket.
inline void StartLibraryOnSim(SimProcess& sim, const std::string& dir, const std::string& model, bool usb,
                              std::uint32_t serial, const std::vector<std::string>& extra,
                              const UsbSelect& selectUsb = {}) {
    std::vector<std::string> args = {"--model", model};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_NO_FATAL_FAILURE(StartSimFor(sim, dir, usb, std::move(args), selectUsb));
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

// Base of the end-to-end tests: a temporary folder (m_dir) with a data
// folder, the emulator's stream, request log and truth files; a run left
// going is stopped and the emulator ended after each test.
class LibraryOnSimTest : public SimFixture {
protected:
    explicit LibraryOnSimTest(SimFolder folder = {.prefix = "plrn-e2e"}) : SimFixture(folder) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        m_data = m_dir + "/data";
        m_stream = m_dir + "/stream.bin";
        m_log = m_dir + "/requests.log";
        m_truth = m_dir + "/truth.txt";
        ASSERT_EQ(::mkdir(m_data.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (IsTaskCompleted() != 0) {
            StopTask();
            WaitIdle();
        }
        SimFixture::TearDown();
    }

    // One instrument of `model` with serial m_serial; the emulator records
    // its stream and the requests, seeded with 7 (`extra` may add a truth
    // file at m_truth).
    void StartInstrument(const std::string& model, bool usb, const std::vector<std::string>& extra = {},
                         const UsbSelect& selectUsb = {}) {
        std::vector<std::string> args = {"--stream-out", m_stream, "--log", m_log, "--seed", "7"};
        args.insert(args.end(), extra.begin(), extra.end());
        StartLibraryOnSim(m_sim, m_dir, model, usb, m_serial, args, selectUsb);
    }

    // A run of `task` (1: T1 on channels 1 and 2 of board 0, rounds of
    // 100 ms; 2: T2) for `seconds`, into raw files in m_data.
    void ConfigureRawRun(int task, float seconds) {
        ASSERT_EQ(SetStatisticsTime(task, seconds), 0);
        if (task == 1) {
            ASSERT_EQ(SetT1Interval(0.1f), 0);
            ASSERT_EQ(SetMaxBarValue(4000000000ull), 0);
            ASSERT_EQ(EnableT1(0, 0, 0x3), 0);
        } else {
            ASSERT_EQ(SetTTTREndMode(0, 0), 0);
            ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
        }
        ASSERT_EQ(SetFileMode(task, 1, 0), 0);
        ASSERT_EQ(SetFilePath(0, static_cast<unsigned>(task), m_data.c_str()), 0);
    }

    static bool WaitIdle(std::chrono::seconds limit = kRunWait) {
        return WaitUntil([] { return IsTaskCompleted() == 0; }, limit);
    }

    std::string m_data, m_stream, m_log, m_truth;
    std::uint32_t m_serial = 0x1A2B;
};

}  // namespace plrn::test
