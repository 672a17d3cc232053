// Correlated pairs and triples of the emulator: every emission carries a
// serial into the ground truth, its members keep their delays, and the
// emissions come at their configured rates.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "SimOptions.h"
#include "SimTestUtil.h"

namespace plrn::sim {
namespace {

using namespace plrn::test;

// Channels 0 to 6 have no background rate, so grouped events are the only events they carry and
// every ungrouped event must come from channel 7.
TEST(SimGroups, PairsAndTriplesAreInTheGroundTruth) {
    InstrumentConfig cfg = FastConfig(Model::RQ5080, 5);
    cfg.physics.defaultRateHz = 0;
    cfg.physics.channelRateHz = {-1, -1, -1, -1, -1, -1, -1, 3e4};  // background on channel 7 only
    cfg.physics.pairs.push_back(CorrelatedPair{0, 1, 2000, 2e4});
    cfg.physics.triples.push_back(CorrelatedTriple{2, 3, 4, 1000, -1500, 1e4});
    SimInstrument inst(cfg);
    std::vector<TruthEvent> truth;
    inst.SetTruthSink([&](const TruthEvent& e) { truth.push_back(e); });
    Command(inst, 0xEB90B712u);
    ReadBytes(inst, 2 << 20);
    Command(inst, 0xEB90B702u);
    bool ended = false;
    ReadToEnd(inst, &ended);
    ASSERT_TRUE(ended);

    std::map<std::uint64_t, std::map<int, std::uint64_t>> groups;  // serial -> channel -> time
    std::uint64_t background = 0;
    for (const TruthEvent& e : truth) {
        if (e.kind != TruthEvent::Event) continue;
        if (e.group == 0) {
            EXPECT_EQ(e.channel, 7);
            ++background;
            continue;
        }
        // emplace returns false when the group already has an event on that channel, so a member
        // emitted twice fails here.
        EXPECT_TRUE(groups[e.group].emplace(e.channel, e.timePs).second) << "one event per member";
    }
    ASSERT_GT(groups.size(), 1000u);
    std::uint64_t pairs = 0, triples = 0;
    // Serials are compared against the first one seen rather than against a fixed starting value.
    std::uint64_t expectedSerial = groups.begin()->first;
    for (const auto& [serial, members] : groups) {
        // Serials run without gaps (a group cut by the stream end may be
        // missing members).
        EXPECT_EQ(serial, expectedSerial++);
        // The pair uses channels 0 and 1 and the triple uses channels 2 to 4, so a group that
        // holds channel 0 is a pair.
        if (members.count(0)) {
            // An incomplete group is not counted, but it still advances expectedSerial.
            if (members.size() < 2) continue;
            ++pairs;
            // The subtraction is unsigned, so members in the wrong order would wrap to a huge
            // value and fail.
            EXPECT_EQ(members.at(1) - members.at(0), 2000u);
        } else {
            if (members.size() < 3) continue;
            ++triples;
            EXPECT_EQ(members.at(3) - members.at(2), 1000u);
            EXPECT_EQ(members.at(2) - members.at(4), 1500u);
        }
    }
    // 2:1 by rate; generous bounds for a Poisson draw of thousands.
    const double share = static_cast<double>(pairs) / static_cast<double>(pairs + triples);
    // The pair rate is 2e4 and the triple rate is 1e4, so pairs should be 2e4 / 3e4 = 2/3 of all
    // groups.
    EXPECT_NEAR(share, 2.0 / 3.0, 0.05);
    // The time of the last truth record is taken as the stream's length, counted from zero.
    const double seconds = static_cast<double>(truth.back().timePs) * 1e-12;
    EXPECT_NEAR(static_cast<double>(triples) / seconds, 1e4, 1e3);
    EXPECT_NEAR(static_cast<double>(background) / seconds, 3e4, 3e3);
}

TEST(SimGroups, TripleOption) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"1:2:3:100:-200:5e3", true}, {"1:2:3:100:200", false}, {"1:2:64:0:0:1", false},
        {"1:2:3:x:0:1", false},       {"1:2:3:0:0:-1", false},  {"0:1:2:0:0:0", true},
    };
    for (const Case& c : cases) {
        SimOptions o;
        std::string error;
        const bool ok =
            ParseSimArgs({"--udp", "127.0.0.1:0", "--model", "RQ5040", "--triple", c.text}, &o, &error);
        EXPECT_EQ(ok, c.ok) << c.text << " " << error;
        if (ok) {
            ASSERT_EQ(o.defaults.physics.triples.size(), 1u);
        }
    }
    SimOptions o;
    std::string error;
    ASSERT_TRUE(ParseSimArgs({"--udp", "127.0.0.1:0", "--model", "RQ5040", "--triple", "1:2:3:100:-200:5e3"},
                             &o, &error));
    const CorrelatedTriple& t = o.defaults.physics.triples[0];
    EXPECT_EQ(t.a, 1);
    EXPECT_EQ(t.c, 3);
    EXPECT_EQ(t.delayBPs, 100);
    EXPECT_EQ(t.delayCPs, -200);
    EXPECT_DOUBLE_EQ(t.rateHz, 5e3);
}

}  // namespace
}  // namespace plrn::sim
