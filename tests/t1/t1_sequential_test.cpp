// T1 runs of the VN48 family (sequential frames) through the library's
// exports against plrnsim, one table of cases checked against the
// emulator's ground truth. Built twice: the cases over libusb on the bridge's
// kernel bus go into a program of their own that runs under the bridge
// (PLRN_T1_OVER_LIBUSB), the others into the T1 end-to-end tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "T1E2E.h"

using plrn::test::ListFiles;
using plrn::test::ReadFileBytes;
using namespace t1test;

namespace {

// VN48: sequential frames, the time-window code of board 0 selecting the
// smoothing, checked against the emulator's ground truth over every bin
// (the edges of the smoothing too). Over UDP with the full 65,536 bins, and
// over USB (either backend) with fewer bins: a frame then ends at its
// trailer, short of what the library asks for, and the read of it ends
// there, so the rounds keep the pace of their interval. Ten rounds of
// 100 ms, two channels, raw frames.
struct SequentialCase {
    const char* model;
    bool usb;
    plrn::test::UsbPath path;
    std::uint32_t bins;  // SetBinSize; 0: the instrument's own (65,536)
    int code;
};

const SequentialCase kSequentialCases[] = {
    {"VN48-4", false, plrn::test::UsbPath::Emulator, 0, 0},
    {"VN48-4", false, plrn::test::UsbPath::Emulator, 0, 1},
    {"VN48-4", false, plrn::test::UsbPath::Emulator, 0, 2},
    {"VN48-4", true, plrn::test::UsbPath::Emulator, 1000, 0},
    {"VN48-4", true, plrn::test::UsbPath::Emulator, 1000, 1},
    {"VN48-4", true, plrn::test::UsbPath::Emulator, 1000, 2},
    {"VN48-16", true, plrn::test::UsbPath::Emulator, 4096, 0},
    {"VN48-16", true, plrn::test::UsbPath::Emulator, 4096, 1},
    {"VN48-16", true, plrn::test::UsbPath::Emulator, 4096, 2},
    {"VN48-4", true, plrn::test::UsbPath::Libusb, 1000, 0},
    {"VN48-4", true, plrn::test::UsbPath::Libusb, 1000, 1},
    {"VN48-4", true, plrn::test::UsbPath::Libusb, 1000, 2},
    {"VN48-16", true, plrn::test::UsbPath::Libusb, 4096, 0},
    {"VN48-16", true, plrn::test::UsbPath::Libusb, 4096, 1},
    {"VN48-16", true, plrn::test::UsbPath::Libusb, 4096, 2},
};

void PrintTo(const SequentialCase& c, std::ostream* os) {
    *os << c.model << (c.usb ? std::string(" over USB, ") + plrn::test::UsbPathText(c.path) : " over UDP")
        << ", " << (c.bins == 0 ? kBins : c.bins) << " bins, code " << c.code;
}

std::string SequentialCaseName(const ::testing::TestParamInfo<SequentialCase>& info) {
    const SequentialCase& c = info.param;
    std::string face = c.usb ? std::string("Usb") + plrn::test::UsbPathText(c.path) : "Udp";
    std::string model = c.model;
    model.erase(std::remove(model.begin(), model.end(), '-'), model.end());
    return face + "_" + model + "_Bins" + std::to_string(c.bins == 0 ? kBins : c.bins) + "_Code" +
           std::to_string(c.code);
}

class T1Sequential : public T1E2EFixture, public ::testing::WithParamInterface<SequentialCase> {
protected:
    void SetUp() override {
        T1E2EFixture::SetUp();
        m_usbPath = GetParam().path;
        if (GetParam().usb) PLRN_SKIP_UNLESS_USB_PATH_RUNS(m_usbPath);
    }
};

TEST_P(T1Sequential, HistogramsMatchTheGroundTruth) {
    const SequentialCase& c = GetParam();
    constexpr float kSeconds = 1.0f;
    constexpr int kRounds = 10;
    m_serial = 0x48;
    ASSERT_NO_FATAL_FAILURE(Start(std::string(c.model) + ",serial=48,res=" + std::to_string(c.code), c.usb,
                                  {"--rate", "0=5e6", "--rate", "1=2e6"}));
    if (c.bins != 0) {
        ASSERT_EQ(SetBinSize(0, c.bins), 0);
    }
    ASSERT_NO_FATAL_FAILURE(Configure(1, kSeconds, kSeconds / kRounds, 4000000000ull, 0x3));
    // A hang guard only: ten times the collection time and 10 s.
    double took = 0;
    ASSERT_NO_FATAL_FAILURE(RunToEnd(std::chrono::seconds(10 * static_cast<int>(kSeconds) + 10), &took));
    RecordProperty("run_ms", static_cast<int>(took * 1000));
    std::cout << "run of " << kSeconds << " s took " << took << " s" << std::endl;

    const auto truth = ReadTruth(m_truth);
    ASSERT_EQ(truth.size(), 2u * kRounds);
    const std::size_t frameBins = c.bins == 0 ? kBins : c.bins;
    for (const TruthFrame& f : truth) ASSERT_EQ(f.counts.size(), frameBins);
    const ExpectedRun e = ExpectedFromTruth(truth, kBins);
    EXPECT_EQ(e.rounds, static_cast<std::uint64_t>(kRounds));
    EXPECT_EQ(ReadStatus().rounds, kRounds);
    std::vector<std::uint64_t> h(kBins);
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const std::vector<std::uint64_t> expected = SmoothedHistogram(e.sums.at({0, ch}), frameBins, c.code);
        ASSERT_EQ(GetT1Data(0, static_cast<unsigned>(ch), h.data()), 0);
        for (std::size_t i = 0; i < kBins; ++i) ASSERT_EQ(h[i], expected[i]) << "bin " << i;
    }
    // The file holds each frame as the instrument sent it, nothing after it.
    const auto files = ListFiles(m_data);
    ASSERT_EQ(files.size(), 1u);
    const auto sent = ReadFileBytes(m_stream);
    EXPECT_EQ(sent.size(), 2u * kRounds * (frameBins * 4 + 8));
    EXPECT_TRUE(ReadFileBytes(m_data + "/" + files[0]) == sent);
    // Every target has the wide cap.
    EXPECT_EQ(Requests("EB 90 A0 85"), std::vector<std::string>(kRounds, "EB 90 A0 85 00 10 00 00"));
}

// The cases of this program: over libusb, or all others.
std::vector<SequentialCase> CasesHere() {
#ifdef PLRN_T1_OVER_LIBUSB
    constexpr bool kLibusb = true;
#else
    constexpr bool kLibusb = false;
#endif
    std::vector<SequentialCase> here;
    std::copy_if(
        std::begin(kSequentialCases), std::end(kSequentialCases), std::back_inserter(here),
        [](const SequentialCase& c) { return (c.usb && c.path == plrn::test::UsbPath::Libusb) == kLibusb; });
    return here;
}

INSTANTIATE_TEST_SUITE_P(Table, T1Sequential, ::testing::ValuesIn(CasesHere()), SequentialCaseName);

}  // namespace
