/*
 * Answers which supported instrument models have each register or command identifier. The row list
 * names model families as bit sets. BuildTable expands every row into the type codes of the
 * supported models in those families. CommandModelTable builds that map once and hands out the
 * same read-only instance, which IsRegisterSupported searches.
 */
#include "PlrnCommandTable.h"

#include <algorithm>
#include <utility>

namespace plrn {

namespace {

using namespace regid;

// Model sets of the rows: unions of model families.
enum : unsigned {
    // Each family's enum value picks its bit: RQ50X0 is 1, VN3820 is 2 and VN48 is 3, so kRq is 2,
    // kVn3820 is 4, kVn48 is 8 and kAll is 14. Bit 1, ModelFamily::None, is in no set.
    kRq = 1u << static_cast<unsigned>(ModelFamily::RQ50X0),
    kVn3820 = 1u << static_cast<unsigned>(ModelFamily::VN3820),
    kVn48 = 1u << static_cast<unsigned>(ModelFamily::VN48),
    kRqVn48 = kRq | kVn48,
    kRqVn3820 = kRq | kVn3820,
    kAll = kRq | kVn48 | kVn3820,
};

struct Row {
    RegisterId id;
    unsigned families;
};

// In table order; an identifier listed twice keeps its first row.
constexpr Row kRows[] = {
    {kStopImpedance, kRqVn48},
    {kSignalStatus, kAll},
    {kStopThreshold, kRqVn48},
    {kStartDelay, kAll},
    {kStopDelay, kAll},
    {kStopEdge, kRqVn48},
    {kT1Start, kAll},
    {kT1Ready, kAll},
    {kTimeWindowRes, kAll},
    {kT1Interval, kAll},
    {kT1StartParam, kAll},
    {kStartImpedance, kRqVn48},
    {kSyncStatus, kAll},
    {kStartThreshold, kRqVn48},
    {kTttrChannelEnable, kRqVn48},
    {kIttrChannelEnable, kRqVn48},
    {kIttrEndCount, kRqVn48},
    {kStartEdge, kRqVn48},
    {kUnused94, kRqVn48},
    {kPulseCycle, kAll},
    {kGateWidth, kAll},
    {kGateDelay, kAll},
    {kModelType, kAll},
    {kBoardIdentity, kAll},
    {kPartNumber, kVn48},
    {kSerialNumber, kVn48},
    {kChannelMapping, kVn48},
    {kChannelMappingAux, kVn48},
    {kDataInterface, kVn48},
    {kT1T3WindowBack, kVn48},
    {kFirmwareFE, kAll},
    {kFirmwareFB, kAll},
    {kT2Start, kAll},
    {kVN3820T2Start, kVn3820},
    {kVN3820T2Stop, kVn3820},
    {kVN3820T3Stop, kVn3820},
    {kVN3820T3Start, kVn3820},
    {kT3Start, kAll},
    {kT2Stop, kAll},
    {kT3Stop, kAll},
    {kIttrTStart, kAll},
    {kIttrMStart, kAll},
    {kIttrTStop, kAll},
    {kIttrMStop, kAll},
    {kT1HistogramRequest, kAll},
    {kBlockedWindow, kRqVn48},
    {kRqUnused8F, kRq},
    {kRqAuxWord, kRq},
    {kRqAuxFlag, kRq},
    {kTttrBoardEnable, kVn3820},
    {kIttrMStop, kRqVn3820},
    {kStartFreqDiv, kRqVn3820},
    {kBank2SignalStatus, kVn48},
    {kBank2StopThreshold, kVn48},
    {kBank2StopDelay, kVn48},
    {kBank2StopImpedance, kVn48},
    {kBank2StopEdge, kVn48},
    {kT1BinSize, kVn48},
    {kReadyFlag, kVn48},
    {kSaveConfig, kAll},
    {kTttrOverflow, kRqVn48},
    {kIttrOverflow, kRqVn48},
};

CommandModelMap BuildTable() {
    CommandModelMap table;
    for (const Row& row : kRows) {
        // emplace keeps the first row of an identifier listed twice.
        std::vector<std::int32_t> codes;
        // Codes follow kModelTable order, so a kRqVn48 row yields 0x5010, 0x5040, 0x5080, 1, 4, 8,
        // 22. Rows whose supported is false, such as 0x2C00, never contribute.
        for (const ModelTraits& m : kModelTable) {
            if (m.supported && (row.families & (1u << static_cast<unsigned>(m.family))) != 0)
                codes.push_back(m.code);
        }
        table.emplace(row.id, std::move(codes));
    }
    return table;
}

}  // namespace

const CommandModelMap& CommandModelTable() {
    // A function-local static is initialised once, even when the first callers arrive
    // concurrently, so later calls only read it.
    static const CommandModelMap table = BuildTable();
    return table;
}

bool IsRegisterSupported(std::uint32_t id, std::int32_t typeCode) {
    const CommandModelMap& table = CommandModelTable();
    const auto it = table.find(id);
    // An identifier absent from the table, such as kResolutionCode, is unsupported for every
    // model. A listed one is found by a linear search of its few codes.
    if (it == table.end()) return false;
    return std::find(it->second.begin(), it->second.end(), typeCode) != it->second.end();
}

}  // namespace plrn
