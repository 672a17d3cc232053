// A running 64-bit check value of a byte stream, cheap enough to follow a
// stream of several GB/s: eight bytes at a time, little-endian, a partial
// word carried to the next piece, so that cutting the stream anywhere gives
// the same value. Not a cryptographic hash: it tells a recording that lost,
// doubled or changed bytes from one that holds the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plrn::sim {

class StreamHash {
public:
    void Add(const std::uint8_t* data, std::size_t n) {
        m_Bytes += n;
        if (m_Carry != 0) {
            const std::size_t take = n < 8 - m_Carry ? n : 8 - m_Carry;
            std::memcpy(m_Part + m_Carry, data, take);
            m_Carry += take;
            data += take;
            n -= take;
            if (m_Carry < 8) return;
            Mix(Word(m_Part));
            m_Carry = 0;
        }
        for (; n >= 8; data += 8, n -= 8) Mix(Word(data));
        std::memcpy(m_Part, data, n);
        m_Carry = n;
    }
    std::uint64_t Bytes() const { return m_Bytes; }
    // The value of everything added so far (the stream's length included).
    std::uint64_t Value() const {
        std::uint64_t h = m_State;
        if (m_Carry != 0) {
            std::uint8_t last[8] = {};
            std::memcpy(last, m_Part, m_Carry);
            h = Step(h, Word(last));
        }
        h = Step(h, m_Bytes);
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ULL;
        return h ^ (h >> 29);
    }

private:
    static std::uint64_t Word(const std::uint8_t* p) {
        std::uint64_t w = 0;
        for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
        return w;
    }
    static std::uint64_t Step(std::uint64_t h, std::uint64_t w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
        return h ^ (h >> 32);
    }
    void Mix(std::uint64_t w) { m_State = Step(m_State, w); }

    std::uint64_t m_State = 0x243F6A8885A308D3ULL;
    std::uint64_t m_Bytes = 0;
    std::uint8_t m_Part[8] = {};
    std::size_t m_Carry = 0;
};

}  // namespace plrn::sim
