#include <gtest/gtest.h>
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
        m_dir = fs::temp_directory_path() / ("plrn_frame_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
    }
    void TearDown() override {
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }
    std::string ReadLog() {
        std::ifstream in(m_dir / "log.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path m_old, m_dir;
};
}  // namespace

TEST_F(InTempDir, LogLinesHaveTheTimeStampFormat) {
    EXPECT_EQ(plrn::WriteLog("first"), 0);
    EXPECT_EQ(plrn::WriteLogF("value %d", 7), 0);
    const std::string log = ReadLog();
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d:first\n\d\d:\d\d:\d\d\.\d\d\d:value 7\n)")))
        << log;
}

TEST_F(InTempDir, LogWithoutReadableWorkingDirectoryWritesNothing) {
    const fs::path gone = m_dir / "gone";
    fs::create_directories(gone);
    fs::current_path(gone);
    fs::remove(gone);
    EXPECT_EQ(plrn::WriteLog("lost"), -1);
    fs::current_path(m_dir);
    EXPECT_FALSE(fs::exists(m_dir / "log.txt"));
}

TEST_F(InTempDir, GuardTurnsExceptionsIntoStatusAndLogLine) {
    auto throwing = []() -> int { throw std::runtime_error("boom"); };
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
        char* t = plrn::AllocLibraryText(c.text, c.cap);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::string(t), c.expect);
        for (std::size_t i = c.expect.size(); i < c.cap; ++i) ASSERT_EQ(t[i], 0);
        plrn::FreeLibraryText(t);
    }
    plrn::FreeLibraryText(nullptr);
}
