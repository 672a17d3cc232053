// The three model tables - the library's (device/PlrnModels.h), the
// emulator's (sim/SimModel.cpp) and the program's (app/core/ModelTable.cpp) -
// tell the same story about every model: each supported model has a row in
// all three, and the rows agree on the code, the name, the boards, the
// channels, the channel slots, the coincidence page's boxes and chart keys
// and the time units. A row forgotten in any table fails here, and so do
// values that follow from others (a board's channel mask from its slots, what
// a family shares, the chart keys and the layout from a board's channels)
// typed otherwise. The rows of one model are checked as given, so a made-up
// model's rows show that each single mistype of a new row is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PlrnModels.h"
#include "SimModel.h"
#include "app/core/ModelTable.h"

namespace {

const plrn::sim::ModelInfo* simRowOf(int code) {
    for (const plrn::sim::ModelInfo& row : plrn::sim::Models())
        if (row.typeCode == std::uint32_t(code)) return &row;
    return nullptr;
}

const plrn::ModelTraits* libraryRowOf(int code) {
    for (const plrn::ModelTraits& row : plrn::kModelTable)
        if (row.code == code) return &row;
    return nullptr;
}

ModelFamily programFamily(plrn::ModelFamily family) {
    switch (family) {
        case plrn::ModelFamily::RQ50X0:
            return ModelFamily::Rq50x0;
        case plrn::ModelFamily::VN3820:
            return ModelFamily::Vn3820;
        case plrn::ModelFamily::VN48:
            return ModelFamily::Vn48;
        case plrn::ModelFamily::None:
            break;
    }
    return ModelFamily::None;
}

// The families whose instruments report their own T2 unit (their resolution
// register); the others have a fixed unit per model.
bool reportsOwnT2Unit(plrn::ModelFamily family) { return family == plrn::ModelFamily::VN48; }

// Two names the emulator's command line would take for one (empty: none).
bool sameName(const char* a, const char* b) {
    const std::string x = a ? a : "", y = b ? b : "";
    if (x.empty() || x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(x[i])) != std::toupper(static_cast<unsigned char>(y[i])))
            return false;
    return true;
}

// What the checks found wrong, one line each ("what: value vs value").
class Findings {
public:
    template <typename A, typename B>
    void same(const A& a, const B& b, const std::string& what) {
        if (a == b) return;
        std::ostringstream line;
        line << std::boolalpha << what << ": " << a << " vs " << b;
        lines.push_back(line.str());
    }
    void holds(bool fact, const std::string& what) {
        if (!fact) lines.push_back(what);
    }
    bool empty() const { return lines.empty(); }
    std::string text() const {
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        return all;
    }

private:
    std::vector<std::string> lines;
};

// The library's values a family shares: the register forms (the delay codes'
// steps, the gate unit) and how its instruments name files, write firmware
// texts and headers, bank their channels, stream, count events and report
// ready over USB.
void familyValuesAgree(const plrn::ModelTraits& a, const plrn::ModelTraits& b, Findings& found) {
    const std::string pair = std::string(" of ") + a.name + " and " + b.name;
    found.same(a.startDelayStepPs, b.startDelayStepPs, "start delay step" + pair);
    found.same(a.stopDelayStepPs, b.stopDelayStepPs, "stop delay step" + pair);
    found.same(int(a.gateUnitNs), int(b.gateUnitNs), "gate unit" + pair);
    found.same(a.serialInFileName, b.serialInFileName, "serial in TTTR file names" + pair);
    found.same(a.secondBank, b.secondBank, "second register bank" + pair);
    found.same(a.packageStream, b.packageStream, "package stream" + pair);
    found.same(a.countsEvents, b.countsEvents, "event counting" + pair);
    found.same(a.hexFirmware, b.hexFirmware, "hex firmware text" + pair);
    found.same(a.boardSections, b.boardSections, "board sections in text headers" + pair);
    found.same(a.readyOnUsb, b.readyOnUsb, "ready check over USB" + pair);
}

// The rows of one supported model: the library's, and the emulator's and the
// program's where they have one.
struct ModelRows {
    plrn::ModelTraits lib;
    std::optional<plrn::sim::ModelInfo> sim;
    std::optional<ModelFacts> app;
};

// Everything the three rows of a supported model must agree on, and the
// values that follow from others. The program's family facts and its
// instrument-wide channel count come from its table (a made-up row is tried
// out through tryModelRow); the library's row is held against the other
// rows of its family in the library's table.
Findings checkRows(const ModelRows& rows) {
    Findings found;
    const plrn::ModelTraits& lib = rows.lib;
    found.holds(lib.supported, "the library does not support the model");
    found.holds(rows.sim.has_value(), "no row in the emulator's table");
    found.holds(rows.app.has_value(), "no row in the program's table");
    if (!rows.sim || !rows.app) return found;
    const plrn::sim::ModelInfo& sim = *rows.sim;
    const ModelFacts& app = *rows.app;

    // Identity and geometry.
    found.same(int(sim.typeCode), lib.code, "emulator's code");
    found.same(app.code, lib.code, "program's code");
    found.same(std::string(app.name), std::string(lib.name), "program's name");
    found.holds(app.family == programFamily(lib.family), "the program's family is not the library's");
    found.same(sim.boards, int(lib.boards), "emulator's boards");
    found.same(app.maxBoards, int(lib.boards), "program's boards");
    found.same(sim.channels, int(lib.channels), "emulator's channels");
    found.same(modelChannels(app.code), int(lib.channels), "program's channels of all boards");
    found.same(sim.slots, int(lib.slots), "emulator's slots");
    found.holds(int(lib.slots) >= app.channelsPerBoard, "a board's channels do not fit its slots");
    found.same(int(lib.maskWidth), (1 << lib.slots) - 1, "a board's mask (a bit per slot)");

    // The coincidence page: one box per channel of a board (and one for the
    // sync where it counts as a channel), a chart key per channel.
    found.same(app.strategyBoxes, app.channelsPerBoard + (app.syncIsChannel ? 1 : 0),
               "strategy boxes (one per channel of a board, one more for a sync counted as a channel)");
    found.same(app.chartKeys, std::max(4, app.channelsPerBoard),
               "chart keys (a key per channel of a board, four at the least)");
    found.holds(app.chartKeys <= 16, "more chart keys than the library's 16 channels");
    found.holds(app.strategyCap >= 1, "no coincidence strategy offered");

    // The layout follows from a board's channels: up to eight stop rows fit
    // the compact device-parameter page and the short left panels; more
    // need the scrolling page and the tall panels.
    found.same(app.compactStopPage, app.channelsPerBoard <= 8,
               "compact device-parameter page (a board of up to eight channels)");
    found.same(app.tallPanels, app.channelsPerBoard > 8,
               "tall left panels (a board of more than eight channels)");

    // Stream and commands of the family.
    found.same(sim.packageStream, lib.packageStream, "emulator's package stream");
    found.same(sim.vn3820Commands, lib.family == plrn::ModelFamily::VN3820, "emulator's VN3820 commands");

    // Names and tags: the emulator finds a row by its name (case-insensitive)
    // and by its model tag, the first that matches; a name or tag that
    // another model's row has already would make that other model.
    for (const plrn::sim::ModelInfo& other : plrn::sim::Models()) {
        if (int(other.typeCode) == lib.code) continue;
        found.holds(!sameName(other.name, sim.name),
                    std::string("the emulator's name is also that of ") + other.name);
        found.holds(other.model != sim.model,
                    std::string("the emulator's model tag is also that of ") + other.name);
    }
    for (const plrn::ModelTraits& other : plrn::kModelTable)
        if (other.code != lib.code)
            found.holds(!sameName(other.name, lib.name),
                        std::string("the library's name is also that of ") + other.name);
    for (const ModelFacts& other : modelRows())
        if (other.code != app.code)
            found.holds(!sameName(other.name, app.name),
                        std::string("the program's name is also that of ") + other.name);

    // Time units: the T2 unit, the finest bin resolution and the gate step.
    // The library's T2 unit is 0 only where the family reports its own (the
    // instrument's resolution register answers the unit's code): there the
    // emulator's unit is what it answers.
    const int simUnitPs = int(plrn::sim::T2UnitPs(sim));
    found.same(lib.t2ResolutionPs == 0, reportsOwnT2Unit(lib.family),
               "library's T2 unit asked of the instrument (only a family that reports its own)");
    if (lib.t2ResolutionPs != 0) found.same(int(lib.t2ResolutionPs), simUnitPs, "library's T2 unit");
    found.same(app.finestPs, simUnitPs, "program's finest unit and the emulator's T2 unit");
    found.same(app.finestPs, 1 << sim.firstWindowCode,
               "program's finest unit and the emulator's first window");
    found.same(std::string(lib.t2NameResolution), std::to_string(app.finestPs), "T2 file-name resolution");
    found.same(familyOf(app.code).gateStep, int(lib.gateUnitNs), "program's gate step");

    // What the model's family shares in the library.
    for (const plrn::ModelTraits& other : plrn::kModelTable)
        if (other.supported && other.family == lib.family && other.code != lib.code)
            familyValuesAgree(lib, other, found);
    return found;
}

ModelRows rowsOf(const plrn::ModelTraits& lib) {
    ModelRows rows{lib, std::nullopt, std::nullopt};
    if (const plrn::sim::ModelInfo* sim = simRowOf(lib.code)) rows.sim = *sim;
    if (isKnownModel(lib.code)) rows.app = modelOf(lib.code);
    return rows;
}

// Every supported model of the library: its row in the emulator and in the
// program, and what the three say about it.
TEST(ModelTables, EverySupportedModelAgreesInAllThree) {
    int supported = 0;
    for (const plrn::ModelTraits& lib : plrn::kModelTable) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << lib.code << " " << lib.name);
        if (!lib.supported) {
            EXPECT_FALSE(isKnownModel(lib.code)) << "the program has a row for a model the library refuses";
            EXPECT_EQ(simRowOf(lib.code), nullptr)
                << "the emulator has a row for a model the library refuses";
            continue;
        }
        ++supported;
        const Findings found = checkRows(rowsOf(lib));
        EXPECT_TRUE(found.empty()) << found.text();
    }
    EXPECT_GT(supported, 0);
}

// The library's values of a family are the same in each of its rows: the
// register forms and the family's habits are the family's.
TEST(ModelTables, AFamilysStepsAreTheSameInEachOfItsRows) {
    for (const plrn::ModelTraits& a : plrn::kModelTable) {
        for (const plrn::ModelTraits& b : plrn::kModelTable) {
            if (!a.supported || !b.supported || a.family != b.family) continue;
            Findings found;
            familyValuesAgree(a, b, found);
            EXPECT_TRUE(found.empty()) << found.text();
        }
    }
}

// A model of an existing family added as HACKING.md says - a made-up RQ5020,
// an RQ50X0 of two channels - passes; each single mistype of one of its
// three rows fails.
TEST(ModelTables, EachSingleMistypeOfANewModelsRowsIsCaught) {
    ModelRows rq5020{*libraryRowOf(plrn::kTypeRQ5040), *simRowOf(plrn::kTypeRQ5040), modelOf(kTypeRq5040)};
    rq5020.lib.code = 0x5020;
    rq5020.lib.name = "RQ5020";
    rq5020.lib.channels = 2;
    rq5020.lib.slots = 2;
    rq5020.lib.maskWidth = 0x3;
    rq5020.sim->name = "RQ5020";
    rq5020.sim->model = plrn::sim::Model{0xFF};  // a name of its own in Model
    rq5020.sim->typeCode = 0x5020;
    rq5020.sim->channels = 2;
    rq5020.sim->slots = 2;
    rq5020.app->code = 0x5020;
    rq5020.app->name = "RQ5020";
    rq5020.app->channelsPerBoard = 2;
    rq5020.app->strategyBoxes = 2;
    rq5020.app->chartKeys = 4;

    // The program's row of the made-up code while it is checked.
    struct TrialRow {
        explicit TrialRow(const ModelFacts& row) { tryModelRow(&row); }
        ~TrialRow() { tryModelRow(nullptr); }
    };
    {
        const TrialRow trial(*rq5020.app);
        const Findings found = checkRows(rq5020);
        ASSERT_TRUE(found.empty()) << "the made-up model's rows as added:\n" << found.text();
    }

    struct Mistype {
        const char* what;
        std::function<void(ModelRows&)> apply;
    };
    const Mistype mistypes[] = {
        // The library's row.
        {"library: name", [](ModelRows& r) { r.lib.name = "RQ5002"; }},
        {"library: family", [](ModelRows& r) { r.lib.family = plrn::ModelFamily::VN48; }},
        {"library: boards", [](ModelRows& r) { r.lib.boards = 2; }},
        {"library: channels", [](ModelRows& r) { r.lib.channels = 4; }},
        {"library: slots", [](ModelRows& r) { r.lib.slots = 4; }},
        {"library: mask", [](ModelRows& r) { r.lib.maskWidth = 0xF; }},
        {"library: start delay step", [](ModelRows& r) { r.lib.startDelayStepPs = 5000; }},
        {"library: stop delay step", [](ModelRows& r) { r.lib.stopDelayStepPs = 4000; }},
        {"library: gate unit", [](ModelRows& r) { r.lib.gateUnitNs = 8; }},
        {"library: T2 unit", [](ModelRows& r) { r.lib.t2ResolutionPs = 64; }},
        {"library: T2 unit asked of the instrument", [](ModelRows& r) { r.lib.t2ResolutionPs = 0; }},
        {"library: T2 file-name resolution", [](ModelRows& r) { r.lib.t2NameResolution = "64"; }},
        {"library: serialInFileName", [](ModelRows& r) { r.lib.serialInFileName = !r.lib.serialInFileName; }},
        {"library: secondBank", [](ModelRows& r) { r.lib.secondBank = !r.lib.secondBank; }},
        {"library: packageStream", [](ModelRows& r) { r.lib.packageStream = !r.lib.packageStream; }},
        {"library: countsEvents", [](ModelRows& r) { r.lib.countsEvents = !r.lib.countsEvents; }},
        {"library: hexFirmware", [](ModelRows& r) { r.lib.hexFirmware = !r.lib.hexFirmware; }},
        {"library: boardSections", [](ModelRows& r) { r.lib.boardSections = !r.lib.boardSections; }},
        {"library: readyOnUsb", [](ModelRows& r) { r.lib.readyOnUsb = !r.lib.readyOnUsb; }},
        {"library: supported", [](ModelRows& r) { r.lib.supported = false; }},
        // The emulator's row (its name is its command-line name, free but its own).
        {"emulator: no row", [](ModelRows& r) { r.sim.reset(); }},
        {"emulator: code", [](ModelRows& r) { r.sim->typeCode = 0x5002; }},
        {"emulator: another model's name", [](ModelRows& r) { r.sim->name = "rq5040"; }},
        {"emulator: another model's tag", [](ModelRows& r) { r.sim->model = plrn::sim::Model::RQ5040; }},
        {"emulator: boards", [](ModelRows& r) { r.sim->boards = 2; }},
        {"emulator: channels", [](ModelRows& r) { r.sim->channels = 4; }},
        {"emulator: slots", [](ModelRows& r) { r.sim->slots = 4; }},
        {"emulator: packageStream", [](ModelRows& r) { r.sim->packageStream = !r.sim->packageStream; }},
        {"emulator: vn3820Commands", [](ModelRows& r) { r.sim->vn3820Commands = !r.sim->vn3820Commands; }},
        {"emulator: T2 unit", [](ModelRows& r) { r.sim->t2UnitCode = 6; }},
        {"emulator: first window", [](ModelRows& r) { r.sim->firstWindowCode = 6; }},
        // The program's row (its series name and strategy count are free).
        {"program: no row", [](ModelRows& r) { r.app.reset(); }},
        {"program: name", [](ModelRows& r) { r.app->name = "RQ5002"; }},
        {"program: family", [](ModelRows& r) { r.app->family = ModelFamily::Vn48; }},
        {"program: boards", [](ModelRows& r) { r.app->maxBoards = 2; }},
        {"program: channels", [](ModelRows& r) { r.app->channelsPerBoard = 4; }},
        {"program: strategy boxes", [](ModelRows& r) { r.app->strategyBoxes = 3; }},
        {"program: chart keys", [](ModelRows& r) { r.app->chartKeys = 2; }},
        {"program: finest unit", [](ModelRows& r) { r.app->finestPs = 64; }},
        {"program: syncIsChannel", [](ModelRows& r) { r.app->syncIsChannel = !r.app->syncIsChannel; }},
        {"program: compactStopPage", [](ModelRows& r) { r.app->compactStopPage = !r.app->compactStopPage; }},
        {"program: tallPanels", [](ModelRows& r) { r.app->tallPanels = !r.app->tallPanels; }},
    };
    for (const Mistype& m : mistypes) {
        SCOPED_TRACE(m.what);
        ModelRows rows = rq5020;
        m.apply(rows);
        const ModelFacts unchanged = *rq5020.app;
        const TrialRow trial(rows.app ? *rows.app : unchanged);
        EXPECT_FALSE(checkRows(rows).empty()) << "the mistype passes";
    }
}

// The other way round: no row of the emulator or the program lacks its
// model in the library, and no table has a model twice.
TEST(ModelTables, NoTableHasAModelTheLibraryLacks) {
    for (const plrn::sim::ModelInfo& sim : plrn::sim::Models()) {
        SCOPED_TRACE(sim.name);
        const plrn::ModelTraits* lib = libraryRowOf(int(sim.typeCode));
        ASSERT_NE(lib, nullptr) << "no row in the library's table";
        EXPECT_TRUE(lib->supported);
        int rows = 0;
        for (const plrn::sim::ModelInfo& other : plrn::sim::Models()) rows += other.typeCode == sim.typeCode;
        EXPECT_EQ(rows, 1);
    }
    for (const ModelFacts& app : modelRows()) {
        SCOPED_TRACE(app.name);
        const plrn::ModelTraits* lib = libraryRowOf(app.code);
        ASSERT_NE(lib, nullptr) << "no row in the library's table";
        EXPECT_TRUE(lib->supported);
        int rows = 0;
        for (const ModelFacts& other : modelRows()) rows += other.code == app.code;
        EXPECT_EQ(rows, 1);
    }
    for (const plrn::ModelTraits& lib : plrn::kModelTable) {
        int rows = 0;
        for (const plrn::ModelTraits& other : plrn::kModelTable) rows += other.code == lib.code;
        EXPECT_EQ(rows, 1) << lib.name;
    }
}

}  // namespace
