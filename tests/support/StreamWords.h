// The bytes of a stream of 32-bit data words as the instrument sends them
// (most significant byte first).
#pragma once

#include <cstdint>
#include <vector>

namespace plrn::test {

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

}  // namespace plrn::test
