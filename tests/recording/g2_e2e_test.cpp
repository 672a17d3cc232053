// The second-order correlation recording (task type 8) through the exports
// against plrnsim: T2-named files holding the emulator's stream, split by
// size only, no data for the g2 exports, modest memory, and the instrument
// stopped on every end of the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LibraryOnSim.h"
#include "Link.h"
#include "RecordingTestUtil.h"
#include "SimProcess.h"
#include "plrnkvtm.h"
#include "recording/PlrnDataWords.h"

using plrn::test::Link;
using plrn::test::ListFiles;
using plrn::test::MatchesStampedName;
using plrn::test::ReadFileBytes;

namespace {

constexpr std::size_t kMiB = 1 << 20;

// Peak resident memory of this process in bytes.
std::size_t PeakResidentBytes() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmHWM:") {
            std::size_t kb = 0;
            in >> kb;
            return kb * 1024;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

class G2E2E : public plrn::test::LibraryOnSimTest {
protected:
    void Start(const std::vector<std::string>& extra, bool usb = true) {
        StartInstrument("RQ5040,serial=1a2b", usb, extra);
    }
    // A g2 run of device 0: `fileMode`, a time split asked for (the g2
    // recording ignores it) and files of at most `mib` MiB.
    void Configure(int fileMode, float seconds, int mib, const char* name = "") {
        ASSERT_EQ(SetStatisticsTime(8, seconds), 0);
        ASSERT_EQ(SetFileMode(8, fileMode, 0), 0);
        ASSERT_EQ(SetFileName(0, 8, name[0] != '\0' ? 1 : 0, name), 0);
        ASSERT_EQ(SetFilePath(0, 8, m_data.c_str()), 0);
        ASSERT_EQ(SetMaxFileSize(0, 2, mib, 100), 0);
        ASSERT_EQ(EnableG2(0, 0, 0xF), 0);
    }
    // Times `request` was logged from the run's start command on (the stop
    // commands of every mode that go out before a run are not counted).
    std::size_t Logged(const std::string& request) {
        std::size_t n = 0;
        bool started = false;
        for (const auto& line : plrn::test::ReadLines(m_log)) {
            started = started || line.find("EB 90 B7 12") != std::string::npos;
            if (started) n += line.find(request) != std::string::npos;
        }
        return n;
    }
    std::vector<std::string> Segments() {
        auto files = ListFiles(m_data);
        std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
            auto idx = [](const std::string& s) { return std::atoi(s.c_str() + s.rfind("_s") + 2); };
            return idx(a) < idx(b);
        });
        return files;
    }
};

// Over each link.
class G2E2ELink : public G2E2E, public ::testing::WithParamInterface<Link> {};

INSTANTIATE_TEST_SUITE_P(Links, G2E2ELink, PLRN_LINKS);

TEST_P(G2E2ELink, RecordsTheT2StreamIntoT2NamedFiles) {
    ASSERT_NO_FATAL_FAILURE(Start({"--rate", "2e5", "--stream-rate", "6"}, GetParam() == Link::Usb));
    ASSERT_EQ(SetTimeWindowRes(0, 6), 0);
    ASSERT_NO_FATAL_FAILURE(Configure(1, 1.5f, 1));
    ASSERT_EQ(StartTask(8), 0);
    int status = -1, p = 0, q = 0;
    ASSERT_TRUE(plrn::test::WaitUntil(
        [&] {
            EXPECT_EQ(GetG2Data(0, 0), 4100);
            EXPECT_EQ(GetG2Status(&p, 0, &q, &status), 0);
            EXPECT_EQ(status, 0);
            return IsTaskCompleted() == 0;
        },
        plrn::test::kRunWait));
    m_sim.Stop();
    EXPECT_EQ(GetG2Data(0, 3), 4100);
    // No g2 working set: far below the 512 MB of bar data a code of 6 would
    // have asked for.
    EXPECT_LT(PeakResidentBytes(), 100 * kMiB);

    const auto files = Segments();
    ASSERT_GE(files.size(), 2u);
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(MatchesStampedName(files[i], "RQ5040_S1a2b_T2_16ps_", "_s" + std::to_string(i) + ".dat"))
            << files[i];
        const auto b = ReadFileBytes(m_data + "/" + files[i]);
        if (i + 1 < files.size()) {
            EXPECT_GT(b.size(), kMiB) << "split by size, not by time";
        }
        joined.insert(joined.end(), b.begin(), b.end());
    }
    const auto sent = ReadFileBytes(m_stream);
    EXPECT_GT(sent.size(), kMiB);
    EXPECT_TRUE(joined == sent) << joined.size() << " of " << sent.size();
    EXPECT_EQ(Logged("EB 90 B7 12"), 1u);
    EXPECT_EQ(Logged("EB 90 B7 02"), 1u);
}

TEST_F(G2E2E, TextModeLeavesAnEmptyTextFile) {
    ASSERT_NO_FATAL_FAILURE(Start({"--stream-rate", "2"}));
    ASSERT_NO_FATAL_FAILURE(Configure(2, 0.3f, 512));
    ASSERT_EQ(StartTask(8), 0);
    ASSERT_TRUE(WaitIdle());
    const auto files = ListFiles(m_data);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(MatchesStampedName(files[0], "RQ5040_S1a2b_T2_16ps_", "_s0.txt")) << files[0];
    EXPECT_TRUE(ReadFileBytes(m_data + "/" + files[0]).empty());
}

// A write that fails ends the run; the instrument is stopped and the
// library returns to idle.
TEST_F(G2E2E, FailedWriteStopsTheInstrument) {
    ASSERT_NO_FATAL_FAILURE(Start({"--stream-rate", "8"}));
    ASSERT_NO_FATAL_FAILURE(Configure(1, 30.0f, 512, "full"));
    std::filesystem::create_symlink("/dev/full", m_data + "/full_s0.dat");
    ASSERT_EQ(StartTask(8), 0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Logged("EB 90 B7 02"), 1u);
    EXPECT_EQ(ListFiles(m_data), std::vector<std::string>{"full_s0.dat"});
}

// A folder that disappears: the disk rule (whose query now fails) stops the
// instrument at each block, the next file change fails and ends the run.
TEST_F(G2E2E, LostFolderStopsTheInstrument) {
    ASSERT_NO_FATAL_FAILURE(Start({"--stream-rate", "4"}));
    ASSERT_NO_FATAL_FAILURE(Configure(1, 30.0f, 1, "gone"));
    ASSERT_EQ(StartTask(8), 0);
    ASSERT_TRUE(plrn::test::WaitUntil([&] { return Logged("EB 90 B7 12") == 1; }, plrn::test::kRunWait));
    std::filesystem::remove_all(m_data);
    ASSERT_TRUE(WaitIdle());
    EXPECT_GE(Logged("EB 90 B7 02"), 1u);
    EXPECT_EQ(IsOutOfDiskSpace(), 1);
}

}  // namespace
