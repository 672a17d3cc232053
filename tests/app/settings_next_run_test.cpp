// Configurations across runs of the main window: saved, loaded in the same
// process and after a restart, where the next run uses them; and the bytes
// of a fully populated configuration, as the program always wrote them.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>

#include "SettingsWindow.h"
#include "app/core/IniFile.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/devparam/DevParamWnd.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/tttr/TTTRStartWndForm.h"

namespace {

// A configuration goes the whole way: saved, the panel changed, loaded in
// the same process, the program started again (a new window, of another
// model where the case says so) and loaded again. The file holds the
// values in plain text, and each load brings them back where the next run
// uses them: the run's calls show what reaches the library.
TEST_F(Settings, ConfigurationsComeBackToTheNextRun) {
    // The two folders under this temporary directory are the save folders the cases point the
    // windows at. QTemporaryDir deletes the directory and its contents when it goes out of scope.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString folderA = data.path() + "/a";
    const QString folderB = data.path() + "/b";
    ASSERT_TRUE(QDir().mkpath(folderA) && QDir().mkpath(folderB));
    // The fake answers every start/stop threshold query with 0 for both outputs and a return value
    // of 0.
    FAKE_ON(fake, GetStartStopThreshold, [](int, int, int, int* start, int* stop) {
        *start = 0;
        *stop = 0;
        return 0;
    });
    // Returns the threshold field of stop row n, or nullptr where the panel has no row n.
    auto stopField = [&](int n) {
        QWidget* row = window->findChild<DevParamWnd*>()->stopRow(n);
        return row ? row->findChild<QLineEdit*>(QStringLiteral("lineEditThre")) : nullptr;
    };
    auto tttr = [&] { return look::page<TTTRStartWnd>(window)->form(); };
    auto ittr = [&] { return window->findChild<ITTRModeWnd*>()->form(); };
    // The new strategy is numbered one past the current count. For example, with one strategy
    // already present, k is 2: the add button in cell 2 is clicked, and the boxes named "2___0"
    // and "2___1" are checked for channels 0 and 1.
    auto addStrategy = [&](std::initializer_list<int> boxes) {
        const int k = look::coStrategyCount(window) + 1;
        look::coCell(window, k)->findChild<QPushButton*>(QStringLiteral("addstrategy"))->click();
        for (int c : boxes)
            look::coCell(window, k)
                ->findChild<QCheckBox*>(QStringLiteral("%1___%2").arg(k).arg(c))
                ->setChecked(true);
    };
    // Qt emits activated only on user interaction, not on setCurrentIndex, so the handler is
    // called directly to make the window act on the new mode.
    auto coMode = [&](int mode) {
        ui()->comboBoxCo->setCurrentIndex(mode);
        window->on_comboBoxCo_activated(mode);
    };
    // One run of the tab's task with the first channel, ended by the
    // library at once; its calls.
    auto run = [&](int tab) {
        selectTab(tab);
        if (box(0)) box(0)->setChecked(true);
        // Calls are cleared first, so the returned list holds only this run's calls.
        fake.clearCalls();
        fake.script("IsTaskCompleted", {0});
        fake.script("IsDmtchCompleted", {1});
        // Any message box the run raises is caught here and reported as a failure below; a clean
        // run shows none.
        ScopedPrompter prompts;
        window->on_pushButtonStart_clicked();
        EXPECT_TRUE(spinUntil([&] { return look::idle(window); }, 20000));
        for (const auto& b : prompts.prompter.boxes) ADD_FAILURE() << "box: " << b.text.toStdString();
        return fake.calls();
    };
    auto has = [](const std::vector<std::string>& calls, const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    // Each case goes through the loop below in this order: open saved, set, save; optionally open
    // resaved, setAgain, save again; edit the file; check the file; then, twice, change, load and
    // check.
    struct Case {
        const char* name;
        Model saved;
        std::function<void()> set;  // before the save
        Model resaved;              // type 0: no second save
        std::function<void()> setAgain;
        std::function<void(QByteArray&)> edit;  // by hand, after the saves
        std::function<void(const QByteArray&)> file;
        Model restarted;
        std::function<void()> change;               // before each load
        std::function<void(bool restarted)> check;  // after each load
    };
    const Case cases[] = {
        {"the thresholds and delays of the last save only",
         {22},
         [&] {
             // All 16 rows get threshold 500 and delay 40 under the first model. The second save,
             // under the four-row model, gives rows 0–3 threshold 100 and delay 8.
             for (int n = 0; n < 16; ++n) {
                 stopField(n)->setText("500");
                 ui()->delaySpinBoxes[n]->setValue(40);
             }
         },
         {4},
         [&] {
             for (int n = 0; n < 4; ++n) {
                 stopField(n)->setText("100");
                 ui()->delaySpinBoxes[n]->setValue(8);
             }
         },
         {},
         [&](const QByteArray& file) {
             // The second save replaces the whole file, so nothing beyond the four rows of the
             // second model survives from the first save.
             EXPECT_EQ(file.count("[STOP"), 12);
             EXPECT_FALSE(file.contains("[STOP4_"));
             EXPECT_TRUE(file.contains("\nCH4_DELAY=8\n"));
             EXPECT_FALSE(file.contains("CH5_DELAY"));
         },
         {22},
         [&] {},
         [&](bool) {
             // Row 3 ends up in the threshold call as SetStopThreshold(0,0,3,100). No threshold
             // call may carry the first save's 500, and no delay call its 40.
             const std::vector<std::string> thresholds = callsOf("SetStopThreshold");
             EXPECT_TRUE(has(thresholds, "SetStopThreshold(0,0,3,100)"));
             for (const std::string& call : thresholds)
                 EXPECT_EQ(call.find(",500)"), std::string::npos) << call;
             const std::vector<std::string> delays = callsOf("SetStopDelay");
             EXPECT_TRUE(has(delays, "SetStopDelay(0,0,3,8)"));
             for (const std::string& call : delays) EXPECT_EQ(call.find(",40)"), std::string::npos) << call;
         }},
        {"a bin count of a million",
         {0x5040},
         [&] {
             selectTab(1);
             // enter puts one million into the bin spin box. The change step then sets 65536
             // before each load, so the check only passes if the load restores the saved value.
             enter(ui()->spinBoxTotalBin, 1000000);
         },
         {0},
         {},
         {},
         [&](const QByteArray& file) { EXPECT_TRUE(file.contains("\nBIN_NUM=1000000\n")); },
         {0x5040},
         [&] { enter(ui()->spinBoxTotalBin, 65536); },
         [&](bool) {
             EXPECT_EQ(ui()->spinBoxTotalBin->value(), 1000000);
             EXPECT_TRUE(has(run(1), "SetBinSize(0,1000000)"));
         }},
        {"the strategies of the last save only",
         {0x5040},
         [&] {
             ui()->checkBoxSaveCoOn->setChecked(false);
             addStrategy({0, 1});
             addStrategy({2, 3});
         },
         {0x5040},
         [&] {
             ui()->checkBoxSaveCoOn->setChecked(false);
             addStrategy({0, 1});
             // The second strategy has no box checked. The file still counts two strategies but
             // writes a line only for the first.
             addStrategy({});  // its boxes never checked
         },
         {},
         [&](const QByteArray& file) {
             EXPECT_TRUE(file.contains("\nCO_STRATEGY_NUM=2\n"));
             EXPECT_TRUE(file.contains("\nSTRATEGY_1=0, 1\n"));
             EXPECT_FALSE(file.contains("STRATEGY_2"));
         },
         {0x5040},
         [&] {},
         [&](bool) {
             // The loader keeps strategy 2 with an empty list. rfind(prefix, 0) == 0 is a
             // starts-with test, so no call of the run may begin with "DmtchAddStrategy(2,*,2,".
             EXPECT_EQ(savedStrategies().value(2), QVector<int>{});
             for (const std::string& call : run(4))
                 EXPECT_NE(call.rfind("DmtchAddStrategy(2,*,2,", 0), 0u) << call;
         }},
        {"a text TTTR format on a VN48, whose recordings are binary",
         {0x5040},
         [&] {
             tttr()->lineEditSavePath->setText(folderA);
             tttr()->SavecheckBoxText->setChecked(true);
         },
         {0},
         {},
         {},
         [&](const QByteArray& file) { EXPECT_TRUE(file.contains("\nTTTR_SAVE_MODE=2\n")); },
         {4},
         [&] { tttr()->SavecheckBoxBin->setChecked(true); },
         [&](bool restarted) {
             // In the same process, the text box stays checked and the run uses file mode 2. After
             // a restart on the other model, the text box is unchecked and the run uses mode 1.
             EXPECT_EQ(tttr()->SavecheckBoxText->isChecked(), !restarted);
             const std::vector<std::string> calls = run(2);
             EXPECT_TRUE(has(calls, restarted ? "SetFileMode(2,1,1)" : "SetFileMode(2,2,1)"));
             if (!restarted) return;
             // The parser button acts on the binary recording.
             ScopedPrompter prompts;
             // At least one message box must appear, which shows the button acted on the
             // recording.
             tttr()->pushButtonParse->click();
             EXPECT_FALSE(prompts.prompter.boxes.empty()) << "the parser button did nothing";
         }},
        {"the T1 save folder shown is the one used",
         {0x5040},
         [&] {
             ui()->lineEditSavePath->setText(folderA);
             ui()->checkBoxSave->setChecked(true);
         },
         {0},
         {},
         {},
         [&](const QByteArray& file) {
             EXPECT_TRUE(file.contains("\nT1_SAVE_PATH=" + folderA.toUtf8() + "\n"));
         },
         {0x5040},
         [&] {
             ui()->lineEditSavePath->setText(folderB);
             // editingFinished is emitted by hand so the window acts on folderB as if the user had
             // finished typing. The load must still bring back folderA, both in the field and in
             // SetFilePath.
             emit ui()->lineEditSavePath->editingFinished();
         },
         [&](bool) {
             EXPECT_EQ(ui()->lineEditSavePath->text(), folderA);
             const std::vector<std::string> calls = run(1);
             EXPECT_TRUE(has(calls, "SetFilePath(0,1,\"" + folderA.toStdString() + "\")"));
         }},
        {"a coincidence window of 2.5 ns",
         {0x5040},
         [&] {
             ui()->spinBoxCoWinWidth->setValue(2.5);
             ui()->checkBoxSaveCoOn->setChecked(false);
             addStrategy({0, 1});
         },
         {0},
         {},
         {},
         [&](const QByteArray& file) { EXPECT_TRUE(file.contains("\nCO_WINDOW_WIDTH=2.5\n")); },
         {0x5040},
         [&] { ui()->spinBoxCoWinWidth->setValue(100); },
         [&](bool) {
             EXPECT_DOUBLE_EQ(ui()->spinBoxCoWinWidth->value(), 2.5);
             const std::vector<std::string> calls = run(4);
             // The run's strategy call must match this exact argument list.
             EXPECT_TRUE(has(calls, "DmtchAddStrategy(1,*,2,2,1,0,0,0)"));
         }},
        {"record then analyse keeps its recording",
         {0x5040},
         [&] {
             coMode(1);
             ui()->lineEditSavePathCo->setText(folderA);
             addStrategy({0, 1});
         },
         {0},
         {},
         [&](QByteArray& file) { file.replace("\nCO_SAVE_BOOL=true\n", "\nCO_SAVE_BOOL=false\n"); },
         [&](const QByteArray& file) {
             EXPECT_TRUE(file.contains("\nCO_MODE=1\n"));
             EXPECT_TRUE(file.contains("\nCO_SAVE_BOOL=false\n"));
         },
         {0x5040},
         [&] {
             coMode(0);
             ui()->checkBoxSaveCoOn->setChecked(false);
         },
         [&](bool) {
             // After the load with CO_MODE=1, the save box is checked and disabled whatever the
             // edited value says, and the run records.
             EXPECT_TRUE(ui()->checkBoxSaveCoOn->isChecked());
             EXPECT_FALSE(ui()->checkBoxSaveCoOn->isEnabled());
             const std::vector<std::string> calls = run(4);
             EXPECT_TRUE(has(calls, "SetFileMode(4,1,0)")) << "the run records";
         }},
        {"the TTTR and ITTR statistics times",
         {0x5040},
         [&] {
             tttr()->lineEditSavePath->setText(folderA);
             tttr()->lineEditStatisTime->setValue(0.5);
             ittr()->lineEditStatisTime->setValue(2.5);
         },
         {0},
         {},
         {},
         [&](const QByteArray& file) {
             EXPECT_TRUE(file.contains("\nTTTR_TIMES=0.5\n"));
             EXPECT_TRUE(file.contains("\nITTR_TIMES=2.5\n"));
             // The times must be written as plain numbers, not in QSettings' "@Variant" encoding.
             EXPECT_FALSE(file.contains("@Variant"));
         },
         {0x5040},
         [&] {
             tttr()->lineEditStatisTime->setValue(10);
             ittr()->lineEditStatisTime->setValue(10);
         },
         [&](bool) {
             EXPECT_DOUBLE_EQ(tttr()->lineEditStatisTime->value(), 0.5);
             EXPECT_DOUBLE_EQ(ittr()->lineEditStatisTime->value(), 2.5);
             EXPECT_TRUE(has(run(2), "SetStatisticsTime(2,0.5)"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = app.path() + "/cfg.ini";
        // The file is removed first so that a previous case's file can never be read; save must
        // return exactly this path.
        QFile::remove(path);
        open(c.saved);
        c.set();
        ASSERT_EQ(save("cfg"), path);
        // A resaved type of 0 skips the second save and its setAgain.
        if (c.resaved.type != 0) {
            open(c.resaved);
            c.setAgain();
            save("cfg");
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        // Edited bytes are written back before the file check, so c.file and both loads see the
        // edited file.
        if (c.edit) {
            c.edit(bytes);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
            file.close();
        }
        c.file(bytes);
        // The first pass loads into the same window. The second opens the restarted model first.
        // change runs before each load, so each check shows what the load itself restored.
        for (bool restarted : {false, true}) {
            SCOPED_TRACE(restarted ? "after a restart" : "in the same process");
            if (restarted) open(c.restarted);
            c.change();
            load(path);
            // A load that raised any warning fails the case, and the warning texts are printed.
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
            c.check(restarted);
        }
    }
}

}  // namespace

// A configuration with every key of the panel and the coincidence page set
// away from its default is written byte for byte as the program always
// wrote it (tests/app/data/populated-configuration.ini, the folders shown
// as @APP@ and @HOME@), and loaded and saved again gives the same bytes but
// for the strategy without boxes, which the loader keeps with an empty list.
TEST_F(Settings, PopulatedConfigurationIsWrittenAsItAlwaysWas) {
    open({0x5080});
    selectTab(1);
    fillT1Panel(3, true);
    fillCoincidencePanel();
    // The same tab is selected again after filling the coincidence page, which leaves the window
    // on that tab when the save runs.
    selectTab(1);

    // The absolute app and home folders are replaced by @APP@ and @HOME@, so the comparison does
    // not depend on where the temporary folders were made.
    const auto bytes = [&](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return QString::fromUtf8(file.readAll())
            .replace(app.path(), QStringLiteral("@APP@"))
            .replace(home.path(), QStringLiteral("@HOME@"))
            .toStdString();
    };
    const std::string expected = [] {
        QFile file(QStringLiteral(PLRN_SOURCE_DIR "/tests/app/data/populated-configuration.ini"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }();
    // This stops the test early when the reference file could not be read.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(bytes(save("populated")), expected);

    // Closing and reopening gives the load a fresh window of the same model.
    close();
    open({0x5080});
    load(app.path() + "/populated.ini");
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    std::string reloaded = expected;
    const std::string strategies = "[CoStrategy]\n";
    // The only expected difference is one line inserted right after the 13 bytes of
    // "[CoStrategy]\n": the empty strategy that the loader kept.
    reloaded.insert(reloaded.find(strategies) + strategies.size(), "STRATEGY_1=@Invalid()\n");
    EXPECT_EQ(bytes(save("again")), reloaded);
}
