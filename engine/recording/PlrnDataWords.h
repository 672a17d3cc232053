// The 32-bit data words of the T2, T3 and ITTR streams: block head and end
// words, the classes of the time-tag words, the package words of the VN48
// stream and the words of the ITTR stream. Words travel big-endian; blocks
// and files keep the bytes in received order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PlrnStreamWords.h"

namespace plrn::words {

// Block-level words (values of w, the word read big-endian): the stream
// marks, the end word also as its bytes in stream order.
using stream::kEndOfData;
using stream::kEndOfDataBytes;
using stream::kIttrMHeadWord;
using stream::kIttrTHeadWord;
using stream::kStorageOverflowMark;
using stream::kT2HeadWord;  // board added to byte 1
using stream::kT3HeadWord;

inline std::uint32_t LoadBE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline void StoreBE32(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

// Head-word test of the TTTR streams (first word of a block only):
// b0 = EB, (b1 AND 90) = 90, b2 = B7, bit 4 of b3 set.
inline bool IsTttrHeadWord(const std::uint8_t* p) {
    return p[0] == 0xEB && (p[1] & 0x90) == 0x90 && p[2] == 0xB7 && (p[3] & 0x10) != 0;
}

// The same test for the ITTR streams (b2 = B1).
inline bool IsIttrHeadWord(const std::uint8_t* p) {
    return p[0] == 0xEB && (p[1] & 0x90) == 0x90 && p[2] == 0xB1 && (p[3] & 0x10) != 0;
}

// The head word of one stream kind (kT2HeadWord, kT3HeadWord, kIttrTHeadWord
// or kIttrMHeadWord) with any board in byte 1 (9F for the VN3820's TTTR
// starts).
inline bool IsStreamHead(const std::uint8_t* p, std::uint32_t headWord) {
    return (LoadBE32(p) & 0xFFF0FFFFU) == headWord;
}

inline bool IsEndOfDataWord(const std::uint8_t* p) { return std::memcmp(p, kEndOfDataBytes, 4) == 0; }

// End test of a block: its last four bytes are the end word. Blocks shorter
// than one word never end a stream.
inline bool BlockEndsWithEndWord(const std::uint8_t* data, std::int64_t length) {
    return data != nullptr && length >= 4 && IsEndOfDataWord(data + (length - 4));
}

// ---------------------------------------------------------------------------
// Time-tag words of the RQ50X0 and VN3820 models.

enum class TttrWordClass : std::uint8_t {
    Event,         // bit 31 clear
    SyncOverflow,  // w >> 25 = 0x7F
    Marker,        // w >> 29 = 4
    HeaderStart,   // b0 B0 / B1
    HeaderValue,   // b0 A0 / A1
    SectionStart,  // b0 B2 / B3
    SectionText,   // b0 A2 / A3
    None,          // any other word with bit 31 set
};

inline TttrWordClass ClassifyTttrWord(std::uint32_t w) {
    if ((w & 0x80000000U) == 0) return TttrWordClass::Event;
    if ((w >> 25) == 0x7F) return TttrWordClass::SyncOverflow;
    if ((w >> 29) == 4) return TttrWordClass::Marker;
    switch (w & 0xFE000000U) {
        case 0xB0000000U:
            return TttrWordClass::HeaderStart;
        case 0xA0000000U:
            return TttrWordClass::HeaderValue;
        case 0xB2000000U:
            return TttrWordClass::SectionStart;
        case 0xA2000000U:
            return TttrWordClass::SectionText;
        default:
            return TttrWordClass::None;
    }
}

inline std::uint32_t EventChannel(std::uint32_t w) { return (w >> 25) & 63; }
inline std::uint32_t T2EventTime(std::uint32_t w) { return w & 0x1FFFFFFU; }
inline std::uint32_t T3EventBin(std::uint32_t w) { return (w >> 10) & 0x7FFF; }
inline std::uint32_t T3EventSequence(std::uint32_t w) { return w & 0x3FF; }
inline std::uint32_t SyncOverflowValue(std::uint32_t w) { return w & 0x3FF; }
inline std::uint32_t MarkerBits(std::uint32_t w) { return (w >> 25) & 15; }

// One two-digit BCD byte (tens in bits 7..4, units in bits 3..0).
inline std::uint32_t BcdByte(std::uint32_t x) { return ((x >> 4) & 15) * 10 + (x & 15); }

// The three header-value words of the header chain.
struct HeaderDate {
    std::uint32_t year, month, day;
};
struct HeaderTime {
    std::uint32_t hours, minutes, seconds;
};
inline HeaderDate DecodeHeaderDate(std::uint32_t w) {
    return {BcdByte((w >> 16) & 0xFF), BcdByte((w >> 8) & 0xFF), BcdByte(w & 0xFF)};
}
inline HeaderTime DecodeHeaderTime(std::uint32_t w) {
    return {BcdByte((w >> 16) & 0xFF), BcdByte((w >> 8) & 0xFF), BcdByte(w & 0xFF)};
}
// b1 x 100 + b2 x 10 + b3, each byte one decimal digit.
inline std::uint32_t DecodeHeaderNumber(std::uint32_t w) {
    return ((w >> 16) & 0xFF) * 100 + ((w >> 8) & 0xFF) * 10 + (w & 0xFF);
}

// Characters that section-text word `position` (1 to 8) adds to the section
// text; writes at most 7 characters and answers how many (0 for a position
// outside 1..8).
int SectionTextChars(int position, std::uint32_t w, char* out);

constexpr std::size_t kSectionTextMax = 44;

// ---------------------------------------------------------------------------
// The package stream of the VN48 models (T2 and T3).

enum class PackageWordClass : std::uint8_t {
    Event,
    EventOverflow,          // w >> 25 >= 127
    Marker,                 // w >> 29 = 4
    PackageHead,            // b0 C0 / C1
    PackageTail,            // w >> 25 = 100
    PackageSerialOverflow,  // w >> 25 = 108
    StorageOverflowMark,    // EB 90 B0 CA
    None,
};

inline PackageWordClass ClassifyPackageWord(std::uint32_t w) {
    if ((w & 0x80000000U) == 0) return PackageWordClass::Event;
    if (w == kStorageOverflowMark) return PackageWordClass::StorageOverflowMark;
    const std::uint32_t top7 = w >> 25;
    if (top7 >= 127) return PackageWordClass::EventOverflow;
    if ((w >> 29) == 4) return PackageWordClass::Marker;
    if ((w & 0xFE000000U) == 0xC0000000U) return PackageWordClass::PackageHead;
    if (top7 == 100) return PackageWordClass::PackageTail;
    if (top7 == 108) return PackageWordClass::PackageSerialOverflow;
    return PackageWordClass::None;
}

inline std::uint32_t PackageHeadSerial(std::uint32_t w) { return (w >> 10) & 0x7FFF; }
inline std::uint32_t PackageHeadValue(std::uint32_t w) { return w & 0x3FF; }
inline std::uint32_t PackageTailLength(std::uint32_t w) { return w & 0x3FF; }

// ---------------------------------------------------------------------------
// The ITTR-T / ITTR-M stream.

constexpr int kIttrHeaderWords = 7;  // words after the head

enum class IttrWordClass : std::uint8_t {
    StorageOverflowMark,       // EB 90 B0 CA (a value word follows)
    PackageHead,               // w >> 28 = 9
    PackageTail,               // w >> 28 = A
    StatisticsSerialOverflow,  // w >> 28 = F
    Statistics,                // bits 31..30 = 01
    Intensity,                 // w < 0x40000000 (meaningful while intensities are due)
    None,
};

inline IttrWordClass ClassifyIttrWord(std::uint32_t w) {
    if (w == kStorageOverflowMark) return IttrWordClass::StorageOverflowMark;
    switch (w >> 28) {
        case 0x9:
            return IttrWordClass::PackageHead;
        case 0xA:
            return IttrWordClass::PackageTail;
        case 0xF:
            return IttrWordClass::StatisticsSerialOverflow;
        default:
            break;
    }
    if ((w >> 30) == 1) return IttrWordClass::Statistics;
    if (w < 0x40000000U) return IttrWordClass::Intensity;
    return IttrWordClass::None;
}

inline std::uint32_t IttrOverflowValue(std::uint32_t w) { return w & 0xFFFF; }
inline std::uint32_t IttrStatisticsCount(std::uint32_t w) { return (w >> 24) & 15; }
inline std::uint32_t IttrStatisticsChannel(std::uint32_t w) { return (w >> 16) & 63; }
inline std::uint32_t IttrStatisticsSerial(std::uint32_t w) { return w & 0xFFFF; }
// The intensity is 30 bits wide.
constexpr std::uint32_t kIttrIntensityMask = 0x3FFFFFFFU;
inline std::uint32_t IttrIntensity(std::uint32_t w) { return w & kIttrIntensityMask; }

// Header word 1 of the ITTR stream.
inline std::uint32_t IttrVersionMajor(std::uint32_t w) { return (w >> 28) & 15; }
inline std::uint32_t IttrVersionMinor(std::uint32_t w) { return (w >> 24) & 15; }
inline std::uint32_t IttrStatisticsNumber(std::uint32_t w) { return w & 0xFFFFFF; }

// ---------------------------------------------------------------------------
// Events of a T2/T3 block, as the event-count end mode counts them.

// Number of words of a block that carry records: the first word is skipped
// when it is a TTTR head word, the last when it is the end word.
struct WordRange {
    std::size_t first;  // index of the first word
    std::size_t count;  // words from there
    bool endWord;       // the block's last word is the end word
};
WordRange TttrRecordWords(const std::uint8_t* data, std::int64_t length);

}  // namespace plrn::words
