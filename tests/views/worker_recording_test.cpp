// The worker's TTTR and ITTR runs against the fake library: the library
// calls of each kind of record, the progress reports, the end signals, and
// what a refused call does to the run.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>
#include <functional>
#include <memory>

#include "AppTestSupport.h"
#include "worker_test_support.h"

using plrn::test::FakeKvtm;
using plrn::test::QtMessageCatcher;

namespace {

// '*' in a pattern stands for any run of characters.
bool globMatch(const std::string& pattern, const std::string& text) {
    // Only the first '*' is a wildcard; the rest of the pattern must match literally. The length
    // check keeps head and tail from overlapping, so "a*a" does not match "a". For example,
    // "SetFilePath(0,2,\"/data/RQ5040_S1a2b_T2_16ps_*\")" needs the text to start with everything
    // before the star and end with "\")".
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) return pattern == text;
    const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    return text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The base of every recording case. statTimeSec 1.5 becomes SetStatisticsTime(type,1.5),
// channelMask 0x000F becomes the 15 of EnableTTTR or EnableITTR, and devName is the S1a2b in the
// own-path names.
TaskParamInfo recordingRecord(int taskType) {
    TaskParamInfo r;
    r.taskType = taskType;
    r.statTimeSec = 1.5f;
    r.savePath = QStringLiteral("/data");
    r.channelMask = 0x000F;
    r.devName = QStringLiteral("S1a2b");
    return r;
}

// One row of the table: the task type, the device type GetDevType answers, a change to the base
// record and the expected calls.
struct RecordingCase {
    const char* name;
    int taskType;
    unsigned devType;
    // Runs after the fake is installed and scripted, so a row can also script the fake here, as
    // the VN3820 row does.
    std::function<void(TaskParamInfo&)> edit;
    std::vector<std::string> setup;  // every call up to and including StartTask
};

const std::vector<RecordingCase>& recordingCases() {
    // Without splitUnit 2 the path is savePath itself. With it, the path adds a folder built from
    // the model, devName and type, then a resolution that depends on the device (16 ps, 1 ps or 64
    // ps; "_2_" for T3), then a part matched by '*'. ITTR rows check the instrument before any
    // setting, set the interval, never ask for the device type and never use an own path.
    static const std::vector<RecordingCase> cases = {
        {"T2 RQ5040",
         2,
         0x5040,
         [](TaskParamInfo&) {},
         {"SetStatisticsTime(2,1.5)", "SetFileMode(2,1,1)", "SetFileName(0,2,0,\"\")", "GetDevType(0,*)",
          "SetFilePath(0,2,\"/data\")", "SetMaxFileSize(2,1,819200,1000)", "EnableTTTR(0,0,15)",
          "SetTTTREndMode(0,0)", "StartTask(2)"}},
        {"T2 RQ5040 own path, split, event limit",
         2,
         0x5040,
         [](TaskParamInfo& r) {
             // With splitOn the split values pass through as SetMaxFileSize(2,2,500,200); every
             // row without it gets (…,1,819200,1000).
             r.splitUnit = 2;
             r.splitOn = true;
             r.splitSizeMB = 500;
             r.splitTimeMs = 200;
             // End mode 1 with 5000 reaches SetTTTREndMode(1,5000) unchanged.
             r.endMode = 1;
             r.endValue = 5000;
         },
         {"SetStatisticsTime(2,1.5)", "SetFileMode(2,1,1)", "SetFileName(0,2,0,\"\")", "GetDevType(0,*)",
          "SetFilePath(0,2,\"/data/RQ5040_S1a2b_T2_16ps_*\")", "SetMaxFileSize(2,2,500,200)",
          "EnableTTTR(0,0,15)", "SetTTTREndMode(1,5000)", "StartTask(2)"}},
        {"T2 VN48(4x)",
         2,
         4,
         [](TaskParamInfo& r) { r.splitUnit = 2; },
         {"SetStatisticsTime(2,1.5)", "SetFileMode(2,1,1)", "SetFileName(0,2,0,\"\")", "GetDevType(0,*)",
          "SetFilePath(0,2,\"/data/VN48(4x)_S1a2b_T2_1ps_*\")", "SetMaxFileSize(2,1,819200,1000)",
          "EnableTTTR(0,0,15)", "SetTTTREndMode(0,0)", "StartTask(2)"}},
        {"T2 VN48(1x) enables the record's board",
         2,
         1,
         [](TaskParamInfo& r) {
             // subIndex 1 enables board 1: EnableTTTR(0,1,15). The VN48(4x) row, without it,
             // enables board 0.
             r.splitUnit = 2;
             r.subIndex = 1;
         },
         {"SetStatisticsTime(2,1.5)", "SetFileMode(2,1,1)", "SetFileName(0,2,0,\"\")", "GetDevType(0,*)",
          "SetFilePath(0,2,\"/data/VN48(1x)_S1a2b_T2_1ps_*\")", "SetMaxFileSize(2,1,819200,1000)",
          "EnableTTTR(0,1,15)", "SetTTTREndMode(0,0)", "StartTask(2)"}},
        {"T2 VN3820 boards A and C, refusals ignored",
         2,
         0x3820,
         [](TaskParamInfo& r) {
             // Each board in subList, here 0 and 2, gets its own EnableTTTR with mask 255 instead
             // of the record's 15. The 4097 scripted next does not stop the record.
             r.splitUnit = 2;
             r.subList = {0, 2};
             FakeKvtm::instance().script("EnableTTTR", {4097});
         },
         {"SetStatisticsTime(2,1.5)", "SetFileMode(2,1,1)", "SetFileName(0,2,0,\"\")", "GetDevType(0,*)",
          "SetFilePath(0,2,\"/data/VN3820_S1a2b_T2_64ps_*\")", "SetMaxFileSize(2,1,819200,1000)",
          "EnableTTTR(0,0,255)", "EnableTTTR(0,2,255)", "SetTTTREndMode(0,0)", "StartTask(2)"}},
        {"T3 own path names the record's resolution; end mode 0 sends no limit",
         3,
         0x5040,
         [](TaskParamInfo& r) {
             // The end mode stays 0, so the 77 is not sent: SetTTTREndMode(0,0).
             r.splitUnit = 2;
             r.endValue = 77;
         },
         {"SetStatisticsTime(3,1.5)", "SetFileMode(3,1,1)", "SetFileName(0,3,0,\"\")", "GetDevType(0,*)",
          "SetFilePath(0,3,\"/data/RQ5040_S1a2b_T3_2_*\")", "SetMaxFileSize(3,1,819200,1000)",
          "EnableTTTR(0,0,15)", "SetTTTREndMode(0,0)", "StartTask(3)"}},
        {"T2 own path with a typed name",
         2,
         0x5080,
         [](TaskParamInfo& r) {
             r.splitUnit = 2;
             // With a typed name and fileFormat 2 the calls become SetFileMode(2,2,1) and
             // SetFileName(0,2,1,"run"), and the path "/data/run" has no '*' part.
             r.manualName = 1;
             r.fileName = QStringLiteral("run");
             r.fileFormat = 2;
         },
         {"SetStatisticsTime(2,1.5)", "SetFileMode(2,2,1)", "SetFileName(0,2,1,\"run\")", "GetDevType(0,*)",
          "SetFilePath(0,2,\"/data/run\")", "SetMaxFileSize(2,1,819200,1000)", "EnableTTTR(0,0,15)",
          "SetTTTREndMode(0,0)", "StartTask(2)"}},
        {"ITTR-T",
         6,
         0x5040,
         [](TaskParamInfo& r) { r.ittrIntervalUs = 2000; },
         {"DevConnected(0)", "SetStatisticsTime(6,1.5)", "SetFileMode(6,1,1)", "SetITTRInterval(0,0,2000)",
          "SetFileName(0,6,0,\"\")", "SetFilePath(0,6,\"/data\")", "SetMaxFileSize(6,1,819200,1000)",
          "EnableITTR(0,0,15)", "SetITTREndMode(0,0)", "StartTask(6)"}},
        {"ITTR-M: 1 s interval, low 32 bits of the limit, never its own path",
         7,
         0x5040,
         [](TaskParamInfo& r) {
             // The ITTR-T row sends 2000 as it is; for type 7 the same 2000 becomes 1000000.
             r.ittrIntervalUs = 2000;
             r.splitUnit = 2;
             r.endMode = 2;
             // Only the low 32 bits reach SetITTREndMode: 0x100000005 gives 5.
             r.endValue = 0x100000005ull;
         },
         {"DevConnected(0)", "SetStatisticsTime(7,1.5)", "SetFileMode(7,1,1)", "SetITTRInterval(0,0,1000000)",
          "SetFileName(0,7,0,\"\")", "SetFilePath(0,7,\"/data\")", "SetMaxFileSize(7,1,819200,1000)",
          "EnableITTR(0,0,15)", "SetITTREndMode(2,5)", "StartTask(7)"}},
        {"T2 RQ5010 enables the record's board",
         2,
         0x5010,
         [](TaskParamInfo& r) {
             // Unlike the RQ5080 row below, subIndex 1 here enables board 1.
             r.splitUnit = 2;
             r.subIndex = 1;
         },
         {"SetStatisticsTime(2,1.5)", "SetFileMode(2,1,1)", "SetFileName(0,2,0,\"\")", "GetDevType(0,*)",
          "SetFilePath(0,2,\"/data/RQ5010_S1a2b_T2_16ps_*\")", "SetMaxFileSize(2,1,819200,1000)",
          "EnableTTTR(0,1,15)", "SetTTTREndMode(0,0)", "StartTask(2)"}},
        {"T2 RQ5080 own path",
         2,
         0x5080,
         [](TaskParamInfo& r) {
             // subIndex 1, yet EnableTTTR goes to board 0 for this device type.
             r.splitUnit = 2;
             r.subIndex = 1;
         },
         {"SetStatisticsTime(2,1.5)", "SetFileMode(2,1,1)", "SetFileName(0,2,0,\"\")", "GetDevType(0,*)",
          "SetFilePath(0,2,\"/data/RQ5080_S1a2b_T2_64ps_*\")", "SetMaxFileSize(2,1,819200,1000)",
          "EnableTTTR(0,0,15)", "SetTTTREndMode(0,0)", "StartTask(2)"}},
        {"T2 of a code without a model: no name, 64 ps",
         2,
         0x2C00,
         [](TaskParamInfo& r) {
             // A device type with no model name leaves that part empty, so the path starts
             // "/data/_S1a2b"; it uses 64 ps.
             r.splitUnit = 2;
             r.subIndex = 1;
         },
         {"SetStatisticsTime(2,1.5)", "SetFileMode(2,1,1)", "SetFileName(0,2,0,\"\")", "GetDevType(0,*)",
          "SetFilePath(0,2,\"/data/_S1a2b_T2_64ps_*\")", "SetMaxFileSize(2,1,819200,1000)",
          "EnableTTTR(0,0,15)", "SetTTTREndMode(0,0)", "StartTask(2)"}},
    };
    return cases;
}

class WorkerRecording : public WorkerFixture {
protected:
    // One poll, then the library is idle.
    void scriptOnePoll(unsigned devType) {
        // IsTaskCompleted answers 4098 for the one poll and 0 after it. GetCollectTimes gives
        // 1234, which the single progress report carries.
        FakeKvtm& fake = FakeKvtm::instance();
        fake.script("IsTaskCompleted", {4098, 0});
        FAKE_ON(fake, GetDevType, [devType](unsigned, unsigned* t) {
            *t = devType;
            return 0;
        });
        FAKE_ON(fake, GetCollectTimes, [](int, std::uint64_t* ms) {
            *ms = 1234;
            return 0;
        });
        // The name comes from the fake's text(), so the worker must free it; outstandingTexts()
        // checks that.
        FAKE_ON(fake, GetFileName, [](int) { return FakeKvtm::instance().text("rec_s0.dat"); });
    }
};

TEST_F(WorkerRecording, EachKindOfRecordMakesItsLibraryCallsThenReportsAndEnds) {
    for (const RecordingCase& c : recordingCases()) {
        SCOPED_TRACE(c.name);
        FakeKvtm::instance().install();
        scriptOnePoll(c.devType);
        TaskParamInfo record = recordingRecord(c.taskType);
        c.edit(record);
        MyWorkThread worker;
        WorkerProbe probe(&worker);
        // Types up to 3 go in as TTTR, the others as ITTR.
        if (c.taskType <= 3) {
            worker.setTTTRTaskParams({{0, record}}, c.taskType);
        } else {
            worker.setITTRTaskParams({{0, record}}, c.taskType);
        }
        ASSERT_TRUE(runWorker(worker));

        std::vector<std::string> expected = c.setup;
        // After StartTask come the poll (GetCollectTimes before GetFileName, then freeing the
        // name), the check that ends the loop, and the end checks of reason, disk and instrument.
        for (const char* tail : {"IsTaskCompleted()", "GetCollectTimes(0,*)", "GetFileName(0)",
                                 "FreeFileNameStr(\"rec_s0.dat\")", "IsTaskCompleted()",
                                 "GetRunEndReason(*,*)", "IsOutOfDiskSpace()", "DevConnected(0)"})
            expected.push_back(tail);
        // The ITTR setup begins with DevConnected, the TTTR setup with SetStatisticsTime.
        const std::vector<std::string> calls =
            callsFrom(c.taskType <= 3 ? "SetStatisticsTime" : "DevConnected");
        // The sizes are compared first so the loop below never indexes past either list.
        ASSERT_EQ(calls.size(), expected.size()) << ::testing::PrintToString(calls);
        for (std::size_t i = 0; i < calls.size(); ++i)
            EXPECT_TRUE(globMatch(expected[i], calls[i])) << expected[i] << " vs " << calls[i];

        EXPECT_EQ(probe.signalNames(),
                  (std::vector<std::string>{"WorkThrUpdateSig", "TaskFinishedSig", "SendT1Finished"}));
        EXPECT_EQ(probe.texts(), QStringList{QStringLiteral("采集完成")});
        ASSERT_EQ(probe.progress().size(), 1u);
        EXPECT_EQ(probe.progress()[0].first, 1234u);
        EXPECT_EQ(probe.progress()[0].second, QStringLiteral("rec_s0.dat"));
        EXPECT_EQ(FakeKvtm::instance().outstandingTexts(), 0);
        // A run with no refused call leaves refusal() unset.
        EXPECT_FALSE(worker.refusal().isSet());
    }
}

TEST_F(WorkerRecording, ARefusedStepAbandonsTheRecordAndTheEndSaysWhichCallFailed) {
    struct Run {
        int taskType;
        const char* firstCall;
    };
    for (const Run& run : {Run{2, "SetStatisticsTime"}, Run{6, "DevConnected"}}) {
        // Row 0 is T2 RQ5040 and row 7 is ITTR-T.
        const RecordingCase& c = recordingCases()[run.taskType == 2 ? 0 : 7];
        for (const std::string& step : c.setup) {
            const std::string name = step.substr(0, step.find('('));
            if (name == "GetDevType" || name == "DevConnected") continue;  // not checked
            SCOPED_TRACE(name);
            FakeKvtm::instance().install();
            scriptOnePoll(c.devType);
            // Only this one step is refused, with 4098; the other calls keep scriptOnePoll's
            // answers.
            FakeKvtm::instance().script(name, {4098});
            // Catches the Qt messages of this run; exactly one is expected, for the refusal.
            QtMessageCatcher catcher;
            // Removed first so that the single log line counted below belongs to this run.
            QFile::remove(m_appFolder.filePath("log.txt"));
            MyWorkThread worker;
            WorkerProbe probe(&worker);
            // The ITTR run also goes through setTTTRTaskParams; type 6 still makes the ITTR calls
            // of row 7.
            worker.setTTTRTaskParams({{0, recordingRecord(run.taskType)}}, run.taskType);
            ASSERT_TRUE(runWorker(worker));

            const std::vector<std::string> calls = callsFrom(run.firstCall);
            ASSERT_FALSE(calls.empty());
            // The refused call is the last library call: nothing follows it, not even the poll or
            // the end checks.
            EXPECT_EQ(calls.back().substr(0, name.size() + 1), name + "(")
                << "the record goes on after a refusal";
            EXPECT_EQ(probe.signalNames(),
                      (std::vector<std::string>{"RunFailed", "TaskFinishedSig", "SendT1Finished"}));
            // The failure list and the end texts are the same single string, which names the call
            // and its answer, as in "StartTask: 4098".
            EXPECT_EQ(probe.failures(), probe.texts());
            ASSERT_EQ(probe.texts().size(), 1);
            EXPECT_NE(probe.texts()[0], QStringLiteral("采集完成"));
            EXPECT_TRUE(probe.texts()[0].contains(QString::fromStdString(name) + QStringLiteral(": 4098")))
                << probe.texts()[0].toStdString();
            EXPECT_EQ(worker.refusal().call.toStdString(), name);
            EXPECT_EQ(catcher.messages().size(), 1) << catcher.messages().join("\n").toStdString();
            // The refusal writes exactly one line to the log.
            EXPECT_EQ(logText().count(QLatin1Char('\n')), 1);
        }
    }
}

TEST_F(WorkerRecording, RecordsAreGatedAndEveryRecordOfTheMapIsVisitedInKeyOrder) {
    FakeKvtm& fake = FakeKvtm::instance();
    fake.script("IsTaskCompleted", {0});
    // Three copies of one T2 record, told apart by statTimeSec.
    TaskParamInfo first = recordingRecord(2), skipped = recordingRecord(2), last = recordingRecord(2);
    first.statTimeSec = 1.0f;
    skipped.disabled = 1;
    skipped.statTimeSec = 2.0f;
    last.statTimeSec = 3.0f;
    MyWorkThread tttr;
    WorkerProbe tttrProbe(&tttr);
    // The keys are given as 5, 1, 0. The worker visits 0 and then 5, skipping key 1 because
    // disabled is set, so SetStatisticsTime sees 1 and then 3.
    tttr.setTTTRTaskParams({{5, last}, {1, skipped}, {0, first}}, 2);
    ASSERT_TRUE(runWorker(tttr));
    std::vector<std::string> statTimes;
    for (const std::string& call : fake.calls()) {
        if (call.rfind("SetStatisticsTime", 0) == 0) statTimes.push_back(call);
    }
    EXPECT_EQ(statTimes, (std::vector<std::string>{"SetStatisticsTime(2,1)", "SetStatisticsTime(2,3)"}));
    EXPECT_EQ(fake.count("StartTask"), 2);

    // ITTR ignores the disabled field and skips an instrument that is not connected.
    fake.install();
    // The first record's gate gets 0 and is skipped. The second's gets 1 and runs, although it is
    // the record disabled above. The third DevConnected is the end check of that task.
    fake.script("DevConnected", {0, 1});
    MyWorkThread ittr;
    ittr.setITTRTaskParams({{0, recordingRecord(6)}, {1, skipped}}, 6);
    ASSERT_TRUE(runWorker(ittr));
    EXPECT_EQ(fake.count("DevConnected"), 3) << "two gates and the end of the started task";
    EXPECT_EQ(fake.count("StartTask"), 1);

    // No record at all: the two end signals only.
    fake.install();
    MyWorkThread empty;
    WorkerProbe emptyProbe(&empty);
    // An empty map: no library call at all, and only the two end signals.
    empty.setITTRTaskParams({}, 7);
    ASSERT_TRUE(runWorker(empty));
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(emptyProbe.signalNames(), (std::vector<std::string>{"TaskFinishedSig", "SendT1Finished"}));
}

// A recording cut short by the loss of the instrument, one the library ended
// for lack of disk space (or a failed write), and an instrument that is not
// there at the start: the run says so, never "采集完成".
TEST_F(WorkerRecording, ALostInstrumentOrAFullDiskEndsTheRunAsAFailure) {
    struct Case {
        const char* name;
        int taskType;
        std::vector<long long> connected;  // DevConnected answers
        std::vector<long long> outOfDisk;  // IsOutOfDiskSpace answers
        bool started;
        QString failure;
    };
    const QString lost = QStringLiteral("设备已掉线");
    const QString disk = QStringLiteral("采集失败 (磁盘空间不足)");
    // "|lost" marks the rows where lostInstrument() is expected as well. The ITTR-T row passes its
    // start gate with 1 and is lost at the end check; the last row fails the gate and never
    // starts.
    const Case cases[] = {
        {"T2 unplugged while recording", 2, {0}, {0}, true, lost + "|lost"},
        {"T3 on a full disk", 3, {1}, {1}, true, disk},
        {"ITTR-T unplugged while recording", 6, {1, 0}, {0}, true, lost + "|lost"},
        {"ITTR-M on a full disk", 7, {1}, {1}, true, disk},
        {"ITTR not there at the start", 6, {0}, {0}, false, lost + "|lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKvtm::instance().install();
        scriptOnePoll(0x5040);
        FakeKvtm::instance().script("DevConnected", c.connected);
        FakeKvtm::instance().script("IsOutOfDiskSpace", c.outOfDisk);
        MyWorkThread worker;
        WorkerProbe probe(&worker);
        worker.setTTTRTaskParams({{0, recordingRecord(c.taskType)}}, c.taskType);
        ASSERT_TRUE(runWorker(worker));
        EXPECT_EQ(FakeKvtm::instance().count("StartTask"), c.started ? 1 : 0);
        EXPECT_EQ(probe.failures(), QStringList{c.failure});
        // section(…, 0, 0) keeps what comes before the '|': lost + "|lost" gives lost, while disk
        // stays whole.
        EXPECT_EQ(probe.texts(), QStringList{c.failure.section(QLatin1Char('|'), 0, 0)});
        EXPECT_EQ(probe.signalNames().back(), "SendT1Finished");
        EXPECT_EQ(worker.lostInstrument(), c.failure.endsWith(QStringLiteral("|lost")));
        // Every row, lost or full disk, leaves failed() set.
        EXPECT_TRUE(worker.failed());
    }
}

// A recording cut short: its data ends where the stream stopped, not where
// the end of the run wrote what was left (a tail gathered into blocks, the
// word that closes the file, seen by one poll or apart), which counts at the
// run's pace after the growth before it; with no data it ends at 0.
TEST_F(WorkerRecording, AFailedRecordingSaysWhenItsDataLastArrived) {
    constexpr int kPolls = 8;
    // The growths at kAfter come from the IsTaskCompleted call after the last poll, the one that
    // answers 0.
    constexpr int kAfter = kPolls;  // the look after the run
    struct Growth {
        int poll;
        const char* file;
        int bytes;
    };
    struct Case {
        const char* name;
        int taskType;
        std::vector<Growth> growths;
        int from, to;           // the data end lies between these polls' times; -1: 0
        int silentBefore = -1;  // this poll comes after a long silence
    };
    // 512 bytes at each of polls 1 to 7, so the last growth is at poll 7 and the end lies between
    // polls 6 and 7.
    std::vector<Growth> steady;
    for (int poll = 1; poll < kPolls; ++poll) steady.push_back({poll, "a_s0.dat", 512});
    // In the first row the data grows at polls 1 and 2, and the 4 closing bytes after the run do
    // not count, so the end lies between polls 2 and 3. In the tail row 256 bytes come after
    // growth that stopped at poll 3, so the end moves past poll 3 but not past poll 7. The segment
    // row switches to a new file at poll 4 and counts from there. With only the closing word, the
    // end is 0.
    const Case cases[] = {
        {"data, silence, then the closing word",
         2,
         {{0, "a_s0.dat", 0}, {1, "a_s0.dat", 512}, {2, "a_s0.dat", 512}, {kAfter, "a_s0.dat", 4}},
         2,
         3},
        {"data to the end", 3, steady, kPolls - 2, kPolls - 1},
        {"a tail written at the end",
         2,
         {{1, "a_s0.dat", 512}, {2, "a_s0.dat", 512}, {3, "a_s0.dat", 512}, {kAfter, "a_s0.dat", 256}},
         3,
         kPolls - 1},
        {"a new segment file, then the closing word",
         2,
         {{1, "a_s0.dat", 512}, {4, "a_s1.dat", 64}, {kAfter, "a_s1.dat", 4}},
         4,
         kPolls - 1},
        {"ITTR, data then the closing word",
         6,
         {{2, "i_s0.dat", 40}, {kAfter, "i_s0.dat", 4}},
         2,
         kPolls - 1},
        {"no data, only the closing word", 2, {{0, "a_s0.dat", 0}, {kAfter, "a_s0.dat", 4}}, -1, -1},
        {"a silence, then a tail and the closing word seen apart",
         2,
         {{1, "a_s0.dat", 512},
          {2, "a_s0.dat", 512},
          {3, "a_s0.dat", 512},
          {6, "a_s0.dat", 64},
          {kAfter, "a_s0.dat", 4}},
         3,
         5,
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir data;
        ASSERT_TRUE(data.isValid());
        FakeKvtm& fake = FakeKvtm::instance();
        fake.install();
        scriptOnePoll(0x5040);
        // For ITTR-T the first answer, 1, is the start gate and the 0 is the end check. For the
        // other types both answers are 0, and the end check reads the first.
        fake.script("DevConnected", {c.taskType == 6 ? 1 : 0, 0});  // lost during the run
        // The library's file as the polls find it: IsTaskCompleted call k
        // comes before poll k looks, its last call after the last poll.
        std::shared_ptr<QString> current = std::make_shared<QString>();
        // The counters live in shared_ptrs because the lambda is copied into the fake by value.
        std::shared_ptr<int> calls = std::make_shared<int>(0);
        const QString folder = data.path();
        const std::vector<Growth> growths = c.growths;
        const int silentBefore = c.silentBefore;
        // Call k first sleeps 800 ms if k is silentBefore, then appends the bytes of every growth
        // set for k. Calls 0 to 7 answer 4098 and call 8 answers 0, which ends the loop.
        FAKE_ON(fake, IsTaskCompleted, [=]() {
            const int call = (*calls)++;
            if (call == silentBefore) QThread::msleep(800);
            for (const Growth& g : growths) {
                if (g.poll != call) continue;
                *current = QString::fromLatin1(g.file);
                // Opening in Append mode creates the file at its first growth, even a growth of 0
                // bytes.
                QFile file(QDir(folder).filePath(*current));
                EXPECT_TRUE(file.open(QIODevice::Append));
                file.write(QByteArray(g.bytes, '\x5a'));
            }
            return call < kPolls ? 4098 : 0;
        });
        // GetFileName hands back the file last grown, or an empty name before any growth.
        FAKE_ON(fake, GetFileName, [=](int) { return FakeKvtm::instance().text(current->toStdString()); });
        TaskParamInfo record = recordingRecord(c.taskType);
        // The fake writes its files into the same temporary folder the record names as its save
        // path.
        record.savePath = folder;
        MyWorkThread worker;
        WorkerProbe probe(&worker);
        worker.setTTTRTaskParams({{0, record}}, c.taskType);
        ASSERT_TRUE(runWorker(worker));
        ASSERT_EQ(probe.dataEnds().size(), 1u);
        // One elapsed time per poll, eight here.
        const std::vector<int> at = probe.elapsed();
        ASSERT_EQ(at.size(), std::size_t(kPolls));
        const int end = probe.dataEnds()[0];
        // With no data at all, the end must be exactly 0.
        if (c.from < 0) {
            EXPECT_EQ(end, 0);
        } else {
            EXPECT_GE(end, at[std::size_t(c.from)]);
            EXPECT_LE(end, at[std::size_t(c.to)]);
        }
    }
}

// Why the library ended the task: every reason but its end condition and
// the client's stop is the run's failure, named in its end text; a lost
// instrument reads as the dropped instrument, events not counted say how
// many. The library's reason comes before the out-of-disk flag it also sets
// for a data file that failed.
TEST_F(WorkerRecording, EveryEndOfTheLibraryButItsConditionOrAStopIsAFailure) {
    struct Case {
        int reason;
        long long outOfDisk;
        QString text;  // "|lost" appended for a lost instrument; empty: no failure
    };
    // %1 takes the part in parentheses for each failing reason.
    const QString failed = QStringLiteral("采集失败 (%1)");
    // NONE, CONDITION and USER_STOP end as success. WRITE_FAILED also sets the disk flag here yet
    // reads as a write failure, because the reason is taken before the flag. NOT_COUNTED puts the
    // detail, 17, into its text.
    const Case cases[] = {
        {PLRN_RUN_END_NONE, 0, {}},
        {PLRN_RUN_END_CONDITION, 0, {}},
        {PLRN_RUN_END_USER_STOP, 0, {}},
        {PLRN_RUN_END_WRITE_FAILED, 1, failed.arg(QStringLiteral("数据文件写入失败"))},
        {PLRN_RUN_END_DISK_FULL, 1, failed.arg(QStringLiteral("磁盘空间不足"))},
        {PLRN_RUN_END_INSTRUMENT_LOST, 0, QStringLiteral("设备已掉线|lost")},
        {PLRN_RUN_END_NOT_READY, 0, failed.arg(QStringLiteral("设备未就绪"))},
        {PLRN_RUN_END_TRANSFER_FAILED, 0, failed.arg(QStringLiteral("数据传输失败"))},
        {PLRN_RUN_END_NOT_COUNTED, 0, failed.arg(QStringLiteral("部分数据未计数: 17 个事件"))},
        {PLRN_RUN_END_NO_DATA, 0, failed.arg(QStringLiteral("文件中没有数据"))},
        {PLRN_RUN_END_FAILED, 0, failed.arg(QStringLiteral("运行出错"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        FakeKvtm& fake = FakeKvtm::instance();
        fake.install();
        scriptOnePoll(0x5040);
        fake.script("IsOutOfDiskSpace", {c.outOfDisk});
        const int reason = c.reason;
        FAKE_ON(fake, GetRunEndReason, [reason](int* r, std::uint64_t* d) {
            *r = reason;
            // The detail is written only when the worker passes a pointer.
            if (d != nullptr) *d = 17;
            return 0;
        });
        MyWorkThread worker;
        WorkerProbe probe(&worker);
        worker.setTTTRTaskParams({{0, recordingRecord(2)}}, 2);
        ASSERT_TRUE(runWorker(worker));
        // The reason is asked for once per run.
        EXPECT_EQ(fake.count("GetRunEndReason"), 1);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(probe.failures().isEmpty());
            EXPECT_EQ(probe.texts(), QStringList{QStringLiteral("采集完成")});
            EXPECT_FALSE(worker.failed());
        } else {
            EXPECT_EQ(probe.failures(), QStringList{c.text});
            EXPECT_EQ(probe.texts(), QStringList{c.text.section(QLatin1Char('|'), 0, 0)});
            // runEndFailure() gives back the library's reason.
            EXPECT_EQ(worker.runEndFailure(), c.reason);
        }
    }
}

TEST_F(WorkerRecording, TaskTypesWithoutARunEndAtOnceWithoutASignal) {
    // For these types the worker makes no library call and sends no signal, not even the end
    // signals.
    for (int type : {0, 5, 40}) {
        FakeKvtm::instance().install();
        MyWorkThread worker;
        WorkerProbe probe(&worker);
        worker.setTTTRTaskParams({{0, recordingRecord(2)}}, type);
        ASSERT_TRUE(runWorker(worker));
        EXPECT_TRUE(probe.signalNames().empty()) << type;
        EXPECT_TRUE(FakeKvtm::instance().calls().empty()) << type;
    }
}

TEST_F(WorkerRecording, NamesTravelInTheLocalEncoding) {
    QTextCodec* previous = QTextCodec::codecForLocale();
    // Sets the local encoding to UTF-8, so the names below go to the library, and come back, as
    // their UTF-8 bytes.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    scriptOnePoll(0x5040);
    // The fake returns a non-ASCII name, and the progress report must show it decoded back.
    FAKE_ON(FakeKvtm::instance(), GetFileName, [](int) { return FakeKvtm::instance().text("数据_s0.dat"); });
    TaskParamInfo record = recordingRecord(2);
    record.manualName = 1;
    record.fileName = QStringLiteral("数据");
    record.savePath = QStringLiteral("/数据");
    MyWorkThread worker;
    WorkerProbe probe(&worker);
    worker.setTTTRTaskParams({{0, record}}, 2);
    ASSERT_TRUE(runWorker(worker));
    // Puts back the codec that was in use before this test.
    QTextCodec::setCodecForLocale(previous);

    // The typed name and the save path reach the library unchanged.
    EXPECT_EQ(callsFrom("SetFileName")[0], "SetFileName(0,2,1,\"数据\")");
    EXPECT_EQ(callsFrom("SetFilePath")[0], "SetFilePath(0,2,\"/数据\")");
    ASSERT_EQ(probe.progress().size(), 1u);
    EXPECT_EQ(probe.progress()[0].second, QStringLiteral("数据_s0.dat"));
}

}  // namespace
