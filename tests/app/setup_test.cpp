// The window built for each model: tabs, the channel grid with its labels,
// properties and pictures, the model's panels, the resolution list read back
// from the instrument, the boards that can be chosen, and the sync mapping
// of the VN48 models.
#include <QLabel>
#include <QSet>

#include "ModelWindow.h"
#include "app/core/SettingsHelpers.h"

using plrn::test::QtMessageCatcher;

namespace {

using DeviceSetUp = ModelWindow;

const QStringList kSixTabs = {"设备参数",       "直方图(T1)", "时间标签(TTTR)",
                              "强度标签(ITTR)", "符合模式",   "计数监测"};
const QStringList kFiveTabs = {"设备参数", "直方图(T1)", "时间标签(TTTR)", "符合模式", "计数监测"};

QStringList powers(int first) {
    QStringList list;
    for (int code = first; code <= 25; ++code) list << QString::number(1u << code);
    return list;
}

TEST_F(DeviceSetUp, TabsGridPanelsAndResolutionPerModel) {
    struct Case {
        Model model;
        QStringList tabs;
        int rows;          // check boxes of the grid
        int columnBoards;  // board columns
        bool syncMapRow;
        QStringList resolutions;
        bool singleBoardLayout;
    };
    const Case cases[] = {
        {{1}, kSixTabs, 1, 1, true, powers(0), true},
        {{4}, kSixTabs, 4, 1, true, powers(0), true},
        {{8}, kSixTabs, 8, 1, true, powers(0), true},
        {{22}, kSixTabs, 16, 1, true, powers(0), true},
        {{0x5010}, kSixTabs, 1, 1, false, powers(4), true},
        {{0x5040}, kSixTabs, 4, 1, false, powers(4), true},
        {{0x5080}, kSixTabs, 8, 1, false, powers(6), true},
        {{0x3820, 0x01}, kFiveTabs, 8, 1, false, powers(6), true},
        {{0x3820, 0x03}, kFiveTabs, 16, 2, false, powers(6), false},
        {{0x3820, 0x07}, kFiveTabs, 16, 2, false, powers(6), false},
        {{0x3820, 0x0B}, kFiveTabs, 16, 2, false, powers(6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type 0x" << std::hex << c.model.type << " boards 0x" << int(c.model.boards));
        const unsigned type = c.model.type;
        const bool vn48 = modelOf(int(type)).family == ModelFamily::Vn48;
        const bool vn3820 = type == 0x3820;
        fake.install();
        // The instrument reports 256 ps.
        FAKE_ON(fake, GetTimeWindowRes, [](int, int, int* code) {
            *code = 8;
            return 0;
        });
        QtMessageCatcher catcher;
        open(c.model);
        for (int row = 0; row < c.rows; ++row) box(row)->grab();  // applies the style sheets
        EXPECT_TRUE(catcher.messages().isEmpty()) << catcher.messages().join("\n").toStdString();

        // Tabs and the one pulse-cycle write of the rebuilt tab 0.
        QStringList tabs;
        for (int i = 0; i < ui()->tabWidget->count(); ++i) tabs << ui()->tabWidget->tabText(i);
        EXPECT_EQ(tabs, c.tabs);
        EXPECT_EQ(ui()->tabWidget->currentIndex(), 0);
        EXPECT_EQ(callsOf("SetPulseCycle"), (std::vector<std::string>{"SetPulseCycle(0,0,1000)"}));

        // The grid: a box and a zoom button per row, then the mapping row.
        int boxes = 0;
        for (int row = 0; row < grid()->rowCount(); ++row) boxes += box(row) ? 1 : 0;
        EXPECT_EQ(boxes, c.rows);
        for (int row = 0; row < c.rows; ++row) {
            QCheckBox* b = box(row);
            ASSERT_NE(b, nullptr) << row;
            const int board = vn3820 ? row / 8 : 0;
            const int channel = vn3820 ? row % 8 : row;
            // After the first count: the board letter on the VN3820 ("B" for
            // rows 9-16 as the form selects it), the channel within the board.
            countTick();
            const QString prefix = vn3820 ? QString(QChar('A' + board)) + "_CH" : QStringLiteral("CH");
            EXPECT_EQ(b->text(),
                      QStringLiteral("%1%2: 0").arg(prefix).arg(channel + (type == 0x5010 ? 2 : 1)))
                << row;
            EXPECT_EQ(b->objectName(), QString::number(channel));
            EXPECT_EQ(b->property("board").toInt(), board);
            EXPECT_TRUE(b->isChecked());
            EXPECT_EQ(b->size(), QSize(200, 30));
            EXPECT_TRUE(b->styleSheet().contains(
                QStringLiteral(":checked{image:url(:/image/%1.png);}").arg(row + 1)));
            ASSERT_NE(zoom(row), nullptr);
            EXPECT_EQ(zoom(row)->property("ChannelNum").toInt(), row);
        }
        QCheckBox* map = syncMapBox();
        EXPECT_EQ(map != nullptr, c.syncMapRow);
        if (map) {
            EXPECT_EQ(map->text(), QStringLiteral("Sync 采集时映射到CH%1").arg(c.rows));
            EXPECT_FALSE(map->isChecked());
            EXPECT_TRUE(hidden(map)) << "hidden until a mode maps the sync input";
            EXPECT_EQ(grid()->itemAtPosition(c.rows, 0)->layout()->indexOf(map), 1);
        }

        // Panels of the model.
        EXPECT_EQ(hidden(ui()->checkBoxSync), type != 0x5010);
        EXPECT_EQ(hidden(ui()->widget_gate), !vn48);
        EXPECT_EQ(hidden(ui()->spinBoxWinBack), !vn48);
        EXPECT_EQ(enabled(ui()->spinBoxWinBack), vn48);
        EXPECT_EQ(hidden(ui()->labelDevName), vn3820);
        EXPECT_EQ(enabled(ui()->SpinBoxGateWidth), false);
        for (QWidget* w :
             {static_cast<QWidget*>(ui()->comboBoxBoard), static_cast<QWidget*>(ui()->widgetBoard),
              static_cast<QWidget*>(ui()->widgetT1ChlSel), static_cast<QWidget*>(ui()->labelOpenFile)})
            EXPECT_EQ(hidden(w), c.singleBoardLayout) << w->objectName().toStdString();
        if (c.singleBoardLayout) {
            EXPECT_EQ(fixedHeight(ui()->widgetStopRate), 50);
        }
        for (QWidget* w :
             {static_cast<QWidget*>(ui()->labelCoDataType), static_cast<QWidget*>(ui()->comboBoxCoFreq),
              static_cast<QWidget*>(ui()->groupBoxLocalFileTime)})
            EXPECT_TRUE(hidden(w)) << w->objectName().toStdString();
        EXPECT_EQ(fixedHeight(ui()->widgetBaseParam), vn48 ? -1 : 125);
        // (channels + 1) rows of 33 px; the count display opens the second
        // board's rows of a VN3820 (561 px).
        EXPECT_EQ(fixedHeight(ui()->widgetStopChl),
                  c.columnBoards == 2 ? 561 : ((vn3820 ? 8 : c.rows) + 1) * 33);
        EXPECT_EQ(fixedHeight(ui()->widgetDelay), 50);
        EXPECT_TRUE(hidden(ui()->delaySpinBoxes[0])) << "delay rows folded";
        EXPECT_EQ(ui()->spinBoxTotalBin->decimals(), 0);
        EXPECT_EQ(ui()->labelDevName->text(), QStringLiteral("SN/PN:4242/17"));

        // The model's resolutions, once, at the instrument's 256 ps.
        EXPECT_EQ(items(ui()->comboBoxRes), c.resolutions);
        EXPECT_EQ(ui()->comboBoxRes->currentText(), QStringLiteral("256"));
        EXPECT_EQ(readIniInt(savedConfiguration().get(), "LeftParam/BIN_RES"),
                  c.resolutions.indexOf(QStringLiteral("256")));

        // Boards that can be chosen: the present ones ("NULL" always).
        for (int b = 0; b < 8; ++b) {
            const bool present = (c.model.boards >> b) & 1;
            EXPECT_EQ(selectable(ui()->comboBoxBoard, b), present) << b;
            EXPECT_EQ(selectable(ui()->comboBoxBoard_1, b), present) << b;
        }
        EXPECT_TRUE(selectable(ui()->comboBoxBoard_1, 8));
    }
}

TEST_F(DeviceSetUp, ResolutionOutsideTheModelsListFallsBackToTheFirstEntry) {
    struct Case {
        unsigned type;
        int code;  // reported by the instrument
        const char* shown;
        int index;
    };
    // 256 ps on an RQ5040 is position 8 + 22 - 26; 8 ps is below the
    // VN3820's list; a failed read keeps nothing.
    for (const Case& c : {Case{0x5040, 8, "256", 4}, Case{0x3820, 3, "64", 0}, Case{4, 0, "1", 0},
                          Case{0x5080, 25, "33554432", 19}, Case{0x5010, -1, "16", 0}}) {
        fake.install();
        FAKE_ON(fake, GetTimeWindowRes, [c](int, int, int* code) {
            if (c.code < 0) return 4097;
            *code = c.code;
            return 0;
        });
        open({c.type, 0x01});
        EXPECT_EQ(ui()->comboBoxRes->currentText(), QString::fromLatin1(c.shown)) << c.type;
        EXPECT_EQ(readIniInt(savedConfiguration().get(), "LeftParam/BIN_RES"), c.index) << c.type;
        // A refill selects the remembered position: still the same entry.
        selectTab(1);
        EXPECT_EQ(ui()->comboBoxRes->currentText(), QString::fromLatin1(c.shown)) << c.type;
    }
}

TEST_F(DeviceSetUp, TimingReadBackShowsTheInstrumentsValues) {
    FAKE_ON(fake, GetT1T3WindowBack, [](int, int, int* v) {
        *v = 25;
        return 0;
    });
    FAKE_ON(fake, GetGateHLWidth, [](unsigned, int* v) {
        *v = 3;
        return 0;
    });
    FAKE_ON(fake, GetGateDelay, [](unsigned, int* v) {
        *v = 5;
        return 0;
    });
    FAKE_ON(fake, GetGateControl, [](unsigned, int* v) {
        *v = 1;
        return 0;
    });
    open({22});
    EXPECT_EQ(ui()->spinBoxWinBack->value(), 100);
    EXPECT_EQ(ui()->SpinBoxGateWidth->value(), 24) << "VN48 gate step 8";
    EXPECT_EQ(ui()->spinBoxGateDelay->value(), 40);
    EXPECT_EQ(ui()->comboBoxGateCtrl->currentIndex(), 1);
    EXPECT_TRUE(enabled(ui()->SpinBoxGateWidth));

    fake.install();
    FAKE_ON(fake, GetGateHLWidth, [](unsigned, int* v) {
        *v = 3;
        return 0;
    });
    FAKE_ON(fake, GetGateControl, [](unsigned, int*) { return 4098; });
    open({0x5040});
    EXPECT_EQ(ui()->SpinBoxGateWidth->value(), 30) << "gate step 10";
    EXPECT_FALSE(enabled(ui()->SpinBoxGateWidth)) << "a failed read leaves the mode alone";
}

TEST_F(DeviceSetUp, SelectorsOfAVn3820WithBoardsZeroOneAndThree) {
    open({0x3820, 0x0B});
    ASSERT_EQ(devInfoList.size(), 1);
    EXPECT_EQ(devInfoList.first().boardCount, 3);
    // D can be chosen and C cannot; a press on one selector takes the other's board out.
    ui()->comboBoxBoard->setCurrentIndex(0);
    ui()->comboBoxBoard_1->setCurrentIndex(3);
    emit ui()->comboBoxBoard->clicked(true);
    EXPECT_TRUE(selectable(ui()->comboBoxBoard, 1));
    EXPECT_FALSE(selectable(ui()->comboBoxBoard, 2));
    EXPECT_FALSE(selectable(ui()->comboBoxBoard, 3)) << "chosen in the other selector";
    emit ui()->comboBoxBoard_1->clicked(true);
    EXPECT_FALSE(selectable(ui()->comboBoxBoard_1, 0));
    EXPECT_TRUE(selectable(ui()->comboBoxBoard_1, 1));
    EXPECT_FALSE(selectable(ui()->comboBoxBoard_1, 2));
    EXPECT_TRUE(selectable(ui()->comboBoxBoard_1, 8));

    // Per-board loops go over boards 0, 1 and 3.
    fake.clearCalls();
    selectTab(1);
    EXPECT_EQ(callsOf("SetPulseCycle"),
              (std::vector<std::string>{"SetPulseCycle(0,0,1000)", "SetPulseCycle(0,1,1000)",
                                        "SetPulseCycle(0,3,1000)", "SetPulseCycle(0,0,1000)"}));
}

TEST_F(DeviceSetUp, ASecondSelectorOnAnAbsentBoardMovesToAPresentOne) {
    open({0x3820, 0x05});  // boards 0 and 2: "B" is not there
    EXPECT_EQ(ui()->comboBoxBoard->currentIndex(), 0);
    EXPECT_EQ(ui()->comboBoxBoard_1->currentIndex(), 2);
}

TEST_F(DeviceSetUp, MappingTheSyncInputOntoTheLastChannel) {
    open({4});
    ui()->delaySpinBoxes[3]->setValue(12.5);
    fake.clearCalls();
    QCheckBox* map = syncMapBox();
    ASSERT_NE(map, nullptr);
    box(3)->setChecked(false);
    map->setChecked(true);
    EXPECT_EQ(ui()->delaySpinBoxes[3]->value(), 0);
    EXPECT_FALSE(ui()->delaySpinBoxes[3]->isEnabled());
    EXPECT_TRUE(box(3)->isChecked());
    EXPECT_EQ(callsOf("StartChannelMapping"), (std::vector<std::string>{"StartChannelMapping(0,0,1)"}));

    // A refused mapping is only logged; the box keeps its state.
    fake.script("StartChannelMapping", {4097});
    map->setChecked(false);
    EXPECT_EQ(ui()->delaySpinBoxes[3]->value(), 12.5);
    EXPECT_TRUE(enabled(ui()->delaySpinBoxes[3]));
    EXPECT_FALSE(map->isChecked());
    EXPECT_EQ(callsOf("StartChannelMapping").back(), "StartChannelMapping(0,0,0)");
}

TEST_F(DeviceSetUp, CheckedChannelsAreKeptPerBoardOnTheVn3820) {
    open({0x3820, 0x03});
    // Whether the window keeps a channel of a board checked: the box of that
    // channel in the first selector's column, for that board after a count tick.
    auto kept = [this](int board, int channel) {
        const int shown = ui()->comboBoxBoard->currentIndex();
        ui()->comboBoxBoard->setCurrentIndex(board);
        countTick();
        const bool on = box(channel)->isChecked();
        ui()->comboBoxBoard->setCurrentIndex(shown);
        countTick();
        return on;
    };
    EXPECT_TRUE(kept(1, 5)) << "every channel checked at set-up";
    box(13)->setChecked(false);  // row 13: board 1, channel 5
    EXPECT_FALSE(kept(1, 5));
    EXPECT_TRUE(kept(0, 5));
    box(13)->setProperty("board", QStringLiteral("x"));  // not a number: board 0
    box(13)->setChecked(true);
    box(13)->setChecked(false);
    EXPECT_FALSE(kept(0, 5));
}

}  // namespace
