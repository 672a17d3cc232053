// The offline coincidence analysis: which files it reads, in which order,
// and its reader thread (progress, completion on every way out, stop, limit).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CorrelationTestUtil.h"
#include "SimProcess.h"
#include "SysInfo.h"
#include "correlation/PlrnParseCo.h"

namespace plrn {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory under the system temp path, and TearDown deletes it again.
class OfflineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name joins the process id and the test name, so concurrent runs and separate tests
        // never share files; remove_all clears anything left by an earlier run with the same id.
        m_Dir = fs::temp_directory_path() / ("plrn-offline-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    // The temporary ofstream closes at the end of the statement, so the file is complete on disk
    // before the returned full path is used.
    std::string Put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = m_Dir / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    // Fills the file with 0x80 bytes, the same filler the reader test uses to pad words that carry
    // nothing.
    std::string Put(const std::string& name, std::size_t size) {
        return Put(name, std::vector<std::uint8_t>(size, 0x80));
    }

    fs::path m_Dir;
};

using plrn::test::PairStream;

// The fields are id 1, start channel 0 with other channel 1, a window of 100, resolution 16, no
// time limit, coarse period 0 and mode 0 (T2).
const std::vector<plrncrtn::StrategySpec> kPairStrategy = {{1, {0, 1}, 100, 16, 0, 0, 0}};

TEST_F(OfflineTest, FilesCollectedAndOrdered) {
    Put("run_s0.dat", 3000);
    Put("run_s1.dat", 2000);
    Put("run_s10.dat", 0);
    Put("run_s2.txt", 1024);
    Put("run_s12.dat", 100);
    Put("measure.dat", 50);
    Put("abs_7.dat", 70);
    Put("abs_3.dat", 30);
    Put("abs_12.dat", 120);
    Put("abs_.dat", 5);
    Put("other_s1.dat", 10);
    struct Case {
        std::string given;
        std::vector<std::string> files;
        std::uint64_t total;
    };
    const std::string d = m_Dir.string() + "/";
    const Case cases[] = {
        // The empty run_s10.dat is skipped; run_s2.txt is text, not a segment of a ".dat" recording.
        {d + "run_s0.dat", {"run_s0.dat", "run_s1.dat", "run_s12.dat"}, 5100},
        {d + "run_s12.dat", {"run_s0.dat", "run_s1.dat", "run_s12.dat"}, 5100},
        {d + "run_s2.txt", {"run_s2.txt"}, 1024},
        {d + "measure.dat", {"measure.dat"}, 50},  // "s" followed by "ure": not a segment
        {d + "abs_7.dat", {"abs_.dat", "abs_3.dat", "abs_7.dat", "abs_12.dat"}, 225},
        {d + "missing_s0.dat", {}, 0},
        {"run_s0.dat", {}, 0},  // no root
        {d + "run_s1", {}, 0},  // no extension
    };
    // The current directory is set to the test directory so that the relative "run_s0.dat" case
    // would find its file if relative paths were accepted; its empty result shows they are not.
    fs::current_path(m_Dir);
    for (const Case& c : cases) {
        // Starting at 1 means a case expecting 0 shows that total is written even when no file is
        // returned.
        std::uint64_t total = 1;
        const auto files = CollectSegmentFiles(c.given, &total);
        std::vector<std::string> names;
        for (const SegmentFile& f : files) names.push_back(fs::path(f.path).filename().string());
        EXPECT_EQ(names, c.files) << c.given;
        EXPECT_EQ(total, c.total) << c.given;
    }
}

TEST_F(OfflineTest, ReaderCountsEverySegmentAndReportsProgress) {
    // Two segments of one chunk each: progress 50, then 100.
    const auto stream = PairStream(30000);
    // The stream must run past one 0x40000-byte chunk, or the second segment would hold only
    // padding.
    ASSERT_GT(stream.size(), 0x40000u);
    std::vector<std::uint8_t> first(stream.begin(), stream.begin() + 0x40000);
    std::vector<std::uint8_t> second(stream.begin() + 0x40000, stream.end());
    // Padding the second segment to a full chunk makes both segments the same size, so progress
    // after each one is 50 and then 100.
    second.resize(0x40000, 0x80);  // padding words carry nothing
    const std::string path = Put("pairs_s0.dat", first);
    Put("pairs_s1.dat", second);

    CPlrnParseCo analysis(path, kPairStrategy, 0, 16);
    std::vector<std::uint32_t> progress;
    std::atomic<int> completed{0};
    analysis.SetProgressCallback([&](std::uint32_t p) { progress.push_back(p); });
    // A success adds 1 and a failure adds 100, so the expected value 1 shows exactly one
    // successful report and no failed or repeated one.
    analysis.SetCompletedCallback([&](bool ok) { completed += ok ? 1 : 100; });
    ASSERT_TRUE(analysis.Start());
    ASSERT_TRUE(plrn::test::WaitUntil([&] { return completed.load() != 0; }));
    EXPECT_EQ(completed.load(), 1);
    EXPECT_EQ(progress, (std::vector<std::uint32_t>{50, 100}));
    EXPECT_TRUE(analysis.IsDone());
    analysis.RefreshResults();
    // Every pair but the last (no later event closes its window).
    EXPECT_EQ(analysis.Results().Singles(0), 30000u);
    EXPECT_EQ(analysis.Results().StrategyCount(1), 29999u);
    EXPECT_EQ(analysis.Results().Singles(5), analysis.Results().Singles(0));
    EXPECT_GT(analysis.Results().TotalTime(1), 0u);
    // Id 64 lies outside the strategy ids 0 to 63 and reads as 0.
    EXPECT_EQ(analysis.Results().StrategyCount(64), 0u);
    EXPECT_EQ(analysis.Array().Pool().ThreadCount(), 0u);  // workers ended
}

TEST_F(OfflineTest, EveryWayOutReportsCompletionAndEndsTheWorkers) {
    plrn::test::StartAndJoinOneThread();
    const int baseline = ProcessThreadCount();
    // Neither an absolute path to a missing segment nor a relative path yields any file. Start
    // must still succeed and report success, and destroying the analysis must bring the thread
    // count back to its baseline.
    for (const std::string& path : {(m_Dir / "none_s0.dat").string(), std::string("relative_s0.dat")}) {
        auto analysis = std::make_unique<CPlrnParseCo>(path, kPairStrategy, 0, 16);
        std::atomic<bool> completed{false};
        analysis->SetCompletedCallback([&](bool ok) { completed = ok; });
        ASSERT_TRUE(analysis->Start());
        EXPECT_TRUE(plrn::test::WaitUntil([&] { return completed.load(); })) << path;
        EXPECT_TRUE(analysis->IsDone()) << path;
        analysis.reset();
        EXPECT_TRUE(plrn::test::WaitUntil([&] { return ProcessThreadCount() == baseline; })) << path;
    }

    // A listed segment that is gone when its turn comes: the reading ends
    // with the two console lines and completion is reported.
    const std::string first = Put("gone_s0.dat", PairStream(16 * 0x40000 / 12));
    Put("gone_s1.dat", 100);
    auto analysis = std::make_unique<CPlrnParseCo>(first, kPairStrategy, 0, 16);
    std::atomic<bool> completed{false};
    analysis->SetCompletedCallback([&](bool ok) { completed = ok; });
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(analysis->Start());
    ASSERT_TRUE(plrn::test::WaitUntil([&] { return analysis->BytesRead() > 0; }));
    // gone_s1.dat was listed when Start collected the segments, so only opening it fails.
    fs::remove(m_Dir / "gone_s1.dat");
    EXPECT_TRUE(plrn::test::WaitUntil([&] { return completed.load(); }));
    const std::string console = ::testing::internal::GetCapturedStderr();
    // Only the first segment's bytes are counted.
    EXPECT_EQ(analysis->BytesRead(), fs::file_size(first));
    // The console line reports the failed open with code 2, which is ENOENT, the errno for a
    // missing file.
    EXPECT_NE(console.find("文件打开失败，错误码：2\n错误信息: : "), std::string::npos) << console;
    analysis.reset();
    EXPECT_TRUE(plrn::test::WaitUntil([&] { return ProcessThreadCount() == baseline; }));
}

TEST_F(OfflineTest, StopEndsTheReadingAndAnEarlyStopIsKept) {
    // 64 chunks: at least 0.3 s of reading with the pause after each chunk.
    const std::string path = Put("big.dat", PairStream(64 * 0x40000 / 12));

    // A stop before the reader starts: nothing is read.
    CPlrnParseCo early(path, kPairStrategy, 0, 16);
    std::atomic<bool> earlyDone{false};
    early.SetCompletedCallback([&](bool ok) { earlyDone = ok; });
    // A Stop before Start persists, so the reader reads nothing and still reports completion.
    early.Stop();
    ASSERT_TRUE(early.Start());
    ASSERT_TRUE(plrn::test::WaitUntil([&] { return earlyDone.load(); }));
    EXPECT_EQ(early.BytesRead(), 0u);

    CPlrnParseCo analysis(path, kPairStrategy, 0, 16);
    std::atomic<bool> completed{false};
    analysis.SetCompletedCallback([&](bool ok) { completed = ok; });
    ASSERT_TRUE(analysis.Start());
    // The stop comes after two chunks. Stop returns within a second, the completion callback has
    // already run by then, and reading has ended short of the file's end.
    ASSERT_TRUE(plrn::test::WaitUntil([&] { return analysis.BytesRead() >= 2u * 0x40000; }));
    const auto t0 = std::chrono::steady_clock::now();
    analysis.Stop();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(completed.load());
    EXPECT_LT(analysis.BytesRead(), analysis.TotalSize());
    EXPECT_FALSE(analysis.IsReading());
}

TEST_F(OfflineTest, ADoneStrategyEndsTheReading) {
    const std::string path = Put("limit.dat", PairStream(64 * 0x40000 / 12));
    // 2 ms at 16 ps per unit: 3 time-base records.
    CPlrnParseCo analysis(path, {{1, {0, 1}, 100, 16, 2e-3f, 0, 0}}, 0, 16);
    std::atomic<bool> completed{false};
    analysis.SetCompletedCallback([&](bool ok) { completed = ok; });
    ASSERT_TRUE(analysis.Start());
    ASSERT_TRUE(plrn::test::WaitUntil([&] {
        analysis.RefreshResults();  // as the count queries do
        return completed.load();
    }));
    // The done strategy ends the reading before the end of the file.
    EXPECT_LT(analysis.BytesRead(), analysis.TotalSize());
    EXPECT_TRUE(analysis.Array().Slot(1)->IsDone());
}

}  // namespace
}  // namespace plrn
