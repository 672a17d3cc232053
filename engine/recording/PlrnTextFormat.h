// Text output of the T2, T3 and ITTR recordings (file mode 2): the decoder
// state that carries over from block to block, the word classification, the
// line formats of the three modes and the four file headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "recording/PlrnDataWords.h"

namespace plrn {

// Kinds of a decoded TTTR word.
namespace wordkind {
constexpr std::int32_t kEvent = 0;
constexpr std::int32_t kSyncOverflow = 1;
constexpr std::int32_t kMarker = 2;
constexpr std::int32_t kHeaderStart = 3;
constexpr std::int32_t kHeaderDate = 4;
constexpr std::int32_t kHeaderTime = 5;
constexpr std::int32_t kHeaderNumber = 6;
constexpr std::int32_t kSectionStart = 7;
constexpr std::int32_t kSectionFirst = 8;  // 8 to 14: section words 1 to 7
constexpr std::int32_t kSectionLast = 15;  // section word 8: the text is complete
constexpr std::int32_t kOutOfChain = 16;   // header or section word outside its chain
constexpr std::int32_t kNone = -1;         // a word of no class
}  // namespace wordkind

// The result of classifying one TTTR word; only the fields of its kind are
// meaningful.
struct DecodedWord {
    std::int32_t kind = wordkind::kNone;
    std::uint32_t channel = 0;
    std::uint32_t time = 0;             // T2
    std::uint32_t bin = 0;              // T3
    std::uint32_t sequence = 0;         // T3
    std::uint32_t value = 0;            // overflow value, marker bits, header number
    std::uint32_t a = 0, b = 0, c = 0;  // date (year, month, day) or time (h, m, s)
};

// Decoding state of one task; lives as long as the task so that overflow
// counts and the header chains carry over from block to block and file to file.
struct TextDecoder {
    std::int32_t lastOverflow = -1;
    std::int32_t prevOverflow = 0;
    std::int32_t wraps = 0;
    std::int32_t headerState = 0;
    char sectionText[64] = {};
    std::int64_t sectionLength = 0;
    std::int32_t pendingIntensities = 0;

    void Reset() { *this = TextDecoder(); }

    // Classify one word (its 4 bytes in stream order) and apply its effect on
    // the chains and the overflow bookkeeping.
    DecodedWord DecodeT2Word(const std::uint8_t* bytes);
    DecodedWord DecodeT3Word(const std::uint8_t* bytes);
};

// Upper bound of the characters one word can produce in any mode.
constexpr std::size_t kMaxTextPerWord = 48;

// Resolution of a T2 text time in ps: the model's own (see the model
// table), else the device's resolution.
std::uint32_t T2TextResolutionPs(std::int32_t deviceType, std::int32_t deviceResolutionPs);

// Line output of `count` words starting at `words` (no head or end-word
// handling: see the block forms). `out` must hold count x kMaxTextPerWord
// characters. Answer the number of characters written.
std::size_t FormatT2Words(TextDecoder& d, std::uint32_t resolutionPs, const std::uint8_t* words,
                          std::size_t count, char* out);
// T3: time = bin x 2^k (64-bit), k the time-window resolution code of board 0.
std::size_t FormatT3Words(TextDecoder& d, std::int32_t timeWindowResCode, const std::uint8_t* words,
                          std::size_t count, char* out);
std::size_t FormatIttrWords(TextDecoder& d, const std::uint8_t* words, std::size_t count, char* out);

// The words of a block that the formatters decode: the first word is skipped
// when it is a head word of the stream's own kind, the last when it is the
// end word.
words::WordRange TttrTextRange(const std::uint8_t* data, std::int64_t length);
words::WordRange IttrTextRange(const std::uint8_t* data, std::int64_t length);

// Whole-block forms (tests and small blocks): `out` must hold the block's
// word count x kMaxTextPerWord characters.
std::size_t FormatT2(TextDecoder& d, std::uint32_t resolutionPs, const std::uint8_t* data,
                     std::int64_t length, char* out);
std::size_t FormatT3(TextDecoder& d, std::int32_t timeWindowResCode, const std::uint8_t* data,
                     std::int64_t length, char* out);
std::size_t FormatIttr(TextDecoder& d, const std::uint8_t* data, std::int64_t length, char* out);

// What the file headers show of an instrument: copied from the device model
// (board-0 caches, stop delays of every channel slot).
struct TextHeaderSource {
    std::string deviceName;
    std::string firmware;  // board 0
    std::int32_t deviceType = 0;
    std::uint32_t boardCount = 0;
    std::uint32_t channelSlots = 16;
    std::uint64_t tttrChannelMask = 0;
    std::int32_t resolutionPs = 0;    // the device's time resolution
    std::int32_t startFreqDiv = 0;    // board 0
    std::int32_t timeWindowRes = 0;   // board 0
    std::int32_t pulseCycle = 0;      // board 0
    std::int32_t startThreshold = 0;  // board 0
    std::int32_t stopThreshold = 0;   // board 0, channel 0
    std::int32_t blockedWindow[8] = {};
    std::int32_t stopDelay[64] = {};  // board x channelSlots + channel
};

// Threshold in mV from a 12-bit code (bit 11: negative), truncated.
std::int32_t ThresholdCodeToMv(std::int32_t code);
// Stop delay in ns from its code: whole steps of `stepPs` in the low byte,
// a remainder in ps in the 13 bits from bit 8, negative when the code is.
double StopDelayCodeToNs(std::int32_t code, std::uint32_t stepPs);

// The headers, written at `out` (at most `capacity` characters). Answer the
// characters written, or -1 when the text does not fit or cannot be formatted.
std::int32_t WriteT2Header(const TextHeaderSource& s, char* out, std::size_t capacity);
std::int32_t WriteT3Header(const TextHeaderSource& s, char* out, std::size_t capacity);
std::int32_t WriteIttrTHeader(const TextHeaderSource& s, char* out, std::size_t capacity);
std::int32_t WriteIttrMHeader(const TextHeaderSource& s, char* out, std::size_t capacity);

}  // namespace plrn
