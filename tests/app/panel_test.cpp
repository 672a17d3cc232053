// The left panel's entries: limits and the library calls each causes, the
// resolution choice, the axis ranges handed to the T1 view, the count
// settings, and the folding sections with the height of the panel.
#include <QSignalSpy>

#include "ModelWindow.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/monitor/StrengthMonitor.h"
#include "app/views/t1/T1ShowCurve.h"

using plrn::test::ScopedPrompter;

namespace {

using Panel = ModelWindow;

// Each case enters one value, then checks the value the box shows after clamping and the calls
// made to the named export. The expected values show window-back landing on multiples of 4 (300000
// → 262140 = 4 × 65535), gate entries rounding down to multiples of 8 (655359 → 655352), and bin
// totals held between 65536 and 1048576.
TEST_F(Panel, TimingEntriesAreClampedAndWritten) {
    open({0x3820, 0x0B});  // boards 0, 1 and 3
    struct Case {
        QDoubleSpinBox* box;
        double entered;
        double shown;
        // One call per present board in ascending board order, so the 0x0B mask gives three calls;
        // an empty list means the entry makes no library call.
        std::vector<std::string> calls;  // of the export named after the box
        const char* export_;
    };
    Ui::MainPageWnd* f = ui();
    const Case cases[] = {
        {f->spinBoxWinBack,
         1001,
         1000,
         {"SetT1T3WindowBack(0,0,1000)", "SetT1T3WindowBack(0,1,1000)", "SetT1T3WindowBack(0,3,1000)"},
         "SetT1T3WindowBack"},
        {f->spinBoxWinBack,
         300000,
         262140,
         {"SetT1T3WindowBack(0,0,262140)", "SetT1T3WindowBack(0,1,262140)", "SetT1T3WindowBack(0,3,262140)"},
         "SetT1T3WindowBack"},
        {f->SpinBoxGateWidth, 13, 8, {"SetGateHLWidth(0,8)"}, "SetGateHLWidth"},
        {f->SpinBoxGateWidth, 1e19, 655360, {"SetGateHLWidth(0,655360)"}, "SetGateHLWidth"},
        {f->spinBoxGateDelay, 655359, 655352, {"SetGateDelay(0,655352)"}, "SetGateDelay"},
        {f->spinBoxTotalBin, 1000, 65536, {}, "SetBinSize"},
        {f->spinBoxTotalBin, 2000000, 1048576, {}, "SetBinSize"},
        {f->spinBoxTotalBin, 100000, 100000, {}, "SetBinSize"},
        {f->doubleSpinBox, 3.0, 2.0, {}, "SetStatisticsTime"},
        {f->doubleSpinBox, 0.0, 0.1, {}, "SetStatisticsTime"},
        {f->lineEditStopTime, 0.0, 0.1, {}, "SetStatisticsTime"},
        {f->lineEditStopTime, 700000, 604080, {}, "SetStatisticsTime"},
        {f->lineEditMaxCounter, 5e9, 4294967295.0, {}, "SetMaxBarValue"},
        {f->doubleSpinBoxInterval, 200, 100, {}, "SetT1Interval"},
        {f->doubleSpinBoxInterval, 0.0, 0.1, {}, "SetT1Interval"},
        {f->spinBoxTimeWindow, 50, 100, {}, "SetStatisticsTime"},
        {f->spinBoxTimeWindow, 5000, 1000, {}, "SetStatisticsTime"},
        {f->spinBoxChHistory, 500, 100, {}, "SetStatisticsTime"},
    };
    for (const Case& c : cases) {
        // Clearing before each case leaves only that entry's calls in the log.
        fake.clearCalls();
        enter(c.box, c.entered);
        EXPECT_DOUBLE_EQ(c.box->value(), c.shown) << c.box->objectName().toStdString() << " " << c.entered;
        EXPECT_EQ(callsOf(c.export_), c.calls) << c.box->objectName().toStdString() << " " << c.entered;
    }
    // The last history entry, 500, was clamped to 100, so the monitor's x axis runs 0 to 100.
    EXPECT_EQ(xRange(look::page<StrengthMonitor>(window)), QCPRange(0, 100))
        << "history length applied to the monitor";
    // The last total-bin entry, 100000, passed unclamped and is the count kept for T1.
    EXPECT_EQ(keptT1BinCount(), 100000);
}

TEST_F(Panel, GateModeResolutionAndRepeat) {
    ScopedPrompter prompts;
    open({0x5040});
    fake.clearCalls();
    // setCurrentIndex does not emit activated, so the signal is emitted by hand as a user's choice
    // would be. Index 2 enables the width and delay rows, and index 0 disables them again.
    ui()->comboBoxGateCtrl->setCurrentIndex(2);
    emit ui()->comboBoxGateCtrl->activated(2);
    EXPECT_TRUE(enabled(ui()->SpinBoxGateWidth));
    EXPECT_TRUE(enabled(ui()->spinBoxGateDelay));
    ui()->comboBoxGateCtrl->setCurrentIndex(0);
    emit ui()->comboBoxGateCtrl->activated(0);
    EXPECT_FALSE(enabled(ui()->SpinBoxGateWidth));
    EXPECT_EQ(callsOf("SetGateControl"),
              (std::vector<std::string>{"SetGateControl(0,2)", "SetGateControl(0,0)"}));

    // 1024 ps is code 10, position 6 of the RQ5040's list; a refusal says so and keeps the choice.
    fake.script("SetTimeWindowRes", {4097});
    ui()->comboBoxRes->setCurrentIndex(6);
    emit ui()->comboBoxRes->activated(6);
    // Waits for the pending device calls to finish, so the call log and the prompt reflect the
    // resolution write.
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    EXPECT_EQ(callsOf("SetTimeWindowRes"), (std::vector<std::string>{"SetTimeWindowRes(0,10)"}));
    ASSERT_EQ(prompts.prompter.boxes.size(), 1u);
    EXPECT_EQ(prompts.prompter.boxes[0].kind, "information");
    EXPECT_EQ(prompts.prompter.boxes[0].title, QStringLiteral("分辨率"));
    EXPECT_EQ(prompts.prompter.boxes[0].text, QStringLiteral("设置失败"));
    // The saved setting holds the list position 6, not the resolution code 10.
    EXPECT_EQ(readIniInt(savedConfiguration(&prompts.prompter).get(), "LeftParam/BIN_RES"), 6);

    // Setting the interval alone sends nothing. Checking auto-task sends one SigTaskLoop that
    // carries the interval set before it.
    QSignalSpy loop(window, &MainPageWnd::SigTaskLoop);
    ui()->doubleSpinBoxInterval->setValue(2.5);
    ui()->checkBoxAutoTask->setChecked(true);
    ASSERT_EQ(loop.count(), 1);
    EXPECT_EQ(loop[0][0].toBool(), true);
    EXPECT_FLOAT_EQ(loop[0][1].toFloat(), 2.5f);
}

// Code 22 on tab 1 with 4 ps bins: the time axis tops out at 4 × 1048576 = 4194304 ps, and the
// count axis at 1048576 bins.
TEST_F(Panel, AxisRangesAreLimitedAndHandedToTheT1View) {
    open({22});
    selectTab(1);
    ui()->comboBoxRes->setCurrentIndex(2);  // 4 ps
    QWidget* view = look::page<T1ShowCurve>(window);

    ui()->radioButtonTime->setChecked(true);
    enter(ui()->spinBoxXMax, 5000000);
    EXPECT_EQ(ui()->spinBoxXMax->value(), 4194304);
    EXPECT_EQ(xRange(view), QCPRange(0, 4194304));

    ui()->radioButtonNum->setChecked(true);
    EXPECT_EQ(ui()->spinBoxXMax->decimals(), 0);
    enter(ui()->spinBoxXMax, 2000000);
    EXPECT_EQ(ui()->spinBoxXMax->value(), 1048576);
    EXPECT_EQ(xRange(view), QCPRange(0, 1048576));
    // With the maximum at 5, a minimum of 10 is pulled down to one below it, 4.
    enter(ui()->spinBoxXMax, 5);
    ui()->spinBoxXMin->setValue(10);
    emit ui()->spinBoxXMin->editingFinished();
    EXPECT_EQ(ui()->spinBoxXMin->value(), 4);
    EXPECT_EQ(xRange(view), QCPRange(4, 5));

    // The y maximum is capped at 4294967295, which is 2^32 − 1.
    enter(ui()->spinBoxYMax, 9e12);
    EXPECT_EQ(ui()->spinBoxYMax->value(), 4294967295.0);
    EXPECT_EQ(yRange(view), QCPRange(0, 4294967295.0));
    enter(ui()->spinBoxYMax, 500);
    ui()->spinBoxYMin->setValue(500);
    emit ui()->spinBoxYMin->editingFinished();
    EXPECT_EQ(ui()->spinBoxYMin->value(), 499);
    EXPECT_EQ(yRange(view), QCPRange(499, 500));
    // Only the maximum's edit is finished here, and a minimum of 600 makes the maximum 601.
    ui()->spinBoxYMin->setValue(600);
    emit ui()->spinBoxYMax->editingFinished();
    EXPECT_EQ(ui()->spinBoxYMax->value(), 601) << "a minimum above the maximum lifts it";

    // setChecked does not emit clicked, so each toggle is followed by the clicked signal by hand.
    ui()->checkBoxXAuto->setChecked(false);
    emit ui()->checkBoxXAuto->clicked(false);
    EXPECT_TRUE(enabled(ui()->spinBoxXMin));
    ui()->checkBoxXAuto->setChecked(true);
    emit ui()->checkBoxXAuto->clicked(true);
    EXPECT_FALSE(enabled(ui()->spinBoxXMax));
}

// Every section starts folded at height 50 with its row hidden. Each button click toggles it to
// its expanded height.
TEST_F(Panel, SectionsFoldWithTheirRowsAndThePanelHeightFollows) {
    open({22});
    selectTab(1);
    Ui::MainPageWnd* f = ui();
    struct Case {
        QPushButton* button;
        QWidget* section;
        int collapsed;
        int expanded;
        QWidget* row;
    };
    const Case cases[] = {
        {f->BtnGate, f->widget_gate, 50, 149, f->SpinBoxGateWidth},
        {f->BtnX, f->widget_x, 50, 142, f->radioButtonNum},
        {f->BtnY, f->widget_y, 50, 142, f->checkBoxYAuto},
        {f->BtnSaveFile, f->widgetSaveFile, 50, 150, f->lineEditSavePath},
        {f->BtnCount, f->widgetCount, 50, 122, f->spinBoxChHistory},
    };
    for (const Case& c : cases) {
        const std::string name = c.section->objectName().toStdString();
        EXPECT_TRUE(hidden(c.row)) << name << " starts folded";
        c.button->click();
        EXPECT_EQ(fixedHeight(c.section), c.expanded) << name;
        EXPECT_FALSE(hidden(c.row)) << name;
    }
    // Sections of the T1 tab: 140 + base sizes of the stop section (its
    // own height) + 149 + 142 + 142 + 150 + 50 (delays, folded); the
    // count section is not on this tab.
    const int t1Stop = f->widgetT1Stop->height();
    const int sum = 140 + t1Stop + 149 + 142 + 142 + 150 + 50;
    // The fixed parts add up to 140 + 149 + 142 + 142 + 150 + 50 = 773, already above 750, so the
    // expected height is the sum plus 100. Once everything is folded again the panel drops back to
    // its floor of 800.
    EXPECT_EQ(panelHeight(), sum > 750 ? sum + 100 : 800);
    EXPECT_TRUE(barShown());
    for (const Case& c : cases) {
        c.button->click();
        EXPECT_EQ(fixedHeight(c.section), c.collapsed);
        EXPECT_TRUE(hidden(c.row));
    }
    EXPECT_EQ(panelHeight(), 800);

    // The coincidence section folds but keeps the sync-frequency row of T3 data.
    f->comboBoxCoDateType->setCurrentIndex(1);
    f->BtnCo->click();
    EXPECT_EQ(fixedHeight(f->WidgetCo), 50);
    EXPECT_FALSE(hidden(f->spinBoxCoFreq));
    EXPECT_TRUE(hidden(f->spinBoxCoWinWidth));
}

// Tab 5 is the count monitor, which hides the log-scale choice. Going back to tab 1 shows it
// again.
TEST_F(Panel, CountMonitorHasNoLogScale) {
    open({4});
    selectTab(5);
    ui()->BtnY->click();
    EXPECT_FALSE(hidden(ui()->spinBoxYMax));
    EXPECT_TRUE(hidden(ui()->radioButtonLog));
    selectTab(1);
    EXPECT_FALSE(hidden(ui()->radioButtonLog));
}

}  // namespace
