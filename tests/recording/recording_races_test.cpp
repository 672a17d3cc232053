// Recordings against plrnsim whose commands come close together: a stop
// right after the start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "RecordingTestUtil.h"
#include "SimRecording.h"
#include "plrnkvtm.h"
#include "recording/PlrnDataWords.h"

using namespace std::chrono_literals;
using plrntest::ReadFileBytes;

namespace {

class RecordingRaces : public plrntest::RecordingE2E {
protected:
    // Each run is stopped at once after its start; the collection time is
    // long, so only the stop ends it. The stop command must follow the start
    // command, the run must end promptly and its file must end with the
    // stream's end word. Repeated: the two commands race.
    void StopRightAfterStart(int type, int runs) {
        const bool ittr = type == 6;
        const std::string start = ittr ? "EB 90 B1 10" : "EB 90 B7 12";
        const std::string stop = ittr ? "EB 90 B1 00" : "EB 90 B7 02";
        for (int i = 0; i < runs; ++i) {
            const std::string name = "stop" + std::to_string(type) + "_" + std::to_string(i);
            ASSERT_NO_FATAL_FAILURE(Configure(type, 1, 600.0f, 1, name.c_str()));
            if (ittr) {
                ASSERT_EQ(SetITTREndMode(0, 0), 0);
            } else {
                ASSERT_EQ(SetTTTREndMode(0, 0), 0);
            }
            ASSERT_EQ(StartTask(static_cast<unsigned>(type)), 0);
            ASSERT_EQ(StopTask(), 0);
            // Ends with the end word of the stopped stream; a lost stop lets
            // it record its 10 minutes.
            ASSERT_TRUE(WaitIdle(60s)) << "run " << i << " of type " << type << " not ended by its stop";
            const auto data = ReadFileBytes(m_data + "/" + name + "_s0.dat");
            ASSERT_GE(data.size(), 8u) << name;
            EXPECT_TRUE(
                plrn::words::BlockEndsWithEndWord(data.data(), static_cast<std::int64_t>(data.size())))
                << name;
        }
        // In the instrument's requests every start is followed by a stop
        // before anything starts again.
        int started = 0, stopped = 0;
        bool open = false;
        for (const std::string& r : RequestsFrom(start)) {
            if (r == start) {
                EXPECT_FALSE(open) << "a start while the previous run still streams";
                open = true;
                ++started;
            } else if (r == stop && open) {
                open = false;
                ++stopped;
            }
        }
        EXPECT_EQ(started, runs);
        EXPECT_EQ(stopped, runs);
    }
};

TEST_F(RecordingRaces, StopRightAfterStartOverUdp) {
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", false, {"--stream-rate", "2"}));
    ASSERT_NO_FATAL_FAILURE(StopRightAfterStart(2, 8));
    ASSERT_NO_FATAL_FAILURE(StopRightAfterStart(6, 4));
}

TEST_F(RecordingRaces, StopRightAfterStartOverUsb) {
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", true, {"--stream-rate", "2"}));
    ASSERT_NO_FATAL_FAILURE(StopRightAfterStart(6, 8));
    ASSERT_NO_FATAL_FAILURE(StopRightAfterStart(2, 4));
}

}  // namespace
