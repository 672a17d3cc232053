// The task runtime against emulated instruments: the idle counting task,
// hot-plug while idle, and an instrument pulled out during a run (over the
// emulator backend and over libusb on the bridge's kernel bus).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Link.h"
#include "SimFixture.h"
#include "SysInfo.h"
#include "UsbPath.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"
#include "usb/PlrnUsb.h"

using namespace std::chrono_literals;
using plrn::test::Link;
using plrn::test::ReadLines;
using plrn::test::WaitUntil;

namespace {

class SimRuntime : public plrn::test::SimFixture {
protected:
    // The library lives once per process: one case per process (as ctest
    // runs them); its log goes to the test's folder.
    SimRuntime() : SimFixture({.prefix = "plrn-rt-sim", .ownProcess = true, .workIn = true}) {}
    void TearDown() override {
        if (m_dir.empty()) return;  // skipped
        UnInitDll();
        SimFixture::TearDown();
    }
    // Starts the library and waits for discovery to succeed.
    void InitLibrary() {
        ASSERT_EQ(InitDll(), 0);
        ASSERT_TRUE(WaitUntil([] { return InitDev() == 0; }, 120s));
    }
    // Request lines of the emulator's log that read a register (by its bytes).
    std::size_t CountRequests(const std::string& bytes) {
        std::size_t n = 0;
        for (const std::string& line : ReadLines(m_log))
            if (line.find(bytes) != std::string::npos) ++n;
        return n;
    }

    // Changes the instrument's sync and channel rates through the emulator's
    // standard input and follows them into the status getters. The instrument
    // starts with sync 2500000, channel 0 at 1234 and channel 2 at 5678.
    void ExpectChangedCountsFollow(const std::string& serialHex, const std::string& serialText) {
        using Clock = std::chrono::steady_clock;
        const std::string syncRead = "EB 90 B0 88";
        ASSERT_TRUE(WaitUntil(
            [] {
                int sync = 0, stop = 0;
                return GetSyncStatus(0, 0) == 2500000 && GetSignalStatus(0, 0, 2, &sync, &stop) == 0 &&
                       stop == 5678;
            },
            10s));
        auto newCountsShow = [] {
            int sync0 = 0, stop0 = 0, sync2 = 0, stop2 = 0;
            return GetSyncStatus(0, 0) == 4000000 && GetSignalStatus(0, 0, 0, &sync0, &stop0) == 0 &&
                   GetSignalStatus(0, 0, 2, &sync2, &stop2) == 0 && stop0 == 4321 && stop2 == 8765 &&
                   sync0 == 4000000 && sync2 == 4000000;
        };

        // When each status round showed in the emulator's log (its sync read
        // comes first), as seen by sampling the log every few ms.
        std::vector<Clock::time_point> roundSeen;
        std::size_t reads = CountRequests(syncRead);
        auto sample = [&] {
            const std::size_t n = CountRequests(syncRead);
            const auto now = Clock::now();
            for (; reads < n; ++reads) roundSeen.push_back(now);
        };
        // A few rounds before the change, for their spacing.
        const auto limit = Clock::now() + 20s;
        while (roundSeen.size() < 3 && Clock::now() < limit) {
            std::this_thread::sleep_for(5ms);
            sample();
        }
        ASSERT_GE(roundSeen.size(), 3u) << "the idle task polls";

        const auto changed = Clock::now();
        ASSERT_TRUE(m_sim.WriteLine("rates " + serialHex + " sync=4000000 0=4321 2=8765"));
        std::string reply;
        ASSERT_TRUE(m_sim.ReadLine(&reply));
        ASSERT_EQ(reply, "rates set " + serialText);
        // Every status read logged from here on was answered with the new rates.
        sample();
        const std::size_t readsAtReply = reads;

        bool shown = false, checkedFullRound = false;
        Clock::time_point shownAt{};
        while (Clock::now() < limit) {
            if (!shown && newCountsShow()) {
                shown = true;
                shownAt = Clock::now();
            }
            sample();
            if (!checkedFullRound && reads >= readsAtReply + 2) {
                // A round made wholly after the change has ended (the next one
                // has begun): its counts are in the caches now, whatever the
                // time it took.
                checkedFullRound = true;
                EXPECT_TRUE(newCountsShow())
                    << "the first whole round after the change brings the new counts";
            }
            if (shown && checkedFullRound && reads >= readsAtReply + 4) break;
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(shown) << "new counts never showed";
        ASSERT_TRUE(checkedFullRound);

        // Within 300 ms of the change at one round per 100 ms; a loaded machine
        // stretches the rounds, so the bound grows by the longest gap between
        // two rounds seen in the log around the change.
        auto longestGap = Clock::duration::zero();
        for (std::size_t i = 1; i < roundSeen.size(); ++i)
            longestGap = std::max(longestGap, roundSeen[i] - roundSeen[i - 1]);
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(shownAt - changed).count();
        const auto gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count();
        EXPECT_LE(tookMs, 300 + std::max<long long>(gapMs, 100))
            << "new counts took " << tookMs << " ms; longest gap between rounds " << gapMs << " ms";
        // And the exchange rate stays at one round per 100 ms.
        const auto spanMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(roundSeen.back() - roundSeen.front())
                .count();
        EXPECT_LE(roundSeen.size() - 1, static_cast<std::size_t>(spanMs / 100 + 2))
            << roundSeen.size() << " rounds in " << spanMs << " ms";
    }

    // Lines of the library's log so far, and how many lines from line `from`
    // on end with `text`.
    std::size_t LogLines() { return ReadLines(m_dir + "/log.txt").size(); }
    std::size_t LogLinesEndingWith(std::size_t from, const std::string& text) {
        const auto lines = ReadLines(m_dir + "/log.txt");
        std::size_t n = 0;
        for (std::size_t i = from; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            n += l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0 ? 1 : 0;
        }
        return n;
    }
    // The program's link check, `times` times: GetDevType of device 0.
    static void AskDevType(int times, int expected) {
        unsigned type = 0;
        for (int i = 0; i < times; ++i) EXPECT_EQ(GetDevType(0, &type), expected) << i;
    }

    std::string m_log;
};

// The start values of ExpectChangedCountsFollow.
const std::vector<std::string> kCountArgs = {"--sync", "2500000", "--rate", "0=1234", "--rate", "2=5678"};

TEST_F(SimRuntime, IdleTaskKeepsTheStatusCachesFresh) {
    m_log = m_dir + "/sim.log";
    ASSERT_NO_FATAL_FAILURE(StartSim(false, {"--model", "RQ5040,serial=A7", "--sync", "2500000", "--rate",
                                             "0=1234", "--rate", "2=5678", "--log", m_log}));
    InitLibrary();

    // The caches take the instrument's counts without any call of ours.
    ASSERT_TRUE(WaitUntil([] { return GetSyncStatus(0, 0) == 2500000; }, 10s));
    int sync = 0, stop = 0;
    ASSERT_TRUE(WaitUntil([&] { return GetSignalStatus(0, 0, 2, &sync, &stop) == 0 && stop == 5678; }, 10s));
    EXPECT_EQ(GetSignalStatus(0, 0, 0, &sync, &stop), 0);
    EXPECT_EQ(stop, 1234);
    EXPECT_EQ(sync, 2500000);

    // One sync-status read per 100 ms round, not more.
    const std::string syncRead = "EB 90 B0 88";
    const std::size_t first = CountRequests(syncRead);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const std::size_t second = CountRequests(syncRead);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(second, first + 2) << "the idle task polls";
    EXPECT_LE(second - first, static_cast<std::size_t>(ms / 100 + 2)) << "at most one round per 100 ms";
}

// Over each link, an instrument of its own serial (as the emulator's
// command and reply write it).
struct CountsRow {
    Link link;
    const char* model;
    const char* serialHex;
    const char* serialText;
};
const CountsRow kCountsRows[] = {
    {Link::Usb, "RQ5040,serial=A9", "A9", "000000A9"},
    {Link::Udp, "RQ5040,serial=A7", "a7", "000000A7"},
};
void PrintTo(const CountsRow& row, std::ostream* os) {
    *os << plrn::test::LinkText(row.link) << ", " << row.model;
}

class SimRuntimeLink : public SimRuntime, public ::testing::WithParamInterface<CountsRow> {};

INSTANTIATE_TEST_SUITE_P(Links, SimRuntimeLink, ::testing::ValuesIn(kCountsRows),
                         plrn::test::LinkRowName<CountsRow>);

TEST_P(SimRuntimeLink, IdleTaskFollowsCountsChangedWithin300ms) {
    const CountsRow& row = GetParam();
    m_log = m_dir + "/sim.log";
    std::vector<std::string> args = {"--model", row.model, "--log", m_log};
    args.insert(args.end(), kCountArgs.begin(), kCountArgs.end());
    ASSERT_NO_FATAL_FAILURE(StartSim(row.link == Link::Usb, args));
    InitLibrary();
    ExpectChangedCountsFollow(row.serialHex, row.serialText);
}

// Hot-plug of a USB instrument, over each USB backend.
class SimRuntimeUsb : public SimRuntime, public ::testing::WithParamInterface<plrn::test::UsbPath> {
protected:
    void SetUp() override {
        SimRuntime::SetUp();
        if (IsSkipped()) return;
        PLRN_SKIP_UNLESS_USB_PATH_RUNS(GetParam());
    }
    void TearDown() override {
        SimRuntime::TearDown();
        m_rig.Stop();
    }
    // plrnsim on a USB socket with `args`, the library on it.
    void StartUsbInstrument(std::vector<std::string> args) {
        ASSERT_NO_FATAL_FAILURE(
            StartSim(true, std::move(args), [this](const std::string& sock, std::string* error) {
                bool skip = false;
                if (!m_rig.Start(GetParam(), sock, &skip, error)) return false;
                m_rig.SelectForProcess();
                return true;
            }));
        ASSERT_STREQ(plrn::usb::GetBackend()->Name(), m_rig.Libusb() ? "libusb" : "emulator");
        InitLibrary();
    }
    plrn::test::UsbPathRig m_rig;
};

INSTANTIATE_TEST_SUITE_P(Backends, SimRuntimeUsb, PLRN_USB_PATHS);

TEST_P(SimRuntimeUsb, InstrumentPluggedAgainWhileIdleIsUsableAgain) {
    ASSERT_NO_FATAL_FAILURE(StartUsbInstrument({"--model", "RQ5040,serial=A5"}));
    ASSERT_TRUE(DevConnected(0));

    ASSERT_TRUE(m_sim.WriteLine("detach a5"));
    ASSERT_TRUE(WaitUntil([] { return !DevConnected(0); }, 30s));
    int mode = 0;
    EXPECT_EQ(GetRunMode(&mode), 0);
    EXPECT_EQ(mode, 16);

    ASSERT_TRUE(m_sim.WriteLine("attach RQ5040,serial=A5"));
    // Usable again: a setting written and read back, on the same instrument.
    // (Each plug event runs a discovery, which empties the slots while it
    // probes; the round trip is retried until one succeeds.)
    std::string serialText;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!DevConnected(0)) return false;
            char* serial = GetSerialNumber(0);
            serialText = serial == nullptr ? "" : serial;
            FreeSerialNumberStr(serial);
            int startMv = 0, stopMv = 0;
            return serialText == "165" /* 0xA5 */ && SetStartThreshold(0, 0, -1000) == 0 &&
                   GetStartStopThreshold(0, 0, 0, &startMv, &stopMv) == 0 && startMv == -1000;
        },
        10s));
}

// The program's link check asks GetDevType every 700 ms while idle. An
// instrument that is away logs that once, and once that it answers again,
// however often it is asked; each later loss logs once more.
TEST_P(SimRuntimeUsb, LostInstrumentIsLoggedOncePerChange) {
    ASSERT_NO_FATAL_FAILURE(StartUsbInstrument({"--model", "RQ5040,serial=A4"}));
    auto settled = [] { return !plrn::CPlrnDeviceManager::GetInstance()->IsDiscoveryRunning(); };
    // The discovery after the removal has emptied the slot (the instrument
    // reads as not connected from its first failed transfer on, before that).
    auto slotEmpty = [] { return plrn::CPlrnDeviceManager::GetInstance()->Snapshot()->slots[0] == nullptr; };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m_sim.WriteLine("detach a4"));
        ASSERT_TRUE(WaitUntil([&] { return !DevConnected(0) && slotEmpty() && settled(); }, 30s));
        std::size_t from = LogLines();
        AskDevType(20, 4119);
        EXPECT_EQ(LogLinesEndingWith(from, ":CPlrnDeviceManager DeviceType Device is nullptr"), 1u);
        EXPECT_EQ(LogLinesEndingWith(from, ":222222: no instrument answers at device 0"), 1u);

        ASSERT_TRUE(m_sim.WriteLine("attach RQ5040,serial=A4"));
        ASSERT_TRUE(WaitUntil([&] { return DevConnected(0) && settled(); }, 30s));
        from = LogLines();
        AskDevType(20, 0);
        EXPECT_EQ(LogLinesEndingWith(from, ":CPlrnDeviceManager DeviceType device 0 answers again"), 1u);
        EXPECT_EQ(LogLinesEndingWith(from, "Device is nullptr"), 0u);
        EXPECT_EQ(LogLinesEndingWith(from, ":222222: no instrument answers at device 0"), 0u);
    }
}

// The same for an Ethernet instrument that stops answering and comes back on
// its address: once a few exchanges in a row got nothing back it counts as
// not answering (said once in the log); asked again and again, the library
// answers at once without touching it or writing a line, until InitDev
// finds it again.
TEST_F(SimRuntime, SilentEthernetInstrumentIsLoggedOncePerChange) {
    // The end of the line that says the instrument stopped answering.
    const std::string silentLine = "got nothing back); it is not used until it is found again";
    ASSERT_NO_FATAL_FAILURE(StartSim(false, {"--model", "RQ5040,serial=A3"}));
    const std::string address = "127.0.0.1:" + std::to_string(m_sim.UdpPort());
    InitLibrary();
    std::string error;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Counted from before the emulator goes: the library may find the
        // silence while the emulator is still ending.
        std::size_t from = LogLines();
        m_sim.Stop();
        unsigned type = 0;
        // The idle library's own polls find it within a few reply waits; the
        // line follows the mark.
        ASSERT_TRUE(WaitUntil([] { return !DevConnected(0); }, 10s));
        ASSERT_TRUE(WaitUntil([&] { return LogLinesEndingWith(from, silentLine) > 0; }, 10s));
        const auto asked = std::chrono::steady_clock::now();
        AskDevType(4, 4116);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
        EXPECT_EQ(LogLinesEndingWith(from, silentLine), 1u);
        EXPECT_LE(LogLinesEndingWith(from, ":222222: no instrument answers at device 0"), 1u);

        ASSERT_TRUE(m_sim.Start({"--udp", address, "--model", "RQ5040,serial=A3"}, &error)) << error;
        ASSERT_TRUE(WaitUntil([] { return InitDev() == 0; }, 60s));
        from = LogLines();
        ASSERT_TRUE(WaitUntil([&] { return GetDevType(0, &type) == 0; }, 30s));
        AskDevType(4, 0);
        EXPECT_TRUE(DevConnected(0));
        EXPECT_EQ(LogLinesEndingWith(from, "LoadDeviceType Error"), 0u);
        EXPECT_EQ(LogLinesEndingWith(from, ":222222: no instrument answers at device 0"), 0u);
    }
}

TEST_P(SimRuntimeUsb, InstrumentPulledOutDuringARunEndsTheRun) {
    ASSERT_NO_FATAL_FAILURE(StartUsbInstrument({"--model", "RQ5040,serial=A6", "--rate", "1e4"}));

    const std::string data = m_dir + "/data";
    ASSERT_EQ(SetStatisticsTime(2, 600.0f), 0);
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    ASSERT_EQ(SetFileMode(2, 1, 0), 0);
    ASSERT_EQ(SetFilePath(0, 2, data.c_str()), 0);
    ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
    ASSERT_EQ(StartTask(2), 0);
    int mode = 0;
    ASSERT_EQ(GetRunMode(&mode), 0);
    ASSERT_EQ(mode, 2);
    uint64_t ms = 0;
    ASSERT_TRUE(WaitUntil([&] { return GetCollectTimes(0, &ms) == 0 && ms > 200; }, 30s));

    ASSERT_TRUE(m_sim.WriteLine("detach a6"));
    // The run ends by itself and the library returns to idle.
    ASSERT_TRUE(WaitUntil([] { return IsTaskCompleted() == 0; }, 60s));
    // Whoever sees the end sees the instrument lost, before discovery has
    // run: a program must not take the end for a completed run.
    EXPECT_FALSE(DevConnected(0)) << "the run ended by the unplug";
    ASSERT_TRUE(WaitUntil([&] { return GetRunMode(&mode) == 0 && mode == 16; }, 30s));
    // The deferred discovery ran after the run: the instrument is gone.
    ASSERT_TRUE(WaitUntil([] { return !DevConnected(0); }, 30s));
    // Plugged in again, it comes back.
    ASSERT_TRUE(m_sim.WriteLine("attach RQ5040,serial=A6"));
    ASSERT_TRUE(WaitUntil([] { return DevConnected(0); }, 30s));
}

TEST_F(SimRuntime, UnInitDllDuringARunStopsItAndEndsEveryThread) {
    ASSERT_NO_FATAL_FAILURE(StartSim(true, {"--model", "RQ5080,serial=A8", "--rate", "1e4"}));
    // The USB access layer (with its connection to the emulated bus) comes
    // and goes with the library as well.
    plrn::test::StartAndJoinOneThread();  // runtime helpers (sanitizers) start with the first thread
    const int before = plrn::ProcessThreadCount();
    InitLibrary();

    const std::string data = m_dir + "/data";
    ASSERT_EQ(SetStatisticsTime(2, 600.0f), 0);
    ASSERT_EQ(SetFileMode(2, 1, 0), 0);
    ASSERT_EQ(SetFilePath(0, 2, data.c_str()), 0);
    ASSERT_EQ(EnableTTTR(0, 0, 0x3), 0);
    ASSERT_EQ(StartTask(2), 0);
    uint64_t ms = 0;
    ASSERT_TRUE(WaitUntil([&] { return GetCollectTimes(0, &ms) == 0 && ms > 200; }, 30s));

    EXPECT_EQ(UnInitDll(), 0);
    EXPECT_TRUE(WaitUntil([&] { return plrn::ProcessThreadCount() == before; }, 2s))
        << plrn::ProcessThreadCount() << " threads, " << before << " before";
    EXPECT_EQ(InitDll(), 4115);
}

}  // namespace
