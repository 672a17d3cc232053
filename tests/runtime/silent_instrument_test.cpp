// An instrument that stops answering during a run, rather than going away:
// the emulator frozen (SIGSTOP) on either face, its USB bus hung (IN
// transfers answered no more, not even their cancels; an ITTR run there, a
// T2 run otherwise), or the emulator killed on the UDP face; and what the client does meanwhile: nothing, one
// stop, a stop every 500 ms (as the program's stop timer does), or the
// library's shutdown. A paused column: T1, T3 and ITTR runs paused before the
// fault, the instrument frozen on either face or its USB bus hung. A held
// column: the USB data pipe held for good while its bus still answers
// cancels (and takes commands), in T2, T3 and ITTR runs with a time limit
// and without one. A stop during a USB freeze also in an ITTR run.
// Each row: the run ends with the instrument lost within
// one bound of the fault (after its last byte), the log says it stopped
// answering in a few lines, the instrument counts as not connected
// afterwards (every export that names it answers 4116 at once), and the
// library shuts down within its bound.
// One case per process (the library lives once per process); each row is its
// own test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LibraryOnSim.h"
#include "plrnkvtm.h"
#include "runtime/PlrnTask.h"
#include "runtime/PlrnTaskManager.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plrn::test::ReadLines;
using plrn::test::WaitUntil;

namespace {

enum class Fault { UsbFrozen, UsbHung, UsbHeld, UdpKilled, UdpFrozen };
// NoStop: the run ends by its time limit; NoLimit: it has none (nor a stop).
enum class Client { NoStop, OneStop, StopEvery500ms, Shutdown, Paused, NoLimit };

struct SilenceRow {
    Fault fault;
    Client client;
    int type = 0;  // the run's task type; 0: TaskType(fault)
};

const char* FaultName(Fault f) {
    switch (f) {
        case Fault::UsbFrozen:
            return "UsbFrozen";
        case Fault::UsbHung:
            return "UsbHung";
        case Fault::UsbHeld:
            return "UsbHeld";
        case Fault::UdpKilled:
            return "UdpKilled";
        case Fault::UdpFrozen:
            return "UdpFrozen";
    }
    return "?";
}

const char* ClientName(Client c) {
    switch (c) {
        case Client::NoStop:
            return "NoStop";
        case Client::OneStop:
            return "OneStop";
        case Client::StopEvery500ms:
            return "StopEvery500ms";
        case Client::Shutdown:
            return "Shutdown";
        case Client::Paused:
            return "Paused";
        case Client::NoLimit:
            return "NoLimit";
    }
    return "?";
}

const char* TypeName(int type) {
    return type == 1 ? "T1" : type == 2 ? "T2" : type == 3 ? "T3" : type == 6 ? "Ittr" : "";
}

std::string RowName(const SilenceRow& r) {
    return std::string(FaultName(r.fault)) + ClientName(r.client) + TypeName(r.type);
}

void PrintTo(const SilenceRow& r, std::ostream* os) { *os << RowName(r); }

std::vector<SilenceRow> AllRows() {
    std::vector<SilenceRow> rows;
    for (Fault f : {Fault::UsbFrozen, Fault::UsbHung, Fault::UdpKilled, Fault::UdpFrozen})
        for (Client c : {Client::NoStop, Client::OneStop, Client::StopEvery500ms, Client::Shutdown})
            rows.push_back({f, c});
    for (Fault f : {Fault::UsbFrozen, Fault::UsbHung, Fault::UdpFrozen})
        for (int type : {1, 3, 6}) rows.push_back({f, Client::Paused, type});
    for (Client c : {Client::NoStop, Client::NoLimit})
        for (int type : {2, 3, 6}) rows.push_back({Fault::UsbHeld, c, type});
    // A stop during a USB freeze in an ITTR recording (its receive never
    // gives up on failing transfers by itself).
    rows.push_back({Fault::UsbFrozen, Client::OneStop, 6});
    return rows;
}

bool OverUsb(Fault f) { return f == Fault::UsbFrozen || f == Fault::UsbHung || f == Fault::UsbHeld; }

// The run: an ITTR-T recording on the hung bus (its receive never gives up
// on failing transfers by itself), a T2 recording otherwise.
int TaskType(Fault f) { return f == Fault::UsbHung ? 6 : 2; }
int TaskType(const SilenceRow& r) { return r.type != 0 ? r.type : TaskType(r.fault); }

// How long the run may take to end: from the fault, after the instrument's
// last byte (USB) or datagram (UDP). A little is added for a loaded machine.
constexpr auto kEndBound = 5s + 1s;
constexpr auto kShutdownBound = 12s;
// Lines the library may write from the fault until a while after the end.
constexpr std::size_t kMaxLogLines = 12;
// The collection time of a run that is left to end by itself, and of one
// that the client ends.
constexpr float kShortRunS = 4.0f;
constexpr float kLongRunS = 60.0f;

class SilentInstrument : public plrn::test::LibraryOnSimTest,
                         public ::testing::WithParamInterface<SilenceRow> {
protected:
    // The library's log.txt of this case alone, in the test's folder.
    SilentInstrument() : LibraryOnSimTest({.prefix = "plrn-silent", .ownProcess = true, .workIn = true}) {}
    void TearDown() override {
        if (m_dir.empty()) return;  // skipped
        // A frozen emulator ends only once it runs again.
        if (m_sim.Running()) ::kill(m_sim.Pid(), SIGCONT);
        if (!m_shutDown) UnInitDll();
        SimFixture::TearDown();  // the library is gone: no run to wait for
    }

    std::size_t LogLines() const { return ReadLines(m_dir + "/log.txt").size(); }

    void Inject(Fault f) {
        switch (f) {
            case Fault::UsbFrozen:
            case Fault::UdpFrozen:
                ASSERT_EQ(::kill(m_sim.Pid(), SIGSTOP), 0);
                break;
            case Fault::UdpKilled:
                ASSERT_EQ(::kill(m_sim.Pid(), SIGKILL), 0);
                break;
            case Fault::UsbHung:
                ASSERT_TRUE(m_sim.WriteLine("usb-fault 1a2b in-hang"));
                break;
            case Fault::UsbHeld:
                ASSERT_TRUE(m_sim.WriteLine("usb-fault 1a2b in-hold,after=0"));
                break;
        }
    }

    // The run has collected a little: a round of T1, a second of the others.
    static bool Collecting(int type) {
        if (type == 1) {
            int peakBin = 0, lastBin = 0, rounds = 0;
            std::uint64_t peak = 0;
            char name[256];
            return GetT1Status(&peakBin, &lastBin, &peak, &rounds, name) == 0 && rounds >= 1;
        }
        std::uint64_t collected = 0;
        return GetCollectTimes(0, &collected) == 0 && collected >= 1000;
    }

    // The run reads as paused; a T1 run's loop has left its round: the
    // instrument's log shows a ready read after the last frame request and
    // no round started since. A T3 run takes the pause but goes on.
    bool Paused(int type) const {
        if (type == 3) return true;
        bool held = false;
        const auto task = plrn::CPlrnTaskManager::GetInstance()->TryRunningTask(0, &held);
        if (!task || task->State() != plrn::TS_PAUSED) return false;
        if (type != 1) return true;
        bool asked = false;
        for (const std::string& line : ReadLines(m_log)) {
            const std::string r = plrn::test::RequestOf(line);
            if (r.rfind("EB 90 BA", 0) == 0 || r.rfind("EB 90 A0 80", 0) == 0) asked = false;
            if (r.rfind("EB 90 B0 81", 0) == 0) asked = true;
        }
        return asked;
    }

    // The frozen emulator has ended (not yet reaped): its connection went
    // with it, which the library rightly takes for an instrument pulled out.
    // The kernel ends a frozen plrnsim so when its process group (the
    // test's) is orphaned, as when the shell that started the test in the
    // background exits: the group's stopped members get SIGHUP and SIGCONT,
    // and plrnsim quits on SIGHUP.
    bool SimEnded(std::string* how) const {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(m_sim.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == 0)
            return false;
        *how = info.si_code == CLD_EXITED ? "exited with " + std::to_string(info.si_status)
                                          : "killed by signal " + std::to_string(info.si_status);
        return true;
    }

    // Every export that names the failed instrument answers "not ready"
    // (4116) at once; those without a status answer as for no instrument.
    static void ExpectNotReadyEverywhere() {
        int a = 0, b = 0;
        float ns = 0;
        unsigned code = 1;
        struct Row {
            const char* name;
            std::function<int()> call;
        };
        const std::vector<Row> rows = {
            {"GetDevType", [&] { return GetDevType(0, &code); }},
            {"GetConnectionMode", [&] { return GetConnectionMode(0, &a); }},
            {"GetSyncStatus", [] { return GetSyncStatus(0, 0); }},
            {"GetStopStatus", [] { return GetStopStatus(0, 0, 0); }},
            {"GetSignalStatus", [&] { return GetSignalStatus(0, 0, 0, &a, &b); }},
            {"SetStartThreshold", [] { return SetStartThreshold(0, 0, 100); }},
            {"SetStopThreshold", [] { return SetStopThreshold(0, 0, 0, 100); }},
            {"GetStartStopThreshold", [&] { return GetStartStopThreshold(0, 0, 0, &a, &b); }},
            {"SetStartDelay", [] { return SetStartDelay(0, 0, 1.0f); }},
            {"SetStopDelay", [] { return SetStopDelay(0, 0, 0, 1.0f); }},
            {"GetStopDelay", [&] { return GetStopDelay(0, 0, 0, &ns); }},
            {"SetStartImpedence", [] { return SetStartImpedence(0, 1); }},
            {"GetStartImpedence", [&] { return GetStartImpedence(0, 0, &a); }},
            {"SetStopImpedence", [] { return SetStopImpedence(0, 0, 0, 1); }},
            {"GetStopImpedence", [&] { return GetStopImpedence(0, 0, 0, &a); }},
            {"SetStartEdge", [] { return SetStartEdge(0, 1); }},
            {"GetStartEdge", [&] { return GetStartEdge(0, 0, &a); }},
            {"SetStopEdge", [] { return SetStopEdge(0, 0, 0, 1); }},
            {"GetStopEdge", [&] { return GetStopEdge(0, 0, 0, &a); }},
            {"SetStartFreqDiv", [] { return SetStartFreqDiv(0, 2); }},
            {"GetStartFreqDiv", [&] { return GetStartFreqDiv(0, 0, &a); }},
            {"SetGateHLWidth", [] { return SetGateHLWidth(0, 100); }},
            {"GetGateHLWidth", [&] { return GetGateHLWidth(0, &a); }},
            {"SetGateDelay", [] { return SetGateDelay(0, 100); }},
            {"GetGateDelay", [&] { return GetGateDelay(0, &a); }},
            {"SetGateControl", [] { return SetGateControl(0, 1); }},
            {"GetGateControl", [&] { return GetGateControl(0, &a); }},
            {"SetTimeWindowRes", [] { return SetTimeWindowRes(0, 2); }},
            {"GetTimeWindowRes", [&] { return GetTimeWindowRes(0, 0, &a); }},
            {"SetBlockedWindow", [] { return SetBlockedWindow(0, 10.0f); }},
            {"SetT1T3WindowBack", [] { return SetT1T3WindowBack(0, 0, 4); }},
            {"GetT1T3WindowBack", [&] { return GetT1T3WindowBack(0, 0, &a); }},
            {"SetPulseCycle", [] { return SetPulseCycle(0, 0, 200); }},
            {"SetITTRInterval", [] { return SetITTRInterval(0, 0, 5); }},
            {"SetBinSize", [] { return SetBinSize(0, 16); }},
            {"SetG2BinSize", [] { return SetG2BinSize(0, 16); }},
            {"GetTttrDataOverflow", [&] { return GetTttrDataOverflow(0, 0, &a); }},
            {"GetIttrDataOverflow", [&] { return GetIttrDataOverflow(0, 0, &a); }},
            {"StartChannelMapping", [] { return StartChannelMapping(0, 0, 1); }},
            {"SaveConfigParam", [] { return SaveConfigParam(0, 0, 1); }},
            {"EnableT1", [] { return EnableT1(0, 0, 0x1); }},
            {"EnableTTTR", [] { return EnableTTTR(0, 0, 0x1); }},
            {"EnableG2", [] { return EnableG2(0, 0, 0x1); }},
            {"EnableITTR", [] { return EnableITTR(0, 0, 0x1); }},
        };
        for (const Row& r : rows) EXPECT_EQ(r.call(), PLRN_E_NOT_READY) << r.name;
        EXPECT_FALSE(DevConnected(0));
        EXPECT_FALSE(GetBoardConn(0, 0));
        const std::pair<char*, int (*)(char*)> texts[] = {{GetFPGAVersion(0, 0), FreeFPGAString},
                                                          {GetSerialNumber(0), FreeSerialNumberStr},
                                                          {GetPartNumber(0), FreePartNumString}};
        for (const auto& [text, release] : texts) {
            EXPECT_TRUE(text == nullptr || *text == '\0' || std::string(text) == "0") << text;
            if (text != nullptr) release(text);
        }
    }

    bool m_shutDown = false;
};

TEST_P(SilentInstrument, RunEndsLostWithinItsBoundAndTheLibraryLetsGo) {
    const SilenceRow row = GetParam();
    const bool usb = OverUsb(row.fault);
    ASSERT_NO_FATAL_FAILURE(StartInstrument(usb ? "RQ5040,serial=1a2b" : "VN48-4,serial=1a2b", usb));
    const float seconds = row.client == Client::NoStop ? kShortRunS : kLongRunS;
    const int type = TaskType(row);
    ASSERT_EQ(SetStatisticsTime(type, seconds), 0);
    ASSERT_EQ(SetFileMode(type, 1, 0), 0);
    ASSERT_EQ(SetFilePath(0, static_cast<unsigned>(type), m_data.c_str()), 0);
    if (type == 1) {
        ASSERT_EQ(SetT1Interval(0.05f), 0);
        ASSERT_EQ(SetMaxBarValue(4000000000ull), 0);
        ASSERT_EQ(EnableT1(0, 0, 0x1), 0);
    } else if (type == 6) {
        ASSERT_EQ(EnableITTR(0, 0, 0xF), 0);
        ASSERT_EQ(SetITTREndMode(0, 0), 0);
    } else {
        ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
        ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    }
    ASSERT_EQ(StartTask(static_cast<unsigned>(type)), 0);
    ASSERT_TRUE(WaitUntil([&] { return Collecting(type); }, 60s));
    ASSERT_NE(IsTaskCompleted(), 0) << "the run ended before the fault";
    if (row.client == Client::Paused) {
        ASSERT_EQ(PauseTask(), 0);
        ASSERT_TRUE(WaitUntil([&] { return Paused(type); }, 60s))
            << "the run did not pause (a T1 run: or did not ask its instrument meanwhile)";
    }

    const std::size_t linesBefore = LogLines();
    ASSERT_NO_FATAL_FAILURE(Inject(row.fault));
    const auto fault = Clock::now();
    std::this_thread::sleep_for(1s);

    if (row.client == Client::Shutdown) {
        const auto start = Clock::now();
        EXPECT_EQ(UnInitDll(), 0);
        m_shutDown = true;
        const auto took = Clock::now() - start;
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        EXPECT_LT(took, kShutdownBound) << tookMs << " ms";
        EXPECT_LE(LogLines() - linesBefore, kMaxLogLines);
        std::printf("shutdown %lld ms, 1 s after the fault; %zu log lines\n", static_cast<long long>(tookMs),
                    LogLines() - linesBefore);
        return;
    }

    std::atomic<bool> ended{false};
    std::thread stopper;
    if (row.client != Client::NoStop && row.client != Client::Paused && row.client != Client::NoLimit) {
        ASSERT_EQ(StopTask(), 0);
        if (row.client == Client::StopEvery500ms) {
            stopper = std::thread([&ended] {
                while (!ended.load()) {
                    std::this_thread::sleep_for(500ms);
                    StopTask();
                }
            });
        }
    }
    const bool done = WaitUntil([] { return IsTaskCompleted() == 0; }, 60s);
    const auto end = Clock::now();
    ended.store(true);
    if (stopper.joinable()) stopper.join();
    ASSERT_TRUE(done) << "the run did not end";
    std::string how;
    if (row.fault == Fault::UsbFrozen || row.fault == Fault::UdpFrozen) {
        ASSERT_FALSE(SimEnded(&how)) << "the frozen emulator ended (" << how
                                     << ") before the run did: no freeze was tested; was it sent SIGHUP "
                                        "with its process group orphaned (started from a shell that "
                                        "exited meanwhile)?";
    }
    const auto took = end - fault;
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_LT(took, kEndBound) << tookMs << " ms";

    int reason = 0;
    std::uint64_t detail = 99;
    ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
    EXPECT_EQ(reason, PLRN_RUN_END_INSTRUMENT_LOST);
    EXPECT_EQ(detail, 0u);
    // The instrument no longer answers: not connected, and asked about it
    // the library answers at once, nothing more in the log.
    const auto asked = Clock::now();
    ExpectNotReadyEverywhere();
    EXPECT_LT(Clock::now() - asked, 1s);
    std::this_thread::sleep_for(1s);  // the idle library polls meanwhile
    EXPECT_LE(LogLines() - linesBefore, kMaxLogLines);

    const std::size_t lines = LogLines() - linesBefore;
    const auto start = Clock::now();
    EXPECT_EQ(UnInitDll(), 0);
    m_shutDown = true;
    const auto shutdownMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LT(Clock::now() - start, kShutdownBound);
    const auto log = ReadLines(m_dir + "/log.txt");
    EXPECT_TRUE(
        std::any_of(log.begin() + static_cast<std::ptrdiff_t>(std::min(linesBefore, log.size())), log.end(),
                    [](const std::string& l) { return l.find("stopped answering") != std::string::npos; }))
        << "the log does not say that the instrument stopped answering";
    std::printf("run ended %lld ms after the fault, %zu log lines, shutdown %lld ms\n",
                static_cast<long long>(tookMs), lines, static_cast<long long>(shutdownMs));
}

INSTANTIATE_TEST_SUITE_P(Rows, SilentInstrument, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<SilenceRow>& info) {
                             return RowName(info.param);
                         });

}  // namespace
