/*
 * Holds the fixed table of emulated models and answers every lookup against it: the whole table as
 * a span, a model's row, a model from its command-line name, and all names joined for the help.
 * Each lookup walks the rows in table order, so that order is the order in which names are listed
 * and matched.
 */
#include "SimModel.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace plrn::sim {

namespace {
const ModelInfo kModels[] = {
    // T2 units: 16 ps (RQ5010, RQ5040), 64 ps (RQ5080, VN3820), 1 ps (VN48);
    // the resolution lists start at the same steps.
    {Model::RQ5010, "RQ5010", 0x5010, 1, 1, 2, false, false, 4, 4},
    {Model::RQ5040, "RQ5040", 0x5040, 1, 4, 4, false, false, 4, 4},
    {Model::RQ5080, "RQ5080", 0x5080, 1, 8, 8, false, false, 6, 6},
    {Model::VN3820, "VN3820", 0x3820, 8, 64, 8, false, true, 6, 6},
    {Model::VN48_1, "VN48-1", 1, 1, 1, 2, true, false, 0, 0},
    {Model::VN48_4, "VN48-4", 4, 1, 4, 4, true, false, 0, 0},
    {Model::VN48_8, "VN48-8", 8, 1, 8, 8, true, false, 0, 0},
    {Model::VN48_16, "VN48-16", 22, 1, 16, 16, true, false, 0, 0},
};
}  // namespace

std::span<const ModelInfo> Models() { return kModels; }

const ModelInfo& InfoOf(Model model) {
    // Linear search over the few rows, and the first row with this model wins.
    for (const ModelInfo& info : kModels)
        if (info.model == model) return info;
    // Reaching this point means the enum has a value with no row, so the process ends instead of
    // returning a reference to nothing.
    std::fprintf(stderr, "plrnsim: model %d has no row in the model table\n", static_cast<int>(model));
    std::abort();
}

bool ParseModelName(std::string_view text, Model* out) {
    for (const ModelInfo& info : kModels) {
        std::string_view name = info.name;
        // Comparing lengths first keeps the character loop from reading past the end of either
        // string.
        if (name.size() != text.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(text[i])) == name[i];
        if (same) {
            *out = info.model;
            return true;
        }
    }
    return false;
}

std::string ModelNames(std::string_view separator) {
    std::string text;
    for (const ModelInfo& info : kModels) {
        // A separator goes before every name except the first, so an empty table would give an
        // empty string.
        if (!text.empty()) text += separator;
        text += info.name;
    }
    return text;
}

}  // namespace plrn::sim
