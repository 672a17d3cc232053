// Parsed text formatted on several threads: byte for byte the text of one
// thread, statistics and console lines counted once, write failures and
// cancelling.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TdcFileParser.h"
#include "TextPipeline.h"
#include "parser_test_util.h"

using namespace plrn::test;

namespace {

std::vector<uint32_t> RandomWords(size_t n, uint32_t seed) {
    std::vector<uint32_t> words(n);
    uint32_t x = seed;
    for (uint32_t& w : words) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    return words;
}

// Pieces of irregular sizes: cut offsets at whole words.
std::vector<size_t> IrregularCuts(size_t bytes, uint32_t seed) {
    std::vector<size_t> cuts;
    uint32_t x = seed;
    for (size_t at = 0;;) {
        x = x * 1664525u + 1013904223u;
        at += 4 * (1 + (x >> 20) % 3000);
        if (at >= bytes) break;
        cuts.push_back(at);
    }
    return cuts;
}

// Random streams of every kind with text: the same text, report and
// console lines from one thread and from a pipeline, whatever the pieces,
// also when no formatting thread comes (the decoding thread formats every
// piece itself). The "Package Serial Overflow" words are mixed in so that
// each must print exactly once.
TEST(TextPipeline, SameTextAsOneThread) {
    std::vector<uint32_t> words = RandomWords(1 << 17, 2463534242u);
    for (size_t i = 0; i < words.size(); i += 9973) words[i] = 0xD8000000u | (i & 1);
    for (size_t i = 50; i < words.size(); i += 20011) words[i] = 0xEB90B712u;  // data heads
    const std::string bytes = ToBytes(words);
    const std::vector<size_t> cuts = IrregularCuts(bytes.size(), 7);
    for (int32_t type : {2, 3, 4, 5}) {
        for (int32_t device : {1, 64, 3}) {
            tagsift::DecodeOptions o{type, device, 1000000, true, true, true};
            ConsoleRecorder oneConsole;
            const Decoded one = DecodePieces(bytes, o, {}, 1 << 16);
            const std::vector<std::string> oneLines = oneConsole.Out();
            ASSERT_FALSE(one.text.empty());
            for (const unsigned threads : {4u, 0u}) {
                ConsoleRecorder parallelConsole;
                const Decoded parallel = DecodePieces(bytes, o, cuts, 1 << 16, threads);
                EXPECT_EQ(parallel.text, one.text) << type << "/" << device << " on " << threads;
                EXPECT_EQ(parallel.report, one.report) << type << "/" << device << " on " << threads;
                EXPECT_EQ(parallel.notes, one.notes) << type << "/" << device << " on " << threads;
                EXPECT_EQ(parallelConsole.Out(), oneLines) << type << "/" << device << " on " << threads;
            }
        }
    }
}

// Pieces queued for formatting threads that never come to them are
// formatted by the writer and by the thread that queues them: the text is
// complete and in order.
TEST(TextPipeline, QueuedPiecesNeedNoFormattingThread) {
    const std::string bytes = ToBytes(RandomWords(1 << 16, 17));
    const std::vector<size_t> cuts = IrregularCuts(bytes.size(), 3);
    for (int32_t type : {2, 3}) {
        tagsift::DecodeOptions o{type, 1, 16, true, true, false};
        // The record text of the whole stream on one thread.
        tagsift::StringTextOutput one;
        {
            tagsift::ParseStatistics whole;
            whole.ResetForRun();
            whole.writeRecords = true;
            whole.writeOverflow = true;
            tagsift::TextSink sink;
            sink.Attach(&one);
            tagsift::DecodeWords(whole, o, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                 sink);
            sink.Flush();
        }
        ASSERT_FALSE(one.text.empty());
        tagsift::ParseStatistics stats;
        stats.ResetForRun();
        stats.writeRecords = false;
        tagsift::TextSink none;
        tagsift::StringTextOutput output;
        tagsift::TextPipeline pipeline;
        ASSERT_TRUE(pipeline.Begin(o, &output, 0));
        size_t from = 0;
        for (size_t i = 0; i <= cuts.size(); ++i) {
            const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
            const auto* piece = reinterpret_cast<const uint8_t*>(bytes.data()) + from;
            pipeline.SubmitWords(piece, to - from, stats.State());
            tagsift::DecodeWords(stats, o, piece, to - from, none);
            from = to;
        }
        ASSERT_TRUE(pipeline.Finish()) << type;
        EXPECT_EQ(output.text, one.text) << type;
    }
}

// Takes a given number of bytes, then refuses.
class FailingOutput : public tagsift::TextOutput {
public:
    explicit FailingOutput(size_t room) : m_room(room) {}
    bool Write(const char*, size_t n) override {
        if (n > m_room) return false;
        m_room -= n;
        return true;
    }

private:
    size_t m_room;
};

// A write that fails marks the pipeline failed; later pieces are dropped
// without blocking the caller.
TEST(TextPipeline, WriteFailure) {
    const std::string bytes = ToBytes(RandomWords(1 << 14, 99));
    tagsift::DecodeOptions o{2, 1, 16, true, true, false};
    tagsift::ParseStatistics stats;
    stats.ResetForRun();
    FailingOutput output(1000);
    tagsift::TextPipeline pipeline;
    ASSERT_TRUE(pipeline.Begin(o, &output, 2));
    pipeline.SubmitText("header\n");
    for (int i = 0; i < 64; ++i) {
        pipeline.SubmitWords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), stats.State());
    }
    EXPECT_FALSE(pipeline.Finish());
    EXPECT_TRUE(pipeline.Failed());
    EXPECT_EQ(pipeline.Written(), 7u);
    EXPECT_FALSE(pipeline.Running());
}

// Cancel drops what is queued and ends the threads; the pipeline can be
// started again.
TEST(TextPipeline, CancelAndRestart) {
    const std::string bytes = ToBytes(RandomWords(1 << 16, 5));
    tagsift::DecodeOptions o{3, 1, 16, true, true, false};
    tagsift::ParseStatistics stats;
    stats.ResetForRun();
    tagsift::StringTextOutput output;
    tagsift::TextPipeline pipeline;
    ASSERT_TRUE(pipeline.Begin(o, &output, 3));
    for (int i = 0; i < 20; ++i) {
        pipeline.SubmitWords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), stats.State());
    }
    pipeline.Cancel();
    EXPECT_FALSE(pipeline.Running());
    EXPECT_EQ(pipeline.Written(), output.text.size());
    output.text.clear();
    ASSERT_TRUE(pipeline.Begin(o, &output, 3));
    pipeline.SubmitText("again\n");
    EXPECT_TRUE(pipeline.Finish());
    EXPECT_EQ(output.text, "again\n");
}

// A run over several chunks and segment files writes the same files with
// one formatting thread and with several.
TEST(TextPipeline, RunFilesIndependentOfThreads) {
    const struct {
        const char* what;
        int32_t type, device;
    } cases[] = {{"plain T2", 2, 1}, {"package T3", 3, 3}, {"ITTR_M", 5, 3}};
    std::vector<uint32_t> words = RandomWords(3 * tagsift::kChunkBytes / 4 + 12345, 11);
    for (size_t i = 0; i < words.size(); i += 20011) words[i] = 0xEB90B712u | (i & 1);  // T2 and T3 heads
    const std::string bytes = ToBytes(words);
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "rec_s0.dat", bytes.substr(0, tagsift::kChunkBytes + 400));
        WriteFile(dir / "rec_s1.dat", bytes.substr(tagsift::kChunkBytes + 400));
        std::string text[2], report[2];
        std::vector<std::string> console[2];
        for (int i = 0; i < 2; ++i) {
            tagsift::ParseSettings s;
            s.inputPath = dir / "rec_s0.dat";
            s.outputDir = dir.path();
            s.genParsed = true;
            s.genReport = true;
            s.writeOverflow = true;
            s.packetInfo = true;
            s.dataType = c.type;
            s.device = c.device;
            s.resolution = 8;
            s.textThreads = i == 0 ? 1 : 5;
            tagsift::TdcFileParser parser;
            ConsoleRecorder recorder;
            ASSERT_EQ(parser.RunSync(s, {}), 0) << c.what;
            console[i] = recorder.Out();
            text[i] = ReadFile(dir / "rec_s0_parsed.txt");
            report[i] = ReadFile(dir / "rec_s0_report.txt");
            EXPECT_EQ(parser.TextBytes(), text[i].size()) << c.what;
        }
        EXPECT_GT(text[0].size(), bytes.size() / 2) << c.what;
        EXPECT_EQ(text[1], text[0]) << c.what;
        EXPECT_EQ(report[1], report[0]) << c.what;
        EXPECT_EQ(console[1], console[0]) << c.what;
    }
}

// The formatting threads are sized to the processors left free: by the
// process's affinity and by the threads of other programs.
TEST(TextPipeline, ThreadsFitTheFreeProcessors) {
    struct Case {
        unsigned usable, online;
        double busy;
        unsigned threads;
    };
    const Case cases[] = {
        {8, 8, 0, 7}, {16, 16, 0, 8}, {32, 32, 0, 8}, {1, 8, 0, 1},  {2, 8, 0, 1},
        {3, 8, 0, 2}, {8, 8, 3, 4},   {8, 8, 6.4, 1}, {8, 8, 10, 1}, {8, 8, 0.4, 7},
        {4, 8, 2, 2}, {2, 8, 4, 1},   {0, 0, 0, 1},   {8, 8, -1, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tagsift::TextThreadsFor(c.usable, c.online, c.busy), c.threads)
            << c.usable << " of " << c.online << ", busy " << c.busy;
    }

    // A run held to one or two processors formats on its own thread.
    TempDir dir;
    WriteFile(dir / "rec.dat", ToBytes(RandomWords(1 << 12, 1)));
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> mine;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) mine.push_back(cpu);
    }
    for (const size_t count : {size_t{1}, size_t{2}}) {
        if (mine.size() < count) continue;
        unsigned chosen = 0;
        unsigned used = 0;
        int status = -1;
        std::thread held([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (size_t i = 0; i < count; ++i) CPU_SET(mine[i], &set);
            if (::sched_setaffinity(0, sizeof set, &set) != 0) return;
            chosen = tagsift::DefaultTextThreads();
            tagsift::ParseSettings s;
            s.inputPath = dir / "rec.dat";
            s.outputDir = dir.path();
            s.dataType = 2;
            s.device = 1;
            s.resolution = 16;
            tagsift::TdcFileParser parser;
            status = parser.RunSync(s, {});
            used = parser.TextThreads();
        });
        held.join();
        EXPECT_EQ(status, 0) << count;
        EXPECT_EQ(chosen, 1u) << count;
        EXPECT_EQ(used, 1u) << count;
    }
}

// While it lives, no file of the process grows beyond `bytes`: a write
// past that fails as on a full device.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_signal)(int) = SIG_DFL;
    bool m_set = false;
};

// Parsed text that cannot be stored (its file cannot grow, as on a full
// device) ends the run with status 7, on one formatting thread and on
// several; the report is still written.
TEST(TextPipeline, FullDeviceEndsTheRun) {
    TempDir dir;
    WriteFile(dir / "rec.dat", ToBytes(RandomWords(3 * tagsift::kChunkBytes / 4, 3)));
    const FileSizeLimit limit(1 << 20);  // the text takes several MiB, the report a few KiB
    ASSERT_TRUE(limit.Set());
    for (unsigned threads : {1u, 4u}) {
        std::filesystem::remove(dir / "rec_report.txt");
        tagsift::ParseSettings s;
        s.inputPath = dir / "rec.dat";
        s.outputDir = dir.path();
        s.genParsed = true;
        s.genReport = true;
        s.dataType = 3;
        s.device = 1;
        s.resolution = 8;
        s.textThreads = threads;
        tagsift::TdcFileParser parser;
        ConsoleRecorder console;
        EXPECT_EQ(parser.RunSync(s, {}), 7) << threads;
        EXPECT_EQ(parser.GetErrorText(), "Parsed Content Save Error!") << threads;
        EXPECT_TRUE(std::filesystem::exists(dir / "rec_report.txt")) << threads;
    }
}

}  // namespace
