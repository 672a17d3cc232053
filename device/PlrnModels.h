// The instrument models: one row of traits per type code. Every "is this
// model X" question of the library reads this table; a model of an existing
// family is its code and one row here, plus its rows in the emulator's and
// the program's tables (HACKING.md, "Adding a model"); a new family also
// needs its model class, its case in the model factory and the command table.
#pragma once

#include <cstdint>

namespace plrn {

// Type codes as the model register answers them.
enum PlrnDeviceTypeCode : std::int32_t {
    kTypeVN48x1 = 1,
    kTypeVN48x4 = 4,
    kTypeVN48x8 = 8,
    kTypeVN48x16 = 22,
    kTypeRQ5010 = 0x5010,
    kTypeRQ5040 = 0x5040,
    kTypeRQ5080 = 0x5080,
    kTypeVN3820 = 0x3820,
    kType2C00 = 0x2C00,  // known to the model loader, not a supported model
};

// The model class (and register forms) of a type code.
enum class ModelFamily : std::uint8_t { None, RQ50X0, VN3820, VN48 };

struct ModelTraits {
    std::int32_t code;
    const char* name;  // device name in file names and text headers
    ModelFamily family;
    std::uint8_t boards;
    std::uint8_t channels;           // stop channels of the whole instrument
    std::uint8_t slots;              // channel slots per board (cache and mask layout)
    std::uint16_t maskWidth;         // channel-mask bits of one board
    std::uint16_t startDelayStepPs;  // one whole step of a start delay code
    std::uint16_t stopDelayStepPs;   // one whole step of a stop delay code
    std::uint8_t gateUnitNs;         // one step of the gate width and delay
    std::uint8_t t2ResolutionPs;     // T2 time unit; 0: the instrument's resolution
    const char* t2NameResolution;    // resolution part of an automatic T2 file name
    bool serialInFileName;           // automatic TTTR names carry "_S<serial>"
    bool secondBank;                 // channels 8 to 15 use the second register bank
    bool packageStream;              // the stream is packages (VN48), not tag words
    bool countsEvents;               // TTTR words are counted for the event limit
    bool hexFirmware;                // firmware text from two hex words, not dotted
    bool boardSections;              // text headers list stop delays under "Board:X"
    bool readyOnUsb;                 // the ready check over USB reads no flag
    bool supported;                  // one of the supported models
};

// clang-format off
inline constexpr ModelTraits kModelTable[] = {
//   code          name         family               brd ch  slots mask    start  stop  gate t2  t2name  serial bank2  pkg    count  hexfw  boards usbrdy supported
    {kTypeRQ5010,  "RQ5010",    ModelFamily::RQ50X0, 1,  1,  2,  0x3,    4000,  5000, 10,  16, "16",   true,  false, false, true,  true,  false, true,  true},
    {kTypeRQ5040,  "RQ5040",    ModelFamily::RQ50X0, 1,  4,  4,  0xF,    4000,  5000, 10,  16, "16",   true,  false, false, true,  true,  false, true,  true},
    {kTypeRQ5080,  "RQ5080",    ModelFamily::RQ50X0, 1,  8,  8,  0xFF,   4000,  5000, 10,  64, "64",   true,  false, false, true,  true,  false, true,  true},
    {kTypeVN3820,  "VN3820",    ModelFamily::VN3820, 8,  64, 8,  0xFF,   4000,  5000, 10,  64, "64",   false, false, false, true,  true,  true,  true,  true},
    {kTypeVN48x1,  "VN48(1x)",  ModelFamily::VN48,   1,  1,  2,  0x3,    5000,  4000, 8,   0,  "1",    true,  true,  true,  false, false, false, false, true},
    {kTypeVN48x4,  "VN48(4x)",  ModelFamily::VN48,   1,  4,  4,  0xF,    5000,  4000, 8,   0,  "1",    true,  true,  true,  false, false, false, false, true},
    {kTypeVN48x8,  "VN48(8x)",  ModelFamily::VN48,   1,  8,  8,  0xFF,   5000,  4000, 8,   0,  "1",    true,  true,  true,  false, false, false, false, true},
    {kTypeVN48x16, "VN48(16x)", ModelFamily::VN48,   1,  16, 16, 0xFFFF, 5000,  4000, 8,   0,  "1",    true,  true,  true,  false, false, false, false, true},
    {kType2C00,    "",          ModelFamily::None,   1,  0,  16, 0,      4000,  5000, 10,  0,  "16",   true,  false, false, false, false, false, false, false},
};
// clang-format on

// What a code without a row answers: no boards, no channels.
inline constexpr ModelTraits kUnknownModel = {0,     "",    ModelFamily::None,
                                              0,     0,     16,
                                              0,     4000,  5000,
                                              10,    0,     "16",
                                              true,  false, false,
                                              false, false, false,
                                              false, false};

constexpr const ModelTraits& ModelOf(std::int32_t code) {
    for (const ModelTraits& m : kModelTable)
        if (m.code == code) return m;
    return kUnknownModel;
}

constexpr bool IsVN48Type(std::int32_t code) { return ModelOf(code).family == ModelFamily::VN48; }
constexpr bool IsRQ50X0Type(std::int32_t code) { return ModelOf(code).family == ModelFamily::RQ50X0; }
constexpr bool IsVN3820Type(std::int32_t code) { return ModelOf(code).family == ModelFamily::VN3820; }
// One of the eight supported models.
constexpr bool IsKnownModelType(std::int32_t code) { return ModelOf(code).supported; }

}  // namespace plrn
