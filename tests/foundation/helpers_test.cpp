/*
 * Checks the foundation helpers against fixed values: hex and decimal text, the resolution tables,
 * link flags, time-stamp text, the low-disk rule and process figures. Each test calls the helpers
 * directly and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <regex>
#include <string>

#include "PlrnHelpers.h"
#include "SysInfo.h"

using namespace plrn;

TEST(Helpers, HexTexts) {
    // Hex text is lower-case without leading zeros, and zero still gives one digit.
    EXPECT_EQ(ToHexText(0x12AB), "12ab");
    EXPECT_EQ(ToHexText(0), "0");
    EXPECT_EQ(ToHexText(0xFFFFFFFFu), "ffffffff");
    const std::uint8_t reply[8] = {0x01, 0x02, 0x03, 0x04, 0x01, 0xAB, 0x00, 0x7F};
    // From 8 bytes only the last four come out, upper-case; 4 bytes, 0 bytes or a null pointer
    // give empty text.
    EXPECT_EQ(BytesToHexText(reply, 8), "01AB007F");
    EXPECT_EQ(BytesToHexText(reply, 4), "");
    EXPECT_EQ(BytesToHexText(reply, 0), "");
    EXPECT_EQ(BytesToHexText(nullptr, 8), "");
}

TEST(Helpers, DecimalWriters) {
    struct Case {
        std::uint64_t value;
        const char* text;
    };
    const Case cases[] = {{0, "0"},
                          {7, "7"},
                          {10, "10"},
                          {4294967295ULL, "4294967295"},
                          {18446744073709551615ULL, "18446744073709551615"}};
    for (const Case& c : cases) {
        char buf[32] = {};
        // The writers return the digit count and the test reads only that many bytes; the 20
        // digits of the largest 64-bit value fit the 32-byte buffer.
        const int n = UInt64ToDecimal(buf, c.value);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), c.text);
        if (c.value <= 0xFFFFFFFFULL) {
            char buf32[16] = {};
            const int m = UIntToDecimal(buf32, static_cast<std::uint32_t>(c.value));
            EXPECT_EQ(std::string(buf32, static_cast<std::size_t>(m)), c.text);
        }
    }
}

TEST(Helpers, ResolutionTables) {
    // The codes shown map to 2 to the power of the code, from 0 to 25; out of range,
    // ResolutionCodeToPs falls back to 2 while LookupResolutionPs answers 0xFFFFFFFF.
    EXPECT_EQ(ResolutionCodeToPs(0), 1u);
    EXPECT_EQ(ResolutionCodeToPs(4), 16u);
    EXPECT_EQ(ResolutionCodeToPs(25), 0x2000000u);
    EXPECT_EQ(ResolutionCodeToPs(26), 2u);
    EXPECT_EQ(ResolutionCodeToPs(-1), 2u);
    EXPECT_EQ(LookupResolutionPs(25), 0x2000000u);
    EXPECT_EQ(LookupResolutionPs(26), 0xFFFFFFFFu);
    EXPECT_EQ(LookupResolutionPs(-3), 0xFFFFFFFFu);
}

// The registry flag of each kind of link a registration names (bit 0 USB,
// bit 1 Ethernet, as the registrations of discovery_test show); any other
// kind adds none.
TEST(Helpers, ConnectionFlagOfEachLinkKind) {
    struct Case {
        std::int32_t kind;
        std::int32_t flags;
    };
    const Case cases[] = {
        {kUsbConnectionKind, 1},
        {kEthernetConnectionKind, 2},
        {2, 0},
        {-1, 0},
        {std::numeric_limits<std::int32_t>::max(), 0},
        {std::numeric_limits<std::int32_t>::min(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ToConnectionFlags(c.kind), c.flags) << c.kind;
}

TEST(Helpers, TimeStampTextFromOneReading) {
    // 2024-03-05 07:08:09.045 local time.
    std::tm parts{};
    parts.tm_year = 124;
    parts.tm_mon = 2;
    parts.tm_mday = 5;
    parts.tm_hour = 7;
    parts.tm_min = 8;
    parts.tm_sec = 9;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 are 2024 and March; -1 lets mktime
    // decide on daylight saving.
    parts.tm_isdst = -1;
    const std::time_t secs = std::mktime(&parts);
    // Ticks are 10,000,000 per second: 450,000 of them give the 45 ms, and the extra 1234 ticks,
    // about 0.12 ms, are dropped, so the milliseconds read 045.
    const std::uint64_t ticks = static_cast<std::uint64_t>(secs) * 10000000ULL + 450000ULL + 1234ULL;
    EXPECT_EQ(TimeStampTextFromTicks(ticks), "20240305_070809_045");
    EXPECT_TRUE(std::regex_match(GetTimeStampText(), std::regex(R"(\d{8}_\d{6}_\d{3})")));
}

TEST(Helpers, DiskSpaceRule) {
    const std::uint64_t exact = 10485760ULL, below = 10485759ULL;
    // The limit is 10485760 bytes (10 MiB): exactly that much is enough, one byte fewer is low,
    // and a missing figure counts as low.
    EXPECT_FALSE(IsDiskSpaceLowFor(&exact));
    EXPECT_TRUE(IsDiskSpaceLowFor(&below));
    EXPECT_TRUE(IsDiskSpaceLowFor(nullptr));
    // A query that fails counts as low space and does not throw.
    EXPECT_TRUE(IsDiskSpaceLow("/no/such/folder/anywhere"));
    EXPECT_TRUE(IsDiskSpaceLow(""));
    EXPECT_TRUE(AvailableDiskBytes("/").has_value());
}

TEST(Helpers, ProcessFigures) {
    EXPECT_GT(ProcessResidentBytes(), 0u);
    EXPECT_GE(ProcessThreadCount(), 1);
    const auto a = MonotonicMs();
    // Monotonic time never goes backward between two readings.
    EXPECT_GE(MonotonicMs(), a);
}
