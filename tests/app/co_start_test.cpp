// A coincidence start through the start button against the fake library:
// the checks in their order with their texts, the sync period the worker
// hands on, and a whole run whose counts reach the read-outs, the chart and
// the chart's tool-tip values.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>

#include "ModelWindow.h"
#include "app/views/coplot/MyCustomPlot.h"

using plrn::test::QtMessageCatcher;
using plrn::test::ScopedPrompter;
using plrn::test::spinUntil;

namespace {

constexpr int kCoincidenceTab = 4;  // every model but the VN3820

class CoincidenceStart : public ModelWindow {
protected:
    void SetUp() override {
        ModelWindow::SetUp();
        // Each case writes its data files into this temporary folder, so a folder that could not
        // be made would fail every local-file case for the wrong reason.
        ASSERT_TRUE(m_data.isValid());
    }
    void openPage(Model model = {0x5040}) {
        open(model);
        selectTab(kCoincidenceTab);
        // Every page opening starts with raw-data saving off; only the cases that test the save
        // folder check this box again.
        ui()->checkBoxSaveCoOn->setChecked(false);
    }
    // Adds a strategy in the next cell with these boxes checked.
    void addStrategy(std::initializer_list<int> boxes) {
        // The new strategy goes into the first free cell: with two strategies already added, k is
        // 3 and the cell's boxes are named "3___0", "3___1" and so on.
        const int k = look::coStrategyCount(window) + 1;
        QPushButton* add = look::coCell(window, k)->findChild<QPushButton*>(QStringLiteral("addstrategy"));
        // A failed assertion here ends only this helper, not the test that called it.
        ASSERT_NE(add, nullptr);
        add->click();
        for (int c : boxes)
            look::coCell(window, k)
                ->findChild<QCheckBox*>(QStringLiteral("%1___%2").arg(k).arg(c))
                ->setChecked(true);
    }
    // A local data file of this name in the test's folder, chosen in the panel.
    QString chooseLocalFile(const QString& name) {
        const QString path = m_data.filePath(name);
        // The file is created empty so that the existence check passes and only the name decides
        // the type and path-length checks.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        ui()->comboBoxCo->setCurrentIndex(2);
        // The slot is called directly because setting the index from code does not emit the combo
        // box's activated signal.
        window->on_comboBoxCo_activated(2);
        // The answer is stored before the button is clicked, so the file dialog the click opens
        // returns this path.
        m_prompter.prompter.fileAnswer = path;
        window->on_pushButtonOpenFileCo_clicked();
        return path;
    }
    void setFrequency(double value, int unit) {
        ui()->spinBoxCoFreq->setValue(value);
        ui()->comboBoxCoFreq->setCurrentIndex(unit);
    }
    QLineEdit* readout(int k) const {
        return look::coCell(window, k)->findChild<QLineEdit*>(QStringLiteral("lineEdit"));
    }
    bool waitIdle() {
        return spinUntil([&] { return look::idle(window); }, 20000);
    }
    void press() {
        // Boxes from earlier steps are cleared, so a case sees only the message boxes of this
        // press.
        m_prompter.prompter.boxes.clear();
        window->on_pushButtonStart_clicked();
    }

    ScopedPrompter m_prompter;
    QTemporaryDir m_data;
};

TEST_F(CoincidenceStart, ChecksInOrderWithTheirTexts) {
    const QString noStrategy = QStringLiteral("无有效的符合策略!");
    const QString noFile = QStringLiteral("文件不存在   ，请重新选择!");
    const QString noType = QStringLiteral("数据类型不正确   ，请重新选择!");
    const QString longPath = QStringLiteral("文件路径过长   ，请重新选择!");
    const QString noFrequency = QStringLiteral("Sync频率不正确   ，请重新输入!");
    const QString noFolder = QStringLiteral("保存路径不存在，请重新选择!");
    // Names whose full path takes 259 and 260 bytes.
    const int folderBytes = QDir(m_data.path()).absolutePath().toLocal8Bit().size() + 1;
    const auto nameOfPath = [&](int bytes) {
        // sizeof counts the terminating zero, so the name has bytes - folderBytes characters in
        // all: for a 40-byte folder (folderBytes 41) and 260 bytes, 212 'a's plus the 7 of
        // "_T2.dat" make 219, and 41 + 219 = 260.
        return QString(bytes - folderBytes - int(sizeof("_T2.dat")) + 1, QLatin1Char('a')) +
               QStringLiteral("_T2.dat");
    };
    struct Case {
        const char* name;
        std::function<void()> setUp;
        QString warning;  // empty: the run starts
    };
    const Case cases[] = {
        {"no strategy", [] {}, noStrategy},
        {"no strategy with two channels",
         [&] {
             // A one-box strategy and an empty one both count as no strategy.
             addStrategy({1});
             addStrategy({});
         },
         noStrategy},
        {"an emptied strategy does not count",
         [&] {
             addStrategy({0, 1});
             // Unchecking leaves one box, so even with a valid file chosen the strategy check
             // fails first.
             look::coCell(window, 1)->findChild<QCheckBox*>(QStringLiteral("1___1"))->setChecked(false);
             chooseLocalFile(QStringLiteral("run_T2.dat"));
         },
         noStrategy},
        {"local file not chosen, type None",
         [&] {
             addStrategy({0, 2});
             ui()->comboBoxCo->setCurrentIndex(2);
             window->on_comboBoxCo_activated(2);
             ui()->comboBoxCoDateType->setCurrentIndex(2);
         },
         noFile},
        {"local file of no known type",
         [&] {
             addStrategy({0, 2});
             // Without a _T2 or _T3 suffix the file exists but its type is refused.
             chooseLocalFile(QStringLiteral("plain.dat"));
         },
         noType},
        {"local path of 260 bytes",
         [&] {
             addStrategy({0, 2});
             // 260 bytes is refused while 259 in the next case passes, so the limit lies between
             // them.
             chooseLocalFile(nameOfPath(260));
         },
         longPath},
        {"local path of 259 bytes",
         [&] {
             addStrategy({0, 2});
             chooseLocalFile(nameOfPath(259));
         },
         QString()},
        {"local T3 file without a sync frequency",
         [&] {
             addStrategy({0, 2});
             chooseLocalFile(QStringLiteral("run_T3.dat"));
             setFrequency(0, 0);
         },
         noFrequency},
        {"local T2 file needs no frequency",
         [&] {
             addStrategy({0, 2});
             chooseLocalFile(QStringLiteral("run_T2.dat"));
             // A T2 file passes with a zero frequency, while the T3 case above is refused for it.
             setFrequency(0, 0);
         },
         QString()},
        {"record then analyse into a missing folder",
         [&] {
             addStrategy({0, 2});
             ui()->comboBoxCo->setCurrentIndex(1);
             window->on_comboBoxCo_activated(1);  // keeps the raw data
             ui()->lineEditSavePathCo->setText(QStringLiteral("/no/such/folder"));
         },
         noFolder},
        {"online into a missing folder, raw data kept",
         [&] {
             addStrategy({0, 2});
             ui()->checkBoxSaveCoOn->setChecked(true);
             ui()->lineEditSavePathCo->setText(QStringLiteral("/no/such/folder"));
         },
         noFolder},
        {"online into an empty folder, raw data kept",
         [&] {
             addStrategy({0, 2});
             ui()->checkBoxSaveCoOn->setChecked(true);
             ui()->lineEditSavePathCo->clear();
         },
         noFolder},
        {"record then analyse into an empty folder",
         [&] {
             addStrategy({0, 2});
             ui()->comboBoxCo->setCurrentIndex(1);
             window->on_comboBoxCo_activated(1);
             ui()->lineEditSavePathCo->clear();
         },
         noFolder},
        {"online without raw data, folder missing, frequency 0",
         [&] {
             addStrategy({1});
             addStrategy({0, 2});
             ui()->lineEditSavePathCo->setText(QStringLiteral("/no/such/folder"));
             // Without raw data online, neither the missing folder nor the zero frequency stops
             // the start.
             setFrequency(0, 0);
         },
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openPage();
        c.setUp();
        // Calls made while building the case are dropped, so the checks below see only those of
        // the press.
        fake.clearCalls();
        // Completion polls get scripted answers, so a case that does start a run can reach idle.
        fake.script("IsTaskCompleted", {0});
        fake.script("IsDmtchCompleted", {1});
        press();
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(m_prompter.prompter.boxes.empty());
            ASSERT_TRUE(waitIdle());
            EXPECT_EQ(callsOf("DmtchInitialize").size(), 1u);
            continue;
        }
        ASSERT_EQ(m_prompter.prompter.boxes.size(), 1u);
        EXPECT_EQ(m_prompter.prompter.boxes[0].kind, QStringLiteral("warning"));
        EXPECT_EQ(m_prompter.prompter.boxes[0].title, QStringLiteral("警告"));
        EXPECT_EQ(m_prompter.prompter.boxes[0].text, c.warning);
        EXPECT_TRUE(look::idle(window));
        EXPECT_EQ(ui()->pushButtonStart->text(), QStringLiteral("开始采集"));
        // A refused start leaves the strategy cells enabled, unlike a started run, which locks
        // them.
        EXPECT_TRUE(look::coCell(window, 1)->isEnabled()) << "the strategies stay editable";
        for (const char* call : {"EnableTTTR", "DmtchInitialize", "StartTask", "DmtchStartOffLine"})
            EXPECT_TRUE(callsOf(call).empty()) << call;
    }
}

TEST_F(CoincidenceStart, ALocalT3FileIsAnalysedWithTheSyncPeriodAndResolution) {
    struct Case {
        double value;
        int unit;
        const char* period;
    };
    // The expected periods match 1000 divided by the value and cut to an integer for unit 0 (80
    // gives 12.5, expected "12"; 76 gives 13.2, expected "13"), and for unit 1 a thousand times
    // that (100 gives 10 then 10000).
    for (const Case& c : {Case{80, 0, "12"}, Case{76, 0, "13"}, Case{12.5, 0, "80"}, Case{10, 0, "100"},
                          Case{100, 1, "10000"}}) {
        SCOPED_TRACE(c.value);
        openPage();
        addStrategy({0, 3});
        // The lower-case "_t3" suffix is still taken as a T3 file, since a sync period reaches the
        // library.
        const QString path = chooseLocalFile(QStringLiteral("run_t3.dat"));
        setFrequency(c.value, c.unit);
        ui()->spinBoxCoWinWidth->setValue(5);
        ui()->radioButtonCoAll->setChecked(true);  // the whole file: no time limit
        fake.clearCalls();
        fake.script("IsDmtchCompleted", {1});
        press();
        ASSERT_TRUE(waitIdle());
        const std::string resolution = ui()->comboBoxRes->currentText().toStdString();
        ASSERT_FALSE(resolution.empty());
        // The 5 follows the window width set above and the 0 the whole-file choice; the resolution
        // is whatever the combo box shows.
        EXPECT_EQ(callsOf("DmtchAddStrategy"), std::vector<std::string>{"DmtchAddStrategy(1,*,2,5,0," +
                                                                        resolution + "," + c.period + ",1)"});
        EXPECT_EQ(callsOf("DmtchStartOffLine"),
                  std::vector<std::string>{"DmtchStartOffLine(\"" + path.toStdString() + "\")"});
    }
}

// The library keeps the window in ps in a 32-bit integer, in the model's T2
// unit (ps for a T3 file): a larger window is lowered to the largest it
// takes, and the panel shows what was used.
TEST_F(CoincidenceStart, AWindowBeyondTheLibrarysRangeIsLoweredToItsLargest) {
    struct Case {
        const char* name;
        unsigned type;
        double window;
        bool t3File;
        std::uint64_t used;
    };
    // Each expected value is the largest 32-bit count (2147483647) of the model's unit in ps
    // divided by 1000 and cut: 2147483647 × 16 = 34359738352 gives 34359738, × 64 gives 137438953,
    // × 1 gives 2147483.
    const Case cases[] = {
        {"RQ5040, 16 ps unit", 0x5040, 1e20, false, 34359738},
        {"RQ5080, 64 ps unit", 0x5080, 3e9, false, 137438953},
        {"VN48(16x), 1 ps unit", 22, 1e33, false, 2147483},
        {"RQ5040, T3 file in ps", 0x5040, 1e20, true, 2147483},
        {"RQ5040, in range", 0x5040, 34359738, false, 34359738},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openPage({c.type});
        addStrategy({0, 1});
        if (c.t3File) {
            chooseLocalFile(QStringLiteral("run_T3.dat"));
            setFrequency(10, 0);
        }
        ui()->spinBoxCoWinWidth->setValue(c.window);
        fake.clearCalls();
        fake.script("IsTaskCompleted", {0});
        fake.script("IsDmtchCompleted", {1});
        press();
        ASSERT_TRUE(waitIdle());
        const std::vector<std::string> adds = callsOf("DmtchAddStrategy");
        ASSERT_EQ(adds.size(), 1u);
        // The prefix runs up to the comma after the window argument, e.g.
        // "DmtchAddStrategy(1,*,2,34359738", so the arguments after it are not compared.
        EXPECT_EQ(adds[0].substr(0, adds[0].find(',', adds[0].find(",*,2,") + 5)),
                  "DmtchAddStrategy(1,*,2," + std::to_string(c.used));
        // The spin box is rewritten with the lowered value, so the panel shows what the library
        // was given.
        EXPECT_EQ(ui()->spinBoxCoWinWidth->value(), double(c.used));
    }
}

TEST_F(CoincidenceStart, ARunsCountsReachTheReadoutsTheChartAndTheToolTipValues) {
    openPage({0x5040});
    addStrategy({0, 1});
    addStrategy({1, 2, 3});
    ui()->spinBoxTotalTimeCo->setValue(2);
    ui()->spinBoxCoWinWidth->setValue(10);
    fake.script("IsTaskCompleted", {1, 1, 0});
    FAKE_ON(fake, DmtchGetStratgyCount, [](unsigned id) { return std::uint64_t(1000 * id + 234); });
    FAKE_ON(fake, DmtchGetChlCount, [](std::uint64_t* counts) {
        for (int i = 0; i < 16; ++i) counts[i] = std::uint64_t(11 * (i + 1));
        return 0;
    });
    fake.clearCalls();
    press();
    EXPECT_FALSE(look::coCell(window, 1)->isEnabled()) << "locked during the run";
    ASSERT_TRUE(waitIdle());
    // The third argument matches each strategy's box count (2, then 3), and the fifth the total
    // time of 2.
    EXPECT_EQ(callsOf("DmtchAddStrategy"), (std::vector<std::string>{"DmtchAddStrategy(1,*,2,10,2,0,0,0)",
                                                                     "DmtchAddStrategy(2,*,3,10,2,0,0,0)"}));
    EXPECT_EQ(callsOf("SetFileMode"), std::vector<std::string>{"SetFileMode(4,0,0)"});

    // Wait for the queued reports of the worker's last poll.
    ASSERT_TRUE(spinUntil([&] { return readout(2)->text() == QStringLiteral("2,234"); }, 10000));
    // Counts are 1000 × id + 234, so strategy 1 shows 1234 and strategy 2 shows 2234, with a group
    // separator.
    EXPECT_EQ(readout(1)->text(), QStringLiteral("1,234"));
    // Counts are 11 × (i + 1), and only the first four channels reach the chart for this model.
    EXPECT_EQ(look::barValues(window, 0), (QVector<double>{11, 22, 33, 44}));
    // The third strategy slot is empty and is drawn as 0.
    EXPECT_EQ(look::barValues(window, 1).mid(0, 3), (QVector<double>{1234, 2234, 0}));
    EXPECT_TRUE(look::coCell(window, 1)->isEnabled());
    EXPECT_EQ(ui()->progressBarCo->value(), 100);
    // Keys 1-4 are the channels, 5 on the strategies.
    const QVector<double> tips = look::coincidencePlot(window)->counts();
    ASSERT_GE(tips.size(), 6);
    EXPECT_EQ(tips.mid(0, 6), (QVector<double>{11, 22, 33, 44, 1234, 2234}));

    // The next start clears the read-outs before it counts again.
    fake.script("IsTaskCompleted", {0});
    // Counts stay at zero in this run, so "0" right after the press holds whether or not a poll
    // has come in yet.
    FAKE_ON(fake, DmtchGetStratgyCount, [](unsigned) { return std::uint64_t(0); });
    press();
    EXPECT_EQ(readout(1)->text(), QStringLiteral("0"));
    ASSERT_TRUE(waitIdle());
}

TEST_F(CoincidenceStart, TheOneChannelModelDrawsItsOneCountWithoutComplaints) {
    openPage({0x5010});
    addStrategy({0, 1});
    fake.script("IsTaskCompleted", {1, 1, 0});
    FAKE_ON(fake, DmtchGetChlCount, [](std::uint64_t* counts) {
        for (int i = 0; i < 16; ++i) counts[i] = std::uint64_t(5 + i);
        return 0;
    });
    QtMessageCatcher catcher;
    press();
    ASSERT_TRUE(waitIdle());
    // Of the sixteen counts given (5, 6, …), only the first reaches the one-channel chart.
    EXPECT_EQ(look::barValues(window, 0), QVector<double>{5});
    // Only Qt messages containing "QCP" are taken as complaints about the chart.
    const QStringList messages = catcher.messages().filter(QStringLiteral("QCP"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}

}  // namespace
