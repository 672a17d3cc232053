// Recordings against plrnsim whose commands come close together: a stop
// right after the start, pauses and resumes back to back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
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

class RecordingRaces : public plrn::test::RecordingE2E {
protected:
    // The library's log.txt of this case alone, in the test's folder (shown
    // when the case fails).
    RecordingRaces() : RecordingE2E({.prefix = "plrn-races", .workIn = true}) {}

    // How the last run ended, for a failure's message.
    static std::string RunEnd() {
        int reason = -1;
        std::uint64_t detail = 0;
        const int status = GetRunEndReason(&reason, &detail);
        return "the run ended with reason " + std::to_string(reason) + " (detail " + std::to_string(detail) +
               ", status " + std::to_string(status) + "; its log below)";
    }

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

    // A recording split into 1 MiB segments, read at once when the library
    // reports it completed: the segments then hold every byte the emulator
    // sent, the end word last.
    void CompleteWhenReported(int type) {
        const std::string name = "done" + std::to_string(type);
        if (type == 4) {  // recorded for a later analysis
            ASSERT_EQ(DmtchInitialize(0, 0), 0);
            ASSERT_EQ(DmtchModeSelection(0, 1), 0);
            int channels[] = {0, 1};
            ASSERT_EQ(DmtchAddStrategy(1, channels, 2, 10, 0, 0, 0, 0), 0);
        }
        ASSERT_NO_FATAL_FAILURE(Configure(type, 1, 2.0f, 1, name.c_str(), 0, 1));
        ASSERT_EQ(SetTTTREndMode(0, 0), 0);
        ASSERT_EQ(StartTask(static_cast<unsigned>(type)), 0);
        ASSERT_TRUE(WaitIdle(120s));
        const auto atCompletion = Concatenated(Segments());
        m_sim.Stop();
        const auto sent = ReadFileBytes(m_stream);
        ASSERT_GE(Segments().size(), 2u);
        EXPECT_EQ(atCompletion.size(), sent.size());
        EXPECT_TRUE(atCompletion == sent);
        EXPECT_TRUE(Concatenated(Segments()) == sent);
    }

    // Ten pauses and resumes, each right after the other: every segment is
    // one stream of the instrument (head word first, end word last, none
    // empty) and the run after the last resume lasts its collection time.
    // The segments' bytes are appended to `all`. The pauses follow as soon
    // as the run receives (the data file shows its bytes only once the
    // writer hands them over, which a busy machine may put off past a short
    // collection time), and that time leaves a loaded scheduler room to
    // take the first pause before the first segment is over.
    void BackToBackPauses(const std::string& name, std::vector<std::uint8_t>& all) {
        constexpr auto kSegment = 2s;
        ASSERT_NO_FATAL_FAILURE(
            Configure(6, 1, std::chrono::duration<float>(kSegment).count(), 1, name.c_str()));
        ASSERT_EQ(SetITTREndMode(0, 0), 0);
        ASSERT_EQ(StartTask(6), 0);
        ASSERT_TRUE(plrn::test::WaitUntil(
            [] {
                std::uint64_t ms = 0;
                return GetCollectTimes(0, &ms) == 0 && ms > 0;
            },
            120s));
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(PauseTask(), 0) << i;
            ASSERT_EQ(ResumeTask(), 0) << i;
        }
        const auto resumed = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitIdle(120s));
        const auto last = std::chrono::steady_clock::now() - resumed;
        const std::string end = RunEnd();
        // Its collection time, not cut short. (The pauses and resumes are
        // queued: the library may still be working through them here, so
        // the upper bound only catches a run that never ends; a later
        // stream's end word taken for a pause's shows in the files below.)
        EXPECT_GE(last, kSegment * 9 / 10) << "the last segment was cut short; " << end;
        EXPECT_LT(last, 60s) << end;
        std::vector<std::string> files;
        for (const auto& f : Segments()) {
            if (f.rfind(name + "_s", 0) == 0) files.push_back(f);
        }
        ASSERT_EQ(files.size(), 11u) << end;
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i], name + "_s" + std::to_string(i) + ".dat");
            const auto data = ReadFileBytes(m_data + "/" + files[i]);
            ASSERT_GE(data.size(), 8u) << files[i];
            EXPECT_TRUE(plrn::words::IsIttrHeadWord(data.data())) << files[i];
            EXPECT_TRUE(
                plrn::words::BlockEndsWithEndWord(data.data(), static_cast<std::int64_t>(data.size())))
                << files[i];
            all.insert(all.end(), data.begin(), data.end());
        }
    }

    // Three such runs; together their files are what the emulator sent.
    void BackToBackPausesRepeated() {
        std::vector<std::uint8_t> all;
        for (int run = 0; run < 3; ++run) {
            ASSERT_NO_FATAL_FAILURE(BackToBackPauses("pp" + std::to_string(run), all)) << "run " << run;
        }
        m_sim.Stop();
        EXPECT_TRUE(all == ReadFileBytes(m_stream));
    }
};

// Over each link: runs of one type stopped at once, then of the other (each
// link starts with another type).
struct StopRuns {
    Link link;
    std::vector<std::pair<int, int>> typeAndRuns;
};
const StopRuns kStopRuns[] = {{Link::Usb, {{6, 8}, {2, 4}}}, {Link::Udp, {{2, 8}, {6, 4}}}};
void PrintTo(const StopRuns& row, std::ostream* os) {
    *os << plrn::test::LinkText(row.link);
    for (const auto& [type, runs] : row.typeAndRuns) *os << ", " << runs << " of type " << type;
}

class RecordingRacesStop : public RecordingRaces, public ::testing::WithParamInterface<StopRuns> {};

INSTANTIATE_TEST_SUITE_P(Links, RecordingRacesStop, ::testing::ValuesIn(kStopRuns),
                         plrn::test::LinkRowName<StopRuns>);

TEST_P(RecordingRacesStop, StopRightAfterStart) {
    const StopRuns& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        StartInstrument("RQ5040,serial=1a2b", row.link == Link::Usb, {"--stream-rate", "2"}));
    for (const auto& [type, runs] : row.typeAndRuns) ASSERT_NO_FATAL_FAILURE(StopRightAfterStart(type, runs));
}

// Over each link.
class RecordingRacesLink : public RecordingRaces, public ::testing::WithParamInterface<Link> {};

INSTANTIATE_TEST_SUITE_P(Links, RecordingRacesLink, PLRN_LINKS);

TEST_P(RecordingRacesLink, BackToBackPauses) {
    ASSERT_NO_FATAL_FAILURE(
        StartInstrument("RQ5040,serial=1a2b", GetParam() == Link::Usb, {"--stream-rate", "1"}));
    BackToBackPausesRepeated();
}

// Over each link, a T2 and a coincidence recording.
class RecordingDone : public RecordingRaces, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(RecordingDone, FilesAreCompleteWhenTheRunIsReportedDone) {
    const auto [usb, type] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", usb, {"--rate", "2e5"}));
    CompleteWhenReported(type);
}

INSTANTIATE_TEST_SUITE_P(LinksAndModes, RecordingDone,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(2, 4)));

// A T2 run over USB whose stop command the instrument takes at once but
// answers 2.5 s late (a busy bus): while the library waits for that answer,
// the client's polls still see the run, its file and its time so far, and
// the run then ends by its condition with every byte sent.
TEST_F(RecordingRaces, ARunWaitingForItsStopAnswerStillAnswersPolls) {
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", true, {"--rate", "2e5"}));
    ASSERT_NO_FATAL_FAILURE(Configure(2, 1, 0.5f, 1, "late"));
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    ASSERT_EQ(StartTask(2), 0);
    ASSERT_TRUE(plrn::test::WaitUntil([] {
        std::uint64_t ms = 0;
        return GetCollectTimes(0, &ms) == 0 && ms > 100;
    }));
    // The next OUT transfer is the stop at the end of the collection time.
    ASSERT_TRUE(m_sim.WriteLine("usb-fault 1a2b out-late,count=1,after=2500"));
    ASSERT_TRUE(plrn::test::WaitUntil(
        [&] {
            const auto requests = RequestsFrom("EB 90 B7 12");
            return std::find(requests.begin(), requests.end(), "EB 90 B7 02") != requests.end();
        },
        60s));
    // The instrument has the stop; its answer is 2.5 s away.
    char* name = GetFileName(0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "late_s0.dat");
    FreeFileNameStr(name);
    std::uint64_t ms = 0;
    EXPECT_EQ(GetCollectTimes(0, &ms), 0);
    EXPECT_GT(ms, 100u);
    EXPECT_NE(IsTaskCompleted(), 0);
    ASSERT_TRUE(WaitIdle(120s));
    int reason = -1;
    ASSERT_EQ(GetRunEndReason(&reason, nullptr), 0);
    EXPECT_EQ(reason, PLRN_RUN_END_CONDITION);
    m_sim.Stop();
    EXPECT_TRUE(ReadFileBytes(m_data + "/late_s0.dat") == ReadFileBytes(m_stream));
}

}  // namespace
