// Models of the emulated instruments: type codes, geometry and the register
// identifiers the emulator knows by name. A model is one name in `Model` and
// one row in the table of SimModel.cpp; rows are found by their model, so
// their order is free, and the command line's names and the help's model
// list are read from the rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace plrn::sim {

enum class Model : std::uint8_t { RQ5010, RQ5040, RQ5080, VN3820, VN48_1, VN48_4, VN48_8, VN48_16 };

struct ModelInfo {
    Model model;
    const char* name;        // command-line name, e.g. "VN48-16"
    std::uint32_t typeCode;  // value of the type register 0xEB90B0F0
    int boards;
    int channels;         // stop channels of the whole instrument
    int slots;            // channel slots per board
    bool packageStream;   // VN48: T2/T3 data come in packages
    bool vn3820Commands;  // T2/T3 start/stop commands carry 0x9F in byte 1
    // The instrument's own time steps, as codes c of 1 << c ps: the unit of
    // its T2 time fields (also what register 0xEB90B084 answers), and the
    // finest time-window resolution (0xEB90B082: T3 and T1 bins), the first
    // of its resolution list, which runs up to code kLastWindowCode.
    std::uint8_t t2UnitCode;
    std::uint8_t firstWindowCode;
};

// The coarsest time-window resolution code of every model (2^25 ps).
constexpr std::uint32_t kLastWindowCode = 25;

// The model's T2 time unit in ps.
constexpr std::uint32_t T2UnitPs(const ModelInfo& info) { return 1u << info.t2UnitCode; }
// True when `code` is in the model's resolution list.
constexpr bool IsWindowCodeOf(const ModelInfo& info, std::uint32_t code) {
    return code >= info.firstWindowCode && code <= kLastWindowCode;
}
// The bin width in ps the instrument uses for a time-window resolution code:
// 1 << code for every code up to the last of the list (also one below the
// model's list, as the library names and decodes it), the coarsest above.
constexpr std::uint32_t WindowBinPs([[maybe_unused]] const ModelInfo& info, std::uint32_t code) {
    if (code > kLastWindowCode) code = kLastWindowCode;
    return 1u << code;
}

// Every row of the model table, in the order the help lists them.
std::span<const ModelInfo> Models();
// The row of a model; a model without a row ends the program (a row
// forgotten in the table).
const ModelInfo& InfoOf(Model model);
// Accepts the command-line names of the rows, case-insensitive.
bool ParseModelName(std::string_view text, Model* out);
// The command-line names of the rows, joined by `separator`.
std::string ModelNames(std::string_view separator);

// The value every present board answers at its identity register.
constexpr std::uint32_t kBoardIdentityValue = 0x4B56544Du;

// Markers of the stream and the Ethernet framing.
constexpr std::uint32_t kEndWord = 0xEEEEDDDDu;    // EE EE DD DD
constexpr std::uint32_t kFrameMark = 0xAAAABBBBu;  // AA AA BB BB read big-endian
constexpr std::uint32_t kT1Trailer = 0xAAEEEEDDu;  // AA EE EE DD read big-endian
constexpr std::uint32_t kStorageMark = 0xEB90B0CAu;

// Register and command identifiers the emulator acts on (byte 3 numbers of
// class 0xB0 unless stated).
namespace reg {
constexpr std::uint8_t kSignalStatus = 0x08;
constexpr std::uint8_t kSignalStatusBank2 = 0x00;
constexpr std::uint8_t kT1Start = 0x80;
constexpr std::uint8_t kT1Ready = 0x81;
constexpr std::uint8_t kTimeWindowRes = 0x82;
constexpr std::uint8_t kT1Interval = 0x83;
constexpr std::uint8_t kResolutionCode = 0x84;
constexpr std::uint8_t kT1StartParam = 0x85;
constexpr std::uint8_t kSyncStatus = 0x88;
constexpr std::uint8_t kTttrChannelEnable = 0x8B;
constexpr std::uint8_t kIttrChannelEnable = 0x8C;
constexpr std::uint8_t kIttrSetting = 0x8D;
constexpr std::uint8_t kDataInterface = 0x92;
constexpr std::uint8_t kT1BinSize = 0x95;
constexpr std::uint8_t kReady = 0x97;
constexpr std::uint8_t kTttrOverflow = 0xCA;
constexpr std::uint8_t kIttrOverflow = 0xCB;
constexpr std::uint8_t kTttrBoardEnable = 0xD0;
constexpr std::uint8_t kPulseCycle = 0xD2;
constexpr std::uint8_t kSaveConfig = 0xE0;
constexpr std::uint8_t kTypeCode = 0xF0;
constexpr std::uint8_t kIdentity = 0xF1;
constexpr std::uint8_t kAuxWord = 0xF2;
constexpr std::uint8_t kPartNumber = 0xF3;
constexpr std::uint8_t kSerialNumber = 0xF4;
constexpr std::uint8_t kFirmwareWord = 0xFB;
constexpr std::uint8_t kFirmwareLo = 0xFE;
constexpr std::uint8_t kFirmwareHi = 0xFF;
}  // namespace reg

// Classes (byte 2 of a word).
constexpr std::uint8_t kClassRegister = 0xB0;
constexpr std::uint8_t kClassIttr = 0xB1;
constexpr std::uint8_t kClassTttr = 0xB7;
constexpr std::uint8_t kClassT1 = 0xBA;
constexpr std::uint8_t kClassWrite = 0xA0;

// The wire word (read form, big-endian) of a register for a board and channel.
constexpr std::uint32_t WireWord(std::uint8_t number, int board = 0, int channel = 0,
                                 std::uint8_t cls = kClassRegister) {
    return (0xEBu << 24) | (std::uint32_t((0x90 + board) & 0xFF) << 16) | (std::uint32_t(cls) << 8) |
           std::uint32_t((number + 16 * channel) & 0xFF);
}

}  // namespace plrn::sim
