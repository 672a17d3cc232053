// The text of the emulator's T2 and T3 streams, one model of each family,
// against the emulator's ground truth. Tagsift decodes the stream with the
// resolution the program hands it, the one in the library's file name (T2:
// the model's own unit; T3: the bin width of the time-window code); the
// library's text formatter (file mode 2) decodes the same stream block by
// block. Every event line of either text gives the ground-truth time in ps
// to the unit below it (T3: the time after the event's sync, and the
// library's sync number is the event's sync), and the two texts agree line
// by line. The VN48 package streams are stored raw by the library, so only
// Tagsift's text is checked for them (the library's decoding of them is the
// coincidence engine's, checked against the truth in CoincidenceUnits).
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "SimInstrument.h"
#include "TdcFileParser.h"
#include "parser_test_util.h"
#include "recording/PlrnDataFiles.h"
#include "recording/PlrnTextFormat.h"

using namespace plrn::test;
namespace sim = plrn::sim;

namespace {

struct FamilyCase {
    const char* name;
    sim::Model model;
    std::int32_t device;    // Tagsift's family
    std::int32_t typeCode;  // the library's model code
    // Time-window code written to every board before the run (as
    // SetTimeWindowRes does); -1 keeps the instrument's own, the first of
    // its resolution list.
    std::int32_t windowCode;
};

// One text line cut at its tabs (at most five fields), pointing into the text.
struct Line {
    std::string_view field[5];
    std::size_t fields = 0;
    std::string_view whole;
};

std::uint64_t Number(std::string_view f) {
    std::uint64_t v = 0;
    const auto r = std::from_chars(f.data(), f.data() + f.size(), v);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr == f.data() + f.size()) << f;
    return v;
}

void Command(sim::SimInstrument& inst, std::uint32_t w, const std::uint32_t* value = nullptr) {
    std::uint8_t b[8] = {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)};
    std::size_t n = 4;
    if (value != nullptr) {
        b[4] = std::uint8_t(*value >> 24);
        b[5] = std::uint8_t(*value >> 16);
        b[6] = std::uint8_t(*value >> 8);
        b[7] = std::uint8_t(*value);
        n = 8;
    }
    inst.HandleRequest(b, n);
}

// The stream bytes of one T2 or T3 run of the emulated instrument and the
// events of its ground truth.
std::string Record(const FamilyCase& c, bool t3, std::vector<sim::TruthEvent>* events) {
    sim::InstrumentConfig cfg;
    cfg.model = c.model;
    cfg.seed = 17;
    cfg.shape.rate = sim::RateMode::Unthrottled;
    cfg.shape.replayBytes = 0;
    cfg.physics.defaultRateHz = 2e5;
    sim::SimInstrument inst(cfg);
    inst.SetTruthSink([&](const sim::TruthEvent& e) {
        if (e.kind == sim::TruthEvent::Event) events->push_back(e);
    });
    const sim::ModelInfo& info = inst.Info();
    if (c.windowCode >= 0) {
        const auto code = static_cast<std::uint32_t>(c.windowCode);
        for (int b = 0; b < info.boards; ++b)
            Command(inst, 0xEB90A082u + (static_cast<std::uint32_t>(b) << 16), &code);
    }
    const std::uint32_t board = info.vn3820Commands ? 0xEB9F0000u : 0xEB900000u;
    Command(inst, board | (t3 ? 0xB713u : 0xB712u));
    std::string bytes;
    std::vector<std::uint8_t> buf(65536);
    bool stopped = false, last = false;
    for (int idle = 0; !last && idle < 1000;) {
        if (!stopped && bytes.size() >= (1u << 20)) {
            Command(inst, board | (t3 ? 0xB703u : 0xB702u));
            stopped = true;
        }
        const std::size_t n = inst.ReadStream(buf.data(), buf.size(), &last);
        bytes.append(reinterpret_cast<const char*>(buf.data()), n);
        idle = n == 0 ? idle + 1 : 0;
    }
    EXPECT_TRUE(last) << "the stream ended with its end word";
    return bytes;
}

// The library's text of the stream (without its header), formatted block by
// block as a recording receives it.
std::string LibraryText(const std::string& bytes, bool t3, std::int32_t typeCode, std::int32_t windowCode) {
    plrn::TextDecoder d;
    constexpr std::size_t kBlock = 16 * 1024;
    std::string text;
    std::string out(kBlock / 4 * plrn::kMaxTextPerWord, '\0');
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        const auto* block = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
        const auto length = static_cast<std::int64_t>(std::min(kBlock, bytes.size() - at));
        const std::size_t n =
            t3 ? plrn::FormatT3(d, windowCode, block, length, out.data())
               : plrn::FormatT2(d, plrn::T2TextResolutionPs(typeCode, 0), block, length, out.data());
        text.append(out.data(), n);
    }
    return text;
}

// Event lines of a text: Tagsift's "0" (T2 plain stream) or "Event" lines,
// the library's "0" lines.
std::vector<Line> EventLines(const std::string& text, bool tagsiftT3OrPackage) {
    std::vector<Line> out;
    const std::string_view all(text);
    out.reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')));
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('\n', at);
        if (end == std::string_view::npos) end = all.size();
        Line l;
        l.whole = all.substr(at, end - at);
        for (std::size_t from = 0; from <= l.whole.size() && l.fields < 5;) {
            std::size_t tab = l.whole.find('\t', from);
            if (tab == std::string_view::npos) tab = l.whole.size();
            l.field[l.fields++] = l.whole.substr(from, tab - from);
            from = tab + 1;
        }
        at = end + 1;
        if (l.field[0] == (tagsiftT3OrPackage ? "Event" : "0")) out.push_back(l);
    }
    return out;
}

TEST(EmulatorText, EveryEventTimeIsTheGroundTruthInPsInTagsiftsAndTheLibrarysText) {
    const FamilyCase cases[] = {
        {"RQ5040", sim::Model::RQ5040, tagsift::kDeviceRq50x0, 0x5040, -1},
        {"RQ5080", sim::Model::RQ5080, tagsift::kDeviceRq50x0, 0x5080, -1},
        {"VN3820", sim::Model::VN3820, tagsift::kDeviceVn3820, 0x3820, -1},
        {"VN48(4x)", sim::Model::VN48_4, tagsift::kDeviceVn2c48, 4, -1},
        // A code below the RQ5040's resolution list (its first is 4, 16 ps),
        // taken as written: the file name says 4 ps, and so do the bins.
        {"RQ5040 with window code 2", sim::Model::RQ5040, tagsift::kDeviceRq50x0, 0x5040, 2},
    };
    const std::uint64_t syncPs = 100000;  // the emulator's 10 MHz
    for (const FamilyCase& c : cases) {
        for (const bool t3 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (t3 ? " T3" : " T2"));
            std::vector<sim::TruthEvent> truth;
            const std::string bytes = Record(c, t3, &truth);
            const std::int32_t code = c.windowCode >= 0 ? c.windowCode : sim::InfoOf(c.model).firstWindowCode;
            // What the program hands Tagsift: the resolution of the file name.
            const std::string named = plrn::TttrNameResolution(t3 ? 3 : 2, c.typeCode, code);
            tagsift::DecodeOptions options;
            options.dataType = t3 ? tagsift::kDataT3 : tagsift::kDataT2;
            options.device = c.device;
            options.resolution = static_cast<std::uint32_t>(std::stoul(named));
            const std::uint64_t unit = options.resolution;
            const bool package = c.device == tagsift::kDeviceVn2c48;
            const std::string tagsiftText = DecodePieces(bytes, options, {}).text;
            std::string libraryText;
            std::vector<Line> libraryEvents;
            if (!package) {
                libraryText = LibraryText(bytes, t3, c.typeCode, code);
                libraryEvents = EventLines(libraryText, false);
                ASSERT_EQ(libraryEvents.size(), truth.size()) << "one library line per event";
            }
            const std::vector<Line> tagsiftEvents = EventLines(tagsiftText, t3 || package);
            ASSERT_EQ(tagsiftEvents.size(), truth.size()) << "one line per event";
            EXPECT_GT(truth.size(), 10000u);
            for (std::size_t k = 0; k < truth.size(); ++k) {
                const sim::TruthEvent& e = truth[k];
                const Line& f = tagsiftEvents[k];
                const auto at = [&] {
                    return "event " + std::to_string(k + 1) + ": " + std::string(f.whole);
                };
                // Tagsift: T2 "0", channel, time in ps; the package stream's
                // "Event", channel, time, time in ps; T3 "Event", channel,
                // bin, sequence, time after the sync in ps.
                ASSERT_EQ(f.fields, t3 ? 5u : package ? 4u : 3u) << at();
                ASSERT_EQ(Number(f.field[1]), static_cast<std::uint64_t>(e.channel)) << at();
                if (!t3) {
                    const std::uint64_t ps = Number(f.field[package ? 3 : 2]);
                    ASSERT_LE(ps, e.timePs) << at();
                    ASSERT_LT(e.timePs - ps, unit) << at();
                } else {
                    ASSERT_EQ(Number(f.field[3]), e.sync & 0x3FF) << at();
                    const std::uint64_t ps = Number(f.field[4]);
                    const std::uint64_t after = e.timePs - e.sync * syncPs;
                    ASSERT_LE(ps, after) << at();
                    ASSERT_LT(after - ps, unit) << at();
                }
                if (package) continue;
                // The library: "0", channel, time in ps (T2), or "0",
                // channel, time after the sync in ps, sync number (T3).
                const Line& g = libraryEvents[k];
                if (!t3) {
                    ASSERT_EQ(g.whole, f.whole) << at() << ": the library's line and Tagsift's";
                } else {
                    ASSERT_EQ(g.fields, 4u) << at() << ", library: " << g.whole;
                    ASSERT_EQ(g.field[1], f.field[1]) << at() << ", library: " << g.whole;
                    ASSERT_EQ(g.field[2], f.field[4])
                        << at() << ", library: " << g.whole << " (time after the sync)";
                    ASSERT_EQ(Number(g.field[3]), e.sync)
                        << at() << ", library: " << g.whole << " (sync number)";
                }
            }
        }
    }
}

}  // namespace
