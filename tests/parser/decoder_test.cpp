// Decoders, record text and reports of the parser, against fixtures whose
// expected text was written by hand.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ParseStatistics.h"
#include "StreamDecoder.h"
#include "TdcFileParser.h"
#include "parser_test_util.h"

using namespace plrn::test;
using tagsift::DecodeOptions;

namespace {

// One golden case: the stream name.words and the expected name.parsed.txt and name.report.txt in
// the test data, the settings to decode it with, and the lines expected on standard output.
struct Fixture {
    const char* name;
    int32_t dataType;
    int32_t device;
    int32_t resolution;
    // Whether overflow words write lines of their own; the plain decoder test shows that the time
    // still advances when they do not.
    bool overflow;
    bool packetInfo;
    std::vector<std::string> console;  // lines on standard output after the report
};

// Each fixture pairs one data type with a device; the console lists hold only counts the report
// has no line for, such as words without class.
const Fixture kFixtures[] = {
    {"t2_plain", 2, 1, 16, false, false, {"Words Without Class: 1"}},
    {"t2_overflow", 2, 1, 16, true, false, {}},
    {"t3_plain", 3, 64, 8, true, false, {}},
    {"package_t2", 2, 3, 1, true, true, {"Package Serial Overflow", "Words Without Class: 1"}},
    {"package_t3", 3, 3, 4, true, true, {}},
    {"t1_pairs", 1, 1, 4, false, false, {"Words Outside Frames: 1"}},
    {"t1_sequential", 1, 3, 2, false, false, {}},
    {"t1_blocks", 1, 3, 16, false, false, {}},
    {"ittr", 4, 3, 0, true, false, {"Words Without Class: 1"}},
};

// GoogleTest calls this to print a parameter in failure messages, so they show the fixture's name
// instead of the struct's bytes.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// Record text is always on, since the golden parsed files hold it; the other switches come from
// the fixture.
DecodeOptions OptionsOf(const Fixture& f) {
    DecodeOptions o;
    o.dataType = f.dataType;
    o.device = f.device;
    o.resolution = static_cast<uint32_t>(f.resolution);
    o.writeRecords = true;
    o.writeOverflow = f.overflow;
    o.packetInfo = f.packetInfo;
    return o;
}

// The fixture's word list becomes the byte stream the decoders read, four bytes per word.
std::string FixtureBytes(const Fixture& f) {
    return ToBytes(ReadWords(DataPath(std::string(f.name) + ".words")));
}

class GoldenTest : public ::testing::TestWithParam<Fixture> {};

// The whole run: parsed text ("\n") and report (CR LF) byte for byte; the
// counts the report has no line for go to the console.
TEST_P(GoldenTest, RunWritesExpectedFiles) {
    const Fixture& f = GetParam();
    TempDir dir;
    // The parser names its outputs after the input's stem, so rec.dat yields rec_parsed.txt and
    // rec_report.txt in the output folder.
    WriteFile(dir / "rec.dat", FixtureBytes(f));
    tagsift::ParseSettings s;
    s.inputPath = dir / "rec.dat";
    s.outputDir = dir.path();
    s.genParsed = true;
    s.genReport = true;
    s.writeOverflow = f.overflow;
    s.packetInfo = f.packetInfo;
    s.dataType = f.dataType;
    s.device = f.device;
    s.resolution = f.resolution;
    tagsift::TdcFileParser parser;
    // The recorder collects standard output lines while it lives, so it has to exist before the
    // run starts.
    ConsoleRecorder console;
    ASSERT_EQ(parser.RunSync(s, {}), 0) << parser.GetErrorText();
    EXPECT_EQ(console.Out(), f.console);
    EXPECT_EQ(ReadFile(dir / "rec_parsed.txt"), ReadFile(DataPath(std::string(f.name) + ".parsed.txt")));
    // The expected report is stored with plain line ends, and CR LF is added before comparing.
    EXPECT_EQ(ReadFile(dir / "rec_report.txt"),
              WithCrLf(ReadFile(DataPath(std::string(f.name) + ".report.txt"))));
}

// Split at every word boundary (two pieces), and word by word, also with
// the text formatted in parallel: the same text and report as the whole
// stream.
TEST_P(GoldenTest, ChunkSplitInvariance) {
    const Fixture& f = GetParam();
    const std::string bytes = FixtureBytes(f);
    // An empty cut list decodes the stream in one piece; that result is the reference every split
    // must reproduce.
    const Decoded whole = DecodePieces(bytes, OptionsOf(f), {});
    ASSERT_FALSE(whole.report.empty());
    // Cuts run from 0 to the full size in word steps, so an empty first piece and an empty last
    // piece are covered too.
    for (size_t cut = 0; cut <= bytes.size(); cut += 4) {
        const Decoded split = DecodePieces(bytes, OptionsOf(f), {cut});
        ASSERT_EQ(split.text, whole.text) << "cut at byte " << cut;
        ASSERT_EQ(split.report, whole.report) << "cut at byte " << cut;
    }
    std::vector<size_t> everyWord;
    // Interior cuts at every word make each piece a single word, and 8192 bounds the text buffer.
    for (size_t cut = 4; cut < bytes.size(); cut += 4) everyWord.push_back(cut);
    const Decoded words = DecodePieces(bytes, OptionsOf(f), everyWord, 8192);
    EXPECT_EQ(words.text, whole.text);
    EXPECT_EQ(words.report, whole.report);
    // Each word's text formatted on its own by a pipeline of threads.
    const Decoded parallel = DecodePieces(bytes, OptionsOf(f), everyWord, 8192, 3);
    EXPECT_EQ(parallel.text, whole.text);
    EXPECT_EQ(parallel.report, whole.report);
}

// Every byte-length prefix decodes; whole words give the same text as the
// prefix of the word-aligned stream would.
TEST_P(GoldenTest, TruncatedStreams) {
    const Fixture& f = GetParam();
    const std::string bytes = FixtureBytes(f);
    // Every length, partial words included: len & ~3 rounds down to whole words, so with 7 bytes
    // the 3 trailing bytes must be ignored and the text must equal that of the first 4; even
    // length 0 must still yield a report.
    for (size_t len = 0; len <= bytes.size(); ++len) {
        const Decoded cut = DecodePieces(bytes.substr(0, len), OptionsOf(f), {});
        const Decoded aligned = DecodePieces(bytes.substr(0, len & ~size_t{3}), OptionsOf(f), {});
        ASSERT_EQ(cut.text, aligned.text) << len;
        ASSERT_EQ(cut.report, aligned.report) << len;
        ASSERT_FALSE(cut.report.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// Defaults: resolution 16, with records, overflow lines and packet info on; the words are decoded
// in one piece.
Decoded DecodeWords(const std::vector<uint32_t>& words, int32_t type, int32_t device,
                    uint32_t resolution = 16, bool records = true, bool overflow = true,
                    bool packetInfo = true) {
    DecodeOptions o;
    o.dataType = type;
    o.device = device;
    o.resolution = resolution;
    o.writeRecords = records;
    o.writeOverflow = overflow;
    o.packetInfo = packetInfo;
    return DecodePieces(ToBytes(words), o, {});
}

std::string Body(const std::string& text) {
    // Text after the column line that ends the TTTR headers.
    const size_t at = text.find("Time(ps)\n");
    return at == std::string::npos ? text : text.substr(at + 9);
}

// Each appender writes its digits without a terminating zero and returns their count, which sizes
// the string built from the buffer; hex is lower-case with no leading zeros.
TEST(NumberAppenders, DecimalAndHex) {
    struct Case {
        uint64_t value;
        const char* dec;
        const char* hex;
    };
    const Case cases[] = {{0, "0", "0"},
                          {9, "9", "9"},
                          {10, "10", "a"},
                          {99, "99", "63"},
                          {100, "100", "64"},
                          {999999999, "999999999", "3b9ac9ff"},
                          {4294967295u, "4294967295", "ffffffff"},
                          {10000000000000000000ull, "10000000000000000000", "8ac7230489e80000"},
                          {UINT64_MAX, "18446744073709551615", "ffffffffffffffff"}};
    for (const Case& c : cases) {
        char buf[32];
        EXPECT_EQ(std::string(buf, tagsift::AppendUInt64(buf, c.value)), c.dec);
        EXPECT_EQ(std::string(buf, tagsift::AppendHex(buf, c.value)), c.hex);
        if (c.value <= UINT32_MAX) {
            EXPECT_EQ(std::string(buf, tagsift::AppendInt32(buf, static_cast<uint32_t>(c.value))), c.dec);
        }
    }
    char buf[32];
    // Every digit count and many values, against the C library.
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const uint64_t v = x >> (x % 64);
        char ref[32];
        const int n = std::snprintf(ref, sizeof ref, "%llu", static_cast<unsigned long long>(v));
        ASSERT_EQ(std::string(buf, tagsift::AppendUInt64(buf, v)), std::string(ref, static_cast<size_t>(n)));
    }
    EXPECT_EQ(std::string(buf, tagsift::AppendSigned(buf, -1)), "-1");
    // INT64_MIN is the one value whose magnitude has no int64 counterpart, which makes it the edge
    // case for the sign.
    EXPECT_EQ(std::string(buf, tagsift::AppendSigned(buf, INT64_MIN)), "-9223372036854775808");
}

// Plain streams: what writes a line and what does not.
TEST(PlainDecoders, LinesOfWordClasses) {
    struct Case {
        const char* what;
        int32_t type;
        std::vector<uint32_t> words;
        bool records;
        bool overflow;
        const char* body;
    };
    // Each word list runs with device 1 and resolution 16, so a time of 1 reads as 16 and a time
    // of 2 as 32; head, end and unclassed words in the middle write nothing and leave the next
    // event's line unchanged.
    const Case cases[] = {
        {"only the T2 head", 2, {0xEB90B712}, true, true, ""},
        {"head in the middle", 2, {0x02000001, 0xEB91B712, 0x02000002}, true, true, "0\t1\t16\n0\t1\t32\n"},
        {"no-class word repeats nothing (T2)",
         2,
         {0x02000001, 0xC1234567, 0xEB90B0CA},
         true,
         true,
         "0\t1\t16\n"},
        {"no-class word repeats nothing (T3)",
         3,
         {0x02000401, 0xD0000000},
         true,
         true,
         "Event\t1\t1\t1\t16\n"},
        {"end word in the middle",
         2,
         {0x02000001, 0xEEEEDDDD, 0x02000002},
         true,
         true,
         "0\t1\t16\n0\t1\t32\n"},
        {"records off (T2)", 2, {0x02000001, 0xFE000001, 0x8A000000}, false, true, ""},
        {"records off (T3)", 3, {0x02000401, 0xFE000001, 0x8A000000}, false, true, ""},
        {"overflow lines off", 2, {0xFE000001, 0x02000001}, true, false, "0\t1\t536870928\n"},
        {"section digits without start", 3, {0xA2001234, 0xA2567890}, true, true, ""},
    };
    // In the overflow case the overflow word adds 2^25 units before the event, so its time is 16 ×
    // (33554432 + 1) = 536870928 even with overflow lines off.
    for (const Case& c : cases) {
        const Decoded d = DecodeWords(c.words, c.type, 1, 16, c.records, c.overflow);
        EXPECT_EQ(Body(d.text), c.body) << c.what;
    }
    // A chunk shorter than a word writes nothing and counts nothing.
    const Decoded tiny =
        DecodePieces(std::string("\x02\x00\x00", 3), DecodeOptions{2, 1, 16, true, true, false}, {});
    EXPECT_EQ(Body(tiny.text), "");
}

TEST(PlainDecoders, StatisticsWithoutRecords) {
    // With records off the text stays empty, yet the report keeps counting: one sync overflow from
    // 0xFE000001 and per-channel rows for the three events, while the unclassed 0xC0000000 shows
    // up only among the console notes.
    const Decoded d = DecodeWords({0x02000001, 0x02000002, 0x04000003, 0xFE000001, 0xC0000000}, 2, 1, 16,
                                  /*records=*/false);
    EXPECT_EQ(d.text, "");
    EXPECT_NE(d.report.find("Sync Pulse Seq Over Flow Number:1\n"), std::string::npos);
    EXPECT_NE(d.report.find("0\t1\t2\n0\t2\t1\n"), std::string::npos);
    EXPECT_EQ(d.report.find("Words Without Class"), std::string::npos);
    EXPECT_EQ(d.notes, std::vector<std::string>{"Words Without Class: 1"});
}

// Error texts beyond what a list keeps leave the report's lines as they
// are; their number goes to the console.
TEST(Reports, TextsNotListedAreCountedOnTheConsole) {
    // kMaxErrorTexts + 2 sync overflow words, each of value 5, raise one error each: the first
    // compares against 0, the next kMaxErrorTexts - 1 compare against 5 and fill the list, and the
    // two beyond it are only counted.
    const std::vector<uint32_t> words(tagsift::kMaxErrorTexts + 2, 0xFE000005);
    const Decoded d = DecodeWords(words, 2, 1, 16, /*records=*/false);
    const std::string error = "Sync Pulse Seq Overflow Error: Previous Value: 5,\tCurrent Value: 5\n";
    // The last kept text stands right before the storage line.
    const size_t storage = d.report.find("Storage Over Flow Number:0\n\nMarker Numbers:0\n");
    ASSERT_NE(storage, std::string::npos);
    // The last listed text must end exactly where the storage line begins, so nothing is inserted
    // for the unlisted ones.
    EXPECT_EQ(d.report.compare(storage - error.size(), error.size(), error), 0);
    size_t lines = 0;
    for (size_t at = d.report.find(error); at != std::string::npos; at = d.report.find(error, at + 1))
        ++lines;
    EXPECT_EQ(lines, tagsift::kMaxErrorTexts - 1);  // the first word's text names previous value 0
    EXPECT_EQ(d.report.find("not listed"), std::string::npos);
    EXPECT_EQ(d.notes, std::vector<std::string>{"Error Texts Not Listed: 2"});
}

// Package stream: words before the data head, the storage list layout and
// a package whose words are not yet complete at the end of a chunk.
TEST(PackageDecoders, StorageListLineEnds) {
    struct Case {
        int values;
        const char* expected;
    };
    // The list puts value 1 on a line by itself and up to 20 values on the next line, then adds
    // two more line breaks: 2 values end with "2\t\n\n", and 21 values end with "21\t\n\n\n".
    const Case cases[] = {
        {1, "Storage Over Flow Number:1. Values:\n1\t\n\n\n"},
        {2, "Storage Over Flow Number:2. Values:\n1\t\n2\t\n\n"},
        {21,
         "Storage Over Flow Number:21. "
         "Values:\n1\t\n2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15\t16\t17\t18\t19\t20\t21\t\n\n\n"},
    };
    for (const Case& c : cases) {
        // 0xEB90B712 opens the stream, and each 0xEB90B0CA storage mark is followed by its value
        // word.
        std::vector<uint32_t> words = {0xEB90B712};
        for (int i = 1; i <= c.values; ++i) {
            words.push_back(0xEB90B0CA);
            words.push_back(static_cast<uint32_t>(i));
        }
        const Decoded d = DecodeWords(words, 2, 3);
        EXPECT_NE(d.report.find(c.expected), std::string::npos) << c.values << "\n" << d.report;
    }
}

TEST(PackageDecoders, BeforeTheDataHead) {
    // Only markers and storage marks count before the data head.
    const Decoded d = DecodeWords({0xC0000800, 0x02000001, 0xC8000000, 0x82000000, 0xEB90B0CA, 0x00000009,
                                   0xEB92B712, 0xC0000400, 0x02000005, 0xC8000001},
                                  2, 3);
    EXPECT_EQ(Body(d.text),
              "Marker[ marker] \t1\nStorage Overflow[serial] \t9\nPackage Head[serial] \t0\t0\n"
              "Event\t1\t5\t80\nPackage Tail \n");
    EXPECT_NE(d.report.find("Board\t\t Channel\t\t Event Number\n2\t1\t1\n"), std::string::npos);
    EXPECT_EQ(d.notes, std::vector<std::string>{"Words Without Class: 3"});
    EXPECT_NE(d.report.find("Package Serial Continuity: Yes\n"), std::string::npos);
    EXPECT_NE(d.report.find("Errors: None \n"), std::string::npos);
}

TEST(PackageDecoders, PacketInfoOffStillChecks) {
    // With packet info off, the package lines leave the text but the checks still run: serial 5
    // after none seen (-1) is a serial error, and the tail's length of 2 against one data word is
    // a length error.
    const Decoded d = DecodeWords({0xEB90B713, 0xC0000805, 0x02000401, 0xC8000002}, 3, 3, 16, true, true,
                                  /*packetInfo=*/false);
    EXPECT_EQ(Body(d.text), "Event\t1\t1\t1\t16\n");
    EXPECT_NE(d.report.find("Package Serial Error: Previous Value: -1,\tCurrent Value: 5\n"),
              std::string::npos);
    EXPECT_NE(
        d.report.find("Package Length Error, At Package with Serial:5,\tData Length: 2,\tActual Number: 1\n"),
        std::string::npos);
}

TEST(PackageDecoders, SerialCountersAreWide) {
    // 2100 packages of serials 0..1023 repeated: two wraps.
    std::vector<uint32_t> words = {0xEB90B712};
    // The low 10 bits (0x3FF) hold the serial, so 2100 packages wrap at 1024 and at 2048: two
    // wraps, each counted as a package overflow, and no serial error.
    for (uint32_t i = 0; i < 2100; ++i) {
        words.push_back(0xC0000000u | (i & 0x3FF));
        words.push_back(0xC8000000u);
    }
    tagsift::ParseStatistics stats;
    tagsift::TextSink sink;
    stats.ResetForRun();
    const std::string bytes = ToBytes(words);
    stats.WritePackageT2Records(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), sink, 1, false);
    EXPECT_EQ(stats.PackageSerialWraps(), 2u);
    EXPECT_EQ(stats.Tttr().packageOverflowCount, 2u);
    EXPECT_EQ(stats.Tttr().packageHeadCount, 2100u);
    EXPECT_TRUE(stats.Tttr().packageSerialErrors.Empty());
}

// T1: board letters beyond D, bins beyond the table, a histogram far
// larger than the text buffer.
TEST(T1Decoder, WideTableAndBoundedText) {
    std::vector<uint32_t> words = {0xEB9CBAF0};  // board 12, channel 15
    // kT1MaxBins + 2 count words, all 1 except a 3 at bin 7. The report row gives board 12,
    // channel 15, 1048578 words and the maximum 3@7, so the table holds 1048576 bins and the two
    // extra words are only counted.
    const uint32_t bins = tagsift::kT1MaxBins + 2;
    for (uint32_t i = 0; i < bins; ++i) words.push_back(i == 7 ? 3u : 1u);
    words.push_back(0xAAEEEEDD);
    // Type 1 and device 3, with resolution 1 so that bin 7 reads as 7ps, and a 16384-byte text
    // buffer far smaller than the histogram.
    DecodeOptions o{1, 3, 1, true, false, false};
    const Decoded d = DecodePieces(ToBytes(words), o, {}, 1 << 14);
    // Count words beyond the table are counted, never indexed.
    EXPECT_NE(d.report.find("12\t15\t1048578\t3@7\n"), std::string::npos) << d.report.substr(0, 300);
    // Boards are lettered from A for 0, so board 12 prints as M.
    EXPECT_NE(d.text.find("\tbrd: M chl: 15 \n"), std::string::npos);
    EXPECT_NE(d.text.find("Board M, Channel 15: MAX @7ps\n"), std::string::npos);
    // Rows run through the highest bin of the table.
    const std::string lastRow = "1048575\t1\n\n\n";
    EXPECT_EQ(d.text.compare(d.text.size() - lastRow.size(), lastRow.size(), lastRow), 0);
    size_t rows = 0;
    for (size_t at = d.text.find("Time(ps)\tCount\n"); at != std::string::npos && at < d.text.size(); ++at) {
        if (d.text[at] == '\n') ++rows;
    }
    // Line breaks counted from the column line on: that line, one row per bin of the table, and
    // two blank lines.
    EXPECT_EQ(rows, tagsift::kT1MaxBins + 3);  // column line, the rows, two blank lines
}

// Words after a frame tail belong to the frame's channel: in the pair
// layout at the bin they carry, in the sequential layout at the next bins;
// zero words there count nothing.
TEST(T1Decoder, WordsAfterATail) {
    struct Case {
        int32_t device;
        std::vector<uint32_t> words;
        const char* row;
    };
    // Both maxima come from words after the tail: in the pair layout 0x00050003 gives 5@3, and in
    // the sequential layout the 5 that follows a zero word lands at 5@2; the zero words add no
    // notes.
    const Case cases[] = {
        {1, {0xEB90BA10, 0x00020001, 0xAAEEEEDD, 0x00000000, 0x00050003, 0x00000000}, "0\t1\t2\t5@3\n"},
        {3, {0xEB90BA10, 0x00000002, 0xAAEEEEDD, 0x00000000, 0x00000005, 0x00000000}, "0\t1\t2\t5@2\n"},
    };
    for (const Case& c : cases) {
        const Decoded d = DecodeWords(c.words, 1, c.device, 4);
        EXPECT_NE(d.report.find(std::string("Max Value(MaxY@X)\n") + c.row), std::string::npos) << d.report;
        EXPECT_TRUE(d.notes.empty());
    }
}

TEST(T1Decoder, CountWordsOutsideFramesAreNotIndexed) {
    tagsift::ParseStatistics stats;
    stats.ResetForRun();
    // Count words before any head and after the tail, the zero word included, count as outside
    // words (3); the tail is still counted, and no channel slot is made on any board.
    const std::string bytes = ToBytes({0x00000005, 0x00000000, 0xAAEEEEDD, 0x00000007});
    stats.ParseT1Chunk(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                       tagsift::T1Layout::kSequential);
    EXPECT_EQ(stats.T1().outsideWords, 3u);
    EXPECT_EQ(stats.T1().tailCount, 1u);
    for (int b = 0; b < tagsift::kBoards; ++b) {
        for (int c = 0; c < tagsift::kT1Channels; ++c) EXPECT_EQ(stats.T1Channel(b, c), nullptr);
    }
}

// ITTR header variants and crafted head floods through a small buffer.
TEST(IttrDecoder, HeaderVariants) {
    struct Case {
        // The header words after the head: word1, the period, the low and high 32 channels of the
        // mask, zero update, and then two more words.
        uint32_t word1, period, maskLow, maskHigh, zeroUpdate;
        std::vector<const char*> expected;
    };
    // First case: mask 5 sets bits 0 and 2, so ch 0 and ch 2 are True; 0x80000000 in the high word
    // is ch 63; a count of 0 means stop by software, and period 0 depends on the marker. Second
    // case: 0x21000010 gives version 2.1 from the top byte and count 16 from the low byte, and the
    // period is 250 us.
    const Case cases[] = {
        {0x10000000,
         0,
         5,
         0x80000000,
         0,
         {"Statistics Number(Stop By Software): 0x0=>0\n", "Statistics Period: M(Depends on Marker)\n",
          "ch 0:True, \tch 1:False, \tch 2:True, \t", "ch 62:False, \tch 63:True, \t\n"}},
        {0x21000010,
         250,
         0,
         0,
         1,
         {"Version: 0x21=>2.1\n", "Statistics Number(Stop by N automatically): 0x10=>16\n",
          "Statistics Period: 0xfa=>250 us\n", "Zero Update: 0x1\n\n"}},
    };
    for (const Case& c : cases) {
        const Decoded d =
            DecodeWords({0xEB90B111, c.word1, c.period, c.maskLow, c.maskHigh, c.zeroUpdate, 0, 0}, 5, 3);
        EXPECT_EQ(d.text.rfind("Mode: 0xeb90b111, ITTR_M\n", 0), 0u);
        for (const char* e : c.expected) EXPECT_NE(d.text.find(e), std::string::npos) << e;
    }
}

TEST(IttrDecoder, SerialJumpsNeedZeroUpdate) {
    // The same serial jump after the header raises a Statistics Lead Error only when zero update
    // is 1.
    for (uint32_t zeroUpdate : {0u, 1u}) {
        const Decoded d =
            DecodeWords({0xEB90B110, 0x10000000, 1, 1, 0, zeroUpdate, 0, 0, 0x41000005, 0x00000001}, 4, 3);
        EXPECT_EQ(d.report.find("Statistics Lead Error") != std::string::npos, zeroUpdate == 1);
    }
    // Overflow values 1023 then 0 raise the synced serial by 1024 x 65536.
    const Decoded w =
        DecodeWords({0xEB90B110, 0x10000000, 1, 1, 0, 0, 0, 0, 0xF00003FF, 0xF0000000, 0x40010002}, 4, 3);
    EXPECT_NE(w.text.find("0\t1\t67108866\t2\t\n"), std::string::npos) << w.text;
}

TEST(IttrDecoder, RepeatedHeadsThroughSmallBuffer) {
    std::vector<uint32_t> words;
    // 2000 identical headers, each one restarting the header text, must give exactly 2000 copies
    // of a single header's text, even through an 8192-byte buffer.
    for (int i = 0; i < 2000; ++i) {
        for (uint32_t w : {0xEB90B110u, 0x10000000u, 1u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 0u, 0u})
            words.push_back(w);
    }
    const Decoded one =
        DecodeWords({0xEB90B110u, 0x10000000u, 1u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 0u, 0u}, 4, 3);
    DecodeOptions o{4, 3, 1, true, true, false};
    const Decoded many = DecodePieces(ToBytes(words), o, {}, 8192);
    // Each copy is over 1000 bytes, so the 2000 copies fill the buffer hundreds of times.
    ASSERT_GT(one.text.size(), 1000u);
    EXPECT_EQ(many.text.size(), one.text.size() * 2000);
}

// Pseudo-random words through every decoder, whole and cut at odd word
// boundaries, through a small buffer.
TEST(AllDecoders, RandomWords) {
    // xorshift32 with shifts 13, 17 and 5 from a fixed seed gives the same 65536 words on every
    // run.
    std::vector<uint32_t> words(1 << 16);
    uint32_t x = 2463534242u;
    for (uint32_t& w : words) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    const std::string bytes = ToBytes(words);
    for (int32_t type : {1, 2, 3, 4, 5}) {
        for (int32_t device : {1, 64, 3}) {
            DecodeOptions o{type, device, 1000000, true, true, true};
            const Decoded whole = DecodePieces(bytes, o, {}, 8192);
            // The cuts fall after words 977, 30011 and 30012, and the last two leave a piece of
            // one word.
            const Decoded split = DecodePieces(bytes, o, {4 * 977, 4 * 30011, 4 * 30012}, 8192);
            EXPECT_EQ(whole.text, split.text) << type << "/" << device;
            EXPECT_EQ(whole.report, split.report) << type << "/" << device;
        }
    }
}

TEST(Reports, UnknownTypeIsEmpty) {
    tagsift::ParseStatistics stats;
    // Types -1, 0, 6 and 40 lie outside the 1 to 5 the decoders take, and each leaves the report
    // empty.
    for (int32_t type : {-1, 0, 6, 40}) {
        std::string out;
        stats.FormatReport(out, type);
        EXPECT_EQ(out, "") << type;
    }
}

}  // namespace
