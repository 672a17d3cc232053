// The fixture of the recordings through the library's exports against
// plrnsim: one emulated instrument on the USB or UDP face, discovered by the
// library, the run's settings, its data files and the emulator's logs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "RecordingTestUtil.h"
#include "SimProcess.h"
#include "UsbPath.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"
#include "usb/PlrnUsb.h"

namespace plrntest {

// "usb 00001a2b EB 90 B7 12" -> "EB 90 B7 12"
inline std::string RequestOf(const std::string& line) {
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    return second == std::string::npos ? std::string() : line.substr(second + 1);
}

class RecordingE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        m_data = m_dir.path() + "/data";
        std::filesystem::create_directory(m_data);
        m_stream = m_dir.path() + "/stream.bin";
        m_log = m_dir.path() + "/requests.log";
        ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
    }

    void TearDown() override {
        if (IsTaskCompleted() != 0) {
            StopTask();
            WaitIdle();
        }
        m_sim.Stop();
    }

    // Starts the emulator with one instrument on the given face and lets the
    // library discover it.
    void StartInstrument(const std::string& model, bool usb, std::vector<std::string> extra = {}) {
        std::vector<std::string> args;
        const std::string sock = m_dir.path() + "/usb.sock";
        if (usb) {
            args = {"--usb", sock};
        } else {
            args = {"--udp", "127.0.0.1:0"};
        }
        args.insert(args.end(), {"--model", model, "--stream-out", m_stream, "--log", m_log, "--seed", "7"});
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(m_sim.Start(args, &error)) << error;
        if (usb) {
            bool skip = false;
            ASSERT_TRUE(m_rig.Start(m_usbPath, sock, &skip, &error)) << error;
            m_rig.SelectForProcess();
            ASSERT_STREQ(plrn::usb::GetBackend()->Name(), m_rig.Libusb() ? "libusb" : "emulator");
            ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
        } else {
            ::setenv("PLRN_USB_EMULATOR", (m_dir.path() + "/no-usb.sock").c_str(), 1);
            ::setenv("PLRN_ETH_DEVICE", ("127.0.0.1:" + std::to_string(m_sim.UdpPort())).c_str(), 1);
        }
        ASSERT_EQ(InitDll(), 0);
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool rediscovered = false;
        while (std::chrono::steady_clock::now() < deadline) {
            status = InitDev();
            if (status == 0 && !rediscovered && plrn::CPlrnDeviceManager::GetInstance()->GetDevice(0) &&
                !SameSerial()) {
                // Instruments of an earlier test in this process: discover again.
                plrn::CPlrnDeviceManager::GetInstance()->Rediscover(true);
                rediscovered = true;
                continue;
            }
            if (status == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(SameSerial());
        // The library is idle once its idle task runs.
        ASSERT_TRUE(plrn::test::WaitUntil([] { return IsTaskCompleted() == 0; }, std::chrono::seconds(30)));
    }

    bool SameSerial() {
        auto dev = plrn::CPlrnDeviceManager::GetInstance()->GetDevice(0);
        return dev && dev->GetSerialNumber() == m_serial;
    }

    // The common settings of a recording of `type` on device 0.
    void Configure(int type, int fileMode, float seconds, int namedFile = 0, const char* name = "",
                   int cutMode = 0, int mib = 512, int splitMs = 100) {
        ASSERT_EQ(SetStatisticsTime(type, seconds), 0);
        ASSERT_EQ(SetFileMode(type, fileMode, 0), 0);
        ASSERT_EQ(SetFileName(0, type, namedFile, name), 0);
        ASSERT_EQ(SetFilePath(0, type, m_data.c_str()), 0);
        ASSERT_EQ(SetMaxFileSize(0, cutMode, mib, splitMs), 0);
        if (type == 6 || type == 7) {
            ASSERT_EQ(EnableITTR(0, 0, 0xF), 0);
        } else {
            ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
        }
    }

    bool WaitIdle(std::chrono::seconds limit = std::chrono::seconds(120)) {
        return plrn::test::WaitUntil([] { return IsTaskCompleted() == 0; }, limit);
    }

    // Runs a started recording to its end and stops the emulator so that its
    // stream file is complete.
    void FinishRun() {
        ASSERT_TRUE(WaitIdle());
        m_sim.Stop();
    }

    std::vector<std::uint8_t> Concatenated(const std::vector<std::string>& names) {
        std::vector<std::uint8_t> all;
        for (const auto& n : names) {
            const auto b = ReadFileBytes(m_data + "/" + n);
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }

    // Data files sorted by their segment index.
    std::vector<std::string> Segments() {
        auto files = ListFiles(m_data);
        std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
            auto idx = [](const std::string& s) {
                const auto p = s.rfind("_s");
                return p == std::string::npos ? -1 : std::atoi(s.c_str() + p + 2);
            };
            return idx(a) < idx(b);
        });
        return files;
    }

    std::vector<std::string> RequestsFrom(const std::string& first) {
        std::vector<std::string> out;
        bool on = false;
        for (const auto& line : plrn::test::ReadLines(m_log)) {
            const std::string r = RequestOf(line);
            if (r == first) on = true;
            if (on) out.push_back(r);
        }
        return out;
    }

    void RunOtherModesRaw();

    TempDir m_dir;
    std::string m_data, m_stream, m_log;
    plrn::test::SimProcess m_sim;
    plrn::test::UsbPath m_usbPath = plrn::test::UsbPath::Emulator;
    plrn::test::UsbPathRig m_rig;
    std::uint32_t m_serial = 0x1A2B;
};

}  // namespace plrntest
