// The channels a start gathers from the checked boxes of the channel grid,
// without the grid: the masks of the first and second board and the
// channels and mask of each board.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace rules {

// What a start hands to the library. The per-board maps are kept from one
// start to the next: a board that gets no value keeps its earlier entry.
struct ChannelSelection {
    std::uint16_t mask0 = 0;
    std::uint16_t mask1 = 0;
    std::map<int, std::vector<int>> channels;
    std::map<int, std::uint16_t> masks;
};

// A checked box of the grid: its row and the channel number it carries.
struct CheckedBox {
    int row;
    int number;
};

// What the gathering depends on besides the boxes.
struct GatherContext {
    // Rows 0-7 belong to the board of the first selector (boardA), rows
    // 8-15 to that of the second (boardB, "NULL" when above 7) (VN3820).
    bool boardsInColumns = false;
    // The sync input is channel 0 and each checked stop box channel 1
    // (RQ5010 recordings other than T1 and T3).
    bool syncAsChannel = false, syncChecked = false;
    int boardA = 0, boardB = 0, boardCount = 0;
};

void gatherChannels(ChannelSelection& selection, const std::vector<CheckedBox>& checked,
                    const GatherContext& context);

}  // namespace rules
