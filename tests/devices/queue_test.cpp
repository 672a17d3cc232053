// The transport's block queue: a log line once past half of its bound and
// once when it has drained again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "FakeDriver.h"
#include "TempDir.h"

namespace plrn::test {
namespace {

// Counts the occurrences of `what` in `text`. Each search restarts one byte past the last hit, so
// overlapping matches are each counted.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class QueueLog : public ::testing::Test {
protected:
    // The working directory moves into the fresh temporary directory, which is where Log() reads
    // log.txt from. TearDown puts the old directory back, so later tests are not affected.
    void SetUp() override {
        m_old = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
    }
    void TearDown() override { std::filesystem::current_path(m_old); }
    // Returns the whole log file. If the file does not exist yet, the failed stream yields an
    // empty string.
    std::string Log() const {
        std::ifstream in(m_dir.path() + "/log.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void Push(FakeDriver& d, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) d.PushBlock(m_block);
    }

    TempDir m_dir{"plrn-queue"};
    std::filesystem::path m_old;
    KvtmDataPtr m_block = std::make_shared<KvtmData>(0, 16);
    const std::string m_half = "Data queue more than half full";
    const std::string m_drained = "Data queue drained";
};

TEST_F(QueueLog, HalfFullAndDrainedAreSaidOnceEach) {
    FakeDriver d;
    constexpr std::size_t kHalf = CPlrnDeviceDriver::kQueueBound / 2;
    // Exactly half the bound is not yet past half; AQueueUpToHalfSaysNothing shows this stays
    // silent.
    Push(d, kHalf);
    KvtmDataPtr b;
    // Popping one first leaves kHalf - 1 blocks. The next two pushes then make kHalf + 1, which
    // with the counts in the expected text is 32768 - 1 + 2 = 32769.
    ASSERT_TRUE(d.PopBlock(b));
    Push(d, 2);  // half and one more
    EXPECT_EQ(Count(Log(), m_half), 1u) << Log();
    EXPECT_NE(Log().find("(32769 of 65536 blocks)"), std::string::npos) << Log();
    Push(d, 100);
    std::size_t popped = 0;
    while (d.PopBlock(b)) {
        ++popped;
        if (popped == 1) {
            EXPECT_EQ(Count(Log(), m_drained), 0u);
        }
    }
    // kHalf + 2 + 100 blocks were pushed in all. One was popped before, so kHalf + 101 remain.
    EXPECT_EQ(popped, kHalf + 101);
    EXPECT_FALSE(d.PopBlock(b, std::chrono::milliseconds(1)));
    EXPECT_EQ(Count(Log(), m_half), 1u) << Log();
    EXPECT_EQ(Count(Log(), m_drained), 1u) << Log();
    EXPECT_LT(Log().find(m_half), Log().find(m_drained));

    // A second time, ended by dropping the queue.
    Push(d, kHalf + 1);
    // Dropping the queue counts as draining: it logs the second drained line after the second
    // half-full line.
    EXPECT_EQ(d.ClearBlocks(), kHalf + 1);
    EXPECT_EQ(Count(Log(), m_half), 2u) << Log();
    EXPECT_EQ(Count(Log(), m_drained), 2u) << Log();
}

TEST_F(QueueLog, AQueueUpToHalfSaysNothing) {
    FakeDriver d;
    Push(d, CPlrnDeviceDriver::kQueueBound / 2);
    EXPECT_EQ(d.ClearBlocks(), CPlrnDeviceDriver::kQueueBound / 2);
    KvtmDataPtr b;
    EXPECT_FALSE(d.PopBlock(b));
    // The half message never appeared, so clearing the queue logs no drained line either.
    EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace plrn::test
