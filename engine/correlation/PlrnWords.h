// The words of a T2 or T3 stream as the coincidence engine reads them, and
// the few other word tests it needs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PlrnStreamWords.h"

namespace plrncrtn {

// First byte of a time-base record (a word with bit 31 set).
constexpr std::uint32_t kTimeBaseByte = 0xFE;
// Bit 31: the word is no event.
constexpr std::uint32_t kNoEventBit = 0x80000000u;
// An event's channel: bits 30..25 (6 bits).
constexpr unsigned kChannelShift = 25;
constexpr std::uint32_t kChannelBits = 63;
// The T2 time field: bits 24..0, time units within one time base.
constexpr unsigned kT2TimeBits = 25;
// The T3 sync count (bits 9..0) and a time-base record's value (bits 9..0):
// 1024 syncs, or values, to one wrap.
constexpr std::uint32_t kSyncsPerBase = 1024;

inline std::uint32_t LoadWord(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return __builtin_bswap32(w);
}

// One word of the stream (big-endian in the block), by its fields:
//   a time-base record: first byte 0xFE, its 10-bit value in bits 9..0;
//   an event (bit 31 clear): its channel in bits 30..25; T2: its time in
//   bits 24..0; T3: its bin in bits 24..10 and its sync count in bits 9..0.
struct CoWord {
    std::uint32_t bits;

    static CoWord At(const std::uint8_t* data, std::size_t index) {
        return CoWord{LoadWord(data + 4 * index)};
    }
    bool IsEvent() const { return (bits & kNoEventBit) == 0; }
    bool IsTimeBase() const { return (bits >> 24) == kTimeBaseByte; }
    std::uint32_t TimeBaseValue() const { return bits & (kSyncsPerBase - 1); }
    std::uint32_t Channel() const { return (bits >> kChannelShift) & kChannelBits; }
    // The channel of an event; 64 or more for a word that is no event.
    std::uint32_t ChannelOrAbove() const { return bits >> kChannelShift; }
    std::uint32_t T2Time() const { return bits & ((1u << kT2TimeBits) - 1); }
    std::uint32_t T3Bin() const { return (bits >> 10) & 0x7FFF; }
    std::uint32_t T3Sync() const { return bits & (kSyncsPerBase - 1); }
    // T3: the syncs of the stream up to this event, with the time base in
    // force (sync periods of the records before it).
    std::uint64_t T3Syncs(std::uint64_t timeBase) const { return timeBase * kSyncsPerBase + T3Sync(); }
};

// The time of the events after the latest time-base record. T3: the time
// base counts sync periods (1024 syncs each) and a time is in ps; T2: the
// time base counts the time units before the time field (2^25 each record)
// and a time is in time units.
template <bool T3>
struct EventClock {
    std::uint64_t timeBase = 0;
    std::uint64_t binPs = 0;     // T3: ps of one bin
    std::uint64_t periodPs = 0;  // T3: ps of one sync period

    // The time base after the record counted `stamp` (wraps x 1024 + value).
    void Rebase(std::uint64_t stamp) { timeBase = T3 ? stamp : stamp << kT2TimeBits; }
    std::uint64_t Time(CoWord w) const {
        if constexpr (T3) {
            return w.T3Bin() * binPs + w.T3Syncs(timeBase) * periodPs;
        } else {
            return timeBase + w.T2Time();
        }
    }
};

// A block's first word is a TTTR stream head: EB, a byte with both bits
// 0x90 set, B7, a byte with both bits 0x12 set.
inline bool IsStreamHead(const std::uint8_t* p) {
    return p[0] == 0xEB && (p[1] & 0x90) == 0x90 && p[2] == 0xB7 && (p[3] & 0x12) == 0x12;
}

inline bool IsEndWord(const std::uint8_t* p) { return std::memcmp(p, plrn::stream::kEndOfDataBytes, 4) == 0; }

// The 10-bit values of the time-base records and how often they wrapped
// (1023 followed by 0).
struct TimeBaseCounter {
    std::uint64_t wraps = 0;
    std::uint64_t value = 0;
    // After the record of value v: wraps x 1024 + v.
    std::uint64_t Step(std::uint64_t v) {
        if (value == kSyncsPerBase - 1 && v == 0) ++wraps;
        value = v;
        return wraps * kSyncsPerBase + v;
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
