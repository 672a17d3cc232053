// The settings files of the main window: the instrument's own file restored
// after the set-up, the auto-recover entry, and user configurations saved
// and loaded through the "设备参数" submenu, read back within the limits of
// the panel's own entries and sent to the instrument.
#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>

#include "HostilePaths.h"
#include "ModelWindow.h"
#include "app/core/IniFile.h"
#include "app/core/SettingsHelpers.h"
#include "views/devparam/DevParamWnd.h"
#include "views/ittr/ITTRModeWnd.h"
#include "views/ittr/ITTRModeWndForm.h"
#include "views/tttr/TTTRStartWndForm.h"

using plrn::test::RecordingPrompter;
using plrn::test::ScopedEnv;
using plrn::test::ScopedPrompter;
using plrn::test::spinFor;
using plrn::test::spinUntil;

namespace {

// The channels of the strategies the coincidence panel is given.
const QVector<int> kStrategyChannels[] = {{}, {4}, {0, 2, 7}};

class Settings : public ModelWindow {
protected:
    void SetUp() override {
        ModelWindow::SetUp();
        ASSERT_TRUE(app.isValid());
        ASSERT_TRUE(home.isValid());
        env = std::make_unique<ScopedEnv>();
        env->set(kAppFolderVariable, QFile::encodeName(app.path()));
        env->set("HOME", QFile::encodeName(home.path()));
    }
    void TearDown() override {
        ModelWindow::TearDown();
        // The test process's own folder (set by its main) comes back: later
        // windows must not write into the build tree.
        env.reset();
    }
    // A settings file opened as the program opens its files.
    static std::unique_ptr<QSettings> ini(const QString& path) {
        return std::unique_ptr<QSettings>(inifile::open(path));
    }
    // The configuration "name.ini" saved through the menu.
    QString save(const QString& name) {
        ScopedPrompter prompts;
        prompts.prompter.textAnswer = name;
        trigger(QStringLiteral("保存配置"));
        EXPECT_EQ(prompts.prompter.boxes.at(0).title, QStringLiteral("保存配置文件"));
        EXPECT_TRUE(prompts.prompter.boxes.at(0).text.startsWith(QStringLiteral("保存文件名:|DevConfig_")));
        return app.path() + "/" + name + ".ini";
    }
    // The T1 panel's values set by hand (the resolution by its index), the
    // histogram picture saved too when `saveImage`.
    void fillT1Panel(int resolutionIndex, bool saveImage) {
        Ui::MainPageWnd* f = ui();
        f->comboBoxRes->setCurrentIndex(resolutionIndex);
        f->comboBoxRes->activated(resolutionIndex);
        enter(f->spinBoxTotalBin, 131072);
        enter(f->spinBoxWinBack, 400);
        enter(f->doubleSpinBox, 0.5);
        enter(f->lineEditStopTime, 12.5);
        enter(f->lineEditMaxCounter, 1000);
        f->checkBoxAutoTask->setChecked(true);
        enter(f->doubleSpinBoxInterval, 3.5);
        f->checkBoxXAuto->setChecked(false);
        f->radioButtonNum->setChecked(true);
        enter(f->spinBoxXMax, 5000);
        enter(f->spinBoxXMin, 100);
        f->checkBoxYAuto->setChecked(false);
        enter(f->spinBoxYMax, 9000);
        enter(f->spinBoxYMin, 10);
        f->radioButtonLog->setChecked(true);
        f->checkBoxSave->setChecked(true);
        if (saveImage) f->checkBox->setChecked(true);
        f->lineEditSavePath->setText(app.path() + "/runs");
        f->comboBoxGateCtrl->setCurrentIndex(2);
        f->comboBoxGateCtrl->activated(2);
        enter(f->SpinBoxGateWidth, 800);
        enter(f->spinBoxGateDelay, 160);
        for (int n = 1; n <= 16; ++n) f->delaySpinBoxes[n - 1]->setValue(n * 1.5 - 10);
    }
    // The coincidence panel's values set by hand, with strategies of no,
    // one and three channels.
    void fillCoincidencePanel() {
        Ui::MainPageWnd* f = ui();
        f->comboBoxCo->setCurrentIndex(1);
        f->comboBoxCo->activated(1);
        f->lineEditSavePathCo->setText(app.path() + "/co");
        f->checkBoxCoManual->setChecked(true);
        f->lineEditShowPathCo->setText("named");
        f->spinBoxCoWinWidth->setValue(250);
        enter(f->spinBoxTotalTimeCo, 7.5);
        f->checkBoxAutoTaskCo->setChecked(true);
        enter(f->doubleSpinBoxIntervalCo, 2.5);
        f->spinBoxCoFreq->setValue(40);
        f->comboBoxCoFreq->setCurrentIndex(1);
        f->radioButtonCoTime->setChecked(true);
        for (int i = 0; i < 3; ++i) window->AddStrategyFromConfig(i, {});
        for (int k = 1; k <= 3; ++k)
            for (int c : kStrategyChannels[k - 1])
                look::coCell(window, k)
                    ->findChild<QCheckBox*>(QStringLiteral("%1___%2").arg(k).arg(c))
                    ->setChecked(true);
    }
    void load(const QString& file) {
        ScopedPrompter prompts;
        prompts.prompter.fileAnswer = file;
        fake.clearCalls();
        trigger(QStringLiteral("加载配置"));
        ASSERT_GE(prompts.prompter.boxes.size(), 1u);
        EXPECT_EQ(prompts.prompter.boxes[0].title, QStringLiteral("选择文件"));
        EXPECT_EQ(prompts.prompter.boxes[0].text, app.path() + QStringLiteral("|INI Files(*.ini)"));
        warnings.clear();
        for (size_t i = 1; i < prompts.prompter.boxes.size(); ++i) warnings << prompts.prompter.boxes[i].text;
    }
    // A configuration written by hand: LeftParam keys and values.
    QString handWritten(const QList<QPair<QString, QVariant>>& values) {
        const QString path = app.path() + "/hand.ini";
        QFile::remove(path);
        const auto file = ini(path);
        for (const auto& v : values) file->setValue("LeftParam/" + v.first, v.second);
        file->sync();
        return path;
    }

    QTemporaryDir app;
    QTemporaryDir home;
    std::unique_ptr<ScopedEnv> env;
    QStringList warnings;
};

TEST_F(Settings, InstrumentFileRestoresFoldersAndAutoRecover) {
    struct Case {
        const char* serial;
        QList<QPair<QString, QVariant>> keys;  // of "<serial>.ini"
        bool t1Restored;
        bool coRestored;
        bool autoRecover;
    };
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
    const QString fallback = home.path() + "/pelorin";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.serial << " keys " << c.keys.size());
        close();  // the last window's file is written before the next case
        for (const QString& name : QDir(app.path()).entryList(QDir::Files))
            QFile::remove(app.path() + "/" + name);
        QDir(fallback).removeRecursively();
        if (!c.keys.isEmpty()) {
            const auto file = ini(app.path() + "/" + c.serial + ".ini");
            for (const auto& k : c.keys) file->setValue(k.first, k.second);
        }
        {
            // The device-parameter window's working file, played back only
            // while auto-recover is on.
            ini(app.path() + "/AutoSave.ini")->setValue("START_THRESHOLD/THRESHOLD", 321);
        }
        const std::string serial = c.serial;
        fake.install();
        instrument({0x5040});
        FAKE_ON(fake, GetSerialNumber, [this, serial](int) { return fake.text(serial.c_str()); });
        FAKE_ON(fake, GetStartStopThreshold, [](int, int, int channel, int* start, int* stop) {
            *start = 250;
            *stop = 100 + channel;
            return 0;
        });
        devInfoList.clear();
        window = new MainPageWnd;
        window->onCheckFpgaStatus();
        window->stopBackgroundWork();

        // The device-parameter page is built from the instrument's values
        // with or without the instrument's file, after the playback.
        auto* devParam = window->findChild<DevParamWnd*>();
        ASSERT_NE(devParam, nullptr);
        ASSERT_NE(devParam->workingSettings(), nullptr) << "initParams was not called";
        EXPECT_EQ(inifile::path(devParam->workingSettings()), app.path() + "/AutoSave.ini");
        auto threshold = [](QWidget* row) {
            auto* field = row ? row->findChild<QLineEdit*>(QStringLiteral("lineEditThre")) : nullptr;
            return field ? field->text() : QStringLiteral("no row");
        };
        EXPECT_EQ(threshold(devParam->startRow(0)), QStringLiteral("250"));
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_EQ(threshold(devParam->stopRow(channel)), QString::number(100 + channel)) << channel;
        const std::vector<std::string> calls = fake.calls();
        const auto playback = std::find(calls.begin(), calls.end(), "SetStartThreshold(0,0,321)");
        EXPECT_EQ(playback != calls.end(), c.autoRecover);
        if (playback != calls.end()) {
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
        EXPECT_EQ(QDir(fallback).exists(), !c.t1Restored || !c.coRestored)
            << "the default folder is made when used";
        EXPECT_EQ(fake.outstandingTexts(), 0);
    }
}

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
        EXPECT_EQ(readIniString(ini(file).get(), "AUTORECOVER/AUTO"), QString::number(on ? 1 : 0));
    }
}

// Values of a panel set by hand before saving, and what loading shows.
TEST_F(Settings, SavedConfigurationRestoresThePanelAndWritesTheInstrument) {
    open({22});
    Ui::MainPageWnd* f = ui();
    selectTab(1);
    fillT1Panel(5, false);  // 32 ps
    const QString file = save("cfg");
    ASSERT_TRUE(QFile::exists(file));

    // Everything changed, and a different tab.
    selectTab(2);
    f->comboBoxRes->setCurrentIndex(0);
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
    for (int n = 1; n <= 16; ++n) EXPECT_DOUBLE_EQ(f->delaySpinBoxes[n - 1]->value(), n * 1.5 - 10) << n;

    // The loader's own writes come first; the parameter button's follow.
    const std::vector<std::string> calls = fake.calls();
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
    EXPECT_EQ(fake.count("SetStopDelay"), 32) << "each row by the loader, then by the parameter button";
    EXPECT_EQ(fake.outstandingTexts(), 0);

    // What the window keeps: the resolution position a save writes, and the
    // bin count the T1 tab shows when it is chosen again.
    EXPECT_EQ(readIniInt(savedConfiguration().get(), "LeftParam/BIN_RES"), 5);
    EXPECT_EQ(keptT1BinCount(), 131072);
}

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
        file->sync();
        load(app.path() + "/tab.ini");
        EXPECT_EQ(ui()->tabWidget->currentIndex(), c.stored);
        EXPECT_EQ(fake.count("SetPulseCycle"), 2 * c.handlerRuns) << c.current << " -> " << c.stored;
    }
}

// A value out of range in a file ends where the same value typed into the
// panel ends, and is written as the typed one would be.
TEST_F(Settings, OutOfRangeValuesAreLimitedAsTypedOnes) {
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
        load(handWritten({{"TAB_INDEX", 1}, {"GATE_SEL", 1}, {"T1_TOTAL_TIME", 1}, {c.key, c.stored}}));
        EXPECT_DOUBLE_EQ(c.box->value(), c.shown);
        if (c.call) {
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
        EXPECT_EQ(writes.size(), c.loaderWrites.size() == 4 ? 16u : 8u);
        EXPECT_EQ(writes.front(), c.loaderWrites[0]);
        EXPECT_EQ(writes[7], c.loaderWrites[1]);
        if (c.loaderWrites.size() == 4) {
            EXPECT_EQ(writes[8], c.loaderWrites[2]);
            EXPECT_EQ(writes[15], c.loaderWrites[3]);
        }
        for (int n = 1; n <= 16; ++n) EXPECT_EQ(ui()->delaySpinBoxes[n - 1]->value(), n) << n;
    }
}

// The TTTR window's board choice of a VN3820 comes back as it was saved,
// whichever boards were chosen (none chosen records board A), also when the
// configuration is saved again over the same file with fewer boards.
TEST_F(Settings, TttrBoardChoiceComesBackAsSaved) {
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
        for (int b = 0; b < 8; ++b) tttr->form()->boardBox(b)->setChecked(b % 2 == 0);
        load(file);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        EXPECT_EQ(boxes(), chosen.empty() ? std::vector<int>{0} : chosen);
        EXPECT_EQ(tttr->buildTaskParams().value(0).subList, chosen.empty() ? std::vector<int>{0} : chosen);
    }
}

TEST_F(Settings, FilesThatCannotBeWrittenOrReadAreReported) {
    open({0x5040});
    // A folder where the file would go.
    ASSERT_TRUE(QDir(app.path()).mkdir("blocked.ini"));
    {
        ScopedPrompter prompts;
        prompts.prompter.textAnswer = "blocked";
        trigger(QStringLiteral("保存配置"));
        ASSERT_EQ(prompts.prompter.boxes.size(), 2u);
        EXPECT_EQ(prompts.prompter.boxes[1].kind, QStringLiteral("warning"));
        EXPECT_TRUE(prompts.prompter.boxes[1].text.contains(app.path() + "/blocked.ini"));
    }
    for (const QString& file : {app.path() + "/blocked.ini", app.path() + "/missing.ini"}) {
        load(file);
        ASSERT_EQ(warnings.size(), 1) << file.toStdString();
        EXPECT_TRUE(warnings[0].contains(file));
        EXPECT_EQ(fake.count("SetStopDelay"), 0) << "nothing applied";
    }
    // Cancelled dialogs do nothing.
    {
        ScopedPrompter prompts;
        trigger(QStringLiteral("保存配置"));
        trigger(QStringLiteral("加载配置"));
        EXPECT_EQ(prompts.prompter.boxes.size(), 2u);
    }
    EXPECT_EQ(QDir(app.path()).entryList(QStringList{"DevConfig_*"}, QDir::Files).size(), 0);
}

TEST_F(Settings, CoincidencePanelAndStrategiesComeBack) {
    open({0x5080});
    Ui::MainPageWnd* f = ui();
    fillCoincidencePanel();
    const QString file = save("co");
    const auto written = ini(file);
    EXPECT_EQ(readIniInt(written.get(), "CoParam/CO_STRATEGY_NUM"), 3);
    EXPECT_FALSE(written->contains("CoStrategy/STRATEGY_1")) << "boxes never checked";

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
        for (int k = c.kept + 1; k <= 12; ++k) EXPECT_FALSE(strategies.contains(k)) << k;
        EXPECT_EQ(ui()->comboBoxCo->currentIndex(), 2);
        EXPECT_DOUBLE_EQ(ui()->spinBoxTotalTimeCo->value(), 0.1) << "a missing time is the least one";
    }
}

// What a load finds in a file it refuses or reads: a file that is no
// configuration (unreadable lines, none of its groups, too large, a folder)
// is refused with the box and stays as it was; in one that is, a value in a
// serialized form reads as missing, whatever it claims to hold.
TEST_F(Settings, HostileConfigurationsAreRefusedOrReadAsMissing) {
    // Serialized values as Qt's INI writer escapes them, each with a count
    // or length its bytes do not hold.
    const QByteArray hugeList = R"(@Variant(\0\0\0\v\x7f\xff\xff\xff))";
    const QByteArray hugeText = R"(@Variant(\0\0\0\n\x7f\xff\xff\xfe))";
    const QByteArray hugeBytes = R"(@Variant(\0\0\0\f\x7f\xff\xff\xfe))";
    auto randomBytes = [](int size) {
        QRandomGenerator random(11);
        QByteArray bytes(size, '\0');
        for (char& b : bytes) b = char(random.bounded(256));
        return bytes;
    };
    auto hundredMegabytes = [] {
        QByteArray bytes = "[LeftParam]\nTAB_INDEX=1\n[Padding]\n";
        const QByteArray line = "KEY=" + QByteArray(1000, 'x') + "\n";
        while (bytes.size() < 100 * 1024 * 1024) bytes += line;
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray bytes;  // the file's contents; null: a folder of that name
        bool refused;
        std::function<void()> check;  // of a file read
    };
    Ui::MainPageWnd* f = nullptr;
    const Case cases[] = {
        {"huge lists",
         "[LeftParam]\nTAB_INDEX=1\nBIN_NUM=" + hugeList +
             "\nT1_TOTAL_TIME=7\n[CoParam]\nCO_STRATEGY_NUM=2\n"
             "[CoStrategy]\nSTRATEGY_1=0, 2\nSTRATEGY_2=" +
             hugeList + "\n",
         false,
         [&] {
             EXPECT_EQ(f->spinBoxTotalBin->value(), 65536) << "as a missing value";
             EXPECT_EQ(f->lineEditStopTime->value(), 7);
             const QMap<int, QVector<int>> strategies = savedStrategies();
             EXPECT_EQ(strategies.value(1), (QVector<int>{0, 2}));
             EXPECT_EQ(strategies.value(2), QVector<int>{});
             EXPECT_TRUE(strategies.contains(2)) << "an entry for each strategy read";
         }},
        {"other serialized values",
         "[LeftParam]\nT1_TOTAL_TIME=" + hugeText + "\nT1_SAVE_PATH=" + hugeBytes +
             "\nT1_MAX_VALUE=@ByteArray(9)\nT1_AUTO_LOOP=@Variant(\\0\\0\\0\\x1\\x1)\nGATE_SEL=@Invalid()\n"
             "[CoParam]\nCO_SAVE_PATH=@String(/tmp)\nCO_WINDOW_WIDTH=@Rect(1 2 3 4)\n",
         false,
         [&] {
             EXPECT_DOUBLE_EQ(f->lineEditStopTime->value(), 0.1) << "the least time, as for a missing one";
             EXPECT_EQ(f->lineEditSavePath->text(), QString());
             EXPECT_EQ(f->lineEditMaxCounter->value(), f->lineEditMaxCounter->minimum());
             EXPECT_FALSE(f->checkBoxAutoTask->isChecked());
             EXPECT_EQ(f->comboBoxGateCtrl->currentIndex(), 0);
             EXPECT_EQ(f->lineEditSavePathCo->text(), QString());
             EXPECT_EQ(f->spinBoxCoWinWidth->value(), 0);
         }},
        {"the device-parameter groups alone", "[START_THRESHOLD]\nTHRESHOLD=480\n", false,
         [&] { EXPECT_EQ(fake.count("SetStartThreshold"), 2) << "the load, then the parameter button"; }},
        {"random bytes", randomBytes(4096), true, {}},
        {"empty", QByteArray(""), true, {}},
        {"groups of another program", "[Window]\nGeometry=1\n", true, {}},
        {"a line that is no key", "[LeftParam]\nTAB_INDEX=1\nGATE_SEL 2\n", true, {}},
        {"not a number",
         "[LeftParam]\nT1_X_NUM=true\nT1_X_MAX=nan\nT1_X_MIN=inf\nT1_LOOP_TIME=-inf\nCH1_DELAY=nan\n"
         "[CoParam]\nCO_TOTAL_TIMES=nan\nCO_SYNC_FREQ=inf\n",
         false,
         [&] {
             for (QDoubleSpinBox* box :
                  {static_cast<QDoubleSpinBox*>(f->spinBoxXMax), static_cast<QDoubleSpinBox*>(f->spinBoxXMin),
                   static_cast<QDoubleSpinBox*>(f->doubleSpinBoxInterval),
                   static_cast<QDoubleSpinBox*>(f->delaySpinBoxes[0]),
                   static_cast<QDoubleSpinBox*>(f->spinBoxTotalTimeCo),
                   static_cast<QDoubleSpinBox*>(f->spinBoxCoFreq)})
                 EXPECT_TRUE(std::isfinite(box->value())) << box->objectName().toStdString();
         }},
        {"100 MB of keys", hundredMegabytes(), true, {}},
        {"a folder", QByteArray(), true, {}},
    };
    open({0x5040});
    f = ui();
    // A file of its own per case: a file loaded is the device-parameter
    // window's working file from then on.
    QString path;
    auto fingerprint = [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return QByteArray("no file");
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&file);
        return hash.result() + QByteArray::number(QFileInfo(path).lastModified().toMSecsSinceEpoch());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        path = app.path() + "/hostile" + QString::number(&c - cases) + ".ini";
        if (c.bytes.isNull()) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        }
        const QByteArray before = fingerprint();
        load(path);
        if (c.refused) {
            EXPECT_EQ(warnings, QStringList{QStringLiteral("配置文件无法读取: ") + path});
            for (const std::string& call : fake.calls())
                EXPECT_NE(call.rfind("Set", 0), 0u) << "applied: " << call;
            spinFor(50);  // the settings objects write on the event loop
            EXPECT_EQ(fingerprint(), before) << "the file was changed";
        } else {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
            c.check();
        }
    }
}

// Settings paths that are no regular files, at start (the instrument's file
// and the device-parameter working file) and through 加载配置: the window
// comes up and the load is refused without waiting on any of them (a guard
// would have to set a FIFO's opener free), none of them is opened, and
// afterwards every file and link target outside the program's own regular
// files is as it was: bytes, type and inode. A link to a regular file is
// read and written through (the file keeps its inode); a file over the
// read limit is kept as "<name>.unreadable", the same file, before the
// program writes its own.
TEST_F(Settings, PathsThatAreNoRegularFilesAreLeftAlone) {
    using hostile::Kind;
    // (Sockets, links to FIFOs and loops of links: IniFileTest.)
    const Kind kinds[] = {Kind::Fifo,         Kind::Device, Kind::LinkToRegular, Kind::LinkToDevice,
                          Kind::DanglingLink, Kind::Folder, Kind::TooLarge};
    QTemporaryDir cases;
    ASSERT_TRUE(cases.isValid());
    for (const Kind kind : kinds) {
        SCOPED_TRACE(hostile::name(kind));
        if (hostile::needsRoot(kind) && ::geteuid() != 0) {
            std::cout << "not checked without root: " << hostile::name(kind) << "\n";
            continue;
        }
        const QString root = cases.filePath(QString::number(int(kind)));
        const QString folder = root + "/app";
        const QString elsewhere = root + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
        const QString device = folder + "/4242.ini";
        const QString autoSave = folder + "/AutoSave.ini";
        const QString config = folder + "/config.ini";
        const QString t1 = root + "/t1";
        QStringList nodes;
        ASSERT_TRUE(hostile::make(kind, device, elsewhere, "[T1_PATH]\nPATH=" + t1.toUtf8() + "\n", &nodes));
        ASSERT_TRUE(hostile::make(kind, autoSave, elsewhere, "[START_THRESHOLD]\nTHRESHOLD=321\n", &nodes));
        ASSERT_TRUE(hostile::make(kind, config, elsewhere, "[LeftParam]\nT1_TOTAL_TIME=7\n", &nodes));
        const hostile::Picture before = hostile::picture(root);
        hostile::OpenWatch watch;
        for (const QString& node : nodes) ASSERT_TRUE(watch.watch(node));
        env->set(kAppFolderVariable, QFile::encodeName(folder));

        QString shownFolder;
        double stopTime = 0;
        std::vector<RecordingPrompter::Box> boxes;
        {
            // Generous: it only has to tell a wait from none.
            hostile::FifoGuard guard(nodes, std::chrono::seconds(20));
            open({0x5040});
            shownFolder = ui()->lineEditSavePath->text();
            ui()->lineEditStopTime->setValue(1);
            ScopedPrompter prompts;
            prompts.prompter.fileAnswer = config;
            trigger(QStringLiteral("加载配置"));
            boxes = prompts.prompter.boxes;
            stopTime = ui()->lineEditStopTime->value();
            close();  // every settings object writes what it holds
            EXPECT_TRUE(guard.done()) << "waited on a FIFO";
        }
        const QStringList opened = watch.opened();
        EXPECT_TRUE(opened.isEmpty()) << "opened: " << opened.join(' ').toStdString();

        const bool through = kind == Kind::LinkToRegular;
        EXPECT_EQ(shownFolder, through ? t1 : home.path() + "/pelorin") << "the window came up";
        ASSERT_GE(boxes.size(), 1u);
        if (through) {
            EXPECT_EQ(boxes.size(), 1u) << "the configuration was loaded";
            EXPECT_EQ(stopTime, 7);
        } else {
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].text, QStringLiteral("配置文件无法读取: ") + config);
            EXPECT_EQ(stopTime, 1) << "nothing of it applied";
        }
        // The instrument's file is written at start (the save folders): a
        // refused write says so in the program's log.
        QFile log(folder + "/log.txt");
        const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        const bool refused = !through && kind != Kind::TooLarge;
        EXPECT_EQ(logged.contains(QFile::encodeName(device) + " not written"), refused)
            << logged.toStdString();

        const hostile::Picture after = hostile::picture(root);
        if (kind == Kind::TooLarge) {
            const QString kept = device + ".unreadable";
            EXPECT_TRUE(after.value(kept) == before.value(device)) << "kept as it was, the same file";
            EXPECT_TRUE(logged.contains(QFile::encodeName(kept))) << logged.toStdString();
        }
        const QStringList changed =
            hostile::changes(before, after, [&](const QString& at, const hostile::Entry* now) {
                const bool regular = now && now->type == S_IFREG;
                if (regular && at.startsWith(folder + "/") && !before.contains(at)) return true;  // its own
                if (through)
                    return regular && at.startsWith(elsewhere + "/") && now->inode == before[at].inode;
                return kind == Kind::TooLarge && regular && (at == device || at == autoSave);
            });
        EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
    }
}

// A configuration goes the whole way: saved, the panel changed, loaded in
// the same process, the program started again (a new window, of another
// model where the case says so) and loaded again. The file holds the
// values in plain text, and each load brings them back where the next run
// uses them: the run's calls show what reaches the library.
TEST_F(Settings, ConfigurationsComeBackToTheNextRun) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString folderA = data.path() + "/a";
    const QString folderB = data.path() + "/b";
    ASSERT_TRUE(QDir().mkpath(folderA) && QDir().mkpath(folderB));
    FAKE_ON(fake, GetStartStopThreshold, [](int, int, int, int* start, int* stop) {
        *start = 0;
        *stop = 0;
        return 0;
    });
    auto stopField = [&](int n) {
        QWidget* row = window->findChild<DevParamWnd*>()->stopRow(n);
        return row ? row->findChild<QLineEdit*>(QStringLiteral("lineEditThre")) : nullptr;
    };
    auto tttr = [&] { return look::page<TTTRStartWnd>(window)->form(); };
    auto ittr = [&] { return window->findChild<ITTRModeWnd*>()->form(); };
    auto addStrategy = [&](std::initializer_list<int> boxes) {
        const int k = look::coStrategyCount(window) + 1;
        look::coCell(window, k)->findChild<QPushButton*>(QStringLiteral("addstrategy"))->click();
        for (int c : boxes)
            look::coCell(window, k)
                ->findChild<QCheckBox*>(QStringLiteral("%1___%2").arg(k).arg(c))
                ->setChecked(true);
    };
    auto coMode = [&](int mode) {
        ui()->comboBoxCo->setCurrentIndex(mode);
        window->on_comboBoxCo_activated(mode);
    };
    // One run of the tab's task with the first channel, ended by the
    // library at once; its calls.
    auto run = [&](int tab) {
        selectTab(tab);
        if (box(0)) box(0)->setChecked(true);
        fake.clearCalls();
        fake.script("IsTaskCompleted", {0});
        fake.script("IsDmtchCompleted", {1});
        ScopedPrompter prompts;
        window->on_pushButtonStart_clicked();
        EXPECT_TRUE(spinUntil([&] { return look::idle(window); }, 20000));
        for (const auto& b : prompts.prompter.boxes) ADD_FAILURE() << "box: " << b.text.toStdString();
        return fake.calls();
    };
    auto has = [](const std::vector<std::string>& calls, const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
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
             EXPECT_EQ(file.count("[STOP"), 12);
             EXPECT_FALSE(file.contains("[STOP4_"));
             EXPECT_TRUE(file.contains("\nCH4_DELAY=8\n"));
             EXPECT_FALSE(file.contains("CH5_DELAY"));
         },
         {22},
         [&] {},
         [&](bool) {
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
             EXPECT_EQ(tttr()->SavecheckBoxText->isChecked(), !restarted);
             const std::vector<std::string> calls = run(2);
             EXPECT_TRUE(has(calls, restarted ? "SetFileMode(2,1,1)" : "SetFileMode(2,2,1)"));
             if (!restarted) return;
             // The parser button acts on the binary recording.
             ScopedPrompter prompts;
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
        QFile::remove(path);
        open(c.saved);
        c.set();
        ASSERT_EQ(save("cfg"), path);
        if (c.resaved.type != 0) {
            open(c.resaved);
            c.setAgain();
            save("cfg");
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        if (c.edit) {
            c.edit(bytes);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
            file.close();
        }
        c.file(bytes);
        for (bool restarted : {false, true}) {
            SCOPED_TRACE(restarted ? "after a restart" : "in the same process");
            if (restarted) open(c.restarted);
            c.change();
            load(path);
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
    Ui::MainPageWnd* f = ui();
    selectTab(1);
    fillT1Panel(3, true);
    fillCoincidencePanel();
    selectTab(1);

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
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(bytes(save("populated")), expected);

    close();
    open({0x5080});
    load(app.path() + "/populated.ini");
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    std::string reloaded = expected;
    const std::string strategies = "[CoStrategy]\n";
    reloaded.insert(reloaded.find(strategies) + strategies.size(), "STRATEGY_1=@Invalid()\n");
    EXPECT_EQ(bytes(save("again")), reloaded);
}
