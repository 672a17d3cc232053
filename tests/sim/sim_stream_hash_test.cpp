// The emulator's stream check value: the same for any cutting of a stream,
// different for a stream that lost, doubled, reordered or changed bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SimStreamHash.h"

namespace {

using plrn::sim::StreamHash;

// A linear congruential generator with a fixed seed keeps bits 16 to 23 of each state, so every
// call for the same length returns the same bytes.
std::vector<std::uint8_t> Stream(std::size_t n) {
    std::vector<std::uint8_t> s(n);
    std::uint32_t x = 12345;
    for (auto& b : s) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return s;
}

std::uint64_t InPieces(const std::vector<std::uint8_t>& s, std::size_t piece) {
    StreamHash h;
    // The last piece is shorter when piece does not divide the length; for example, 50001 in
    // 4096-byte pieces gives twelve full pieces and one of 849 bytes.
    for (std::size_t at = 0; at < s.size(); at += piece) h.Add(s.data() + at, std::min(piece, s.size() - at));
    return h.Value();
}

TEST(StreamHash, AnyCuttingGivesTheSameValue) {
    // The length is odd, so the pieces of 1, 3, 7 and 9 bytes never line up with word edges.
    const std::vector<std::uint8_t> s = Stream(50001);
    const std::uint64_t whole = InPieces(s, s.size());
    for (std::size_t piece : {1u, 3u, 7u, 8u, 9u, 4096u, 16384u})
        EXPECT_EQ(InPieces(s, piece), whole) << piece;
    StreamHash h;
    h.Add(s.data(), s.size());
    EXPECT_EQ(h.Bytes(), s.size());
}

TEST(StreamHash, DamagedStreamsDiffer) {
    const std::vector<std::uint8_t> s = Stream(16384);
    const std::uint64_t good = InPieces(s, 4096);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stream;
    };
    std::vector<Case> cases;
    auto changed = s;
    changed[5000] ^= 0x01;
    cases.push_back({"one bit changed", changed});
    cases.push_back({"last byte lost", {s.begin(), s.end() - 1}});
    auto doubled = s;
    doubled.insert(doubled.end(), s.end() - 4, s.end());
    cases.push_back({"last word doubled", doubled});
    auto swapped = s;
    // Swapping the first two 4096-byte blocks keeps the same bytes in a different order, which a
    // sum alone would miss.
    std::swap_ranges(swapped.begin(), swapped.begin() + 4096, swapped.begin() + 4096);
    cases.push_back({"two blocks swapped", swapped});
    // An added trailing zero must change the value, so the length has to count toward it and not
    // only the content.
    cases.push_back({"one zero byte more", [&] {
                         auto z = s;
                         z.push_back(0);
                         return z;
                     }()});
    for (const Case& c : cases) EXPECT_NE(InPieces(c.stream, 4096), good) << c.what;
}

}  // namespace
