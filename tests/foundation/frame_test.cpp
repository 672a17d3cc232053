/*
 * Tests the log writer, the guard that turns exceptions into a status, and the allocator of
 * zero-padded text. The log tests run in InTempDir, which moves the process into a fresh folder so
 * that the log.txt written relative to the working directory lands there, and ReadLog reads that
 * file back whole, or empty when it is missing. SetUp saves the old directory, clears and
 * recreates a folder named from the process id and the test name, then enters it; TearDown leaves
 * it before deleting it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

#include "PlrnLog.h"
#include "PlrnText.h"
#include "exports/PlrnExportFrame.h"

namespace fs = std::filesystem;

namespace {
// Runs a test body inside a fresh working directory.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        m_old = fs::current_path();
        // The process id and the test name keep concurrent test processes and separate tests
        // apart; remove_all first clears a folder left behind by an earlier process with the same
        // id and name.
        m_dir = fs::temp_directory_path() / ("plrn_frame_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
    }
    void TearDown() override {
        // Returning first means the next test never starts from a deleted directory.
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }
    std::string ReadLog() {
        std::ifstream in(m_dir / "log.txt");
        // The extra parentheses keep this from parsing as a function declaration.
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path m_old, m_dir;
};
}  // namespace

TEST_F(InTempDir, LogLinesHaveTheTimeStampFormat) {
    EXPECT_EQ(plrn::WriteLog("first"), 0);
    EXPECT_EQ(plrn::WriteLogF("value %d", 7), 0);
    const std::string log = ReadLog();
    // regex_match must cover the whole file: exactly two lines, each a time of hours, minutes,
    // seconds and milliseconds, a colon and the message, with WriteLogF formatting its arguments
    // printf-style.
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d:first\n\d\d:\d\d:\d\d\.\d\d\d:value 7\n)")))
        << log;
}

TEST_F(InTempDir, LogWithoutReadableWorkingDirectoryWritesNothing) {
    // The folder is deleted while it is still the working directory, so no log.txt can be opened
    // there; the writer must answer -1, and back in m_dir no file may have appeared.
    const fs::path gone = m_dir / "gone";
    fs::create_directories(gone);
    fs::current_path(gone);
    fs::remove(gone);
    EXPECT_EQ(plrn::WriteLog("lost"), -1);
    fs::current_path(m_dir);
    EXPECT_FALSE(fs::exists(m_dir / "log.txt"));
}

// A log.txt that is no regular file is left alone: the library's threads
// never block on a FIFO (whose buffer fills), nothing is made through a
// dangling link, and a link to a regular file is followed.
TEST_F(InTempDir, LogThatIsNoRegularFileIsLeftAlone) {
    fs::create_directories(m_dir / "elsewhere");
    {
        ASSERT_EQ(::mkfifo("log.txt", 0600), 0);
        // A reader that never reads keeps what is written: more than the
        // FIFO's buffer holds, and a writer that waits would hang here.
        const int reader = ::open("log.txt", O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        // 64 lines of 4096 bytes make 256 KiB, so a writer that blocked on the full FIFO would
        // never return.
        const std::string line(4096, 'x');
        for (int i = 0; i < 64; ++i) EXPECT_EQ(plrn::WriteLog(line), -1);
        ::close(reader);
        fs::remove("log.txt");
    }
    {
        // The link names a file that does not exist; the writer must refuse rather than create
        // that file through the link.
        fs::create_symlink(m_dir / "elsewhere" / "made", "log.txt");
        EXPECT_EQ(plrn::WriteLog("through a dangling link"), -1);
        EXPECT_FALSE(fs::exists(m_dir / "elsewhere" / "made"));
        fs::remove("log.txt");
    }
    {
        fs::create_directory("log.txt");
        EXPECT_EQ(plrn::WriteLog("into a folder"), -1);
        fs::remove("log.txt");
    }
    {
        // The new line must be appended after the existing text, and log.txt must still be the
        // link afterwards rather than a file that replaced it.
        std::ofstream(m_dir / "elsewhere" / "real.txt") << "kept\n";
        fs::create_symlink(m_dir / "elsewhere" / "real.txt", "log.txt");
        EXPECT_EQ(plrn::WriteLog("through a link"), 0);
        EXPECT_TRUE(fs::is_symlink("log.txt"));
        std::ifstream in(m_dir / "elsewhere" / "real.txt");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.rfind("kept\n", 0), 0u) << text;
        EXPECT_NE(text.find(":through a link\n"), std::string::npos) << text;
    }
}

TEST_F(InTempDir, GuardTurnsExceptionsIntoStatusAndLogLine) {
    auto throwing = []() -> int { throw std::runtime_error("boom"); };
    // GuardedCall returns the callable's own value, or the given status when it throws; bad_alloc
    // is logged as out of memory instead of its what() text.
    EXPECT_EQ(plrn::GuardedCall<int>("SomeExport", 4098, throwing), 4098);
    auto alloc = []() -> int { throw std::bad_alloc(); };
    EXPECT_EQ(plrn::GuardedCall<int>("OtherExport", 4115, alloc), 4115);
    auto fine = []() -> int { return 0; };
    EXPECT_EQ(plrn::GuardedCall<int>("Fine", 4098, fine), 0);
    const std::string log = ReadLog();
    EXPECT_NE(log.find(":SomeExport: exception: boom\n"), std::string::npos) << log;
    EXPECT_NE(log.find(":OtherExport: out of memory\n"), std::string::npos) << log;
}

TEST(LibraryText, CutToFitWithTerminatingZero) {
    struct Case {
        std::string text;
        std::size_t cap;
        std::string expect;
    };
    const Case cases[] = {
        {"", 64, ""},
        {"abc", 64, "abc"},
        {std::string(63, 'x'), 64, std::string(63, 'x')},
        {std::string(64, 'y'), 64, std::string(63, 'y')},
        {std::string(1000, 'z'), 256, std::string(255, 'z')},
    };
    for (const Case& c : cases) {
        // Text longer than cap minus one is cut so the zero still fits: 64 'y' with cap 64 keeps
        // 63, and the loop checks that every byte after the text up to cap is zero.
        char* t = plrn::AllocLibraryText(c.text, c.cap);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::string(t), c.expect);
        for (std::size_t i = c.expect.size(); i < c.cap; ++i) ASSERT_EQ(t[i], 0);
        plrn::FreeLibraryText(t);
    }
    plrn::FreeLibraryText(nullptr);
}
