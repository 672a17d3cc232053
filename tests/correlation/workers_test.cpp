// The worker threads of a correlator array: they sleep while their queues
// are empty, handle everything queued before a stop, start only once, and
// work on no more processors than the process may use.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CorrelationTestUtil.h"
#include "SimProcess.h"
#include "correlation/PlrnCorrelatorArray.h"
#include "correlation/PlrnPairLanes.h"

namespace plrncrtn {
namespace {

std::set<int> ThreadIds() {
    std::set<int> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ids.insert(std::stoi(e->d_name));
        closedir(d);
    }
    return ids;
}

struct ThreadStat {
    char state = '?';
    unsigned long long cpuTicks = 0;  // user + system
};

ThreadStat StatOf(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    ThreadStat s;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return s;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    rest >> s.state;
    for (int k = 4; k <= 13; ++k) rest >> field;  // fields 4..13
    unsigned long long utime = 0, stime = 0;
    rest >> utime >> stime;
    s.cpuTicks = utime + stime;
    return s;
}

std::vector<StrategySpec> TwelveStrategies() {
    std::vector<StrategySpec> specs;
    for (int id = 1; id <= 12; ++id) specs.push_back({id, {0, 1 + (id - 1) % 7}, 100, 16, 0, 0, 0});
    return specs;
}

TEST(CorrelatorWorkers, IdleWorkersSleepOnTheirQueues) {
    plrn::test::StartAndJoinOneThread();
    const std::set<int> before = ThreadIds();
    CorrelatorArray array;
    ASSERT_EQ(array.Build(TwelveStrategies()), 12);
    ASSERT_EQ(array.StartWorkers(), 0);
    // The singles counter and one per group; a group per worker at most, or
    // as many as twelve pairs counted side by side need (eight to a group).
    const std::size_t threads = array.GroupCount() + 1;
    EXPECT_GE(array.GroupCount(), 1u);
    EXPECT_LE(array.GroupCount(), std::max<std::size_t>(2, static_cast<std::size_t>(array.Pool().Permits())));
    EXPECT_EQ(array.Pool().ThreadCount(), threads);
    std::vector<int> workers;
    for (int tid : ThreadIds())
        if (!before.count(tid)) workers.push_back(tid);
    ASSERT_EQ(workers.size(), threads);

    // Every worker reaches the sleeping state, and stays there without
    // using processor time.
    auto allAsleep = [&] {
        for (int tid : workers)
            if (StatOf(tid).state != 'S') return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!allAsleep() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(allAsleep());
    unsigned long long ticks = 0;
    for (int tid : workers) ticks += StatOf(tid).cpuTicks;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    unsigned long long later = 0;
    for (int tid : workers) later += StatOf(tid).cpuTicks;
    EXPECT_EQ(later, ticks);

    // Data wakes them.
    const auto block = plrn::test::Bytes(
        {plrn::test::T2Event(0, 1000), plrn::test::T2Event(1, 1010), plrn::test::T2Event(1, 2000)});
    EXPECT_EQ(array.Dispatch(block.data(), static_cast<std::int32_t>(block.size())), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (array.Slot(1)->Coincidences() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(array.Slot(1)->Coincidences(), 1u);
    array.StopWorkers();
    EXPECT_EQ(array.Pool().ThreadCount(), 0u);
}

// Sixty-four pairs over sixteen channels (each channel the start of four and
// the other channel of four): groups of eight at most, every correlator in
// one, and no group visiting more channels than it needs - the slowest group
// sets the pace.
TEST(CorrelatorWorkers, PairsAreGroupedEightAtMostOverFewChannels) {
    if (!PairLanes::Available()) GTEST_SKIP() << "pairs are counted side by side only with 512-bit vectors";
    std::vector<StrategySpec> specs;
    for (int id = 0; id < 64; ++id) {
        const int a = id % 16;
        specs.push_back({id, {a, (a + 1 + id / 16) % 16}, 100, 16, 0, 0, 0});
    }
    CorrelatorArray array;
    ASSERT_EQ(array.Build(specs), 64);
    std::set<const Correlator*> placed;
    for (std::size_t g = 0; g < array.GroupCount(); ++g) {
        const CorrelatorGroup& group = array.Group(g);
        EXPECT_LE(group.Members().size(), 8u);
        EXPECT_LE(__builtin_popcountll(group.ChannelMask()), 6) << "group " << g;
        for (const Correlator* c : group.Members()) EXPECT_TRUE(placed.insert(c).second);
    }
    EXPECT_EQ(placed.size(), 64u);
}

// The workers that may work at once follow the processors the process may
// run on (as under taskset), not the machine's count, and leave one of them
// to the instrument's receive thread.
TEST(CorrelatorWorkers, WorkersFollowTheProcessAffinity) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    struct Case {
        std::size_t processors;
        int permits;
    };
    const Case cases[] = {{1, 1}, {2, 1}, {3, 2}, {6, 5}};
    for (const Case& c : cases) {
        if (c.processors > cpus.size()) continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t k = 0; k < c.processors; ++k) CPU_SET(cpus[k], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        const int permits = WorkerPool().Permits();
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(permits, c.permits) << c.processors << " processors";
    }
    EXPECT_EQ(WorkerPool().Permits(), std::max(1, static_cast<int>(cpus.size()) - 1));
}

TEST(CorrelatorWorkers, StopHandlesEverythingQueuedFirst) {
    CorrelatorArray array;
    ASSERT_EQ(array.Build({{2, {0, 1}, 100, 16, 0, 0, 0}}), 1);
    ASSERT_EQ(array.StartWorkers(), 0);
    EXPECT_EQ(array.StartWorkers(), -1);  // already running: nothing more started
    EXPECT_EQ(array.Pool().ThreadCount(), 2u);
    const auto block = plrn::test::Bytes(
        {plrn::test::T2Event(0, 1000), plrn::test::T2Event(1, 1010), plrn::test::T2Event(1, 2000)});
    constexpr int kBlocks = 2000;
    for (int k = 0; k < kBlocks; ++k) array.Dispatch(block.data(), static_cast<std::int32_t>(block.size()));
    array.StopWorkers();
    // One window per block.
    EXPECT_EQ(array.Slot(2)->Coincidences(), static_cast<std::uint64_t>(kBlocks));
    EXPECT_EQ(array.Singles().Count(0), static_cast<std::uint64_t>(kBlocks));
    EXPECT_EQ(array.Singles().Count(1), 2u * kBlocks);
    EXPECT_TRUE(array.Slot(2)->IsFinished());
    array.StopWorkers();  // nothing running: returns at once
    // A stopped pool can be started again.
    EXPECT_EQ(array.StartWorkers(), 0);
    array.Free();
    EXPECT_EQ(array.Slot(2), nullptr);
    EXPECT_EQ(array.Pool().ThreadCount(), 0u);
}

// A producer faster than the workers is held at the queue bound: what the
// queued blocks hold stays within it, a live stream's blocks that find no
// room are refused, and the counts of what was queued are exact.
TEST(CorrelatorWorkers, QueuedBlocksStayWithinTheQueueBound) {
    std::vector<std::uint32_t> words;
    for (std::uint32_t k = 0; k < 16000; ++k) {
        if (k % 1000 == 0) words.push_back(plrn::test::TimeBase(k / 1000 + 1));
        words.push_back(plrn::test::T2Event(0, (k % 1000) * 10000));
        words.push_back(plrn::test::T2Event(1, (k % 1000) * 10000 + 20));
    }
    const auto block = plrn::test::Bytes(words);  // 32016 words
    const std::size_t bound = 6 * BlockCostBound(static_cast<std::int32_t>(block.size()));
    constexpr int kBlocks = 40;
    const std::vector<StrategySpec> specs = {{1, {0, 1}, 100, 16, 0, 0, 0}, {2, {1, 0}, 100, 16, 0, 0, 0}};

    CorrelatorArray array(bound);
    ASSERT_EQ(array.Build(specs), 2);
    ASSERT_EQ(array.StartWorkers(), 0);
    // Every permit held: the workers take no block.
    WorkerPool& pool = array.Pool();
    for (int k = 0; k < pool.Permits(); ++k) pool.Acquire();
    std::atomic<int> queued{0};
    std::thread producer([&] {
        for (int k = 0; k < kBlocks; ++k) {
            EXPECT_EQ(array.Dispatch(block.data(), static_cast<std::int32_t>(block.size())), 0);
            ++queued;
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int seen = -1;
    while (std::chrono::steady_clock::now() < until) {  // the producer stops at the bound
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (queued.load() == seen) break;
        seen = queued.load();
    }
    EXPECT_LT(queued.load(), kBlocks);
    EXPECT_GT(queued.load(), 0);
    EXPECT_LE(array.Budget().Held(), bound);
    EXPECT_EQ(array.Dispatch(block.data(), static_cast<std::int32_t>(block.size()), DispatchWait::NoWait), -2)
        << "a live stream's block finds no room";
    for (int k = 0; k < pool.Permits(); ++k) pool.Release();
    producer.join();
    array.StopWorkers();
    EXPECT_EQ(queued.load(), kBlocks);
    EXPECT_EQ(array.Budget().Held(), 0u) << "every block let go";

    // The same blocks without a bound count the same.
    CorrelatorArray unbounded;
    unbounded.Build(specs);
    for (int k = 0; k < kBlocks; ++k)
        unbounded.Dispatch(block.data(), static_cast<std::int32_t>(block.size()));
    unbounded.ProcessQueued();
    for (int id : {1, 2}) {
        Correlator* bounded = array.Slot(id);
        Correlator* plain = unbounded.Slot(id);
        ASSERT_TRUE(bounded != nullptr && plain != nullptr) << id;
        EXPECT_EQ(bounded->Coincidences(), plain->Coincidences()) << id;
        EXPECT_GT(bounded->Coincidences(), 0u) << id;
    }
    EXPECT_EQ(array.Singles().Count(0), 16000u * kBlocks);
}

}  // namespace
}  // namespace plrncrtn
