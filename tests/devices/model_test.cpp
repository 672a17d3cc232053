// Model objects over a scripted transport: identification, geometry, caches,
// register forms of every model, masks and commands.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "FakeDriver.h"
#include "model/PlrnDevice.h"
#include "model/PlrnDeviceManager.h"

namespace plrn::test {
namespace {

using Kind = FakeDriver::Kind;

// Checks the device models built by CPlrnDeviceFactory against a FakeDriver that is scripted per
// model and logs every read, write and command it receives. Each test follows the same order: make
// a driver, script an instrument with ScriptInstrument, build the device through Make, usually
// clear the log after start-up, then call model methods. The test then checks the exact log
// entries and the values the device caches. The expectations fix the differences between models:
// which words each one reads or writes, which boards and channels it refuses, and what a failed
// transfer leaves behind. Make always passes 0 as the factory's last argument.
std::shared_ptr<CPlrnDevice> Make(std::int32_t type, const std::shared_ptr<FakeDriver>& f) {
    CPlrnDeviceFactory factory;
    return factory.CreateDevice(type, f, 0);
}

// One row per model: the type code, the expected device and model names (the model name is empty
// for VN48 variants), the geometry, and the firmware string that each present board must report.
struct ModelCase {
    std::int32_t type;
    const char* deviceName;
    const char* modelName;
    std::uint64_t boards, channels, slots;
    const char* firmware;
};

// An empty fixture that exists only so the test can take ModelCase parameters.
class ModelIdentity : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelIdentity, NamesGeometryFirmwareAndCaches) {
    const ModelCase& c = GetParam();
    auto f = std::make_shared<FakeDriver>();
    ScriptInstrument(*f, c.type);
    auto d = Make(c.type, f);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->IsConnected());
    EXPECT_EQ(d->GetDeviceType(), c.type);
    EXPECT_EQ(d->GetDeviceName(), c.deviceName);
    EXPECT_EQ(d->GetModelName(c.type), c.modelName);
    EXPECT_EQ(d->BoardCount(), c.boards);
    EXPECT_EQ(d->ChannelCount(), c.channels);
    EXPECT_EQ(d->ChannelSlots(), c.slots);
    EXPECT_EQ(d->GetResolution(), 8);  // resolution code 3
    EXPECT_EQ(d->GetSerialNumber(), 0x00C0FFEEu);
    EXPECT_EQ(d->GetPartNumber(), 0x301u);
    for (std::uint64_t b = 0; b < c.boards; ++b) EXPECT_EQ(d->Firmware(b), c.firmware) << b;
    // Board indexes from the model's board count up to 7 must answer an empty string, not fail;
    // for a single-board model that covers boards 1 to 7.
    for (std::uint64_t b = c.boards; b < 8; ++b) EXPECT_EQ(d->Firmware(b), "") << b;

    // Start-up caches per board, read in the model's own form.
    for (int b = 0; b < static_cast<int>(c.boards); ++b) {
        EXPECT_EQ(static_cast<std::uint32_t>(d->GetTimeWindowRes(b)), Tag(regid::kTimeWindowRes, b, 0));
        // Start frequency divider caches are expected only on RQ models and the VN3820; every
        // other model must report 0 for them.
        const bool rq = IsRQ50X0Type(c.type);
        const bool vn3820 = c.type == kTypeVN3820;
        EXPECT_EQ(static_cast<std::uint32_t>(d->GetStartFreqDiv(b)),
                  (rq || vn3820) ? Tag(regid::kStartFreqDiv, b, 0) : 0u);
        // The VN3820 must report 0 for start threshold, blocked window and start impedance, while
        // every other model reports the scripted value.
        EXPECT_EQ(static_cast<std::uint32_t>(d->GetStartThreshold(b)),
                  vn3820 ? 0u : Tag(regid::kStartThreshold, b, 0));
        EXPECT_EQ(static_cast<std::uint32_t>(d->GetBlockedWindow(b)),
                  vn3820 ? 0u : Tag(regid::kBlockedWindow, b, 0));
        EXPECT_EQ(static_cast<std::uint32_t>(d->GetStartImpedance(b)),
                  vn3820 ? 0u : Tag(regid::kStartImpedance, b, 0));
    }
    // Per-channel caches: every channel, channels 8..15 of a VN48 through the
    // second bank.
    for (std::uint64_t i = 0; i < c.channels; ++i) {
        // A flat channel index is split into board and slot by the model's slot count. For
        // example, a VN3820 with 8 slots maps i=19 to board 2, slot 3, and a VN48x16 with 16 slots
        // maps i=12 to board 0, slot 12.
        const int b = static_cast<int>(i / c.slots);
        const int ch = static_cast<int>(i % c.slots);
        EXPECT_EQ(static_cast<std::uint32_t>(d->GetStopDelay(b, ch)), Tag(regid::kStopDelay, b, ch)) << i;
        EXPECT_EQ(static_cast<std::uint32_t>(d->GetStopThreshold(b, ch)),
                  c.type == kTypeVN3820 ? 0u : Tag(regid::kStopThreshold, b, ch))
            << i;
    }
}

// The 1x variants have 2 slots but only 1 channel, so slots are not derived from the channel
// count.
INSTANTIATE_TEST_SUITE_P(EveryModel, ModelIdentity,
                         ::testing::Values(ModelCase{kTypeVN48x1, "VN48(1x)", "", 1, 1, 2, "1.2.3.4"},
                                           ModelCase{kTypeVN48x4, "VN48(4x)", "", 1, 4, 4, "1.2.3.4"},
                                           ModelCase{kTypeVN48x8, "VN48(8x)", "", 1, 8, 8, "1.2.3.4"},
                                           ModelCase{kTypeVN48x16, "VN48(16x)", "", 1, 16, 16, "1.2.3.4"},
                                           ModelCase{kTypeRQ5010, "RQ5010", "RQ5010", 1, 1, 2, "2ab0c"},
                                           ModelCase{kTypeRQ5040, "RQ5040", "RQ5040", 1, 4, 4, "2ab0c"},
                                           ModelCase{kTypeRQ5080, "RQ5080", "RQ5080", 1, 8, 8, "2ab0c"},
                                           ModelCase{kTypeVN3820, "VN3820", "VN3820", 8, 64, 8, "2ab0c"}),
                         [](const ::testing::TestParamInfo<ModelCase>& i) {
                             // Names are built from the type code because gtest allows only
                             // letters, digits and underscores in parameter names, and names such
                             // as "VN48(1x)" would be rejected.
                             return "type_" + std::to_string(i.param.type);
                         });

TEST(ModelStartup, Vn48x16ReadsChannels8To15OnlyThroughTheSecondBank) {
    auto f = std::make_shared<FakeDriver>();
    ScriptInstrument(*f, kTypeVN48x16);
    auto d = Make(kTypeVN48x16, f);
    ASSERT_TRUE(d && d->IsConnected());
    for (int ch = 8; ch < 16; ++ch) {
        // The wrapped ordinary word (channel 8's is the start threshold's).
        if (ch > 8) {
            EXPECT_EQ(f->Count(Kind::Read, Word(regid::kStopThreshold, 0, ch)), 0) << ch;
        }
        // Each second-bank threshold and delay word of channels 8 to 15 must be read exactly once
        // during start-up.
        EXPECT_EQ(f->Count(Kind::Read, Bank2Word(regid::kBank2StopThreshold, 0, ch)), 1) << ch;
        EXPECT_EQ(f->Count(Kind::Read, Bank2Word(regid::kBank2StopDelay, 0, ch)), 1) << ch;
    }
    // EB 90 B0 11 is the second-bank threshold of channel 9.
    EXPECT_EQ(Bank2Word(regid::kBank2StopThreshold, 0, 9), 0xEB90B011u);
    // After start-up a VN48x16 must report a T1 bin code of zero.
    EXPECT_EQ(d->GetT1BinCode(), static_cast<std::uint8_t>(0));
}

TEST(ModelStartup, PresentBoardsAndFailedIdentification) {
    {  // VN3820 with boards 0, 1 and 3.
        auto f = std::make_shared<FakeDriver>();
        // The third argument is a mask of present boards: 0b1011 sets bits 0, 1 and 3, which the
        // PresentBoards and IsBoardPresent checks below confirm.
        ScriptInstrument(*f, kTypeVN3820, 0b1011);
        auto d = Make(kTypeVN3820, f);
        EXPECT_TRUE(d->IsConnected());
        EXPECT_EQ(d->PresentBoards(), 0b1011);
        EXPECT_TRUE(d->IsBoardPresent(3));
        EXPECT_FALSE(d->IsBoardPresent(2));
    }
    {  // No board answers the identity value: identification fails.
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, kTypeRQ5040, 0);
        auto d = Make(kTypeRQ5040, f);
        ASSERT_TRUE(d);
        // Identification fails, but the device still exists and keeps its name; start-up must stop
        // before reading the auxiliary word.
        EXPECT_FALSE(d->IsConnected());
        EXPECT_EQ(d->GetDeviceName(), "RQ5040");
        EXPECT_EQ(f->Count(Kind::Read, Word(regid::kRqAuxWord)), 0);
    }
    {  // A transport that is not connected: nothing is sent.
        auto f = std::make_shared<FakeDriver>(false);
        ScriptInstrument(*f, kTypeRQ5040);
        auto d = Make(kTypeRQ5040, f);
        EXPECT_FALSE(d->IsConnected());
        EXPECT_TRUE(f->Log().empty());
    }
    {  // The type read fails.
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, kTypeRQ5010);
        f->FailRead(Word(regid::kModelType));
        // A failed read of the model type alone is enough to leave the device disconnected.
        EXPECT_FALSE(Make(kTypeRQ5010, f)->IsConnected());
    }
    {  // Unsupported codes make no model.
        auto f = std::make_shared<FakeDriver>();
        // The factory returns null for these codes and makes no exchange with the driver.
        EXPECT_EQ(Make(kType2C00, f), nullptr);
        EXPECT_EQ(Make(0, f), nullptr);
        EXPECT_TRUE(f->Log().empty());
    }
}

// The checked cases are code 0 giving 1, 3 giving 8 and 7 giving 128, each a power of two of the
// code; code 8 and the all-ones code both give 0.
TEST(ModelStartup, ResolutionCodes) {
    const struct {
        std::uint32_t code;
        std::int32_t ps;
    } cases[] = {{0, 1}, {3, 8}, {7, 128}, {8, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
        auto f = std::make_shared<FakeDriver>();
        // The board mask 0xFF keeps every board present, so only the fourth argument, the
        // resolution code, changes between cases.
        ScriptInstrument(*f, kTypeRQ5080, 0xFF, c.code);
        EXPECT_EQ(Make(kTypeRQ5080, f)->GetResolution(), c.ps) << c.code;
    }
}

// One setter call and the exact write it must make.
struct SetCase {
    const char* name;
    std::int32_t type;
    int op;  // 0 stop threshold, 1 stop delay, 2 stop impedance, 3 stop edge, 4 start delay
    int board, channel;
    std::int32_t value;
    // This is the return value the setter must give. It can be true even when nothing is sent, as
    // for the VN3820 threshold and impedance cases.
    bool expectOk;
    std::uint32_t expectWord;  // write form sent; 0 = nothing sent
};

// Dispatches op to the matching setter. Any op outside 0 to 3 falls through to SetStartDelay,
// which takes no channel.
bool RunSet(CPlrnDevice& d, const SetCase& c) {
    switch (c.op) {
        case 0:
            return d.SetStopThreshold(c.board, c.channel, c.value);
        case 1:
            return d.SetStopDelay(c.board, c.channel, c.value);
        case 2:
            return d.SetStopImpedance(c.board, c.channel, c.value);
        case 3:
            return d.SetStopEdge(c.board, c.channel, c.value);
        default:
            return d.SetStartDelay(c.board, c.value);
    }
}

// Reads the cache that matches RunSet's op, using the same dispatch, so each case reads back the
// field it set.
std::int32_t ReadCache(CPlrnDevice& d, const SetCase& c) {
    switch (c.op) {
        case 0:
            return d.GetStopThreshold(c.board, c.channel);
        case 1:
            return d.GetStopDelay(c.board, c.channel);
        case 2:
            return d.GetStopImpedance(c.board, c.channel);
        case 3:
            return d.GetStopEdge(c.board, c.channel);
        default:
            return d.GetStartDelay(c.board);
    }
}

TEST(ModelSetters, ExactWritesAndCaches) {
    // Refused cases lie outside the geometry of their model. An RQ5040 has 4 slots and one board,
    // so channel 4 and board 1 are rejected; a VN48x4 has 4 slots; a VN3820 has 8 slots, so
    // channel 16 is rejected.
    const SetCase cases[] = {
        {"vn48 stop edge ch12 bank2", kTypeVN48x16, 3, 0, 12, 1, true, 0xEB90A044},
        {"vn48 stop edge ch7 ordinary", kTypeVN48x16, 3, 0, 7, 1, true, 0xEB90A07E},
        {"vn48 threshold ch15 bank2", kTypeVN48x16, 0, 0, 15, 0x123, true, 0xEB90A071},
        {"vn48 delay ch8 bank2", kTypeVN48x16, 1, 0, 8, 0x55, true, 0xEB90A002},
        {"vn48 impedance ch9 bank2", kTypeVN48x16, 2, 0, 9, 1, true, 0xEB90A013},
        {"rq impedance ch3", kTypeRQ5040, 2, 0, 3, 1, true, 0xEB90A036},
        {"rq threshold ch1", kTypeRQ5040, 0, 0, 1, 0xE66, true, 0xEB90A019},
        {"vn3820 threshold unsupported", kTypeVN3820, 0, 2, 3, 5, true, 0},
        {"vn3820 impedance base no-op", kTypeVN3820, 2, 2, 3, 1, true, 0},
        {"vn3820 delay board 2 ch 3", kTypeVN3820, 1, 2, 3, 77, true, 0xEB92A03A},
        {"vn3820 start delay board 2", kTypeVN3820, 4, 2, 0, 99, true, 0xEB92A08A},
        {"vn3820 board 7 ch 16 refused", kTypeVN3820, 1, 7, 16, 1, false, 0},
        {"rq5040 ch 4 beyond slots refused", kTypeRQ5040, 1, 0, 4, 1, false, 0},
        {"rq5040 board 1 refused", kTypeRQ5040, 4, 1, 0, 1, false, 0},
        {"vn48x4 ch 9 beyond slots refused", kTypeVN48x4, 3, 0, 9, 1, false, 0},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, c.type);
        auto d = Make(c.type, f);
        ASSERT_TRUE(d->IsConnected());
        // The log is cleared after start-up so only the setter's own exchanges are counted.
        f->ClearLog();
        // The empty-log check below also covers this read, so a cache getter must make no
        // exchange.
        const std::int32_t before = ReadCache(*d, c);
        EXPECT_EQ(RunSet(*d, c), c.expectOk);
        const auto log = f->Log();
        if (c.expectWord == 0) {
            EXPECT_TRUE(log.empty());
            EXPECT_EQ(ReadCache(*d, c), before);
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].kind, Kind::Write);
            EXPECT_EQ(log[0].word, c.expectWord);
            // The value written must be the setter's argument unchanged, and the cache must then
            // hold that same value.
            EXPECT_EQ(log[0].value, static_cast<std::uint32_t>(c.value));
            EXPECT_EQ(ReadCache(*d, c), c.value);
        }
    }
}

// A VN3820 whose boards 2 and 4 to 7 are not there (a write to one would
// not be answered): the setters that act on every board write the present
// boards only, once each, and succeed when those took the value; a failed
// present board fails the setting. A call that names an absent board is
// refused without an exchange.
TEST(ModelSetters, BoardsThatAreNotThereAreSkippedOrRefused) {
    struct AllBoards {
        const char* name;
        RegisterId id;
        std::function<bool(CPlrnDevice&, std::int32_t)> set;
        // T1 interval has no per-board getter, so its cache is null and the cache check is skipped
        // for it.
        std::function<std::int32_t(CPlrnDevice&, std::int32_t)> cache;  // of a board; null: none
    };
    const AllBoards all[] = {
        {"start freq div", regid::kStartFreqDiv,
         [](CPlrnDevice& d, std::int32_t v) { return d.SetStartFreqDiv(v); },
         [](CPlrnDevice& d, std::int32_t b) { return d.GetStartFreqDiv(b); }},
        {"window resolution", regid::kTimeWindowRes,
         [](CPlrnDevice& d, std::int32_t v) { return d.SetTimeWindowRes(v); },
         [](CPlrnDevice& d, std::int32_t b) { return d.GetTimeWindowRes(b); }},
        {"T1 interval", regid::kT1Interval,
         [](CPlrnDevice& d, std::int32_t v) { return d.WriteT1Interval(static_cast<std::uint32_t>(v)); },
         nullptr},
    };
    constexpr std::uint8_t kPresent = 0b1011;
    for (const AllBoards& c : all) {
        SCOPED_TRACE(c.name);
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, kTypeVN3820, kPresent);
        auto d = Make(kTypeVN3820, f);
        ASSERT_TRUE(d->IsConnected());
        for (int b = 0; b < 8; ++b)
            if (!((kPresent >> b) & 1)) f->FailWrite(Word(c.id, b));
        f->ClearLog();
        EXPECT_TRUE(c.set(*d, 250));
        for (int b = 0; b < 8; ++b) {
            const bool present = (kPresent >> b) & 1;
            // Present boards 0, 1 and 3 must each get exactly one write; boards 2 and 4 to 7 must
            // get none.
            EXPECT_EQ(f->Count(Kind::Write, AsWrite(Word(c.id, b))), present ? 1 : 0) << b;
            if (present && c.cache) {
                EXPECT_EQ(c.cache(*d, b), 250) << b;
            }
        }
        for (const auto& op : f->Log())
            EXPECT_TRUE((kPresent >> ((op.word >> 16) & 0xF)) & 1) << std::hex << op.word;
        // Board 3 is present, so once its write fails the all-board setting must return false.
        f->FailWrite(Word(c.id, 3));
        EXPECT_FALSE(c.set(*d, 400)) << "a present board that fails fails the setting";
    }

    auto f = std::make_shared<FakeDriver>();
    ScriptInstrument(*f, kTypeVN3820, kPresent);
    auto d = Make(kTypeVN3820, f);
    ASSERT_TRUE(d->WriteT1Interval(250));
    EXPECT_EQ(d->T1Interval(), 250);
    f->FailWrite(Word(regid::kT1Interval, 3));
    EXPECT_FALSE(d->WriteT1Interval(400));
    // T1Interval changes only when the write succeeds; the failed call leaves the earlier 250.
    EXPECT_EQ(d->T1Interval(), 250) << "a failed setting keeps the last interval";

    struct Named {
        const char* name;
        std::function<bool(CPlrnDevice&)> call;
    };
    // Receives the result of the overflow loads, which take an output pointer.
    std::int32_t v = 0;
    // Board 2 is enabled for T1 so that StartT1 below is refused because the board is absent, not
    // because it was never enabled (that refusal is tested separately further down).
    d->EnableT1(2, 0xFF);
    const Named named[] = {
        {"start delay", [](CPlrnDevice& d) { return d.SetStartDelay(2, 5); }},
        {"stop delay", [](CPlrnDevice& d) { return d.SetStopDelay(2, 3, 5); }},
        {"pulse cycle", [](CPlrnDevice& d) { return d.SetPulseCycle(2, 5); }},
        {"TTTR overflow", [&](CPlrnDevice& d) { return d.LoadTttrDataOverflow(2, &v); }},
        {"ITTR overflow", [&](CPlrnDevice& d) { return d.LoadIttrDataOverflow(2, &v); }},
        {"save configuration", [](CPlrnDevice& d) { return d.SaveConfigParam(2, 1); }},
        {"T1 start", [](CPlrnDevice& d) { return d.StartT1(2, 100); }},
    };
    for (const Named& c : named) {
        SCOPED_TRACE(c.name);
        f->ClearLog();
        // Each call names absent board 2, so it must fail with no exchange at all.
        EXPECT_FALSE(c.call(*d));
        EXPECT_TRUE(f->Log().empty());
    }
    // The same call on present board 3 succeeds, which shows the refusals above come from the
    // board being absent.
    EXPECT_TRUE(d->SetStartDelay(3, 5)) << "a present board is written";
}

TEST(ModelSetters, FailedWriteKeepsTheCache) {
    auto f = std::make_shared<FakeDriver>();
    ScriptInstrument(*f, kTypeVN3820);
    auto d = Make(kTypeVN3820, f);
    const std::int32_t before = d->GetStopDelay(1, 2);
    f->FailWrite(Word(regid::kStopDelay, 1, 2));
    EXPECT_FALSE(d->SetStopDelay(1, 2, 1234));
    EXPECT_EQ(d->GetStopDelay(1, 2), before);
    // Start delays are per board: board 2 changes no stop delay.
    EXPECT_TRUE(d->SetStartDelay(2, 42));
    EXPECT_EQ(d->GetStartDelay(2), 42);
    EXPECT_EQ(d->GetStopDelay(2, 0), static_cast<std::int32_t>(Tag(regid::kStopDelay, 2, 0)));
}

TEST(ModelLoads, PerChannelWalksAndFailures) {
    {  // VN3820: 64 stop delays, eight per board.
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, kTypeVN3820);
        auto d = Make(kTypeVN3820, f);
        f->ClearLog();
        EXPECT_TRUE(d->LoadStopDelays());
        // 8 boards with 8 slots each give 64 reads, one per stop delay.
        EXPECT_EQ(f->Log().size(), 64u);
        EXPECT_EQ(f->Count(Kind::Read, Word(regid::kStopDelay, 7, 7)), 1);
    }
    {  // RQ5040: four stop impedances of board 0 at 0xEB90B006.
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, kTypeRQ5040);
        auto d = Make(kTypeRQ5040, f);
        f->ClearLog();
        EXPECT_TRUE(d->LoadStopImpedances());
        const auto log = f->Log();
        ASSERT_EQ(log.size(), 4u);
        // Reads must go in channel order on board 0, and the cache of the last channel must take
        // the read value.
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(log[ch].word, Word(regid::kStopImpedance, 0, ch));
        EXPECT_EQ(d->GetStopImpedance(0, 3), static_cast<std::int32_t>(Tag(regid::kStopImpedance, 0, 3)));
    }
    {  // A failed read ends the walk; entries read before stay updated.
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, kTypeVN48x16);
        auto d = Make(kTypeVN48x16, f);
        // Channel 1 is read through the ordinary word and channel 12 through the second bank. The
        // walk fails at channel 10, so channel 1 is updated first and channel 12 is never reached.
        f->Set(Word(regid::kStopEdge, 0, 1), 7);
        f->Set(Bank2Word(regid::kBank2StopEdge, 0, 12), 9);
        f->FailRead(Bank2Word(regid::kBank2StopEdge, 0, 10));
        EXPECT_FALSE(d->LoadStopEdges());
        EXPECT_EQ(d->GetStopEdge(0, 1), 7);
        EXPECT_NE(d->GetStopEdge(0, 12), 9);
    }
    {  // Signal status: channel 16 of a VN48 answers false without an exchange.
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, kTypeVN48x16);
        auto d = Make(kTypeVN48x16, f);
        f->ClearLog();
        // A VN48x16 has slots 0 to 15, so channel 16 is refused before any exchange.
        EXPECT_FALSE(d->LoadSignalStatus(0, 16));
        EXPECT_TRUE(f->Log().empty());
        EXPECT_TRUE(d->LoadSignalStatus(0, 13));
        // Channel 13 is above 7, so its status must be read through the second-bank word.
        EXPECT_EQ(f->Log().at(0).word, Bank2Word(regid::kBank2SignalStatus, 0, 13));
        EXPECT_EQ(d->GetSignalStatus(0, 13), static_cast<std::int32_t>(Tag(regid::kSignalStatus, 0, 13)));
    }
    {  // Sync status walks the present boards only.
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, kTypeVN3820, 0b1011);
        auto d = Make(kTypeVN3820, f);
        f->ClearLog();
        EXPECT_TRUE(d->LoadSyncStatus());
        // Three present boards times nine reads each; absent board 2 is never read.
        EXPECT_EQ(f->Log().size(), 3u * 9u);
        EXPECT_EQ(f->Count(Kind::Read, Word(regid::kSyncStatus, 2)), 0);
        EXPECT_EQ(d->GetSyncStatus(3), static_cast<std::int32_t>(Tag(regid::kSyncStatus, 3, 0)));
    }
}

TEST(ModelMasks, MergeTouchesOnlyTheBoardsSlots) {
    auto rq = std::make_shared<FakeDriver>();
    ScriptInstrument(*rq, kTypeRQ5040);
    auto d = Make(kTypeRQ5040, rq);
    // An RQ5040 has one board and four channels, so the mask holds only bits 0 to 3; the 0xFF
    // below is cut to 0xF.
    d->SetTttrChannelEnable(0, 0x5);
    EXPECT_EQ(d->TttrChannelMask(), 0x5u);
    d->SetTttrChannelEnable(0, 0xFF);  // cut to the 4-channel width
    EXPECT_EQ(d->TttrChannelMask(), 0xFu);

    auto vf = std::make_shared<FakeDriver>();
    ScriptInstrument(*vf, kTypeVN3820);
    auto v = Make(kTypeVN3820, vf);
    v->SetTttrChannelEnable(2, 0xA5);
    v->SetTttrChannelEnable(1, 0x3C);
    // Each VN3820 board holds 8 bits starting at bit 8 times its index. Board 2's 0xA5 lands in
    // bits 16 to 23 and board 1's 0x3C in bits 8 to 15, giving 0xA53C00; setting board 1 leaves
    // board 2's byte as it was.
    EXPECT_EQ(v->TttrChannelMask(), 0xA53C00u);  // board 2 keeps its part
    v->SetIttrChannelEnable(7, 0x81);
    // Board 7 starts at bit 56.
    EXPECT_EQ(v->IttrChannelMask(), 0x81ull << 56);
    v->SetT1ChannelEnable(3, 0x0F);
    // The per-board getter pulls out only that board's byte, so board 2, never set, gives 0.
    EXPECT_EQ(v->GetT1ChannelMask(3), 0x0Fu);
    EXPECT_EQ(v->GetT1ChannelMask(2), 0u);

    auto nf = std::make_shared<FakeDriver>();
    ScriptInstrument(*nf, kTypeVN48x16);
    auto n = Make(kTypeVN48x16, nf);
    // On a VN48x16 each board holds 16 bits. Board 4 would start at bit 64, past the 64-bit mask,
    // so it is ignored.
    n->SetT1ChannelEnable(0, 0xBEEF);
    EXPECT_EQ(n->GetT1ChannelMask(0), 0xBEEFu);
    n->SetT1ChannelEnable(4, 0xFFFF);  // beyond 64 bits: ignored
    EXPECT_EQ(n->T1ChannelMask(), 0xBEEFu);
}

TEST(ModelMasks, StoreTttrEnablesWritesNonZeroBoards) {
    auto f = std::make_shared<FakeDriver>();
    ScriptInstrument(*f, kTypeVN48x16);
    auto d = Make(kTypeVN48x16, f);
    f->ClearLog();
    // While the mask is zero, storing succeeds and sends nothing.
    EXPECT_TRUE(d->StoreTttRChannelEnableStatus());
    EXPECT_TRUE(f->Log().empty());
    d->SetTttrChannelEnable(0, 0x8001);
    EXPECT_TRUE(d->StoreTttRChannelEnableStatus());
    ASSERT_EQ(f->Log().size(), 1u);
    // The whole mask is sent as one write of the channel-enable word, carrying 0x8001.
    EXPECT_EQ(f->Log()[0].word, AsWrite(Word(regid::kTttrChannelEnable)));
    EXPECT_EQ(f->Log()[0].value, 0x8001u);
    f->FailWrite(Word(regid::kTttrChannelEnable));
    // A failed write makes the store return false.
    EXPECT_FALSE(d->StoreTttRChannelEnableStatus());
}

TEST(ModelCommands, StartStopFormsAndT1Start) {
    {
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, kTypeRQ5080);
        auto d = Make(kTypeRQ5080, f);
        f->ClearLog();
        // Each start and stop is one 4-byte command, logged in call order.
        EXPECT_TRUE(d->StartT2());
        // After StartT2 the start tick must be nonzero.
        EXPECT_NE(d->T2StartTick(), 0);
        EXPECT_TRUE(d->StopT2());
        EXPECT_TRUE(d->StartT3());
        EXPECT_TRUE(d->StopT3());
        const auto log = f->Log();
        ASSERT_EQ(log.size(), 4u);
        const std::uint32_t expect[] = {0xEB90B712, 0xEB90B702, 0xEB90B713, 0xEB90B703};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(log[i].kind, Kind::Command);
            EXPECT_EQ(log[i].word, expect[i]);
            EXPECT_EQ(log[i].length, 4);
        }
    }
    {
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, kTypeVN3820);
        auto d = Make(kTypeVN3820, f);
        f->ClearLog();
        d->StartT2();
        d->StopT2();
        d->StartT3();
        d->StopT3();
        const auto log = f->Log();
        ASSERT_EQ(log.size(), 4u);
        // A VN3820 sends the same four commands, but with word forms that differ from the
        // RQ5080's.
        EXPECT_EQ(log[0].word, 0xEB9FB712u);
        EXPECT_EQ(log[1].word, 0xEB9FB702u);
        EXPECT_EQ(log[2].word, 0xEB9FB713u);
        EXPECT_EQ(log[3].word, 0xEB9FB703u);
    }
    {  // T1 start: refused above 0x400008 or on a board never enabled.
        auto f = std::make_shared<FakeDriver>();
        ScriptInstrument(*f, kTypeVN3820);
        auto d = Make(kTypeVN3820, f);
        f->ClearLog();
        // Board 1 was never enabled, so the start is refused. After enabling it, 0x400009 is still
        // refused for being above the limit, and neither call sends anything.
        EXPECT_FALSE(d->StartT1(1, 100));
        d->EnableT1(1, 0x0F);
        EXPECT_FALSE(d->StartT1(1, 0x400009));
        EXPECT_TRUE(f->Log().empty());
        EXPECT_TRUE(d->StartT1(1, 0x400008));
        const auto log = f->Log();
        // A valid start sends two entries: a write of the interval, then an 8-byte command.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].kind, Kind::Write);
        EXPECT_EQ(log[0].word, 0xEB91A085u);
        EXPECT_EQ(log[0].value, 0x400008u);
        EXPECT_EQ(log[1].kind, Kind::Command);
        EXPECT_EQ(log[1].word, 0xEB91A080u);
        // The command carries the mask given to EnableT1.
        EXPECT_EQ(log[1].value, 0x0Fu);
        EXPECT_EQ(log[1].length, 8);
    }
}

TEST(ModelVariants, Vn48AndRqRegisters) {
    auto f = std::make_shared<FakeDriver>();
    ScriptInstrument(*f, kTypeVN48x8);
    auto d = Make(kTypeVN48x8, f);
    f->ClearLog();
    // Every write of the bin size fails: ten tries, and the answer says so.
    f->FailWrite(Word(regid::kT1BinSize));
    EXPECT_FALSE(d->SetT1BinSize(64));
    // The write must be tried 10 times in all before the setter gives up and returns false.
    EXPECT_EQ(f->Count(Kind::Write, AsWrite(Word(regid::kT1BinSize))), 10);
    // Window back goes to board 0 whatever board is named.
    EXPECT_TRUE(d->SetT1T3WindowBack(3, 0x1234));
    // The named board 3 is ignored, and the value is written to board 0.
    EXPECT_EQ(f->Count(Kind::Write, AsWrite(Word(regid::kT1T3WindowBack, 0))), 1);
    f->Set(Word(regid::kT1T3WindowBack), 0xABCDE);
    EXPECT_TRUE(d->LoadT1T3WindowBack());
    // Loading the scripted 0xABCDE must cache only its low 16 bits, 0xBCDE.
    EXPECT_EQ(d->GetT1T3WindowBack(), 0xBCDE);
    // Channel mapping keeps the low byte.
    EXPECT_TRUE(d->SetChannelMapping(0, 0x301));
    // The setter keeps only the low byte of 0x301, so the cache holds 0x01.
    EXPECT_EQ(d->GetChannelMapping(), 0x01u);
    EXPECT_EQ(d->GetModelName(kTypeVN48x8), "");

    auto r = std::make_shared<FakeDriver>();
    ScriptInstrument(*r, kTypeRQ5010);
    // The auxiliary word is scripted before Make, so the value must be read during start-up.
    r->Set(Word(regid::kRqAuxWord), 0x77);
    auto q = Make(kTypeRQ5010, r);
    EXPECT_EQ(q->GetAuxWord(), 0x77u);
    q->SetAuxFlag();
    q->ClearAuxFlag();
    r->ClearLog();
    EXPECT_TRUE(q->StoreAuxFlag());
    ASSERT_EQ(r->Log().size(), 1u);
    EXPECT_EQ(r->Log()[0].word, AsWrite(Word(regid::kRqAuxFlag)));
    // Setting and then clearing the flag must make the store write 0, because the last change
    // wins.
    EXPECT_EQ(r->Log()[0].value, 0u);
    EXPECT_EQ(q->GetT1BinSize(), 1u);  // base value on other models
}

}  // namespace
}  // namespace plrn::test
