/*
 * Tests the text output of recorded data: the fast decimal writer against printf, the T2, T3 and
 * ITTR block formatters, the header writers and the conversions the headers use. Blocks are built
 * from 32-bit words with Bytes and formatted through Format. Each formatter takes a TextDecoder
 * whose overflow count and wrap state carry over from one block to the next, so tests that reuse a
 * decoder depend on the order of their calls. Headers are written through Header into a fixed
 * 4096-byte buffer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "StreamWords.h"
#include "recording/PlrnFastDecimal.h"
#include "recording/PlrnTextFormat.h"

using namespace plrn;
using plrn::test::Bytes;

namespace {

// Sizes the output at kMaxTextPerWord characters per whole 4-byte word, plus one; for a 12-byte
// block that is 3 × kMaxTextPerWord + 1. The string is then cut to the count fn returns, so the
// expected texts never see the unused tail.
template <typename Fn>
std::string Format(const std::vector<std::uint8_t>& block, Fn&& fn) {
    std::string out(block.size() / 4 * kMaxTextPerWord + 1, '\0');
    const std::size_t n = fn(block.data(), static_cast<std::int64_t>(block.size()), out.data());
    out.resize(n);
    return out;
}

// An RQ5040 with channels 0 and 2 enabled.
TextHeaderSource Rq5040() {
    TextHeaderSource s;
    s.deviceName = "RQ5040";
    s.firmware = "1a2b3c4d";
    s.deviceType = 0x5040;
    s.boardCount = 1;
    s.channelSlots = 4;
    s.tttrChannelMask = 0x5;
    s.resolutionPs = 16;
    s.startFreqDiv = 2;
    s.timeWindowRes = 3;
    s.pulseCycle = 1000;
    s.startThreshold = 0x0F0;  // 585 mV
    s.stopThreshold = 0xF10;   // -585 mV
    s.blockedWindow[0] = 10;
    s.stopDelay[0] = 3 | (7 << 8);    // 15.007 ns
    s.stopDelay[1] = 9;               // 45 ns
    s.stopDelay[2] = 1 | (500 << 8);  // 5.5 ns
    return s;
}

// A negative return becomes "<failed>" rather than a resize to a huge unsigned size, so a header
// writer that refuses its buffer shows up as a plain mismatch.
std::string Header(std::int32_t (*fn)(const TextHeaderSource&, char*, std::size_t),
                   const TextHeaderSource& s) {
    std::string out(4096, '\0');
    const std::int32_t n = fn(s, out.data(), out.size());
    if (n < 0) return "<failed>";
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

// The values cover each power of ten from 10^0 to 10^19 and the number just below it, where the
// digit count changes, plus both ends of the 32-bit and 64-bit ranges.
TEST(FastDecimal, MatchesPrintf) {
    std::vector<std::uint64_t> values = {0,
                                         1,
                                         9,
                                         10,
                                         11,
                                         99,
                                         100,
                                         101,
                                         999,
                                         1000,
                                         4294967295ULL,
                                         4294967296ULL,
                                         99999999ULL,
                                         100000000ULL,
                                         100000001ULL,
                                         9999999999999999ULL,
                                         10000000000000000ULL,
                                         18446744073709551615ULL};
    for (int d = 0; d < 20; ++d) {
        std::uint64_t p = 1;
        for (int i = 0; i < d; ++i) p *= 10;
        values.push_back(p);
        values.push_back(p - 1);
    }
    std::mt19937_64 rng(7);
    // A random shift of 0 to 63 spreads the values over every bit length, so short numbers are
    // drawn as often as long ones; the fixed seed keeps any failure repeatable.
    for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 64));
    for (std::uint64_t v : values) {
        char expect[32];
        std::snprintf(expect, sizeof expect, "%llu", static_cast<unsigned long long>(v));
        char got[32];
        char* end = fastdec::Write(got, v);
        ASSERT_EQ(std::string(got, end), expect);
        // The 32-bit overload is checked only where the cast keeps the value unchanged.
        if (v <= 0xFFFFFFFFULL) {
            end = fastdec::Write(got, static_cast<std::uint32_t>(v));
            ASSERT_EQ(std::string(got, end), expect);
        }
    }
    char got[32];
    // Covers the sign: -585 is a stop threshold in millivolts written by the header writers.
    EXPECT_EQ(std::string(got, fastdec::WriteSigned(got, -585)), "-585");
}

// In T2 a time is the resolution times (overflow count × 2^25 + the word's time field), where the
// overflow count is wraps × 1024 plus the last overflow value. Words that arrive out of order
// (section text or header values with no start word), extra chain words and head words inside a
// block produce no text.
TEST(TextFormat, T2Block) {
    const auto block = Bytes({
        0xEB90B712,                                      // head: skipped
        0x02000064,                                      // event ch 1, time 100, before any overflow
        0x8A000000,                                      // marker bits 5
        0xA2001234,                                      // section text outside a section: nothing
        0xA0240305,                                      // header value before a header start: nothing
        0xFE000005,                                      // overflow 5
        0x00000064,                                      // event ch 0, time 100
        0xB0000000, 0xA0240305, 0xA0140709, 0xA0010203,  // header chain
        0xA0000000,                                      // a fourth header value: nothing
        0xB2000000, 0xA2001234, 0xA2123456, 0xA2560041, 0xA2012345,  // section chain
        0xA2654321, 0xA2780042, 0xA2000001, 0xA2999999,
        0xA2999999,              // a ninth section word: nothing
        0xFE0003FF, 0xFE000000,  // 1023 then 0: one wrap
        0x04000007,              // event ch 2, time 7
        0xEB90B712,              // a head word inside a block: no class
        0xEEEEDDDD,              // end word: not decoded
    });
    TextDecoder d;
    const std::string text = Format(
        block, [&](const std::uint8_t* p, std::int64_t n, char* o) { return FormatT2(d, 16, p, n, o); });
    // The first event has seen no overflow yet: 16 × 100 = 1600. After overflow 5 the same time
    // field gives 16 × (5 × 2^25 + 100) = 2684356160.
    const std::string expect =
        "0\t1\t1600\n"
        "1\t5\t0\n"
        "0\t0\t2684356160\n"  // 16 x (5 x 2^25 + 100)
        "2024-3-5 14:7:9 123\n"
        "12.34"
        "123456"
        "56A "
        "123.45"
        "654321"
        "78B "
        "000001."
        "999999"
        "\n"
        "0\t2\t549755814000\n";  // 16 x (1024 x 2^25 + 7)
    EXPECT_EQ(text, expect);
    // Overflow 1023 followed by 0 counted as one wrap and is kept in the decoder for the next
    // block.
    EXPECT_EQ(d.wraps, 1);
    EXPECT_EQ(d.lastOverflow, 0);
    EXPECT_EQ(d.prevOverflow, 1023);

    // The state carries over to the next block (no head word there).
    const auto next = Bytes({0x00000000, 0xFE000001, 0x00000000});
    const std::string text2 = Format(
        next, [&](const std::uint8_t* p, std::int64_t n, char* o) { return FormatT2(d, 64, p, n, o); });
    EXPECT_EQ(text2,
              "0\t0\t2199023255552\n"    // 64 x (1024 + 0) x 2^25
              "0\t0\t2201170739200\n");  // 64 x (1024 + 1) x 2^25
}

// A wrap is counted only when the value falls from 1023 to 0. 1022→1023, 0→1 and 1→1023 add
// nothing, each 1023→0 adds one, and a repeated 0 adds no second wrap.
TEST(TextFormat, T2OverflowWrapsOnceAtTheTop) {
    TextDecoder d;
    struct Step {
        std::uint32_t value;
        std::int32_t wraps;
    };
    const Step steps[] = {{1022, 0}, {1023, 0}, {0, 1}, {1, 1}, {1023, 1}, {0, 2}, {0, 2}};
    for (const Step& s : steps) {
        const auto w = Bytes({0xFE000000 | s.value});
        const DecodedWord r = d.DecodeT2Word(w.data());
        EXPECT_EQ(r.kind, wordkind::kSyncOverflow);
        EXPECT_EQ(d.wraps, s.wraps) << s.value;
    }
}

// Resolution code 3 scales a bin by 2^3, so bin 100 is 800 ps. The sync column is the sequence
// plus the overflow count × 1024: 7 + 2 × 1024 = 2055. After the wrap it is 5 + (1 × 1024 + 0) ×
// 1024 = 1048581.
TEST(TextFormat, T3Block) {
    const auto block = Bytes({
        0xEB9FB713,  // head (VN3820 form): skipped
        0x06019007,  // ch 3, bin 100, sequence 7
        0x82000000,  // marker bits 1
        0xFE000002,  // overflow 2
        0x06019007,  // sync 7 + 2 x 1024
        0xFE0003FF,
        0xFE000000,
        0x00000405,  // ch 0, bin 1, sequence 5: 5 + (1 x 1024 + 0) x 1024
        0xB0000000,
        0xA0240305,
        0xA0140709,
        0xA0010203,
        0xEEEEDDDD,
    });
    TextDecoder d;
    const std::string text = Format(
        block, [&](const std::uint8_t* p, std::int64_t n, char* o) { return FormatT3(d, 3, p, n, o); });
    EXPECT_EQ(text,
              "0\t3\t800\t7\n"
              "1\t1\t0\t0\n"
              "0\t3\t800\t2055\n"
              "0\t0\t8\t1048581\n"
              "2024-3-5 14:7:9 123\n");
}

TEST(TextFormat, T3TimeIsSixtyFourBit) {
    // bin 0x7FFF with resolution code 25: 32767 x 2^25 does not fit 32 bits.
    const auto block = Bytes({0x01FFFC00});
    // 32767 × 2^25 = 1099478073344, which is only right if the product is formed in 64 bits.
    TextDecoder d;
    const std::string text = Format(
        block, [&](const std::uint8_t* p, std::int64_t n, char* o) { return FormatT3(d, 25, p, n, o); });
    EXPECT_EQ(text, "0\t0\t1099478073344\t0\n");
}

// A row word announces how many intensity words follow it; each intensity is printed after ':' in
// its own column. The serial column shows the synced serial, then the raw one: 5 × 65536 + 2 =
// 327682 after package head 5, and 1024 × 65536 + 9 = 67108873 after the wrap. A row announcing
// none still prints a line with an empty intensity list.
TEST(TextFormat, IttrBlock) {
    const auto block = Bytes({
        0xEB90B110,  // head: skipped
        0x42030011,
        10,
        20,          // count 2, ch 3, serial 17; intensities 10 and 20
        0x90000005,  // package head: overflow value 5
        0x41000002,
        0x3FFFFFFF,  // synced (5 x 65536) + 2; all 30 intensity bits
        0x00000099,  // no intensity due: nothing
        0xF000FFFF,
        0xF0000000,  // 0xFFFF then 0: one wrap
        0x41010009,
        0x20000001,  // synced (1024 x 65536) + 9
        0x40020003,  // a row announcing no intensities
        0xEEEEDDDD,
    });
    TextDecoder d;
    const std::string text =
        Format(block, [&](const std::uint8_t* p, std::int64_t n, char* o) { return FormatIttr(d, p, n, o); });
    EXPECT_EQ(text,
              "0\t\t2\t\t3\t\t17 17\t\t:10\t\t20\n"
              "0\t\t1\t\t0\t\t327682 2\t\t:1073741823\n"
              "0\t\t1\t\t1\t\t67108873 9\t\t:536870913\n"
              "0\t\t0\t\t2\t\t67108867 3\t\t:\n");
}

// A block holding only an end word or a head word, or no bytes at all with a null pointer, yields
// no characters from any formatter.
TEST(TextFormat, EmptyAndEndOnlyBlocks) {
    TextDecoder d;
    char out[256];
    const auto endOnly = Bytes({0xEEEEDDDD});
    EXPECT_EQ(FormatT2(d, 16, endOnly.data(), 4, out), 0u);
    EXPECT_EQ(FormatT3(d, 3, endOnly.data(), 4, out), 0u);
    EXPECT_EQ(FormatIttr(d, endOnly.data(), 4, out), 0u);
    EXPECT_EQ(FormatT2(d, 16, nullptr, 0, out), 0u);
    const auto headOnly = Bytes({0xEB90B712});
    EXPECT_EQ(FormatT2(d, 16, headOnly.data(), 4, out), 0u);
    // An ITTR head is not a TTTR head: decoded as a word of no class.
    const auto ittrHead = Bytes({0xEB90B110, 0x00000001});
    // The ITTR head word gives no line. The next word is then a channel-0 event with time field 1,
    // and 16 × 1 = 16.
    EXPECT_EQ(std::string(out, FormatT2(d, 16, ittrHead.data(), 8, out)), "0\t0\t16\n");
}

// T2 and T3 headers list only channels set in tttrChannelMask, while the ITTR headers list every
// slot of every board. Stop delays are printed to one decimal place, so 15.007 ns appears as 15.0.
TEST(TextFormat, Headers) {
    TextHeaderSource vn = Rq5040();
    vn.deviceName = "VN3820";
    vn.deviceType = 0x3820;
    vn.boardCount = 3;
    vn.channelSlots = 8;
    // With 8 slots per board, bit 16 is the first slot of the third board. That is why board B
    // prints an empty list in the VN3820 text.
    vn.tttrChannelMask = (1ULL << 1) | (1ULL << 16);  // board A ch 1, board C ch 0
    vn.stopDelay[1] = 2;                              // 10 ns
    vn.stopDelay[16] = -1;                            // -1283.191 ns
    vn.blockedWindow[1] = 20;
    vn.blockedWindow[2] = 30;
    TextHeaderSource none = Rq5040();
    none.tttrChannelMask = 0;
    // A VN48 counts stop delays in whole steps of 4 ns (other models: 5 ns).
    TextHeaderSource vn48 = Rq5040();
    vn48.deviceName = "VN48(4x)";
    vn48.deviceType = 4;
    vn48.resolutionPs = 4;
    vn48.tttrChannelMask = 0xB;          // ch 0, 1, 3
    vn48.stopDelay[0] = 3 | (345 << 8);  // 3 x 4 ns + 345 ps = 12.345 ns
    vn48.stopDelay[1] = 2;               // 8 ns
    vn48.stopDelay[2] = 0;               // 0 ns
    // The top bit marks the delay as negative: -(1 step × 4 ns + 500 ps) = -4.5 ns, shown in the
    // VN48 rows.
    vn48.stopDelay[3] = static_cast<std::int32_t>(0x80000000u | (500u << 8) | 1u);  // -(4 ns + 500 ps)

    struct Case {
        const char* name;
        std::int32_t (*fn)(const TextHeaderSource&, char*, std::size_t);
        TextHeaderSource source;
        std::string expect;
    };
    const Case cases[] = {
        {"T2 RQ5040", WriteT2Header, Rq5040(),
         "Device Type: RQ5040\n"
         "Firmware Version:1a2b3c4d\n"
         "Start Freqency Division:2\n"
         "Window Resolution:16ps\n"
         "Mask Window:10 ns\n"
         "Start Threshold:585mV\n"
         "Stop Threshold:-585mV\n"
         "Stop Delay:ch0 15.0 ns,ch2 5.5 ns\n"
         "Mode:T2\n"
         "End By:\n"
         "Flag\tChannel\tTime(ps)\n"},
        {"T3 RQ5040", WriteT3Header, Rq5040(),
         "Device Type: RQ5040\n"
         "Firmware Version:1a2b3c4d\n"
         "Start Freqency Division:2\n"
         "Window Resolution:8ps\n"
         "Mask Window:10 ns\n"
         "Start Threshold:585mV\n"
         "Stop Threshold:-585mV\n"
         "Stop Delay:ch0 15.0 ns,ch2 5.5 ns\n"
         "Mode:T3\n"
         "End By:\n"
         "Flag\tChannel\tTime(ps)\tSync\n"},
        {"T2 no channel", WriteT2Header, none,
         "Device Type: RQ5040\n"
         "Firmware Version:1a2b3c4d\n"
         "Start Freqency Division:2\n"
         "Window Resolution:16ps\n"
         "Mask Window:10 ns\n"
         "Start Threshold:585mV\n"
         "Stop Threshold:-585mV\n"
         "Stop Delay\n"
         "Mode:T2\n"
         "End By:\n"
         "Flag\tChannel\tTime(ps)\n"},
        {"T2 VN3820", WriteT2Header, vn,
         "Device Type: VN3820\n"
         "Firmware Version:1a2b3c4d\n"
         "Start Freqency Division:2\n"
         "Window Resolution:64ps\n"
         "Mask Window:10 ns\n"
         "Start Threshold:585mV\n"
         "Stop Threshold:-585mV\n"
         "Stop Delay:\nBoard:A\nch1 10.0 ns,\nBoard:B\n\nBoard:C\nch0 -1283.2 ns\n"
         "Mode:T2\n"
         "End By:\n"
         "Flag\tChannel\tTime(ps)\n"},
        {"ITTR-T RQ5040", WriteIttrTHeader, Rq5040(),
         "Device Type: RQ5040\n"
         "Firmware Version: 1a2b3c4d\n"
         "Start Freqency Division: 2\n"
         "Window Resolution:8ps\n"
         "Mask Window:brdA 10ns\n"
         "Start Threshold: 585mV\n"
         "Stop Threshold: -585mV\n"
         "Stop Delay: ch0 15.0 ns, ch1 45.0 ns, ch2 5.5 ns, ch3 0.0 ns,\n"
         "Mode: ITTR_T\n"
         "Pulse Statistics Cycle:1000\n"
         "Control,\t Word_Number,\t Channel,\t inc-Serial, Serial,\t:Intensity\n"},
        {"ITTR-M RQ5040", WriteIttrMHeader, Rq5040(),
         "Device Type: RQ5040\n"
         "Firmware Version: 1a2b3c4d\n"
         "Start Freqency Division: 2\n"
         "Window Resolution:8ps\n"
         "Mask Window:brdA 10ns\n"
         "Start Threshold: 585mV\n"
         "Stop Threshold: -585mV\n"
         "Stop Delay: ch0 15.0 ns, ch1 45.0 ns, ch2 5.5 ns, ch3 0.0 ns,\n"
         "Mode: ITTR_M\n"
         "Control,\t Word_Number,\t Channel,\t inc-Serial, Serial,\t:Intensity\n"},
        {"ITTR-T VN48", WriteIttrTHeader, vn48,
         "Device Type: VN48(4x)\n"
         "Firmware Version: 1a2b3c4d\n"
         "Start Freqency Division: 2\n"
         "Window Resolution:8ps\n"
         "Mask Window:brdA 10ns\n"
         "Start Threshold: 585mV\n"
         "Stop Threshold: -585mV\n"
         "Stop Delay: ch0 12.3 ns, ch1 8.0 ns, ch2 0.0 ns, ch3 -4.5 ns,\n"
         "Mode: ITTR_T\n"
         "Pulse Statistics Cycle:1000\n"
         "Control,\t Word_Number,\t Channel,\t inc-Serial, Serial,\t:Intensity\n"},
        {"T2 VN48", WriteT2Header, vn48,
         "Device Type: VN48(4x)\n"
         "Firmware Version:1a2b3c4d\n"
         "Start Freqency Division:2\n"
         "Window Resolution:4ps\n"
         "Mask Window:10 ns\n"
         "Start Threshold:585mV\n"
         "Stop Threshold:-585mV\n"
         "Stop Delay:ch0 12.3 ns,ch1 8.0 ns,ch3 -4.5 ns\n"
         "Mode:T2\n"
         "End By:\n"
         "Flag\tChannel\tTime(ps)\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Header(c.fn, c.source), c.expect) << c.name;

    // The VN3820 ITTR header lists every slot of every board.
    const std::string ittr = Header(WriteIttrMHeader, vn);
    EXPECT_NE(ittr.find("Mask Window:brdA 10nsbrdB 20nsbrdC 30ns\nStart Threshold: 585mV\n"),
              std::string::npos)
        << ittr;
    EXPECT_NE(
        ittr.find("Stop Delay:\nBoard:A\n ch0 15.0 ns, ch1 10.0 ns, ch2 5.5 ns, ch3 0.0 ns, ch4 0.0 ns,"),
        std::string::npos)
        << ittr;
    EXPECT_NE(ittr.find("\nBoard:C\n ch0 -1283.2 ns,"), std::string::npos) << ittr;

    // A buffer that is too small fails instead of writing past its end.
    char small[40];
    EXPECT_EQ(WriteT2Header(Rq5040(), small, sizeof small), -1);
    EXPECT_EQ(WriteT2Header(Rq5040(), nullptr, 100), -1);
}

TEST(TextFormat, HeaderValues) {
    struct Th {
        std::int32_t code, mv;
    };
    // Codes from 0x800 upward read as negative: 0xFFF gives -2 mV and 0x800 gives -5000 mV, while
    // 2047 gives 4997 mV at the positive end.
    const Th th[] = {{0, 0}, {1, 2}, {0x0F0, 585}, {2047, 4997}, {0x800, -5000}, {0xFFF, -2}, {0xF10, -585}};
    for (const Th& c : th) EXPECT_EQ(ThresholdCodeToMv(c.code), c.mv) << c.code;
    struct Sd {
        std::int32_t code;
        std::uint32_t stepPs;
        double ns;
    };
    // The low byte counts whole steps and the bits from 8 up add picoseconds: 3 | (7 << 8) is 3 ×
    // 5 ns + 7 ps = 15.007 ns. 0x1FFF00 is no steps plus 8191 ps = 8.191 ns, and with 4 ns steps 3
    // | (345 << 8) is 12.345 ns.
    const Sd sd[] = {
        {0, 5000, 0.0},          {1, 5000, 5.0}, {3 | (7 << 8), 5000, 15.007},   {-1, 5000, -1283.191},
        {0x1FFF00, 5000, 8.191}, {1, 4000, 4.0}, {3 | (345 << 8), 4000, 12.345}, {-1, 4000, -1028.191}};
    for (const Sd& c : sd) EXPECT_NEAR(StopDelayCodeToNs(c.code, c.stepPs), c.ns, 1e-9) << c.code;
    struct Res {
        std::int32_t type, resolution;
        std::uint32_t ps;
    };
    // The picoseconds per unit depend on the device type as well as the resolution code. Code 1
    // gives 16 ps for 0x5040 but 64 ps for 0x5080 and 0x3820, which is the 64ps shown in the
    // VN3820 T2 header.
    const Res res[] = {{0x5010, 1, 16}, {0x5040, 1, 16}, {0x5080, 1, 64},
                       {0x3820, 1, 64}, {22, 4, 4},      {1, 1, 1}};
    for (const Res& c : res) EXPECT_EQ(T2TextResolutionPs(c.type, c.resolution), c.ps) << c.type;
}
