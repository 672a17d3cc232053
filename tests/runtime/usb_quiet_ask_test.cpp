// The asks of a quiet USB stream, through the library's exports against
// plrnsim. An instrument that answers a read while it streams, wherever its
// FIFO puts the reply among the stream's bytes (a transfer of its own,
// behind a partial packet of data, in front of data, split 4 + 4 over two
// transfers): a sparse T3 run and an ITTR run with 1 s periods end on their
// time limit, every ask is answered and the files hold the stream byte for
// byte. An instrument that answers no read while it streams: the library
// learns so (one log line) and judges it by its bus, so an ITTR run with
// 6 s periods ends on its time limit with every byte; frozen with its bus
// alive, a stop ends the run within the bound; its bus gone, it is lost
// within the bound. One case per process (the library lives once per
// process); each row is its own test.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LibraryOnSim.h"
#include "RecordingTestUtil.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"
#include "usb/PlrnDeviceDriverUSB.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plrn::CPlrnUsbQuietWatch;
using plrn::test::ReadFileBytes;
using plrn::test::ReadLines;
using plrn::test::ReadSegmentsInOrder;
using plrn::test::WaitUntil;

namespace {

// How long after a fault a run may take to end: the bound after the last
// byte, and a little for a loaded machine.
constexpr auto kEndBound = 5s + 1s;

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class QuietAsk : public plrn::test::LibraryOnSimTest {
protected:
    QuietAsk() : LibraryOnSimTest({.prefix = "plrn-ask", .ownProcess = true, .workIn = true}) {}
    void TearDown() override {
        if (m_dir.empty()) return;  // skipped
        if (m_sim.Running()) ::kill(m_sim.Pid(), SIGCONT);
        UnInitDll();
        SimFixture::TearDown();
    }

    // A raw recording of `type` (3: T3, 6: ITTR-T) for `seconds`.
    void Configure(int type, float seconds) {
        ASSERT_EQ(SetStatisticsTime(type, seconds), 0);
        if (type == 6) {
            ASSERT_EQ(SetITTREndMode(0, 0), 0);
            ASSERT_EQ(EnableITTR(0, 0, 0xF), 0);
        } else {
            ASSERT_EQ(SetTTTREndMode(0, 0), 0);
            ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
        }
        ASSERT_EQ(SetFileMode(type, 1, 0), 0);
        ASSERT_EQ(SetFilePath(0, static_cast<unsigned>(type), m_data.c_str()), 0);
    }

    static std::shared_ptr<plrn::CPlrnDeviceDriverUSB> Transport() {
        const auto dev = plrn::CPlrnDeviceManager::GetInstance()->GetDevice(0);
        return dev ? std::dynamic_pointer_cast<plrn::CPlrnDeviceDriverUSB>(dev->Driver()) : nullptr;
    }

    std::vector<std::string> LibraryLog() const { return ReadLines(m_dir + "/log.txt"); }
    int LogLinesWith(const std::string& what) const {
        const auto log = LibraryLog();
        return static_cast<int>(std::count_if(
            log.begin(), log.end(), [&](const std::string& l) { return l.find(what) != std::string::npos; }));
    }

    // The run ended on its time limit, and the files hold the stream the
    // emulator sent, byte for byte (the emulator is stopped for its files).
    void ExpectConditionAndEveryByte() {
        int reason = 0;
        std::uint64_t detail = 99;
        ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
        EXPECT_EQ(reason, PLRN_RUN_END_CONDITION) << detail;
        EXPECT_TRUE(DevConnected(0));
        m_sim.Stop();
        const auto sent = ReadFileBytes(m_stream);
        ASSERT_GT(sent.size(), 0u);
        const auto written = ReadSegmentsInOrder(m_data);
        const auto differ = std::mismatch(written.begin(), written.end(), sent.begin(), sent.end());
        EXPECT_TRUE(written == sent) << "written " << written.size() << " sent " << sent.size()
                                     << ", they differ from byte " << (differ.first - written.begin());
    }
};

// ---- an instrument that answers while it streams ---------------------------

enum class Stream { T3Sparse, Ittr1s };

struct PlaceRow {
    Stream stream;
    const char* place;   // plrnsim --usb-reply
    const char* placed;  // what the emulator says of a reply it placed so
};

std::string RowName(const PlaceRow& r) {
    std::string place = r.place;
    place[0] = static_cast<char>(place[0] - 'a' + 'A');
    return std::string(r.stream == Stream::T3Sparse ? "T3Sparse" : "Ittr1s") + place;
}

void PrintTo(const PlaceRow& r, std::ostream* os) { *os << RowName(r); }

std::vector<PlaceRow> PlaceRows() {
    std::vector<PlaceRow> rows;
    for (Stream s : {Stream::T3Sparse, Stream::Ittr1s}) {
        rows.push_back({s, "own", nullptr});
        rows.push_back({s, "behind", "reply behind "});
        rows.push_back({s, "front", "reply in front of "});
        rows.push_back({s, "split", "its second half in front of "});
    }
    return rows;
}

class RepliesInTheStream : public QuietAsk, public ::testing::WithParamInterface<PlaceRow> {};

TEST_P(RepliesInTheStream, AreTakenOutEveryAskAnsweredAndTheFilesHoldTheStream) {
    const PlaceRow row = GetParam();
    // T3: a slow sync (an overflow word every 1.024 s) and a few events a
    // second; ITTR: one statistics record a second.
    std::vector<std::string> args = {"--usb-reply", row.place};
    const bool t3 = row.stream == Stream::T3Sparse;
    if (t3) {
        args.insert(args.end(), {"--sync", "1000", "--rate", "0.2"});
    } else {
        args.insert(args.end(), {"--ittr-period", "1000000"});
    }
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", true, args));
    const int type = t3 ? 3 : 6;
    ASSERT_NO_FATAL_FAILURE(Configure(type, 8.0f));
    ASSERT_EQ(StartTask(static_cast<unsigned>(type)), 0);
    ASSERT_TRUE(WaitIdle()) << "the run did not end";

    const auto transport = Transport();
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->AnswersWhileStreaming(), CPlrnUsbQuietWatch::Answers::Yes);
    const std::uint64_t asked = transport->AsksSent();
    const std::uint64_t answered = transport->AsksAnswered();
    EXPECT_GE(asked, 3u) << "the stream went quiet and asked";
    EXPECT_EQ(answered, asked) << "every ask answered";
    EXPECT_EQ(LogLinesWith("answers no register read"), 0);
    const std::string said = m_sim.Stderr();
    // Replies the emulator placed among stream data (not alone, after
    // waiting for data in vain).
    const int placed =
        row.placed ? Count(said, row.placed) - Count(said, std::string(row.placed) + "0 stream bytes") : 0;
    if (row.placed != nullptr) {
        EXPECT_GE(placed, 1) << said;
    }
    std::printf("%s: %llu asks, %llu answered; the emulator placed %d among data\n", RowName(row).c_str(),
                static_cast<unsigned long long>(asked), static_cast<unsigned long long>(answered), placed);
    ASSERT_NO_FATAL_FAILURE(ExpectConditionAndEveryByte());
}

INSTANTIATE_TEST_SUITE_P(Rows, RepliesInTheStream, ::testing::ValuesIn(PlaceRows()),
                         [](const ::testing::TestParamInfo<PlaceRow>& info) { return RowName(info.param); });

// ---- an instrument that answers no read while it streams -------------------

enum class Mute { TimeLimit, PausedLong, FrozenBusAliveStop, BusGone };

const char* MuteName(Mute m) {
    switch (m) {
        case Mute::TimeLimit:
            return "TimeLimit";
        case Mute::PausedLong:
            return "PausedLong";
        case Mute::FrozenBusAliveStop:
            return "FrozenBusAliveStop";
        case Mute::BusGone:
            return "BusGone";
    }
    return "?";
}

void PrintTo(Mute m, std::ostream* os) { *os << MuteName(m); }

class AnswersNoReadWhileStreaming : public QuietAsk, public ::testing::WithParamInterface<Mute> {};

TEST_P(AnswersNoReadWhileStreaming, IsJudgedByItsBus) {
    const Mute row = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        StartInstrument("RQ5040,serial=1a2b", true, {"--usb-reply", "none", "--ittr-period", "6000000"}));
    // Two whole periods and a part of the third, or until stopped.
    ASSERT_NO_FATAL_FAILURE(Configure(6, row == Mute::TimeLimit ? 14.0f : 60.0f));
    ASSERT_EQ(StartTask(6), 0);
    // Learnt at the first period's record, 6 s into the stream, and said.
    ASSERT_TRUE(WaitUntil(
        [this] {
            const auto t = Transport();
            return t && t->AnswersWhileStreaming() == CPlrnUsbQuietWatch::Answers::No &&
                   LogLinesWith("answers no register read while it streams") > 0;
        },
        60s))
        << "the library did not learn that the instrument answers no read while it streams";
    ASSERT_NE(IsTaskCompleted(), 0) << "the run ended before its time";
    EXPECT_EQ(LogLinesWith("answers no register read while it streams"), 1);

    if (row == Mute::TimeLimit) {
        ASSERT_TRUE(WaitIdle()) << "the run did not end";
        EXPECT_GE(Count(m_sim.Stderr(), "not answered while streaming"), 1);
        EXPECT_EQ(LogLinesWith("answers no register read while it streams"), 1) << "said once";
        EXPECT_EQ(LogLinesWith("stopped answering"), 0);
        ASSERT_NO_FATAL_FAILURE(ExpectConditionAndEveryByte());
        return;
    }

    if (row == Mute::PausedLong) {
        // Paused for longer than the bound, its stream ended: kept; resumed,
        // it streams on into the next file.
        ASSERT_EQ(PauseTask(), 0);
        std::this_thread::sleep_for(6s);
        ASSERT_NE(IsTaskCompleted(), 0) << "the paused run ended";
        EXPECT_TRUE(DevConnected(0));
        ASSERT_EQ(ResumeTask(), 0);
        std::this_thread::sleep_for(7s);  // a record of the resumed stream
        ASSERT_EQ(StopTask(), 0);
        ASSERT_TRUE(WaitIdle()) << "the run did not end";
        int reason = 0;
        std::uint64_t detail = 99;
        ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
        EXPECT_EQ(reason, PLRN_RUN_END_USER_STOP) << detail;
        EXPECT_EQ(LogLinesWith("stopped answering"), 0);
        EXPECT_TRUE(DevConnected(0));
        m_sim.Stop();
        const auto sent = ReadFileBytes(m_stream);
        EXPECT_TRUE(ReadSegmentsInOrder(m_data) == sent)
            << "written " << ReadSegmentsInOrder(m_data).size() << " sent " << sent.size();
        EXPECT_GE(plrn::test::ListFiles(m_data).size(), 2u) << "the resumed stream in a file of its own";
        return;
    }

    Clock::time_point fault;
    if (row == Mute::FrozenBusAliveStop) {
        // Its data pipe brings nothing more, its bus answers the cancels and
        // takes the stop.
        ASSERT_TRUE(m_sim.WriteLine("usb-fault 1a2b in-hold,after=0"));
        std::this_thread::sleep_for(1s);
        fault = Clock::now();
        ASSERT_EQ(StopTask(), 0);
    } else {
        ASSERT_EQ(::kill(m_sim.Pid(), SIGSTOP), 0);
        fault = Clock::now();
    }
    ASSERT_TRUE(WaitUntil([] { return IsTaskCompleted() == 0; }, 60s)) << "the run did not end";
    const auto took = Clock::now() - fault;
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_LT(took, kEndBound) << tookMs << " ms";
    int reason = 0;
    std::uint64_t detail = 99;
    ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
    EXPECT_EQ(reason, PLRN_RUN_END_INSTRUMENT_LOST);
    EXPECT_FALSE(DevConnected(0));
    EXPECT_EQ(LogLinesWith("stopped answering"), 1);
    std::printf("%s: the run ended lost %lld ms after the %s\n", MuteName(row),
                static_cast<long long>(tookMs), row == Mute::FrozenBusAliveStop ? "stop" : "fault");
}

INSTANTIATE_TEST_SUITE_P(Rows, AnswersNoReadWhileStreaming,
                         ::testing::Values(Mute::TimeLimit, Mute::PausedLong, Mute::FrozenBusAliveStop,
                                           Mute::BusGone),
                         [](const ::testing::TestParamInfo<Mute>& info) { return MuteName(info.param); });

}  // namespace
