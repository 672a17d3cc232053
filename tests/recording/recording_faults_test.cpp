// Recordings against plrnsim when the instrument's streams go wrong: lost
// stream ends, a stream that goes on past its stop, lost datagrams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Link.h"
#include "RecordingTestUtil.h"
#include "SimRecording.h"
#include "plrnkvtm.h"
#include "recording/PlrnDataWords.h"

using namespace std::chrono_literals;
using plrn::test::Link;
using plrn::test::ReadFileBytes;

namespace {

class RecordingFaults : public plrn::test::RecordingE2E {
protected:
    // The instrument's streams end without their end word: a T2 and an
    // ITTR-T run each end by the end-word bound after the stop, as a
    // transfer failure (the end of the stream never came), and their files
    // hold every byte the emulator sent, the tail still gathered at the end
    // included, closed with an end word of the library's.
    void LostEndWordKeepsEveryByte() {
        std::vector<std::uint8_t> joined;
        for (const int type : {2, 6}) {
            const std::string name = "lost" + std::to_string(type);
            ASSERT_NO_FATAL_FAILURE(Configure(type, 1, 0.3f, 1, name.c_str()));
            if (type == 6) {
                ASSERT_EQ(SetITTREndMode(0, 0), 0);
            } else {
                ASSERT_EQ(SetTTTREndMode(0, 0), 0);
            }
            const std::size_t logged = plrn::test::ReadFileText("log.txt").size();
            ASSERT_EQ(StartTask(static_cast<unsigned>(type)), 0);
            ASSERT_TRUE(WaitIdle(120s)) << type;
            int reason = -1;
            std::uint64_t detail = 99;
            ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
            EXPECT_EQ(reason, PLRN_RUN_END_TRANSFER_FAILED) << type;
            EXPECT_EQ(detail, 0u) << type;
            const std::string log = plrn::test::ReadFileText("log.txt").substr(logged);
            EXPECT_NE(log.find("no end of data from the instrument in time"), std::string::npos) << log;
            auto data = ReadFileBytes(m_data + "/" + name + "_s0.dat");
            ASSERT_GT(data.size(), 1000u) << type;
            EXPECT_TRUE(
                plrn::words::BlockEndsWithEndWord(data.data(), static_cast<std::int64_t>(data.size())))
                << type;
            joined.insert(joined.end(), data.begin(), data.end() - 4);
        }
        m_sim.Stop();
        const auto sent = ReadFileBytes(m_stream);
        EXPECT_EQ(joined.size(), sent.size());
        EXPECT_TRUE(joined == sent);
    }

    // The instrument streams on past its stop (its stop commands are
    // ignored), so the next run's start finds the old stream still coming
    // and no head of its own: none of those bytes reaches the next run's
    // file, and one log line names them and the file.
    void StaleStreamIsDropped() {
        ASSERT_NO_FATAL_FAILURE(Configure(2, 1, 0.3f, 1, "endless"));
        ASSERT_EQ(SetTTTREndMode(0, 0), 0);
        ASSERT_EQ(StartTask(2), 0);
        ASSERT_TRUE(WaitIdle(120s));
        ASSERT_NO_FATAL_FAILURE(Configure(2, 1, 0.3f, 1, "next"));
        ASSERT_EQ(SetTTTREndMode(0, 0), 0);
        ASSERT_EQ(StartTask(2), 0);
        ASSERT_TRUE(WaitIdle(120s));
        const std::string path = m_data + "/next_s0.dat";
        const auto data = ReadFileBytes(path);
        EXPECT_TRUE(data.empty() || plrn::words::IsStreamHead(data.data(), plrn::words::kT2HeadWord))
            << data.size() << " bytes of the old stream written";
        const std::string log = plrn::test::ReadFileText("log.txt");
        const std::string line = " bytes before the stream's head dropped as stale (" + path + ")";
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
};

// Over each link.
class RecordingFaultsLink : public RecordingFaults, public ::testing::WithParamInterface<Link> {
protected:
    // The instrument with `fault`, its stream one unit per step.
    void StartWithFault(const char* fault) {
        ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", GetParam() == Link::Usb,
                                                {"--stream-rate", "1", "--fault", fault}));
    }
};

INSTANTIATE_TEST_SUITE_P(Links, RecordingFaultsLink, PLRN_LINKS);

TEST_P(RecordingFaultsLink, LostEndWordKeepsEveryByte) {
    ASSERT_NO_FATAL_FAILURE(StartWithFault("no-end-word"));
    LostEndWordKeepsEveryByte();
}

TEST_P(RecordingFaultsLink, StaleStreamIsDropped) {
    ASSERT_NO_FATAL_FAILURE(StartWithFault("endless-stream,count=1"));
    StaleStreamIsDropped();
}

// Datagrams of a package stream lost and reordered on the way: the run
// still ends with the stream's end word, and log.txt has one line with the
// counts.
TEST_F(RecordingFaults, DatagramLossIsLogged) {
    m_serial = 0x48;
    ASSERT_NO_FATAL_FAILURE(
        StartInstrument("VN48-4,serial=48", false,
                        {"--stream-rate", "4", "--fault", "drop-datagram,skip=10,every=50,count=3", "--fault",
                         "reorder-datagram,skip=25,every=50,count=2"}));
    const std::size_t logged = plrn::test::ReadFileText("log.txt").size();
    ASSERT_NO_FATAL_FAILURE(Configure(2, 1, 0.5f, 1, "gaps"));
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    ASSERT_EQ(StartTask(2), 0);
    ASSERT_TRUE(WaitIdle(120s));
    const auto data = ReadFileBytes(m_data + "/gaps_s0.dat");
    ASSERT_GE(data.size(), 4u);
    EXPECT_TRUE(plrn::words::BlockEndsWithEndWord(data.data(), static_cast<std::int64_t>(data.size())));
    const std::string log = plrn::test::ReadFileText("log.txt").substr(logged);
    EXPECT_NE(log.find("UDP package stream ended: 3 datagrams missing, 2 out of order ("), std::string::npos)
        << log;
}

}  // namespace
