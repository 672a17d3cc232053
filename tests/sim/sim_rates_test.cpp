// Count rates changed while the instrument runs: what the status registers
// answer, what later streams carry, and the "rates" and "poke" control lines.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SimControl.h"
#include "SimTestUtil.h"

namespace plrn::sim {
namespace {

using namespace plrn::test;

std::uint32_t SyncRead(SimInstrument& inst) { return Read(inst, WireWord(reg::kSyncStatus)); }
std::uint32_t ChannelRead(SimInstrument& inst, int ch) {
    return Read(inst, WireWord(reg::kSignalStatus, 0, ch));
}

TEST(SimRates, StatusRegistersAnswerTheNewRatesFromTheNextRead) {
    InstrumentConfig cfg;
    cfg.model = Model::RQ5040;
    cfg.physics.syncHz = 2.5e6;
    cfg.physics.defaultRateHz = 1000;
    // Channel 0 uses the common 1000 Hz and channel 1 uses 77 Hz; channels beyond the list also
    // use the common rate.
    cfg.physics.channelRateHz = {-1, 77};
    cfg.physics.pairs.push_back(CorrelatedPair{2, 3, 100, 5});
    SimInstrument inst(cfg);
    EXPECT_EQ(SyncRead(inst), 2500000u);
    EXPECT_EQ(ChannelRead(inst, 1), 77u);

    SimInstrument::RateChange change;
    change.syncHz = 4e6;
    // Each entry is a (channel, Hz) pair, and channels not listed keep their current rate.
    change.channelHz = {{0, 1234}, {3, 20}};
    inst.ChangeRates(change);
    EXPECT_EQ(SyncRead(inst), 4000000u);
    EXPECT_EQ(ChannelRead(inst, 0), 1234u);
    EXPECT_EQ(ChannelRead(inst, 1), 77u) << "untouched channels keep their rates";
    EXPECT_EQ(ChannelRead(inst, 2), 1005u) << "the pair's rate still adds";
    EXPECT_EQ(ChannelRead(inst, 3), 25u);

    // all= sets every channel, dropping the channels' own rates; "default"
    // (a negative rate) returns one channel to the common rate.
    SimInstrument::RateChange all;
    all.defaultRateHz = 300;
    // In the same change, the per-channel entry for channel 2 is applied on top of the new common
    // rate: 9000 plus the pair's 5 gives 9005.
    all.channelHz = {{2, 9000}};
    inst.ChangeRates(all);
    EXPECT_EQ(ChannelRead(inst, 0), 300u);
    EXPECT_EQ(ChannelRead(inst, 1), 300u);
    EXPECT_EQ(ChannelRead(inst, 2), 9005u);
    SimInstrument::RateChange back;
    back.channelHz = {{2, -1}};
    inst.ChangeRates(back);
    EXPECT_EQ(ChannelRead(inst, 2), 305u);
    EXPECT_EQ(SyncRead(inst), 4000000u) << "a change without sync= keeps the sync";

    // The configuration keeps the starting rates; the current ones are separate.
    EXPECT_EQ(inst.Config().physics.syncHz, 2.5e6);
    EXPECT_EQ(inst.CurrentPhysics().syncHz, 4e6);
    EXPECT_EQ(inst.CurrentPhysics().RateOf(1), 300.0);
}

TEST(SimRates, StreamStartedAfterAChangeCarriesTheNewRates) {
    SimInstrument inst(FastConfig(Model::RQ5040));
    SimInstrument::RateChange change;
    // With the common rate at zero, only the two listed channels can produce events.
    change.defaultRateHz = 0;
    change.channelHz = {{1, 2e5}, {3, 2e5}};
    inst.ChangeRates(change);
    std::set<int> seen;
    std::size_t events = 0;
    inst.SetTruthSink([&](const TruthEvent& e) {
        if (e.kind != TruthEvent::Event) return;
        seen.insert(e.channel);
        ++events;
    });
    Command(inst, 0xEB90B712u);  // T2 start, every channel enabled
    ReadBytes(inst, 1 << 20);
    // The stream itself, and not only the status registers, must carry the rates set before the
    // start command.
    EXPECT_GT(events, 1000u);
    EXPECT_EQ(seen, (std::set<int>{1, 3}));
}

TEST(SimRates, ControlLineParsing) {
    struct Case {
        const char* line;
        bool ok;
    };
    // Only a line that parses may have an empty error; every rejected line must explain why.
    const Case cases[] = {
        {"rates a7 sync=2e6", true},
        {"rates 0x000000A7 0=10 15=2.5e3 all=0", true},
        {"rates * 3=default", true},
        {"rates a7", false},  // nothing to change
        {"rates", false},
        {"rates zz sync=1", false},         // bad serial
        {"rates 123456789 sync=1", false},  // more than 8 hex digits
        {"rates a7 sync=0", false},         // sync below 1 Hz
        {"rates a7 sync=-5", false},
        {"rates a7 0=nan", false},
        {"rates a7 0=1e11", false},  // above 10 GHz
        {"rates a7 64=1", false},    // channel out of range
        {"rates a7 x=1", false},
        {"rates a7 =1", false},
        {"rates a7 5", false},
        {"rates a7 all=default", false},
    };
    for (const Case& c : cases) {
        RatesLine r;
        std::string error;
        EXPECT_EQ(ParseRatesLine(c.line, &r, &error), c.ok) << c.line << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.line;
        }
    }
    RatesLine r;
    std::string error;
    // all= becomes defaultRateHz instead of a channel entry, so only 2=5 and 1=default remain, in
    // line order, and default is stored as a negative rate.
    ASSERT_TRUE(ParseRatesLine("rates 0xa7 sync=3e6 2=5 all=7 1=default", &r, &error)) << error;
    EXPECT_FALSE(r.everyInstrument);
    EXPECT_EQ(r.serial, 0xA7u);
    EXPECT_EQ(r.change.syncHz, 3e6);
    EXPECT_EQ(r.change.defaultRateHz, 7.0);
    ASSERT_EQ(r.change.channelHz.size(), 2u);
    EXPECT_EQ(r.change.channelHz[0], (std::pair<int, double>{2, 5.0}));
    EXPECT_LT(r.change.channelHz[1].second, 0.0);
}

TEST(SimRates, ControlLineActsOnListedInstrumentsOnly) {
    InstrumentRegistry registry;
    InstrumentConfig a, b;
    a.model = Model::RQ5040;
    a.serial = 0xA7;
    b.model = Model::VN48_16;
    b.serial = 0xB8;
    auto instA = std::make_shared<SimInstrument>(a);
    auto instB = std::make_shared<SimInstrument>(b);
    registry.Add(instA);
    registry.Add(instB);
    {
        auto gone = std::make_shared<SimInstrument>(a);
        // gone is released when the block ends, and All() must then leave it out, so the registry
        // does not keep an added instrument alive.
        registry.Add(gone);
    }
    EXPECT_EQ(registry.All().size(), 2u) << "instruments let go of are not found";

    std::string reply;
    // A false return leaves the line to other handlers; true means the line was consumed, even
    // when the reply is an error.
    EXPECT_FALSE(HandleInstrumentLine("attach RQ5040", registry, &reply)) << "other lines go to the faces";
    EXPECT_FALSE(HandleInstrumentLine("ratesx a7 sync=1", registry, &reply));

    // The serial is hex and read without regard to case; the reply writes it as eight uppercase
    // hex digits.
    ASSERT_TRUE(HandleInstrumentLine("rates A7 sync=3000000 1=42", registry, &reply));
    EXPECT_EQ(reply, "rates set 000000A7");
    EXPECT_EQ(SyncRead(*instA), 3000000u);
    EXPECT_EQ(ChannelRead(*instA, 1), 42u);
    // 10000000 is instB's unchanged sync rate.
    EXPECT_EQ(SyncRead(*instB), 10000000u) << "the other instrument is untouched";

    ASSERT_TRUE(HandleInstrumentLine("rates c0 sync=1", registry, &reply));
    EXPECT_EQ(reply, "error: no instrument 000000C0");
    // A channel one of the instruments lacks: refused, nothing changes.
    ASSERT_TRUE(HandleInstrumentLine("rates * sync=5 12=1", registry, &reply));
    EXPECT_EQ(reply, "error: instrument 000000A7 has no channel 12");
    EXPECT_EQ(SyncRead(*instB), 10000000u);
    ASSERT_TRUE(HandleInstrumentLine("rates a7 sync=abc", registry, &reply));
    // rfind with a start position of 0 only matches at the front, so this tests that the reply
    // begins with the prefix.
    EXPECT_EQ(reply.rfind("error: ", 0), 0u) << reply;

    ASSERT_TRUE(HandleInstrumentLine("rates * sync=6000000", registry, &reply));
    // The reply lists every instrument that changed, here A7 and then B8.
    EXPECT_EQ(reply, "rates set 000000A7 000000B8");
    EXPECT_EQ(SyncRead(*instA), 6000000u);
    EXPECT_EQ(SyncRead(*instB), 6000000u);
}

TEST(SimRates, PokeLineSetsARegisterOfTheNamedInstrument) {
    InstrumentRegistry registry;
    InstrumentConfig a, b;
    a.model = Model::VN48_4;
    a.serial = 0x48;
    b.model = Model::VN48_4;
    b.serial = 0x49;
    auto instA = std::make_shared<SimInstrument>(a);
    auto instB = std::make_shared<SimInstrument>(b);
    registry.Add(instA);
    registry.Add(instB);
    const std::uint32_t overflow = WireWord(0xCA);
    EXPECT_EQ(Read(*instA, overflow), 0u);

    std::string reply;
    ASSERT_TRUE(HandleInstrumentLine("poke 48 EB90B0CA 1", registry, &reply));
    EXPECT_EQ(reply, "poke set 00000048");
    EXPECT_EQ(Read(*instA, overflow), 1u);
    EXPECT_EQ(Read(*instB, overflow), 0u) << "the other instrument is untouched";

    for (const char* bad :
         {"poke 48 EB90B0CA", "poke 48 EB90B0CA 1 2", "poke zz EB90B0CA 1", "poke 48 x 1"}) {
        ASSERT_TRUE(HandleInstrumentLine(bad, registry, &reply)) << bad;
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << bad << ": " << reply;
    }
    ASSERT_TRUE(HandleInstrumentLine("poke c0 EB90B0CA 1", registry, &reply));
    EXPECT_EQ(reply, "error: no instrument 000000C0");
}

}  // namespace
}  // namespace plrn::sim
