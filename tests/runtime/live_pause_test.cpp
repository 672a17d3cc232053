// A live instrument that pauses (the emulator stopped with SIGSTOP and let go
// again with SIGCONT) on either face, during a T1 run, a T2 recording, a live
// coincidence run or while the library is idle and the client looks at the
// link every 100 ms. A pause of up to 3 s is no loss: the run ends with its
// own reason and every byte the instrument sent, and DevConnected answers 1
// all the while. A pause that does not end is a lost instrument, declared
// within 5 s of its last datagram. Replies the Ethernet link loses are
// asked for again within the same bound. A T1 run on a dead instrument
// leaves no question about it open. One case per process (the library
// lives once per process); each row is its own test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LibraryOnSim.h"
#include "RecordingTestUtil.h"
#include "plrnkvtm.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plrn::test::ReadFileBytes;
using plrn::test::ReadSegmentsInOrder;
using plrn::test::WaitUntil;

namespace {

enum class Face { Udp, Usb };
enum class Kind { T1, T2, Coincidence, Idle, T3, Ittr };

struct PauseRow {
    Face face;
    Kind kind;
    int pauseS;  // kLostPauseS: a pause longer than the bound
};

// A pause that outlasts the bound: the instrument counts as lost.
constexpr int kLostPauseS = 7;
// Its loss is declared within this long of the last datagram (the fault
// comes after it); a little is added for a loaded machine.
constexpr auto kLostBound = 5s + 1s;

const char* FaceName(Face f) { return f == Face::Udp ? "Udp" : "Usb"; }

const char* KindName(Kind k) {
    switch (k) {
        case Kind::T1:
            return "T1";
        case Kind::T2:
            return "T2";
        case Kind::Coincidence:
            return "Coincidence";
        case Kind::Idle:
            return "Idle";
        case Kind::T3:
            return "T3";
        case Kind::Ittr:
            return "Ittr";
    }
    return "?";
}

std::string RowName(const PauseRow& r) {
    const std::string pause = r.pauseS == kLostPauseS ? std::string("Lost") : std::to_string(r.pauseS) + "s";
    return std::string(FaceName(r.face)) + KindName(r.kind) + pause;
}

void PrintTo(const PauseRow& r, std::ostream* os) { *os << RowName(r); }

std::vector<PauseRow> AllRows() {
    // Under a sanitizer only the longest pause that is kept and the one that
    // is not: the shorter ones take the same paths.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::vector<int> pauses = {3, kLostPauseS};
#else
    const std::vector<int> pauses = {1, 2, 3, kLostPauseS};
#endif
    std::vector<PauseRow> rows;
    for (Face f : {Face::Udp, Face::Usb})
        for (Kind k : {Kind::T1, Kind::T2, Kind::Coincidence, Kind::Idle})
            for (int p : pauses) rows.push_back({f, k, p});
    return rows;
}

// The task type of a run kind.
unsigned TaskType(Kind k) {
    switch (k) {
        case Kind::T1:
            return 1;
        case Kind::T2:
            return 2;
        case Kind::Coincidence:
            return 4;
        case Kind::Idle:
            return 0;
        case Kind::T3:
            return 3;
        case Kind::Ittr:
            return 6;
    }
    return 0;
}

class LiveInstrument : public plrn::test::LibraryOnSimTest {
protected:
    LiveInstrument() : LibraryOnSimTest({.prefix = "plrn-pause", .ownProcess = true, .workIn = true}) {}
    void TearDown() override {
        if (m_dir.empty()) return;  // skipped
        StopWatching();
        if (m_sim.Running()) ::kill(m_sim.Pid(), SIGCONT);
        UnInitDll();
        SimFixture::TearDown();
    }

    // T1: rounds of 100 ms on two channels; the others: a recording of
    // `seconds` into data files.
    void Configure(Kind kind, float seconds) {
        const unsigned type = TaskType(kind);
        if (kind == Kind::T1) {
            ASSERT_EQ(SetStatisticsTime(1, seconds), 0);
            ASSERT_EQ(SetT1Interval(0.1f), 0);
            ASSERT_EQ(SetMaxBarValue(4000000000ull), 0);
            ASSERT_EQ(EnableT1(0, 0, 0x3), 0);
        } else {
            if (kind == Kind::Coincidence) {
                ASSERT_EQ(DmtchInitialize(0, 0), 0);
                ASSERT_EQ(DmtchModeSelection(0, 0), 0);
                int channels[] = {0, 1};
                ASSERT_EQ(DmtchAddStrategy(1, channels, 2, 10, 0, 0, 0, 0), 0);
            }
            ASSERT_EQ(SetStatisticsTime(static_cast<int>(type), seconds), 0);
            if (kind == Kind::Ittr) {
                ASSERT_EQ(SetITTREndMode(0, 0), 0);
                ASSERT_EQ(EnableITTR(0, 0, 0xF), 0);
            } else {
                ASSERT_EQ(SetTTTREndMode(0, 0), 0);
                ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
            }
        }
        ASSERT_EQ(SetFileMode(static_cast<int>(type), 1, 0), 0);
        ASSERT_EQ(SetFilePath(0, type, m_data.c_str()), 0);
        ASSERT_EQ(SetMaxFileSize(0, 0, 512, 100), 0);
    }

    // Asks DevConnected every 100 ms, as a client's link check does,
    // counts the answers that were not 1 and keeps the longest answer.
    void StartWatching() {
        m_watch = std::thread([this] {
            while (!m_stopWatch.load()) {
                const auto asked = Clock::now();
                if (!DevConnected(0)) m_notConnected.fetch_add(1);
                const auto took =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
                if (took > m_longestAnswerMs.load()) m_longestAnswerMs.store(took);
                m_asked.fetch_add(1);
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    // DevConnected answers promptly whatever the instrument does; the bound
    // is generous for a loaded machine (it answers in about 100 ms).
    void ExpectPromptAnswers() {
        EXPECT_LT(m_longestAnswerMs.load(), 1000) << "DevConnected held its caller";
    }
    void StopWatching() {
        m_stopWatch.store(true);
        if (m_watch.joinable()) m_watch.join();
    }

    // Stops the emulator for `pause`, or (`lost`) until `isLost` answers true
    // or twice the bound has passed; answers how long after the fault the
    // loss showed (negative when it did not).
    std::chrono::milliseconds Pause(std::chrono::seconds pause, bool lost,
                                    const std::function<bool()>& isLost) {
        EXPECT_EQ(::kill(m_sim.Pid(), SIGSTOP), 0);
        const auto fault = Clock::now();
        std::chrono::milliseconds shown{-1};
        if (lost) {
            if (WaitUntil(isLost, 2 * kLostBound))
                shown = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - fault);
        } else {
            std::this_thread::sleep_for(pause);
        }
        EXPECT_EQ(::kill(m_sim.Pid(), SIGCONT), 0);
        return shown;
    }

    std::vector<std::uint8_t> Written() { return ReadSegmentsInOrder(m_data); }

    // The run ends with its own reason, DevConnected answered 1 all the
    // while, and the data files hold every byte the instrument sent (the
    // emulator is stopped for its files).
    void ExpectOwnEndAndEveryByte() {
        ASSERT_TRUE(WaitIdle()) << "the run did not end";
        StopWatching();
        int reason = 0;
        std::uint64_t detail = 99;
        ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
        EXPECT_EQ(reason, PLRN_RUN_END_CONDITION) << detail;
        EXPECT_EQ(m_notConnected.load(), 0) << "of " << m_asked.load() << " looks at the link";
        ExpectPromptAnswers();
        EXPECT_TRUE(DevConnected(0));
        unsigned code = 0;
        EXPECT_EQ(GetDevType(0, &code), 0);
        m_sim.Stop();
        const auto sent = ReadFileBytes(m_stream);
        ASSERT_GT(sent.size(), 0u);
        const auto written = Written();
        const auto differ = std::mismatch(written.begin(), written.end(), sent.begin(), sent.end());
        EXPECT_TRUE(written == sent) << "written " << written.size() << " sent " << sent.size()
                                     << ", they differ from byte " << (differ.first - written.begin());
    }

    std::thread m_watch;
    std::atomic<bool> m_stopWatch{false};
    std::atomic<int> m_notConnected{0}, m_asked{0};
    std::atomic<long long> m_longestAnswerMs{0};
};

class LivePause : public LiveInstrument, public ::testing::WithParamInterface<PauseRow> {};

TEST_P(LivePause, APauseUpToTheBoundIsNoLossAndALongerOneIs) {
    const PauseRow row = GetParam();
    const bool usb = row.face == Face::Usb;
    const bool lost = row.pauseS == kLostPauseS;
    const auto started = Clock::now();
    ASSERT_NO_FATAL_FAILURE(StartInstrument(usb ? "RQ5040,serial=1a2b" : "VN48-4,serial=1a2b", usb,
                                            {"--rate", "2e4", "--pair", "0:1:1500:2000"}));

    if (row.kind == Kind::Idle) {
        StartWatching();
        // The library's idle polling has answered before the fault.
        ASSERT_TRUE(WaitUntil([this] { return m_asked.load() >= 3; }, 30s));
        const auto shown = Pause(std::chrono::seconds(row.pauseS), lost, [] { return !DevConnected(0); });
        if (lost) {
            ASSERT_GE(shown.count(), 0) << "the silent instrument still counts as connected";
            EXPECT_LT(shown, kLostBound) << shown.count() << " ms";
            unsigned code = 1;
            EXPECT_EQ(GetDevType(0, &code), 4116);
            std::printf("%s: lost %lld ms after the fault\n", RowName(row).c_str(),
                        static_cast<long long>(shown.count()));
            return;
        }
        // The instrument answers again: an exchange after the pause.
        unsigned code = 0;
        ASSERT_TRUE(WaitUntil([&] { return GetDevType(0, &code) == 0; }, 30s));
        EXPECT_EQ(code, usb ? 0x5040u : 4u);
        StopWatching();
        EXPECT_EQ(m_notConnected.load(), 0) << "of " << m_asked.load() << " looks at the link";
        ExpectPromptAnswers();
        EXPECT_TRUE(DevConnected(0));
        std::printf(
            "%s: kept; %d looks at the link, the longest answered in %lld ms; row took %lld ms\n",
            RowName(row).c_str(), m_asked.load(), m_longestAnswerMs.load(),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
        return;
    }

    const unsigned type = TaskType(row.kind);
    // A run that goes on for a while after the pause.
    const float seconds = lost ? 60.0f : static_cast<float>(row.kind == Kind::T1 ? 1.5 : row.pauseS + 2.0);
    ASSERT_NO_FATAL_FAILURE(Configure(row.kind, seconds));
    ASSERT_EQ(StartTask(type), 0);
    StartWatching();
    // Under way: a few T1 rounds, or 300 ms of a recording.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (row.kind == Kind::T1) {
                int peakBin = 0, lastBin = 0, rounds = 0;
                std::uint64_t peak = 0;
                char name[256];
                return GetT1Status(&peakBin, &lastBin, &peak, &rounds, name) == 0 && rounds >= 3;
            }
            std::uint64_t collected = 0;
            return GetCollectTimes(0, &collected) == 0 && collected >= 300;
        },
        60s));
    ASSERT_NE(IsTaskCompleted(), 0) << "the run ended before the fault";
    const auto shown = Pause(std::chrono::seconds(row.pauseS), lost, [] { return IsTaskCompleted() == 0; });
    int reason = 0;
    std::uint64_t detail = 99;
    if (lost) {
        ASSERT_GE(shown.count(), 0) << "the run did not end";
        EXPECT_LT(shown, kLostBound) << shown.count() << " ms";
        ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
        EXPECT_EQ(reason, PLRN_RUN_END_INSTRUMENT_LOST);
        EXPECT_FALSE(DevConnected(0));
        std::printf("%s: run ended lost %lld ms after the fault\n", RowName(row).c_str(),
                    static_cast<long long>(shown.count()));
        return;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectOwnEndAndEveryByte());
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    std::printf("%s: kept; run's own end; row took %lld ms\n", RowName(row).c_str(),
                static_cast<long long>(tookMs));
}

INSTANTIATE_TEST_SUITE_P(Rows, LivePause, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<PauseRow>& info) { return RowName(info.param); });

// A live USB instrument that holds its data pipe for 3 s in the middle of a
// T2, T3 or ITTR recording (its bus answers the cancels, it takes commands
// and answers the reads it is asked meanwhile once the hold ends): it is
// kept, and the run ends with its own reason and every byte.
class HeldUsbPipe : public LiveInstrument, public ::testing::WithParamInterface<Kind> {};

TEST_P(HeldUsbPipe, ForThreeSecondsIsNoLoss) {
    const Kind kind = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", true, {"--rate", "2e4"}));
    ASSERT_NO_FATAL_FAILURE(Configure(kind, 5.0f));
    ASSERT_EQ(StartTask(TaskType(kind)), 0);
    StartWatching();
    ASSERT_TRUE(WaitUntil(
        [] {
            std::uint64_t collected = 0;
            return GetCollectTimes(0, &collected) == 0 && collected >= 300;
        },
        60s));
    ASSERT_NE(IsTaskCompleted(), 0) << "the run ended before the hold";
    ASSERT_TRUE(m_sim.WriteLine("usb-fault 1a2b in-hold,after=3000,count=1"));
    ASSERT_NO_FATAL_FAILURE(ExpectOwnEndAndEveryByte());
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldUsbPipe, ::testing::Values(Kind::T2, Kind::T3, Kind::Ittr),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(KindName(info.param));
                         });

// A live USB instrument frozen for 3 s while an ITTR run is paused: the
// paused receive, quiet since the pause's end word, asks the instrument;
// frozen, it is kept, and the resumed run ends with its own reason and every
// byte.
TEST_F(LiveInstrument, UsbFrozenWhilePausedIsKept) {
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", true, {"--rate", "2e4"}));
    ASSERT_NO_FATAL_FAILURE(Configure(Kind::Ittr, 1.5f));
    ASSERT_EQ(StartTask(TaskType(Kind::Ittr)), 0);
    StartWatching();
    ASSERT_TRUE(WaitUntil(
        [] {
            std::uint64_t collected = 0;
            return GetCollectTimes(0, &collected) == 0 && collected >= 300;
        },
        60s));
    ASSERT_EQ(PauseTask(), 0);
    // The instrument was stopped for the pause, and asked since.
    ASSERT_TRUE(WaitUntil(
        [this] {
            bool stopped = false;
            for (const std::string& line : plrn::test::ReadLines(m_log)) {
                const std::string r = plrn::test::RequestOf(line);
                if (r == "EB 90 B1 00") stopped = true;
                if (stopped && r == "EB 90 B0 F0") return true;
            }
            return false;
        },
        30s));
    ASSERT_GE(Pause(3s, false, {}).count(), -1);
    ASSERT_EQ(ResumeTask(), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectOwnEndAndEveryByte());
}

// Replies that the Ethernet link loses, three in a row, from a live
// instrument: each is asked for again within the bound. A T1 run whose ready
// polls lose them ends with its own reason and every byte; the idle library
// whose status reads lose them keeps the instrument.
struct LostRepliesRow {
    const char* name;
    Kind kind;
    const char* fault;
    const char* request;  // the request whose replies are lost, as the emulator logs it
};

void PrintTo(const LostRepliesRow& r, std::ostream* os) { *os << r.name; }

class LostReplies : public LiveInstrument, public ::testing::WithParamInterface<LostRepliesRow> {};

TEST_P(LostReplies, AreAskedForAgainAndTheInstrumentIsKept) {
    const LostRepliesRow row = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartInstrument("VN48-4,serial=1a2b", false, {"--fault", row.fault}));
    auto asked = [this, &row] {
        std::size_t n = 0;
        for (const std::string& line : plrn::test::ReadLines(m_log))
            if (plrn::test::RequestOf(line) == row.request) ++n;
        return n;
    };
    StartWatching();
    if (row.kind == Kind::T1) {
        ASSERT_NO_FATAL_FAILURE(Configure(Kind::T1, 1.0f));
        ASSERT_EQ(StartTask(1), 0);
        ASSERT_NO_FATAL_FAILURE(ExpectOwnEndAndEveryByte());
    } else {
        // The idle polls went past the lost replies, and on (or the
        // instrument was taken for lost).
        ASSERT_TRUE(WaitUntil([&] { return asked() >= 30 || !DevConnected(0); }, 60s));
        StopWatching();
        EXPECT_EQ(m_notConnected.load(), 0) << "of " << m_asked.load() << " looks at the link";
        EXPECT_TRUE(DevConnected(0));
        unsigned code = 0;
        EXPECT_EQ(GetDevType(0, &code), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LostReplies,
    ::testing::Values(LostRepliesRow{"T1ReadyPolls", Kind::T1, "drop-reply,word=EB90B081,skip=4,count=3",
                                     "EB 90 B0 81"},
                      LostRepliesRow{"IdleStatusReads", Kind::Idle,
                                     "drop-reply,word=EB90B088,skip=10,count=3", "EB 90 B0 88"}),
    [](const ::testing::TestParamInfo<LostRepliesRow>& info) { return std::string(info.param.name); });

// A T1 run on an Ethernet instrument that has died (the emulator killed, a
// socket of the test on its port that takes the requests and answers
// nothing): the run ends by a stop given while it waits for the instrument,
// or by its start that the instrument does not take. Either way the run
// leaves no question about the instrument open: it ends with the instrument
// lost, and DevConnected and the next call about it answer at once.
enum class DeadEnd { Stop, FailedStart };

const char* DeadEndName(DeadEnd e) { return e == DeadEnd::Stop ? "Stop" : "FailedStart"; }
void PrintTo(DeadEnd e, std::ostream* os) { *os << DeadEndName(e); }

class DeadInstrument : public LiveInstrument, public ::testing::WithParamInterface<DeadEnd> {};

TEST_P(DeadInstrument, T1RunEndsLostAndLaterCallsAnswerAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartInstrument("VN48-4,serial=1a2b", false));
    ASSERT_NO_FATAL_FAILURE(Configure(Kind::T1, 60.0f));
    const std::uint16_t port = m_sim.UdpPort();
    ASSERT_EQ(::kill(m_sim.Pid(), SIGKILL), 0);
    m_sim.Stop();
    // What the library sends to the instrument's address arrives here.
    const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sink, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    ASSERT_EQ(StartTask(1), 0);
    if (GetParam() == DeadEnd::Stop) {
        // The run asks the instrument (its first exchange); then the stop.
        char frame[64];
        ASSERT_GT(::recv(sink, frame, sizeof frame, 0), 0);
        ASSERT_EQ(StopTask(), 0);
    }
    ASSERT_TRUE(WaitIdle());
    const auto ended = Clock::now();
    const bool connected = DevConnected(0);
    unsigned code = 1;
    const int typeStatus = GetDevType(0, &code);
    ::close(sink);
    int reason = 0;
    std::uint64_t detail = 99;
    ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
    EXPECT_EQ(reason, PLRN_RUN_END_INSTRUMENT_LOST);
    EXPECT_FALSE(connected);
    EXPECT_EQ(typeStatus, 4116);
    // While it is failed, a setter about it answers "not ready" and a start
    // is refused, at once.
    EXPECT_EQ(EnableT1(0, 0, 0x3), 4116);
    EXPECT_EQ(StartTask(1), 4098);
    EXPECT_LT(Clock::now() - ended, 1s) << "the calls after the run held their caller";
}

INSTANTIATE_TEST_SUITE_P(Rows, DeadInstrument, ::testing::Values(DeadEnd::Stop, DeadEnd::FailedStart),
                         [](const ::testing::TestParamInfo<DeadEnd>& info) {
                             return std::string(DeadEndName(info.param));
                         });

}  // namespace
