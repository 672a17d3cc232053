/*
 * Checks how recording segment files are named, opened and written. SegmentFileName turns a
 * SegmentNameSpec, an index and a time stamp into a file name. CPlrnDataFileSet opens numbered
 * files in one folder, writes to the current file and reports errors. CPlrnSegmentWriter builds on
 * that with a size limit, a free-disk rule and text headers. The helpers below build specs for the
 * three naming styles, and one test counts write calls through /proc, skipping when those counts
 * are missing or a sanitizer adds its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "PlrnHelpers.h"
#include "RecordingTestUtil.h"
#include "SysInfo.h"
#include "recording/PlrnDataFiles.h"
#include "recording/PlrnSegmentWriter.h"

using namespace plrn;
using plrn::test::ListFiles;
using plrn::test::ReadFileText;
using plrn::test::TempDir;

namespace {
// Spec for automatic TTTR names. Only type 0x3820 leaves out the serial part: the VN3820 case has
// no "_S" in its name.
SegmentNameSpec Tttr(const char* dev, std::uint32_t serial, std::int32_t kind, std::int32_t type,
                     std::int32_t resCode, std::int32_t fileMode) {
    SegmentNameSpec s;
    s.fileMode = fileMode;
    s.deviceName = dev;
    s.serialNumber = serial;
    s.withSerial = type != 0x3820;
    s.tag = kind == 2 ? "_T2_" : "_T3_";
    s.resolution = TttrNameResolution(kind, type, resCode);
    s.maxFileSize = 0x20000000;
    return s;
}
// Spec for a user-named file. The cases show that the device, tag and resolution filled in here
// never appear in the name; only the base, the index and the extension do.
SegmentNameSpec Named(const char* base, std::uint64_t maxSize, std::int32_t fileMode) {
    SegmentNameSpec s;
    s.fileMode = fileMode;
    s.namedFile = true;
    s.baseName = base;
    s.maxFileSize = maxSize;
    s.deviceName = "RQ5040";
    s.tag = "_T2_";
    s.resolution = "16";
    return s;
}
// ITTR names carry no resolution: the tag is "_ITTR_T_" for kind 'T' and "_ITTR_M_" for any other
// kind.
SegmentNameSpec Ittr(const char* dev, std::uint32_t serial, char kind, std::int32_t fileMode) {
    SegmentNameSpec s;
    s.fileMode = fileMode;
    s.deviceName = dev;
    s.serialNumber = serial;
    s.tag = kind == 'T' ? "_ITTR_T_" : "_ITTR_M_";
    return s;
}
}  // namespace

// The cases show these rules. File mode 1 gives ".dat", 2 gives ".txt" and 3 gives no extension.
// The serial is lowercase hex with no padding, so 0x1A2B becomes "S1a2b" and 0 becomes "S0". A
// named file drops "_s0" only when maxFileSize is at least 0xC800000000; one byte less keeps it.
TEST(DataFiles, SegmentNames) {
    const std::string stamp = "20240102_030405_006";
    struct Case {
        SegmentNameSpec spec;
        std::int32_t index;
        std::string name;
    };
    const Case cases[] = {
        {Tttr("RQ5040", 0x1A2B, 2, 0x5040, 0, 1), 2, "RQ5040_S1a2b_T2_16ps_20240102_030405_006_s2.dat"},
        {Tttr("RQ5010", 0xABCDEF01, 2, 0x5010, 0, 2), 0,
         "RQ5010_Sabcdef01_T2_16ps_20240102_030405_006_s0.txt"},
        {Tttr("RQ5080", 0, 2, 0x5080, 0, 1), 0, "RQ5080_S0_T2_64ps_20240102_030405_006_s0.dat"},
        {Tttr("VN3820", 0x77, 2, 0x3820, 0, 1), 0, "VN3820_T2_64ps_20240102_030405_006_s0.dat"},
        {Tttr("VN48(16x)", 0x5, 2, 22, 0, 1), 1, "VN48(16x)_S5_T2_1ps_20240102_030405_006_s1.dat"},
        {Tttr("RQ5040", 0x1A2B, 3, 0x5040, 3, 1), 0, "RQ5040_S1a2b_T3_8ps_20240102_030405_006_s0.dat"},
        {Tttr("RQ5040", 0x1A2B, 3, 0x5040, 25, 1), 0,
         "RQ5040_S1a2b_T3_33554432ps_20240102_030405_006_s0.dat"},
        {Tttr("RQ5040", 0x1A2B, 3, 0x5040, 26, 1), 0, "RQ5040_S1a2b_T3_2ps_20240102_030405_006_s0.dat"},
        {Tttr("RQ5040", 0x1A2B, 2, 0x5040, 0, 3), 0, "RQ5040_S1a2b_T2_16ps_20240102_030405_006_s0"},
        {Ittr("VN48(4x)", 0x9c, 'M', 2), 0, "VN48(4x)_S9c_ITTR_M_20240102_030405_006_s0.txt"},
        {Ittr("RQ5040", 0x1A2B, 'T', 1), 4, "RQ5040_S1a2b_ITTR_T_20240102_030405_006_s4.dat"},
        {Named("run", 0x20000000, 1), 0, "run_s0.dat"},
        {Named("run", 0x20000000, 1), 1, "run_s1.dat"},
        {Named("run", 0xC800000000ULL - 1, 1), 0, "run_s0.dat"},
        {Named("run", 0xC800000000ULL, 1), 0, "run.dat"},
        {Named("run", 0xFFFFFFFFFFF00000ULL, 2), 0, "run.txt"},
        // A later segment of a run whose first file carries no index must
        // not replace that file.
        {Named("run", 0xC800000000ULL, 1), 1, "run_s1.dat"},
    };
    // Every case shares one stamp, so only the spec and the index change the name.
    for (const Case& c : cases) EXPECT_EQ(SegmentFileName(c.spec, c.index, stamp), c.name);
}

TEST(DataFiles, OpenWriteAndNumbering) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    CPlrnDataFileSet files(dir.path());
    const SegmentNameSpec spec = Named("rec", 0x100000, 1);

    ASSERT_EQ(files.OpenNext(spec), CPlrnDataFileSet::OpenResult::Opened);
    EXPECT_EQ(files.FileName(), "rec_s0.dat");
    EXPECT_EQ(files.FilePath(), dir.path() + "/rec_s0.dat");
    const std::uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(files.Write(a, sizeof a), 8);
    // A zero length and a null buffer both give -1, not 0, and write nothing, as the file contents
    // checked below show.
    EXPECT_EQ(files.Write(a, 0), -1);
    EXPECT_EQ(files.Write(nullptr, 4), -1);
    // Opening the next segment moves writes to rec_s1.dat; rec_s0.dat keeps exactly the first 8
    // bytes.
    ASSERT_EQ(files.OpenNext(spec), CPlrnDataFileSet::OpenResult::Opened);
    EXPECT_EQ(files.Write(a + 4, 4), 4);

    // A file that cannot be made still advances the index (the folder check
    // does not); the current file stays open, takes the next writes and is
    // the one the names tell of.
    SegmentNameSpec bad = spec;
    // The root folder exists, so the folder check passes; the missing subfolder makes the file
    // open itself fail with ENOENT.
    bad.baseName = "missing_sub/rec";
    EXPECT_EQ(files.OpenNext(bad), CPlrnDataFileSet::OpenResult::OpenFailed);
    EXPECT_EQ(files.Error(), ENOENT);
    EXPECT_TRUE(files.IsOpen());
    EXPECT_EQ(files.FileName(), "rec_s1.dat");
    EXPECT_EQ(files.FilePath(), dir.path() + "/rec_s1.dat");
    EXPECT_EQ(files.Write(a, 4), 4);
    ASSERT_EQ(files.OpenNext(spec), CPlrnDataFileSet::OpenResult::Opened);
    // The failed open used up index 2, so this file is s3 and no s2 file exists.
    EXPECT_EQ(files.FileName(), "rec_s3.dat");
    files.Close();

    EXPECT_EQ(plrn::test::ListFiles(dir.path()),
              (std::vector<std::string>{"rec_s0.dat", "rec_s1.dat", "rec_s3.dat"}));
    EXPECT_EQ(plrn::test::ReadFileBytes(dir.path() + "/rec_s0.dat"), std::vector<std::uint8_t>(a, a + 8));
    // rec_s1.dat holds bytes 5 to 8, written before the failed open, then bytes 1 to 4, written
    // after it.
    EXPECT_EQ(plrn::test::ReadFileBytes(dir.path() + "/rec_s1.dat"),
              (std::vector<std::uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
    EXPECT_TRUE(plrn::test::ReadFileBytes(dir.path() + "/rec_s3.dat").empty());

    // The automatic names of one set share one time stamp.
    CPlrnDataFileSet autoFiles(dir.path());
    const SegmentNameSpec t2 = Tttr("RQ5040", 0x1A2B, 2, 0x5040, 0, 1);
    ASSERT_EQ(autoFiles.OpenNext(t2), CPlrnDataFileSet::OpenResult::Opened);
    const std::string stamp = autoFiles.TimeStamp();
    // 19 characters is the length of a stamp in the form "20240102_030405_006" used above.
    EXPECT_EQ(stamp.size(), 19u);
    ASSERT_EQ(autoFiles.OpenNext(t2), CPlrnDataFileSet::OpenResult::Opened);
    // The second file gets the stamp of the first, although it is opened later.
    EXPECT_EQ(autoFiles.FileName(), "RQ5040_S1a2b_T2_16ps_" + stamp + "_s1.dat");
}

// Write system calls this process has made so far; -1 when the kernel does
// not count them.
long long WriteCallsSoFar() {
    // Each line of /proc/self/io is a key and a number, so reading pairs walks the lines. If the
    // file cannot be opened, the loop never runs and -1 is returned.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscw:") return value;
    return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizer's own probes are write calls too
#else
constexpr bool kSanitized = false;
#endif

// 64 blocks of 16 KiB make 1 MiB, and they must pass through at most two write calls. Counting
// starts after the open and ends after Close, so any flush on Close is counted.
TEST(DataFiles, StreamBlocksAreGatheredIntoFewWrites) {
    if (kSanitized) GTEST_SKIP() << "write calls of this process are counted; a sanitizer makes its own";
    TempDir dir;
    CPlrnDataFileSet files(dir.path());
    ASSERT_EQ(files.OpenNext(Named("rec", 0x20000000, 1)), CPlrnDataFileSet::OpenResult::Opened);
    std::vector<std::uint8_t> block(16 * 1024);
    const long long before = WriteCallsSoFar();
    // The skip comes after the open, so the set's own setup is not left unchecked.
    if (before < 0) GTEST_SKIP() << "no write counts in /proc/self/io";
    for (int i = 0; i < 64; ++i) {
        std::fill(block.begin(), block.end(), static_cast<std::uint8_t>(i));
        ASSERT_EQ(files.Write(block.data(), block.size()), static_cast<std::int64_t>(block.size()));
    }
    files.Close();
    const long long calls = WriteCallsSoFar() - before;
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, 2);

    const std::vector<std::uint8_t> bytes = plrn::test::ReadFileBytes(dir.path() + "/rec_s0.dat");
    ASSERT_EQ(bytes.size(), 64u * block.size());
    // Block i is filled with the value i, so the first byte of each block shows that the blocks
    // kept their order.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[static_cast<std::size_t>(i) * block.size()], i);
}

TEST(DataFiles, NoFileModesAndMissingFolders) {
    TempDir dir;
    struct Case {
        std::string folder;
        std::int32_t fileMode;
        CPlrnDataFileSet::OpenResult result;
        std::int32_t indexAfter;
    };
    // Mode 0 creates nothing. A missing folder, an empty path, or a path that names a plain file
    // all report MissingFolder and leave the index at 0, unlike a failed file open, which advances
    // it. Mode 3 opens a file and moves the index to 1.
    const Case cases[] = {
        {dir.path(), 0, CPlrnDataFileSet::OpenResult::NoFile, 0},
        {dir.path() + "/gone", 1, CPlrnDataFileSet::OpenResult::MissingFolder, 0},
        {"", 1, CPlrnDataFileSet::OpenResult::MissingFolder, 0},
        {dir.path() + "/plain", 1, CPlrnDataFileSet::OpenResult::MissingFolder, 0},  // a file, not a folder
        {dir.path(), 3, CPlrnDataFileSet::OpenResult::Opened, 1},
    };
    { std::ofstream(dir.path() + "/plain") << "x"; }
    for (const Case& c : cases) {
        // A fresh set for each case, so each one starts at index 0.
        CPlrnDataFileSet files(c.folder);
        EXPECT_EQ(files.OpenNext(Named("bare", 1000, c.fileMode)), c.result) << c.folder << " " << c.fileMode;
        EXPECT_EQ(files.NextIndex(), c.indexAfter);
    }
    // Only the mode-3 case makes this file: no extension, and "_s0" kept because 1000 is below the
    // size at which the index is dropped.
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/bare_s0"));
}

TEST(DataFiles, DiskSpaceRule) {
    TempDir dir;
    // A folder whose free space cannot be read counts as full.
    for (const std::string& folder : {dir.path() + "/gone", std::string()}) {
        CPlrnSegmentWriter writer(folder, kFileModeBinary, {});
        EXPECT_TRUE(writer.ApplyDiskRule()) << folder;
        EXPECT_TRUE(writer.IsOutOfDisk()) << folder;
    }
    // The real free space decides the expected result, so the test holds on a full disk and on an
    // empty one.
    const auto avail = AvailableDiskBytes(dir.path());
    ASSERT_TRUE(avail.has_value());
    CPlrnSegmentWriter writer(dir.path(), kFileModeBinary, {});
    const bool low = writer.ApplyDiskRule();
    EXPECT_EQ(low, *avail < kLowDiskBytes);
    EXPECT_EQ(writer.IsOutOfDisk(), low);
}

TEST(SegmentWriter, SizeSplitAndTextHeaders) {
    TempDir dir;
    // Size: a segment is full once more than 10 bytes are in it.
    CPlrnSegmentWriter raw(dir.path(), kFileModeBinary, {0, 10, 0});
    ASSERT_TRUE(raw.OpenNext(Named("raw", 10, kFileModeBinary)));
    const char bytes[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(raw.Write(bytes, 6), 6);
    EXPECT_FALSE(raw.SegmentFull());
    // 12 bytes are now more than 10, so the segment is full. The second write still goes into
    // raw_s0.dat whole and is not split.
    EXPECT_EQ(raw.Write(bytes, 6), 6);
    EXPECT_TRUE(raw.SegmentFull());
    ASSERT_TRUE(raw.OpenNext(Named("raw", 10, kFileModeBinary)));
    // FileBytes restarts at 0 for the new file, while TotalBytes keeps all 12 bytes written so
    // far.
    EXPECT_EQ(raw.FileBytes(), 0u);
    EXPECT_EQ(raw.TotalBytes(), 12u);
    raw.Close();
    EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"raw_s0.dat", "raw_s1.dat"}));
    // The open fails because the folder is missing.
    EXPECT_FALSE(CPlrnSegmentWriter(dir.path() + "/gone", kFileModeBinary, {}).OpenNext(Named("x", 10, 1)));

    // Text: the header leads the first write, and again after ResetCounts.
    CPlrnSegmentWriter text(dir.path(), kFileModeText, {0, 1u << 20, 0});
    ASSERT_TRUE(text.OpenNext(Named("text", 1u << 20, kFileModeText)));
    // The header callback ignores its source and capacity and always writes the 2 bytes "H\n".
    auto header = [](const TextHeaderSource&, char* out, std::size_t) -> std::int32_t {
        std::memcpy(out, "H\n", 2);
        return 2;
    };
    // Each 4-byte word becomes the digit of its first byte plus a newline, 2 characters per word.
    // The words {1,0,0,0} and {2,0,0,0} give "1\n" and "2\n".
    auto lines = [](const std::uint8_t* w, std::size_t n, char* out) {
        for (std::size_t i = 0; i < n; ++i) {
            out[2 * i] = static_cast<char>('0' + w[4 * i]);
            out[2 * i + 1] = '\n';
        }
        return 2 * n;
    };
    const std::uint8_t words[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    auto source = [] { return TextHeaderSource{}; };
    // 2 words give 4 characters, plus the 2-byte header, for 6.
    EXPECT_EQ(text.WriteText(header, source, words, 2, lines), 6);
    // The header goes only before the first write, so one word gives just 2.
    EXPECT_EQ(text.WriteText(header, source, words, 1, lines), 2);
    text.ResetCounts();
    // After ResetCounts the header comes again; words + 4 is the word holding 2, giving "H\n2\n",
    // 4 bytes.
    EXPECT_EQ(text.WriteText(header, source, words + 4, 1, lines), 4);
    text.Close();
    EXPECT_EQ(ReadFileText(dir.path() + "/text_s0.txt"), "H\n1\n2\n1\nH\n2\n");
}
