/*
 * Exercises the library's exported task calls against fake instruments, with no emulator involved.
 * A global test environment starts the library once per process and registers task makers for
 * types 1, 2, 3, 6 and 7. Type 1 gets a T1 task with fixed results; the other types get a FakeTask
 * that runs until stopped and is recorded in g_made. Each test runs in its own temporary folder,
 * where the library's log.txt is read back. Tests first check argument and state errors through
 * tables of expected status codes, then follow a run from start to stop.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeLibrary.h"
#include "RuntimeFakes.h"
#include "plrnkvtm.h"
#include "runtime/PlrnTaskManager.h"
#include "runtime/PlrnTaskResults.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plrn::test::FakeDevices;
using plrn::test::FakeMode;
using plrn::test::FakeTask;
using plrn::test::WaitFor;

namespace {

// A quiet NaN float, used to check that the time and width setters refuse a value that is not a
// number.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Holds every FakeTask the type 2, 3, 6 and 7 makers have built, guarded by a mutex because the
// makers may run on a library thread.
struct Made {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeTask>> tasks;
    // Returns a copy of the list taken under the lock, so a caller can walk it while the makers
    // keep appending.
    std::vector<std::shared_ptr<FakeTask>> All() {
        std::lock_guard<std::mutex> l(mutex);
        return tasks;
    }
};
Made g_made;
// Handed to the fake library; EventLimitCountsOnlyOnCountingModels uses it to reconnect device 0
// as another model.
std::shared_ptr<FakeDevices> g_devices;

// A T1 task with fixed results: a status whose file name is longer than the
// client's 256-byte buffer, and histograms for channels 0 and 1 of board 0.
class FakeT1Task final : public plrn::CPlrnTask, public plrn::CPlrnT1Results {
public:
    explicit FakeT1Task(const plrn::TaskConfig& c) : CPlrnTask(c) {}
    // Marks the task running, then polls the stop flag every millisecond, so a StopTask ends the
    // run within about one millisecond before FinishRun runs.
    void Run() override {
        m_State = plrn::TS_RUNNING;
        while (!m_stop.load()) std::this_thread::sleep_for(1ms);
        FinishRun();
    }
    void Stop() override { m_stop = true; }
    // Has results only for board 0, channels 0 and 1. Bin i holds 10*channel+i, so channel 1 gives
    // 10, 11, 12, 13. Any other channel returns false, which the client sees as 4100.
    bool CopyHistogram(int board, int channel, std::uint64_t* out) override {
        if (board != 0 || channel > 1) return false;
        for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint64_t>(10 * channel + i);
        return true;
    }
    // The 300-character name is longer than the client's 256-byte buffer, so the export has to cut
    // it.
    plrn::T1Status GetT1Status() override { return {7, 9, 11, 3, std::string(300, 'x')}; }

private:
    std::atomic<bool> m_stop{false};
};

// The library of this process runs on fake instruments: device 0 an RQ5040,
// device 1 a VN48(16x); slot 3 is empty.
const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new plrn::test::FakeLibrary(g_devices, {{0, 0x5040}, {1, 22}}, [] {
        // Type 1 builds a FakeT1Task. It is not recorded in g_made.
        plrn::CPlrnTaskManager::RegisterTaskMaker(
            1, [](const plrn::TaskConfig& c) { return std::make_shared<FakeT1Task>(c); });
        // Each of these run types builds a FakeTask that runs until it is stopped, and records it
        // in g_made.
        for (int type : {2, 3, 6, 7}) {
            plrn::CPlrnTaskManager::RegisterTaskMaker(type, [](const plrn::TaskConfig& c) {
                auto t = std::make_shared<FakeTask>(c, FakeMode::RunUntilStopped);
                std::lock_guard<std::mutex> l(g_made.mutex);
                g_made.tasks.push_back(t);
                return t;
            });
        }
    }));

class TaskExports : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so cases that run at the same
        // time never share a folder.
        m_dir = fs::temp_directory_path() / ("plrn_exp_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_oldDir = fs::current_path();
        // Working in the folder puts the library's log.txt there, which is where Log reads it
        // from.
        fs::current_path(m_dir);
        // A test only starts once the library is idle: run mode 16 and no task pending.
        ASSERT_TRUE(WaitFor([] {
            int mode = 0;
            return GetRunMode(&mode) == 0 && mode == 16 && IsTaskCompleted() == 0;
        }));
    }
    void TearDown() override {
        // Stops any run the test left, then waits for it to end, so the next test starts idle. The
        // working folder is restored before the temporary one is removed.
        StopTask();
        WaitFor([] { return IsTaskCompleted() == 0; });
        fs::current_path(m_oldDir);
        fs::remove_all(m_dir);
    }
    std::string Log() {
        std::ifstream in(m_dir / "log.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A T2 run on device 0 with the fake task.
    void StartT2Run() {
        // Ten seconds of statistics, end mode 0 and channels 0 and 1 on board 0 give StartTask(2)
        // something to run.
        ASSERT_EQ(SetStatisticsTime(2, 10.0f), 0);
        ASSERT_EQ(SetTTTREndMode(0, 0), 0);
        ASSERT_EQ(EnableTTTR(0, 0, 0x3), 0);
        ASSERT_EQ(StartTask(2), 0);
    }

    fs::path m_dir, m_oldDir;
};

struct Case {
    const char* what;
    std::function<int()> call;
    int expected;
};

// Runs each row in order and names the row when it fails. An earlier row can change state that a
// later row sees.
void RunTable(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

TEST_F(TaskExports, ArgumentChecksWhileIdle) {
    uint64_t u64 = 0;
    uint64_t hist[4] = {};
    int a = 0, b = 0, r = 0;
    // This folder does not exist yet; the accepted SetFilePath row creates it, as checked after
    // the table.
    const std::string made = (m_dir / "new_folder").string();
    // Its parent is missing too, so SetFilePath refuses it with 4102.
    const std::string orphan = (m_dir / "no" / "such" / "folder").string();
    const std::string file = (m_dir / "plain_file").string();
    // Creates a plain file, so the row that names a file as a folder gets 4102.
    std::ofstream(file) << "x";
    // Range errors give 4099, bad device numbers 4119, bad boards or channels 4128 or 4121, null
    // outputs 4118, and calls that need a run while idle 4098.
    RunTable({
        {"statistics time: type 9", [] { return SetStatisticsTime(9, 1.0f); }, 4112},
        {"statistics time: type 0", [] { return SetStatisticsTime(0, 1.0f); }, 4112},
        {"statistics time: T1 0.05 s", [] { return SetStatisticsTime(1, 0.05f); }, 4099},
        {"statistics time: g2 0.1 s", [] { return SetStatisticsTime(8, 0.1f); }, 0},
        {"statistics time: T2 0 s", [] { return SetStatisticsTime(2, 0.0f); }, 0},
        {"statistics time: T2 negative", [] { return SetStatisticsTime(2, -1.0f); }, 4099},
        {"statistics time: above 7 days", [] { return SetStatisticsTime(3, 604801.0f); }, 4099},
        {"statistics time: 7 days", [] { return SetStatisticsTime(3, 604800.0f); }, 0},
        {"statistics time: not a number", [] { return SetStatisticsTime(6, kNaN); }, 4099},
        {"file mode 4", [] { return SetFileMode(2, 4, 0); }, 4099},
        {"file mode flag 2", [] { return SetFileMode(2, 1, 2); }, 4099},
        {"file mode negative", [] { return SetFileMode(2, -1, 0); }, 4099},
        {"file mode 3", [] { return SetFileMode(2, 3, 1); }, 0},
        {"max file size: time split 50 ms", [] { return SetMaxFileSize(0, 2, 100, 50); }, 4099},
        {"max file size: time split 100 ms", [] { return SetMaxFileSize(0, 2, 100, 100); }, 0},
        {"max file size: time split -1 ms", [] { return SetMaxFileSize(0, 2, 100, -1); }, 4099},
        {"max file size: time split most negative",
         [] { return SetMaxFileSize(0, 2, 100, std::numeric_limits<int>::min()); }, 4099},
        {"max file size: by size", [] { return SetMaxFileSize(0, 1, 512, 100); }, 0},
        {"max bar value 2^32", [] { return SetMaxBarValue(uint64_t(1) << 32); }, 4099},
        {"g2 max value 2^32-1", [] { return SetG2MaxValue(0xFFFFFFFFu); }, 0},
        {"T1 interval not a number", [] { return SetT1Interval(kNaN); }, 4099},
        {"T1 interval raised to 10 ms", [] { return SetT1Interval(0.001f); }, 0},
        {"g2 interval", [] { return SetG2Interval(0.5f); }, 0},
        {"EnableT1 device 8", [] { return EnableT1(8, 0, 1); }, 4119},
        {"EnableT1 device -1", [] { return EnableT1(-1, 0, 1); }, 4119},
        {"EnableT1 board 8", [] { return EnableT1(0, 8, 1); }, 4128},
        {"EnableTTTR device 8", [] { return EnableTTTR(8, 0, 1); }, 4119},
        {"EnableTTTR board 8", [] { return EnableTTTR(0, 8, 1); }, 4128},
        {"EnableG2 board -1", [] { return EnableG2(0, -1, 1); }, 4128},
        {"EnableITTR device 9", [] { return EnableITTR(9, 0, 1); }, 4119},
        {"EnableITTR board 9", [] { return EnableITTR(0, 9, 1); }, 4128},
        {"EnableTTTR on an empty slot", [] { return EnableTTTR(3, 0, 1); }, 4097},
        {"file path device 8", [&] { return SetFilePath(8, 2, made.c_str()); }, 4119},
        {"file path null", [] { return SetFilePath(0, 2, nullptr); }, 4102},
        {"file path without parent", [&] { return SetFilePath(0, 2, orphan.c_str()); }, 4102},
        {"file path naming a file", [&] { return SetFilePath(0, 2, file.c_str()); }, 4102},
        {"file path made", [&] { return SetFilePath(0, 2, made.c_str()); }, 0},
        {"file path of an empty slot", [&] { return SetFilePath(3, 2, made.c_str()); }, 0},
        {"file name device 8", [] { return SetFileName(8, 2, 1, "x"); }, 4119},
        {"file name with a folder", [] { return SetFileName(0, 2, 1, "../x"); }, 4099},
        {"file name", [] { return SetFileName(0, 2, 1, "run1"); }, 0},
        {"TTTR end mode 2", [] { return SetTTTREndMode(2, 5); }, 4099},
        {"ITTR end mode 2", [] { return SetITTREndMode(2, 0); }, 4099},
        {"ITTR end mode -1", [] { return SetITTREndMode(-1, 0); }, 4099},
        {"ITTR end mode 1", [] { return SetITTREndMode(1, 50); }, 0},
        {"g2 window 1.9 us", [] { return SetG2WindowWidth(1.9f); }, 4099},
        {"g2 window 2.5 us", [] { return SetG2WindowWidth(2.5f); }, 0},
        {"g2 window 34603 us", [] { return SetG2WindowWidth(34603.0f); }, 4099},
        {"g2 window not a number", [] { return SetG2WindowWidth(kNaN); }, 4099},
        {"run mode null", [] { return GetRunMode(nullptr); }, 4118},
        {"collect times device 8", [&] { return GetCollectTimes(8, &u64); }, 4119},
        {"collect times null", [] { return GetCollectTimes(0, nullptr); }, 4118},
        {"collect times idle", [&] { return GetCollectTimes(0, &u64); }, 0},
        {"T1 data board 8", [&] { return GetT1Data(8, 0, hist); }, 4121},
        {"T1 data channel 17", [&] { return GetT1Data(0, 17, hist); }, 4121},
        {"T1 data without a run", [&] { return GetT1Data(0, 0, hist); }, 4100},
        {"T1 status null", [&] { return GetT1Status(&a, &b, nullptr, &r, nullptr); }, 4118},
        {"T1 status without a run", [&] { return GetT1Status(&a, nullptr, &u64, &r, nullptr); }, 0},
        {"g2 data device 8", [] { return GetG2Data(8, 0); }, 4121},
        {"g2 data channel 17", [] { return GetG2Data(0, 17); }, 4121},
        {"g2 data", [] { return GetG2Data(0, 0); }, 4100},
        {"g2 status null", [&] { return GetG2Status(&a, 0, nullptr, &r); }, 4118},
        {"pause while idle", [] { return PauseTask(); }, 4098},
        {"resume while idle", [] { return ResumeTask(); }, 4098},
        {"stop while idle", [] { return StopTask(); }, 0},
        {"start T2, nothing enabled", [] { return StartTask(2); }, 4098},
        {"start type 5", [] { return StartTask(5); }, 4098},
        {"start type 16", [] { return StartTask(16); }, 4098},
        {"start type 9", [] { return StartTask(9); }, 4098},
        {"completed while idle", [] { return IsTaskCompleted(); }, 0},
        {"out of disk while idle", [] { return IsOutOfDiskSpace(); }, 0},
        {"run end, no reason output", [] { return GetRunEndReason(nullptr, nullptr); }, 4118},
        {"run end before any run", [&] { return GetRunEndReason(&r, nullptr); }, 0},
    });
    // The accepted SetFilePath created the missing folder.
    EXPECT_TRUE(fs::is_directory(made));
    // Before any run, GetRunEndReason set the reason to 0.
    EXPECT_EQ(r, 0);
    // No run is active, so there is no memory data for either a bad device or a good one.
    EXPECT_EQ(GetMemoryData(8), nullptr);
    EXPECT_EQ(GetMemoryData(0), nullptr);
    int mode = -1;
    EXPECT_EQ(GetRunMode(&mode), 0);
    EXPECT_EQ(mode, 16);
    // Refused calls leave their own lines in the log.
    const std::string log = Log();
    EXPECT_NE(log.find("SetMaxFileSize Param Error"), std::string::npos);
    EXPECT_NE(log.find("CPlrnTaskManager::StartTask 222222"), std::string::npos);

    // The stored folder reads back for a connected device only.
    char* path = GetFilePath(0, 2);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, made.c_str());
    FreeFilePathStr(path);
    // Slot 3 is empty: its SetFilePath returned 0, yet it reads back as an empty string.
    path = GetFilePath(3, 2);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "");
    FreeFilePathStr(path);
    // Type 9 reads back as an empty string, not the stored folder.
    path = GetFilePath(0, 9);
    EXPECT_STREQ(path, "");
    FreeFilePathStr(path);
    // While idle, there is no run file name.
    char* name = GetFileName(0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
    FreeFileNameStr(name);
}

TEST_F(TaskExports, SettersRefuseDuringARun) {
    // Memory data mode is off before the run; the refused setter inside the table must leave it
    // off.
    ASSERT_EQ(SetMemoryDataMode(0), 0);
    StartT2Run();
    const std::string folder = (m_dir / "busy").string();
    // During the run most setters return 4098. The Enable calls and SetT1Interval return 4097, and
    // SetMaxFileSize returns 4114. The "range first" row shows that a bad time split still gives
    // 4099 during a run.
    RunTable({
        {"statistics time", [] { return SetStatisticsTime(2, 1.0f); }, 4098},
        {"file mode", [] { return SetFileMode(2, 1, 0); }, 4098},
        {"max file size", [] { return SetMaxFileSize(0, 1, 1, 100); }, 4114},
        {"max file size, range first", [] { return SetMaxFileSize(0, 2, 1, 50); }, 4099},
        {"file path", [&] { return SetFilePath(0, 2, folder.c_str()); }, 4098},
        {"file name", [] { return SetFileName(0, 2, 0, "x"); }, 4098},
        {"max bar value", [] { return SetMaxBarValue(5); }, 4098},
        {"T1 interval", [] { return SetT1Interval(1.0f); }, 4097},
        {"EnableT1", [] { return EnableT1(0, 0, 1); }, 4097},
        {"EnableTTTR", [] { return EnableTTTR(1, 0, 1); }, 4097},
        {"EnableG2", [] { return EnableG2(1, 0, 1); }, 4097},
        {"EnableITTR", [] { return EnableITTR(0, 0, 1); }, 4097},
        {"TTTR end mode", [] { return SetTTTREndMode(1, 10); }, 4098},
        {"ITTR end mode", [] { return SetITTREndMode(0, 0); }, 4098},
        {"memory data mode", [] { return SetMemoryDataMode(1); }, 4098},
        {"g2 window", [] { return SetG2WindowWidth(3.0f); }, 4098},
        {"second start", [] { return StartTask(2); }, 4098},
        {"pause in T2", [] { return PauseTask(); }, 4098},
        {"resume in T2", [] { return ResumeTask(); }, 4098},
        {"completed", [] { return IsTaskCompleted(); }, 4098},
        {"out of disk", [] { return IsOutOfDiskSpace(); }, 0},
        {"run end while it runs",
         [] {
             // Both outputs start at marker values. The row returns -1 unless the call resets them
             // to no reason and zero detail, so a missing reset fails the row.
             int reason = -1;
             std::uint64_t detail = 9;
             const int status = GetRunEndReason(&reason, &detail);
             return reason == PLRN_RUN_END_NONE && detail == 0 ? status : -1;
         },
         4098},
    });
    EXPECT_FALSE(MemoryDataModeEnabled());  // the refused setter changed nothing
    EXPECT_NE(Log().find("SetMaxFileSize333333"), std::string::npos);
    int mode = 0;
    EXPECT_EQ(GetRunMode(&mode), 0);
    EXPECT_EQ(mode, 2);

    // Progress of the running task.
    uint64_t ms = 0;
    // The fake task reports 1234 ms collected on device 0.
    ASSERT_TRUE(WaitFor([&] { return GetCollectTimes(0, &ms) == 0 && ms == 1234; }));
    char* name = nullptr;
    // Each poll frees the string from the previous poll before asking again, so nothing leaks
    // while the run's file name appears.
    ASSERT_TRUE(WaitFor([&] {
        FreeFileNameStr(name);
        name = GetFileName(0);
        return name != nullptr && std::strcmp(name, "fake_0.dat") == 0;
    }));
    FreeFileNameStr(name);
    MemoryData* md = nullptr;
    // The fake task publishes eight bytes, the first being 0xA0. The block goes back through
    // ReleaseMemoryData, which also accepts null.
    ASSERT_TRUE(WaitFor([&] { return (md = GetMemoryData(0)) != nullptr; }));
    EXPECT_EQ(md->length, 8);
    EXPECT_EQ(md->data[0], 0xA0);
    EXPECT_EQ(ReleaseMemoryData(md), 0);
    EXPECT_EQ(ReleaseMemoryData(nullptr), 0);

    // A user stop ends the run with reason USER_STOP and zero detail, and the library returns to
    // idle mode 16.
    EXPECT_EQ(StopTask(), 0);
    ASSERT_TRUE(WaitFor([] { return IsTaskCompleted() == 0; }));
    int reason = -1;
    std::uint64_t detail = 9;
    EXPECT_EQ(GetRunEndReason(&reason, &detail), 0);
    EXPECT_EQ(reason, PLRN_RUN_END_USER_STOP);
    EXPECT_EQ(detail, 0u);
    EXPECT_EQ(GetRunMode(&mode), 0);
    EXPECT_EQ(mode, 16);
    // After the run: no running task any more.
    EXPECT_EQ(GetCollectTimes(0, &ms), 0);
    EXPECT_EQ(ms, 0u);
    name = GetFileName(0);
    EXPECT_STREQ(name, "");
    FreeFileNameStr(name);
    EXPECT_EQ(IsTaskCompleted(), 0);
    EXPECT_NE(Log().find("IsTaskCompleted()"), std::string::npos);
}

TEST_F(TaskExports, EventLimitCountsOnlyOnCountingModels) {
    ASSERT_EQ(EnableTTTR(0, 0, 1), 0);
    ASSERT_EQ(SetStatisticsTime(2, 0.0f), 0);
    // Device 0 is an RQ5040: the limit is kept and a T2 start by count is ready.
    ASSERT_EQ(SetTTTREndMode(1, 5), 0);
    ASSERT_EQ(StartTask(2), 0);
    ASSERT_EQ(StopTask(), 0);
    ASSERT_TRUE(WaitFor([] { return IsTaskCompleted() == 0; }));
    // As a VN48 model, device 0 keeps a limit of 0: the start is refused.
    g_devices->Connect(0, 22);
    ASSERT_EQ(EnableTTTR(0, 0, 1), 0);
    EXPECT_EQ(SetTTTREndMode(1, 5), 0);
    EXPECT_EQ(StartTask(2), 4098);
    // Restores the model and the end mode, because the library and its settings live on for later
    // tests in this process.
    g_devices->Connect(0, 0x5040);
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
}

TEST_F(TaskExports, RunModesThatGetRunModeDoesNotName) {
    ASSERT_EQ(SetStatisticsTime(6, 10.0f), 0);
    ASSERT_EQ(SetITTREndMode(0, 0), 0);
    ASSERT_EQ(EnableITTR(0, 0, 1), 0);
    // Type 6 is an ITTR run.
    ASSERT_EQ(StartTask(6), 0);
    int mode = -7;
    // GetRunMode has no name for this run type: it returns 4112 and leaves the output untouched at
    // -7.
    EXPECT_EQ(GetRunMode(&mode), 4112);
    EXPECT_EQ(mode, -7);
    // Pause and resume are accepted in this run type, whereas a T2 run refuses them.
    EXPECT_EQ(PauseTask(), 0);
    EXPECT_EQ(ResumeTask(), 0);
    EXPECT_EQ(StopTask(), 0);
    ASSERT_TRUE(WaitFor([] { return IsTaskCompleted() == 0; }));
    int reason = -1;
    std::uint64_t detail = 9;
    EXPECT_EQ(GetRunEndReason(&reason, &detail), 0);
    EXPECT_EQ(reason, PLRN_RUN_END_USER_STOP);
    EXPECT_EQ(detail, 0u);
    // After the stop, the mode reads idle (16) again.
    EXPECT_EQ(GetRunMode(&mode), 0);
    EXPECT_EQ(mode, 16);
}

// The T1 results reach the client: the file name is cut to the 256-byte
// buffer (255 characters and the zero); the histograms are copied per
// channel; both stay readable after the run.
TEST_F(TaskExports, T1ResultsReachTheClient) {
    ASSERT_EQ(SetStatisticsTime(1, 10.0f), 0);
    ASSERT_EQ(SetMaxBarValue(100), 0);
    ASSERT_EQ(EnableT1(0, 0, 0x3), 0);
    ASSERT_EQ(StartTask(1), 0);
    auto check = [] {
        int peakBin = 0, lastBin = 0, rounds = 0;
        std::uint64_t peak = 0;
        // The 300-byte buffer is filled with '#' so that any byte the export writes past position
        // 256 shows up.
        char name[300];
        std::memset(name, '#', sizeof name);
        ASSERT_EQ(GetT1Status(&peakBin, &lastBin, &peak, &rounds, name), 0);
        EXPECT_EQ(peakBin, 7);
        EXPECT_EQ(lastBin, 9);
        EXPECT_EQ(peak, 11u);
        EXPECT_EQ(rounds, 3);
        // The 300 x's are cut to 255 characters plus the terminating zero, filling exactly 256
        // bytes.
        EXPECT_EQ(std::strlen(name), 255u);
        for (std::size_t i = 256; i < sizeof name; ++i) ASSERT_EQ(name[i], '#') << i;
        std::uint64_t h[4] = {};
        ASSERT_EQ(GetT1Data(0, 1, h), 0);
        // Channel 1, bin 3 holds 10*1+3 = 13.
        EXPECT_EQ(h[3], 13u);
        // Channel 2 has no histogram in the fake, so the call returns 4100.
        EXPECT_EQ(GetT1Data(0, 2, h), 4100);
    };
    check();
    int a = 0, r = 0;
    std::uint64_t p = 0;
    // A null file name buffer is accepted, returns 0 and leaves a log line.
    EXPECT_EQ(GetT1Status(&a, nullptr, &p, &r, nullptr), 0);
    EXPECT_NE(Log().find("strFileName is nullpoint"), std::string::npos);
    EXPECT_EQ(StopTask(), 0);
    ASSERT_TRUE(WaitFor([] { return IsTaskCompleted() == 0; }));
    // The same results are still readable after the run has ended.
    check();
}

}  // namespace
