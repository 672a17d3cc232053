// The instrument models as the desktop program knows them: one row of facts
// per type code and one row per model family. Every "which model is this"
// question of the program and its views reads these rows; adding a model is
// its code below and one row in ModelTable.cpp (a new family also its row in
// the family table there). A code without a row answers from the row for
// unknown codes, whose answers are the ones the program has always given
// such codes.
//
// The device library and the emulator keep tables of their own; the program
// does not include them (it sees only the library's public header). A test
// (tests/app/model_agreement_test.cpp) holds the three against each other.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>

// Model type codes, as GetDevType answers them.
inline constexpr int kTypeVn48x1 = 1;
inline constexpr int kTypeVn48x4 = 4;
inline constexpr int kTypeVn48x8 = 8;
inline constexpr int kTypeVn48x16 = 22;
inline constexpr int kTypeRq5010 = 0x5010;
inline constexpr int kTypeRq5040 = 0x5040;
inline constexpr int kTypeRq5080 = 0x5080;
inline constexpr int kTypeVn3820 = 0x3820;

enum class ModelFamily { None, Vn48, Rq50x0, Vn3820 };

struct ModelFacts {
    int code;
    const char* name;        // display name; "" for unknown codes
    const char* seriesName;  // display name where the series is meant, when it differs; else nullptr
    ModelFamily family;
    int maxBoards;         // 1; 8: the present boards are asked for (GetBoardConn); 0 unknown
    int channelsPerBoard;  // stop channels of one board (the device record's count); -1 unknown
    int strategyCap;       // coincidence strategies the page offers
    int strategyBoxes;     // channel boxes of one strategy cell; -1 unknown
    int chartKeys;         // channel bars of the coincidence chart (keys 1..n); 0: no chart keys
    int finestPs;          // finest time unit: the T2 unit, where the resolution lists start
    bool syncIsChannel;    // the sync input is counted as CH1, the stops are numbered from CH2
    // Layout. The device-parameter page's stop rows of a board fit its
    // compact panel (430 px, no scroll bar); the left panel takes its taller
    // heights for the sixteen delay and channel rows of a board.
    bool compactStopPage;
    bool tallPanels;
};

struct FamilyFacts {
    ModelFamily family;
    const char* parserName;     // the parser's family argument
    std::uint16_t channelMask;  // mask of all channels of one board
    int gateStep;               // ns of one step of the gate width and delay
    bool ittrTab;               // the ITTR page exists
    bool gateAndWindowBack;     // the left panel offers the gate and the T1/T3 window-back
    bool boardSelectors;        // several boards: board selectors, two boards side by side
    bool inputStageRows;        // the device-parameter page has input-stage rows
    bool tttrLedLayout;         // the TTTR page shows the LED and hides the format and event-stop boxes
    bool ittrLed;               // the ITTR page shows the LED
};

// Every model's row (the row for unknown codes is none of them).
std::span<const ModelFacts> modelRows();
// The row of a code; the row for unknown codes when it has none.
const ModelFacts& modelOf(int code);
// The family row of a code's model.
const FamilyFacts& familyOf(int code);
// True when the code has a row of its own.
bool isKnownModel(int code);
// A row tried out before it joins the table (the screenshot tool draws a
// window for it): from then on the row of its code, ahead of the table's
// own; null takes it away. Set before the windows that read it are made.
void tryModelRow(const ModelFacts* row);

// Display name of a code, translated in the main window's context; with the
// series flag the series name where the model has one. Empty for unknown codes.
QString modelDisplayName(int code, bool series);
// The model text of the window's title column: the model's name for the RQ50x0
// models and the VN3820, "VN48 Series" for every other code.
QString modelTitle(int code);

// Channels of the whole instrument (all boards); -1 for an unknown code.
int modelChannels(int code);
// Channel number on its board of a channel of the instrument-wide rows
// (0..15 on a two-board view); the number itself on single-board models.
int channelOnBoard(int code, int channel);
// True for the models with one stop channel.
bool isOneChannelModel(int code);

// Resolution codes: code c stands for 2^c ps; every model's bin resolution
// list ends at the coarsest code.
inline constexpr int kCoarsestResolutionCode = 25;
// The code of a resolution given in ps as text: the integer part of its
// base-2 logarithm; -1 for an empty text or one below 1 ps.
int resolutionCode(const QString& psText);
// The position of a code in a bin resolution list of `size` entries (out of
// the list when the code is not in it), and the code at a position.
inline int binResolutionPosition(int code, int size) { return size + code - kCoarsestResolutionCode - 1; }
inline int binResolutionCodeAt(int position, int size) {
    return position + kCoarsestResolutionCode + 1 - size;
}

// Bin resolutions of a model in ps: the powers of two from its finest unit
// up to the coarsest code.
QStringList modelBinResolutions(int code);
// T2 resolutions of a model in ps: 1, 16, 64 from its finest unit on.
QStringList modelT2Resolutions(int code);
