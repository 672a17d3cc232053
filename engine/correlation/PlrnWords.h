// The few word tests the coincidence engine needs.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace plrncrtn {

// First byte of a time-base record (a word with bit 31 set).
constexpr std::uint32_t kTimeBaseByte = 0xFE;

inline std::uint32_t LoadWord(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return __builtin_bswap32(w);
}

// A block's first word is a TTTR stream head: EB, a byte with both bits
// 0x90 set, B7, a byte with both bits 0x12 set.
inline bool IsStreamHead(const std::uint8_t* p) {
    return p[0] == 0xEB && (p[1] & 0x90) == 0x90 && p[2] == 0xB7 && (p[3] & 0x12) == 0x12;
}

inline bool IsEndWord(const std::uint8_t* p) {
    return p[0] == 0xEE && p[1] == 0xEE && p[2] == 0xDD && p[3] == 0xDD;
}

// The 10-bit values of the time-base records and how often they wrapped
// (1023 followed by 0).
struct TimeBaseCounter {
    std::uint64_t wraps = 0;
    std::uint64_t value = 0;
    // After the record of value v: wraps x 1024 + v.
    std::uint64_t Step(std::uint64_t v) {
        if (value == 1023 && v == 0) ++wraps;
        value = v;
        return wraps * 1024 + v;
    }
};

// A record limit (0: none) is passed.
inline bool PastLimit(std::uint64_t limit, std::uint64_t count) { return limit != 0 && count > limit; }

// A non-negative float as an unsigned 64-bit count; NaN and negatives give
// 0, values past the range the largest count.
inline std::uint64_t SaturatingU64(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 18446744073709551615.0f) return ~std::uint64_t(0);
    return static_cast<std::uint64_t>(x);
}

}  // namespace plrncrtn
