// Live coincidence over USB against plrnsim while the other processors are
// busy: whatever the pace of the emulator's generator (behind its truth file,
// or asked for more than it can make), its USB face answers every transfer,
// cancel and control message, so each run ends with its own reason, the
// instrument stays connected and the next run starts. With the truth file,
// every event the emulator sent is counted, run by run; a truth file that is
// not read for a while holds back the stream only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "LibraryOnSim.h"
#include "plrnkvtm.h"

namespace {

using Singles = std::array<std::uint64_t, 16>;

// The processors this process may run on (its affinity, as taskset sets it).
unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Threads that keep every processor but one of those it may use busy while
// they live.
class BusyProcessors {
public:
    BusyProcessors() {
        const unsigned n = std::max(2u, UsableProcessors()) - 1;
        for (unsigned i = 0; i < n; ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyProcessors() {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }
    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The events per channel of the emulator's truth file ("E <channel> ..."
// lines), cut into runs of the given numbers of events, in order; the events
// after the last run in *rest.
std::vector<Singles> TruthPerRun(const std::string& path, const std::vector<std::uint64_t>& runEvents,
                                 std::uint64_t* rest) {
    std::vector<Singles> out(runEvents.size(), Singles{});
    std::ifstream in(path);
    std::size_t run = 0;
    std::uint64_t inRun = 0;
    *rest = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 3 || line[0] != 'E') continue;
        while (run < runEvents.size() && inRun == runEvents[run]) {
            ++run;
            inRun = 0;
        }
        if (run == runEvents.size()) {
            ++*rest;
            continue;
        }
        const int channel = std::stoi(line.substr(2));
        if (channel >= 0 && channel < 16) ++out[run][static_cast<std::size_t>(channel)];
        ++inRun;
    }
    return out;
}

// The emulator's truth file as a named pipe that a thread of the test reads,
// counting the events per channel, and stops reading while it is held.
class TruthPipe {
public:
    // Makes the pipe at `path` and opens its end (before the emulator opens
    // the other).
    bool Open(const std::string& path) {
        if (::mkfifo(path.c_str(), 0600) != 0) return false;
        m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) return false;
        m_reader = std::thread(&TruthPipe::ReadLoop, this);
        return true;
    }
    ~TruthPipe() { Close(); }
    void Hold(bool hold) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = hold;
        }
        m_changed.notify_all();
    }
    // Once the emulator has ended: the events read, per channel.
    Singles Close() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
            m_closing = true;
        }
        m_changed.notify_all();
        if (m_reader.joinable()) m_reader.join();
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return m_counts;
    }

private:
    void ReadLoop() {
        std::vector<char> buf(1 << 16);
        bool lineStart = true;
        int field = -1;  // the channel of an event line being read; -1 otherwise
        int channel = 0;
        for (;;) {
            bool closing;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_held; });
                closing = m_closing;
            }
            pollfd pfd{m_fd, POLLIN, 0};
            ::poll(&pfd, 1, 100);
            const ssize_t n = ::read(m_fd, buf.data(), buf.size());
            if (n == 0 && closing) return;  // the emulator has closed its end
            for (ssize_t i = 0; i < n; ++i) {
                const char ch = buf[static_cast<std::size_t>(i)];
                if (lineStart && ch == 'E') {
                    field = 0;
                    channel = 0;
                } else if (field == 0 && ch == ' ') {
                    field = 1;
                } else if (field == 1 && ch >= '0' && ch <= '9') {
                    channel = channel * 10 + (ch - '0');
                } else if (field == 1) {
                    if (channel < 16) ++m_counts[static_cast<std::size_t>(channel)];
                    field = -1;
                }
                lineStart = ch == '\n';
            }
        }
    }

    int m_fd = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_closing = false;
    Singles m_counts{};
};

struct LoadCase {
    const char* name;
    std::vector<std::string> emulator;  // arguments of the data model
    bool truth;                         // with the truth file, and every event checked against it
    int runs;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

const LoadCase kLoadCases[] = {
    // A VN48-16 at its default rates, 1.6 * 10^6 events a second.
    {"DefaultPaceWithItsTruthFile", {}, true, 5},
    // 6.4 * 10^7 events a second, more than the emulator makes.
    {"RateBeyondWhatTheEmulatorMakes", {"--rate", "4e6"}, false, 2},
};

constexpr int kStrategies = 64;

class LiveCoincidenceUnderLoad : public plrn::test::LibraryOnSimTest,
                                 public ::testing::WithParamInterface<LoadCase> {
protected:
    // One live run of 1 s with 64 strategies of channel pairs, no data file.
    static void SetUpRun() {
        ASSERT_EQ(DmtchInitialize(0, 0), 0);
        ASSERT_EQ(DmtchModeSelection(0, 0), 0);
        for (int id = 0; id < kStrategies; ++id) {
            int ch[] = {id % 16, (id % 16 + 1 + id / 16) % 16};
            ASSERT_EQ(DmtchAddStrategy(static_cast<unsigned>(id), ch, 2, 2, 0, 0, 0, 0), 0);
        }
        ASSERT_EQ(EnableTTTR(0, 0, 0xFFFF), 0);
        ASSERT_EQ(SetStatisticsTime(4, 1.0f), 0);
        ASSERT_EQ(SetFileMode(4, 0, 0), 0);
    }
    // After a run: it ended with its own reason, the instrument is still
    // connected, and *singles holds the channels' counts.
    static void ExpectOwnEndAndReadSingles(Singles* singles) {
        int reason = -1;
        std::uint64_t detail = 0;
        ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
        EXPECT_EQ(reason, PLRN_RUN_END_CONDITION) << "detail " << detail;
        EXPECT_TRUE(DevConnected(0));
        EXPECT_GT(DmtchGetStratgyCount(0), 0u);  // also refreshes what the channel count reads
        ASSERT_EQ(DmtchGetChlCount(singles->data()), 0);
    }
};

TEST_P(LiveCoincidenceUnderLoad, EveryRunEndsWithItsOwnReasonAndCountsWhatWasSent) {
    const LoadCase& c = GetParam();
    m_serial = 0x4816;
    std::vector<std::string> args = c.emulator;
    if (c.truth) args.insert(args.end(), {"--truth-out", m_truth});
    ASSERT_NO_FATAL_FAILURE(
        plrn::test::StartLibraryOnSim(m_sim, m_dir, "VN48-16,serial=4816", true, m_serial, args));

    std::vector<Singles> singles;
    {
        BusyProcessors busy;
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            ASSERT_NO_FATAL_FAILURE(SetUpRun());
            ASSERT_EQ(StartTask(4), 0) << "the instrument takes the next run";
            ASSERT_TRUE(WaitIdle());
            Singles s{};
            ASSERT_NO_FATAL_FAILURE(ExpectOwnEndAndReadSingles(&s));
            singles.push_back(s);
        }
    }
    if (!c.truth) return;

    m_sim.Stop();  // its truth file is whole once it has ended
    std::vector<std::uint64_t> runEvents;
    for (const Singles& s : singles) {
        std::uint64_t n = 0;
        for (std::uint64_t v : s) n += v;
        EXPECT_GT(n, 100000u) << "the stream ran";
        runEvents.push_back(n);
    }
    std::uint64_t rest = 0;
    const std::vector<Singles> truth = TruthPerRun(m_truth, runEvents, &rest);
    EXPECT_EQ(rest, 0u) << "events the emulator sent and no run counted";
    for (std::size_t run = 0; run < singles.size(); ++run)
        for (std::size_t ch = 0; ch < 16; ++ch)
            EXPECT_EQ(singles[run][ch], truth[run][ch]) << "run " << run << ", channel " << ch;
}

// The emulator's truth file not read for 8 s from the start of a run (longer
// than the library waits for a silent instrument): the stream waits for its
// file, while the instrument answers the library's transfers, cancels and
// commands; the run ends with its own reason once the file is read again,
// and counts every event of the truth.
TEST_F(LiveCoincidenceUnderLoad, ATruthFileNotReadHoldsBackTheStreamAlone) {
    m_serial = 0x4816;
    TruthPipe pipe;
    ASSERT_TRUE(pipe.Open(m_truth));
    ASSERT_NO_FATAL_FAILURE(plrn::test::StartLibraryOnSim(m_sim, m_dir, "VN48-16,serial=4816", true, m_serial,
                                                          {"--truth-out", m_truth}));
    ASSERT_NO_FATAL_FAILURE(SetUpRun());
    pipe.Hold(true);
    ASSERT_EQ(StartTask(4), 0);
    std::this_thread::sleep_for(std::chrono::seconds(8));  // the fault: nobody reads the file
    EXPECT_TRUE(DevConnected(0));
    pipe.Hold(false);
    ASSERT_TRUE(WaitIdle());
    Singles singles{};
    ASSERT_NO_FATAL_FAILURE(ExpectOwnEndAndReadSingles(&singles));
    m_sim.Stop();
    const Singles truth = pipe.Close();
    for (std::size_t ch = 0; ch < 16; ++ch) EXPECT_EQ(singles[ch], truth[ch]) << "channel " << ch;
    EXPECT_GT(std::accumulate(truth.begin(), truth.end(), std::uint64_t{0}), 100000u) << "the stream ran";
}

INSTANTIATE_TEST_SUITE_P(Emulator, LiveCoincidenceUnderLoad, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

}  // namespace
