// The worker's T1 run against the fake library: the set-up calls, the status
// and histogram deliveries, the temporary folder, repeated passes, and the
// end signal that comes exactly once however the run ends.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "AppTestSupport.h"
#include "app/core/TempFolder.h"
#include "worker_test_support.h"

using plrn::test::FakeKvtm;
using plrn::test::QtMessageCatcher;
using plrn::test::spinUntil;

namespace {

// The fake library always fills 0x10000 = 65536 bins per read, whatever bin count the worker asked
// for, so the worker's buffer must hold this many and a smaller request shows up as an overrun.
constexpr std::size_t kLibraryBins = 0x10000;

// A T1 task as the fake library plays it: the completed-round count of each
// status read (the last one repeats), a peak, a file name, and per channel a
// full library histogram (flat channels hold 7 in every bin).
struct FakeT1Task {
    // The round count each status read reports, indexed by read number and clamped to the last
    // entry; with {1, 1, 2} reads 0, 1 and 2 give 1, 1 and 2, and every later read also gives 2.
    std::vector<int> rounds{1};
    // Channel numbers whose histogram is all 7s instead of the board, channel and bin pattern.
    std::vector<int> flatChannels;
    // Counts GetT1Status calls; the callback is called from the worker's run, so the counter is
    // atomic.
    std::atomic<int> statusReads{0};

    // The values IsTaskCompleted returns, one per poll, in order; the T1 status and data callbacks
    // are installed alongside them on the same fake.
    void install(std::vector<long long> completed) {
        FakeKvtm& fake = FakeKvtm::instance();
        fake.script("IsTaskCompleted", std::move(completed));
        FAKE_ON(fake, GetT1Status,
                [this](int* peakBin, int* topBin, std::uint64_t* peak, int* done, char* name) {
                    // Post-increment, so the first read uses rounds[0].
                    const int n = statusReads++;
                    *peakBin = 12;
                    *topBin = 1000;
                    *peak = 5000;
                    *done = rounds[std::min<std::size_t>(std::size_t(n), rounds.size() - 1)];
                    std::strcpy(name, "T1_run");
                    return 0;
                });
        // Each bin holds board * 100000 + ch * 1000 + bin, so a shown value identifies where it
        // was read; board 2, channel 4, bin 1 gives 204001.
        FAKE_ON(fake, GetT1Data, [this](unsigned board, unsigned ch, std::uint64_t* buffer) {
            const bool flat =
                std::find(flatChannels.begin(), flatChannels.end(), int(ch)) != flatChannels.end();
            // The library writes its whole histogram whatever bin count was asked.
            for (std::size_t i = 0; i < kLibraryBins; ++i)
                buffer[i] = flat ? 7 : board * 100000 + ch * 1000 + i;
            return 0;
        });
    }
};

// The base record; the first test's expected calls show its fields reaching the library:
// statTimeSec 2 as SetStatisticsTime(1,2), t1Interval as SetT1Interval(0.5), endValue as
// SetMaxBarValue(1000) and binSize as SetBinSize(0,100).
TaskParamInfo t1Record() {
    TaskParamInfo r;
    r.statTimeSec = 2.0f;
    r.fileFormat = 2;
    r.savePath = QStringLiteral("/t1");
    r.t1Interval = 0.5f;
    r.endValue = 1000;
    r.binSize = 100;
    r.devType = 0x5040;
    r.channelMask = 0x0003;
    return r;
}

class WorkerT1 : public WorkerFixture {
protected:
    // Lives as long as the test, so the callbacks it installs, which capture this, stay valid for
    // every run.
    FakeT1Task m_task;
};

// binSize 100 on an RQ5040, whose library histogram has 65536 bins: the
// whole histogram is read into the worker's buffer (no overrun under ASan)
// and the first 100 bins are shown.
TEST_F(WorkerT1, RunReadsTheWholeLibraryHistogramAndShowsTheAskedBins) {
    // Two polls: the first (4098) leads to a status read and the histogram reads, the second (0)
    // leads to the end-reason and disk checks.
    m_task.install({4098, 0});
    MyWorkThread worker;
    WorkerProbe probe(&worker);
    // Board 0 lists channels 0 and 1 with mask 0x0003, which reaches the library as the 3 in
    // EnableT1(0,0,3).
    worker.setT1TaskParams({{0, t1Record()}}, 1, {{0, {0, 1}}}, {{0, 0x0003}});
    ASSERT_TRUE(runWorker(worker));

    // The connection is checked again after the end-reason and disk checks, so the whole call
    // order is pinned here.
    EXPECT_EQ(FakeKvtm::instance().calls(),
              (std::vector<std::string>{
                  "DevConnected(0)", "SetStatisticsTime(1,2)", "SetFilePath(0,1,\"/t1\")",
                  "SetFileMode(1,2,1)", "SetMaxFileSize(6,1,819200,1000)", "SetT1Interval(0.5)",
                  "EnableT1(0,0,3)", "SetMaxBarValue(1000)", "SetBinSize(0,100)", "StartTask(1)",
                  "IsTaskCompleted()", "GetT1Status(*,*,*,*,\"\")", "GetT1Data(0,0,*)", "GetT1Data(0,1,*)",
                  "IsTaskCompleted()", "GetRunEndReason(*,*)", "IsOutOfDiskSpace()", "DevConnected(0)"}));
    EXPECT_EQ(
        probe.signalNames(),
        (std::vector<std::string>{"SendT1StatusSig", "ClearCustomPlot", "T1ElaspedTime", "SendT1StatusSig",
                                  "SendT1DataSig", "SendT1DataSig", "SendT1StatusSig", "SendT1Finished"}));
    const auto histograms = probe.histograms();
    ASSERT_EQ(histograms.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(histograms[i].position, i);
        EXPECT_EQ(histograms[i].channel, i);
        EXPECT_EQ(histograms[i].peakCount, 5000u);
        // Only 100 values are shown although 65536 were written into the buffer.
        ASSERT_EQ(histograms[i].values.size(), 100);
        // Board 0, channel i, bin 0 gives 0 * 100000 + i * 1000 + 0.
        EXPECT_EQ(histograms[i].values[0], i * 1000.0);
        EXPECT_EQ(histograms[i].values[99], i * 1000.0 + 99);
    }
    const auto statuses = probe.statuses();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].roundCount, 0);  // the default record before the pass
    EXPECT_EQ(statuses[1].peakBin, 12);
    EXPECT_EQ(statuses[1].xMax, 1200);
    EXPECT_EQ(statuses[1].peakCount, 5000u);
    EXPECT_EQ(statuses[1].roundCount, 1);
    EXPECT_EQ(statuses[1].fileName, QStringLiteral("T1_run"));
    EXPECT_EQ(statuses[2].roundCount, 1);  // the last status again after the task
    // The success line is the last one logged.
    EXPECT_TRUE(logText().endsWith(QStringLiteral(":T1 StartTask Successful\n"))) << logText().toStdString();
}

// Each listed step is scripted to return 4098 in turn and must end the pass right there.
TEST_F(WorkerT1, ARefusedStepAbandonsThePassButTheEndSignalStillComesOnce) {
    const char* checked[] = {"SetStatisticsTime", "SetFilePath",    "SetFileMode", "SetMaxFileSize",
                             "SetT1Interval",     "SetMaxBarValue", "SetBinSize",  "StartTask"};
    for (const char* step : checked) {
        SCOPED_TRACE(step);
        // A fresh install clears the recorded calls and scripts, which is why the call lists below
        // hold only the current case.
        FakeKvtm::instance().install();
        m_task.install({4098, 0});
        FakeKvtm::instance().script(step, {4098});
        QtMessageCatcher catcher;
        MyWorkThread worker;
        WorkerProbe probe(&worker);
        worker.setT1TaskParams({{0, t1Record()}}, 1, {{0, {0}}}, {{0, 1}});
        ASSERT_TRUE(runWorker(worker));
        const auto calls = FakeKvtm::instance().calls();
        // rfind with position 0 is a starts-with test: the refused step is the last library call,
        // with no data read and no closing connection check after it.
        EXPECT_EQ(calls.back().rfind(std::string(step) + "(", 0), 0u) << calls.back();
        EXPECT_EQ(probe.signalNames(), (std::vector<std::string>{"SendT1StatusSig", "ClearCustomPlot",
                                                                 "RunFailed", "SendT1Finished"}));
        // The failure text carries the refused step and its status, such as "SetBinSize: 4098".
        EXPECT_EQ(probe.failures(),
                  QStringList{QStringLiteral("采集失败 (%1: 4098)").arg(QString::fromLatin1(step))});
        EXPECT_EQ(worker.refusal().call, QString::fromLatin1(step));
        EXPECT_EQ(worker.refusal().status, 4098);
        // Exactly one Qt message is logged for the refusal.
        EXPECT_EQ(catcher.messages().size(), 1);
        EXPECT_FALSE(logText().contains(QStringLiteral("T1 StartTask Successful")));
    }

    // A refused channel enable is not checked; an instrument that is not
    // connected skips the record; both still end with the signal.
    FakeKvtm::instance().install();
    // A single poll of 0, so the task completes at once.
    m_task.install({0});
    FakeKvtm::instance().script("EnableT1", {4097});
    MyWorkThread enabled;
    WorkerProbe enabledProbe(&enabled);
    enabled.setT1TaskParams({{0, t1Record()}}, 1, {{0, {0}}}, {{0, 1}});
    ASSERT_TRUE(runWorker(enabled));
    // The refused EnableT1 does not stop the pass: StartTask is still called once.
    EXPECT_EQ(FakeKvtm::instance().count("StartTask"), 1);
    EXPECT_EQ(enabledProbe.count("SendT1Finished"), 1);

    FakeKvtm::instance().install();
    FakeKvtm::instance().script("DevConnected", {0});
    MyWorkThread absent;
    WorkerProbe absentProbe(&absent);
    absent.setT1TaskParams({{0, t1Record()}}, 1, {{0, {0}}}, {{0, 1}});
    ASSERT_TRUE(runWorker(absent));
    // With DevConnected returning 0, the connection check is the only library call made.
    EXPECT_EQ(FakeKvtm::instance().calls(), std::vector<std::string>{"DevConnected(0)"});
    EXPECT_EQ(absentProbe.count("SendT1Finished"), 1);
    EXPECT_EQ(absentProbe.failures(), QStringList{QStringLiteral("设备已掉线|lost")});
}

// A pass cut short by the loss of the instrument, a full disk or any end of
// the library's that is a failure ends the run with the failure, also while
// the passes repeat.
TEST_F(WorkerT1, ALostInstrumentOrAFullDiskEndsTheRepeatedRunWithTheFailure) {
    // connected and outOfDisk are the scripted answers of DevConnected and IsOutOfDiskSpace, one
    // per call; reason is what GetRunEndReason reports.
    struct Case {
        const char* name;
        std::vector<long long> connected;
        std::vector<long long> outOfDisk;
        int reason;  // GetRunEndReason
        QString failure;
    };
    // The write-failed case also reports a full disk yet expects the write-failure text, and the
    // library-lost case stays connected, so the end reason decides the failure before either
    // check.
    const Case cases[] = {
        {"unplugged during the pass", {1, 0}, {0}, PLRN_RUN_END_NONE, QStringLiteral("设备已掉线|lost")},
        {"disk full during the pass", {1}, {1}, PLRN_RUN_END_NONE, QStringLiteral("采集失败 (磁盘空间不足)")},
        {"a board never ready", {1}, {0}, PLRN_RUN_END_NOT_READY, QStringLiteral("采集失败 (设备未就绪)")},
        {"its file cannot be made",
         {1},
         {1},
         PLRN_RUN_END_WRITE_FAILED,
         QStringLiteral("采集失败 (数据文件写入失败)")},
        {"lost, as the library says",
         {1},
         {0},
         PLRN_RUN_END_INSTRUMENT_LOST,
         QStringLiteral("设备已掉线|lost")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKvtm::instance().install();
        m_task.install({4098, 0});
        FakeKvtm::instance().script("DevConnected", c.connected);
        FakeKvtm::instance().script("IsOutOfDiskSpace", c.outOfDisk);
        // Copied so the callback captures a value rather than the loop's case, which changes on
        // the next iteration.
        const int reason = c.reason;
        FAKE_ON(FakeKvtm::instance(), GetRunEndReason, [reason](int* r, std::uint64_t*) {
            *r = reason;
            return 0;
        });
        MyWorkThread worker;
        WorkerProbe probe(&worker);
        // Repeating with no pause: without the failure the passes would go on, so the run ending
        // at all shows the failure stopped the repeat.
        worker.UpdateTaskLoopStatus(true, 0.0f);
        worker.setT1TaskParams({{0, t1Record()}}, 1, {{0, {0}}}, {{0, 1}});
        ASSERT_TRUE(runWorker(worker)) << "the repeat went on after the failure";
        // Only one pass was started.
        EXPECT_EQ(FakeKvtm::instance().count("StartTask"), 1);
        EXPECT_EQ(probe.failures(), QStringList{c.failure});
        const std::vector<std::string> names = probe.signalNames();
        // Checked first so taking the last two names is valid.
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
                  (std::vector<std::string>{"RunFailed", "SendT1Finished"}));
    }
}

// A subfolder and a stale file are put in the temporary folder beforehand to show it is emptied.
TEST_F(WorkerT1, DataThatAreNotKeptGoToTheEmptiedTemporaryFolder) {
    const QString temp = t1TempFolder();
    ASSERT_TRUE(QDir().mkpath(temp + QStringLiteral("/old")));
    QFile stale(temp + QStringLiteral("/stale.txt"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    const std::string expected = "SetFilePath(0,1,\"" + temp.toStdString() + "\")";

    struct Case {
        int fileFormat;
        bool saveOn;
    };
    // Format 0 with saving on, and format 2 with saving off; both must send the temporary folder
    // as the path.
    for (const Case c : {Case{0, true}, Case{2, false}}) {
        FakeKvtm::instance().install();
        m_task.install({0});
        TaskParamInfo record = t1Record();
        record.fileFormat = c.fileFormat;
        record.saveOn = c.saveOn;
        MyWorkThread worker;
        worker.setT1TaskParams({{0, record}}, 1, {{0, {0}}}, {{0, 1}});
        ASSERT_TRUE(runWorker(worker));
        EXPECT_EQ(callsFrom("SetFilePath").at(0), expected) << c.fileFormat;
        EXPECT_TRUE(QDir(temp).exists());
        // Empty after the run: the stale file and the old subfolder are gone.
        EXPECT_TRUE(QDir(temp).isEmpty());
    }
}

TEST_F(WorkerT1, ChannelsAreReadByTheirBoardAndNumberAndOutOfRangeNumbersAreSkipped) {
    m_task.install({4098, 0});
    TaskParamInfo record = t1Record();
    record.devType = 0x3820;
    MyWorkThread worker;
    WorkerProbe probe(&worker);
    // Rows 8-15 of a two-board VN3820 are channels 0-7 of the second board.
    worker.setT1TaskParams({{0, record}}, 1, {{0, {2}}, {2, {12, 64, -1, 15}}}, {{0, 0x04}, {2, 0x90}});
    ASSERT_TRUE(runWorker(worker));
    std::vector<std::string> reads;
    for (const std::string& call : FakeKvtm::instance().calls()) {
        if (call.rfind("GetT1Data", 0) == 0) reads.push_back(call);
    }
    // 12 becomes board 2, channel 12 - 8 = 4, and 15 becomes channel 7.
    EXPECT_EQ(reads, (std::vector<std::string>{"GetT1Data(0,2,*)", "GetT1Data(2,4,*)", "GetT1Data(2,7,*)"}));
    const auto histograms = probe.histograms();
    ASSERT_EQ(histograms.size(), 3u);
    EXPECT_EQ(histograms[1].channel, 12);
    EXPECT_EQ(histograms[1].position, 0);
    EXPECT_EQ(histograms[1].values[1], 2 * 100000 + 4 * 1000 + 1);
    EXPECT_EQ(histograms[2].channel, 15);
    // The position is the index in the given list, skipped entries included: 15 is fourth, after
    // 12, 64 and -1.
    EXPECT_EQ(histograms[2].position, 3);
}

TEST_F(WorkerT1, FlatHistogramsOfSharedListsAreDeliveredOncePerWorker) {
    // Two passes of one poll each, both reporting a new round.
    m_task.rounds = {1, 1, 2};
    m_task.flatChannels = {0, 1, 5};
    // Two polls per pass: the first reads data, the second completes the task.
    m_task.install({4098, 0, 4098, 0});
    MyWorkThread worker;
    WorkerProbe probe(&worker);
    worker.UpdateTaskLoopStatus(true, 0.0f);
    std::atomic<int> starts{0};
    // Replaces StartTask so the repeat flag is cleared while the second pass starts, giving
    // exactly two passes.
    FAKE_ON(FakeKvtm::instance(), StartTask, [&worker, &starts](unsigned) {
        if (++starts == 2) worker.UpdateTaskLoopStatus(false, 0.0f);  // the second pass is the last
        return 0;
    });
    worker.setT1TaskParams({{0, t1Record()}}, 1, {{0, {0, 1, 2}}, {1, {5}}}, {{0, 0x7}, {1, 0x20}});
    ASSERT_TRUE(runWorker(worker));

    std::vector<int> channels;
    for (const auto& h : probe.histograms()) channels.push_back(h.channel);
    // Pass 1: flat 0 and 1 once, 2 (not flat), 5 (alone on its board, flat).
    // Pass 2: only 2 and 5.
    EXPECT_EQ(channels, (std::vector<int>{0, 1, 2, 5, 2, 5}));
    EXPECT_EQ(FakeKvtm::instance().count("StartTask"), 2);
    EXPECT_EQ(probe.count("SendT1Finished"), 1);
    // The plot is cleared once per pass.
    EXPECT_EQ(probe.count("ClearCustomPlot"), 2);
}

TEST_F(WorkerT1, HistogramsAreReadOnlyForANewRound) {
    struct Case {
        std::vector<int> rounds;
        bool oneTaskDone;
        int reads;
    };
    const Case cases[] = {
        {{0, 0, 0}, false, 0},  // no acquisition completed
        {{0, 0, 0}, true, 0},   // the last delivered round starts at 0
        {{1, 1, 2}, false, 2},  // rounds 1 and 2
        {{1, 0, 0}, false, 1},  // a count back at 0 is not a new round...
        {{1, 0, 0}, true, 2},   // ...unless one acquisition is reported done
    };
    for (const Case& c : cases) {
        FakeKvtm::instance().install();
        // A fresh task per case, so its status-read count starts at 0 each time instead of
        // continuing from the previous case.
        FakeT1Task task;
        task.rounds = c.rounds;
        // Three polls that read data before the one that completes, one per entry of rounds.
        task.install({4098, 4098, 4098, 0});
        MyWorkThread worker;
        // Set before the run; only the last two cases show it changing the result.
        worker.NotifyCompleteOneTask(c.oneTaskDone);
        worker.setT1TaskParams({{0, t1Record()}}, 1, {{0, {3}}}, {{0, 0x8}});
        ASSERT_TRUE(runWorker(worker));
        EXPECT_EQ(FakeKvtm::instance().count("GetT1Data"), c.reads)
            << ::testing::PrintToString(c.rounds) << " " << c.oneTaskDone;
    }
}

TEST_F(WorkerT1, ClearingTheRepeatFlagEndsALongPauseAtOnce) {
    m_task.install({0});
    MyWorkThread worker;
    WorkerProbe probe(&worker);
    // Repeats with a pause of 60, which the test treats as long; the 10000 ms wait below must
    // still see the thread end.
    worker.UpdateTaskLoopStatus(true, 60.0f);
    worker.setT1TaskParams({{0, t1Record()}}, 1, {{0, {0}}}, {{0, 1}});
    worker.start();
    // Waits until the first pass has started, so the flag is cleared after it and not before the
    // run begins.
    ASSERT_TRUE(spinUntil([&] { return FakeKvtm::instance().count("StartTask") == 1; }, 10000));
    worker.UpdateTaskLoopStatus(false, 0.0f);
    ASSERT_TRUE(worker.wait(10000)) << "the pause did not notice the cleared flag";
    // No second pass was started after the flag was cleared.
    EXPECT_EQ(FakeKvtm::instance().count("StartTask"), 1);
    EXPECT_EQ(probe.count("SendT1Finished"), 1);
}

}  // namespace
