// A live USB instrument that holds one register exchange for 1, 2 or 3 s
// (plrnsim's in-hold and out-hold, aimed at one request): the answer to a T1
// run's start write, the ready poll or the idle type read comes that much
// later, or the T1 histogram request is not taken meanwhile. Every transfer
// of the exchange runs out of its time while the instrument is silent; the
// exchange goes on and the instrument is kept: the run ends with its own
// reason, each histogram equal to the emulator's truth, each request taken
// once, and DevConnected answers 1 all the while. A hold that never ends is
// an instrument that stopped answering: marked failed within 5 s, after
// which the calls about it answer at once. One case per process (the library
// lives once per process); each row is its own test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "T1E2E.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plrn::test::ListFiles;
using plrn::test::ReadFileBytes;
using plrn::test::WaitUntil;
using namespace t1test;

namespace {

enum class Held { StartReadBack, ReadyPoll, HistogramRequest, IdleTypeRead };

struct HeldRow {
    Held held;
    int holdS;  // 0: a hold that never ends
};

// A silent instrument is marked failed within this long of its last sign of
// life (the hold's start); a little is added for a loaded machine.
constexpr auto kLostBound = 5s + 1s;

const char* HeldName(Held h) {
    switch (h) {
        case Held::StartReadBack:
            return "StartReadBack";
        case Held::ReadyPoll:
            return "ReadyPoll";
        case Held::HistogramRequest:
            return "HistogramRequest";
        case Held::IdleTypeRead:
            return "IdleTypeRead";
    }
    return "?";
}

// The fault of a row: the answer to the start parameter's read-back, to the
// ready register or to the model register held; the request for channel 0's
// histogram not taken.
std::string Fault(const HeldRow& r) {
    const char* rule = "";
    switch (r.held) {
        case Held::StartReadBack:
            rule = "in-hold,word=EB90B085";
            break;
        case Held::ReadyPoll:
            rule = "in-hold,word=EB90B081";
            break;
        case Held::HistogramRequest:
            rule = "out-hold,word=EB90BA00";
            break;
        case Held::IdleTypeRead:
            rule = "in-hold,word=EB90B0F0";
            break;
    }
    return std::string("usb-fault 1a2b ") + rule + ",count=1" +
           (r.holdS > 0 ? ",after=" + std::to_string(r.holdS * 1000) : std::string());
}

std::string RowName(const HeldRow& r) {
    return std::string(HeldName(r.held)) + (r.holdS > 0 ? std::to_string(r.holdS) + "s" : "ForGood");
}

void PrintTo(const HeldRow& r, std::ostream* os) { *os << RowName(r); }

std::vector<HeldRow> AllRows() {
    // Under a sanitizer only the longest hold that is kept and the one that
    // is not: the shorter ones take the same paths.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::vector<int> holds = {3, 0};
#else
    const std::vector<int> holds = {1, 2, 3, 0};
#endif
    std::vector<HeldRow> rows;
    for (Held h : {Held::StartReadBack, Held::ReadyPoll, Held::HistogramRequest, Held::IdleTypeRead})
        for (int s : holds) rows.push_back({h, s});
    return rows;
}

class HeldExchange : public T1E2EFixture, public ::testing::WithParamInterface<HeldRow> {
protected:
    HeldExchange() : T1E2EFixture({.prefix = "plrn-held", .ownProcess = true, .workIn = true}) {}
    void TearDown() override {
        StopWatching();
        T1E2EFixture::TearDown();
    }

    // Asks DevConnected every 100 ms, as a client's link check does, and
    // counts the answers that were not 1.
    void StartWatching() {
        m_watch = std::thread([this] {
            while (!m_stopWatch.load()) {
                if (!DevConnected(0)) m_notConnected.fetch_add(1);
                m_asked.fetch_add(1);
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    void StopWatching() {
        m_stopWatch.store(true);
        if (m_watch.joinable()) m_watch.join();
    }

    void AddFault(const HeldRow& row) {
        ASSERT_TRUE(m_sim.WriteLine(Fault(row)));
        std::string reply;
        ASSERT_TRUE(m_sim.ReadLine(&reply));
        ASSERT_EQ(reply, "usb-fault added");
    }
    bool HoldBegan() const { return m_sim.Stderr().find("usb 1A2B holds") != std::string::npos; }

    // Once lost: DevConnected answers 0, the next calls about it answer at
    // once.
    void ExpectLostAndAnsweredAtOnce() {
        StopWatching();
        const auto start = Clock::now();
        EXPECT_FALSE(DevConnected(0));
        unsigned code = 1;
        EXPECT_EQ(GetDevType(0, &code), 4116);
        EXPECT_EQ(EnableT1(0, 0, 0x3), 4116);
        EXPECT_LT(Clock::now() - start, 1s) << "the calls after the loss held their caller";
    }

    std::thread m_watch;
    std::atomic<bool> m_stopWatch{false};
    std::atomic<int> m_notConnected{0}, m_asked{0};
};

TEST_P(HeldExchange, AHoldUpToTheBoundIsKeptAndOneThatNeverEndsIsALoss) {
    const HeldRow row = GetParam();
    const bool lost = row.holdS == 0;
    const auto began = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Start("RQ5080,serial=1a2b", true));
    StartWatching();

    if (row.held == Held::IdleTypeRead) {
        // The library's idle polling has answered before the fault.
        ASSERT_TRUE(WaitUntil([this] { return m_asked.load() >= 3; }, 30s));
        ASSERT_NO_FATAL_FAILURE(AddFault(row));
        unsigned code = 0;
        const auto asked = Clock::now();
        const int status = GetDevType(0, &code);
        const auto answered = Clock::now() - asked;
        EXPECT_TRUE(HoldBegan()) << m_sim.Stderr();
        if (lost) {
            EXPECT_NE(status, 0);
            EXPECT_LT(answered, kLostBound);
            ASSERT_TRUE(WaitUntil([] { return !DevConnected(0); }, kLostBound));
            ASSERT_NO_FATAL_FAILURE(ExpectLostAndAnsweredAtOnce());
            std::printf("%s: the type read failed after %lld ms\n", RowName(row).c_str(),
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()));
            return;
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(code, 0x5080u);
        StopWatching();
        EXPECT_EQ(m_notConnected.load(), 0) << "of " << m_asked.load() << " looks at the link";
        EXPECT_TRUE(DevConnected(0));
        std::printf(
            "%s: kept; the type read took %lld ms; row took %lld ms\n", RowName(row).c_str(),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()));
        return;
    }

    // Ten rounds of 100 ms on channels 0 and 1; the hold lands in the third
    // or a later one.
    constexpr int kRounds = 10;
    ASSERT_NO_FATAL_FAILURE(Configure(1, lost ? 60.0f : 1.0f, 0.1f, 4000000000ull, 0x3));
    ASSERT_EQ(StartTask(1), 0);
    ASSERT_TRUE(WaitUntil([this] { return ReadStatus().rounds >= 2; }, plrn::test::kRunWait));
    ASSERT_NE(IsTaskCompleted(), 0) << "the run ended before the fault";
    ASSERT_NO_FATAL_FAILURE(AddFault(row));
    ASSERT_TRUE(WaitUntil([this] { return HoldBegan(); }, plrn::test::kRunWait)) << m_sim.Stderr();
    const auto held = Clock::now();
    ASSERT_TRUE(WaitIdle()) << "the run did not end";
    const auto ended = Clock::now() - held;
    int reason = 0;
    std::uint64_t detail = 99;
    ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
    if (lost) {
        EXPECT_EQ(reason, PLRN_RUN_END_INSTRUMENT_LOST);
        EXPECT_LT(ended, kLostBound) << std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()
                                     << " ms";
        ASSERT_NO_FATAL_FAILURE(ExpectLostAndAnsweredAtOnce());
        std::printf(
            "%s: run ended lost %lld ms after the hold began\n", RowName(row).c_str(),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()));
        return;
    }
    EXPECT_EQ(reason, PLRN_RUN_END_CONDITION) << detail;
    StopWatching();
    EXPECT_EQ(m_notConnected.load(), 0) << "of " << m_asked.load() << " looks at the link";
    EXPECT_TRUE(DevConnected(0));
    m_sim.Stop();  // its files are complete

    // Every round whole: each histogram is the emulator's truth, the file
    // holds every frame as it was sent, and each request of a round was
    // taken once.
    const auto truth = ReadTruth(m_truth);
    ASSERT_EQ(truth.size(), static_cast<std::size_t>(2 * kRounds));
    const ExpectedRun e = ExpectedFromTruth(truth, kBins);
    std::vector<std::uint64_t> h(kBins);
    for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(GetT1Data(0, static_cast<unsigned>(ch), h.data()), 0);
        EXPECT_TRUE(h == e.sums.at({0, ch})) << "channel " << ch;
    }
    EXPECT_EQ(ReadStatus().rounds, kRounds);
    const auto files = ListFiles(m_data);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(ReadFileBytes(m_data + "/" + files[0]) == ReadFileBytes(m_stream));
    EXPECT_EQ(Requests("EB 90 A0 85").size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(Requests("EB 90 B0 85").size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(Requests("EB 90 A0 80").size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(Requests("EB 90 BA").size(), static_cast<std::size_t>(2 * kRounds));
    std::printf("%s: kept; run's own end %lld ms after the hold began; row took %lld ms\n",
                RowName(row).c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()));
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldExchange, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<HeldRow>& info) { return RowName(info.param); });

}  // namespace
