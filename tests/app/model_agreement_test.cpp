// The three model tables - the library's (device/PlrnModels.h), the
// emulator's (sim/SimModel.cpp) and the program's (app/core/ModelTable.cpp) -
// tell the same story about every model: each supported model has a row in
// all three, and the rows agree on the code, the name, the boards, the
// channels, the channel slots, the coincidence page's boxes and chart keys
// and the time units. A row forgotten in any table fails here, and so do
// values that follow from others (a board's channel mask from its slots, the
// steps a family shares, the chart keys from the channels) typed otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
        const plrn::sim::ModelInfo* sim = simRowOf(lib.code);
        ASSERT_NE(sim, nullptr) << "no row in the emulator's table";
        ASSERT_TRUE(isKnownModel(lib.code)) << "no row in the program's table";
        const ModelFacts& app = modelOf(lib.code);

        // Identity and geometry.
        EXPECT_STREQ(app.name, lib.name);
        EXPECT_EQ(app.family, programFamily(lib.family));
        EXPECT_EQ(sim->boards, int(lib.boards));
        EXPECT_EQ(app.maxBoards, int(lib.boards));
        EXPECT_EQ(sim->channels, int(lib.channels));
        EXPECT_EQ(modelChannels(lib.code), int(lib.channels));
        EXPECT_EQ(sim->slots, int(lib.slots));
        EXPECT_GE(int(lib.slots), app.channelsPerBoard) << "a board's channels fit its slots";
        EXPECT_EQ(int(lib.maskWidth), (1 << lib.slots) - 1) << "a board's mask has a bit per slot";

        // The coincidence page: one box per channel of a board (and one for
        // the sync where it counts as a channel), a chart key per channel.
        EXPECT_EQ(app.strategyBoxes, app.channelsPerBoard + (app.syncIsChannel ? 1 : 0));
        EXPECT_EQ(app.chartKeys, std::max(4, app.channelsPerBoard))
            << "a key per channel of a board, four at the least";
        EXPECT_LE(app.chartKeys, 16) << "the library counts 16 channels for the chart";
        EXPECT_GE(app.strategyCap, 1);

        // Stream and commands of the family.
        EXPECT_EQ(sim->packageStream, lib.packageStream);
        EXPECT_EQ(sim->vn3820Commands, lib.family == plrn::ModelFamily::VN3820);

        // Time units: the T2 unit (0 in the library: the instrument's
        // resolution register, which answers the unit's code), the finest
        // bin resolution and the gate step.
        const int simUnitPs = int(plrn::sim::T2UnitPs(*sim));
        if (lib.t2ResolutionPs != 0) {
            EXPECT_EQ(int(lib.t2ResolutionPs), simUnitPs);
        }
        EXPECT_EQ(app.finestPs, simUnitPs);
        EXPECT_EQ(app.finestPs, 1 << sim->firstWindowCode);
        EXPECT_EQ(std::string(lib.t2NameResolution), std::to_string(app.finestPs));
        EXPECT_EQ(familyOf(lib.code).gateStep, int(lib.gateUnitNs));
    }
    EXPECT_GT(supported, 0);
}

// The library's steps of a family (the delay codes' steps, the gate unit)
// are the same in each of its rows: the register forms are the family's.
TEST(ModelTables, AFamilysStepsAreTheSameInEachOfItsRows) {
    for (const plrn::ModelTraits& a : plrn::kModelTable) {
        for (const plrn::ModelTraits& b : plrn::kModelTable) {
            if (!a.supported || !b.supported || a.family != b.family) continue;
            SCOPED_TRACE(std::string(a.name) + " and " + b.name);
            EXPECT_EQ(a.startDelayStepPs, b.startDelayStepPs);
            EXPECT_EQ(a.stopDelayStepPs, b.stopDelayStepPs);
            EXPECT_EQ(int(a.gateUnitNs), int(b.gateUnitNs));
        }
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
