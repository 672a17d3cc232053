/*
 * Checks the decoding of 32-bit stream words: classifiers for TTTR, package and ITTR words, the
 * field extractors for each class, head and end word tests on byte buffers, the range of record
 * words in a block, and the decoding of header dates, times, numbers and section text. Bytes turns
 * word lists into the byte buffers that the byte-level functions take.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "StreamWords.h"
#include "recording/PlrnDataWords.h"

using namespace plrn::words;
using plrn::test::Bytes;

TEST(DataWords, TttrClasses) {
    struct Case {
        std::uint32_t w;
        TttrWordClass cls;
    };
    // The cases show the ranges. A clear top bit is an Event; high bytes 0xFE and 0xFF are
    // SyncOverflow; 0x80 to 0x9F are Marker. The pairs 0xB0/B1, 0xA0/A1, 0xB2/B3 and 0xA2/A3 are
    // header start, header value, section start and section text. Nearby words such as 0xA4…,
    // 0xC0… and 0xFD… classify as None.
    const Case cases[] = {
        {0x00000000, TttrWordClass::Event},        {0x7FFFFFFF, TttrWordClass::Event},
        {0xFE000005, TttrWordClass::SyncOverflow}, {0xFFFFFFFF, TttrWordClass::SyncOverflow},
        {0x80000000, TttrWordClass::Marker},       {0x9FFFFFFF, TttrWordClass::Marker},
        {0xB0000000, TttrWordClass::HeaderStart},  {0xB1FFFFFF, TttrWordClass::HeaderStart},
        {0xA0240305, TttrWordClass::HeaderValue},  {0xA1000000, TttrWordClass::HeaderValue},
        {0xB2000000, TttrWordClass::SectionStart}, {0xB3000001, TttrWordClass::SectionStart},
        {0xA2001234, TttrWordClass::SectionText},  {0xA3FFFFFF, TttrWordClass::SectionText},
        {0xEB90B712, TttrWordClass::None},         {0xEEEEDDDD, TttrWordClass::None},
        {0xEB90B0CA, TttrWordClass::None},         {0xC0000000, TttrWordClass::None},
        {0xFD000000, TttrWordClass::None},         {0xA4000000, TttrWordClass::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyTttrWord(c.w), c.cls) << std::hex << c.w;
    }
    // Event fields.
    const std::uint32_t t3 = (5u << 25) | (0x7FFFu << 10) | 0x3FFu;
    EXPECT_EQ(EventChannel(t3), 5u);
    EXPECT_EQ(T3EventBin(t3), 0x7FFFu);
    EXPECT_EQ(T3EventSequence(t3), 0x3FFu);
    // In T2 words the time takes the low 25 bits and the channel the bits above; channel 63 needs
    // six bits.
    EXPECT_EQ(T2EventTime((63u << 25) | 0x1FFFFFFu), 0x1FFFFFFu);
    EXPECT_EQ(EventChannel((63u << 25) | 0x1FFFFFFu), 63u);
    // 0x8A000000 has bits 25 and 27 set, which read from bit 25 give 5.
    EXPECT_EQ(MarkerBits(0x8A000000), 5u);
    EXPECT_EQ(SyncOverflowValue(0xFE0003FF), 1023u);
}

TEST(DataWords, PackageAndIttrClasses) {
    struct PCase {
        std::uint32_t w;
        PackageWordClass cls;
    };
    // The package classifier places some high bytes differently from the TTTR one: 0x88… is
    // Marker, 0xC0… is PackageHead and 0xC8… is PackageTail. 0xEB90B0CA is the storage overflow
    // mark, while 0xEB90B712 is None here.
    const PCase pcases[] = {
        {0x12345678, PackageWordClass::Event},
        {0xFE000001, PackageWordClass::EventOverflow},
        {0x88000000, PackageWordClass::Marker},
        {0xC0000C05, PackageWordClass::PackageHead},
        {0xC8000010, PackageWordClass::PackageTail},
        {0xD8000003, PackageWordClass::PackageSerialOverflow},
        {0xEB90B0CA, PackageWordClass::StorageOverflowMark},
        {0xEB90B712, PackageWordClass::None},
    };
    for (const PCase& c : pcases) EXPECT_EQ(ClassifyPackageWord(c.w), c.cls) << std::hex << c.w;
    // In 0xC0000C05 the bits above bit 9 give serial 3, and the low bits give value 5.
    EXPECT_EQ(PackageHeadSerial(0xC0000C05), 3u);
    EXPECT_EQ(PackageHeadValue(0xC0000C05), 5u);
    EXPECT_EQ(PackageTailLength(0xC8000010), 16u);

    struct ICase {
        std::uint32_t w;
        IttrWordClass cls;
    };
    const ICase icases[] = {
        {0xEB90B0CA, IttrWordClass::StorageOverflowMark},
        {0x90001234, IttrWordClass::PackageHead},
        {0xA0000000, IttrWordClass::PackageTail},
        {0xF000FFFF, IttrWordClass::StatisticsSerialOverflow},
        {0x42030011, IttrWordClass::Statistics},
        {0x3FFFFFFF, IttrWordClass::Intensity},
        {0x00000000, IttrWordClass::Intensity},
        {0xC0000000, IttrWordClass::None},
    };
    for (const ICase& c : icases) EXPECT_EQ(ClassifyIttrWord(c.w), c.cls) << std::hex << c.w;
    // 0x42030011 reads as count 2 from the low nibble of the top byte, channel 3 from the next
    // byte, and serial 0x11 from the low byte.
    EXPECT_EQ(IttrStatisticsCount(0x42030011), 2u);
    EXPECT_EQ(IttrStatisticsChannel(0x42030011), 3u);
    EXPECT_EQ(IttrStatisticsSerial(0x42030011), 0x11u);
    // The intensity keeps all 30 bits.
    EXPECT_EQ(IttrIntensity(0x3FFFFFFF), 0x3FFFFFFFu);
    EXPECT_EQ(IttrIntensity(0x20000001), 0x20000001u);
    // 0x21000032 gives version 2.1 from the top byte and statistics number 0x32, which is 50.
    EXPECT_EQ(IttrVersionMajor(0x21000032), 2u);
    EXPECT_EQ(IttrVersionMinor(0x21000032), 1u);
    EXPECT_EQ(IttrStatisticsNumber(0x21000032), 50u);
}

TEST(DataWords, HeadAndEndTests) {
    struct Case {
        std::uint32_t first;
        bool tttr;
        bool ittr;
    };
    // The TTTR head test lets some nibbles vary (0xEB93B712, 0xEB9FB713) but rejects 0xEB80B712,
    // 0xEA90B712 and 0xEB90B702. 0xEB90B110 and 0xEB90B111 are ITTR heads, and no word is both.
    const Case cases[] = {
        {0xEB90B712, true, false},  {0xEB93B712, true, false},  {0xEB9FB713, true, false},
        {0xEB90B110, false, true},  {0xEB90B111, false, true},  {0xEB90BAC0, false, false},
        {0xEB80B712, false, false}, {0xEB90B702, false, false}, {0xEA90B712, false, false},
    };
    for (const Case& c : cases) {
        const auto b = Bytes({c.first});
        EXPECT_EQ(IsTttrHeadWord(b.data()), c.tttr) << std::hex << c.first;
        EXPECT_EQ(IsIttrHeadWord(b.data()), c.ittr) << std::hex << c.first;
    }

    const auto endOnly = Bytes({kEndOfData});
    EXPECT_TRUE(BlockEndsWithEndWord(endOnly.data(), 4));
    const std::uint8_t tiny[3] = {0xEE, 0xEE, 0xDD};
    // Fewer than 4 bytes, a zero length, or a null buffer all give false.
    EXPECT_FALSE(BlockEndsWithEndWord(tiny, 3));
    EXPECT_FALSE(BlockEndsWithEndWord(tiny, 0));
    EXPECT_FALSE(BlockEndsWithEndWord(nullptr, 8));
    const auto endInside = Bytes({kEndOfData, 0x00000001});
    // The end word must be the last word; one followed by another word does not count.
    EXPECT_FALSE(BlockEndsWithEndWord(endInside.data(), 8));

    // Record words of a block: head and end word excluded.
    struct RCase {
        std::vector<std::uint8_t> block;
        std::size_t first, count;
        bool end;
    };
    // A head word is skipped only at index 0, and an end word is left out only at the end. A head
    // word in the middle counts as a record, and an empty block gives 0, 0, false.
    const RCase rcases[] = {
        {Bytes({kEndOfData}), 0, 0, true},
        {Bytes({0xEB90B712}), 1, 0, false},
        {Bytes({0xEB90B712, kEndOfData}), 1, 0, true},
        {Bytes({0xEB90B712, 1, 2, kEndOfData}), 1, 2, true},
        {Bytes({1, 0xEB90B712, 2}), 0, 3, false},
        {{}, 0, 0, false},
    };
    for (const RCase& c : rcases) {
        const auto r = TttrRecordWords(c.block.data(), static_cast<std::int64_t>(c.block.size()));
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.endWord, c.end);
    }
}

TEST(DataWords, HeaderAndSectionFields) {
    // The expected values read the hex digit pairs 24, 03, 05 as the decimal numbers 24, 3, 5; the
    // time and number cases below follow the same reading.
    const HeaderDate d = DecodeHeaderDate(0xA0240305);
    EXPECT_EQ(d.year, 24u);
    EXPECT_EQ(d.month, 3u);
    EXPECT_EQ(d.day, 5u);
    const HeaderTime t = DecodeHeaderTime(0xA0140709);
    EXPECT_EQ(t.hours, 14u);
    EXPECT_EQ(t.minutes, 7u);
    EXPECT_EQ(t.seconds, 9u);
    EXPECT_EQ(DecodeHeaderNumber(0xA0010203), 123u);

    struct Case {
        int position;
        std::uint32_t w;
        const char* text;
    };
    // Positions 1, 4 and 7 add a dot, after two, three and six digits. Positions 3 and 6 give two
    // digits, the character of the low byte, and a space. Any position outside 1 to 8 gives
    // nothing. The longest result, "000001.", fits the 8-char buffer.
    const Case cases[] = {
        {1, 0xA2001234, "12.34"},   {2, 0xA2123456, "123456"}, {3, 0xA2560041, "56A "},
        {4, 0xA2012345, "123.45"},  {5, 0xA2654321, "654321"}, {6, 0xA2780042, "78B "},
        {7, 0xA2000001, "000001."}, {8, 0xA2999999, "999999"}, {9, 0xA2999999, ""},
        {0, 0xA2999999, ""},
    };
    for (const Case& c : cases) {
        char out[8];
        const int n = SectionTextChars(c.position, c.w, out);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.text) << c.position;
    }
}
