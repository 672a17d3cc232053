// Word and block builders for the coincidence engine tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "correlation/PlrnBlockQueue.h"

namespace plrncrtn::test {

inline std::uint32_t T2Event(std::uint32_t channel, std::uint32_t fine) {
    return ((channel & 63) << 25) | (fine & 0x1FFFFFF);
}
inline std::uint32_t T3Event(std::uint32_t channel, std::uint32_t bin, std::uint32_t sequence) {
    return ((channel & 63) << 25) | ((bin & 0x7FFF) << 10) | (sequence & 0x3FF);
}
inline std::uint32_t TimeBase(std::uint32_t value) { return 0xFE000000u | (value & 0x3FF); }

constexpr std::uint32_t kHeadWord = 0xEB90B712u;
constexpr std::uint32_t kEndWord = 0xEEEEDDDDu;

inline void AppendWord(std::vector<std::uint8_t>& out, std::uint32_t w) {
    out.push_back(static_cast<std::uint8_t>(w >> 24));
    out.push_back(static_cast<std::uint8_t>(w >> 16));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w));
}

inline std::vector<std::uint8_t> Bytes(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> out;
    out.reserve(words.size() * 4);
    for (std::uint32_t w : words) AppendWord(out, w);
    return out;
}

inline RawDataPtr RawBlock(const std::vector<std::uint32_t>& words) {
    auto raw = std::make_unique<CorrelationRawData>();
    const std::vector<std::uint8_t> b = Bytes(words);
    raw->length = static_cast<std::int32_t>(b.size());
    raw->data = std::make_unique<std::uint8_t[]>(b.size() + 1);
    std::copy(b.begin(), b.end(), raw->data.get());
    return raw;
}

}  // namespace plrncrtn::test
