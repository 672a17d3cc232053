// What a tab switch shows, hides, sizes and sends: the sections of the left
// panel per tab and model, the pulse-cycle writes, the resolution list, the
// y ranges handed to the views, and the T2/T3 layout of the TTTR tab.
#include <QLabel>

#include "ModelWindow.h"

namespace {

using TabSwitch = ModelWindow;

// Builds the expected call list for n pulse-cycle writes, each with the same text; pulses(0) is
// empty, so a tab that writes none expects no SetPulseCycle call at all.
std::vector<std::string> pulses(int n) {
    return std::vector<std::string>(size_t(n), "SetPulseCycle(0,0,1000)");
}

// The cases run in order on one window, so each switch starts from the state the previous tab
// left, ending on tab 0.
TEST_F(TabSwitch, SectionsHeightsAndPulseCyclesPerTabOfAVn48x16) {
    open({22});
    Ui::MainPageWnd* f = ui();
    // A widget listed in neither shown nor hiddenOnes goes unchecked for that tab; pulseCycles
    // counts only the writes made by that tab's switch.
    struct Case {
        int tab;
        std::vector<QWidget*> shown;
        std::vector<QWidget*> hiddenOnes;
        int pulseCycles;
    };
    const Case cases[] = {
        {1,
         {f->widgetPuclicParam, f->widgetSaveFile, f->widget_x, f->widget_y, f->widgetBaseParam,
          f->widgetT1Stop, f->widgetDelay, f->spinBoxTotalBin, f->pushButtonStart, f->progressBarT1,
          f->spinBoxWinBack, f->widget_gate},
         {look::titleColumn(window), f->WidgetCo, f->widgetCount},
         2},
        {2,
         {f->widgetPuclicParam, f->widgetBaseParam, f->widgetDelay, f->pushButtonStart},
         {look::titleColumn(window), f->widgetSaveFile, f->widget_x, f->widget_y, f->widgetT1Stop,
          f->widgetCount, f->progressBarT1, f->WidgetCo, f->widget_gate, f->spinBoxTotalBin},
         2},
        {3,
         {look::titleColumn(window), f->pushButtonStart, f->widget_gate},
         {f->widgetPuclicParam, f->widgetSaveFile, f->widget_x, f->widget_y, f->widgetCount, f->progressBarT1,
          f->WidgetCo},
         0},
        {4,
         {f->widgetPuclicParam, f->WidgetCo, f->pushButtonStart, f->widgetDelay},
         {look::titleColumn(window), f->widgetSaveFile, f->widget_x, f->widget_y, f->widgetT1Stop,
          f->widgetCount, f->progressBarT1, f->widget_gate, f->widgetBaseParam},
         3},
        {5,
         {f->widgetPuclicParam, f->widgetCount, f->widget_y, f->pushButtonStart},
         {look::titleColumn(window), f->widgetSaveFile, f->widget_x, f->widgetBaseParam, f->widgetT1Stop,
          f->widget_gate, f->widgetDelay, f->progressBarT1, f->WidgetCo, f->radioButtonLin,
          f->radioButtonLog},
         2},
        {0, {look::titleColumn(window)}, {f->widgetPuclicParam, f->pushButtonStart, f->progressBarT1}, 1},
    };
    for (const Case& c : cases) {
        // Clearing the recorded calls before each switch ties the count to this switch alone;
        // without it tab 4 would also see the writes of tabs 1 to 3.
        fake.clearCalls();
        selectTab(c.tab);
        for (QWidget* w : c.shown)
            EXPECT_FALSE(hidden(w)) << "tab " << c.tab << " " << w->objectName().toStdString();
        for (QWidget* w : c.hiddenOnes)
            EXPECT_TRUE(hidden(w)) << "tab " << c.tab << " " << w->objectName().toStdString();
        // The whole vector is compared, so order and arguments count as well as the number, e.g.
        // tab 4 expects three identical "SetPulseCycle(0,0,1000)" strings.
        EXPECT_EQ(callsOf("SetPulseCycle"), pulses(c.pulseCycles)) << "tab " << c.tab;
        // Checks beyond visibility for some tabs; tab 0 falls to default and has none.
        switch (c.tab) {
            case 1:
                EXPECT_EQ(fixedHeight(f->widgetBaseParam), 140);
                EXPECT_TRUE(enabled(f->spinBoxTotalBin));
                EXPECT_EQ(f->spinBoxTotalBin->value(), 65536);
                EXPECT_EQ(f->labelTotalBin->text(), QStringLiteral("bin总数(T1)"));
                EXPECT_TRUE(enabled(f->comboBoxRes));
                EXPECT_TRUE(hidden(syncMapBox()));
                break;
            case 2:  // T2: the stand-in and the real page both start in T2
                EXPECT_EQ(fixedHeight(f->widgetBaseParam), 72);
                EXPECT_FALSE(barShown());
                // Without the bar the panel is 750 high; tab 4, with the bar shown, expects 1330.
                EXPECT_EQ(panelHeight(), 750);
                EXPECT_EQ(f->comboBoxRes->currentIndex(), 0);
                EXPECT_FALSE(enabled(f->comboBoxRes));
                EXPECT_EQ(f->spinBoxTotalBin->value(), 32768);
                EXPECT_FALSE(hidden(syncMapBox())) << "T2 maps the sync input";
                break;
            case 3:
                EXPECT_FALSE(hidden(syncMapBox()));
                EXPECT_TRUE(enabled(syncMapBox()));
                break;
            case 4:
                EXPECT_TRUE(barShown());
                EXPECT_EQ(panelHeight(), 1330);
                EXPECT_EQ(fixedHeight(f->WidgetCo), 600);
                EXPECT_EQ(f->comboBoxBoard_1->currentIndex(), 8);
                EXPECT_FALSE(enabled(f->comboBoxBoard_1));
                break;
            case 5:
                EXPECT_EQ(fixedHeight(f->widgetCount), 50);
                EXPECT_FALSE(barShown());
                EXPECT_EQ(panelHeight(), 750);
                EXPECT_TRUE(enabled(f->comboBoxBoard_1));
                break;
            default:
                break;
        }
    }
}

// The gate section follows the task type chosen on the TTTR page, not the tab alone: hidden in T2,
// shown in T3, hidden again on going back to T2.
TEST_F(TabSwitch, TttrGateFollowsT2AndT3OnVn48) {
    open({22});
    selectTab(2);
    EXPECT_TRUE(hidden(ui()->widget_gate)) << "T2";
    selectTab(1);
    ui()->comboBoxRes->setCurrentIndex(5);
    // setCurrentIndex does not emit activated in Qt, so the signal is emitted by hand to run the
    // handler a user's pick would run; index 5 is the entry expected back as "32".
    emit ui()->comboBoxRes->activated(5);

    selectTab(2);
    emit look::page<TTTRStartWnd>(window)->MySelTaskType(3);  // the user picks T3 in the TTTR page
    EXPECT_FALSE(hidden(ui()->widget_gate));
    EXPECT_FALSE(hidden(ui()->spinBoxTotalBin));
    EXPECT_EQ(ui()->labelTotalBin->text(), QStringLiteral("bin总数(T3)"));
    EXPECT_EQ(ui()->comboBoxRes->currentText(), QStringLiteral("32")) << "the remembered resolution";
    EXPECT_EQ(panelHeight(), 880);

    // Leaving and coming back keeps T3: the mode picked on the page outlives the switch, with the
    // same 880 height.
    selectTab(1);
    selectTab(2);
    EXPECT_FALSE(hidden(ui()->widget_gate)) << "T3";
    EXPECT_TRUE(barShown());
    EXPECT_EQ(panelHeight(), 880);

    emit look::page<TTTRStartWnd>(window)->MySelTaskType(2);
    EXPECT_TRUE(hidden(ui()->widget_gate));
    EXPECT_FALSE(enabled(ui()->comboBoxRes));
    EXPECT_EQ(ui()->comboBoxRes->currentIndex(), 0);
    // Back in T2 the resolution list is locked at index 0 and the panel shrinks from 880 to 800.
    EXPECT_EQ(panelHeight(), 800);
}

// Two models are opened in turn; for the first, a T3 pick still leaves the T2 base height of 72
// and no gate.
TEST_F(TabSwitch, RqModelsKeepTheT2LayoutAndVn3820SizesByBoards) {
    open({0x5040});
    emit look::page<TTTRStartWnd>(window)->MySelTaskType(3);
    selectTab(2);
    EXPECT_EQ(fixedHeight(ui()->widgetBaseParam), 72) << "RQ50X0: T2 layout in either mode";
    EXPECT_TRUE(hidden(ui()->widget_gate));

    open({0x3820, 0x03});
    emit look::page<TTTRStartWnd>(window)->MySelTaskType(3);
    fake.clearCalls();
    selectTab(2);
    EXPECT_EQ(fixedHeight(ui()->widgetBaseParam), 125);
    EXPECT_EQ(panelHeight(), 880) << "two boards";
    EXPECT_FALSE(enabled(box(0))) << "VN3820 grid locked in TTTR";
    // The expected writes are ordered: second argument 0, then 1, then 0 again.
    EXPECT_EQ(callsOf("SetPulseCycle"),
              (std::vector<std::string>{"SetPulseCycle(0,0,1000)", "SetPulseCycle(0,1,1000)",
                                        "SetPulseCycle(0,0,1000)"}));

    fake.clearCalls();
    selectTab(3);  // coincidence: one pulse loop, the board views reset
    EXPECT_EQ(callsOf("SetPulseCycle").size(), 3u);
    // Only that GetStopDelay was called at least once is checked, not how often.
    EXPECT_GT(callsOf("GetStopDelay").size(), 0u);
    EXPECT_EQ(ui()->comboBoxBoard_1->currentIndex(), 8);
    EXPECT_FALSE(enabled(box(0)));

    selectTab(4);
    // On tab 4 the grid box unlocks, unlike on tabs 2 and 3.
    EXPECT_EQ(panelHeight(), 700);
    EXPECT_TRUE(enabled(box(0)));
}

TEST_F(TabSwitch, ResolutionListPerTaskType) {
    open({4});
    selectTab(1);
    ui()->comboBoxRes->setCurrentIndex(6);
    emit ui()->comboBoxRes->activated(6);
    // back() takes the latest write, which must carry the picked index 6.
    EXPECT_EQ(callsOf("SetTimeWindowRes").back(), "SetTimeWindowRes(0,6)");

    selectTab(4);  // coincidence with the data type T2: the T2 list
    // Index 0 of the data type is T2; the list is only checked after leaving for tab 1 and coming
    // back, and then holds three entries.
    ui()->comboBoxCoDateType->setCurrentIndex(0);
    selectTab(1);
    selectTab(4);
    EXPECT_EQ(items(ui()->comboBoxRes), (QStringList{"1", "16", "64"}));

    ui()->comboBoxCoDateType->setCurrentIndex(1);  // T3: the full list at the remembered entry
    selectTab(1);
    selectTab(4);
    // The full list has 26 entries, and its current text 64 matches the one kept while the short
    // list was shown.
    EXPECT_EQ(ui()->comboBoxRes->count(), 26);
    EXPECT_EQ(ui()->comboBoxRes->currentText(), QStringLiteral("64"));
    EXPECT_TRUE(enabled(ui()->comboBoxRes));

    ui()->comboBoxCo->setCurrentIndex(2);  // local file: the base section at 70 px
    selectTab(1);
    selectTab(4);
    EXPECT_EQ(fixedHeight(ui()->widgetBaseParam), 70);
    // With a local file the delay section hides and the panel is 800 high.
    EXPECT_TRUE(hidden(ui()->widgetDelay));
    EXPECT_EQ(panelHeight(), 800);
}

// Each tab keeps its own y range: 20..5000 entered on tab 1 does not reach tab 5, which shows
// 0..10, and going back restores both the spin boxes and the view's axis.
TEST_F(TabSwitch, YRangesOfEachTabGoBackToTheirViews) {
    open({8});
    selectTab(1);
    enter(ui()->spinBoxYMax, 5000);
    enter(ui()->spinBoxYMin, 20);
    selectTab(5);
    EXPECT_EQ(ui()->spinBoxYMax->value(), 10);
    EXPECT_EQ(ui()->spinBoxYMin->value(), 0);
    EXPECT_EQ(yRange(look::page<StrengthMonitor>(window)), QCPRange(0, 10));
    // This 300 is entered on tab 5, and it is checked on that tab's view only after a round trip
    // through tab 1.
    enter(ui()->spinBoxYMax, 300);
    selectTab(1);
    EXPECT_EQ(ui()->spinBoxYMax->value(), 5000);
    EXPECT_EQ(ui()->spinBoxYMin->value(), 20);
    EXPECT_EQ(yRange(look::page<T1ShowCurve>(window)), QCPRange(20, 5000));
    selectTab(5);
    EXPECT_EQ(yRange(look::page<StrengthMonitor>(window)), QCPRange(0, 300));
}

}  // namespace
