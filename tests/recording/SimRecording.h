// The fixture of the recordings through the library's exports against
// plrnsim: one emulated instrument on the USB or UDP face, discovered by the
// library, the run's settings, its data files and the emulator's logs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "LibraryOnSim.h"
#include "RecordingTestUtil.h"
#include "UsbPath.h"
#include "plrnkvtm.h"
#include "usb/PlrnUsb.h"

namespace plrn::test {

using plrn::test::RequestOf;

class RecordingE2E : public plrn::test::LibraryOnSimTest {
protected:
    using LibraryOnSimTest::LibraryOnSimTest;

    // Starts the emulator with one instrument on the given face, over USB on
    // m_usbPath, and lets the library discover it.
    void StartInstrument(const std::string& model, bool usb, std::vector<std::string> extra = {}) {
        auto select = [this](const std::string& socket, std::string* error) {
            bool skip = false;
            if (!m_rig.Start(m_usbPath, socket, &skip, error)) return false;
            m_rig.SelectForProcess();
            const std::string backend = plrn::usb::GetBackend()->Name();
            if (backend == (m_rig.Libusb() ? "libusb" : "emulator")) return true;
            *error = "the USB backend is " + backend;
            return false;
        };
        LibraryOnSimTest::StartInstrument(model, usb, extra, select);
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

    plrn::test::UsbPath m_usbPath = plrn::test::UsbPath::Emulator;
    plrn::test::UsbPathRig m_rig;
};

}  // namespace plrn::test
