// The parse run on its worker thread: statuses, progress, Stop, refusal
// while busy, destruction, segment files.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TdcFileParser.h"
#include "parser_test_util.h"
#include "test_fifo.h"

using namespace plrn::test;

namespace {

// Collects the notifications of runs; waits for the finished one.
class Recorder {
public:
    // Builds callbacks that capture this Recorder's address, so the Recorder must outlive every
    // run given them. Each callback may run on the parser's worker thread, so every append is
    // taken under m. Tests read the vectors directly only after WaitFinished and parser.Wait have
    // returned.
    tagsift::ParseCallbacks Callbacks() {
        tagsift::ParseCallbacks cb;
        cb.onProgress = [this](int p) {
            std::lock_guard<std::mutex> l(m);
            progress.push_back(p);
        };
        cb.onStatus = [this](int s) {
            std::lock_guard<std::mutex> l(m);
            statuses.push_back(s);
        };
        cb.onFile = [this](const std::string& f) {
            std::lock_guard<std::mutex> l(m);
            files.push_back(f);
        };
        // The append and the notify both happen under m, and WaitFinished tests the size of
        // finished rather than waiting for a bare signal. A run that finishes before the test
        // starts waiting is therefore still seen.
        cb.onFinished = [this](int s) {
            std::lock_guard<std::mutex> l(m);
            finished.push_back(s);
            cv.notify_all();
        };
        return cb;
    }
    // Returns false if fewer than count runs have finished within bound. On timeout the callers
    // release or stop whatever may be blocking, then wait again with the default 120 s bound.
    bool WaitFinished(size_t count = 1, std::chrono::seconds bound = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, bound, [&] { return finished.size() >= count; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> progress, statuses, finished;
    std::vector<std::string> files;
};

// Bound on a run that refuses its files: it ends at once, so passing this
// bound means it waits on one of them (a hang guard, not a speed check).
constexpr std::chrono::seconds kRefusalBound{30};

// Defaults shared by the run tests: a T2 stream on kDeviceRq50x0 at 16 ps, writing both the parsed
// text and the report. Cases override only the fields they vary.
tagsift::ParseSettings T2Settings(const std::string& input, const std::string& out) {
    tagsift::ParseSettings s;
    s.inputPath = input;
    s.outputDir = out;
    s.genParsed = true;
    s.genReport = true;
    s.dataType = tagsift::kDataT2;
    s.device = tagsift::kDeviceRq50x0;
    s.resolution = 16;
    return s;
}

// A plain T2 stream of n words with overflow words now and then.
std::string T2Stream(size_t n) {
    // The stream always holds at least this first word, so T2Stream(0) still gives four bytes.
    // That is why ProgressAndChunks builds its empty file directly.
    std::vector<uint32_t> words = {0xEB90B712};
    uint32_t overflow = 0;
    for (size_t i = 1; i < n; ++i) {
        // Every 5000th word is an overflow word whose low 10 bits count up and wrap through 0x3FF.
        // For example, i = 5000 gives 0xFE000001 and i = 10000 gives 0xFE000002.
        if (i % 5000 == 0) {
            overflow = (overflow + 1) & 0x3FF;
            words.push_back(0xFE000000u | overflow);
        } else {
            // Other words put i % 7 at bit 25 and the low 25 bits of i below it. For example, i =
            // 8 gives (1 << 25) | 8 = 0x02000008.
            words.push_back(static_cast<uint32_t>(((i % 7) << 25) | (i & 0x1FFFFFF)));
        }
    }
    return ToBytes(words);
}

// One parser runs every case in turn. Each case checks the status, the error text, the onStatus
// and onFinished calls, and which output files exist afterwards.
TEST(ParseRun, StatusTable) {
    TempDir dir;
    WriteFile(dir / "rec_s0.dat", ToBytes({0x02000001}));
    WriteFile(dir / "afile", "x");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "blocked");
    // A folder sitting at the parsed file's path makes that file impossible to create, which gives
    // status 5.
    std::filesystem::create_directory(dir / "blocked/rec_s0_parsed.txt");
    struct Case {
        const char* what;
        std::string input;
        std::string output;
        int32_t first, last;
        int32_t type, device, resolution;
        int status;
        std::string text;
        bool parsedFile;
        bool reportFile;
    };
    const std::string in = dir / "rec_s0.dat";
    // These cases show the order of checks. An unusable input or output folder (3, 4) and an
    // out-of-range resolution (6) leave no files. An empty range (7) leaves only the parsed file.
    // Unknown type or device (1, 2) still leave both files. Type 4 accepts resolution 0, and
    // 1000000 ps is the largest accepted.
    const Case cases[] = {
        {"missing input", dir / "none.dat", dir / "out", 0, 9, 2, 1, 16, 3,
         "Could Not Create OutputFile: " + (dir / "none.dat"), false, false},
        {"input is a folder", dir / "sub", dir / "out", 0, 9, 2, 1, 16, 3,
         "Could Not Create OutputFile: " + (dir / "sub"), false, false},
        {"missing output folder", in, dir / "nowhere", 0, 9, 2, 1, 16, 4,
         "Could Not Open Output Directory :" + (dir / "nowhere"), false, false},
        {"output folder is a file", in, dir / "afile", 0, 9, 2, 1, 16, 4,
         "Could Not Open Output Directory :" + (dir / "afile"), false, false},
        {"parsed file not creatable", in, dir / "blocked", 0, 9, 2, 1, 16, 5,
         "Could Not Open Output File: " + (dir / "blocked/rec_s0_parsed.txt"), false, false},
        {"nothing in range", in, dir / "out", 3, 9, 2, 1, 16, 7, "No Data File In Range!", true, false},
        {"no data type", in, dir / "out", 0, 9, -1, 1, 16, 1, "Data Type Not Recognized!", true, true},
        {"no device", in, dir / "out", 0, 9, 2, -1, 16, 2, "Device Type Not Recognized!", true, true},
        {"resolution 0", in, dir / "out", 0, 9, 3, 1, 0, 6, "Resolution Out Of Range: 0 ps (1 to 1000000 ps)",
         false, false},
        {"resolution too large", in, dir / "out", 0, 9, 1, 1, 1000001, 6,
         "Resolution Out Of Range: 1000001 ps (1 to 1000000 ps)", false, false},
        {"ITTR needs no resolution", in, dir / "out", 0, 9, 4, 3, 0, 0, "", true, true},
        {"largest resolution", in, dir / "out", 0, 9, 2, 1, 1000000, 0, "", true, true},
    };
    // Reusing one parser across every case also shows that a failed run leaves nothing behind that
    // affects the next case.
    tagsift::TdcFileParser parser;
    for (const Case& c : cases) {
        // Old outputs are removed so that the existence checks at the end reflect this case alone.
        std::filesystem::remove(dir / "out/rec_s0_parsed.txt");
        std::filesystem::remove(dir / "out/rec_s0_report.txt");
        tagsift::ParseSettings s = T2Settings(c.input, c.output);
        s.rangeFirst = c.first;
        s.rangeLast = c.last;
        s.dataType = c.type;
        s.device = c.device;
        s.resolution = c.resolution;
        Recorder rec;
        // Start returns as soon as the run is accepted. WaitFinished waits for the onFinished
        // call, and Wait then joins the worker before the results are read.
        ASSERT_TRUE(parser.Start(s, rec.Callbacks())) << c.what;
        ASSERT_TRUE(rec.WaitFinished()) << c.what;
        parser.Wait();
        EXPECT_EQ(parser.GetStatus(), c.status) << c.what;
        EXPECT_EQ(parser.GetErrorText(), c.text) << c.what;
        EXPECT_EQ(rec.finished, std::vector<int>{c.status}) << c.what;
        // A failing run reports its status once through onStatus. A successful run never calls
        // onStatus.
        if (c.status != 0) {
            EXPECT_EQ(rec.statuses, std::vector<int>{c.status}) << c.what;
        } else {
            EXPECT_TRUE(rec.statuses.empty()) << c.what;
        }
        EXPECT_EQ(std::filesystem::exists(dir / "out/rec_s0_parsed.txt"), c.parsedFile) << c.what;
        EXPECT_EQ(std::filesystem::exists(dir / "out/rec_s0_report.txt"), c.reportFile) << c.what;
    }
}

// Files of exactly one chunk, of several chunks and empty: progress stays in
// 0..100, never decreases and ends at 100; the segment file is announced.
TEST(ParseRun, ProgressAndChunks) {
    TempDir dir;
    const struct {
        const char* name;
        size_t words;
    } cases[] = {{"one_chunk.dat", tagsift::kChunkBytes / 4}, {"several.dat", 700000}, {"empty.dat", 0}};
    tagsift::TdcFileParser parser;
    for (const auto& c : cases) {
        // T2Stream never returns an empty stream, so the zero-word case writes an empty string
        // instead.
        const std::string bytes = c.words == 0 ? std::string() : T2Stream(c.words);
        WriteFile(dir / c.name, bytes);
        Recorder rec;
        tagsift::ParseSettings s = T2Settings(dir / c.name, dir.path());
        ASSERT_TRUE(parser.Start(s, rec.Callbacks()));
        ASSERT_TRUE(rec.WaitFinished()) << c.name;
        parser.Wait();
        EXPECT_EQ(parser.GetStatus(), 0) << c.name;
        ASSERT_FALSE(rec.progress.empty()) << c.name;
        for (size_t i = 0; i < rec.progress.size(); ++i) {
            EXPECT_GE(rec.progress[i], 0);
            EXPECT_LE(rec.progress[i], 100);
            if (i > 0) {
                EXPECT_GE(rec.progress[i], rec.progress[i - 1]);
            }
        }
        EXPECT_EQ(rec.progress.back(), 100) << c.name;
        // A file name without a segment suffix is announced alone, exactly as given.
        EXPECT_EQ(rec.files, std::vector<std::string>{dir / c.name});
        EXPECT_EQ(parser.BytesRead(), bytes.size());
        // Whole chunks plus the last, possibly empty, read.
        EXPECT_EQ(rec.progress.size(), bytes.size() / tagsift::kChunkBytes + 1) << c.name;
    }
}

// The driver's output over chunks and segment files equals one whole decode.
TEST(ParseRun, SegmentFilesMatchOneFile) {
    const struct {
        const char* what;
        std::string bytes;
        int32_t type, device;
    } cases[] = {
        {"plain T2", T2Stream(900000), 2, 1},
        {"package T2", ToBytes(ReadWords(DataPath("package_t2.words"))), 2, 3},
        {"ITTR", ToBytes(ReadWords(DataPath("ittr.words"))), 4, 3},
        {"T1 pairs", ToBytes(ReadWords(DataPath("t1_pairs.words"))), 1, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir / "one");
        std::filesystem::create_directory(dir / "split");
        WriteFile(dir / "one/whole.dat", c.bytes);
        // Three segments cut at word boundaries, one of them over 1 MiB.
        const size_t words = c.bytes.size() / 4;
        const size_t a = (words / 3) * 4;
        const size_t b = (words * 2 / 3 + 1) * 4;
        WriteFile(dir / "split/rec_s0.dat", c.bytes.substr(0, a));
        WriteFile(dir / "split/rec_s1.dat", c.bytes.substr(a, b - a));
        WriteFile(dir / "split/rec_s2.dat", c.bytes.substr(b));
        tagsift::TdcFileParser parser;
        // The whole stream is decoded first, into its own folder, so the two runs cannot overwrite
        // each other's files.
        tagsift::ParseSettings s = T2Settings(dir / "one/whole.dat", dir / "one");
        s.dataType = c.type;
        s.device = c.device;
        s.writeOverflow = true;
        s.packetInfo = true;
        ASSERT_EQ(parser.RunSync(s, {}), 0) << c.what;
        // The middle segment is named as the input, yet all three segment files are announced. The
        // outputs are named after the named file, rec_s1.
        s.inputPath = dir / "split/rec_s1.dat";
        s.outputDir = dir / "split";
        Recorder rec;
        ASSERT_EQ(parser.RunSync(s, rec.Callbacks()), 0) << c.what;
        EXPECT_EQ(rec.files.size(), 3u) << c.what;
        const std::string text = ReadFile(dir / "one/whole_parsed.txt");
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(ReadFile(dir / "split/rec_s1_parsed.txt"), text) << c.what;
        EXPECT_EQ(ReadFile(dir / "split/rec_s1_report.txt"), ReadFile(dir / "one/whole_report.txt"))
            << c.what;
        // The driver gives what one whole decode gives.
        tagsift::DecodeOptions o{c.type, c.device, 16, true, true, true};
        const Decoded whole = DecodePieces(c.bytes, o, {});
        EXPECT_EQ(whole.text, text) << c.what;
        EXPECT_EQ(WithCrLf(whole.report), ReadFile(dir / "one/whole_report.txt")) << c.what;
    }
}

// Start is refused while a run is busy; Stop ends the run after its chunk,
// which still writes its report; a later run starts from zero.
TEST(ParseRun, BusyStopAndRerun) {
    TempDir dir;
    // The file holds about three chunks of words, so a Stop after the first chunk leaves work
    // unread.
    WriteFile(dir / "big.dat", T2Stream(3 * tagsift::kChunkBytes / 4 + 100));
    tagsift::TdcFileParser parser;
    std::mutex gate;
    std::condition_variable gateCv;
    bool open = false;
    Recorder rec;
    tagsift::ParseCallbacks cb = rec.Callbacks();
    // The worker blocks in onFile until the gate opens. This keeps the run busy while the test
    // checks that Start and RunSync are refused; without it the run could finish first.
    cb.onFile = [&](const std::string&) {
        std::unique_lock<std::mutex> l(gate);
        gateCv.wait(l, [&] { return open; });
    };
    auto onProgress = cb.onProgress;
    // The original onProgress is captured by value, since cb.onProgress is being replaced. Calling
    // through cb here would recurse. Stop is called from the worker's own thread, so it must
    // return without joining that thread.
    cb.onProgress = [&, onProgress](int p) {
        onProgress(p);
        parser.Stop();  // from the worker's own callback
    };
    tagsift::ParseSettings s = T2Settings(dir / "big.dat", dir.path());
    ASSERT_TRUE(parser.Start(s, cb));
    EXPECT_TRUE(parser.IsBusy());
    EXPECT_FALSE(parser.Start(s, cb));
    // RunSync signals that it was refused while busy by returning -1.
    EXPECT_EQ(parser.RunSync(s, cb), -1);
    {
        std::lock_guard<std::mutex> l(gate);
        open = true;
    }
    gateCv.notify_all();
    ASSERT_TRUE(rec.WaitFinished());
    parser.Wait();
    EXPECT_FALSE(parser.IsBusy());
    EXPECT_TRUE(parser.WasStopped());
    // A stopped run still ends with status 0, having read exactly one chunk and reported progress
    // once.
    EXPECT_EQ(parser.GetStatus(), 0);
    EXPECT_EQ(rec.progress.size(), 1u);
    EXPECT_EQ(parser.BytesRead(), tagsift::kChunkBytes);
    const std::string report = ReadFile(dir / "big_report.txt");
    // The report is still written after Stop, including its header line.
    EXPECT_NE(report.find("Board\t\t Channel"), std::string::npos);

    // A second, complete run truncates both files and counts from zero.
    Recorder rec2;
    // Fresh callbacks are used here, and the report is compared with one from a new parser.
    // Matching it shows that no counts were carried over from the stopped run.
    ASSERT_TRUE(parser.Start(s, rec2.Callbacks()));
    ASSERT_TRUE(rec2.WaitFinished());
    parser.Wait();
    EXPECT_FALSE(parser.WasStopped());
    const std::string full = ReadFile(dir / "big_report.txt");
    EXPECT_NE(full, report);
    tagsift::TdcFileParser fresh;
    ASSERT_EQ(fresh.RunSync(s, {}), 0);
    EXPECT_EQ(ReadFile(dir / "big_report.txt"), full);
}

// Destroying a parser during a run stops and joins its worker; the run
// still ends with its finished notification.
TEST(ParseRun, DestructionStopsAndJoins) {
    TempDir dir;
    // The Recorder is declared outside the parser's scope because the parser's callbacks point
    // into it.
    WriteFile(dir / "big.dat", T2Stream(4 * tagsift::kChunkBytes / 4));
    Recorder rec;
    {
        tagsift::TdcFileParser parser;
        ASSERT_TRUE(parser.Start(T2Settings(dir / "big.dat", dir.path()), rec.Callbacks()));
    }
    // The destructor has returned at this point, so its onFinished call must already have been
    // recorded.
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_EQ(rec.finished.size(), 1u);
}

// A segment file that cannot be read ends the run with status 3, at once
// also when it became a named pipe with nobody at its other end; what was
// read is still written, report included.
TEST(ParseRun, UnreadableSegmentFile) {
    enum class Becomes { kFolder, kPipe };
    for (const Becomes becomes : {Becomes::kFolder, Becomes::kPipe}) {
        const char* what = becomes == Becomes::kFolder ? "folder" : "named pipe";
        TempDir dir;
        // The first segment holds two words whose lines are expected in the text and in the
        // report, even though the run fails on the second segment.
        WriteFile(dir / "rec_s0.dat", ToBytes({0x02000001, 0x04000002}));
        WriteFile(dir / "rec_s1.dat", ToBytes({0x02000003}));
        Recorder rec;
        tagsift::ParseCallbacks cb = rec.Callbacks();
        const std::string second = dir / "rec_s1.dat";
        std::optional<TestFifo> pipe;
        // onFile announces a segment before it is opened. When rec_s0 is announced, rec_s1 is
        // replaced by a folder or by a named pipe with no writer.
        cb.onFile = [&](const std::string& path) {
            if (path != second) {
                // Replace the next segment before the run opens it.
                std::filesystem::remove(second);
                if (becomes == Becomes::kFolder) {
                    std::filesystem::create_directory(second);
                } else {
                    pipe.emplace(second);
                }
            }
        };
        tagsift::TdcFileParser parser;
        ASSERT_TRUE(parser.Start(T2Settings(dir / "rec_s0.dat", dir.path()), cb)) << what;
        // If the run has not finished within kRefusalBound, the failure is recorded and the pipe
        // is released so a blocked open can return. The test then waits with the longer bound
        // instead of hanging.
        if (!rec.WaitFinished(1, kRefusalBound)) {
            ADD_FAILURE() << what << ": the run still waits";
            if (pipe) pipe->Release();
            ASSERT_TRUE(rec.WaitFinished()) << what;
        }
        parser.Wait();
        EXPECT_EQ(parser.GetStatus(), 3) << what;
        // The error names the unreadable second segment, not the input that was given.
        EXPECT_EQ(parser.GetErrorText(), "Could Not Read Input File: " + second) << what;
        EXPECT_EQ(rec.statuses, std::vector<int>{3}) << what;
        EXPECT_EQ(rec.finished, std::vector<int>{3}) << what;
        const std::string text = ReadFile(dir / "rec_s0_parsed.txt");
        EXPECT_NE(text.find("0\t1\t16\n0\t2\t32\n"), std::string::npos) << what;
        EXPECT_NE(ReadFile(dir / "rec_s0_report.txt").find("0\t1\t1\r\n0\t2\t1\r\n"), std::string::npos)
            << what;
    }
}

// An input or an output that is not a regular file (a named pipe with
// nobody at its other end, a device, a folder where the report goes) is
// refused before anything is read, without waiting; a report that is not
// wanted is not looked at.
TEST(ParseRun, FilesThatAreNotRegularAreRefusedAtOnce) {
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    WriteFile(dir / "rec_s0.dat", ToBytes({0x02000001}));
    const std::string in = dir / "rec_s0.dat";
    const std::string parsed = dir / "out/rec_s0_parsed.txt";
    const std::string report = dir / "out/rec_s0_report.txt";
    enum class Make { kNothing, kPipe, kFolder, kDeviceLink };
    struct Case {
        const char* what;
        std::string input;
        std::string special;  // made before the run
        Make make;
        bool genReport;
        int status;
        std::string text;
    };
    // Input refusals give status 3 and output refusals give status 5. The device case links the
    // parsed file's path to /dev/full. The last case leaves a pipe at the report's path, but
    // genReport is false, so that path is never opened and the run succeeds.
    const Case cases[] = {
        {"input is a named pipe", dir / "pipe.dat", dir / "pipe.dat", Make::kPipe, true, 3,
         "Could Not Create OutputFile: " + (dir / "pipe.dat")},
        {"input is a series member named pipe", dir / "pipe_s0.dat", dir / "pipe_s0.dat", Make::kPipe, true,
         3, "Could Not Create OutputFile: " + (dir / "pipe_s0.dat")},
        {"input is a device", "/dev/null", "", Make::kNothing, true, 3,
         "Could Not Create OutputFile: /dev/null"},
        {"parsed text is a named pipe", in, parsed, Make::kPipe, true, 5,
         "Could Not Open Output File: " + parsed},
        {"parsed text is a device", in, parsed, Make::kDeviceLink, true, 5,
         "Could Not Open Output File: " + parsed},
        {"report is a named pipe", in, report, Make::kPipe, true, 5, "Could Not Open Output File: " + report},
        {"report is a folder", in, report, Make::kFolder, true, 5, "Could Not Open Output File: " + report},
        {"unwanted report is a named pipe", in, report, Make::kPipe, false, 0, ""},
    };
    for (const Case& c : cases) {
        std::optional<TestFifo> pipe;
        // The special file exists before Start, so the run meets it when it first checks its
        // files.
        if (c.make == Make::kPipe) pipe.emplace(c.special);
        if (c.make == Make::kFolder) std::filesystem::create_directory(c.special);
        if (c.make == Make::kDeviceLink) std::filesystem::create_symlink("/dev/full", c.special);
        tagsift::ParseSettings s = T2Settings(c.input, dir / "out");
        s.genReport = c.genReport;
        Recorder rec;
        tagsift::TdcFileParser parser;
        ASSERT_TRUE(parser.Start(s, rec.Callbacks())) << c.what;
        if (!rec.WaitFinished(1, kRefusalBound)) {
            ADD_FAILURE() << c.what << ": the run still waits";
            if (pipe) pipe->Release();
            // Stop is added here because an output refusal that blocks would happen before any
            // read.
            parser.Stop();
            ASSERT_TRUE(rec.WaitFinished()) << c.what;
        }
        parser.Wait();
        EXPECT_EQ(parser.GetStatus(), c.status) << c.what;
        EXPECT_EQ(parser.GetErrorText(), c.text) << c.what;
        EXPECT_EQ(rec.statuses, c.status != 0 ? std::vector<int>{c.status} : std::vector<int>{}) << c.what;
        EXPECT_EQ(rec.finished, std::vector<int>{c.status}) << c.what;
        if (c.status != 0) {
            // A refused run fails before its first read, so it never reports progress.
            EXPECT_TRUE(rec.progress.empty()) << c.what << ": nothing is read";
        }
        // The pipe is dropped before the paths are removed. Paths under /dev/ are skipped. Errors,
        // including those for the empty path of the /dev/null case or for paths that were never
        // made, go to ec instead of throwing.
        pipe.reset();
        std::error_code ec;
        for (const std::string& made : {c.special, parsed, report}) {
            if (made.rfind("/dev/", 0) != 0) std::filesystem::remove(made, ec);
        }
    }
}

// A report that cannot be written when the run ends (its place taken during
// the run) fails the run: the dialog and the command line see the status.
TEST(ParseRun, ReportThatCannotBeWrittenFailsTheRun) {
    enum class Becomes { kFolder, kPipe };
    for (const Becomes becomes : {Becomes::kFolder, Becomes::kPipe}) {
        const char* what = becomes == Becomes::kFolder ? "folder" : "named pipe";
        TempDir dir;
        WriteFile(dir / "rec.dat", ToBytes({0x02000001, 0x04000002}));
        const std::string report = dir / "rec_report.txt";
        Recorder rec;
        tagsift::ParseCallbacks cb = rec.Callbacks();
        std::optional<TestFifo> pipe;
        // A single input file is announced once, after the run has started, so the report's path
        // is taken before the report is written at the end.
        cb.onFile = [&](const std::string&) {
            if (becomes == Becomes::kFolder) {
                std::filesystem::create_directory(report);
            } else {
                pipe.emplace(report);
            }
        };
        tagsift::TdcFileParser parser;
        ASSERT_TRUE(parser.Start(T2Settings(dir / "rec.dat", dir.path()), cb)) << what;
        if (!rec.WaitFinished(1, kRefusalBound)) {
            ADD_FAILURE() << what << ": the run still waits";
            if (pipe) pipe->Release();
            ASSERT_TRUE(rec.WaitFinished()) << what;
        }
        parser.Wait();
        EXPECT_EQ(parser.GetStatus(), 5) << what;
        EXPECT_EQ(parser.GetErrorText(), "Could Not Open Output File: " + report) << what;
        EXPECT_EQ(rec.statuses, std::vector<int>{5}) << what;
        EXPECT_EQ(rec.finished, std::vector<int>{5}) << what;
        // The whole input was read, with progress reaching 100, and the parsed text was written.
        // Only the report fails.
        EXPECT_EQ(rec.progress, std::vector<int>{100}) << what;
        EXPECT_NE(ReadFile(dir / "rec_parsed.txt").find("0\t1\t16\n0\t2\t32\n"), std::string::npos) << what;
    }
}

// Without "Generate Parsed File" no parsed file is created and the report
// is complete.
TEST(ParseRun, ReportOnly) {
    TempDir dir;
    WriteFile(dir / "rec.dat", ToBytes(ReadWords(DataPath("t3_plain.words"))));
    // This run reads T3 data on device 64 at 8 ps, and the report must equal the stored expected
    // report with CRLF line ends.
    tagsift::ParseSettings s = T2Settings(dir / "rec.dat", dir.path());
    s.genParsed = false;
    s.dataType = 3;
    s.device = 64;
    s.resolution = 8;
    tagsift::TdcFileParser parser;
    ASSERT_EQ(parser.RunSync(s, {}), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "rec_parsed.txt"));
    EXPECT_EQ(ReadFile(dir / "rec_report.txt"), WithCrLf(ReadFile(DataPath("t3_plain.report.txt"))));
}

}  // namespace
