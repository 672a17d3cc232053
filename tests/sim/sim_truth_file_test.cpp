// The emulator's ground-truth file: every record taken is written, one line
// each in the file's format and in the order taken, once flushed; records
// come from the thread that makes the stream, the text is written behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SimTruthFile.h"

namespace {

using plrn::sim::SimTruthFile;
using plrn::sim::TruthEvent;

TEST(SimTruthFile, RecordsAreWrittenInOrderOneLineEach) {
    const std::string path = "/tmp/plrn-truth-" + std::to_string(::getpid()) + ".txt";
    std::vector<TruthEvent> sent;
    for (std::uint64_t i = 0; i < 20000; ++i) {
        TruthEvent e;
        e.kind = static_cast<TruthEvent::Kind>(i % 3);
        e.channel = static_cast<int>(i % 16);
        e.timePs = 1000 * i + 7;
        e.sync = i / 5;
        e.value = static_cast<std::uint32_t>(i % 4);
        e.group = i % 7 == 0 ? i : 0;
        sent.push_back(e);
    }
    {
        SimTruthFile file;
        std::string error;
        ASSERT_TRUE(file.Open(path, &error)) << error;
        for (std::size_t i = 0; i < sent.size() / 2; ++i) file.Add(sent[i]);
        file.Flush();
        std::ifstream half(path);
        std::size_t lines = 0;
        for (std::string line; std::getline(half, line);) ++lines;
        EXPECT_EQ(lines, sent.size() / 2) << "all taken so far, once flushed";
        for (std::size_t i = sent.size() / 2; i < sent.size(); ++i) file.Add(sent[i]);
    }  // the rest is written as the file closes
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), sent.size());
    char expected[SimTruthFile::kLineBytes];
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SimTruthFile::FormatLine(sent[i], expected);
        ASSERT_EQ(lines[i], expected) << i;
    }
    EXPECT_EQ(lines[0], "E 0 7 0") << "an event without a group: channel, time, sync";
    EXPECT_EQ(lines[21], "E 5 21007 4 21") << "with its group";
    EXPECT_EQ(lines[1], "M 1 1007 0");
    EXPECT_EQ(lines[2], "I 2 2 0");
    std::remove(path.c_str());
}

// The lines of records at the ends of their fields' ranges, as the help
// text gives the format.
TEST(SimTruthFile, LinesHoldEveryFieldWhole) {
    constexpr std::uint64_t kMax = UINT64_MAX;
    struct Row {
        TruthEvent record;
        const char* line;
    };
    const Row rows[] = {
        {{TruthEvent::Event, 0, 0, 0, 0, 0}, "E 0 0 0"},
        {{TruthEvent::Event, 63, kMax, kMax, 0, kMax},
         "E 63 18446744073709551615 18446744073709551615 18446744073709551615"},
        {{TruthEvent::Event, 9, 1000000000000, 10, 0, 1}, "E 9 1000000000000 10 1"},
        {{TruthEvent::Marker, -1, kMax, 3, 15, 0}, "M 15 18446744073709551615 3"},
        {{TruthEvent::Intensity, 47, 0, kMax, UINT32_MAX, 0}, "I 47 4294967295 18446744073709551615"},
        {{TruthEvent::Intensity, -2147483647 - 1, 0, 0, 0, 0}, "I -2147483648 0 0"},
    };
    for (const Row& row : rows) {
        char line[SimTruthFile::kLineBytes];
        const std::size_t n = SimTruthFile::FormatLine(row.record, line);
        EXPECT_EQ(std::string(line, n), row.line);
        EXPECT_EQ(std::string(line), row.line) << "ended";
    }
}

}  // namespace
