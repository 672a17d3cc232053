// Big-endian 32-bit words in byte buffers, as the instruments send them.
#pragma once

#include <cstdint>
#include <vector>

namespace plrn::sim {

inline std::uint32_t BE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

inline void PutBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline void AppendBE32(std::vector<std::uint8_t>* out, std::uint32_t v) {
    std::uint8_t b[4];
    PutBE32(b, v);
    out->insert(out->end(), b, b + 4);
}

}  // namespace plrn::sim
