// Decimal writers of the text formatters: digits straight into a buffer,
// two at a time, no sign, no leading zeros, no terminator. They answer the
// position after the last digit.
#pragma once

#include <cstdint>
#include <cstring>

namespace plrn::fastdec {

inline constexpr char kDigitPairs[201] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

inline void Pair(char* p, std::uint32_t v) { std::memcpy(p, kDigitPairs + 2 * v, 2); }

// One or two digits of v < 100.
inline char* Head(char* p, std::uint32_t v) {
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    Pair(p, v);
    return p + 2;
}

// Exactly 2k digits of v (k = 1..4), zero-padded.
inline char* Pairs2(char* p, std::uint32_t v) {
    Pair(p, v);
    return p + 2;
}
inline char* Pairs4(char* p, std::uint32_t v) {
    Pair(p, v / 100);
    Pair(p + 2, v % 100);
    return p + 4;
}
inline char* Pairs6(char* p, std::uint32_t v) {
    const std::uint32_t hi = v / 10000;
    const std::uint32_t lo = v % 10000;
    Pair(p, hi);
    Pair(p + 2, lo / 100);
    Pair(p + 4, lo % 100);
    return p + 6;
}
inline char* Pairs8(char* p, std::uint32_t v) {
    const std::uint32_t hi = v / 10000;
    const std::uint32_t lo = v % 10000;
    Pair(p, hi / 100);
    Pair(p + 2, hi % 100);
    Pair(p + 4, lo / 100);
    Pair(p + 6, lo % 100);
    return p + 8;
}

// Branches on the magnitude only; no digit loop.
inline char* Write(char* p, std::uint32_t v) {
    if (v < 100) return Head(p, v);
    if (v < 1000000) {
        if (v < 10000) return Pairs2(Head(p, v / 100), v % 100);
        return Pairs4(Head(p, v / 10000), v % 10000);
    }
    if (v < 100000000) return Pairs6(Head(p, v / 1000000), v % 1000000);
    return Pairs8(Head(p, v / 100000000), v % 100000000);
}

inline char* Write(char* p, std::uint64_t v) {
    if (v <= 0xFFFFFFFFULL) return Write(p, static_cast<std::uint32_t>(v));
    const std::uint64_t hi = v / 100000000ULL;
    const std::uint32_t lo = static_cast<std::uint32_t>(v - hi * 100000000ULL);
    p = Write(p, hi);
    return Pairs8(p, lo);
}

inline char* WriteSigned(char* p, std::int64_t v) {
    if (v < 0) {
        *p++ = '-';
        return Write(p, static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v));
    }
    return Write(p, static_cast<std::uint64_t>(v));
}

}  // namespace plrn::fastdec
