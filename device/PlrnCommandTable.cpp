#include "PlrnCommandTable.h"

#include <algorithm>
#include <utility>

namespace plrn {

namespace {

using namespace devtype;

// Type codes in a fixed order; a model set is a bit mask over this list.
constexpr std::int32_t kCodes[] = {kRQ5010, kRQ5040, kRQ5080, kVN48x1, kVN48x4, kVN48x8, kVN48x16, kVN3820};
constexpr unsigned kAll = 0xFF;
constexpr unsigned kRqVn48 = 0x7F;
constexpr unsigned kVn48 = 0x78;
constexpr unsigned kRq = 0x07;
constexpr unsigned kVn3820 = 0x80;
constexpr unsigned kRqVn3820 = 0x87;

struct Row {
    std::uint32_t id;
    unsigned models;
};

// In table order; an identifier listed twice keeps its first row.
constexpr Row kRows[] = {
    {0xEB90B006, kRqVn48}, {0xEB90B008, kAll},    {0xEB90B009, kRqVn48},   {0xEB90B08A, kAll},
    {0xEB90B00A, kAll},    {0xEB90B00E, kRqVn48}, {0xEB90B080, kAll},      {0xEB90B081, kAll},
    {0xEB90B082, kAll},    {0xEB90B083, kAll},    {0xEB90B085, kAll},      {0xEB90B086, kRqVn48},
    {0xEB90B088, kAll},    {0xEB90B089, kRqVn48}, {0xEB90B08B, kRqVn48},   {0xEB90B08C, kRqVn48},
    {0xEB90B08D, kRqVn48}, {0xEB90B08E, kRqVn48}, {0xEB90B094, kRqVn48},   {0xEB90B0D2, kAll},
    {0xEB90B0D3, kAll},    {0xEB90B0D4, kAll},    {0xEB90B0F0, kAll},      {0xEB90B0F1, kAll},
    {0xEB90B0F3, kVn48},   {0xEB90B0F4, kVn48},   {0xEB90B090, kVn48},     {0xEB90B091, kVn48},
    {0xEB90B092, kVn48},   {0xEB90B093, kVn48},   {0xEB90B0FE, kAll},      {0xEB90B0FB, kAll},
    {0xEB90B712, kAll},    {0xEB9FB712, kVn3820}, {0xEB9FB702, kVn3820},   {0xEB9FB703, kVn3820},
    {0xEB9FB713, kVn3820}, {0xEB90B713, kAll},    {0xEB90B702, kAll},      {0xEB90B703, kAll},
    {0xEB90B110, kAll},    {0xEB90B111, kAll},    {0xEB90B100, kAll},      {0xEB90B101, kAll},
    {0xEB90BA00, kAll},    {0xEB90B087, kRqVn48}, {0xEB90B08F, kRq},       {0xEB90B0F2, kRq},
    {0xEB90B0F5, kRq},     {0xEB90B0D0, kVn3820}, {0xEB90B101, kRqVn3820}, {0xEB90B0D1, kRqVn3820},
    {0xEB90B000, kVn48},   {0xEB90B001, kVn48},   {0xEB90B002, kVn48},     {0xEB90B003, kVn48},
    {0xEB90B004, kVn48},   {0xEB90B095, kVn48},   {0xEB90B097, kVn48},     {0xEB90B0E0, kAll},
    {0xEB90B0CA, kRqVn48}, {0xEB90B0CB, kRqVn48},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 62, "the table has 62 rows");

CommandModelMap BuildTable() {
    CommandModelMap table;
    for (const Row& row : kRows) {
        // emplace keeps the first row of an identifier listed twice.
        std::vector<std::int32_t> codes;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (row.models & (1u << bit)) codes.push_back(kCodes[bit]);
        }
        table.emplace(row.id, std::move(codes));
    }
    return table;
}

}  // namespace

const CommandModelMap& CommandModelTable() {
    static const CommandModelMap table = BuildTable();
    return table;
}

bool IsRegisterSupported(std::uint32_t id, std::int32_t typeCode) {
    const CommandModelMap& table = CommandModelTable();
    const auto it = table.find(id);
    if (it == table.end()) return false;
    return std::find(it->second.begin(), it->second.end(), typeCode) != it->second.end();
}

}  // namespace plrn
