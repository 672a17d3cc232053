// Word and block builders for the coincidence engine tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "StreamWords.h"
#include "correlation/PlrnBlockQueue.h"

namespace plrn::test {

inline std::uint32_t T2Event(std::uint32_t channel, std::uint32_t fine) {
    return ((channel & 63) << 25) | (fine & 0x1FFFFFF);
}
inline std::uint32_t T3Event(std::uint32_t channel, std::uint32_t bin, std::uint32_t sequence) {
    return ((channel & 63) << 25) | ((bin & 0x7FFF) << 10) | (sequence & 0x3FF);
}
inline std::uint32_t TimeBase(std::uint32_t value) { return 0xFE000000u | (value & 0x3FF); }

constexpr std::uint32_t kHeadWord = 0xEB90B712u;
constexpr std::uint32_t kEndWord = 0xEEEEDDDDu;

using plrn::test::AppendWord;
using plrn::test::Bytes;

// n pairs of channels 0 and 1 (20 units apart) with channel 5 beside them,
// 10000 units apart, as T2 words with a time-base record before every
// 1000th pair.
inline std::vector<std::uint8_t> PairStream(int n) {
    std::vector<std::uint32_t> w;
    std::uint32_t period = 0;
    for (int k = 0; k < n; ++k) {
        const std::uint32_t t = static_cast<std::uint32_t>(k % 1000) * 10000;
        if (k % 1000 == 0) w.push_back(TimeBase(++period));
        w.push_back(T2Event(0, t));
        w.push_back(T2Event(1, t + 20));
        w.push_back(T2Event(5, t + 40));
    }
    return Bytes(w);
}

inline plrncrtn::RawDataPtr RawBlock(const std::vector<std::uint32_t>& words) {
    auto raw = std::make_unique<plrncrtn::CorrelationRawData>();
    const std::vector<std::uint8_t> b = Bytes(words);
    raw->length = static_cast<std::int32_t>(b.size());
    raw->data = std::make_unique<std::uint8_t[]>(b.size() + 1);
    std::copy(b.begin(), b.end(), raw->data.get());
    return raw;
}

}  // namespace plrn::test
