// The fixture of the T1 runs through the library's exports against plrnsim:
// one emulated instrument on the USB face (over the emulator backend, or
// libusb on the bridge's kernel bus) or the UDP face, with its ground truth
// and request log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "LibraryOnSim.h"
#include "RecordingTestUtil.h"
#include "SimProcess.h"
#include "T1SimTruth.h"
#include "UsbPath.h"
#include "plrnkvtm.h"

namespace t1test {

inline constexpr std::size_t kBins = 0x10000;

class T1E2EFixture : public plrn::test::LibraryOnSimTest {
protected:
    explicit T1E2EFixture(plrn::test::SimFolder folder = {.prefix = "plrn-e2e"}) : LibraryOnSimTest(folder) {}
    void TearDown() override {
        LibraryOnSimTest::TearDown();
        m_rig.Stop();
    }

    // Over USB on m_usbPath: the emulator backend, or libusb on the bridge's
    // kernel bus.
    void Start(const std::string& model, bool usb, std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--t1-truth-out", m_truth});
        plrn::test::UsbSelect select;
        if (m_usbPath == plrn::test::UsbPath::Libusb)
            select = [this](const std::string& socket, std::string* error) {
                bool skip = false;
                if (!m_rig.Start(m_usbPath, socket, &skip, error)) return false;
                m_rig.SelectForProcess();
                return true;
            };
        StartInstrument(model, usb, extra, select);
    }

    // A T1 run of device 0, board 0, over `seconds` in rounds of `interval`.
    void Configure(int fileMode, float seconds, float interval, std::uint64_t maxBar, int mask) {
        ASSERT_EQ(SetStatisticsTime(1, seconds), 0);
        ASSERT_EQ(SetFileMode(1, fileMode, 0), 0);
        ASSERT_EQ(SetFilePath(0, 1, m_data.c_str()), 0);
        ASSERT_EQ(SetMaxFileSize(0, 0, 512, 100), 0);
        ASSERT_EQ(SetT1Interval(interval), 0);
        ASSERT_EQ(SetMaxBarValue(maxBar), 0);
        ASSERT_EQ(EnableT1(0, 0, mask), 0);
    }

    // Runs a configured T1 measurement to its end, reading the histograms
    // and the status meanwhile as a client does; stops the emulator so that
    // its files are complete. `limit`: the run's hang guard; *took: from the
    // start to the end of the run.
    void RunToEnd(std::chrono::seconds limit = plrn::test::kRunWait, double* took = nullptr) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(StartTask(1), 0);
        std::vector<std::uint64_t> h(kBins);
        int rounds = 0, lastRounds = 0;
        ASSERT_TRUE(plrn::test::WaitUntil(
            [&] {
                int peakBin = 0, lastBin = 0;
                std::uint64_t peak = 0;
                char name[256];
                GetT1Data(0, 0, h.data());
                EXPECT_EQ(GetT1Status(&peakBin, &lastBin, &peak, &rounds, name), 0);
                EXPECT_GE(rounds, lastRounds);  // rounds only grow
                lastRounds = rounds;
                return IsTaskCompleted() == 0;
            },
            limit))
            << "still running after " << limit.count() << " s";
        if (took != nullptr)
            *took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A run that ended otherwise than by its condition says why, for
        // the checks that follow.
        int reason = -1;
        std::uint64_t detail = 0;
        if (GetRunEndReason(&reason, &detail) == 0 && reason != PLRN_RUN_END_CONDITION) {
            const std::string log = plrn::test::ReadFileText("log.txt");
            std::cout << "run ended with reason " << reason << " (" << detail << "); library log:\n"
                      << log.substr(log.size() > 4000 ? log.size() - 4000 : 0) << std::endl;
        }
        m_sim.Stop();
    }

    // Requests logged that start with `prefix`.
    std::vector<std::string> Requests(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& line : plrn::test::ReadLines(m_log)) {
            const std::string r = plrn::test::RequestOf(line);
            if (r.rfind(prefix, 0) == 0) out.push_back(r);
        }
        return out;
    }

    struct Status {
        int peakBin = -1, lastBin = -1, rounds = -1;
        std::uint64_t peak = 0;
        std::string fileName;
    };
    Status ReadStatus() {
        Status s;
        char name[256] = {};
        EXPECT_EQ(GetT1Status(&s.peakBin, &s.lastBin, &s.peak, &s.rounds, name), 0);
        s.fileName = name;
        return s;
    }

    plrn::test::UsbPath m_usbPath = plrn::test::UsbPath::Emulator;
    plrn::test::UsbPathRig m_rig;
};

}  // namespace t1test
