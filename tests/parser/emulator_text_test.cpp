// The parsed text of the emulator's T2 and T3 streams, one model of each
// family: with the resolution the program hands the parser (T2: the model's
// own unit; T3: the bin width of the resolution the instrument starts
// with), every time printed for an event is the emulator's ground truth in
// ps, to the unit below it.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "SimInstrument.h"
#include "TdcFileParser.h"
#include "parser_test_util.h"

using namespace parser_test;
namespace sim = plrn::sim;

namespace {

struct FamilyCase {
    sim::Model model;
    std::int32_t device;
    std::uint32_t t2Ps;  // what the program passes for T2
    std::uint32_t t3Ps;  // and for T3, the first entry of its resolution list
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string f;
    while (std::getline(in, f, '\t')) out.push_back(f);
    return out;
}

// The stream bytes of one T2 or T3 run of the emulated instrument and the
// events of its ground truth.
std::string Record(sim::Model model, bool t3, std::vector<sim::TruthEvent>* events) {
    sim::InstrumentConfig cfg;
    cfg.model = model;
    cfg.seed = 17;
    cfg.shape.rate = sim::RateMode::Unthrottled;
    cfg.shape.replayBytes = 0;
    cfg.physics.defaultRateHz = 2e5;
    sim::SimInstrument inst(cfg);
    inst.SetTruthSink([&](const sim::TruthEvent& e) {
        if (e.kind == sim::TruthEvent::Event) events->push_back(e);
    });
    const std::uint32_t board = inst.Info().vn3820Commands ? 0xEB9F0000u : 0xEB900000u;
    auto command = [&](std::uint32_t w) {
        const std::uint8_t b[4] = {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8),
                                   std::uint8_t(w)};
        inst.HandleRequest(b, 4);
    };
    command(board | (t3 ? 0xB713u : 0xB712u));
    std::string bytes;
    std::vector<std::uint8_t> buf(65536);
    bool stopped = false, last = false;
    for (int idle = 0; !last && idle < 1000;) {
        if (!stopped && bytes.size() >= (1u << 20)) {
            command(board | (t3 ? 0xB703u : 0xB702u));
            stopped = true;
        }
        const std::size_t n = inst.ReadStream(buf.data(), buf.size(), &last);
        bytes.append(reinterpret_cast<const char*>(buf.data()), n);
        idle = n == 0 ? idle + 1 : 0;
    }
    EXPECT_TRUE(last) << "the stream ended with its end word";
    return bytes;
}

TEST(EmulatorText, EveryEventTimeIsTheGroundTruthInPs) {
    const FamilyCase cases[] = {
        {sim::Model::RQ5040, tagsift::kDeviceRq50x0, 16, 16},
        {sim::Model::RQ5080, tagsift::kDeviceRq50x0, 64, 64},
        {sim::Model::VN3820, tagsift::kDeviceVn3820, 64, 64},
        {sim::Model::VN48_4, tagsift::kDeviceVn2c48, 1, 1},
    };
    const std::uint64_t syncPs = 100000;  // the emulator's 10 MHz
    for (const FamilyCase& c : cases) {
        for (const bool t3 : {false, true}) {
            SCOPED_TRACE(std::string(sim::InfoOf(c.model).name) + (t3 ? " T3" : " T2"));
            std::vector<sim::TruthEvent> truth;
            const std::string bytes = Record(c.model, t3, &truth);
            tagsift::DecodeOptions options;
            options.dataType = t3 ? tagsift::kDataT3 : tagsift::kDataT2;
            options.device = c.device;
            options.resolution = t3 ? c.t3Ps : c.t2Ps;
            const Decoded d = DecodePieces(bytes, options, {});
            const std::uint64_t unit = options.resolution;
            const bool package = c.device == tagsift::kDeviceVn2c48;
            std::istringstream text(d.text);
            std::string line;
            std::size_t k = 0;
            while (std::getline(text, line)) {
                const std::vector<std::string> f = Fields(line);
                // Event lines: T2 "0", channel, time in ps; the package
                // stream's "Event", channel, time, time in ps; T3 "Event",
                // channel, bin, sequence, time after the sync in ps.
                if (f.empty() || !(f[0] == "Event" || (f[0] == "0" && !t3 && !package))) continue;
                ASSERT_LT(k, truth.size()) << line;
                const sim::TruthEvent& e = truth[k++];
                ASSERT_EQ(std::stoi(f.at(1)), e.channel) << "event " << k << ": " << line;
                if (!t3) {
                    const std::uint64_t ps = std::stoull(f.at(package ? 3 : 2));
                    ASSERT_LE(ps, e.timePs) << "event " << k << ": " << line;
                    ASSERT_LT(e.timePs - ps, unit) << "event " << k << ": " << line;
                } else {
                    ASSERT_EQ(std::stoull(f.at(3)), e.sync & 0x3FF) << "event " << k << ": " << line;
                    const std::uint64_t ps = std::stoull(f.at(4));
                    const std::uint64_t after = e.timePs - e.sync * syncPs;
                    ASSERT_LE(ps, after) << "event " << k << ": " << line;
                    ASSERT_LT(after - ps, unit) << "event " << k << ": " << line;
                }
            }
            EXPECT_EQ(k, truth.size()) << "one line per event";
            EXPECT_GT(k, 10000u);
        }
    }
}

}  // namespace
