// Pieces shared by the word decoders: reading a data word and storing the
// parts of a record line at a text position. Internal to the parser core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "NumberText.h"

namespace tagsift::record {

inline constexpr uint32_t kEndWord = 0xEEEEDDDDu;
inline constexpr uint32_t kStorageMark = 0xEB90B0CAu;
inline constexpr uint32_t kT1Tail = 0xAAEEEEDDu;

// A 32-bit data word, most significant byte first.
inline uint32_t LoadWord(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The pieces below are always inlined so that the decoder loops compile as
// if written out in place.

template <size_t N>
[[gnu::always_inline]] inline char* Put(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + (N - 1);
}

[[gnu::always_inline]] inline char* PutU(char* p, uint64_t v) { return p + AppendUInt64(p, v); }
[[gnu::always_inline]] inline char* PutS(char* p, int64_t v) { return p + AppendSigned(p, v); }
[[gnu::always_inline]] inline char* PutX(char* p, uint64_t v) { return p + AppendHex(p, v); }

// "Event\t<channel>\t" of the event records.
[[gnu::always_inline]] inline char* PutEventHead(char* p, uint32_t channel) {
    p = Put(p, "Event\t");
    p += AppendInt32(p, channel);
    *p++ = '\t';
    return p;
}

// "<bin>\t<fine time>\t<time ps>" of a T3 event word.
[[gnu::always_inline]] inline char* PutT3Times(char* p, uint32_t w, uint64_t resolution) {
    const uint32_t bin = (w >> 10) & 0x7FFF;
    p += AppendInt32(p, bin);
    *p++ = '\t';
    p += AppendInt32(p, w & 0x3FF);
    *p++ = '\t';
    return PutU(p, bin * resolution);
}

}  // namespace tagsift::record
