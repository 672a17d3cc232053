// The delay rows: which board and channel each row stands for, their
// limits, the section toggle, the two-board view of the VN3820 with its
// "NULL" choice, the delay copy, and the parameter button.
#include <QLabel>
#include <condition_variable>
#include <mutex>

#include "ModelWindow.h"

using plrn::test::FakeKvtm;
using plrn::test::ScopedPrompter;

namespace {

using Delays = ModelWindow;

// GetStopDelay answers 100 * board + channel.
void delaysAre(FakeKvtm& fake) {
    // Each read answers 100 * board + channel, so board 2 channel 1 reads 201 and board 5 channel
    // 1 reads 501.
    FAKE_ON(fake, GetStopDelay, [](unsigned, unsigned board, unsigned channel, float* ns) {
        *ns = float(100 * board + channel);
        return 0;
    });
}

// The rows' values are read off the window's thread: a row the user changes
// before the read is answered keeps the user's value, and the instrument
// gets it after the read.
TEST_F(Delays, AReadAnsweredAfterARowChangedLeavesThatRow) {
    std::mutex mutex;
    std::condition_variable answer;
    // Starts true so reads answer at once, until the test blocks them just before the read it
    // wants to hold.
    bool answering = true;
    open({0x5040});
    FAKE_ON(fake, GetStopDelay, [&](unsigned, unsigned, unsigned channel, float* ns) {
        std::unique_lock<std::mutex> lock(mutex);
        // The reader waits until answering is true again; the ten-second cap keeps a stuck test
        // from hanging.
        answer.wait_for(lock, std::chrono::seconds(10), [&] { return answering; });
        *ns = float(10 + channel);
        return 0;
    });
    {
        std::lock_guard<std::mutex> lock(mutex);
        answering = false;
    }
    // Expanding the section starts the read of every row off the window's thread, and that read
    // now blocks in the handler.
    ui()->BtnDelay->click();
    // The user's value enters row 2 while its read is still held.
    enter(ui()->delaySpinBoxes[1], 30);
    {
        std::lock_guard<std::mutex> lock(mutex);
        answering = true;
    }
    answer.notify_all();
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    // Rows 1 and 3 take 10 + channel; row 2 keeps 30.
    EXPECT_EQ(ui()->delaySpinBoxes[0]->value(), 10);
    EXPECT_EQ(ui()->delaySpinBoxes[1]->value(), 30) << "the user's value";
    EXPECT_EQ(ui()->delaySpinBoxes[2]->value(), 12);
    const std::vector<std::string> names = fake.names();
    // The RQ5040's four reads come first, and the user's write comes only after them.
    EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
              (std::vector<std::string>{"GetStopDelay", "GetStopDelay", "GetStopDelay", "GetStopDelay",
                                        "SetStopDelay"}));
    // Row 2 goes to board 0, channel 1; the leading 0 is the same in every call of these tests.
    EXPECT_EQ(callsOf("SetStopDelay"), std::vector<std::string>{"SetStopDelay(0,0,1,30)"});
}

TEST_F(Delays, RowsAreClampedAndWrittenToTheirBoardAndChannel) {
    struct Case {
        Model model;
        int board;   // comboBoxBoard
        int board1;  // comboBoxBoard_1
        int row;
        double entered;
        const char* call;
    };
    // Entries are clamped to -1000..1000, so 1500 writes 1000. On the VN3820 with mask 0x13
    // (boards A, B, E), rows 1 to 8 follow comboBoxBoard and rows 9 to 16 follow comboBoxBoard_1.
    // Row 12 with index 4 therefore writes board 4 channel 3, and NULL writes nothing.
    const Case cases[] = {
        {{0x5040}, 0, 1, 2, 1500, "SetStopDelay(0,0,1,1000)"},
        {{0x5040}, 0, 1, 1, -2000, "SetStopDelay(0,0,0,-1000)"},
        {{0x5080}, 0, 1, 5, 12.5, "SetStopDelay(0,0,4,12.5)"},
        {{22}, 0, 1, 12, -3.25, "SetStopDelay(0,0,11,-3.25)"},
        {{0x3820, 0x01}, 0, 1, 3, 7, "SetStopDelay(0,0,2,7)"},
        {{0x3820, 0x13}, 1, 4, 3, 7, "SetStopDelay(0,1,2,7)"},
        {{0x3820, 0x13}, 1, 4, 12, 8, "SetStopDelay(0,4,3,8)"},
        {{0x3820, 0x13}, 1, 8, 12, 8, nullptr},  // "NULL": nothing written
    };
    for (const Case& c : cases) {
        open(c.model);
        ui()->comboBoxBoard->setCurrentIndex(c.board);
        ui()->comboBoxBoard_1->setCurrentIndex(c.board1);
        // Cleared after the selectors change so only the edit's own write is compared.
        fake.clearCalls();
        // Cases count rows from 1; the spin box array counts from 0.
        enter(ui()->delaySpinBoxes[c.row - 1], c.entered);
        const std::vector<std::string> expected =
            c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{};
        EXPECT_EQ(callsOf("SetStopDelay"), expected) << c.model.type << " row " << c.row;
    }
    // Labels of the two-board view: B and E.
    open({0x3820, 0x13});
    ui()->comboBoxBoard->setCurrentIndex(1);
    ui()->comboBoxBoard_1->setCurrentIndex(4);
    ui()->BtnDelay->click();
    EXPECT_EQ(ui()->delayLabels[2]->text(), QStringLiteral("B_CH3延时"));
    EXPECT_EQ(ui()->delayLabels[11]->text(), QStringLiteral("E_CH4延时"));
}

TEST_F(Delays, ExpandingShowsTheModelsRowsReadFromTheInstrument) {
    delaysAre(fake);
    open({0x5080});
    ui()->BtnDelay->click();
    const int rowHeight = ui()->delaySpinBoxes[0]->height();
    // Each shown row takes its height plus 10 and the header takes 30; with 28-pixel boxes, 8 × 38
    // + 30 = 334.
    EXPECT_EQ(fixedHeight(ui()->widgetDelay), 8 * (rowHeight + 10) + 30);
    for (int k = 1; k <= 16; ++k) {
        // The RQ5080 shows rows 1 to 8 only.
        EXPECT_EQ(hidden(ui()->delaySpinBoxes[k - 1]), k > 8) << k;
        EXPECT_EQ(hidden(ui()->delayLabels[k - 1]), k > 8) << k;
    }
    // Row 5 is board 0 channel 4, which the fake answers with 4.
    EXPECT_EQ(ui()->delaySpinBoxes[4]->value(), 4);
    EXPECT_EQ(ui()->delaySpinBoxes[4]->toolTip(), QStringLiteral("接受 -1000~1000"));
    EXPECT_EQ(ui()->delayLabels[4]->text(), QStringLiteral("CH5延时"));
    EXPECT_FALSE(hidden(ui()->pushButtonDelayCopy));
    ui()->BtnDelay->click();
    // Collapsed, the section keeps only its 50-pixel header and hides the copy button.
    EXPECT_EQ(fixedHeight(ui()->widgetDelay), 50);
    EXPECT_TRUE(hidden(ui()->delaySpinBoxes[0]));
    EXPECT_TRUE(hidden(ui()->pushButtonDelayCopy));

    // The RQ5010's only channel is labelled after its sync input.
    open({0x5010});
    EXPECT_EQ(ui()->delayLabels[0]->text(), QStringLiteral("CH2延时"));
}

TEST_F(Delays, TwoBoardViewFollowsTheSelectorsAndNull) {
    delaysAre(fake);
    open({0x3820, 0x25});  // boards A, C and F
    // Mask 0x25 sets bits 0, 2 and 5. Index 2 puts C on rows 1 to 8, and index 5 puts F on rows 9
    // to 16.
    ui()->comboBoxBoard->setCurrentIndex(2);
    ui()->comboBoxBoard_1->setCurrentIndex(5);
    selectTab(1);
    ui()->BtnDelay->click();
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    EXPECT_EQ(ui()->delayLabels[1]->text(), QStringLiteral("C_CH2延时"));
    EXPECT_EQ(ui()->delaySpinBoxes[1]->value(), 201);
    EXPECT_EQ(ui()->delayLabels[9]->text(), QStringLiteral("F_CH2延时"));
    EXPECT_EQ(ui()->delaySpinBoxes[9]->value(), 501);
    EXPECT_FALSE(hidden(ui()->delaySpinBoxes[15]));
    EXPECT_EQ(fixedHeight(ui()->widgetDelay), 638);

    ui()->comboBoxBoard_1->setCurrentIndex(8);
    // setCurrentIndex does not emit activated, so the test emits it as a user's choice would.
    emit ui()->comboBoxBoard_1->activated(8);
    for (int k = 9; k <= 16; ++k) {
        EXPECT_TRUE(hidden(ui()->delaySpinBoxes[k - 1])) << k;
        EXPECT_TRUE(hidden(ui()->delayLabels[k - 1])) << k;
        // Hidden second-board rows are also reset to 0.
        EXPECT_EQ(ui()->delaySpinBoxes[k - 1]->value(), 0) << k;
    }
    // 638 - 334 = 304, which is 8 rows of 38 pixels: 8 × 38 + 30 = 334 and 16 × 38 + 30 = 638.
    EXPECT_EQ(fixedHeight(ui()->widgetDelay), 334);
    EXPECT_EQ(panelHeight(), 1030);
    EXPECT_TRUE(barShown());

    // The coincidence tab hides the second board too; its rows come back on T1.
    selectTab(1);
    ui()->comboBoxBoard_1->setCurrentIndex(5);
    // Choosing F again on the T1 tab brings row 10 back.
    emit ui()->comboBoxBoard_1->activated(5);
    EXPECT_FALSE(hidden(ui()->delaySpinBoxes[9]));
    selectTab(3);
    // Tab 3 hides the second board's rows even with F selected.
    EXPECT_TRUE(hidden(ui()->delaySpinBoxes[9]));
}

TEST_F(Delays, CopyGivesEveryRowTheFirstOneAndAppliesTheParameters) {
    open({0x3820, 0x03});
    ui()->comboBoxBoard->setCurrentIndex(0);
    ui()->comboBoxBoard_1->setCurrentIndex(1);
    ui()->delaySpinBoxes[0]->setValue(42.5);
    fake.clearCalls();
    // The copy writes all 16 rows, board 0 channels 0-7 then board 1, and the parameter write
    // repeats them: 32 calls in all.
    ui()->pushButtonDelayCopy->click();
    std::vector<std::string> expected;
    for (int board = 0; board < 2; ++board)
        for (int channel = 0; channel < 8; ++channel)
            expected.push_back("SetStopDelay(0," + std::to_string(board) + "," + std::to_string(channel) +
                               ",42.5)");
    // The copy, then the parameter button writes the same once more.
    std::vector<std::string> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(callsOf("SetStopDelay"), twice);
    for (int k = 1; k <= 16; ++k) EXPECT_EQ(ui()->delaySpinBoxes[k - 1]->value(), 42.5) << k;
    // Its single gate-width write shows the parameter step ran once.
    EXPECT_EQ(fake.count("SetGateHLWidth"), 1);

    open({0x5040});
    // With NULL on the RQ5040, the copy covers rows 1 to 4 only, writing channels 0 to 3 twice.
    ui()->comboBoxBoard_1->setCurrentIndex(8);
    ui()->delaySpinBoxes[0]->setValue(-7);
    fake.clearCalls();
    ui()->pushButtonDelayCopy->click();
    EXPECT_EQ(callsOf("SetStopDelay"),
              (std::vector<std::string>{"SetStopDelay(0,0,0,-7)", "SetStopDelay(0,0,1,-7)",
                                        "SetStopDelay(0,0,2,-7)", "SetStopDelay(0,0,3,-7)",
                                        "SetStopDelay(0,0,0,-7)", "SetStopDelay(0,0,1,-7)",
                                        "SetStopDelay(0,0,2,-7)", "SetStopDelay(0,0,3,-7)"}));
    EXPECT_EQ(ui()->delaySpinBoxes[4]->value(), 0) << "rows 1 to 4 only";
}

TEST_F(Delays, ParameterButtonWritesThePanelPerBoard) {
    // Message boxes land in prompts.prompter.boxes, where the test checks them.
    ScopedPrompter prompts;
    open({0x3820, 0x0B});  // boards 0, 1, 3
    ui()->comboBoxBoard->setCurrentIndex(3);
    ui()->comboBoxBoard_1->setCurrentIndex(1);
    for (int k = 1; k <= 16; ++k) ui()->delaySpinBoxes[k - 1]->setValue(k);
    // Resolution index 3 reaches the instrument as the argument 9 of SetTimeWindowRes.
    ui()->comboBoxRes->setCurrentIndex(3);  // 512 ps
    ui()->SpinBoxGateWidth->setValue(80);
    ui()->spinBoxGateDelay->setValue(16);
    ui()->spinBoxWinBack->setValue(40);
    fake.clearCalls();
    ui()->pushButtonParam->click();
    // Order: a link check, resolution, gate width and gate delay. Then come the first selector's
    // board (3, rows 1-8 as 1..8) and the second selector's board (1, rows 9-16 as 9..16). Last
    // comes the window back for every board in the mask.
    std::vector<std::string> expected = {"DevConnected(0)", "SetTimeWindowRes(0,9)", "SetGateHLWidth(0,80)",
                                         "SetGateDelay(0,16)"};
    for (int c = 0; c < 8; ++c)
        expected.push_back("SetStopDelay(0,3," + std::to_string(c) + "," + std::to_string(c + 1) + ")");
    for (int c = 0; c < 8; ++c)
        expected.push_back("SetStopDelay(0,1," + std::to_string(c) + "," + std::to_string(c + 9) + ")");
    for (int b : {0, 1, 3}) expected.push_back("SetT1T3WindowBack(0," + std::to_string(b) + ",40)");
    EXPECT_EQ(fake.calls(), expected);
    // A connected instrument raises no message box.
    EXPECT_TRUE(prompts.prompter.boxes.empty());

    // "NULL": the first board only. A lost device warns once and writes all the same.
    ui()->comboBoxBoard_1->setCurrentIndex(8);
    // DevConnected now answers 0, a lost link.
    fake.script("DevConnected", {0});
    fake.clearCalls();
    ui()->pushButtonParam->click();
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    // NULL limits the delays to the first board's 8 rows, while window back still goes to all
    // three boards.
    EXPECT_EQ(fake.count("SetStopDelay"), 8);
    EXPECT_EQ(fake.count("SetT1T3WindowBack"), 3);
    ASSERT_EQ(prompts.prompter.boxes.size(), 1u);
    EXPECT_EQ(prompts.prompter.boxes[0].kind, "warning");
    EXPECT_EQ(prompts.prompter.boxes[0].title, QStringLiteral("警告"));
    EXPECT_EQ(prompts.prompter.boxes[0].text, QStringLiteral("设备断开连接"));
}

TEST_F(Delays, SingleBoardModelsWriteOnlyBoardZero) {
    open({22});  // "B" is selected in the form but the instrument has one board
    for (int k = 1; k <= 16; ++k) ui()->delaySpinBoxes[k - 1]->setValue(k);
    fake.clearCalls();
    ui()->pushButtonParam->click();
    const std::vector<std::string> calls = callsOf("SetStopDelay");
    ASSERT_EQ(calls.size(), 16u);
    // Single-board models map row k to channel k - 1 on board 0, so row 12 writes channel 11.
    EXPECT_EQ(calls[11], "SetStopDelay(0,0,11,12)") << "channel 12 of the second bank";
    // One board, so one window-back write.
    EXPECT_EQ(callsOf("SetT1T3WindowBack").size(), 1u);
}

}  // namespace
