// A VN3820 whose board 2 is not there (boards 0, 1 and 3), on the USB and the
// UDP face: every export that names a board refuses board 2 at once, with
// the same status on both faces, and nothing is ever sent to it; a T1 run on
// the present boards then holds exactly the emulator's histograms.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Link.h"
#include "T1E2E.h"

using plrn::test::Link;
using namespace t1test;

namespace {

// Refused on a board the instrument reported absent.
constexpr int kAbsent = 4128;
// Not available on the VN3820 at all (checked before the board).
constexpr int kNotOnVN3820 = 4120;

class AbsentBoard : public T1E2EFixture, public ::testing::WithParamInterface<Link> {
protected:
    // Requests to board 2 in the emulator's log from line `from` on.
    std::vector<std::string> RequestsToBoard2(std::size_t from) {
        std::vector<std::string> out;
        const auto lines = plrn::test::ReadLines(m_log);
        for (std::size_t i = from; i < lines.size(); ++i) {
            const std::string r = plrn::test::RequestOf(lines[i]);
            if (r.rfind("EB 92 ", 0) == 0) out.push_back(r);
        }
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Links, AbsentBoard, PLRN_LINKS);

TEST_P(AbsentBoard, EveryPerBoardExportIsRefusedAndT1RunsOnThePresentBoards) {
    const bool usb = GetParam() == Link::Usb;
    ASSERT_NO_FATAL_FAILURE(Start("VN3820,serial=1a2b,boards=0+1+3", usb, {"--rate", "2e5"}));
    // What discovery asked of board 2 (its identity) lies before this.
    const std::size_t mark = plrn::test::ReadLines(m_log).size();

    int a = 0, b = 0;
    float ns = 0;
    struct Row {
        const char* name;
        std::function<int()> call;
        int status;
    };
    const std::vector<Row> rows = {
        {"GetSyncStatus", [] { return GetSyncStatus(0, 2); }, kAbsent},
        {"GetStopStatus", [] { return GetStopStatus(0, 2, 0); }, kAbsent},
        {"GetSignalStatus", [&] { return GetSignalStatus(0, 2, 0, &a, &b); }, kAbsent},
        {"SetStartThreshold", [] { return SetStartThreshold(0, 2, 100); }, kNotOnVN3820},
        {"SetStopThreshold", [] { return SetStopThreshold(0, 2, 0, 100); }, kNotOnVN3820},
        {"GetStartStopThreshold", [&] { return GetStartStopThreshold(0, 2, 0, &a, &b); }, kAbsent},
        {"SetStartDelay", [] { return SetStartDelay(0, 2, 1.0f); }, kAbsent},
        {"SetStopDelay", [] { return SetStopDelay(0, 2, 0, 1.0f); }, kAbsent},
        {"GetStopDelay", [&] { return GetStopDelay(0, 2, 0, &ns); }, kAbsent},
        {"GetStartImpedence", [&] { return GetStartImpedence(0, 2, &a); }, kNotOnVN3820},
        {"SetStopImpedence", [] { return SetStopImpedence(0, 2, 0, 1); }, kNotOnVN3820},
        {"GetStopImpedence", [&] { return GetStopImpedence(0, 2, 0, &a); }, kNotOnVN3820},
        {"GetStartEdge", [&] { return GetStartEdge(0, 2, &a); }, kNotOnVN3820},
        {"SetStopEdge", [] { return SetStopEdge(0, 2, 0, 1); }, kNotOnVN3820},
        {"GetStopEdge", [&] { return GetStopEdge(0, 2, 0, &a); }, kNotOnVN3820},
        {"GetStartFreqDiv", [&] { return GetStartFreqDiv(0, 2, &a); }, kAbsent},
        {"GetTimeWindowRes", [&] { return GetTimeWindowRes(0, 2, &a); }, kAbsent},
        {"SetT1T3WindowBack", [] { return SetT1T3WindowBack(0, 2, 4); }, kAbsent},
        {"SetPulseCycle", [] { return SetPulseCycle(0, 2, 200); }, kAbsent},
        {"SetITTRInterval", [] { return SetITTRInterval(0, 2, 5); }, kAbsent},
        {"GetTttrDataOverflow", [&] { return GetTttrDataOverflow(0, 2, &a); }, kAbsent},
        {"GetIttrDataOverflow", [&] { return GetIttrDataOverflow(0, 2, &a); }, kAbsent},
        {"StartChannelMapping", [] { return StartChannelMapping(0, 2, 1); }, kAbsent},
        {"SaveConfigParam", [] { return SaveConfigParam(0, 2, 1); }, kAbsent},
        {"EnableT1", [] { return EnableT1(0, 2, 0xFF); }, kAbsent},
        {"EnableTTTR", [] { return EnableTTTR(0, 2, 0xFF); }, kAbsent},
        {"EnableG2", [] { return EnableG2(0, 2, 0xFF); }, kAbsent},
        {"EnableITTR", [] { return EnableITTR(0, 2, 0xFF); }, kAbsent},
        {"DmtchInitialize", [] { return DmtchInitialize(0, 2); }, kAbsent},
    };
    for (const Row& r : rows) EXPECT_EQ(r.call(), r.status) << r.name;
    char* version = GetFPGAVersion(0, 2);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "") << "GetFPGAVersion";
    FreeFPGAString(version);
    EXPECT_FALSE(GetBoardConn(0, 2));
    // The present boards answer as before.
    EXPECT_EQ(GetTimeWindowRes(0, 3, &a), 0);
    EXPECT_TRUE(GetBoardConn(0, 3));

    // A T1 run on the present boards, channels 1 and 2 of each.
    ASSERT_NO_FATAL_FAILURE(Configure(0, 0.3f, 0.1f, 4000000000ull, 0x3));
    ASSERT_EQ(EnableT1(0, 1, 0x3), 0);
    ASSERT_EQ(EnableT1(0, 3, 0x3), 0);
    ASSERT_NO_FATAL_FAILURE(RunToEnd());
    int reason = -1;
    ASSERT_EQ(GetRunEndReason(&reason, nullptr), 0);
    EXPECT_EQ(reason, PLRN_RUN_END_CONDITION);

    const ExpectedRun e = ExpectedFromTruth(ReadTruth(m_truth), kBins);
    EXPECT_EQ(e.rounds, 3u);
    std::vector<std::pair<int, int>> keys;
    for (const auto& [key, sums] : e.sums) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {3, 0}, {3, 1}}));
    std::vector<std::uint64_t> h(kBins);
    for (const auto& [key, sums] : e.sums) {
        ASSERT_EQ(GetT1Data(static_cast<unsigned>(key.first), static_cast<unsigned>(key.second), h.data()),
                  0);
        EXPECT_TRUE(h == sums) << "board " << key.first << " channel " << key.second;
    }
    EXPECT_EQ(GetT1Data(2, 0, h.data()), kAbsent);
    const Status st = ReadStatus();
    EXPECT_EQ(st.peak, e.peak);
    EXPECT_EQ(static_cast<std::uint32_t>(st.peakBin), e.peakBin);

    EXPECT_EQ(RequestsToBoard2(mark), std::vector<std::string>{});
}

}  // namespace
