// The settings files of the main window: the instrument's own file restored
// after the set-up, the auto-recover entry, and user configurations saved
// and loaded through the "设备参数" submenu, read back within the limits of
// the panel's own entries and sent to the instrument.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <algorithm>
#include <memory>

#include "SettingsWindow.h"
#include "app/core/IniFile.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/devparam/DevParamWnd.h"
#include "app/views/tttr/TTTRStartWndForm.h"

namespace {

// Each case writes a "<serial>.ini" (or none, for the first run) and an AutoSave.ini holding a
// start threshold of 321, then builds a MainPageWnd against a fake that reports the case's serial.
// It checks three things: which folders came back, the auto-recover entry, and whether the 321
// reached the instrument before the rows read their thresholds. With "42.42" the file "42.42.ini"
// is never matched, so both folders fall back and auto-recover keeps its default of on.
TEST_F(Settings, InstrumentFileRestoresFoldersAndAutoRecover) {
    // An empty keys list means no instrument file is made at all. The three flags are the outcomes
    // expected for the T1 folder, the coincidence folder and the auto-recover entry.
    struct Case {
        const char* serial;
        QList<QPair<QString, QVariant>> keys;  // of "<serial>.ini"
        bool t1Restored;
        bool coRestored;
        bool autoRecover;
    };
    // The TTTR and ITTR keys reuse these two folders. Only the T1 and coincidence line edits are
    // checked here.
    const QString t1 = app.path() + "/t1data";
    const QString co = app.path() + "/codata";
    const Case cases[] = {
        {"4242", {}, false, false, true},  // first run: no file
        {"4242",
         {{"T1_PATH/PATH", t1},
          {"CO_PATH/PATH", co},
          {"TTTR_PATH/PATH", t1},
          {"ITTR_PATH/PATH", co},
          {"AUTORECOVER/AUTO", 0}},
         true,
         true,
         false},
        {"4242",
         {{"T1_PATH/PATH", t1},
          {"CO_PATH/PATH", co},
          {"TTTR_PATH/PATH", t1},
          {"ITTR_PATH/PATH", co},
          {"AUTORECOVER/AUTO", 1}},
         true,
         true,
         true},
        {"4242", {{"T1_PATH/PATH", ""}, {"CO_PATH/PATH", co}}, false, true, true},
        // The file name up to its first dot never equals such a serial.
        {"42.42", {{"T1_PATH/PATH", t1}, {"CO_PATH/PATH", co}, {"AUTORECOVER/AUTO", 0}}, false, false, true},
    };
    // This is what a folder shows when its key is absent, empty or in an unmatched file. In the
    // fourth case T1 is "" and so shows this, while CO is restored.
    const QString fallback = home.path() + "/pelorin";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.serial << " keys " << c.keys.size());
        close();  // the last window's file is written before the next case
        // Every file in the app folder goes, so one case's "<serial>.ini" or AutoSave.ini cannot
        // feed the next case.
        for (const QString& name : QDir(app.path()).entryList(QDir::Files))
            QFile::remove(app.path() + "/" + name);
        // The default folder is removed so the check that it exists only when used starts from
        // nothing each time.
        QDir(fallback).removeRecursively();
        if (!c.keys.isEmpty()) {
            // The handle goes out of scope at the end of this block, before the window is built.
            const auto file = ini(app.path() + "/" + c.serial + ".ini");
            for (const auto& k : c.keys) file->setValue(k.first, k.second);
        }
        {
            // The device-parameter window's working file, played back only
            // while auto-recover is on.
            ini(app.path() + "/AutoSave.ini")->setValue("START_THRESHOLD/THRESHOLD", 321);
        }
        // The lambda below captures its own copy of the serial to hand to fake.text.
        const std::string serial = c.serial;
        fake.install();
        instrument({0x5040});
        // Start reads 250 and stop reads 100 plus the channel. So stop rows 0 to 3 must show 100
        // to 103, whatever the files held.
        FAKE_ON(fake, GetSerialNumber, [this, serial](int) { return fake.text(serial.c_str()); });
        FAKE_ON(fake, GetStartStopThreshold, [](int, int, int channel, int* start, int* stop) {
            *start = 250;
            *stop = 100 + channel;
            return 0;
        });
        devInfoList.clear();
        window = new MainPageWnd;
        window->onCheckFpgaStatus();
        // If the fake's calls never settle, the case stops here rather than checking a half-built
        // window.
        ASSERT_TRUE(plrn::test::settleDeviceCalls());
        window->stopBackgroundWork();

        // The device-parameter page is built from the instrument's values
        // with or without the instrument's file, after the playback.
        auto* devParam = window->findChild<DevParamWnd*>();
        ASSERT_NE(devParam, nullptr);
        ASSERT_NE(devParam->workingSettings(), nullptr) << "initParams was not called";
        EXPECT_EQ(inifile::path(devParam->workingSettings()), app.path() + "/AutoSave.ini");
        // A missing row or field yields "no row", so the comparison fails with a readable value
        // instead of dereferencing null.
        auto threshold = [](QWidget* row) {
            auto* field = row ? row->findChild<QLineEdit*>(QStringLiteral("lineEditThre")) : nullptr;
            return field ? field->text() : QStringLiteral("no row");
        };
        EXPECT_EQ(threshold(devParam->startRow(0)), QStringLiteral("250"));
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_EQ(threshold(devParam->stopRow(channel)), QString::number(100 + channel)) << channel;
        const std::vector<std::string> calls = fake.calls();
        // The value 321 exists only in AutoSave.ini. The call is therefore found exactly when
        // auto-recover is on.
        const auto playback = std::find(calls.begin(), calls.end(), "SetStartThreshold(0,0,321)");
        EXPECT_EQ(playback != calls.end(), c.autoRecover);
        if (playback != calls.end()) {
            // This finds the first call with the "GetStartStopThreshold(" prefix; rfind at
            // position 0 is a prefix test. If there is none, firstRead is end and any playback
            // index passes.
            const auto firstRead = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
                return call.rfind("GetStartStopThreshold(", 0) == 0;
            });
            EXPECT_LT(playback - calls.begin(), firstRead - calls.begin())
                << "the playback came after the rows' reads";
        }

        EXPECT_EQ(ui()->lineEditSavePath->text(), c.t1Restored ? t1 : fallback);
        EXPECT_EQ(ui()->lineEditSavePath->toolTip(), ui()->lineEditSavePath->text());
        EXPECT_EQ(ui()->lineEditSavePathCo->text(), c.coRestored ? co : fallback);
        EXPECT_EQ(ui()->lineEditSavePathCo->toolTip(), ui()->lineEditSavePathCo->text());
        EXPECT_EQ(paramAction(QStringLiteral("自动恢复"))->isChecked(), c.autoRecover);
        // The fallback folder exists exactly when at least one of the two folders fell back to it.
        EXPECT_EQ(QDir(fallback).exists(), !c.t1Restored || !c.coRestored)
            << "the default folder is made when used";
        EXPECT_EQ(fake.outstandingTexts(), 0);
    }
}

// No instrument file exists at first, so the entry starts checked (on is false, so !on).
// Triggering it turns it off, and closing writes 0. The second pass reads that 0, starts
// unchecked, and triggering then writes 1.
TEST_F(Settings, AutoRecoverEntryIsKeptInTheInstrumentFile) {
    const QString file = app.path() + "/4242.ini";
    for (bool on : {false, true}) {
        open({22});
        QAction* entry = paramAction(QStringLiteral("自动恢复"));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->isChecked(), !on) << "the choice stored before";
        entry->trigger();
        EXPECT_EQ(entry->isChecked(), on);
        close();  // the file is written when the window goes
        // The value is read from disk after close, so it is what closing the window wrote.
        EXPECT_EQ(readIniString(ini(file).get(), "AUTORECOVER/AUTO"), QString::number(on ? 1 : 0));
    }
}

// Values of a panel set by hand before saving, and what loading shows.
TEST_F(Settings, SavedConfigurationRestoresThePanelAndWritesTheInstrument) {
    open({22});
    Ui::MainPageWnd* f = ui();
    selectTab(1);
    // Resolution position 5 is the one shown as "32". The loader later sends it as
    // SetTimeWindowRes(0,5).
    fillT1Panel(5, false);  // 32 ps
    const QString file = save("cfg");
    ASSERT_TRUE(QFile::exists(file));

    // Everything changed, and a different tab.
    selectTab(2);
    f->comboBoxRes->setCurrentIndex(0);
    // The casts give the braced list a single element type. Each box goes to its minimum so that
    // only the load can bring the filled values back.
    for (QDoubleSpinBox* box :
         {static_cast<QDoubleSpinBox*>(f->spinBoxTotalBin), static_cast<QDoubleSpinBox*>(f->spinBoxWinBack),
          static_cast<QDoubleSpinBox*>(f->doubleSpinBox), static_cast<QDoubleSpinBox*>(f->lineEditStopTime),
          static_cast<QDoubleSpinBox*>(f->lineEditMaxCounter),
          static_cast<QDoubleSpinBox*>(f->doubleSpinBoxInterval),
          static_cast<QDoubleSpinBox*>(f->spinBoxXMax), static_cast<QDoubleSpinBox*>(f->spinBoxXMin),
          static_cast<QDoubleSpinBox*>(f->spinBoxYMax), static_cast<QDoubleSpinBox*>(f->spinBoxYMin),
          static_cast<QDoubleSpinBox*>(f->SpinBoxGateWidth),
          static_cast<QDoubleSpinBox*>(f->spinBoxGateDelay)})
        box->setValue(box->minimum());
    for (SpinBoxOver* box : f->delaySpinBoxes) box->setValue(0);
    f->checkBoxAutoTask->setChecked(false);
    f->radioButtonTime->setChecked(true);
    f->radioButtonLin->setChecked(true);
    f->checkBoxSave->setChecked(false);
    f->lineEditSavePath->clear();
    f->comboBoxGateCtrl->setCurrentIndex(0);

    // Loading must also switch back from tab 2 to tab 1.
    load(file);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    EXPECT_EQ(f->tabWidget->currentIndex(), 1);
    EXPECT_EQ(f->comboBoxRes->currentText(), QStringLiteral("32"));
    EXPECT_EQ(f->spinBoxTotalBin->value(), 131072);
    EXPECT_EQ(f->spinBoxWinBack->value(), 400);
    EXPECT_DOUBLE_EQ(f->doubleSpinBox->value(), 0.5);
    EXPECT_DOUBLE_EQ(f->lineEditStopTime->value(), 12.5);
    EXPECT_EQ(f->lineEditMaxCounter->value(), 1000);
    EXPECT_TRUE(f->checkBoxAutoTask->isChecked());
    EXPECT_DOUBLE_EQ(f->doubleSpinBoxInterval->value(), 3.5);
    EXPECT_FALSE(f->checkBoxXAuto->isChecked());
    EXPECT_TRUE(f->radioButtonNum->isChecked());
    EXPECT_EQ(f->spinBoxXMax->value(), 5000);
    EXPECT_EQ(f->spinBoxXMin->value(), 100);
    EXPECT_FALSE(f->checkBoxYAuto->isChecked());
    EXPECT_EQ(f->spinBoxYMax->value(), 9000);
    EXPECT_EQ(f->spinBoxYMin->value(), 10);
    EXPECT_TRUE(f->radioButtonLog->isChecked());
    EXPECT_TRUE(f->checkBoxSave->isChecked());
    EXPECT_EQ(f->lineEditSavePath->text(), app.path() + "/runs");
    EXPECT_EQ(f->comboBoxGateCtrl->currentIndex(), 2);
    EXPECT_EQ(f->SpinBoxGateWidth->value(), 800);
    EXPECT_EQ(f->spinBoxGateDelay->value(), 160);
    EXPECT_TRUE(f->SpinBoxGateWidth->isEnabled());
    // Row n holds n*1.5-10, so row 1 holds -8.5. That matches the first SetStopDelay expected
    // below.
    for (int n = 1; n <= 16; ++n) EXPECT_DOUBLE_EQ(f->delaySpinBoxes[n - 1]->value(), n * 1.5 - 10) << n;

    // The loader's own writes come first; the parameter button's follow.
    const std::vector<std::string> calls = fake.calls();
    // The call must start with the name followed directly by "(". That stops a longer call name
    // sharing the prefix from matching.
    auto first = [&](const std::string& name) {
        for (const std::string& call : calls)
            if (call.compare(0, name.size() + 1, name + "(") == 0) return call;
        return std::string();
    };
    EXPECT_EQ(first("SetTimeWindowRes"), "SetTimeWindowRes(0,5)");
    EXPECT_EQ(first("SetT1T3WindowBack"), "SetT1T3WindowBack(0,0,400)");
    EXPECT_EQ(first("SetGateDelay"), "SetGateDelay(0,160)");
    EXPECT_EQ(first("SetGateHLWidth"), "SetGateHLWidth(0,800)");
    EXPECT_EQ(first("SetStopDelay"), "SetStopDelay(0,0,0,-8.5)");
    // There are 32 calls: 16 rows from the loader, then the same 16 from the parameter button.
    EXPECT_EQ(fake.count("SetStopDelay"), 32) << "each row by the loader, then by the parameter button";
    EXPECT_EQ(fake.outstandingTexts(), 0);

    // What the window keeps: the resolution position a save writes, and the
    // bin count the T1 tab shows when it is chosen again.
    EXPECT_EQ(readIniInt(savedConfiguration().get(), "LeftParam/BIN_RES"), 5);
    EXPECT_EQ(keptT1BinCount(), 131072);
}

// For each case it compares the tab selected beforehand with the tab stored in the file. The
// handler is expected to run once when they are equal and twice when the load switches tabs,
// giving 2 or 4 SetPulseCycle calls.
TEST_F(Settings, TabIndexRunsTheTabHandlerOnceOrTwice) {
    open({0x5040});
    struct Case {
        int current;
        int stored;
        int handlerRuns;
    };
    // The handlers of tabs 1 and 2 write the pulse cycle twice each (the
    // board, then device 0).
    for (const Case c : {Case{1, 1, 1}, Case{2, 1, 2}, Case{1, 2, 2}, Case{2, 2, 1}}) {
        selectTab(c.current);
        const auto file = ini(app.path() + "/tab.ini");
        file->setValue("LeftParam/TAB_INDEX", c.stored);
        // The stored index is written out before load reads the file.
        file->sync();
        load(app.path() + "/tab.ini");
        EXPECT_EQ(ui()->tabWidget->currentIndex(), c.stored);
        EXPECT_EQ(fake.count("SetPulseCycle"), 2 * c.handlerRuns) << c.current << " -> " << c.stored;
    }
}

// A value out of range in a file ends where the same value typed into the
// panel ends, and is written as the typed one would be.
TEST_F(Settings, OutOfRangeValuesAreLimitedAsTypedOnes) {
    // Each case stores one out-of-range value and compares the box with the value a typed entry
    // ends at. For example, BIN_NUM 1000 ends at 65536 and 5000000 ends at 1048576; CH16_DELAY
    // -5000 ends at -1000 and is sent to channel 15. Where a call is given, the loader must have
    // sent the limited value and not the stored one.
    open({22});
    Ui::MainPageWnd* f = ui();
    selectTab(1);
    struct Case {
        const char* key;
        double stored;
        QDoubleSpinBox* box;
        double shown;
        const char* call;  // the loader's write, if any
    };
    const Case cases[] = {
        {"BIN_NUM", 1000, f->spinBoxTotalBin, 65536, nullptr},
        {"BIN_NUM", 5000000, f->spinBoxTotalBin, 1048576, nullptr},
        {"SYNC_BACKWARD", 1001, f->spinBoxWinBack, 1000, "SetT1T3WindowBack(0,0,1000)"},
        {"SYNC_BACKWARD", 300000, f->spinBoxWinBack, 262140, "SetT1T3WindowBack(0,0,262140)"},
        {"T1_SINGLE_TIME", 3.0, f->doubleSpinBox, 2.0, nullptr},
        {"T1_SINGLE_TIME", 0, f->doubleSpinBox, 0.1, nullptr},
        {"T1_TOTAL_TIME", 0, f->lineEditStopTime, 0.1, nullptr},
        {"T1_TOTAL_TIME", 700000, f->lineEditStopTime, 604080, nullptr},
        {"T1_MAX_VALUE", 5e9, f->lineEditMaxCounter, 4294967295.0, nullptr},
        {"T1_LOOP_TIME", 200, f->doubleSpinBoxInterval, 100, nullptr},
        {"GATE_WIDTH", 13, f->SpinBoxGateWidth, 8, "SetGateHLWidth(0,8)"},
        {"GATE_DELAY", 700000, f->spinBoxGateDelay, 655360, "SetGateDelay(0,655360)"},
        {"CH3_DELAY", 5000, f->delaySpinBoxes[2], 1000, "SetStopDelay(0,0,2,1000)"},
        {"CH16_DELAY", -5000, f->delaySpinBoxes[15], -1000, "SetStopDelay(0,0,15,-1000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " = " << c.stored);
        // GATE_SEL 1 is set because the gate test below shows the loader sends gate delay and
        // width only with a nonzero gate mode. Without it, the GATE_WIDTH and GATE_DELAY calls
        // would be the button's alone.
        load(handWritten({{"TAB_INDEX", 1}, {"GATE_SEL", 1}, {"T1_TOTAL_TIME", 1}, {c.key, c.stored}}));
        EXPECT_DOUBLE_EQ(c.box->value(), c.shown);
        if (c.call) {
            // The call's name is the text before "(": "SetGateDelay(0,655360)" gives
            // "SetGateDelay".
            const std::string name = std::string(c.call).substr(0, std::string(c.call).find('('));
            const std::vector<std::string> calls = callsOf(name);
            EXPECT_TRUE(std::find(calls.begin(), calls.end(), c.call) != calls.end());
        }
        // Typed into the panel, the same value ends the same.
        enter(c.box, c.stored);
        EXPECT_DOUBLE_EQ(c.box->value(), c.shown) << "typed";
    }

    // Lists: the tab, resolution and gate positions stay within their lists.
    load(handWritten({{"TAB_INDEX", 9}, {"BIN_RES", 99}, {"GATE_SEL", 7}, {"GATE_WIDTH", 80}}));
    EXPECT_EQ(f->tabWidget->currentIndex(), f->tabWidget->count() - 1);
    EXPECT_EQ(callsOf("SetTimeWindowRes").front(), "SetTimeWindowRes(0,25)");
    // The limited position 25, not the stored 99, is what a later save writes.
    EXPECT_EQ(readIniInt(savedConfiguration().get(), "LeftParam/BIN_RES"), 25);
    EXPECT_EQ(f->comboBoxGateCtrl->currentIndex(), 2);
    load(handWritten({{"TAB_INDEX", -3}, {"BIN_RES", -1}}));
    EXPECT_EQ(f->tabWidget->currentIndex(), 0);
    EXPECT_EQ(callsOf("SetTimeWindowRes").front(), "SetTimeWindowRes(0,0)");

    // Axis ranges: the maximum within its limit, the minimum below it.
    load(handWritten({{"TAB_INDEX", 1},
                      {"T1_X_NUM", true},
                      {"T1_X_MAX", 5e6},
                      {"T1_X_MIN", 9e6},
                      {"T1_Y_MAX", 1e11},
                      {"T1_Y_MIN", 2e11}}));
    EXPECT_EQ(f->spinBoxXMax->value(), 1048576);
    EXPECT_EQ(f->spinBoxXMin->value(), 1048575);
    EXPECT_EQ(f->spinBoxYMax->value(), 4294967295.0);
    EXPECT_EQ(f->spinBoxYMin->value(), 4294967294.0);
}

// The delay and width are shown in every mode, but the boxes are enabled only with a nonzero mode.
// Only then does the loader send them, giving 2 calls each (loader, then button) against 1 for
// mode 0.
TEST_F(Settings, GateValuesReachTheInstrumentOnlyWithAGateMode) {
    open({22});
    for (int mode : {0, 1, 2}) {
        load(handWritten({{"GATE_SEL", mode}, {"GATE_DELAY", 96}, {"GATE_WIDTH", 48}}));
        EXPECT_EQ(ui()->spinBoxGateDelay->value(), 96);
        EXPECT_EQ(ui()->SpinBoxGateWidth->value(), 48);
        EXPECT_EQ(ui()->spinBoxGateDelay->isEnabled(), mode != 0);
        EXPECT_EQ(ui()->SpinBoxGateWidth->isEnabled(), mode != 0);
        // The parameter button writes the panel afterwards: the loader's own
        // writes are the first ones.
        const std::vector<std::string> delays = callsOf("SetGateDelay");
        const std::vector<std::string> widths = callsOf("SetGateHLWidth");
        EXPECT_EQ(delays.size(), mode != 0 ? 2u : 1u) << mode;
        EXPECT_EQ(widths.size(), mode != 0 ? 2u : 1u) << mode;
    }
}

// There are 16 delays, 1 to 16, on a two-board VN3820. Board A channels 0 to 7 get 1 to 8. Board B
// channels get 9 to 16 only when the second selector is at 1 on tab 1. Position 8 ("NULL") and the
// coincidence tab leave the loader writing board A only.
TEST_F(Settings, TwoBoardVn3820DelaysFollowTheSelectors) {
    struct Case {
        int second;  // comboBoxBoard_1
        int tab;
        std::vector<std::string> loaderWrites;  // the first SetStopDelay calls
    };
    const Case cases[] = {
        {1,
         1,
         {"SetStopDelay(0,0,0,1)", "SetStopDelay(0,0,7,8)", "SetStopDelay(0,1,0,9)",
          "SetStopDelay(0,1,7,16)"}},
        {8, 1, {"SetStopDelay(0,0,0,1)", "SetStopDelay(0,0,7,8)"}},  // "NULL"
        {1, 3, {"SetStopDelay(0,0,0,1)", "SetStopDelay(0,0,7,8)"}},  // the coincidence tab
    };
    QList<QPair<QString, QVariant>> values;
    for (int n = 1; n <= 16; ++n)
        values << qMakePair(QStringLiteral("CH%1_DELAY").arg(n), QVariant(double(n)));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "second " << c.second << " tab " << c.tab);
        open({0x3820, 0x03});
        selectTab(c.tab);
        ui()->comboBoxBoard_1->setCurrentIndex(c.second);
        QList<QPair<QString, QVariant>> file = values;
        file << qMakePair(QStringLiteral("TAB_INDEX"), QVariant(c.tab));
        load(handWritten(file));
        std::vector<std::string> writes = callsOf("SetStopDelay");
        // The loader's writes end where the parameter button's begin (its
        // first row is board A, channel 0 again).
        size_t end = 1;
        while (end < writes.size() && writes[end] != writes[0]) ++end;
        writes.resize(end);
        ASSERT_GE(writes.size(), 2u);
        // Four expected writes mark the two-board case: 16 writes. Otherwise only board A's 8 are
        // sent.
        EXPECT_EQ(writes.size(), c.loaderWrites.size() == 4 ? 16u : 8u);
        EXPECT_EQ(writes.front(), c.loaderWrites[0]);
        EXPECT_EQ(writes[7], c.loaderWrites[1]);
        if (c.loaderWrites.size() == 4) {
            EXPECT_EQ(writes[8], c.loaderWrites[2]);
            EXPECT_EQ(writes[15], c.loaderWrites[3]);
        }
        // The panel shows all 16 delays whichever of them reached the instrument.
        for (int n = 1; n <= 16; ++n) EXPECT_EQ(ui()->delaySpinBoxes[n - 1]->value(), n) << n;
    }
}

// The TTTR window's board choice of a VN3820 comes back as it was saved,
// whichever boards were chosen (none chosen records board A), also when the
// configuration is saved again over the same file with fewer boards.
TEST_F(Settings, TttrBoardChoiceComesBackAsSaved) {
    // The last choice, none, must come back as board A alone.
    const std::vector<int> choices[] = {{2, 5}, {0, 1}, {7}, {1, 3, 4, 6}, {}};
    for (const std::vector<int>& chosen : choices) {
        SCOPED_TRACE(testing::PrintToString(chosen));
        open({0x3820, 0xFF});
        TTTRStartWnd* tttr = look::page<TTTRStartWnd>(window);
        ASSERT_NE(tttr, nullptr);
        auto boxes = [&] {
            std::vector<int> checked;
            for (int b = 0; b < 8; ++b)
                if (tttr->form()->boardBox(b)->isChecked()) checked.push_back(b);
            return checked;
        };
        for (int b = 0; b < 8; ++b)
            tttr->form()->boardBox(b)->setChecked(std::count(chosen.begin(), chosen.end(), b) != 0);
        const QString file = save("boards");
        // The even boxes 0, 2, 4 and 6 are checked so the load has to change the boxes back.
        for (int b = 0; b < 8; ++b) tttr->form()->boardBox(b)->setChecked(b % 2 == 0);
        load(file);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        EXPECT_EQ(boxes(), chosen.empty() ? std::vector<int>{0} : chosen);
        // The first task's board list must match what the boxes show.
        EXPECT_EQ(tttr->buildTaskParams().value(0).subList, chosen.empty() ? std::vector<int>{0} : chosen);
    }
}

TEST_F(Settings, CoincidencePanelAndStrategiesComeBack) {
    open({0x5080});
    fillCoincidencePanel();
    const QString file = save("co");
    const auto written = ini(file);
    EXPECT_EQ(readIniInt(written.get(), "CoParam/CO_STRATEGY_NUM"), 3);
    EXPECT_FALSE(written->contains("CoStrategy/STRATEGY_1")) << "boxes never checked";

    // A fresh window is opened so everything shown comes from the file and not from what was
    // filled in.
    close();
    open({0x5080});
    load(file);
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_EQ(ui()->comboBoxCo->currentIndex(), 1);
    EXPECT_TRUE(ui()->checkBoxSaveCoOn->isChecked()) << "record then analyse saves the raw data";
    EXPECT_EQ(ui()->lineEditSavePathCo->text(), app.path() + "/co");
    EXPECT_TRUE(ui()->checkBoxCoManual->isChecked());
    EXPECT_EQ(ui()->lineEditShowPathCo->text(), QStringLiteral("named"));
    EXPECT_EQ(ui()->spinBoxCoWinWidth->value(), 250);
    EXPECT_DOUBLE_EQ(ui()->spinBoxTotalTimeCo->value(), 7.5);
    EXPECT_TRUE(ui()->checkBoxAutoTaskCo->isChecked());
    EXPECT_DOUBLE_EQ(ui()->doubleSpinBoxIntervalCo->value(), 2.5);
    EXPECT_EQ(ui()->spinBoxCoFreq->value(), 40);
    EXPECT_EQ(ui()->comboBoxCoFreq->currentIndex(), 1);
    EXPECT_TRUE(ui()->radioButtonCoTime->isChecked());
    EXPECT_FALSE(ui()->radioButtonCoAll->isChecked());
    EXPECT_EQ(look::coStrategyCount(window), 3);
    const QMap<int, QVector<int>> strategies = savedStrategies();
    // Strategy k's box for channel c is named "k___c". It must be checked exactly when c is in
    // that strategy's channels, over 8 channels.
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(strategies.value(k), kStrategyChannels[k - 1]) << k;
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(look::coCell(window, k)
                          ->findChild<QCheckBox*>(QStringLiteral("%1___%2").arg(k).arg(c))
                          ->isChecked(),
                      kStrategyChannels[k - 1].contains(c))
                << k << " " << c;
    }
}

// The stored strategy count is kept within the cells the model has, and a negative count keeps
// none. The list {1,3,99,-1,1} loses 99, -1 and the repeated 1. On 0x5010 only channel 1 has a
// box.
TEST_F(Settings, StrategiesBeyondTheCellsOrBoxesAreDropped) {
    struct Case {
        Model model;
        int stored;
        int kept;
    };
    for (const Case& c : {Case{{0x5040}, 20, 12}, Case{{0x5010}, 3, 1}, Case{{0x5040}, -4, 0}}) {
        SCOPED_TRACE(testing::Message()
                     << "type 0x" << std::hex << c.model.type << std::dec << " " << c.stored);
        open(c.model);
        const QString path = app.path() + "/co.ini";
        // The file is removed so no key from the last case survives. The block below ends the
        // handle's scope before load reads the file.
        QFile::remove(path);
        {
            const auto file = ini(path);
            file->setValue("CoParam/CO_STRATEGY_NUM", c.stored);
            file->setValue("CoParam/CO_MODE", 7);
            file->setValue("CoStrategy/STRATEGY_1", QVariantList{1, 3, 99, -1, 1});
        }
        load(path);
        EXPECT_EQ(look::coStrategyCount(window), c.kept);
        const QMap<int, QVector<int>> strategies = savedStrategies();
        if (c.kept > 0) {
            const QVector<int> expected = c.model.type == 0x5010 ? QVector<int>{1} : QVector<int>{1, 3};
            EXPECT_EQ(strategies.value(1), expected) << "channels the cell has boxes for";
        }
        // No strategy numbered above the kept count, up to 12, may remain.
        for (int k = c.kept + 1; k <= 12; ++k) EXPECT_FALSE(strategies.contains(k)) << k;
        EXPECT_EQ(ui()->comboBoxCo->currentIndex(), 2);
        // The file has no total time, so the box shows its least value, 0.1.
        EXPECT_DOUBLE_EQ(ui()->spinBoxTotalTimeCo->value(), 0.1) << "a missing time is the least one";
    }
}

}  // namespace
