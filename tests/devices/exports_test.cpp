// The device exports against an emulated instrument on the UDP face: status
// codes of the check order, unit conversions, and the exact register writes
// seen in the emulator's request log. One emulator per model, restarted on
// the same port, so the library's one device manager follows it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimProcess.h"
#include "eth/PlrnDeviceDriverEth.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"
#include "runtime/PlrnTask.h"
#include "runtime/PlrnTaskManager.h"

namespace plrn::test {
namespace {

// Request bytes of a log line ("udp 00005040 EB 90 A0 89 00 00 0E 66").
std::string RequestOf(const std::string& line) {
    // Splits the line at its first two spaces: for "udp 00005040 EB 90 A0 89 00 00 0E 66" the
    // first space follows "udp" and the second follows the eight-digit field, so everything from
    // "EB" onward is returned. A line with fewer than two spaces yields an empty string.
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    return second == std::string::npos ? std::string() : line.substr(second + 1);
}

// Characters 6 and 7 are the third byte of a request, so "EB 90 A0 89 ..." counts as a write while
// a read such as "EB 90 B0 CA" does not. Anything shorter than 8 characters is never a write.
bool IsWrite(const std::string& request) { return request.size() >= 8 && request.compare(6, 2, "A0") == 0; }

// The emulator process, its log, its directory and its UDP port are static and shared by every
// test, because gtest builds a new fixture for each test. Each test calls UseModel first, then
// drives the exported C functions and compares their statuses and the logged requests.
class DeviceExports : public ::testing::Test {
protected:
    // Binding to port 0 lets the system pick the library's local port. The USB emulator variable
    // points at a path in the temporary directory that nothing in the suite creates until a USB
    // case sets another one.
    static void SetUpTestSuite() {
        s_dir = MakeTempDir("plrn-devexports");
        s_log = s_dir + "/requests.log";
        setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
        setenv("PLRN_USB_EMULATOR", (s_dir + "/no-usb.sock").c_str(), 1);
    }
    static void TearDownTestSuite() {
        // UnInitDll runs before the emulator is destroyed and before the directory holding its
        // socket and log is removed.
        UnInitDll();
        s_sim.reset();
        RemoveTree(s_dir);
    }

    // Runs the emulator with one model on the suite's port and (re)discovers
    // it; with `usb` on the USB face instead (the Ethernet device is then an
    // address nobody answers, so a case over USB comes last in a process).
    void UseModel(const std::string& model, bool usb = false) {
        // The previous emulator is stopped and its log deleted, so request indices in the new log
        // start from zero for the new model.
        if (s_sim) s_sim->Stop();
        std::remove(s_log.c_str());
        s_sim = std::make_unique<SimProcess>();
        std::string error;
        if (usb) {
            const std::string sock = s_dir + "/usb.sock";
            ASSERT_TRUE(s_sim->Start({"--usb", sock, "--model", model, "--log", s_log}, &error)) << error;
            setenv("PLRN_USB_EMULATOR", sock.c_str(), 1);
            setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
        } else {
            // The first start passes port 0 and records the port the emulator got. Later starts
            // reuse that port, so PLRN_ETH_DEVICE, which is set only once, stays valid for the
            // library's single device manager.
            const std::string port = s_port ? std::to_string(s_port) : "0";
            ASSERT_TRUE(
                s_sim->Start({"--udp", "127.0.0.1:" + port, "--model", model, "--log", s_log}, &error))
                << error;
            if (s_port == 0) {
                s_port = s_sim->UdpPort();
                setenv("PLRN_ETH_DEVICE", ("127.0.0.1:" + std::to_string(s_port)).c_str(), 1);
            }
        }
        // InitDll is called on every model change and must return 0 each time.
        ASSERT_EQ(InitDll(), 0);
        CPlrnDeviceManager* m = CPlrnDeviceManager::GetInstance();
        // Discovered already in this process: forget it, so that the new
        // instrument is found. Like the application, try again after a
        // failed discovery (a reply lost on a loaded machine).
        if (m->IsInitialized()) m->InvalidateDiscovery();
        // The status starts at -1 so the loop runs at least once. It makes up to 20 attempts and
        // stops at the first 0.
        int status = -1;
        for (int attempt = 0; attempt < 20 && status != 0; ++attempt) {
            // The manager is initialized again only when it is not already initialized, that is,
            // after InvalidateDiscovery or after an attempt that left it uninitialized.
            if (!m->IsInitialized()) m->InitDev();
            status = InitDev();
        }
        ASSERT_EQ(status, 0);
        // Device 0 must report mode 1 over USB and mode 2 over UDP. The RQ5040 table's "connection
        // mode" row checks the same 2 through the export.
        ASSERT_EQ(m->GetConnectionMode(0), usb ? 1 : 2);
        // Generous reply waits for the table's exchanges.
        if (!usb) {
            // dynamic_cast gives null if device 0's driver is not the Ethernet one, and the
            // assertion stops the test there.
            auto* eth = dynamic_cast<CPlrnDeviceDriverEth*>(m->GetDevice(0)->Driver().get());
            ASSERT_NE(eth, nullptr);
            eth->SetReplyTimeout(2000);
        }
    }

    // Gives one entry per log line, in file order, so an index into this list is a position in the
    // log. The marks taken by RunTable depend on that.
    std::vector<std::string> Requests() {
        std::vector<std::string> out;
        for (const std::string& line : ReadLines(s_log)) out.push_back(RequestOf(line));
        return out;
    }
    // Whether the current row's call sent this request; the library's own
    // status polling may send reads of its own in between.
    bool RowSent(const std::string& request) {
        // The scan starts at m_RowMark, which RunTable sets before each call. A check therefore
        // sees the requests of its own row and anything logged after it, but nothing from earlier
        // rows.
        const auto all = Requests();
        for (std::size_t i = m_RowMark; i < all.size(); ++i)
            if (all[i] == request) return true;
        return false;
    }
    // Only writes are kept, so reads that the library's polling interleaves cannot disturb the
    // exact comparison with a row's expected writes.
    std::vector<std::string> WritesSince(std::size_t mark) {
        std::vector<std::string> out;
        const auto all = Requests();
        for (std::size_t i = mark; i < all.size(); ++i)
            if (IsWrite(all[i])) out.push_back(all[i]);
        return out;
    }

    // A row's call result is compared with status. The writes logged since the row began must
    // equal writes exactly, in order, and an empty list means no write at all. The optional check
    // runs last.
    struct Row {
        const char* name;
        std::function<int()> call;
        int status;
        std::vector<std::string> writes;  // exact write forms, in order
        std::function<void()> check = nullptr;
    };

    void RunTable(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            // The mark is taken before the call, so every request the call causes lies at or after
            // it.
            const std::size_t mark = Requests().size();
            m_RowMark = mark;
            EXPECT_EQ(r.call(), r.status);
            // A command gets no reply: its log line may come a moment later.
            if (!r.writes.empty())
                WaitUntil([&] { return WritesSince(mark).size() >= r.writes.size(); },
                          std::chrono::seconds(10));
            // WaitUntil's result above is ignored. A shortfall, a surplus or a different order of
            // writes is reported here instead.
            EXPECT_EQ(WritesSince(mark), r.writes);
            if (r.check) r.check();
        }
    }

    void Vn3820WithBoards013(bool usb);

    // Only RunTable sets this, and RowSent and nothingTo read it.
    std::size_t m_RowMark = 0;
    static inline std::string s_dir, s_log;
    static inline std::uint16_t s_port = 0;
    static inline std::unique_ptr<SimProcess> s_sim;
};

TEST_F(DeviceExports, Rq5040) {
    // boards=0 gives a model with board 0 only, so the rows that name board 1 expect 4128, the
    // same status as board 8.
    UseModel("RQ5040,serial=5040,boards=0");
    int a = 0, b = 0;
    float ns = 0;
    unsigned type = 0;
    // NaN is passed where a delay or window length is expected. Those rows expect 4099, the same
    // status as values beyond the range.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Rows run in order against one instrument and share a, b, ns and type. A getter in a check
    // therefore reads back what its own row just set.
    RunTable({
        {"start threshold -1000 mV",
         [] { return SetStartThreshold(0, 0, -1000); },
         0,
         {"EB 90 A0 89 00 00 0E 66"},
         [&] {
             // With channel 0 the start threshold comes back in a.
             EXPECT_EQ(GetStartStopThreshold(0, 0, 0, &a, &b), 0);
             EXPECT_EQ(a, -1000);
         }},
        {"start threshold 1000 mV reads back",
         [] { return SetStartThreshold(0, 0, 1000); },
         0,
         {"EB 90 A0 89 00 00 01 9A"},
         [&] {
             EXPECT_EQ(GetStartStopThreshold(0, 0, 0, &a, &b), 0);
             EXPECT_EQ(a, 1000);
         }},
        {"threshold out of range", [] { return SetStartThreshold(0, 0, 3001); }, 4099, {}},
        {"device index 9", [] { return SetStartThreshold(9, 0, 0); }, 4119, {}},
        {"board 8", [] { return SetStartThreshold(0, 8, 0); }, 4128, {}},
        {"board 1 of a one-board model", [] { return SetStartThreshold(0, 1, 0); }, 4128, {}},
        {"stop threshold ch 3",
         [] { return SetStopThreshold(0, 0, 3, 500); },
         0,
         {"EB 90 A0 39 00 00 00 CD"}},
        {"stop threshold ch 4 beyond the slots", [] { return SetStopThreshold(0, 0, 4, 0); }, 4121, {}},
        {"stop threshold board 9", [] { return SetStopThreshold(0, 9, 0, 0); }, 4128, {}},
        {"stop threshold ch 17", [] { return SetStopThreshold(0, 0, 17, 0); }, 4121, {}},
        {"stop delay 2000 ns before the index", [] { return SetStopDelay(9, 0, 0, 2000.0f); }, 4099, {}},
        {"stop delay NaN", [&] { return SetStopDelay(0, 0, 0, nan); }, 4099, {}},
        {"stop delay -6.5 ns",
         [] { return SetStopDelay(0, 0, 1, -6.5f); },
         0,
         {"EB 90 A0 1A 80 05 DC 01"},
         [&] {
             // The delay reads back as exactly -6.5 although it went out as register bytes.
             EXPECT_EQ(GetStopDelay(0, 0, 1, &ns), 0);
             EXPECT_FLOAT_EQ(ns, -6.5f);
         }},
        {"start delay -6.5 ns", [] { return SetStartDelay(0, 0, -6.5f); }, 0, {"EB 90 A0 8A 80 09 C4 01"}},
        {"start delay out of range", [] { return SetStartDelay(9, 0, 1500.0f); }, 4099, {}},
        {"start impedance",
         [] { return SetStartImpedence(0, 1); },
         0,
         {"EB 90 A0 86 00 00 00 01"},
         [&] {
             EXPECT_EQ(GetStartImpedence(0, 0, &a), 0);
             EXPECT_EQ(a, 1);
         }},
        {"start impedance 2", [] { return SetStartImpedence(0, 2); }, 4099, {}},
        {"stop impedance ch 2",
         [] { return SetStopImpedence(0, 0, 2, 1); },
         0,
         {"EB 90 A0 26 00 00 00 01"},
         [&] {
             EXPECT_EQ(GetStopImpedence(0, 0, 2, &a), 0);
             EXPECT_EQ(a, 1);
         }},
        {"start edge",
         [] { return SetStartEdge(0, 1); },
         0,
         {"EB 90 A0 8E 00 00 00 01"},
         [&] {
             EXPECT_EQ(GetStartEdge(0, 0, &a), 0);
             EXPECT_EQ(a, 1);
         }},
        {"stop edge ch 3",
         [] { return SetStopEdge(0, 0, 3, 1); },
         0,
         {"EB 90 A0 3E 00 00 00 01"},
         [&] {
             EXPECT_EQ(GetStopEdge(0, 0, 3, &a), 0);
             EXPECT_EQ(a, 1);
         }},
        {"stop edge 2", [] { return SetStopEdge(0, 0, 3, 2); }, 4099, {}},
        {"freq div 3", [] { return SetStartFreqDiv(0, 3); }, 4099, {}},
        {"freq div 4",
         [] { return SetStartFreqDiv(0, 4); },
         0,
         {"EB 90 A0 D1 00 00 00 04"},
         [&] {
             EXPECT_EQ(GetStartFreqDiv(0, 0, &a), 0);
             EXPECT_EQ(a, 4);
         }},
        {"gate width 95 ns",
         [] { return SetGateHLWidth(0, 95); },
         0,
         {"EB 90 A0 D3 00 00 00 09"},
         [&] {
             // The getter returns 9, the same value as the written byte, not the 95 that was
             // passed in.
             EXPECT_EQ(GetGateHLWidth(0, &a), 0);
             EXPECT_EQ(a, 9);
         }},
        {"gate delay 95 ns", [] { return SetGateDelay(0, 95); }, 0, {"EB 90 A0 D4 00 00 00 09"}},
        {"gate control 3", [] { return SetGateControl(0, 3); }, 4099, {}},
        {"gate control 2",
         [] { return SetGateControl(0, 2); },
         0,
         {"EB 90 A0 D5 00 00 00 02"},
         [&] {
             EXPECT_EQ(GetGateControl(0, &a), 0);
             EXPECT_EQ(a, 2);
         }},
        {"window code 26", [] { return SetTimeWindowRes(0, 26); }, 4099, {}},
        {"window code 2",
         [] { return SetTimeWindowRes(0, 2); },
         0,
         {"EB 90 A0 82 00 00 00 02"},
         [&] {
             // Code 2 stays set for the next row, which the blocked-window rows rely on: 1024 ns
             // is accepted at code 2 and 1025 ns is refused.
             EXPECT_EQ(GetTimeWindowRes(0, 0, &a), 0);
             EXPECT_EQ(a, 2);
         }},
        {"blocked window 1024 ns at code 2",
         [] { return SetBlockedWindow(0, 1024.0f); },
         0,
         {"EB 90 A0 87 00 03 E8 00"}},
        {"blocked window 1025 ns", [] { return SetBlockedWindow(0, 1025.0f); }, 4099, {}},
        {"blocked window NaN", [&] { return SetBlockedWindow(0, nan); }, 4099, {}},
        {"pulse cycle 100 us", [] { return SetPulseCycle(0, 0, 100); }, 0, {"EB 90 A0 D2 00 01 86 A0"}},
        {"pulse cycle 99 us", [] { return SetPulseCycle(0, 0, 99); }, 4099, {}},
        {"ITTR interval 0", [] { return SetITTRInterval(0, 0, 0); }, 4099, {}},
        {"ITTR interval 5", [] { return SetITTRInterval(0, 0, 5); }, 0, {"EB 90 A0 D2 00 00 00 05"}},
        {"bin size on an RQ model", [] { return SetBinSize(0, 64); }, 0, {}},
        {"save configuration", [] { return SaveConfigParam(0, 0, 7); }, 0, {"EB 90 A0 E0 00 00 00 07"}},
        {"null stop delay output", [] { return GetStopDelay(0, 0, 0, nullptr); }, 4118, {}},
        {"null type output", [] { return GetDevType(0, nullptr); }, 4118, {}},
        {"null mode output", [] { return GetConnectionMode(0, nullptr); }, 4118, {}},
        {"null gate output", [] { return GetGateDelay(0, nullptr); }, 4118, {}},
        {"null status outputs", [&] { return GetSignalStatus(0, 0, 0, &a, nullptr); }, 4118, {}},
        {"device type", [&] { return GetDevType(0, &type); }, 0, {}, [&] { EXPECT_EQ(type, 0x5040u); }},
        {"device type index 8", [&] { return GetDevType(8, &type); }, 4119, {}},
        {"connection mode", [&] { return GetConnectionMode(0, &a); }, 0, {}, [&] { EXPECT_EQ(a, 2); }},
        {"stop status ch 4 beyond the slots", [] { return GetStopStatus(0, 0, 4); }, 4121, {}},
        {"TTTR overflow",
         [&] { return GetTttrDataOverflow(0, 0, &a); },
         0,
         {},
         [&] { EXPECT_TRUE(RowSent("EB 90 B0 CA")); }},
        {"ITTR overflow",
         [&] { return GetIttrDataOverflow(0, 0, &a); },
         0,
         {},
         [&] { EXPECT_TRUE(RowSent("EB 90 B0 CB")); }},
        {"overflow board 1", [&] { return GetIttrDataOverflow(0, 1, &a); }, 4128, {}},
        {"aux flag cleared before a run",
         [] { return CPlrnDeviceManager::GetInstance()->PrepareForRun(0) ? 0 : -1; },
         0,
         {"EB 90 A0 F5 00 00 00 00"}},
    });
    // Every getter refuses a null output before anything else.
    const std::function<int()> nullOutputs[] = {
        [] { return GetConnectionMode(0, nullptr); },
        [] { return GetDevType(9, nullptr); },
        [] { return GetSignalStatus(9, 0, 0, nullptr, nullptr); },
        [] { return GetStopDelay(9, 0, 0, nullptr); },
        [&] { return GetStartStopThreshold(9, 0, 0, &a, nullptr); },
        [] { return GetStartImpedence(9, 0, nullptr); },
        [] { return GetStopImpedence(9, 0, 0, nullptr); },
        [] { return GetStartEdge(9, 0, nullptr); },
        [] { return GetStopEdge(9, 0, 0, nullptr); },
        [] { return GetStartFreqDiv(9, 0, nullptr); },
        [] { return GetGateHLWidth(9, nullptr); },
        [] { return GetGateDelay(9, nullptr); },
        [] { return GetGateControl(9, nullptr); },
        [] { return GetTimeWindowRes(9, 0, nullptr); },
        [] { return GetT1T3WindowBack(9, 0, nullptr); },
        [] { return GetTttrDataOverflow(9, 0, nullptr); },
        [] { return GetIttrDataOverflow(9, 0, nullptr); },
    };
    // Each of the 17 calls must return 4118. Most pass device index 9, which elsewhere yields
    // 4119, so the null check has to come before the index check.
    for (const auto& call : nullOutputs) EXPECT_EQ(call(), 4118);

    // Index 8 is expected to count as connected here and in GetBoardConn below, while index 1 is
    // not.
    EXPECT_TRUE(DevConnected(8));
    EXPECT_TRUE(DevConnected(0));
    EXPECT_FALSE(DevConnected(1));
    EXPECT_TRUE(GetBoardConn(8, 0));
    EXPECT_TRUE(GetBoardConn(0, 0));
    EXPECT_FALSE(GetBoardConn(0, 1));
    // The model option serial=5040 comes back as "20544", the decimal form of 0x5040. The string
    // must be released with FreeSerialNumberStr.
    char* serial = GetSerialNumber(0);
    ASSERT_NE(serial, nullptr);
    EXPECT_STREQ(serial, "20544");
    FreeSerialNumberStr(serial);
    // An index with no device still returns a string, "0", and it is freed the same way.
    serial = GetSerialNumber(3);
    EXPECT_STREQ(serial, "0");
    FreeSerialNumberStr(serial);
    EXPECT_EQ(GetPartNumber(8), nullptr);
    // Board 0 gives a non-empty version. The absent board 1 gives an empty string rather than
    // null, and both are freed with FreeFPGAString.
    char* fw = GetFPGAVersion(0, 0);
    ASSERT_NE(fw, nullptr);
    EXPECT_GT(std::string(fw).size(), 0u);
    FreeFPGAString(fw);
    fw = GetFPGAVersion(0, 1);
    EXPECT_STREQ(fw, "");
    FreeFPGAString(fw);
}

TEST_F(DeviceExports, Vn48x16) {
    // No boards option is given. Only board 0 is used below, and channel 16 is refused with 4121.
    UseModel("VN48-16,serial=4816");
    int a = 0;
    float ns = 0;
    unsigned type = 0;
    RunTable({
        {"stop edge ch 12 through the second bank",
         [] { return SetStopEdge(0, 0, 12, 1); },
         0,
         {"EB 90 A0 44 00 00 00 01"},
         [&] {
             EXPECT_EQ(GetStopEdge(0, 0, 12, &a), 0);
             EXPECT_EQ(a, 1);
         }},
        {"stop threshold ch 12 -1000 mV",
         [] { return SetStopThreshold(0, 0, 12, -1000); },
         0,
         {"EB 90 A0 41 00 00 0E 66"}},
        {"start delay -6.5 ns: 5 ns steps",
         [] { return SetStartDelay(0, 0, -6.5f); },
         0,
         {"EB 90 A0 8A 80 05 DC 01"}},
        {"stop delay ch 9 -6.5 ns: 4 ns steps",
         [] { return SetStopDelay(0, 0, 9, -6.5f); },
         0,
         {"EB 90 A0 12 80 09 C4 01"},
         [&] {
             EXPECT_EQ(GetStopDelay(0, 0, 9, &ns), 0);
             EXPECT_FLOAT_EQ(ns, -6.5f);
         }},
        {"stop impedance ch 15",
         [] { return SetStopImpedence(0, 0, 15, 1); },
         0,
         {"EB 90 A0 73 00 00 00 01"}},
        {"gate width 95 ns: 8 ns steps",
         [] { return SetGateHLWidth(0, 95); },
         0,
         {"EB 90 A0 D3 00 00 00 0B"}},
        {"bin size 0", [] { return SetBinSize(0, 0); }, 4099, {}},
        {"bin size maximum", [] { return SetBinSize(0, 0x100000); }, 0, {"EB 90 A0 95 00 10 00 00"}},
        {"g2 bin size", [] { return SetG2BinSize(0, 16); }, 0, {"EB 90 A0 95 00 00 00 10"}},
        {"window back too large", [] { return SetT1T3WindowBack(0, 3, 0x40000); }, 4099, {}},
        {"window back 400 to board 0",
         [] { return SetT1T3WindowBack(0, 3, 400); },
         0,
         {"EB 90 A0 93 00 00 00 64"},
         [&] {
             // Setting 400 writes byte 0x64, which is 100, and the getter reads back 100 for board
             // 0.
             EXPECT_EQ(GetT1T3WindowBack(0, 0, &a), 0);
             EXPECT_EQ(a, 100);
         }},
        {"channel mapping 2", [] { return StartChannelMapping(0, 0, 2); }, 4099, {}},
        {"channel mapping low byte 1",
         [] { return StartChannelMapping(0, 0, 0x101); },
         0,
         {"EB 90 A0 90 00 00 00 01"}},
        {"freq div: not on this model", [] { return SetStartFreqDiv(0, 2); }, 0, {}},
        {"ch 16 beyond the slots", [] { return SetStopThreshold(0, 0, 16, 0); }, 4121, {}},
        {"device type", [&] { return GetDevType(0, &type); }, 0, {}, [&] { EXPECT_EQ(type, 22u); }},
    });
}

// A threshold reads back as the millivolts that were set, over the whole
// range, although the instrument holds steps of about 2.44 mV (2000 mV and
// 1999 mV are both code 819): on the start input, on a stop channel and, on
// the VN48 family, on a channel of the second register bank.
TEST_F(DeviceExports, ThresholdsReadBackAsSet) {
    // Each model lists the stop channels to try. The VN48 entry uses channel 12, which the Vn48x16
    // table writes through the second register bank.
    struct Model {
        const char* name;
        std::vector<unsigned> channels;
    };
    const Model models[] = {{"RQ5040,serial=5040,boards=0", {0, 3}}, {"VN48-16,serial=4816", {0, 12}}};
    // The list covers both ends of the range and steps near zero. It includes 1999 and 2000, which
    // share one code, so reading back the value that was set needs more than the code.
    const int values[] = {-2000, -1999, -1000, -3, -1, 0, 1, 3, 1000, 1999, 2000, 2001, 2999, 3000};
    for (const Model& m : models) {
        SCOPED_TRACE(m.name);
        UseModel(m.name);
        for (const unsigned ch : m.channels) {
            for (const int mV : values) {
                SCOPED_TRACE(std::to_string(mV) + " mV, channel " + std::to_string(ch));
                // The start threshold is set again on each pass, so both readings are checked
                // against the same value at once.
                ASSERT_EQ(SetStartThreshold(0, 0, mV), 0);
                ASSERT_EQ(SetStopThreshold(0, 0, ch, mV), 0);
                int start = 0, stop = 0;
                ASSERT_EQ(GetStartStopThreshold(0, 0, static_cast<int>(ch), &start, &stop), 0);
                EXPECT_EQ(start, mV);
                EXPECT_EQ(stop, mV);
            }
        }
    }
}

// A VN3820 whose boards 2 and 4 to 7 are not there: the calls that act on
// every board write the present boards only (once each, a write that is not
// answered is never waited for) and succeed when they took the value; a
// call that names an absent board is refused without an exchange.
void DeviceExports::Vn3820WithBoards013(bool usb) {
    // Boards 0, 1 and 3 exist. The USB variant also points the Ethernet device at an address with
    // no emulator.
    UseModel("VN3820,serial=3820,boards=0+1+3", usb);
    int a = 0;
    // Builds the expected write for each present board, in the order 0, 1, 3. The digit after "EB
    // 9" is the board, so the form for board 3 begins "EB 93 A0".
    auto present = [](const std::string& tail) {
        std::vector<std::string> out;
        for (int b : {0, 1, 3}) out.push_back("EB 9" + std::to_string(b) + " A0 " + tail);
        return out;
    };
    // Returns a check that fails on any request logged since the row mark that starts with "EB
    // 9<board> ". rfind(form, 0) == 0 is the starts-with test.
    auto nothingTo = [this](int board) {
        return [this, board] {
            const std::string form = "EB 9" + std::to_string(board) + " ";
            const auto all = Requests();
            for (std::size_t i = m_RowMark; i < all.size(); ++i)
                EXPECT_NE(all[i].rfind(form, 0), 0u) << all[i];
        };
    };
    // The first four rows expect 4120 for calls that succeed on the other models, including a
    // start threshold call on board 9, whose index would otherwise give 4128.
    RunTable({
        {"start threshold: not on VN3820 before the board",
         [] { return SetStartThreshold(0, 9, 0); },
         4120,
         {}},
        {"stop threshold", [] { return SetStopThreshold(0, 0, 0, 0); }, 4120, {}},
        {"start impedance", [] { return SetStartImpedence(0, 1); }, 4120, {}},
        {"start edge getter", [&] { return GetStartEdge(0, 0, &a); }, 4120, {}},
        {"stop delay board 7 ch 7: absent, refused at once",
         [] { return SetStopDelay(0, 7, 7, 1.0f); },
         4128,
         {},
         nothingTo(7)},
        {"stop delay board 3 ch 7",
         [] { return SetStopDelay(0, 3, 7, 1.0f); },
         0,
         {"EB 93 A0 7A 00 03 E8 00"}},
        {"stop delay board 7 ch 8: the absent board first",
         [] { return SetStopDelay(0, 7, 8, 1.0f); },
         4128,
         {}},
        {"stop delay board 3 ch 8", [] { return SetStopDelay(0, 3, 8, 1.0f); }, 4121, {}},
        {"start delay board 2: absent", [] { return SetStartDelay(0, 2, 1.0f); }, 4128, {}, nothingTo(2)},
        {"pulse cycle board 2: absent", [] { return SetPulseCycle(0, 2, 200); }, 4128, {}, nothingTo(2)},
        {"data overflow of board 2: absent, nothing read",
         [&] {
             // a is preset to -1 so the check can prove the refused getter left its output
             // untouched.
             a = -1;
             return GetTttrDataOverflow(0, 2, &a);
         },
         4128,
         {},
         [&] {
             EXPECT_EQ(a, -1);
             // The factory is called and its result run at once, inside this row's check.
             nothingTo(2)();
         }},
        {"freq div: the present boards", [] { return SetStartFreqDiv(0, 8); }, 0, present("D1 00 00 00 08")},
        {"window resolution: the present boards", [] { return SetTimeWindowRes(0, 7); }, 0,
         present("82 00 00 00 07")},
        {"T1 interval: the present boards, once each", [] { return SetT1Interval(0.25f); }, 0,
         present("83 00 00 00 FA")},
        {"gate width 95 ns", [] { return SetGateHLWidth(0, 95); }, 0, {"EB 90 A0 D3 00 00 00 09"}},
    });
    // The all-boards writes leave board 3 reporting code 7. Boards 2 and 8 stay unconnected.
    EXPECT_TRUE(GetBoardConn(0, 3));
    EXPECT_FALSE(GetBoardConn(0, 2));
    EXPECT_FALSE(GetBoardConn(0, 8));
    int code = 0;
    EXPECT_EQ(GetTimeWindowRes(0, 3, &code), 0);
    EXPECT_EQ(code, 7);
}

// Runs the shared VN3820 body over UDP, before the USB case that must come last.
TEST_F(DeviceExports, Vn3820WithBoards013OverUdp) { Vn3820WithBoards013(false); }

// A task that runs until it is stopped.
class HoldTask : public CPlrnTask {
public:
    // Run marks the task running, polls the stop flag every 2 ms, then calls FinishRun. Stop only
    // sets the flag, and StopDevice reports success without any exchange.
    explicit HoldTask(const TaskConfig& c) : CPlrnTask(c) {}
    void Run() override {
        m_State.store(TS_RUNNING);
        while (!m_bStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        FinishRun();
    }
    void Stop() override { m_bStop.store(true); }
    bool StopDevice() override { return true; }

private:
    // The flag is atomic because Stop is called from a thread other than the one in Run.
    std::atomic<bool> m_bStop{false};
};

TEST_F(DeviceExports, WhileARunStreams) {
    // RQ5080 has no boards option, so only board 0 is queried below.
    UseModel("RQ5080,serial=5080");
    // The maker is registered under 2, the same number passed to StartTask and the run mode that
    // is awaited below.
    CPlrnTaskManager::RegisterTaskMaker(2, [](const TaskConfig& c) { return std::make_shared<HoldTask>(c); });
    int a = -5;
    // Setting 50 reads back 5. The later GetGateDelay during the run must return this same 5.
    ASSERT_EQ(SetGateDelay(0, 50), 0);
    ASSERT_EQ(GetGateDelay(0, &a), 0);
    ASSERT_EQ(a, 5);
    ASSERT_EQ(SetStatisticsTime(2, 100.0f), 0);
    ASSERT_EQ(EnableTTTR(0, 0, 0xFF), 0);
    ASSERT_EQ(StartTask(2), 0);
    // The mark is taken only once run mode 2 is reported, so every later request would come from
    // the calls under test.
    ASSERT_TRUE(WaitUntil([] {
        int mode = 0;
        return GetRunMode(&mode) == 0 && mode == 2;
    }));
    unsigned type = 0;
    const std::size_t mark = Requests().size();
    // During the run the setters fail with different statuses, 4097, 4097, 4098 and 4099, and none
    // of them may reach the instrument.
    EXPECT_EQ(SetStartEdge(0, 1), 4097);
    EXPECT_EQ(SetStopDelay(0, 0, 0, 1.0f), 4097);
    EXPECT_EQ(SetT1T3WindowBack(0, 0, 4), 4098);
    EXPECT_EQ(SetBlockedWindow(0, 1.0f), 4099);
    a = -1;
    // With a preset to -1, GetStartEdge returns 0 and writes 0, while GetStartFreqDiv returns 0
    // yet leaves a at -1.
    EXPECT_EQ(GetStartEdge(0, 0, &a), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(GetStartFreqDiv(0, 0, &a), 0);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(GetGateDelay(0, &a), 0);  // the value last read, no exchange
    EXPECT_EQ(a, 5);
    EXPECT_EQ(GetDevType(0, &type), 0);
    EXPECT_EQ(type, 0x5080u);
    EXPECT_TRUE(GetBoardConn(0, 0));
    // SaveConfigParam and InitDev also return 0 during the run, without any request being logged.
    EXPECT_EQ(SaveConfigParam(0, 0, 1), 0);
    EXPECT_EQ(InitDev(), 0);
    // Nothing reached the instrument while it streamed.
    EXPECT_EQ(Requests().size(), mark);
    EXPECT_EQ(StopTask(), 0);
    // The setter is tried again only after IsTaskCompleted reports 0. The same SetStartEdge that
    // returned 4097 during the run now returns 0.
    EXPECT_TRUE(WaitUntil([] { return IsTaskCompleted() == 0; }));
    EXPECT_EQ(SetStartEdge(0, 1), 0);
}

// Over USB: the last case of the process (see UseModel).
TEST_F(DeviceExports, Vn3820WithBoards013OverUsb) { Vn3820WithBoards013(true); }

}  // namespace
}  // namespace plrn::test
