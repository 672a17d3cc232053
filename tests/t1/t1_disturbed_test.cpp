// T1 runs of an instrument that is held up while they go on: the emulator
// stopped for 150 ms every 400 ms, or every core of the machine kept busy,
// over the USB and the UDP face. A frame whose bytes come in late is read
// on until it is whole: each run either ends by its own condition with every
// histogram equal to the emulator's truth and every frame in its file, or
// ends with a failure reason that names what was not read. Never its own
// end with a round missing.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Link.h"
#include "T1E2E.h"

using plrn::test::Link;
using plrn::test::ListFiles;
using plrn::test::ReadFileBytes;
using plrn::test::ReadFileText;
using namespace t1test;

namespace {

enum class Disturbance { Stalls, BusyCores };

struct DisturbedRow {
    Link link;
    Disturbance disturbance;
};

const char* DisturbanceName(Disturbance d) { return d == Disturbance::Stalls ? "Stalls" : "BusyCores"; }

void PrintTo(const DisturbedRow& r, std::ostream* os) {
    *os << plrn::test::LinkText(r.link) << DisturbanceName(r.disturbance);
}

// What holds the instrument up, from Start until Stop: the emulator's
// process stopped for 150 ms every 400 ms, or one spinning thread per core.
class Disturber {
public:
    ~Disturber() { Stop(); }

    void Start(Disturbance d, pid_t sim) {
        if (d == Disturbance::Stalls) {
            m_threads.emplace_back([this, sim] {
                while (!m_stop.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    if (m_stop.load()) break;
                    ::kill(sim, SIGSTOP);
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    ::kill(sim, SIGCONT);
                    m_stalls.fetch_add(1);
                }
            });
            return;
        }
        // At the lowest priority: the cores are never idle, yet the tests
        // that run beside this one keep their pace.
        cpu_set_t usable;
        CPU_ZERO(&usable);
        const unsigned cores = ::sched_getaffinity(0, sizeof usable, &usable) == 0
                                   ? static_cast<unsigned>(CPU_COUNT(&usable))
                                   : std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            m_threads.emplace_back([this] {
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
                volatile std::uint64_t spin = 0;
                while (!m_stop.load(std::memory_order_relaxed)) spin = spin + 1;
            });
    }

    void Stop() {
        m_stop.store(true);
        for (std::thread& t : m_threads) t.join();
        m_threads.clear();
    }

    int Stalls() const { return m_stalls.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_stalls{0};
    std::vector<std::thread> m_threads;
};

class T1Disturbed : public T1E2EFixture, public ::testing::WithParamInterface<DisturbedRow> {
protected:
    // The library's log.txt of this case alone, in the test's folder.
    T1Disturbed() : T1E2EFixture({.prefix = "plrn-t1-disturbed", .workIn = true}) {}
};

// RQ5080, channels 1 to 4, rounds of 100 ms, raw frames: 6 s with the
// emulator stopped now and then, 3 s with the cores busy.
TEST_P(T1Disturbed, EveryRoundIsCountedOrTheRunFails) {
    const DisturbedRow row = GetParam();
    constexpr int kChannels = 4;
    ASSERT_NO_FATAL_FAILURE(Start("RQ5080,serial=1a2b", row.link == Link::Usb, {"--rate", "2e6"}));
    const int rounds = row.disturbance == Disturbance::Stalls ? 60 : 30;
    ASSERT_NO_FATAL_FAILURE(
        Configure(1, static_cast<float>(rounds) / 10.0f, 0.1f, 4000000000ull, (1 << kChannels) - 1));
    ASSERT_EQ(StartTask(1), 0);
    Disturber disturber;
    disturber.Start(row.disturbance, m_sim.Pid());
    const bool ended = plrn::test::WaitUntil([] { return IsTaskCompleted() == 0; }, plrn::test::kRunWait);
    disturber.Stop();
    ASSERT_TRUE(ended) << "still running after " << plrn::test::kRunWait.count() << " s";
    m_sim.Stop();  // its files are complete

    int reason = -1;
    std::uint64_t detail = 0;
    ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
    const std::string log = ReadFileText("log.txt");
    std::cout << "run ended with reason " << reason << " after " << disturber.Stalls() << " stalls"
              << std::endl;
    // The file holds the frames taken, each whole, as the instrument sent
    // them: all of them when the run ended by its condition.
    const std::size_t frameBytes = kBins * 4 + 8;
    const auto sent = ReadFileBytes(m_stream);
    const auto files = ListFiles(m_data);
    ASSERT_EQ(files.size(), 1u);
    const auto file = ReadFileBytes(m_data + "/" + files[0]);
    ASSERT_EQ(file.size() % frameBytes, 0u);
    ASSERT_LE(file.size(), sent.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), sent.begin()));
    const auto truth = ReadTruth(m_truth);
    const std::size_t taken = file.size() / frameBytes;
    if (reason == PLRN_RUN_END_CONDITION) {
        EXPECT_EQ(taken, truth.size());
        EXPECT_EQ(truth.size(), static_cast<std::size_t>(kChannels * rounds));
        EXPECT_EQ(ReadStatus().rounds, rounds);
    } else {
        // A failure that says what it is, and the frame it could not take.
        EXPECT_TRUE(reason == PLRN_RUN_END_TRANSFER_FAILED || reason == PLRN_RUN_END_INSTRUMENT_LOST ||
                    reason == PLRN_RUN_END_NOT_READY)
            << reason;
        std::cout << log.substr(log.size() > 2000 ? log.size() - 2000 : 0) << std::endl;
    }
    // Every channel holds the frames taken, each once.
    const std::vector<TruthFrame> first(truth.begin(), truth.begin() + static_cast<std::ptrdiff_t>(taken));
    const ExpectedRun e = ExpectedFromTruth(first, kBins);
    std::vector<std::uint64_t> h(kBins);
    for (const auto& [key, sums] : e.sums) {
        ASSERT_EQ(GetT1Data(0, static_cast<unsigned>(key.second), h.data()), 0);
        EXPECT_TRUE(h == sums) << "channel " << key.second;
    }
}

std::vector<DisturbedRow> Rows() {
    std::vector<DisturbedRow> rows;
    for (Link link : {Link::Usb, Link::Udp})
        for (Disturbance d : {Disturbance::Stalls, Disturbance::BusyCores}) rows.push_back({link, d});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, T1Disturbed, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<DisturbedRow>& info) {
                             return std::string(plrn::test::LinkText(info.param.link)) +
                                    DisturbanceName(info.param.disturbance);
                         });

}  // namespace
