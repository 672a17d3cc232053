// The worker's coincidence runs against the fake library: the library calls
// of the online, record-then-analyse and local-file modes, the reports of
// each poll, and the ends of a pass that cannot analyse or is stopped.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "worker_test_support.h"

using plrn::test::FakeKvtm;

namespace {

// Every signal of a coincidence run, in order, with the values that matter.
class CoProbe {
public:
    // Each signal is connected with Qt::DirectConnection, so the lambdas run on the worker's
    // thread as it emits, while the test thread reads the list only through signalNames. The
    // worker is the context object, so the connections go with it. The lambdas hold this, so the
    // probe has to stay alive until the worker emits no more; each test that makes a probe waits
    // for the worker before both leave scope.
    explicit CoProbe(MyWorkThread* worker) {
        const auto direct = Qt::DirectConnection;
        // Shared by all the connections: it appends one entry under the mutex, since the worker
        // thread writes while the test thread may read.
        auto note = [this](const std::string& s) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signals.push_back(s);
        };
        QObject::connect(
            worker, &MyWorkThread::WorkThrUpdateSig, worker,
            [=](int, qulonglong collect, const QString& name) {
                // The first argument is dropped. The entry keeps the collect time and the file
                // name, e.g. "Update(500,co_s0.dat)", or "Update(500,)" when no name is sent.
                note("Update(" + std::to_string(collect) + "," + name.toStdString() + ")");
            },
            direct);
        QObject::connect(
            worker, &MyWorkThread::CoStratgyCount, worker,
            [=](int id, qulonglong count, qulonglong total) {
                // Strategy id, its count and its total time, e.g. "Count(3,30,7)" after a file
                // analysis and "Count(3,30,0)" in a live report.
                note("Count(" + std::to_string(id) + "," + std::to_string(count) + "," +
                     std::to_string(total) + ")");
            },
            direct);
        QObject::connect(
            worker, &MyWorkThread::SendCoChlCount, worker,
            [=](const QVariant& v) {
                std::string text = "Channels(";
                // Each value is cut to an integer and followed by ';', so four channels counting 1
                // to 4 give "Channels(1;2;3;4;)". The runs here send four entries, matching the
                // record's channelCount, though the fake fills 16.
                for (double d : doubleVectorFromVariant(v)) text += std::to_string(qint64(d)) + ";";
                note(text + ")");
            },
            direct);
        QObject::connect(
            worker, &MyWorkThread::CoProgressSig, worker,
            [=](int p) { note("Progress(" + std::to_string(p) + ")"); }, direct);
        QObject::connect(
            worker, &MyWorkThread::ClearCustomPlot, worker, [=] { note("Clear"); }, direct);
        QObject::connect(
            worker, &MyWorkThread::CoTaskFinished, worker, [=](const QString&) { note("CoTaskFinished"); },
            direct);
        QObject::connect(
            worker, &MyWorkThread::SendT1Finished, worker, [=] { note("SendT1Finished"); }, direct);
    }
    // Returns a copy taken under the lock, so it can be called while the worker is still running,
    // as the repeat test does.
    std::vector<std::string> signalNames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_signals;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_signals;
};

// The record every coincidence case starts from. Its strategies are listed with id 3 before id 1,
// yet the expected DmtchAddStrategy calls and counts run 1 then 3. statTimeSec 2 shows up as
// SetStatisticsTime(4,2), and sourceFile is the file the local-file modes hand to
// DmtchStartOffLine.
TaskParamInfo coRecord() {
    TaskParamInfo r;
    r.statTimeSec = 2.0f;
    r.savePath = QStringLiteral("/data");
    r.channelCount = 4;
    r.coWindow = 3;
    r.strategies = {{3, {0, 2}}, {1, {0, 1, 3}}};
    std::strcpy(r.sourceFile, "/data/run_T3.dat");
    return r;
}

// One row of the table: the mode and data type given to setCoTaskParams, the record's saveData,
// and the expected library calls and probe entries.
struct CoCase {
    const char* name;
    int mode;
    int dataType;
    bool saveData;
    std::vector<std::string> calls;    // from the first call of the record on
    std::vector<std::string> reports;  // the signals of the run
};

// The library: one poll of each loop, strategy k counts 10 k, channel i
// counts i + 1, the analysis is at 40 % on its one poll and each strategy's
// file time is 7 ns.
void scriptOnePollEach() {
    // IsTaskCompleted answers 1 and then 0, so the live loop has one poll and then the final
    // report. The analysis answers 0 and then 1, so it also reports twice, each time with
    // Progress(40).
    FakeKvtm& fake = FakeKvtm::instance();
    fake.script("IsTaskCompleted", {1, 0});
    // The counter sits in a shared_ptr because the lambda is stored in the fake and outlives this
    // function. It is atomic because the worker thread calls it.
    auto polls = std::make_shared<std::atomic<int>>(0);
    FAKE_ON(fake, IsDmtchCompleted, [polls](int* progress) {
        *progress = 40;
        return (*polls)++ == 0 ? 0 : 1;
    });
    FAKE_ON(fake, GetCollectTimes, [](int, std::uint64_t* ms) {
        *ms = 500;
        return 0;
    });
    // The name comes from the fake's text(). Each case checks that outstandingTexts() is 0
    // afterwards, so every such name has to reach FreeFileNameStr.
    FAKE_ON(fake, GetFileName, [](int) { return FakeKvtm::instance().text("co_s0.dat"); });
    // The count is 10 × id: id 1 gives 10 and id 3 gives 30, the values in "Count(1,10,…)" and
    // "Count(3,30,…)".
    FAKE_ON(fake, DmtchGetStratgyCount, [](unsigned id) { return std::uint64_t(10 * id); });
    // Appears only in the file reports, as the third value of Count; live reports carry 0 there.
    FAKE_ON(fake, DmtchGetTotalTime, [](int) { return std::uint64_t(7); });
    FAKE_ON(fake, DmtchGetChlCount, [](std::uint64_t* counts) {
        // Fills all 16 slots with i + 1; the reports show the first four.
        for (int i = 0; i < 16; ++i) counts[i] = std::uint64_t(i + 1);
        return 0;
    });
}

using Calls = std::vector<std::string>;

// Concatenates the parts in the given order; the expected lists below are built from the shared
// pieces this way.
Calls join(std::initializer_list<Calls> parts) {
    Calls out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The calls of one report of the counts, live and from a file analysis.
const Calls kLiveCounts = {"DmtchGetStratgyCount(1)", "DmtchGetStratgyCount(3)", "DmtchGetChlCount(*)"};
// A file analysis reads each strategy's total time right after its count, which the live reads
// never do.
const Calls kFileCounts = {"DmtchGetStratgyCount(1)", "DmtchGetTotalTime(1)", "DmtchGetStratgyCount(3)",
                           "DmtchGetTotalTime(3)", "DmtchGetChlCount(*)"};
const Calls kLiveReport = {"Count(1,10,0)", "Count(3,30,0)", "Channels(1;2;3;4;)"};
const Calls kFileReport = {"Count(1,10,7)", "Count(3,30,7)", "Channels(1;2;3;4;)"};
// The two end signals, which every case expects last and in this order.
const Calls kEnd = {"CoTaskFinished", "SendT1Finished"};
// Output and split settings of the recording modes.
const Calls kSaved = {"SetFilePath(0,4,\"/data\")", "SetFileMode(4,1,0)"};
// Common to all recording modes, whatever saveData is. Without saveData, kSaved gives way to
// SetFileMode(4,0,0) online, and to no file mode or path at all in mode 1.
const Calls kStart = {"SetStatisticsTime(4,2)", "SetFileName(0,4,0,\"\")"};
// Sent in every recording case, with or without saved data; the local-file modes never send it.
const Calls kSplit = {"SetMaxFileSize(4,1,819200,1000)"};
// The third argument is the strategy's channel count: 3 for {0, 1, 3}, 2 for {0, 2}. With data
// type 0 the last three arguments are 0.
const Calls kLiveStrategies = {"DmtchAddStrategy(1,*,3,3,2,0,0,0)", "DmtchAddStrategy(3,*,2,3,2,0,0,0)"};
// One poll of the recording of mode 1, then the analysis of its first file
// with one poll before the completion and the final report.
const Calls kRecordedAnalysis =
    join({{"StartTask(4)", "IsTaskCompleted()", "GetFileName(0)", "FreeFileNameStr(\"co_s0.dat\")",
           "GetCollectTimes(0,*)", "IsTaskCompleted()", "GetRunEndReason(*,*)", "IsOutOfDiskSpace()",
           "DevConnected(0)", "DmtchStartOffLine(\"co_s0.dat\")", "IsDmtchCompleted(*)"},
          kLiveCounts,
          {"IsDmtchCompleted(*)"},
          kLiveCounts,
          {"GetRunEndReason(*,*)"}});
// The local-file modes never start a task. They enable TTTR, select the same analysis mode as
// record-then-analyse, and go straight to the file.
const Calls kLocalSetUp = {"EnableTTTR(0,0,65535)", "DmtchInitialize(0,0)", "DmtchModeSelection(0,1)"};
// The file opened is the record's sourceFile. The final report follows the second
// IsDmtchCompleted, whose answer is 1.
const Calls kLocalAnalysis = join({{"DmtchStartOffLine(\"/data/run_T3.dat\")", "IsDmtchCompleted(*)"},
                                   kFileCounts,
                                   {"IsDmtchCompleted(*)"},
                                   kFileCounts,
                                   {"GetRunEndReason(*,*)"}});

const std::vector<CoCase>& coCases() {
    // Online mode counts at each poll. Mode 1 asks for the device type first, then counts during
    // the analysis of the file the recording named ("co_s0.dat"); it reads no total time, so its
    // Count entries carry 0. Mode 2 analyses sourceFile without recording and reports Update(0,)
    // twice instead of a collect time. With data type 1 the last three DmtchAddStrategy arguments
    // become 16, 12 and 1: the last and fourth arguments of setCoTaskParams, then the data type.
    static const std::vector<CoCase> cases = {
        {"online, raw data kept", 0, 0, true,
         join({kStart,
               kSaved,
               kSplit,
               {"DmtchInitialize(0,0)", "DmtchModeSelection(0,0)"},
               kLiveStrategies,
               {"StartTask(4)", "IsTaskCompleted()", "GetFileName(0)", "FreeFileNameStr(\"co_s0.dat\")",
                "GetCollectTimes(0,*)"},
               kLiveCounts,
               {"IsTaskCompleted()"},
               kLiveCounts,
               {"GetRunEndReason(*,*)", "IsOutOfDiskSpace()", "DevConnected(0)"}}),
         join({{"Clear", "Update(500,co_s0.dat)"}, kLiveReport, kLiveReport, kEnd})},
        {"online without raw data", 0, 0, false,
         join({kStart,
               {"SetFileMode(4,0,0)"},
               kSplit,
               {"DmtchInitialize(0,0)", "DmtchModeSelection(0,0)"},
               kLiveStrategies,
               {"StartTask(4)", "IsTaskCompleted()", "GetCollectTimes(0,*)"},
               kLiveCounts,
               {"IsTaskCompleted()"},
               kLiveCounts,
               {"GetRunEndReason(*,*)", "IsOutOfDiskSpace()", "DevConnected(0)"}}),
         join({{"Clear", "Update(500,)"}, kLiveReport, kLiveReport, kEnd})},
        {"record then analyse its first file", 1, 0, true,
         join({kStart,
               kSaved,
               kSplit,
               {"GetDevType(0,*)", "DmtchInitialize(0,0)", "DmtchModeSelection(0,1)"},
               kLiveStrategies,
               kRecordedAnalysis}),
         join({{"Clear", "Update(500,co_s0.dat)"},
               kLiveReport,
               {"Progress(40)"},
               kLiveReport,
               {"Progress(40)"},
               kEnd})},
        {"record then analyse with the library's file settings", 1, 0, false,
         join({kStart,
               kSplit,
               {"GetDevType(0,*)", "DmtchInitialize(0,0)", "DmtchModeSelection(0,1)"},
               kLiveStrategies,
               kRecordedAnalysis}),
         join({{"Clear", "Update(500,co_s0.dat)"},
               kLiveReport,
               {"Progress(40)"},
               kLiveReport,
               {"Progress(40)"},
               kEnd})},
        {"local T3 file with the sync period and resolution", 2, 1, false,
         join({kLocalSetUp,
               {"DmtchAddStrategy(1,*,3,3,2,16,12,1)", "DmtchAddStrategy(3,*,2,3,2,16,12,1)"},
               kLocalAnalysis}),
         join({{"Clear", "Update(0,)", "Update(0,)"},
               kFileReport,
               {"Progress(40)"},
               kFileReport,
               {"Progress(40)"},
               kEnd})},
        {"local T2 file", 2, 0, false, join({kLocalSetUp, kLiveStrategies, kLocalAnalysis}),
         join({{"Clear", "Update(0,)", "Update(0,)"},
               kFileReport,
               {"Progress(40)"},
               kFileReport,
               {"Progress(40)"},
               kEnd})},
    };
    return cases;
}

using WorkerCoincidence = WorkerFixture;

TEST_F(WorkerCoincidence, EachModeMakesItsLibraryCallsAndReportsEachPoll) {
    for (const CoCase& c : coCases()) {
        SCOPED_TRACE(c.name);
        // Each case installs the fake afresh and scripts it before the worker is made.
        FakeKvtm::instance().install();
        scriptOnePollEach();
        std::vector<std::vector<int>> lists;
        std::mutex listMutex;
        // Hooked after scriptOnePollEach and only for this test, to keep each strategy's channels
        // as the worker passed them. count is the number of ints behind the pointer.
        FAKE_ON(FakeKvtm::instance(), DmtchAddStrategy,
                [&](unsigned, int* channels, unsigned count, std::uint64_t, float, int, float, unsigned) {
                    std::lock_guard<std::mutex> lock(listMutex);
                    lists.emplace_back(channels, channels + count);
                    return 0;
                });
        TaskParamInfo record = coRecord();
        // saveData is the only field of the record that differs between rows.
        record.saveData = c.saveData;
        MyWorkThread worker;
        CoProbe probe(&worker);
        // The second argument, 4, is the task type seen in SetStatisticsTime(4,…),
        // SetFileMode(4,…) and StartTask(4).
        worker.setCoTaskParams({{0, record}}, 4, c.mode, 12, c.dataType, 16);
        ASSERT_TRUE(runWorker(worker));

        // The calls compared start at the mode's first call, EnableTTTR for local files and
        // SetStatisticsTime otherwise, leaving out whatever came before it.
        const std::string first = c.mode == 2 ? "EnableTTTR" : "SetStatisticsTime";
        EXPECT_EQ(callsFrom(first), c.calls);
        EXPECT_EQ(probe.signalNames(), c.reports);
        // The record lists id 3 first, but the worker still adds id 1 ({0, 1, 3}) before id 3 ({0,
        // 2}).
        EXPECT_EQ(lists, (std::vector<std::vector<int>>{{0, 1, 3}, {0, 2}})) << "strategies in id order";
        EXPECT_EQ(FakeKvtm::instance().outstandingTexts(), 0);
    }
}

TEST_F(WorkerCoincidence, APassThatCannotAnalyseEndsAtOnce) {
    struct Case {
        const char* name;
        int mode;
        // Run after scriptOnePollEach, so its answer overrides that script for the one call it
        // names.
        std::function<void()> script;
        // The last library call the worker makes before it ends the pass.
        const char* lastCall;
    };
    // With no file name the worker makes its end checks and never calls DmtchStartOffLine. A
    // refused DmtchStartOffLine, DmtchInitialize or StartTask is the last call of its pass.
    const Case cases[] = {
        {"the recording named no file", 1,
         [] { FAKE_ON(FakeKvtm::instance(), GetFileName, [](int) { return static_cast<char*>(nullptr); }); },
         "DevConnected(0)"},
        {"the analysis of the recording was refused", 1,
         [] { FakeKvtm::instance().script("DmtchStartOffLine", {4098}); },
         "DmtchStartOffLine(\"co_s0.dat\")"},
        {"the local file was refused (missing)", 2,
         [] { FakeKvtm::instance().script("DmtchStartOffLine", {4098}); },
         "DmtchStartOffLine(\"/data/run_T3.dat\")"},
        {"the coincidence set-up was refused", 2,
         [] { FakeKvtm::instance().script("DmtchInitialize", {4097}); }, "DmtchInitialize(0,0)"},
        {"the start was refused", 0, [] { FakeKvtm::instance().script("StartTask", {4098}); },
         "StartTask(4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKvtm::instance().install();
        scriptOnePollEach();
        // An analysis that never completes, so a pass that went on past its failure would poll
        // forever. The 20 s wait turns that into a test failure instead of a hang.
        FAKE_ON(FakeKvtm::instance(), IsDmtchCompleted, [](int*) { return 0; });
        c.script();
        MyWorkThread worker;
        CoProbe probe(&worker);
        worker.setCoTaskParams({{0, coRecord()}}, 4, c.mode, 12, 0, 16);
        worker.start();
        // wait returns false if the pass is still running after 20 s.
        ASSERT_TRUE(worker.wait(20000)) << "the pass spins";
        const std::vector<std::string> calls = FakeKvtm::instance().calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), c.lastCall);
        const std::vector<std::string> names = probe.signalNames();
        // Whatever came before, the pass must still end with both end signals.
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
                  (std::vector<std::string>{"CoTaskFinished", "SendT1Finished"}));
    }
}

// While the library's state is locked it refuses the channel counts; the
// chart keeps the counts of the poll before instead of dropping to 0.
TEST_F(WorkerCoincidence, ARefusedChannelCountPollKeepsThePreviousCounts) {
    FakeKvtm& fake = FakeKvtm::instance();
    scriptOnePollEach();
    // Two polls and the final report make three channel reads, numbered 0 to 2 by the lambda
    // below.
    fake.script("IsTaskCompleted", {1, 1, 0});
    auto polls = std::make_shared<std::atomic<int>>(0);
    FAKE_ON(fake, DmtchGetChlCount, [polls](std::uint64_t* counts) {
        const int n = (*polls)++;
        // Read 1 is refused with 4098 and zeros. Reads 0 and 2 give i + 1 + n, so 1;2;3;4 and
        // 3;4;5;6. The expected second entry repeats the first instead of showing zeros.
        for (int i = 0; i < 16; ++i) counts[i] = n == 1 ? 0 : std::uint64_t(i + 1 + n);
        return n == 1 ? 4098 : 0;
    });
    MyWorkThread worker;
    CoProbe probe(&worker);
    TaskParamInfo record = coRecord();
    // No strategies here; only the Channels entries are checked.
    record.strategies.clear();
    worker.setCoTaskParams({{0, record}}, 4, 0, 12, 0, 16);
    ASSERT_TRUE(runWorker(worker));
    std::vector<std::string> channels;
    for (const std::string& s : probe.signalNames())
        if (s.rfind("Channels(", 0) == 0) channels.push_back(s);
    EXPECT_EQ(channels,
              (std::vector<std::string>{"Channels(1;2;3;4;)", "Channels(1;2;3;4;)", "Channels(3;4;5;6;)"}));
}

// A coincidence run whose instrument was lost, whose recording the library
// ended for lack of disk space, or that the library ended by another
// failure (an analysis of a file without data among them), ends with the
// failure instead of "采集完成"; events left uncounted are counted in it.
TEST_F(WorkerCoincidence, ALostInstrumentOrAFullDiskEndsTheRunAsAFailure) {
    struct Case {
        const char* name;
        int mode;
        std::vector<long long> connected;
        std::vector<long long> outOfDisk;
        std::vector<int> reasons;  // GetRunEndReason, one per call, the last repeats
        QString text;
        std::uint64_t detail = 0;  // GetRunEndReason's detail
    };
    // The unplugged rows answer DevConnected with 0, and the disk-full row answers
    // IsOutOfDiskSpace with 1. In the mode-1 row the recording's reason is a write failure and the
    // analysis's is the end condition, so the run fails on the write even though the disk flag is
    // set. The not-counted row's detail, 123456, is the number in its text.
    const Case cases[] = {
        {"online, unplugged", 0, {0}, {0}, {}, QStringLiteral("设备已掉线")},
        {"record then analyse, unplugged", 1, {0}, {0}, {}, QStringLiteral("设备已掉线")},
        {"online, disk full", 0, {1}, {1}, {}, QStringLiteral("采集失败 (磁盘空间不足)")},
        {"online, transfers failing",
         0,
         {1},
         {0},
         {PLRN_RUN_END_TRANSFER_FAILED},
         QStringLiteral("采集失败 (数据传输失败)")},
        {"online, not all counted",
         0,
         {1},
         {0},
         {PLRN_RUN_END_NOT_COUNTED},
         QStringLiteral("采集失败 (部分数据未计数: 123456 个事件)"),
         123456},
        {"record then analyse, the recording's file failed",
         1,
         {1},
         {1},
         {PLRN_RUN_END_WRITE_FAILED, PLRN_RUN_END_CONDITION},
         QStringLiteral("采集失败 (数据文件写入失败)")},
        {"local file without data",
         2,
         {1},
         {0},
         {PLRN_RUN_END_NO_DATA},
         QStringLiteral("采集失败 (文件中没有数据)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKvtm::instance().install();
        scriptOnePollEach();
        FakeKvtm::instance().script("DevConnected", c.connected);
        FakeKvtm::instance().script("IsOutOfDiskSpace", c.outOfDisk);
        auto reasons = std::make_shared<std::vector<int>>(c.reasons);
        const std::uint64_t detail = c.detail;
        // With no reasons left it returns 0 and writes nothing, leaving the worker's own values.
        // Otherwise it gives the front reason and drops it, unless it is the last one, which then
        // repeats.
        FAKE_ON(FakeKvtm::instance(), GetRunEndReason, [reasons, detail](int* r, std::uint64_t* d) {
            if (reasons->empty()) return 0;
            *r = reasons->front();
            *d = detail;
            if (reasons->size() > 1) reasons->erase(reasons->begin());
            return 0;
        });
        MyWorkThread worker;
        WorkerProbe probe(&worker);
        worker.UpdateTaskLoopStatusCo(true, 0.0f);  // a failure ends the repeats too
        worker.setCoTaskParams({{0, coRecord()}}, 4, c.mode, 12, 0, 16);
        ASSERT_TRUE(runWorker(worker));
        // Only the local-file mode runs without a task start.
        EXPECT_EQ(FakeKvtm::instance().count("StartTask"), c.mode == 2 ? 0 : 1);
        EXPECT_EQ(probe.texts(), QStringList{c.text});
        ASSERT_EQ(probe.failures().size(), 1);
        // Only the start of the failure is compared, so it may carry more than the text.
        EXPECT_TRUE(probe.failures()[0].startsWith(c.text));
    }
}

// A live run cut short: its data ends where its counts stopped growing, not
// at the counts of the task's end, which may take in what was left.
TEST_F(WorkerCoincidence, ALiveRunCutShortSaysWhenItsCountsLastGrew) {
    // Six polls, each answered 4098, then 0 ends the loop. DevConnected answers 0, so the run ends
    // as lost.
    constexpr int kPolls = 6;
    FakeKvtm& fake = FakeKvtm::instance();
    fake.install();
    scriptOnePollEach();
    std::vector<long long> running(kPolls, 4098);
    running.push_back(0);
    fake.script("IsTaskCompleted", running);
    fake.script("DevConnected", {0});
    // Counts that grow at the first three polls, then stand; the counts
    // read after the task took in more.
    auto reads = std::make_shared<std::atomic<int>>(0);
    FAKE_ON(fake, DmtchGetChlCount, [reads](std::uint64_t* counts) {
        const int read = (*reads)++;
        for (int i = 0; i < 16; ++i) counts[i] = 0;
        // Reads 0, 1 and 2 give 10, 20 and 30, and reads 3 to 5 stay at 30. Read 6, the report
        // after the loop, gives 500. The last growth is seen at poll 2, so the data end must lie
        // between the times of polls 1 and 2, and the 500 must not move it.
        counts[0] = read < kPolls ? std::uint64_t(10 * (std::min(read, 2) + 1)) : 500;
        return 0;
    });
    MyWorkThread worker;
    WorkerProbe probe(&worker);
    worker.setCoTaskParams({{0, coRecord()}}, 4, 0, 12, 0, 16);
    ASSERT_TRUE(runWorker(worker));
    ASSERT_EQ(probe.dataEnds().size(), 1u);
    const std::vector<int> at = probe.elapsed();
    // One elapsed time per poll, six here.
    ASSERT_EQ(at.size(), std::size_t(kPolls));
    EXPECT_GE(probe.dataEnds()[0], at[1]);
    EXPECT_LE(probe.dataEnds()[0], at[2]);
}

TEST_F(WorkerCoincidence, AStopEndsTheAnalysisOnceTheLibraryHasStoppedIt) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        FakeKvtm::instance().install();
        scriptOnePollEach();
        std::atomic<bool> stopped{false};
        FAKE_ON(FakeKvtm::instance(), IsDmtchCompleted, [](int* progress) {
            *progress = 5;
            return 0;  // an analysis that never ends by itself
        });
        // stopped is captured by reference; it stays valid because the worker is waited on before
        // the loop body ends.
        FAKE_ON(FakeKvtm::instance(), DmtchStopOffLine, [&] {
            stopped = true;
            return 0;
        });
        MyWorkThread worker;
        CoProbe probe(&worker);
        worker.setCoTaskParams({{0, coRecord()}}, 4, mode, 12, 0, 16);
        worker.start();
        // Wait until the analysis is under way, then stop it as the window does.
        QElapsedTimer clock;
        clock.start();
        // Polls until the analysis has made at least three completion checks; the 20 s cap keeps a
        // worker that never gets there from hanging the test.
        while (FakeKvtm::instance().count("IsDmtchCompleted") < 3 && clock.elapsed() < 20000)
            QThread::msleep(1);
        ASSERT_GE(FakeKvtm::instance().count("IsDmtchCompleted"), 3);
        worker.UpdateTaskLoopStatusCo(false, 0.0f);
        worker.UpdateStopCoOffLine(true);
        ASSERT_TRUE(worker.wait(20000));
        EXPECT_TRUE(stopped.load());
        EXPECT_EQ(FakeKvtm::instance().count("DmtchStopOffLine"), 1);
        // The stop is the worker's last library call; nothing follows DmtchStopOffLine.
        EXPECT_EQ(FakeKvtm::instance().calls().back(), "DmtchStopOffLine()");
        const std::vector<std::string> names = probe.signalNames();
        EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
                  (std::vector<std::string>{"CoTaskFinished", "SendT1Finished"}));
    }

    // A stop before the analysis: a recording is not analysed, a local file not opened.
    for (int mode : {1, 2}) {
        // Here the stop is set before the parameters and before the run starts.
        FakeKvtm::instance().install();
        scriptOnePollEach();
        MyWorkThread worker;
        worker.UpdateStopCoOffLine(true);
        worker.setCoTaskParams({{0, coRecord()}}, 4, mode, 12, 0, 16);
        ASSERT_TRUE(runWorker(worker));
        // Mode 1 may still record; only the absence of DmtchStartOffLine is checked.
        EXPECT_EQ(FakeKvtm::instance().count("DmtchStartOffLine"), 0) << mode;
    }
}

TEST_F(WorkerCoincidence, ARepeatedPassEndsWithoutSignalsUntilTheRepeatIsSwitchedOff) {
    FakeKvtm& fake = FakeKvtm::instance();
    scriptOnePollEach();
    // Every pass ends at its first completion check.
    fake.script("IsTaskCompleted", {0});
    MyWorkThread worker;
    CoProbe probe(&worker);
    // The repeat is on before the start, so the worker keeps beginning new passes.
    worker.UpdateTaskLoopStatusCo(true, 0.0f);
    // Zeros for the last three arguments; with data type 0 they play no part in the checks here.
    worker.setCoTaskParams({{0, coRecord()}}, 4, 0, 0, 0, 0);
    worker.start();
    QElapsedTimer clock;
    clock.start();
    while (fake.count("StartTask") < 3 && clock.elapsed() < 20000) QThread::msleep(1);
    // Three StartTask calls mean at least three passes have run.
    ASSERT_GE(fake.count("StartTask"), 3);
    const std::vector<std::string> sofar = probe.signalNames();
    // While the repeat is on, a finished pass sends no CoTaskFinished.
    EXPECT_EQ(std::count(sofar.begin(), sofar.end(), "CoTaskFinished"), 0);
    // After this the current pass is the last. Exactly one of each end signal follows, with
    // SendT1Finished last.
    worker.UpdateTaskLoopStatusCo(false, 0.0f);
    ASSERT_TRUE(worker.wait(20000));
    const std::vector<std::string> names = probe.signalNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "CoTaskFinished"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "SendT1Finished"), 1);
    EXPECT_EQ(names.back(), "SendT1Finished");
    EXPECT_GE(std::count(names.begin(), names.end(), "Clear"), 3) << "one clear before each pass";
}

}  // namespace
