/*
 * Tests the task manager against fake instruments and fake tasks, and separately the scheduler
 * pool and the count task. Each fixture test registers makers for task types 1, 2, 3, 6, 7 and 8
 * that hand out FakeTask objects recorded in a shared Made list, connects instruments 0 and 1, and
 * waits for the manager to reach idle mode. Tests then enable channels, set collect times under
 * the settings lock, start, pause, resume or stop runs, and poll with WaitFor until the manager is
 * idle, not busy and completed. The maker lambdas capture nothing, so they reach the fixture's
 * list through g_made, which is set in SetUp and cleared in TearDown.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuntimeFakes.h"
#include "runtime/PlrnCountTask.h"
#include "runtime/PlrnTaskManager.h"
#include "runtime/PlrnTaskScheduler.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plrn::CPlrnTaskManager;
using plrn::test::FakeDevices;
using plrn::test::FakeMode;
using plrn::test::FakeTask;
using plrn::test::WaitFor;

namespace {

// Tasks made through the registered makers, and how the next ones behave.
struct Made {
    // Guards tasks: Make is called by the manager while the test thread reads the list through
    // All.
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeTask>> tasks;
    // Applies only to tasks made after it is set; a task keeps the mode it was built with, so a
    // loop over cases sets it before each start.
    FakeMode mode = FakeMode::RunUntilStopped;

    // Builds the fake with the start's config and the current mode and appends it, so tests can
    // index tasks by the order the manager made them.
    std::shared_ptr<FakeTask> Make(const plrn::TaskConfig& c) {
        std::lock_guard<std::mutex> l(mutex);
        auto t = std::make_shared<FakeTask>(c, mode);
        tasks.push_back(t);
        return t;
    }
    // Returns a copy taken under the lock, so callers can iterate while the manager appends more
    // tasks.
    std::vector<std::shared_ptr<FakeTask>> All() {
        std::lock_guard<std::mutex> l(mutex);
        return tasks;
    }
    // Iterates a copy, so the mutex is not held while each task's Release runs.
    void ReleaseAll() {
        for (auto& t : All()) t->Release();
    }
};

// Set only between SetUp and TearDown; the registered makers dereference it on every start.
Made* g_made = nullptr;

class TaskManagerTest : public ::testing::Test {
protected:
    // Registration is called on the class rather than on the manager, so each test registers the
    // makers again before building its manager.
    void SetUp() override {
        // A directory per process and per test, so concurrent test processes or tests never share
        // log.txt.
        m_dir = fs::temp_directory_path() / ("plrn_rt_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same process id and test name.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_oldDir = fs::current_path();
        fs::current_path(m_dir);

        g_made = &m_made;
        // Types 4, 5, 9 and 16 get no maker; the refusal test relies on that, and type 8 is set to
        // nullptr in one test.
        for (int type : {1, 2, 3, 6, 7, 8}) {
            CPlrnTaskManager::RegisterTaskMaker(type,
                                                [](const plrn::TaskConfig& c) { return g_made->Make(c); });
        }
        devices = std::make_shared<FakeDevices>();
        // Slots 0 and 1 are connected; slot 2 stays unconnected, and the idle test checks that it
        // never gets a refresh.
        devices->Connect(0, 0x5040);
        devices->Connect(1, 22);
        mgr = std::make_unique<CPlrnTaskManager>(devices);
        // The manager reaches idle mode asynchronously after construction, so the mode is polled
        // rather than read once.
        ASSERT_TRUE(WaitFor([&] { return mgr->GetRunMode() == plrn::RM_IDLE; }));
    }

    void TearDown() override {
        // Both gates are opened first, so a manager thread blocked in stop-all or rediscovery can
        // go on and the manager can be destroyed.
        devices->stopAllGate.Open();
        devices->rediscoverGate.Open();
        // Releasing before the reset lets running fakes finish when the manager stops them;
        // releasing again afterwards covers any task still held.
        m_made.ReleaseAll();
        mgr.reset();
        m_made.ReleaseAll();
        g_made = nullptr;
        // Leaves the per-test directory before removing it.
        fs::current_path(m_oldDir);
        fs::remove_all(m_dir);
    }

    // Settings are shared with the manager, so they are changed only while LockSettings' guard is
    // alive; a collect time of 0 makes a type refuse to start.
    void SetCollectTime(int type, int ms) {
        auto lock = mgr->LockSettings();
        mgr->Settings().m_mapCollectTime[type] = ms;
    }
    // Instrument 0 gets channel enable 0x3 and instrument 1 gets 0x1; either refusal fails the
    // calling test at once.
    void EnableBoth() {
        ASSERT_TRUE(mgr->EnableTTTR(0, 0, 0x3));
        ASSERT_TRUE(mgr->EnableTTTR(1, 0, 0x1));
    }
    // Requires all three conditions, so a test goes on only once the run has fully wound down.
    bool WaitIdle() {
        return WaitFor(
            [&] { return mgr->GetRunMode() == plrn::RM_IDLE && !mgr->IsBusy() && mgr->IsTaskCompleted(); });
    }
    // A missing file gives an empty string, so find returns npos and the log checks fail instead
    // of throwing.
    std::string Log() {
        std::ifstream in(m_dir / "log.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    Made m_made;
    std::shared_ptr<FakeDevices> devices;
    std::unique_ptr<CPlrnTaskManager> mgr;
    fs::path m_dir, m_oldDir;
};

TEST_F(TaskManagerTest, IdleTaskRefreshesConnectedInstruments) {
    EXPECT_FALSE(mgr->IsBusy());
    // The idle task keeps polling every connected instrument; three refreshes each shows it
    // repeats.
    ASSERT_TRUE(WaitFor([&] { return devices->Get(0).refreshes >= 3 && devices->Get(1).refreshes >= 3; }));
    EXPECT_EQ(devices->Get(2).refreshes, 0);
    int mode = mgr->GetRunMode();
    EXPECT_EQ(mode, plrn::RM_IDLE);
    // No run has happened yet, so there is no previous mode.
    EXPECT_EQ(mgr->GetPrevRunMode(), plrn::RM_NONE);
}

TEST_F(TaskManagerTest, StartRefusalsAreLoggedAndLeaveTheLibraryIdle) {
    struct Case {
        const char* what;
        int type;
        bool enable;
        bool ready;
    };
    const std::vector<Case> cases = {
        {"T2 with nothing enabled", 2, false, true},
        {"T2 enabled but not ready", 2, true, false},
        {"type 5", 5, true, true},
        {"type 16", 16, true, true},
        {"type 9", 9, true, true},
        {"coincidence without strategy", 4, true, true},
    };
    for (const auto& c : cases) {
        if (c.enable) EnableBoth();
        // A collect time of 0 makes the case not ready; type 2 is set too, because the first two
        // cases start type 2.
        SetCollectTime(c.type, c.ready ? 1000 : 0);
        SetCollectTime(2, c.ready ? 1000 : 0);
        // Removed before each start, so the search sees only this case's log lines.
        fs::remove(m_dir / "log.txt");
        EXPECT_FALSE(mgr->StartTask(c.type)) << c.what;
        EXPECT_NE(Log().find("CPlrnTaskManager::StartTask 222222"), std::string::npos) << c.what;
        EXPECT_EQ(mgr->GetRunMode(), plrn::RM_IDLE) << c.what;
        EXPECT_FALSE(mgr->IsBusy()) << c.what;
        // Disables both instruments again, so the next case starts with nothing enabled unless it
        // enables.
        mgr->EnableTTTR(0, 0, 0);
        mgr->EnableTTTR(1, 0, 0);
    }
    // No refused start may call a maker.
    EXPECT_TRUE(m_made.All().empty());
}

TEST_F(TaskManagerTest, RunOfTwoInstrumentsEndsWhenBothFinished) {
    EnableBoth();
    SetCollectTime(2, 1000);
    SetCollectTime(3, 1000);
    ASSERT_TRUE(mgr->StartTask(2));
    EXPECT_TRUE(mgr->IsBusy());
    EXPECT_EQ(mgr->GetRunMode(), plrn::RM_T2);
    EXPECT_EQ(mgr->GetPrevRunMode(), plrn::RM_IDLE);
    // One task per enabled instrument, with task ids following the instrument index.
    auto tasks = m_made.All();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]->TaskId(), 0);
    EXPECT_EQ(tasks[1]->TaskId(), 1);
    EXPECT_EQ(tasks[0]->Config().collectTimeMs, 1000);
    ASSERT_TRUE(WaitFor(
        [&] { return tasks[0]->State() == plrn::TS_RUNNING && tasks[1]->State() == plrn::TS_RUNNING; }));
    EXPECT_FALSE(mgr->IsTaskCompleted());

    // A second start while running is refused.
    fs::remove(m_dir / "log.txt");
    EXPECT_FALSE(mgr->StartTask(2));
    // A start refused because a run is going on logs a different marker from the refusals in the
    // previous test.
    EXPECT_NE(Log().find("StartTask 444444"), std::string::npos);

    // One task ends: still busy until the other one ends too.
    tasks[0]->Release();
    // held false shows that the null result means no running task for instrument 0, not a manager
    // lock held elsewhere (compare the start test below, where held comes back true).
    ASSERT_TRUE(WaitFor([&] {
        bool held = true;
        return tasks[0]->IsFinishReported() && !mgr->TryRunningTask(0, &held) && !held;
    }));
    EXPECT_TRUE(mgr->IsBusy());
    EXPECT_EQ(mgr->GetRunMode(), plrn::RM_T2);

    // Only task 1 is still running; the stop ends it and the run as a whole.
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(mgr->GetPrevRunMode(), plrn::RM_T2);
    EXPECT_GE(tasks[1]->stops.load(), 1);
    // Results stay readable after the run; memory data of both tasks.
    for (int id : {0, 1}) {
        // Finished tasks stay reachable for their results; the fake's first byte is 0xA0 plus the
        // task id, so task 1 gives 0xA1.
        auto t = mgr->TryMemoryDataTask(id);
        ASSERT_NE(t, nullptr);
        MemoryData* md = t->GetMemoryData();
        ASSERT_NE(md, nullptr);
        EXPECT_EQ(md->data[0], 0xA0 + id);
        // Each returned block is handed back to FreeMemoryData once it has been read.
        plrn::FreeMemoryData(md);
    }
    // The run consumed the enables of the whole group: a T3 start needs them again.
    EXPECT_EQ(devices->lastClearedMode, 2);
    EXPECT_EQ(devices->GetTttrChannelEnable(0), 0u);
    {
        // Types 2 and 3 share the enable group, so both config maps must show every entry
        // disabled.
        auto lock = mgr->LockSettings();
        for (int type : {2, 3})
            for (const auto& [index, config] : *mgr->GetTypeConfigMap(type)) EXPECT_FALSE(config.enabled);
    }
    // Refused because the previous run consumed the enables.
    EXPECT_FALSE(mgr->StartTask(3));
    // A new start empties the finished tasks first.
    EnableBoth();
    ASSERT_TRUE(mgr->StartTask(3));
    // Two tasks from the first run plus two new ones; index 2 is the new task for instrument 0.
    ASSERT_EQ(m_made.All().size(), 4u);
    EXPECT_TRUE(WaitFor([&] { return mgr->TryRunningTask(0, nullptr) == m_made.All()[2]; }));
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
    // After this run, the memory-data task for instrument 0 is the new task, not the finished one
    // from the first run.
    EXPECT_TRUE(WaitFor([&] { return mgr->TryMemoryDataTask(0) == m_made.All()[2]; }));
}

// FailBeforeStart and Throws never reach the device, so no device stop is expected;
// FailAfterDeviceStart expects exactly one.
TEST_F(TaskManagerTest, EveryEarlyExitOfATaskReturnsToIdle) {
    struct Case {
        FakeMode mode;
        int deviceStops;
    };
    const std::vector<Case> cases = {
        {FakeMode::FailBeforeStart, 0},
        {FakeMode::FailAfterDeviceStart, 1},
        {FakeMode::Throws, 0},
    };
    SetCollectTime(2, 1000);
    for (const auto& c : cases) {
        m_made.mode = c.mode;
        // Re-enabled on every case because each run consumes the enables.
        ASSERT_TRUE(mgr->EnableTTTR(0, 0, 1));
        ASSERT_TRUE(mgr->StartTask(2));
        ASSERT_TRUE(WaitIdle()) << static_cast<int>(c.mode);
        auto t = m_made.All().back();
        EXPECT_EQ(t->State(), plrn::TS_FINISHED);
        EXPECT_TRUE(t->IsFinishReported());
        EXPECT_EQ(t->deviceStops.load(), c.deviceStops) << static_cast<int>(c.mode);
    }
    // At least one case must log that a task ended without finishing.
    EXPECT_NE(Log().find("ended without finishing"), std::string::npos);
}

// The fake ends itself by time; the manager is expected to stop it once its progress passes the
// 300 ms collect time.
TEST_F(TaskManagerTest, TimeEndStopsTheTaskThroughItsProgressReports) {
    m_made.mode = FakeMode::EndByTime;
    SetCollectTime(6, 300);
    ASSERT_TRUE(mgr->EnableITTR(0, 0, 1));
    ASSERT_TRUE(mgr->StartTask(6));
    auto t = m_made.All().at(0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_GE(t->stops.load(), 1);
    EXPECT_TRUE(t->m_bEndReported.load());
    // Elapsed time past 300 ms shows that the end came from the time limit.
    EXPECT_GT(t->m_nElapsedMs.load(), 300u);
}

// A client that keeps calling StopTask while the run is slow to end (its
// instrument does not answer the stop) does not stop the task again: each
// stop would wait on the instrument once more, behind the one before.
TEST_F(TaskManagerTest, AStopUnderWayIsNotBegunAgain) {
    // 60 s, so the run cannot end by time during the test.
    SetCollectTime(2, 60000);
    EnableBoth();
    ASSERT_TRUE(mgr->StartTask(2));
    const auto tasks = m_made.All();
    ASSERT_EQ(tasks.size(), 2u);
    // The fakes keep running after a stop, so the first stop stays under way while the loop keeps
    // calling StopTask.
    for (auto& t : tasks) t->ignoreStop = true;
    for (int i = 0; i < 10; ++i) {
        mgr->StopTask();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(WaitFor([&] { return tasks[0]->stops.load() >= 1 && tasks[1]->stops.load() >= 1; }));
    // Gives any repeated stop time to arrive before the counts are checked.
    std::this_thread::sleep_for(100ms);
    for (auto& t : tasks) EXPECT_EQ(t->stops.load(), 1);
    // Lets the stuck tasks finish, so the run can end.
    m_made.ReleaseAll();
    ASSERT_TRUE(WaitIdle());
    // The next run is stopped again.
    EnableBoth();
    ASSERT_TRUE(mgr->StartTask(2));
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
}

TEST_F(TaskManagerTest, PauseAndResumeActOnlyInTheirModes) {
    SetCollectTime(6, 1000);
    ASSERT_TRUE(mgr->EnableITTR(0, 0, 1));
    ASSERT_TRUE(mgr->StartTask(6));
    auto t = m_made.All().at(0);
    ASSERT_TRUE(WaitFor([&] { return t->State() == plrn::TS_RUNNING; }));
    ASSERT_TRUE(mgr->PauseTask());
    ASSERT_TRUE(WaitFor([&] { return t->State() == plrn::TS_PAUSED; }));
    EXPECT_TRUE(t->m_bPaused.load());
    const auto pausedElapsed = t->m_nElapsedMs.load();
    // While paused, a timer tick of 100 ms must not add to elapsed time.
    t->OnTimer(100);  // paused: no time counted
    EXPECT_EQ(t->m_nElapsedMs.load(), pausedElapsed);
    ASSERT_TRUE(mgr->ResumeTask());
    ASSERT_TRUE(WaitFor([&] { return t->State() == plrn::TS_RUNNING; }));
    // After one pause and resume of a 1000 ms run, the test expects a collect time of 2000 ms.
    EXPECT_EQ(t->m_nCollectTimeMs.load(), 2000u);
    // A resume of a running task adds no time.
    ASSERT_TRUE(mgr->ResumeTask());
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(t->m_nCollectTimeMs.load(), 2000u);

    // T3: pause is accepted but nothing pauses; resume is refused.
    SetCollectTime(3, 1000);
    ASSERT_TRUE(mgr->EnableTTTR(0, 0, 1));
    ASSERT_TRUE(mgr->StartTask(3));
    auto t3 = m_made.All().at(1);
    ASSERT_TRUE(WaitFor([&] { return t3->State() == plrn::TS_RUNNING; }));
    // For T3 the pause call succeeds but the task never becomes paused, and resume returns false.
    EXPECT_TRUE(mgr->PauseTask());
    EXPECT_FALSE(mgr->ResumeTask());
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(t3->m_bPaused.load(), false);
    // Idle: both refused.
    EXPECT_FALSE(mgr->PauseTask());
    EXPECT_FALSE(mgr->ResumeTask());
}

TEST_F(TaskManagerTest, PauseSkipsATaskThatNeverStarted) {
    // The task never reaches running, so the pause has nothing to act on.
    m_made.mode = FakeMode::NeverStarts;
    SetCollectTime(7, 1000);
    ASSERT_TRUE(mgr->EnableITTR(0, 0, 1));
    ASSERT_TRUE(mgr->StartTask(7));
    auto t = m_made.All().at(0);
    // Accepted even though the task never started.
    ASSERT_TRUE(mgr->PauseTask());
    mgr->StopTask();  // handled after the bounded pause wait
    ASSERT_TRUE(WaitIdle());
    // The task still ends finished and was never marked paused.
    EXPECT_EQ(t->State(), plrn::TS_FINISHED);
    EXPECT_FALSE(t->m_bPaused.load());
}

TEST_F(TaskManagerTest, DeviceChangeWhileIdleRediscoversAtOnce) {
    const int stopsBefore = devices->stopAllCalls.load();
    // While idle, a change notice leads to a full rediscovery and a stop of all instruments.
    mgr->OnDeviceChanged();
    ASSERT_TRUE(WaitFor([&] { return devices->fullRediscoveries.load() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return devices->stopAllCalls.load() > stopsBefore; }));
    // An arrival notice leads to the other kind of rediscovery, and the count of full ones stays
    // at 1.
    mgr->OnDeviceArrived();
    ASSERT_TRUE(WaitFor([&] { return devices->keepRediscoveries.load() == 1; }));
    EXPECT_EQ(devices->fullRediscoveries.load(), 1);
    // The idle task runs again afterwards.
    const int refreshed = devices->Get(0).refreshes;
    // More than two further refreshes show that the idle task resumed polling.
    ASSERT_TRUE(WaitFor([&] { return devices->Get(0).refreshes > refreshed + 2; }));
    EXPECT_FALSE(mgr->IsDeviceChangePending());
}

TEST_F(TaskManagerTest, DeviceChangeDuringARunWaitsForItsEnd) {
    SetCollectTime(2, 1000);
    ASSERT_TRUE(mgr->EnableTTTR(0, 0, 1));
    ASSERT_TRUE(mgr->StartTask(2));
    // Both notices arrive during the run; the stronger, full rediscovery must be the one done
    // later.
    mgr->OnDeviceArrived();
    mgr->OnDeviceChanged();
    // The change is noted when it is noticed (a discovery a client makes
    // meanwhile sees it), its discovery waits.
    EXPECT_EQ(devices->changesNoted.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return mgr->IsDeviceChangePending(); }));
    // Gives a rediscovery time to happen wrongly before the counts are checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(devices->fullRediscoveries.load() + devices->keepRediscoveries.load(), 0);
    EXPECT_TRUE(mgr->IsBusy());
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
    // The waiting discovery runs once after the run, as the full kind.
    EXPECT_EQ(devices->fullRediscoveries.load(), 1);  // once, the stronger of the two
    EXPECT_EQ(devices->keepRediscoveries.load(), 0);
    EXPECT_FALSE(mgr->IsDeviceChangePending());
    // The next run ends without another discovery.
    ASSERT_TRUE(mgr->EnableTTTR(0, 0, 1));
    ASSERT_TRUE(mgr->StartTask(2));
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
    // The count stays at 1: the pending change was used up by the first run's end.
    EXPECT_EQ(devices->fullRediscoveries.load(), 1);
}

// Why a run ended: its first failure, whoever notes it and whenever the
// stop came; without one, the first of the end condition and the client's
// stop. Nothing while the run goes on; a new start forgets the last run's.
TEST_F(TaskManagerTest, RunEndIsTheFirstFailureElseTheFirstStop) {
    using plrn::RunEnd;
    struct Case {
        const char* name;
        FakeMode mode;
        // Before the client's stop, and after it while the task still
        // drains: what the task notes.
        std::vector<RunEnd> before, after;
        bool clientStop;
        RunEnd expected;
        // The detail noted together with the reason; each NoteEnd here passes 7.
        std::uint64_t detail;
    };
    const Case cases[] = {
        {"end condition", FakeMode::EndByTime, {}, {}, false, RunEnd::Condition, 0},
        {"client's stop", FakeMode::RunUntilStopped, {}, {}, true, RunEnd::UserStop, 0},
        {"a failure, then the stop",
         FakeMode::RunUntilStopped,
         {RunEnd::DiskFull},
         {},
         true,
         RunEnd::DiskFull,
         7},
        {"the stop, then a failure while draining",
         FakeMode::RunUntilStopped,
         {},
         {RunEnd::InstrumentLost},
         true,
         RunEnd::InstrumentLost,
         7},
        {"two failures: the first",
         FakeMode::RunUntilStopped,
         {RunEnd::TransferFailed, RunEnd::WriteFailed},
         {},
         true,
         RunEnd::TransferFailed,
         7},
        {"not counted", FakeMode::RunUntilStopped, {}, {RunEnd::NotCounted}, true, RunEnd::NotCounted, 7},
        {"an exception in the run", FakeMode::Throws, {}, {}, false, RunEnd::Failed, 0},
    };
    SetCollectTime(2, 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_made.mode = c.mode;
        ASSERT_TRUE(mgr->EnableTTTR(0, 0, 1));
        ASSERT_TRUE(mgr->StartTask(2));
        auto t = m_made.All().back();
        // Reset by each case; RunEndReason fills it.
        plrn::CRunEndRecord::Value end;
        // A throwing task may never reach running, so the mid-run check is skipped for it.
        if (c.mode != FakeMode::Throws) {
            ASSERT_TRUE(WaitFor([&] { return t->State() == plrn::TS_RUNNING; }));
            // While the run goes on there is no reason, and the value reads None.
            EXPECT_FALSE(mgr->RunEndReason(&end)) << "the run goes on";
            EXPECT_EQ(end.reason, RunEnd::None);
        }
        // Failures noted before the stop, in order; the first must win.
        for (RunEnd r : c.before) t->NoteEnd(r, 7);
        if (c.clientStop) {
            // Keeps the task draining after the stop when failures are to be noted then, so they
            // land before it finishes.
            t->ignoreStop = !c.after.empty();
            mgr->StopTask();
            ASSERT_TRUE(WaitFor([&] { return t->stops.load() > 0; }));
            for (RunEnd r : c.after) t->NoteEnd(r, 7);
            // Lets the task finish once the after-stop notes are in.
            t->Release();
        }
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(mgr->RunEndReason(&end));
        EXPECT_EQ(end.reason, c.expected);
        EXPECT_EQ(end.detail, c.detail);
    }
}

// The instruments a removal notice finds gone end their tasks at once, also
// a paused one; the reason is the lost instrument. An instrument that is
// not connected at the start gets no task, and its run the same reason.
TEST_F(TaskManagerTest, AnInstrumentGoneDuringARunEndsItsTaskAsLost) {
    // 600 s, so only the removal can end the run.
    SetCollectTime(6, 600000);
    ASSERT_TRUE(mgr->EnableITTR(0, 0, 1));
    ASSERT_TRUE(mgr->StartTask(6));
    auto t = m_made.All().back();
    ASSERT_TRUE(WaitFor([&] { return t->State() == plrn::TS_RUNNING; }));
    ASSERT_TRUE(mgr->PauseTask());
    ASSERT_TRUE(WaitFor([&] { return t->State() == plrn::TS_PAUSED; }));
    // No instrument is marked removed yet, so this notice is handled without stopping the paused
    // task.
    mgr->OnDeviceChanged();                                              // a notice that changes nothing
    ASSERT_TRUE(WaitFor([&] { return mgr->IsDeviceChangePending(); }));  // handled
    EXPECT_EQ(t->stops.load(), 0);
    // Marks instrument 0 removed, so the next notice finds it gone.
    devices->SetRemoved({0});
    mgr->OnDeviceChanged();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(t->stops.load(), 1);
    plrn::CRunEndRecord::Value end;
    ASSERT_TRUE(mgr->RunEndReason(&end));
    EXPECT_EQ(end.reason, plrn::RunEnd::InstrumentLost);
    // The detail is the lost instrument's index: 0 here, and 1 for the second run below.
    EXPECT_EQ(end.detail, 0u);
    EXPECT_NE(Log().find("instrument 0 gone during the run"), std::string::npos);

    devices->SetRemoved({});
    devices->Connect(0, 0x5040);
    ASSERT_TRUE(mgr->EnableITTR(0, 0, 1));
    ASSERT_TRUE(mgr->EnableITTR(1, 0, 1));
    // Disconnected after enabling and before the start, so the start makes no task for instrument
    // 1.
    devices->Disconnect(1);
    ASSERT_TRUE(mgr->StartTask(6));
    EXPECT_EQ(mgr->TryRunningTask(1, nullptr), nullptr);
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(mgr->RunEndReason(&end));
    EXPECT_EQ(end.reason, plrn::RunEnd::InstrumentLost);
    EXPECT_EQ(end.detail, 1u);
}

TEST_F(TaskManagerTest, BusyTestNeverWaitsDuringAStart) {
    SetCollectTime(2, 1000);
    ASSERT_TRUE(mgr->EnableTTTR(0, 0, 1));
    // A closed gate blocks stop-all, holding the start inside the manager.
    devices->stopAllGate.Close();
    std::atomic<bool> started{false};
    std::thread starter([&] { started = mgr->StartTask(2); });
    // The scheduler now handles the start and holds the manager lock.
    ASSERT_TRUE(WaitFor([&] { return devices->stopAllGate.SomeoneWaiting(); }));
    EXPECT_TRUE(mgr->IsBusy());
    EXPECT_FALSE(mgr->IsTaskCompleted());
    bool held = false;
    // held true means the null result comes from the held lock, not from a missing task.
    EXPECT_EQ(mgr->TryRunningTask(0, &held), nullptr);
    EXPECT_TRUE(held);
    // Setters are refused while the start holds the lock.
    EXPECT_FALSE(mgr->EnableTTTR(1, 0, 1));  // setters refuse
    devices->stopAllGate.Open();
    starter.join();
    EXPECT_TRUE(started.load());
    EXPECT_EQ(mgr->GetRunMode(), plrn::RM_T2);
    EXPECT_TRUE(mgr->IsBusy());
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
}

TEST_F(TaskManagerTest, StartWaitsForAMomentarilyHeldLock) {
    SetCollectTime(2, 1000);
    ASSERT_TRUE(mgr->EnableTTTR(0, 0, 1));
    devices->stopAllGate.Close();
    // The change leads to a stop-all that blocks on the closed gate.
    mgr->OnDeviceChanged();  // the scheduler stops the instruments with its lock held
    ASSERT_TRUE(WaitFor([&] { return devices->stopAllGate.SomeoneWaiting(); }));
    // Not busy: holding the lock for a device change does not count as a run.
    EXPECT_FALSE(mgr->IsBusy());
    std::atomic<bool> started{false};
    std::thread starter([&] { started = mgr->StartTask(2); });
    // Gives the start time to block on the lock before the gate opens.
    std::this_thread::sleep_for(200ms);
    devices->stopAllGate.Open();
    starter.join();
    EXPECT_TRUE(started.load());
    EXPECT_EQ(mgr->GetRunMode(), plrn::RM_T2);
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
}

TEST_F(TaskManagerTest, OutOfDiskFlagLastsUntilTheNextStart) {
    // The fake reports the disk full and ends the run.
    m_made.mode = FakeMode::OutOfDisk;
    SetCollectTime(2, 1000);
    ASSERT_TRUE(mgr->EnableTTTR(0, 0, 1));
    ASSERT_TRUE(mgr->StartTask(2));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(mgr->IsOutOfDiskSpace());
    m_made.mode = FakeMode::RunUntilStopped;
    ASSERT_TRUE(mgr->EnableTTTR(0, 0, 1));
    ASSERT_TRUE(mgr->StartTask(2));
    // The flag is cleared by the new start and reads false while busy.
    EXPECT_FALSE(mgr->IsOutOfDiskSpace());  // busy
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(mgr->IsOutOfDiskSpace());
}

TEST_F(TaskManagerTest, TeardownStopsRunningTasks) {
    SetCollectTime(2, 1000);
    EnableBoth();
    ASSERT_TRUE(mgr->StartTask(2));
    auto tasks = m_made.All();
    ASSERT_TRUE(WaitFor([&] { return tasks[1]->State() == plrn::TS_RUNNING; }));
    // Destroying the manager must stop both tasks and leave them finished.
    mgr.reset();
    for (auto& t : tasks) {
        EXPECT_GE(t->stops.load(), 1);
        EXPECT_EQ(t->State(), plrn::TS_FINISHED);
    }
    // A new manager is made so TearDown has one to reset.
    mgr = std::make_unique<CPlrnTaskManager>(devices);  // for TearDown
}

TEST_F(TaskManagerTest, IntervalReportsFailedWrites) {
    struct Case {
        const char* what;
        bool failDevice1;
        int ms;
        bool ok;
        std::uint32_t stored0, stored1;
    };
    const std::vector<Case> cases = {
        {"all written", false, 50, true, 50, 50},
        {"device 1 fails", true, 70, false, 70, 50},
    };
    for (const auto& c : cases) {
        // Instrument 1 rejects the write in the second case only.
        devices->SetIntervalFails(1, c.failDevice1);
        // In the second case instrument 0 gets 70 while instrument 1 keeps 50 from the first case,
        // and the call returns false.
        EXPECT_EQ(mgr->SetInterval(c.ms), c.ok) << c.what;
        EXPECT_EQ(devices->Get(0).interval, c.stored0) << c.what;
        EXPECT_EQ(devices->Get(1).interval, c.stored1) << c.what;
    }
}

TEST_F(TaskManagerTest, T1RunTakesTheDeviceEnabledLast) {
    {
        auto lock = mgr->LockSettings();
        // The maximum bar value is set together with the collect time under one lock.
        mgr->Settings().m_nMaxBarValue = 100;
        mgr->Settings().m_mapCollectTime[1] = 100;
    }
    ASSERT_TRUE(mgr->EnableT1(0, 0, 1));
    ASSERT_TRUE(mgr->EnableT1(1, 0, 1));
    ASSERT_TRUE(mgr->StartTask(1));
    auto tasks = m_made.All();
    // Two instruments are enabled, but a T1 run makes one task, with id 1, the instrument enabled
    // last.
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]->TaskId(), 1);
    EXPECT_EQ(mgr->FindResultTask(plrn::RM_T1), tasks[0]);
    mgr->StopTask();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(mgr->FindResultTask(plrn::RM_T1), tasks[0]);  // readable after the run
    // A mode without a run finds no result task.
    EXPECT_EQ(mgr->FindResultTask(plrn::RM_G2), nullptr);
}

TEST_F(TaskManagerTest, TypeWithoutTaskLeavesTheLibraryIdle) {
    // g2 has no maker here.
    SetCollectTime(8, 1000);
    ASSERT_TRUE(mgr->EnableTTTR(0, 0, 1));
    // Clears the maker for type 8: the start returns true, but no run starts.
    CPlrnTaskManager::RegisterTaskMaker(8, nullptr);
    EXPECT_TRUE(mgr->StartTask(8));
    EXPECT_EQ(mgr->GetRunMode(), plrn::RM_IDLE);
    EXPECT_TRUE(WaitFor([&] { return mgr->IsTaskCompleted(); }));
    ASSERT_TRUE(WaitFor([&] { return devices->Get(0).refreshes > 2; }));
}

TEST(TaskPool, EveryPostedTaskStartsEvenWithOneThread) {
    // A pool built with a single thread.
    plrn::CPlrnTaskScheduler pool(1);
    std::vector<std::shared_ptr<FakeTask>> tasks;
    for (int i = 0; i < 4; ++i) {
        plrn::TaskConfig c;
        c.index = i;
        tasks.push_back(std::make_shared<FakeTask>(c, FakeMode::RunUntilStopped));
        ASSERT_TRUE(pool.Post(tasks.back()));
    }
    ASSERT_TRUE(WaitFor([&] {
        for (auto& t : tasks)
            if (t->State() != plrn::TS_RUNNING) return false;
        return true;
    }));
    // Four tasks running at once show that the pool added threads to reach at least 4.
    EXPECT_GE(pool.ThreadCount(), 4u);
    for (auto& t : tasks) t->Stop();
    // Each task was stopped, so shutdown ends within its limit and every task reports its finish.
    EXPECT_TRUE(pool.Shutdown(20s));
    for (auto& t : tasks) EXPECT_TRUE(t->IsFinishReported());
    // A shutdown pool refuses new tasks.
    EXPECT_FALSE(pool.Post(tasks[0]));
}

TEST(TaskPool, ShutdownGivesUpOnAStuckTaskWithinItsLimit) {
    auto pool = std::make_unique<plrn::CPlrnTaskScheduler>(2);
    plrn::TaskConfig c;
    c.index = 0;
    auto stuck = std::make_shared<FakeTask>(c, FakeMode::RunUntilStopped);
    stuck->ignoreStop = true;
    ASSERT_TRUE(pool->Post(stuck));
    ASSERT_TRUE(WaitFor([&] { return stuck->State() == plrn::TS_RUNNING; }));
    // The stuck task ignores stops, so shutdown returns false after 200 ms.
    EXPECT_FALSE(pool->Shutdown(200ms));
    // Destroying the pool must not wait for the stuck thread.
    pool.reset();  // no hang
    stuck->Release();
    ASSERT_TRUE(WaitFor([&] { return stuck->IsFinishReported(); }));
    // Let the left-over thread drop its references.
    ASSERT_TRUE(WaitFor([&] { return stuck.use_count() == 1; }));
}

TEST(CountTask, StopRightAfterRunEndsThePollLoop) {
    auto devices = std::make_shared<FakeDevices>();
    devices->Connect(3, 0x3820);
    // Twenty tries of a stop right after Run, checking each time that the poll loop ends within 10
    // s.
    for (int i = 0; i < 20; ++i) {
        plrn::CPlrnCountTask task(devices);
        EXPECT_EQ(task.State(), plrn::TS_NEW);
        // A new task refuses to pause.
        EXPECT_FALSE(task.Pause());
        task.Run();
        EXPECT_TRUE(task.StopAndWait(10s));
        EXPECT_EQ(task.State(), plrn::TS_FINISHED);
        // A finished task refuses to resume.
        EXPECT_FALSE(task.Resume());
    }
    plrn::CPlrnCountTask task(devices);
    task.Run();
    ASSERT_TRUE(WaitFor([&] { return devices->Get(3).refreshes >= 3; }));
    task.Stop();
    const int after = devices->Get(3).refreshes;
    // 250 ms without a new refresh shows the loop ended after the stop.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(devices->Get(3).refreshes, after);
}

// An instrument whose status cannot be read is asked less and less often,
// and every period again once it answers; the others are not held up.
TEST(CountTask, AFailingRefreshBacksOff) {
    auto devices = std::make_shared<FakeDevices>();
    devices->Connect(0, 0x5040);
    devices->Connect(1, 0x5040);
    devices->SetRefreshFails(0, true);
    // Instrument 0's refresh fails, and instrument 1 must keep being polled.
    plrn::CPlrnCountTask task(devices, 5);
    task.Run();
    ASSERT_TRUE(WaitFor([&] { return devices->Get(1).refreshes >= 200; }));
    // By the time instrument 1 has 200 refreshes, instrument 0 may have at most 12.
    EXPECT_LE(devices->Get(0).refreshes, 12) << "polls of the failing instrument";
    devices->SetRefreshFails(0, false);
    const int before = devices->Get(0).refreshes;
    // Once the refresh succeeds again, instrument 0 must get 50 more refreshes.
    ASSERT_TRUE(WaitFor([&] { return devices->Get(0).refreshes >= before + 50; }));
    task.Stop();
}

}  // namespace
