// Runs that fail, seen in the window that started them, against the fake
// library: a refused library call of each kind of run (T1, TTTR, ITTR and
// the three coincidence modes) shows the worker's failure text and leaves
// the progress where the run stopped; a run whose instrument is lost says
// so in its window and in the status label at once, its progress at the
// share of the run that had data; a normal end and a stop keep their own
// texts.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <atomic>
#include <functional>

#include "FakeTaskRun.h"
#include "ModelWindow.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/monitor/StrengthMonitor.h"
#include "app/views/t1/T1ShowCurve.h"
#include "app/views/tttr/TTTRStartWnd.h"
#include "app/views/tttr/TTTRStartWndForm.h"
using plrn::test::ScopedEnv;

using plrn::test::FakeTaskRun;
using plrn::test::ScopedPrompter;
using plrn::test::spinFor;
using plrn::test::spinUntil;

namespace {

constexpr int kT1Tab = 1;
constexpr int kTttrTab = 2;
constexpr int kIttrTab = 3;
constexpr int kCoincidenceTab = 4;

// What a run of one kind shows: its status text and its progress bars.
struct Shown {
    QString status;
    bool red = false;
    QList<int> progress;
    bool whole = true;  // the text has room to be read whole
};

bool RoomForText(const QLabel* label) {
    return label->minimumWidth() >= label->fontMetrics().horizontalAdvance(label->text());
}

class RunFailure : public ModelWindow {
protected:
    // The save folders the windows remember go to an application folder of
    // this test, not to that of later tests.
    void SetUp() override {
        ModelWindow::SetUp();
        ASSERT_TRUE(m_data.isValid());
        ASSERT_TRUE(m_app.isValid());
        m_env = std::make_unique<ScopedEnv>(kAppFolderVariable, QFile::encodeName(m_app.path()));
    }
    void TearDown() override {
        ModelWindow::TearDown();
        m_env.reset();
    }
    void openTab(int tab) {
        open({0x5040});
        selectTab(tab);
        for (int row = 0; row < grid()->rowCount(); ++row)
            if (QCheckBox* b = box(row)) b->setChecked(row == 0);
        ui()->checkBoxSave->setChecked(true);
        ui()->lineEditSavePath->setText(m_data.path());
        look::page<TTTRStartWnd>(window)->form()->lineEditSavePath->setText(m_data.path());
        ittr()->form()->lineEditSavePath->setText(m_data.path());
        ui()->lineEditSavePathCo->setText(m_data.path());
        ui()->checkBoxSaveCoOn->setChecked(false);
    }
    ITTRModeWnd* ittr() const { return window->findChild<ITTRModeWnd*>(); }
    void addStrategy(std::initializer_list<int> boxes) {
        const int k = look::coStrategyCount(window) + 1;
        look::coCell(window, k)->findChild<QPushButton*>(QStringLiteral("addstrategy"))->click();
        for (int c : boxes)
            look::coCell(window, k)
                ->findChild<QCheckBox*>(QStringLiteral("%1___%2").arg(k).arg(c))
                ->setChecked(true);
    }
    void chooseCoMode(int mode) {
        ui()->comboBoxCo->setCurrentIndex(mode);
        window->on_comboBoxCo_activated(mode);
        if (mode != 2) return;
        const QString path = m_data.filePath(QStringLiteral("run_T2.dat"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        m_prompter.prompter.fileAnswer = path;
        window->on_pushButtonOpenFileCo_clicked();
    }
    QLineEdit* readout(int k) const {
        return look::coCell(window, k)->findChild<QLineEdit*>(QStringLiteral("lineEdit"));
    }
    void runToTheEnd() {
        window->on_pushButtonStart_clicked();
        ASSERT_TRUE(look::running(window)) << "the run did not start";
        ASSERT_TRUE(spinUntil([&] { return look::idle(window); }, 20000));
        spinFor(50);  // the queued reports of the worker's end
    }
    // The status and progress of the window of a run kind.
    Shown shown(int tab) const {
        if (tab == kT1Tab)
            return {look::page<T1ShowCurve>(window)->runFailureText(), true, {ui()->progressBarT1->value()}};
        if (tab == kTttrTab) {
            const QLabel* label = look::page<TTTRStartWnd>(window)->form()->labelStatus;
            return {label->text(),
                    label->styleSheet().contains(QStringLiteral("red")),
                    {look::page<TTTRStartWnd>(window)->form()->progressBar->value()},
                    RoomForText(label)};
        }
        if (tab == kIttrTab) {
            const QLabel* label = ittr()->form()->labelStatus;
            return {label->text(),
                    label->styleSheet().contains(QStringLiteral("red")),
                    {ittr()->form()->progressBar->value()},
                    RoomForText(label)};
        }
        const QLabel* label = window->findChild<QLabel*>(QStringLiteral("labelCoRunStatus"));
        return {label->isHidden() ? QString() : label->text(),
                label->styleSheet().contains(QStringLiteral("red")),
                {ui()->progressBarCo->value(), ui()->progressBarCoStatus->value()}};
    }

    ScopedPrompter m_prompter;
    QTemporaryDir m_data;
    QTemporaryDir m_app;
    std::unique_ptr<ScopedEnv> m_env;
};

// An ITTR-T stream as the instrument sends it: the head, the header with
// the statistics period, and one package per period with one channel's
// intensity; then the end word.
QByteArray ittrStream(std::uint32_t periodUs, int periods) {
    QByteArray bytes;
    auto word = [&](std::uint32_t w) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.append(char((w >> shift) & 0xFF));
    };
    word(0xEB90B110u);
    for (std::uint32_t header : {0x10000000u, periodUs, 1u, 0u, 0u, 0u, 0u}) word(header);
    for (int k = 0; k < periods; ++k) {
        word(0x90000000u | std::uint32_t(k));  // package head
        word(0x41000000u | std::uint32_t(k));  // statistics: one intensity, channel 0, serial k
        word(1234u);
        word(0xA0000000u);  // package tail
    }
    word(0xEEEEDDDDu);
    return bytes;
}

struct FailureCase {
    const char* name;
    int tab;
    std::function<void()> setUp;
    const char* refused;  // the export that refuses
    int status;
};

TEST_F(RunFailure, ARefusedCallOfEachKindOfRunShowsTheFailureInItsWindow) {
    const FailureCase cases[] = {
        {"T1", kT1Tab, [] {}, "SetFilePath", 4102},
        {"TTTR", kTttrTab, [] {}, "SetFilePath", 4102},
        {"ITTR", kIttrTab, [] {}, "SetITTRInterval", 4097},
        {"coincidence online", kCoincidenceTab,
         [this] {
             addStrategy({0, 1});
         },
         "DmtchInitialize", 4097},
        {"coincidence record then analyse", kCoincidenceTab,
         [this] {
             addStrategy({0, 1});
             chooseCoMode(1);
         },
         "SetFilePath", 4102},
        {"coincidence local file", kCoincidenceTab,
         [this] {
             addStrategy({0, 1});
             chooseCoMode(2);
         },
         "DmtchStartOffLine", 4098},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        openTab(c.tab);
        c.setUp();
        fake.script("IsTaskCompleted", {0});
        fake.script("IsDmtchCompleted", {1});
        fake.script(c.refused, {c.status});
        m_prompter.prompter.boxes.clear();
        ASSERT_NO_FATAL_FAILURE(runToTheEnd());

        const Shown s = shown(c.tab);
        const QString text = QStringLiteral("采集失败 (%1: %2)").arg(QLatin1String(c.refused)).arg(c.status);
        EXPECT_EQ(s.status, text);
        EXPECT_TRUE(s.red) << "a failure in the look of a normal end";
        EXPECT_TRUE(s.whole) << "the failure's text is cut off";
        for (int value : s.progress) EXPECT_LT(value, 100) << "a full progress bar";
        if (c.tab == kCoincidenceTab) {
            EXPECT_EQ(readout(1)->text(), QString()) << "0 shown as a final count";
        }
        EXPECT_EQ(ui()->pushButtonStart->text(), QStringLiteral("开始采集"));
        EXPECT_TRUE(m_prompter.prompter.boxes.empty());

        // The next start clears the failure; a run that ends normally shows
        // the specified end.
        fake.script(c.refused, {0});
        if (c.tab == kCoincidenceTab) {
            FAKE_ON(fake, DmtchGetStratgyCount, [](unsigned) { return std::uint64_t(3); });
        }
        ASSERT_NO_FATAL_FAILURE(runToTheEnd());
        const Shown after = shown(c.tab);
        EXPECT_FALSE(after.red && after.status == text) << "the failure outlived the next run";
        const QString normalEnd = c.tab == kTttrTab   ? QStringLiteral("采集结束")
                                  : c.tab == kIttrTab ? QStringLiteral("采集结束!")
                                                      : QString();
        EXPECT_EQ(after.status, normalEnd);
        EXPECT_EQ(after.progress.value(0), 100);
    }
}

// The instrument pulled during a TTTR and an ITTR recording and during a
// live coincidence run, its data having stopped a while before: the run's window
// and the status label say it is lost as soon as the run has ended, and its
// progress shows the share of the run that had data (10 % of a 10 s run),
// not where the loss was noticed. The controls that follow the link stay
// off after the end, and a start pressed then starts nothing.
TEST_F(RunFailure, ARecordingCutShortByALostInstrumentSaysSo) {
    struct Case {
        const char* name;
        int tab;
    };
    for (const Case& c :
         {Case{"TTTR", kTttrTab}, Case{"ITTR", kIttrTab}, Case{"coincidence online", kCoincidenceTab}}) {
        SCOPED_TRACE(c.name);
        openTab(c.tab);
        if (c.tab == kCoincidenceTab) addStrategy({0, 1});
        FakeTaskRun task;
        task.install(fake);
        std::atomic<bool> plugged{true};
        std::atomic<std::uint64_t> counted{0};
        FAKE_ON(fake, DevConnected, [&](unsigned) { return plugged.load(); });
        FAKE_ON(fake, GetCollectTimes, [](int, std::uint64_t* ms) {
            *ms = 300;
            return 0;
        });
        FAKE_ON(fake, GetFileName, [](int) { return FakeKvtm::instance().text("cut_s0.dat"); });
        FAKE_ON(fake, DmtchGetChlCount, [&](std::uint64_t* counts) {
            for (int i = 0; i < 16; ++i) counts[i] = 0;
            counts[0] = counted.load();
            return 0;
        });
        QFile file(m_data.filePath(QStringLiteral("cut_s0.dat")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The elapsed time the run's window shows, in s.
        QLineEdit* elapsed = c.tab == kTttrTab   ? look::page<TTTRStartWnd>(window)->form()->ElaseTimeLineEdit
                             : c.tab == kIttrTab ? ittr()->form()->ElaseTimeLineEdit
                                                 : ui()->ElaseTimeLineEdit;
        look::page<TTTRStartWnd>(window)->form()->lineEditStatisTime->setValue(10);
        ittr()->form()->lineEditStatisTime->setValue(10);
        ittr()->form()->SavecheckBoxBin->setChecked(true);
        ittr()->form()->spinBoxCycleTime->setValue(100000);
        ui()->spinBoxTotalTimeCo->setValue(10);
        // The ITTR stream is slow: the library writes it to the file only
        // at the end of the run. Ten periods of 0.1 s came.
        const bool writtenAtTheEnd = c.tab == kIttrTab;
        window->on_pushButtonStart_clicked();
        ASSERT_TRUE(look::running(window));
        // Data for the first second, then none until 2.5 s (25 %), on the
        // clock of the worker (the window shows its time later on a busy
        // machine).
        ASSERT_TRUE(spinUntil(
            [&] {
                if (!writtenAtTheEnd) file.write(QByteArray(64, 'd'));
                file.flush();
                ++counted;
                return task.runMs() >= 1000;
            },
            20000));
        ASSERT_TRUE(
            spinUntil([&] { return task.runMs() >= 2500 && elapsed->text().toDouble() >= 2.5; }, 20000));
        if (writtenAtTheEnd) file.write(ittrStream(100000, 10));
        file.close();
        plugged = false;
        FAKE_ON(fake, IsTaskCompleted, []() { return 0; });  // the library ends the task
        // Idle once the worker has ended (the button stays disabled: no link).
        ASSERT_TRUE(spinUntil([&] { return look::idle(window) && !task.runner(); }, 20000));
        spinFor(50);

        const Shown s = shown(c.tab);
        EXPECT_EQ(s.status, QStringLiteral("设备已掉线"));
        EXPECT_TRUE(s.red);
        for (int value : s.progress) EXPECT_NEAR(value, 10, 3) << "the share of the run that had data";
        EXPECT_EQ(ui()->labelStatus->text(), QStringLiteral("设备已掉线"));
        EXPECT_FALSE(look::connected(window));
        EXPECT_FALSE(ui()->pushButtonStart->isEnabled());
        // The controls that follow the link stay off after the run's end.
        EXPECT_FALSE(ui()->pushButtonParam->isEnabled());
        EXPECT_FALSE(box(0)->isEnabled());
        // A press that was on its way (a delayed click) starts no run on
        // the lost instrument.
        const int starts = fake.count("StartTask");
        window->on_pushButtonStart_clicked();
        spinFor(50);
        EXPECT_TRUE(look::idle(window));
        EXPECT_EQ(fake.count("StartTask"), starts);
        EXPECT_EQ(s.status, shown(c.tab).status);
        // The answers above use this row's values.
        close();
        fake.install();
    }
}

// The instrument lost while the count monitor runs: the monitor ends and
// the window shows the loss, as for any other run.
TEST_F(RunFailure, ACountMonitorThatLosesItsInstrumentEndsAndSaysSo) {
    open({0x5040});
    std::atomic<bool> plugged{true};
    FAKE_ON(fake, DevConnected, [&](unsigned) { return plugged.load(); });
    FAKE_ON(fake, GetSignalStatus, [](unsigned, unsigned, unsigned, int* sync, int* count) {
        *sync = 10;
        *count = 7;
        return 0;
    });
    selectTab(5);
    ASSERT_EQ(ui()->tabWidget->tabText(5), QStringLiteral("计数监测"));
    auto* monitor = look::page<StrengthMonitor>(window);
    window->on_pushButtonStart_clicked();
    ASSERT_TRUE(look::running(window));
    ASSERT_TRUE(monitor->isPolling());
    ASSERT_TRUE(spinUntil([&] { return monitor->maximumCount() == 7; }, 10000));

    plugged = false;
    ASSERT_TRUE(spinUntil([&] { return !monitor->isPolling(); }, 10000)) << "the monitor goes on";
    EXPECT_TRUE(look::idle(window));
    EXPECT_EQ(ui()->labelStatus->text(), QStringLiteral("设备已掉线"));
    EXPECT_FALSE(look::connected(window));
    EXPECT_FALSE(ui()->pushButtonStart->isEnabled());
    EXPECT_TRUE(ui()->tabWidget->isTabEnabled(0)) << "the tabs of an idle window";
}

}  // namespace
