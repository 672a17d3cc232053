// T1 runs through the library's exports against plrnsim on its USB and UDP
// faces: histograms, status, round targets, files and the end conditions,
// checked against the emulator's ground truth and request log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "Link.h"
#include "T1E2E.h"

using plrn::test::Link;
using plrn::test::ListFiles;
using plrn::test::MatchesStampedName;
using plrn::test::ReadFileBytes;
using plrn::test::ReadFileText;
using namespace t1test;

namespace {

class T1E2E : public T1E2EFixture {
protected:
    // The library's log.txt of this case alone, in the test's folder.
    T1E2E() : T1E2EFixture({.prefix = "plrn-t1-e2e", .workIn = true}) {}
    void RunWithStrayReply(const std::string& fault);
};

// Over each link.
class T1E2ELink : public T1E2E, public ::testing::WithParamInterface<Link> {};

INSTANTIATE_TEST_SUITE_P(Links, T1E2ELink, PLRN_LINKS);

// RQ5080, channels 1 to 3, ten rounds of 50 ms, raw frames, memory data.
TEST_P(T1E2ELink, PairLayoutMatchesTheGroundTruth) {
    const bool usb = GetParam() == Link::Usb;
    ASSERT_NO_FATAL_FAILURE(
        Start("RQ5080,serial=1a2b", usb, {"--rate", "0=2e6", "--rate", "1=1e6", "--rate", "2=5e5"}));
    ASSERT_NO_FATAL_FAILURE(Configure(1, 0.5f, 0.05f, 4000000000ull, 0x7));
    ASSERT_EQ(SetMemoryDataMode(1), 0);
    ASSERT_NO_FATAL_FAILURE(RunToEnd());
    ASSERT_EQ(SetMemoryDataMode(0), 0);

    const auto truth = ReadTruth(m_truth);
    const ExpectedRun e = ExpectedFromTruth(truth, kBins);
    ASSERT_EQ(truth.size(), 30u);  // 3 channels x 10 rounds
    EXPECT_EQ(e.rounds, 10u);
    ASSERT_EQ(e.sums.size(), 3u);
    std::vector<std::uint64_t> h(kBins);
    for (int ch = 0; ch < 3; ++ch) {
        ASSERT_EQ(GetT1Data(0, static_cast<unsigned>(ch), h.data()), 0) << ch;
        EXPECT_TRUE(h == e.sums.at({0, ch})) << "channel " << ch;
    }
    ASSERT_EQ(GetT1Data(0, 3, h.data()), 0);  // a slot of the instrument, never enabled
    EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](std::uint64_t v) { return v == 0; }));
    EXPECT_EQ(GetT1Data(0, 8, h.data()), 4100);  // no such channel

    const Status st = ReadStatus();
    EXPECT_EQ(st.rounds, 10);  // collection time / interval
    EXPECT_EQ(st.peak, e.peak);
    EXPECT_EQ(static_cast<std::uint32_t>(st.peakBin), e.peakBin);
    EXPECT_EQ(static_cast<std::uint32_t>(st.lastBin), e.topBin);
    EXPECT_GT(e.peak, 100u);
    EXPECT_GT(e.topBin, 60000u);  // the flat background reaches the last bins

    // One file: the frames as received, in order; its name without the
    // extension in the status.
    const auto files = ListFiles(m_data);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(MatchesStampedName(files[0], "RQ5080_S1a2b_T1_64ps_", "_s0.dat")) << files[0];
    EXPECT_EQ(st.fileName + ".dat", files[0]);
    const auto sent = ReadFileBytes(m_stream);
    EXPECT_TRUE(ReadFileBytes(m_data + "/" + files[0]) == sent);
    // The memory data: the same frames, oldest first. A null answer also
    // means that the task manager was busy at that moment, so the frames are
    // collected until all have come (bounded).
    std::vector<std::uint8_t> kept;
    int frames = 0;
    plrn::test::WaitUntil(
        [&] {
            while (MemoryData* md = GetMemoryData(0)) {
                EXPECT_EQ(md->origin, 1);
                EXPECT_EQ(md->length, static_cast<int>(kBins * 4 + 8));
                kept.insert(kept.end(), md->data, md->data + md->length);
                ReleaseMemoryData(md);
                ++frames;
            }
            return frames >= 30;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(GetMemoryData(0), nullptr);
    EXPECT_TRUE(kept == sent);

    // Each round: the target (clamped to 65530 over USB for this model, to
    // 0x100000 over Ethernet), the start with the round's channels, one
    // request per channel.
    const std::string target = usb ? "EB 90 A0 85 00 00 FF FA" : "EB 90 A0 85 00 10 00 00";
    EXPECT_EQ(Requests("EB 90 A0 85"), std::vector<std::string>(10, target));
    EXPECT_EQ(Requests("EB 90 A0 80"), std::vector<std::string>(10, "EB 90 A0 80 00 00 00 07"));
    EXPECT_EQ(Requests("EB 90 BA").size(), 30u);
}

// The maximum bar: a run whose first round reaches it ends before the next
// one; a target below 10 is sent as 10.
TEST_F(T1E2E, MaxBarEndsTheRunAndTargetsAreClamped) {
    struct Case {
        std::uint64_t maxBar;
        const char* target;
    };
    const Case cases[] = {{25, "EB 90 A0 85 00 00 00 19"}, {5, "EB 90 A0 85 00 00 00 0A"}};
    ASSERT_NO_FATAL_FAILURE(Start("RQ5040,serial=1a2b", true, {"--rate", "2e7"}));
    std::size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxBar);
        ASSERT_NO_FATAL_FAILURE(Configure(0, 2.0f, 0.05f, c.maxBar, 0x3));
        ASSERT_EQ(StartTask(1), 0);
        ASSERT_TRUE(WaitIdle());
        const Status st = ReadStatus();
        EXPECT_EQ(st.rounds, 1);  // of 40 the collection time allows
        EXPECT_GE(st.peak, c.maxBar);
        EXPECT_EQ(st.fileName, "");  // file mode 0
        const auto targets = Requests("EB 90 A0 85");
        ASSERT_EQ(targets.size(), before + 1);
        EXPECT_EQ(targets.back(), c.target);
        before = targets.size();
    }
}

// File mode 2: the text holds the header (hand-written below for the
// emulator's instrument, whose bins are the RQ5080's 64 ps), the MAX line
// and one section per enabled channel with the run's histograms.
TEST_F(T1E2E, TextFileHoldsHeaderMaxLineAndSections) {
    ASSERT_NO_FATAL_FAILURE(Start("RQ5080,serial=1a2b", true, {"--rate", "0=3e6", "--rate", "2=1e6"}));
    ASSERT_NO_FATAL_FAILURE(Configure(2, 0.1f, 0.05f, 4000000000ull, 0x5));
    ASSERT_NO_FATAL_FAILURE(RunToEnd());
    const ExpectedRun e = ExpectedFromTruth(ReadTruth(m_truth), kBins);
    ASSERT_EQ(e.rounds, 2u);

    std::string expected =
        "Device Type: RQ5080\n"
        "Firmware Version: 2024612\n"
        "Data For Channels:\n"
        "\tbrd A : CH1 CH3 \n"
        "Start Freqency Division: 0\n"
        "Window Resolution: 64ps\n"
        "Mask Window: 0 ns\n"
        "Start Threshold: 0mV\n"
        "Stop Threshold: 0mV\n"
        "\n\n";
    // Channel 1 has three times the rate of channel 3: the larger peak.
    expected += "MAX(For All Channels) @" + std::to_string(64ull * e.peakBin) + " ps on CHANNEL:CH1\n\n";
    for (int ch : {0, 2}) {
        expected += "The histogram from brd A CH" + std::to_string(ch + 1) + ":\n";
        const auto& h = e.sums.at({0, ch});
        for (std::size_t i = 0; i < kBins; ++i)
            expected += std::to_string(64 * i) + "\t" + std::to_string(h[i]) + "\n";
        expected += "\n\n";
    }
    const auto files = ListFiles(m_data);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(MatchesStampedName(files[0], "RQ5080_S1a2b_T1_64ps_", "_s0.txt")) << files[0];
    const std::string text = ReadFileText(m_data + "/" + files[0]);
    EXPECT_EQ(text.substr(0, 300), expected.substr(0, 300));
    EXPECT_TRUE(text == expected) << "text of " << text.size() << " bytes, expected " << expected.size();
}

// A reply the library does not expect puts the USB input one reply ahead
// of its exchanges: the frame read that meets it drops the reply that
// stands before the frame and reads the frame whole, and the exchanges are
// in step again. Five rounds of one channel; `fault` disturbs the first
// ready poll's reply; every frame reaches the histogram and the file, and
// the run ends by its own condition.
void T1E2E::RunWithStrayReply(const std::string& fault) {
    ASSERT_NO_FATAL_FAILURE(Start("RQ5040,serial=1a2b", true, {"--rate", "1e6", "--fault", fault}));
    ASSERT_NO_FATAL_FAILURE(Configure(1, 0.25f, 0.05f, 4000000000ull, 0x1));
    ASSERT_NO_FATAL_FAILURE(RunToEnd());
    int reason = -1;
    ASSERT_EQ(GetRunEndReason(&reason, nullptr), 0);
    EXPECT_EQ(reason, PLRN_RUN_END_CONDITION);
    // Every round started once and fetched once.
    const auto truth = ReadTruth(m_truth);
    ASSERT_EQ(truth.size(), 5u);
    for (std::size_t i = 0; i < truth.size(); ++i) EXPECT_EQ(truth[i].round, i);
    EXPECT_EQ(Requests("EB 90 A0 80").size(), 5u);
    EXPECT_EQ(ReadStatus().rounds, 5);
    // The file holds every frame as the instrument sent it, nothing else.
    const auto sent = ReadFileBytes(m_stream);
    ASSERT_EQ(sent.size(), truth.size() * (kBins * 4 + 8));
    EXPECT_TRUE(ReadFileBytes(m_data + "/" + ListFiles(m_data).at(0)) == sent);
    // The histogram is their sum.
    const ExpectedRun e = ExpectedFromTruth(truth, kBins);
    std::vector<std::uint64_t> h(kBins);
    ASSERT_EQ(GetT1Data(0, 0, h.data()), 0);
    EXPECT_TRUE(h == e.sums.at({0, 0}));
}

// A duplicated reply is always met by a later exchange: the frame read
// meets it and drops it.
TEST_F(T1E2E, DuplicatedReplyCostsNoFrameOverUsb) {
    RunWithStrayReply("dup-reply,word=EB90B081,count=1");
    EXPECT_NE(ReadFileText("log.txt").find(
                  "T1 frame of board 0 channel 0: 8 bytes of late replies before it dropped"),
              std::string::npos);
}

// A reply held back past its exchange's time-out is met by a later exchange
// (the frame read drops it) or swept up by the drain of a timed-out one,
// depending on when it comes.
TEST_F(T1E2E, LateReplyCostsNoFrameOverUsb) {
    RunWithStrayReply("late-reply,word=EB90B081,count=1,delay-ms=300");
}

// Raw frames split by size: the frame that takes a file past 1 MiB is the
// last one in it (four frames of 262,152 bytes), the next goes into "_s1".
TEST_F(T1E2E, RawFramesSplitBySize) {
    ASSERT_NO_FATAL_FAILURE(Start("RQ5040,serial=1a2b", true));
    ASSERT_NO_FATAL_FAILURE(Configure(1, 0.1f, 0.05f, 4000000000ull, 0x7));
    ASSERT_EQ(SetMaxFileSize(0, 0, 1, 100), 0);
    ASSERT_NO_FATAL_FAILURE(RunToEnd());
    auto files = ListFiles(m_data);
    ASSERT_EQ(files.size(), 2u);
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.rfind("_s")) < b.substr(b.rfind("_s"));
    });
    EXPECT_TRUE(MatchesStampedName(files[0], "RQ5040_S1a2b_T1_16ps_", "_s0.dat")) << files[0];
    EXPECT_TRUE(MatchesStampedName(files[1], "RQ5040_S1a2b_T1_16ps_", "_s1.dat")) << files[1];
    const auto first = ReadFileBytes(m_data + "/" + files[0]);
    const auto second = ReadFileBytes(m_data + "/" + files[1]);
    EXPECT_EQ(first.size(), 4 * (kBins * 4 + 8));
    EXPECT_EQ(second.size(), 2 * (kBins * 4 + 8));
    std::vector<std::uint8_t> joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_TRUE(joined == ReadFileBytes(m_stream));
}

// A lost instrument: the ready bits never come. A stop ends the run within
// 2 s and the library is idle again, over either face.
TEST_P(T1E2ELink, NeverReadyRunStopsPromptly) {
    ASSERT_NO_FATAL_FAILURE(Start("RQ5080,serial=1a2b", GetParam() == Link::Usb, {"--fault", "never-ready"}));
    ASSERT_NO_FATAL_FAILURE(Configure(0, 60.0f, 0.05f, 4000000000ull, 0x1));
    ASSERT_EQ(StartTask(1), 0);
    ASSERT_TRUE(
        plrn::test::WaitUntil([&] { return !Requests("EB 90 B0 81").empty(); }, plrn::test::kRunWait));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(StopTask(), 0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(ReadStatus().rounds, 0);
}

}  // namespace
