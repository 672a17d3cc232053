#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RuntimeFakes.h"
#include "SimProcess.h"
#include "SysInfo.h"
#include "runtime/PlrnTickTimer.h"

namespace {

using plrn::test::WaitFor;
using namespace std::chrono_literals;

// Records every tick: the delta handed over and the clock when it came.
class Recorder : public plrn::PlrnSubscriber {
public:
    explicit Recorder(std::atomic<int>* sharedSeq = nullptr, bool advances = false)
        : m_seq(sharedSeq), m_advances(advances) {}
    void OnTimer(std::uint32_t ms) override {
        std::lock_guard<std::mutex> l(m_mutex);
        const int seq = m_seq ? (m_advances ? m_seq->fetch_add(1) + 1 : m_seq->load()) : 0;
        m_ticks.push_back({ms, plrn::MonotonicMs(), seq});
    }
    struct Tick {
        std::uint32_t delta;
        std::uint64_t at;
        int seq;
    };
    std::vector<Tick> Ticks() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_ticks;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_ticks.size();
    }

private:
    std::mutex m_mutex;
    std::vector<Tick> m_ticks;
    std::atomic<int>* m_seq;
    bool m_advances;
};

TEST(TickTimer, SummedDeltasFollowTheClock) {
    plrn::CPlrnTickTimer timer;
    Recorder r;
    timer.Subscribe(&r);
    // Collect ticks spanning at least 2 s.
    ASSERT_TRUE(WaitFor(
        [&] {
            auto t = r.Ticks();
            return t.size() >= 2 && t.back().at - t.front().at >= 2000;
        },
        30s));
    timer.Unsubscribe(&r);
    const auto ticks = r.Ticks();
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) sum += ticks[i].delta;
    const double span = static_cast<double>(ticks.back().at - ticks.front().at);
    ASSERT_GE(span, 2000.0);
    // The deltas hand over the real time that passed (5 % tolerance).
    EXPECT_LE(std::fabs(static_cast<double>(sum) - span), 0.05 * span) << "sum " << sum << " span " << span;
    // Roughly ten ticks a second, even on a loaded machine.
    EXPECT_GE(ticks.size(), 2000.0 / 100.0 / 4.0);
}

TEST(TickTimer, TwoSubscribersGetTheSameDeltaInEachTick) {
    plrn::CPlrnTickTimer timer;
    std::atomic<int> seq{0};
    Recorder first(&seq, true), second(&seq, false);
    timer.Subscribe(&first);
    timer.Subscribe(&second);
    timer.Subscribe(&second);  // listed once
    ASSERT_TRUE(WaitFor([&] { return second.Count() >= 8; }));
    timer.Unsubscribe(&second);
    timer.Unsubscribe(&first);
    std::map<int, std::uint32_t> byTick;
    for (const auto& t : first.Ticks()) byTick[t.seq] = t.delta;
    const auto other = second.Ticks();
    ASSERT_GE(other.size(), 8u);
    for (const auto& t : other) {
        ASSERT_TRUE(byTick.count(t.seq)) << "tick " << t.seq;
        EXPECT_EQ(byTick[t.seq], t.delta) << "tick " << t.seq;
    }
    // A duplicate subscription does not double the calls.
    EXPECT_EQ(other.size(), static_cast<std::size_t>(other.back().seq - other.front().seq + 1));
}

TEST(TickTimer, NothingArrivesAfterUnsubscribe) {
    plrn::CPlrnTickTimer timer;
    Recorder r, stranger;
    timer.Unsubscribe(&stranger);  // not listed: nothing changes
    timer.Unsubscribe(nullptr);
    timer.Subscribe(nullptr);
    timer.Subscribe(&r);
    ASSERT_TRUE(WaitFor([&] { return r.Count() >= 3; }));
    timer.Unsubscribe(&r);
    const std::size_t after = r.Count();
    EXPECT_EQ(timer.SubscriberCount(), 0u);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(r.Count(), after);
    EXPECT_EQ(stranger.Count(), 0u);
}

TEST(TickTimer, TeardownJoinsItsThreadPromptly) {
    plrn::test::StartAndJoinOneThread();  // runtime helpers (sanitizers) start with the first thread
    const int before = plrn::ProcessThreadCount();
    ASSERT_GT(before, 0);
    Recorder r;
    {
        auto timer = std::make_unique<plrn::CPlrnTickTimer>();
        EXPECT_TRUE(timer->ThreadStarted());
        timer->Subscribe(&r);
        ASSERT_TRUE(WaitFor([&] { return r.Count() >= 2; }));
        EXPECT_EQ(plrn::ProcessThreadCount(), before + 1);
        const auto start = std::chrono::steady_clock::now();
        timer.reset();  // destroyed while subscribed and between ticks
        // Generous bound: the thread is woken, not left to its sleep.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    // A joined thread may stay listed a moment longer.
    EXPECT_TRUE(WaitFor([&] { return plrn::ProcessThreadCount() == before; }, 2s))
        << plrn::ProcessThreadCount() << " threads, " << before << " before";
    const std::size_t after = r.Count();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(r.Count(), after);
}

TEST(TickTimer, ProcessTimerIsMadeOnceAndNotRemadeAfterTeardown) {
    plrn::CPlrnTickTimer* a = plrn::CPlrnTickTimer::GetInstance();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(plrn::CPlrnTickTimer::GetInstance(), a);
    plrn::CPlrnTickTimer::DestroyInstance();
    EXPECT_EQ(plrn::CPlrnTickTimer::GetInstance(), nullptr);
    plrn::CPlrnTickTimer::DestroyInstance();  // twice is harmless
}

}  // namespace
