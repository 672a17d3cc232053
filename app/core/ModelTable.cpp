/*
 * Keeps constant rows of model and family facts and answers every lookup by type code. modelOf
 * checks a tried-out row first, then kModels, and falls back to kUnknownModel; familyOf maps the
 * model's family to its family row. Channel counts, board channels and resolution lists are worked
 * out from those rows.
 */
#include "app/core/ModelTable.h"

#include <QCoreApplication>
#include <atomic>
#include <cmath>

namespace {

// clang-format off
constexpr ModelFacts kModels[] = {
//   code          name         series         family               boards ch  cap boxes keys finest syncCh compact tall
    {kTypeVn48x1,  "VN48(1x)",  nullptr,       ModelFamily::Vn48,   1,     1,  12, 1,    4,   1,     false, true,   false},
    {kTypeVn48x4,  "VN48(4x)",  nullptr,       ModelFamily::Vn48,   1,     4,  12, 4,    4,   1,     false, true,   false},
    {kTypeVn48x8,  "VN48(8x)",  nullptr,       ModelFamily::Vn48,   1,     8,  12, 8,    8,   1,     false, true,   false},
    {kTypeVn48x16, "VN48(16x)", "VN48 Series", ModelFamily::Vn48,   1,     16, 12, 16,   16,  1,     false, false,  true},
    {kTypeRq5010,  "RQ5010",    nullptr,       ModelFamily::Rq50x0, 1,     1,  1,  2,    4,   16,    true,  true,   false},
    {kTypeRq5040,  "RQ5040",    nullptr,       ModelFamily::Rq50x0, 1,     4,  12, 4,    4,   16,    false, true,   false},
    {kTypeRq5080,  "RQ5080",    nullptr,       ModelFamily::Rq50x0, 1,     8,  12, 8,    8,   64,    false, true,   false},
    {kTypeVn3820,  "VN3820",    nullptr,       ModelFamily::Vn3820, 8,     8,  12, 8,    8,   64,    false, true,   false},
};
// isKnownModel compares addresses with this object, so it must stay outside kModels.
constexpr ModelFacts kUnknownModel =
    {0,            "",          nullptr,       ModelFamily::None,   0,     -1, 12, -1,   0,   16,    false, false,  false};

// The first row answers for codes without a model.
constexpr FamilyFacts kFamilies[] = {
//   family               parser    mask    gate ittrTab gateBack boards inputRows tttrLed ittrLed
    {ModelFamily::None,   "RQ50X0", 0x00FF, 10,  true,   false,   false, true,     true,   false},
    {ModelFamily::Vn48,   "VN48",   0xFFFF, 8,   true,   true,    false, true,     true,   true},
    {ModelFamily::Rq50x0, "RQ50X0", 0x00FF, 10,  true,   false,   false, true,     false,  false},
    {ModelFamily::Vn3820, "VN3820", 0x00FF, 10,  false,  false,   true,  false,    false,  false},
};
// clang-format on

// The coarsest bin resolution of every model.
constexpr int kLargestResolutionPs = 1 << kCoarsestResolutionCode;

// A row tried out (tryModelRow), or null; read by the threads that ask the
// table too.
std::atomic<const ModelFacts*> trialRow{nullptr};

}  // namespace

std::span<const ModelFacts> modelRows() { return kModels; }

// The release store pairs with the acquire load in modelOf, which publishes the row's contents
// along with its pointer.
void tryModelRow(const ModelFacts* row) { trialRow.store(row, std::memory_order_release); }

const ModelFacts& modelOf(int code) {
    const ModelFacts* trial = trialRow.load(std::memory_order_acquire);
    // A trial row answers only for its own code; other codes still read the table.
    if (trial && trial->code == code) return *trial;
    for (const ModelFacts& m : kModels)
        if (m.code == code) return m;
    return kUnknownModel;
}

const FamilyFacts& familyOf(int code) {
    const ModelFamily family = modelOf(code).family;
    for (const FamilyFacts& f : kFamilies)
        if (f.family == family) return f;
    // A family without a row answers with the None row.
    return kFamilies[0];
}

bool isKnownModel(int code) { return &modelOf(code) != &kUnknownModel; }

QString modelDisplayName(int code, bool series) {
    const ModelFacts& m = modelOf(code);
    // Unknown codes give an empty name, not their "" entry run through translate.
    if (!isKnownModel(code)) return QString();
    // For kTypeVn48x16 with series set this picks "VN48 Series"; without series, or for a model
    // without a series name, "VN48(16x)" and the like.
    const char* name = series && m.seriesName ? m.seriesName : m.name;
    return QCoreApplication::translate("MainPageWnd", name);
}

QString modelTitle(int code) {
    const ModelFamily family = modelOf(code).family;
    if (family == ModelFamily::Rq50x0 || family == ModelFamily::Vn3820) return modelDisplayName(code, false);
    return QStringLiteral("VN48 Series");
}

int modelChannels(int code) {
    const ModelFacts& m = modelOf(code);
    // VN3820: 8 × 8 = 64 channels; an unknown code has 0 boards, so it is answered -1 directly.
    return isKnownModel(code) ? m.maxBoards * m.channelsPerBoard : -1;
}

int channelOnBoard(int code, int channel) {
    const ModelFacts& m = modelOf(code);
    // On VN3820 channel 11 becomes 11 % 8 = 3; models with one board return the channel unchanged.
    return m.maxBoards > 1 && m.channelsPerBoard > 0 ? channel % m.channelsPerBoard : channel;
}

bool isOneChannelModel(int code) { return modelOf(code).channelsPerBoard == 1; }

int resolutionCode(const QString& psText) {
    const double ps = psText.toDouble();
    if (!(ps >= 1.0)) return -1;
    return int(std::floor(std::log2(ps)));
}

QStringList modelBinResolutions(int code) {
    QStringList list;
    // RQ5080 starts at 64 ps, so the list is 2^6 to 2^25: 20 entries.
    for (int ps = modelOf(code).finestPs; ps <= kLargestResolutionPs; ps *= 2) list << QString::number(ps);
    return list;
}

QStringList modelT2Resolutions(int code) {
    QStringList list;
    // RQ5010 (finest 16) gets "16" and "64"; the VN48 models (finest 1) get all three.
    for (int ps : {1, 16, 64})
        if (ps >= modelOf(code).finestPs) list << QString::number(ps);
    return list;
}
