// Recordings through the exports against plrnsim whose data files the system
// stops taking: a file-size limit of the process (over the USB and the UDP
// face, raw and text), and a volume that another writer fills up during the
// run. The run ends as on a full disk (IsOutOfDiskSpace answers 1), log.txt
// names the file and the system's error, and the file holds exactly the
// first bytes of what the instrument sent (or of its text).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "RecordingTestUtil.h"
#include "SimRecording.h"
#include "plrnkvtm.h"
#include "recording/PlrnDataWords.h"
#include "recording/PlrnTextFormat.h"

using namespace std::chrono_literals;
using plrn::test::ReadFileBytes;
using plrn::test::ReadFileText;

namespace {

constexpr std::size_t kMiB = 1 << 20;

bool IsPrefix(const std::vector<std::uint8_t>& part, const std::vector<std::uint8_t>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

struct LimitCase {
    const char* name;
    const char* model;
    bool usb;
    int fileMode;
    std::uint32_t serial;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class RecordingFileLimit : public plrn::test::RecordingE2E,
                           public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RecordingFileLimit, EndsTheRunAsAFullDisk) {
    const LimitCase& c = GetParam();
    m_serial = c.serial;
    ASSERT_NO_FATAL_FAILURE(StartInstrument(c.model, c.usb, {"--stream-rate", "4"}));
    ASSERT_NO_FATAL_FAILURE(Configure(2, c.fileMode, 60.0f, 1, "lim"));
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    const std::string cwd = m_dir + "/cwd";
    std::filesystem::create_directory(cwd);
    const std::uint64_t limitBytes = 6 * kMiB + 13;
    {
        plrn::test::FileSizeLimit limit(limitBytes, cwd);
        ASSERT_TRUE(limit.ok());
        ASSERT_EQ(StartTask(2), 0);
        // It ends by itself, long before its minute.
        ASSERT_TRUE(WaitIdle(60s));
    }
    EXPECT_EQ(IsOutOfDiskSpace(), 1);
    m_sim.Stop();
    const std::string ext = c.fileMode == 2 ? ".txt" : ".dat";
    const std::string path = m_data + "/lim_s0" + ext;
    const auto file = ReadFileBytes(path);
    EXPECT_EQ(file.size(), limitBytes);
    const auto sent = ReadFileBytes(m_stream);
    if (c.fileMode == 1) {
        EXPECT_TRUE(IsPrefix(file, sent)) << file.size() << " bytes in the file, " << sent.size() << " sent";
    } else {
        // The text after the header: the first lines of the sent stream's text.
        const std::string text(file.begin(), file.end());
        const std::string columns = "Flag\tChannel\tTime(ps)\n";
        const auto at = text.find(columns);
        ASSERT_NE(at, std::string::npos);
        plrn::TextDecoder d;
        std::string expect(sent.size() / 4 * plrn::kMaxTextPerWord, '\0');
        expect.resize(
            plrn::FormatT2(d, 16, sent.data(), static_cast<std::int64_t>(sent.size()), expect.data()));
        const std::string body = text.substr(at + columns.size());
        EXPECT_TRUE(expect.compare(0, body.size(), body) == 0) << body.size() << " bytes of text";
    }
    const std::string log = ReadFileText(cwd + "/log.txt");
    const std::string line = "Data file " + path + " write Error: File too large; the file holds its first " +
                             std::to_string(limitBytes) + " bytes";
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Faces, RecordingFileLimit,
                         ::testing::Values(LimitCase{"RawOverUsb", "RQ5040,serial=1a2b", true, 1, 0x1A2B},
                                           LimitCase{"TextOverUsb", "RQ5040,serial=1a2b", true, 2, 0x1A2B},
                                           LimitCase{"PackagesOverUdp", "VN48-4,serial=48", false, 1, 0x48}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// Another writer fills the volume during the run and later frees it again:
// the bytes the system refused are lost and logged, and nothing after them
// reaches the file, so it is the sent stream's first bytes without a gap.
// The instrument streams on past its stop here, so blocks keep coming after
// the room is back.
class RecordingVolume : public plrn::test::RecordingE2E {};

TEST_F(RecordingVolume, FilledByAnotherWriterLeavesNoGap) {
    const std::string small = m_dir + "/small";
    std::filesystem::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=24m") != 0) {
        const int error = errno;
        if (error == EPERM || error == EACCES) {
            GTEST_SKIP() << "mounting a small tmpfs is not permitted here (" << std::strerror(error)
                         << "); the full-volume run needs root";
        }
        FAIL() << "mounting a small tmpfs on " << small << " failed: " << std::strerror(error);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};

    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", true,
                                            {"--stream-rate", "1", "--fault", "endless-stream,count=1"}));
    ASSERT_EQ(SetStatisticsTime(2, 600.0f), 0);
    ASSERT_EQ(SetFileMode(2, 1, 0), 0);
    ASSERT_EQ(SetFileName(0, 2, 1, "filled"), 0);
    ASSERT_EQ(SetFilePath(0, 2, small.c_str()), 0);
    ASSERT_EQ(SetMaxFileSize(0, 0, 512, 100), 0);
    ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    const std::size_t logged = ReadFileText("log.txt").size();
    ASSERT_EQ(StartTask(2), 0);
    const std::string path = small + "/filled_s0.dat";
    ASSERT_TRUE(plrn::test::WaitUntil(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(path, ec) > kMiB && !ec;
        },
        60s));

    // The other writer: everything that is left.
    const std::string filler = small + "/filler";
    {
        std::FILE* f = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::vector<char> chunk(64 * 1024, 'x');
        while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
        }
        std::fclose(f);
    }
    const std::string failed = "Data file " + path + " write Error: No space left on device";
    // Room again once the failure was logged (or after a while).
    plrn::test::WaitUntil([&] { return ReadFileText("log.txt").find(failed, logged) != std::string::npos; },
                          5s);
    std::filesystem::remove(filler);
    ASSERT_TRUE(WaitIdle(120s));
    EXPECT_EQ(IsOutOfDiskSpace(), 1);
    m_sim.Stop();
    const auto file = ReadFileBytes(path);
    const auto sent = ReadFileBytes(m_stream);
    EXPECT_GE(file.size(), kMiB);
    EXPECT_TRUE(IsPrefix(file, sent)) << file.size() << " bytes in the file, " << sent.size() << " sent";
    const std::string log = ReadFileText("log.txt").substr(logged);
    EXPECT_NE(log.find(failed), std::string::npos) << log;
    EXPECT_NE(log.find("bytes received after the write error not written (" + path + ")"), std::string::npos)
        << log;
}

}  // namespace
