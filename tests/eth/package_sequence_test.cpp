// The package count of a package stream's datagrams: lost and late
// datagrams.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "eth/PlrnPackageSequence.h"

namespace {

// Counts the datagrams whose package heads carry these counts.
plrn::CPlrnPackageSequence CountOf(const std::vector<std::uint32_t>& serials) {
    // Each serial becomes a package-head word: the top two bits are set, the serial's low 15 bits
    // go from bit 10 up, and its low 10 bits go at the bottom. For example, serial 3 gives
    // 0xC0000C03.
    plrn::CPlrnPackageSequence s;
    for (const std::uint32_t serial : serials) {
        const std::uint32_t w = 0xC0000000u | ((serial & 0x7FFF) << 10) | (serial & 0x3FF);
        // Count takes the word as four bytes, most significant first, so 0xC0000C03 is handed over
        // as C0 00 0C 03.
        const std::uint8_t word[4] = {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8),
                                      std::uint8_t(w)};
        s.Count(word);
    }
    return s;
}

TEST(PackageSequence, CountsLostAndLateDatagrams) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> serials;
        std::uint64_t missing, outOfOrder;
    };
    // The expected counts treat the serial as wrapping after 1023: 1022 then 1 skips 1023 and 0.
    // In the latecomer row 2 and 5 are skipped, and 2's late arrival leaves one missing and one
    // out of order.
    const Case cases[] = {
        {"in order", {0, 1, 2, 3}, 0, 0},
        {"one lost", {0, 1, 3, 4}, 1, 0},
        {"three lost together", {5, 9, 10}, 3, 0},
        {"two swapped", {0, 2, 1, 3}, 0, 1},
        {"1023 then 0", {1022, 1023, 0, 1}, 0, 0},
        {"lost across the wrap", {1022, 1, 2}, 2, 0},
        {"a latecomer after a lost one", {0, 1, 3, 4, 2, 6}, 1, 1},
        {"starts anywhere", {700, 701}, 0, 0},
    };
    for (const Case& c : cases) {
        const auto s = CountOf(c.serials);
        // Every head is counted as a datagram, late ones included, so the count always equals the
        // number of serials sent.
        EXPECT_EQ(s.Datagrams(), c.serials.size()) << c.name;
        EXPECT_EQ(s.Missing(), c.missing) << c.name;
        EXPECT_EQ(s.OutOfOrder(), c.outOfOrder) << c.name;
    }
}

TEST(PackageSequence, WordsOtherThanPackageHeadsAreNotCounted) {
    plrn::CPlrnPackageSequence s;
    const std::uint8_t event[4] = {0x02, 0x00, 0x00, 0x05};       // a T2 event
    const std::uint8_t statistics[4] = {0x44, 0x01, 0x00, 0x07};  // an ITTR statistics word
    // The event word is given twice, so a word that is not a package head must also not start any
    // sequence.
    s.Count(event);
    s.Count(statistics);
    s.Count(event);
    EXPECT_EQ(s.Datagrams(), 0u);
    EXPECT_EQ(s.Missing(), 0u);
    EXPECT_EQ(s.OutOfOrder(), 0u);
}

}  // namespace
