// Small helpers for driving a SimInstrument in tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SimInstrument.h"

namespace plrn::test {

inline std::vector<std::uint8_t> Word(std::uint32_t w) {
    return {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)};
}
inline std::uint32_t BE(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Sends a read form and answers the reply's value; fails the test when the
// reply is missing or does not echo the request.
inline std::uint32_t Read(sim::SimInstrument& inst, std::uint32_t wire) {
    auto w = Word(wire);
    inst.HandleRequest(w.data(), 4);
    sim::SimReply r;
    EXPECT_TRUE(inst.PopReply(&r)) << std::hex << wire;
    EXPECT_EQ(BE(r.bytes), wire);
    EXPECT_EQ(inst.PendingReplies(), 0u);
    return BE(r.bytes + 4);
}

// Sends the write form of a read-form word: byte 2 becomes 0xA0.
inline void Write(sim::SimInstrument& inst, std::uint32_t wire, std::uint32_t value) {
    auto w = Word((wire & 0xFFFF00FFu) | 0xA000u);
    auto v = Word(value);
    w.insert(w.end(), v.begin(), v.end());
    inst.HandleRequest(w.data(), 8);
}

inline void Command(sim::SimInstrument& inst, std::uint32_t word) {
    auto w = Word(word);
    inst.HandleRequest(w.data(), 4);
}

// An instrument whose stream runs unthrottled, for tests that read it whole.
inline sim::InstrumentConfig FastConfig(sim::Model model, std::uint64_t seed = 7) {
    sim::InstrumentConfig c;
    c.model = model;
    c.seed = seed;
    c.shape.rate = sim::RateMode::Unthrottled;
    c.shape.replayBytes = 0;
    return c;
}

// Reads pieces until `bytes` stream bytes were read or the stream ended.
inline std::vector<std::uint8_t> ReadBytes(sim::SimInstrument& inst, std::size_t bytes,
                                           bool* ended = nullptr) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buf(65536);
    if (ended) *ended = false;
    int idle = 0;
    while (out.size() < bytes && idle < 1000) {
        bool last = false;
        std::size_t n = inst.ReadStream(buf.data(), buf.size(), &last);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (last) {
            if (ended) *ended = true;
            break;
        }
        idle = n == 0 ? idle + 1 : 0;
    }
    return out;
}

// Reads until the end word came (or nothing more came for a long while).
inline std::vector<std::uint8_t> ReadToEnd(sim::SimInstrument& inst, bool* ended) {
    return ReadBytes(inst, SIZE_MAX, ended);
}

}  // namespace plrn::test
