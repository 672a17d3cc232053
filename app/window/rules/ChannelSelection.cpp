/*
 * Turns the checked grid boxes into per-board masks and channel lists. The context picks one of
 * three layouts: rows split across two boards, sync counted as a channel, or one board keyed by
 * channel number.
 */
#include "app/window/rules/ChannelSelection.h"

#include "app/core/SettingsHelpers.h"

namespace rules {

void gatherChannels(ChannelSelection& s, const std::vector<CheckedBox>& checked, const GatherContext& c) {
    if (c.syncAsChannel && c.syncChecked) s.mask0 |= channelBit(0);
    std::vector<int> listA, listB;
    for (const CheckedBox& box : checked) {
        // Example: with boardA 2, a box in row 3 numbered 5 adds channelBit(5) to mask0, copies
        // mask0 into masks[2] and appends row 3.
        if (c.boardsInColumns && box.row < 8) {
            s.mask0 |= channelBit(box.number);
            s.masks[c.boardA] = s.mask0;
            listA.push_back(box.row);
        } else if (c.boardsInColumns) {
            if (c.boardB > 7) continue;  // "NULL": no second board
            s.mask1 |= channelBit(box.number);
            s.masks[c.boardB] = s.mask1;
            listB.push_back(box.row);
        } else {
            s.mask0 |= c.syncAsChannel ? channelBit(1) : channelBit(box.number);
            s.masks[0] = s.mask0;
            listA.push_back(box.number);
        }
    }
    // Channel lists are replaced whole, but a mask entry is written only when a box reached its
    // branch.
    if (!c.boardsInColumns) {
        s.channels[0] = listA;
    } else {
        s.channels[c.boardA] = listA;
        if (c.boardCount >= 2 && c.boardB <= 7) s.channels[c.boardB] = listB;
    }
}

}  // namespace rules
