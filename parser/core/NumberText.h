// Number writers of the parser's text: decimal and hexadecimal digits stored
// at a text position, and the same appended to a growable string.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tagsift {

// Pieces of the decimal writers.
namespace number_text {

inline constexpr char kDigits2[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

[[maybe_unused]] inline void Put2(char* p, uint32_t v) { std::memcpy(p, kDigits2 + 2 * v, 2); }
// Exactly four digits of v < 10000.
[[maybe_unused]] inline void Put4(char* p, uint32_t v) {
    const uint32_t hi = v / 100;
    Put2(p, hi);
    Put2(p + 2, v - hi * 100);
}

// Eight ASCII digits of v < 100000000, packed so that a little-endian
// store writes them most significant first.
inline uint64_t Digits8(uint32_t v) {
    const uint64_t hi = v / 10000;
    uint64_t x = hi | ((v - hi * 10000) << 32);                       // two 4-digit lanes
    const uint64_t h2 = ((x * 10486) >> 20) & 0x0000007F0000007Full;  // lane / 100
    x = h2 | ((x - h2 * 100) << 16);                                  // four 2-digit lanes
    const uint64_t h1 = ((x * 103) >> 10) & 0x000F000F000F000Full;    // lane / 10
    x = h1 | ((x - h1 * 10) << 8);                                    // eight digits
    return x + 0x3030303030303030ull;
}

inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Exactly eight digits of v < 100000000.
inline void Put8(char* p, uint32_t v) {
    if constexpr (kLittleEndian) {
        const uint64_t d = Digits8(v);
        std::memcpy(p, &d, 8);
    } else {
        const uint32_t hi = v / 10000;
        Put4(p, hi);
        Put4(p + 4, v - hi * 10000);
    }
}

// Digits of v < 100000000 without leading zeros; returns the count. May
// store up to 8 bytes at p.
inline size_t PutSmall(char* p, uint32_t v) {
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return 1;
    }
    if constexpr (kLittleEndian) {
        const size_t n = v < 10000 ? (v < 100    ? 2
                                      : v < 1000 ? 3
                                                 : 4)
                                   : (v < 1000000 ? (v < 100000 ? 5 : 6) : (v < 10000000 ? 7 : 8));
        const uint64_t d = Digits8(v) >> (8 * (8 - n));
        std::memcpy(p, &d, 8);
        return n;
    } else {
        if (v < 100) {
            Put2(p, v);
            return 2;
        }
        if (v < 10000) {
            if (v < 1000) {
                const uint32_t hi = v / 100;
                *p = static_cast<char>('0' + hi);
                Put2(p + 1, v - hi * 100);
                return 3;
            }
            Put4(p, v);
            return 4;
        }
        const uint32_t hi = v / 10000;
        const size_t n = PutSmall(p, hi);
        Put4(p + n, v - hi * 10000);
        return n + 4;
    }
}

}  // namespace number_text

// Decimal digits of v at p, no sign, no terminator; return the count:
// AppendInt32, AppendUInt64; AppendSigned with a "-" for a negative value;
// AppendHex in lower-case hexadecimal without leading zeros. p must have
// room for 24 bytes: the digits may be stored in wider pieces. Defined
// inline: the record writers call them for almost every character.
inline size_t AppendUInt64(char* p, uint64_t v) {
    if (v < 100000000u) return number_text::PutSmall(p, static_cast<uint32_t>(v));
    if (v < 10000000000000000ull) {
        const uint64_t hi = v / 100000000u;
        const size_t n = number_text::PutSmall(p, static_cast<uint32_t>(hi));
        number_text::Put8(p + n, static_cast<uint32_t>(v - hi * 100000000u));
        return n + 8;
    }
    const uint64_t top = v / 10000000000000000ull;         // at most 1844
    const uint64_t rest = v - top * 10000000000000000ull;  // 16 digits
    const uint64_t mid = rest / 100000000u;
    const size_t n = number_text::PutSmall(p, static_cast<uint32_t>(top));
    number_text::Put8(p + n, static_cast<uint32_t>(mid));
    number_text::Put8(p + n + 8, static_cast<uint32_t>(rest - mid * 100000000u));
    return n + 16;
}

inline size_t AppendInt32(char* p, uint32_t v) { return AppendUInt64(p, v); }

inline size_t AppendSigned(char* p, int64_t v) {
    if (v < 0) {
        *p = '-';
        return 1 + AppendUInt64(p + 1, 0ull - static_cast<uint64_t>(v));
    }
    return AppendUInt64(p, static_cast<uint64_t>(v));
}

inline size_t AppendHex(char* p, uint64_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    int n = 1;
    while (n < 16 && (v >> (4 * n)) != 0) ++n;
    for (int i = n - 1; i >= 0; --i) *p++ = kHex[(v >> (4 * i)) & 15];
    return static_cast<size_t>(n);
}

// The same, appended to a string.
inline void AppendDecimal(std::string& s, uint64_t v) {
    char b[24];
    s.append(b, AppendUInt64(b, v));
}
inline void AppendSignedDecimal(std::string& s, int64_t v) {
    char b[24];
    s.append(b, AppendSigned(b, v));
}
inline void AppendHexDigits(std::string& s, uint64_t v) {
    char b[24];
    s.append(b, AppendHex(b, v));
}
// "<hex>=><signed decimal>" of v.
inline void AppendHexAndDecimal(std::string& s, int32_t v) {
    AppendHexDigits(s, static_cast<uint32_t>(v));
    s += "=>";
    AppendSignedDecimal(s, v);
}

}  // namespace tagsift
