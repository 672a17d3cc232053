// Finding, ordering and choosing the segment files of a recording.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SegmentFiles.h"
#include "parser_test_util.h"

using namespace plrn::test;

namespace {

// Each name pins whether a number is found, its value and series membership. run_s.dat is a member
// without a number, and a tail after the number makes a name neither. The directory part and the
// extension's case are ignored, and digits past UINT64_MAX saturate rather than fail.
TEST(SegmentNames, NumbersSeriesAndMembers) {
    struct Case {
        const char* name;
        bool hasNumber;
        uint64_t number;
        bool member;
    };
    const Case cases[] = {
        {"run_s0.dat", true, 0, true},
        {"run_s12.dat", true, 12, true},
        {"run_s.dat", false, 0, true},
        {"run_7.dat", true, 7, true},
        {"data.dat", false, 0, false},
        {"run_s0_old.dat", false, 0, false},
        {"/x/y/run_s3.DAT", true, 3, true},
        {"run_s18446744073709551615.dat", true, UINT64_MAX, true},
        {"run_s99999999999999999999999.dat", true, UINT64_MAX, true},
    };
    for (const Case& c : cases) {
        uint64_t n = 0;
        EXPECT_EQ(tagsift::SegmentNumber(c.name, n), c.hasNumber) << c.name;
        // n is checked only when a number is expected, so its value after a failed parse is not
        // pinned.
        if (c.hasNumber) {
            EXPECT_EQ(n, c.number) << c.name;
        }
        EXPECT_EQ(tagsift::IsSeriesMember(c.name), c.member) << c.name;
    }
    // Series are matched by the prefix before the number, case-sensitively, and an unnumbered
    // member joins the numbered ones.
    EXPECT_TRUE(tagsift::IsSameSeries("run_s3.dat", "run_s0.dat"));
    EXPECT_TRUE(tagsift::IsSameSeries("run_s.dat", "run_s0.dat"));
    EXPECT_FALSE(tagsift::IsSameSeries("run_s3_old.dat", "run_s0.dat"));
    EXPECT_FALSE(tagsift::IsSameSeries("RUN_s3.dat", "run_s0.dat"));
    // Only the last component loses its extension; the dot in the directory b.c is left alone.
    EXPECT_EQ(tagsift::BaseNameOf("/a/b.c/run_s0.dat"), "run_s0");
    EXPECT_EQ(tagsift::JoinPath("/out/", "x.txt"), "/out/x.txt");
    EXPECT_EQ(tagsift::JoinPath("/out", "x.txt"), "/out/x.txt");
}

class SeriesFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Created from 12 down to 0, so the ascending order expected later is not just the
        // creation order.
        for (int i = 12; i >= 0; --i) Put("run_s" + std::to_string(i) + ".dat", i + 1);
        Put("run_s13.DAT", 14);
        Put("run_s.dat", 3);                      // no number: first
        Put("run_s99999999999999999999.dat", 2);  // saturates: last
        Put("run_s14.dat", 0);                    // empty: skipped
        // None of these joins the series: another prefix, a tail after the number, another
        // extension and a directory. With the empty run_s14 skipped, 16 members remain.
        Put("other_s1.dat", 5);
        Put("run_s3_old.dat", 5);
        Put("run_s15.txt", 5);
        std::filesystem::create_directory(dir / "run_s20.dat");
    }
    void Put(const std::string& name, size_t size) { WriteFile(dir / name, std::string(size, 'x')); }
    std::vector<std::string> Names(const std::vector<tagsift::SegmentFile>& files) {
        std::vector<std::string> names;
        for (const auto& f : files) names.push_back(std::filesystem::path(f.path).filename().string());
        return names;
    }
    TempDir dir;
};

// first and last are inclusive positions in the sorted series, with run_s.dat at 0 and the
// saturated name at 15. So 1..3 yields run_s0..run_s2, and 14..100 stops at the end. Inverted or
// negative ranges yield nothing, yet the call still succeeds.
TEST_F(SeriesFolder, SortedThenRanged) {
    struct Case {
        int32_t first, last;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {1, 3, {"run_s0.dat", "run_s1.dat", "run_s2.dat"}},
        {0, 1, {"run_s.dat", "run_s0.dat"}},
        {14, 100, {"run_s13.DAT", "run_s99999999999999999999.dat"}},
        {5, 4, {}},
        {-5, -1, {}},
    };
    for (const Case& c : cases) {
        std::vector<tagsift::SegmentFile> files;
        uint64_t total = 0;
        // Range 0..1 still reaches run_s.dat, which sorts before the input, so positions count
        // from the series' start.
        ASSERT_TRUE(tagsift::CollectFiles(dir / "run_s0.dat", c.first, c.last, files, total));
        EXPECT_EQ(Names(files), c.names) << c.first << ".." << c.last;
        uint64_t sum = 0;
        for (const auto& f : files) sum += f.size;
        EXPECT_EQ(total, sum);
    }
    std::vector<tagsift::SegmentFile> all;
    ASSERT_TRUE(tagsift::CountSegmentFiles(dir / "run_s5.dat", all));
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(Names(all).front(), "run_s.dat");
    EXPECT_EQ(Names(all)[1], "run_s0.dat");
    EXPECT_EQ(Names(all)[13], "run_s12.dat");
    // run_s12 sits at index 13, behind run_s.dat, and holds i + 1 = 13 bytes.
    EXPECT_EQ(all[13].size, 13u);
    EXPECT_EQ(all[13].path, dir / "run_s12.dat");
}

TEST_F(SeriesFolder, SingleFilesAndMissingInputs) {
    std::vector<tagsift::SegmentFile> files = {{"keep", 1}};
    uint64_t total = 77;
    // Missing input: the list stays as it was.
    EXPECT_FALSE(tagsift::CollectFiles(dir / "nothing_s0.dat", 0, 5, files, total));
    EXPECT_FALSE(tagsift::CollectFiles("", 0, 5, files, total));
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(total, 77u);
    // Not a series member: the input alone, whatever the range.
    ASSERT_TRUE(tagsift::CollectFiles(dir / "run_s3_old.dat", 7, 3, files, total));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, dir / "run_s3_old.dat");
    EXPECT_EQ(total, 5u);
    // An empty non-member input is still read alone.
    Put("empty.dat", 0);
    // Unlike empty series members, an empty lone input is kept, with a total of 0.
    ASSERT_TRUE(tagsift::CollectFiles(dir / "empty.dat", 0, 0, files, total));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(total, 0u);
    // A member whose folder holds no other file of its series.
    Put("solo_s4.txt", 4);
    // This is success with an empty list, so a caller must check the list, not just the result.
    ASSERT_TRUE(tagsift::CollectFiles(dir / "solo_s4.txt", 0, 10, files, total));
    EXPECT_TRUE(files.empty());
}

}  // namespace
