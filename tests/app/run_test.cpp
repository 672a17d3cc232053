// The start/stop button against the fake library: the channels a start
// gathers, the checks and warnings of the preparations, the T1 progress,
// and whole runs (end by the library, stop, restart at once, disk full,
// closing during a run) with the run state the window follows.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <set>

#include "FakeTaskRun.h"
#include "ModelWindow.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/tttr/TTTRStartWnd.h"
#include "app/views/tttr/TTTRStartWndForm.h"

using plrn::test::FakeTaskRun;
using plrn::test::RecordingPrompter;
using plrn::test::ScopedPrompter;
using plrn::test::spinFor;
using plrn::test::spinUntil;

namespace {

class RunControl : public ModelWindow {
protected:
    // Only the given grid rows stay checked.
    void checkOnly(std::initializer_list<int> rows) {
        for (int row = 0; row < grid()->rowCount(); ++row) {
            if (QCheckBox* b = box(row)) b->setChecked(false);
        }
        for (int row : rows) box(row)->setChecked(true);
    }
    std::vector<RecordingPrompter::Box> boxes() const { return m_prompter.prompter.boxes; }
    QString startText() const { return ui()->pushButtonStart->text(); }

    ScopedPrompter m_prompter;
};

TEST_F(RunControl, RefusedStartsWarnAndLeaveTheWindowIdle) {
    QTemporaryDir folder;
    struct Case {
        const char* name;
        Model model;
        int tab;
        std::function<void()> setUp;
        QString warning;  // empty: none
    };
    const Case cases[] = {
        {"T1 without a channel",
         {0x5040},
         1,
         [this] { checkOnly({}); },
         QStringLiteral("请选择一个通道，再开始!")},
        {"T1 saving into a missing folder",
         {0x5040},
         1,
         [this] {
             ui()->checkBoxSave->setChecked(true);
             ui()->lineEditSavePath->setText(QStringLiteral("/no/such/folder"));
         },
         QStringLiteral("保存路径不存在，请重新选择!")},
        {"TTTR without a channel",
         {0x5040},
         2,
         [this] { checkOnly({}); },
         QStringLiteral("请选择一个通道，再开始!")},
        {"TTTR without a channel on a VN3820 leaves the check to the window",
         {0x3820},
         2,
         [this] {
             checkOnly({});
             for (QCheckBox* board : window->findChild<TTTRStartWnd*>()->findChildren<QCheckBox*>(
                      QRegularExpression(QStringLiteral("^checkBox[A-H]$"))))
                 board->setChecked(false);
         },
         QStringLiteral("请选择要采集的板卡!")},
        {"ITTR without a channel",
         {22},
         3,
         [this] { checkOnly({}); },
         QStringLiteral("请选择一个通道，再开始!")},
        {"device-parameter tab", {0x5040}, 0, [] {}, QStringLiteral("无效的任务类型")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.model);
        selectTab(c.tab);
        c.setUp();
        m_prompter.prompter.boxes.clear();
        fake.clearCalls();
        window->on_pushButtonStart_clicked();
        if (c.warning.isEmpty()) {
            for (const auto& b : boxes()) EXPECT_NE(b.text, QStringLiteral("请选择一个通道，再开始!"));
        } else {
            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0].kind, QStringLiteral("warning"));
            EXPECT_EQ(boxes()[0].title, QStringLiteral("警告"));
            EXPECT_EQ(boxes()[0].text, c.warning);
        }
        EXPECT_TRUE(look::idle(window));
        EXPECT_EQ(startText(), QStringLiteral("开始采集"));
        EXPECT_TRUE(enabled(ui()->widgetBaseParam));
        EXPECT_TRUE(ui()->tabWidget->isTabEnabled(0));
        EXPECT_TRUE(callsOf("StartTask").empty());
    }

    // A missing folder is accepted while the histogram data are not saved,
    // and a single time above the total time is lowered to it.
    open({0x5040});
    selectTab(1);
    ui()->checkBoxSave->setChecked(false);
    ui()->lineEditSavePath->setText(QStringLiteral("/no/such/folder"));
    ui()->lineEditStopTime->setValue(0.5);
    ui()->doubleSpinBox->setValue(1.0);
    fake.script("IsTaskCompleted", {0});
    fake.clearCalls();
    window->on_pushButtonStart_clicked();
    EXPECT_TRUE(look::running(window));
    EXPECT_DOUBLE_EQ(ui()->doubleSpinBox->value(), 0.5);
    ASSERT_TRUE(spinUntil([&] { return look::idle(window); }, 20000));
    EXPECT_EQ(callsOf("SetT1Interval"), std::vector<std::string>{"SetT1Interval(0.5)"});
}

TEST_F(RunControl, T1ProgressIsTheLargerShareAndZeroDivisorsGiveZero) {
    open({0x5040});
    struct Case {
        double total, single, maximum;
        int rounds;
        qulonglong peak;
        int shown;
    };
    const Case cases[] = {
        {10, 1, 1000, 5, 800, 80},     // 50 % of the time, 80 % of the count
        {10, 1, 1000, 9, 100, 90},     // time ahead
        {10, 1, 1000, 20, 5000, 100},  // capped
        {0, 1, 1e9, 5, 800, 0},        // zero total time
        {10, 0, 1e9, 3, 0, 0},         // zero single time
        {0, 0, 1e9, 3, 0, 0},          // both
    };
    for (const Case& c : cases) {
        ui()->lineEditStopTime->setValue(c.total);
        ui()->doubleSpinBox->setValue(c.single);
        ui()->lineEditMaxCounter->setValue(c.maximum);
        window->on_updateT1Progress(c.rounds, c.peak);
        EXPECT_EQ(ui()->progressBarT1->value(), c.shown) << c.rounds << " " << c.peak;
    }
}

class LiveRun : public RunControl {
protected:
    // The window set up for the model with its timers running, connected
    // after its first link check, on the T1 tab with one channel checked.
    void openLive(Model model) {
        close();
        devInfoList.clear();
        instrument(model);
        m_task.install(fake);
        window = new MainPageWnd;
        window->show();
        window->onCheckFpgaStatus();
        // The status label shows the model before the set-up has ended; the
        // controls are on once the first link check found the instrument.
        ASSERT_TRUE(
            spinUntil([&] { return look::connected(window) && ui()->pushButtonStart->isEnabled(); }, 20000));
        ASSERT_TRUE(m_data.isValid());
        selectTab(1);
        checkOnly({0});
        ui()->checkBoxSave->setChecked(true);
        ui()->lineEditSavePath->setText(m_data.path());
        ui()->lineEditStopTime->setValue(60);
    }
    void press() { window->on_pushButtonStart_clicked(); }
    bool waitIdle(int ms = 20000) {
        return spinUntil([&] { return look::idle(window); }, ms);
    }
    bool idleLook() const {
        return startText() == QStringLiteral("开始采集") && ui()->pushButtonStart->isEnabled() &&
               enabled(ui()->widgetBaseParam) && ui()->tabWidget->isTabEnabled(0);
    }

    FakeTaskRun m_task;
    QTemporaryDir m_data;
};

// The channels a start gathers, as the library receives them: the mask of
// each board (EnableT1, or EnableTTTR for a T2 recording) and, for T1, the
// histograms read per board and channel (GetT1Data).
TEST_F(LiveRun, ChannelsAreGatheredPerBoardAndMode) {
    struct Case {
        const char* name;
        Model model;
        int boardA, boardB;  // selectors (VN3820)
        int tab;
        bool sync;
        std::initializer_list<int> rows;
        std::vector<std::string> enables;  // EnableT1 / EnableTTTR
        std::set<std::string> histograms;  // GetT1Data (board, channel)
    };
    // VN3820 with boards A, B and C: rows 0-7 are the board of the first
    // selector, rows 8-15 that of the second; a second board's channel is
    // read by its number on that board. "NULL" as the second board: the
    // rows from 8 on are not gathered. RQ5010: the sync box is channel 0
    // and the stop channel channel 1 of a T2 recording; the T1 tab takes
    // the stop channel's own bit only.
    const Case cases[] = {
        {"VN3820 A and C",
         {0x3820, 0x07},
         0,
         2,
         1,
         false,
         {2, 9},
         {"EnableT1(0,0,4)", "EnableT1(0,2,2)"},
         {"GetT1Data(0,2,*)", "GetT1Data(2,1,*)"}},
        {"VN3820 A and NULL",
         {0x3820, 0x07},
         0,
         8,
         1,
         false,
         {2, 9, 15},
         {"EnableT1(0,0,4)"},
         {"GetT1Data(0,2,*)"}},
        {"RQ5010 T2 with sync", {0x5010}, 0, 0, 2, true, {0}, {"EnableTTTR(0,0,3)"}, {}},
        {"RQ5010 T1 with sync", {0x5010}, 0, 0, 1, true, {0}, {"EnableT1(0,0,1)"}, {"GetT1Data(0,0,*)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openLive(c.model));
        if (c.model.type == 0x3820) {
            ui()->comboBoxBoard->setCurrentIndex(c.boardA);
            ui()->comboBoxBoard_1->setCurrentIndex(c.boardB);
        }
        selectTab(c.tab);
        look::page<TTTRStartWnd>(window)->form()->lineEditSavePath->setText(m_data.path());
        if (c.sync) ui()->checkBoxSync->setChecked(true);
        checkOnly(c.rows);
        fake.clearCalls();
        press();
        const std::string enable = c.tab == 1 ? "EnableT1" : "EnableTTTR";
        ASSERT_TRUE(spinUntil(
            [&] {
                const std::vector<std::string> reads = callsOf("GetT1Data");
                return fake.count("StartTask") == 1 &&
                       std::set<std::string>(reads.begin(), reads.end()).size() >= c.histograms.size();
            },
            10000));
        press();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(callsOf(enable), c.enables);
        const std::vector<std::string> reads = callsOf("GetT1Data");
        EXPECT_EQ(std::set<std::string>(reads.begin(), reads.end()), c.histograms);
    }
}

TEST_F(LiveRun, StartStopAndARestartRightAfterTheEnd) {
    openLive({0x5040});
    press();
    EXPECT_TRUE(look::running(window));
    EXPECT_FALSE(enabled(ui()->widgetBaseParam));
    EXPECT_FALSE(ui()->tabWidget->isTabEnabled(0));
    EXPECT_TRUE(ui()->tabWidget->isTabEnabled(1));
    // The call is logged before the fake's task has taken its thread.
    ASSERT_TRUE(spinUntil([&] { return fake.count("StartTask") == 1 && m_task.runner(); }, 10000));
    QPointer<QThread> first = m_task.runner();
    ASSERT_TRUE(first);
    EXPECT_NE(first.data(), QThread::currentThread()) << "the task started on the window's thread";

    // Stopping: the button stays "停止采集" until the worker has ended, and
    // the stop reaches the library.
    press();
    EXPECT_TRUE(look::running(window));
    ASSERT_TRUE(spinUntil([&] { return fake.count("StopTask") >= 1; }, 10000));
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(idleLook());
    EXPECT_TRUE(!first || first->isFinished()) << "idle while the worker still runs";
    EXPECT_TRUE(spinUntil([&] { return first.isNull(); }, 5000)) << "the ended worker is not deleted";

    // A restart within 100 ms of the end: no stop of the earlier run reaches it.
    const int stops = fake.count("StopTask");
    press();
    EXPECT_TRUE(look::running(window));
    ASSERT_TRUE(spinUntil([&] { return fake.count("StartTask") == 2; }, 10000));
    spinFor(1200);
    EXPECT_EQ(fake.count("StopTask"), stops);
    EXPECT_TRUE(look::running(window));
    EXPECT_TRUE(m_task.runner() && m_task.runner()->isRunning()) << "the restart was stopped";

    press();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(idleLook());
}

TEST_F(LiveRun, ARunThatEndsByItselfReturnsToIdleAndReportsAFullDisk) {
    m_task.setLimit(300);
    openLive({0x5040});
    fake.script("IsOutOfDiskSpace", {1});
    for (int run = 0; run < 2; ++run) {
        m_prompter.prompter.boxes.clear();
        press();
        ASSERT_TRUE(waitIdle()) << run;
        EXPECT_TRUE(idleLook());
        // The disk is asked about at the end; its answer comes with the window's calls.
        ASSERT_TRUE(plrn::test::settleDeviceCalls());
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].kind, QStringLiteral("information"));
        EXPECT_EQ(boxes()[0].title, QStringLiteral("提示"));
        EXPECT_EQ(boxes()[0].text, QStringLiteral("磁盘空间不足"));
        EXPECT_EQ(fake.count("StopTask"), 0);
    }
}

TEST_F(LiveRun, ClosingDuringARunStopsTheTaskAndEndsTheWorker) {
    openLive({0x5040});
    ui()->checkBoxAutoTask->setChecked(true);  // repeated passes
    press();
    ASSERT_TRUE(spinUntil([&] { return fake.count("StartTask") == 1 && m_task.runner(); }, 10000));
    QPointer<QThread> worker = m_task.runner();
    ASSERT_TRUE(worker);
    // The close waits for nothing; the run stops and its worker ends.
    window->close();
    EXPECT_TRUE(spinUntil([&] { return worker.isNull(); }, 10000)) << "the worker did not end";
    EXPECT_GE(fake.count("StopTask"), 1);
}

}  // namespace
