// The count display of the channel panel (texts per model, the VN3820's
// second board and its "NULL" choice, a dropped link, a failed read), the
// magnifiers of the channel and sync counts, and the coincidence bar chart.
#include <QLabel>
#include <map>

#include "ModelWindow.h"
#include "app/views/widgets/Magnifier.h"

using plrn::test::FakeKvtm;

namespace {

using Counts = ModelWindow;

// Counts per (board, channel); the sync count is 10000 + board.
void countsAre(FakeKvtm& fake, std::map<std::pair<unsigned, unsigned>, int> counts) {
    // Captured by value, the map outlives this helper; each read reports sync 10000 + board, so
    // board 1 gives 10001.
    FAKE_ON(fake, GetSignalStatus,
            [counts](unsigned, unsigned board, unsigned channel, int* sync, int* count) {
                *sync = int(10000 + board);
                auto it = counts.find({board, channel});
                *count = it == counts.end() ? 0 : it->second;
                // Zero means success; the dropped-link test shows that a nonzero return leaves the
                // row's old text in place.
                return 0;
            });
}

TEST_F(Counts, TextsPerModel) {
    struct Case {
        Model model;
        int row;
        std::map<std::pair<unsigned, unsigned>, int> counts;
        const char* text;
    };
    // Traced: the RQ5010's row 0 reads channel 0 yet shows CH2. With VN3820 boards A and B (mask
    // 0x03), row 11 is the fourth row of the second selector, so it reads board 1 channel 3 and
    // shows B_CH4: 9,000.
    const Case cases[] = {
        {{0x5040}, 2, {{{0, 2}, 1024}}, "CH3: 1,024"},
        {{0x5010}, 0, {{{0, 0}, 57}}, "CH2: 57"},
        {{22}, 15, {{{0, 15}, 999}}, "CH16: 999"},
        {{0x3820, 0x03}, 11, {{{1, 3}, 9000}}, "B_CH4: 9,000"},
        {{0x3820, 0x03}, 2, {{{0, 2}, 1000}}, "A_CH3: 1,000"},
    };
    for (const Case& c : cases) {
        open(c.model);
        countsAre(fake, c.counts);
        countTick();
        EXPECT_EQ(box(c.row)->text(), QString::fromUtf8(c.text)) << c.model.type;
        // strTemp holds the number without separators; each case feeds one pair, so begin() is
        // that row's count.
        EXPECT_EQ(box(c.row)->property("strTemp").toUInt(), unsigned(c.counts.begin()->second));
        // The sync label shows 10000 + board of the last row read. The VN3820's last row is on
        // board B, giving 10001; other models give 10000. Commas are stripped before comparing.
        EXPECT_EQ(ui()->labelStartRate->text().remove(','),
                  QStringLiteral("1000%1").arg(c.model.type == 0x3820 ? 1 : 0))
            << "the sync count of the last row read";
    }
}

TEST_F(Counts, DroppedLinkShowsZeroAndAFailedReadKeepsTheRow) {
    // Connected while the identity is read, dropped when the window asks.
    int asked = 0;
    // True only on the first call, so open's identity read sees a link and every later check sees
    // it dropped.
    FAKE_ON(fake, DevConnected, [&asked](unsigned) { return ++asked == 1; });
    open({0x5040});
    EXPECT_FALSE(look::connected(window));
    EXPECT_FALSE(ui()->pushButtonStart->isEnabled());
    EXPECT_EQ(ui()->labelStatus->text(), QStringLiteral("RQ5040设备已掉线"));
    countTick();
    // A dropped link shows a bare 0, without a CHn prefix, in the first four rows and in the sync
    // label.
    for (int row = 0; row < 4; ++row) EXPECT_EQ(box(row)->text(), QStringLiteral("0"));
    EXPECT_EQ(ui()->labelStartRate->text(), QStringLiteral("0"));

    // A freshly installed fake drops the counting handler, so the second window opens connected.
    fake.install();
    open({0x5040});
    countsAre(fake, {{{0, 1}, 5}});
    countTick();
    // Channel 1 now fails with a nonzero code while every other channel answers 77.
    FAKE_ON(fake, GetSignalStatus, [](unsigned, unsigned, unsigned channel, int* sync, int* count) {
        *sync = 1;
        *count = 77;
        return channel == 1 ? 4121 : 0;
    });
    countTick();
    // Row 1 keeps the 5 from the previous tick because its read failed; row 0 took the new 77.
    EXPECT_EQ(box(1)->text(), QStringLiteral("CH2: 5"));
    EXPECT_EQ(box(0)->text(), QStringLiteral("CH1: 77"));
}

TEST_F(Counts, SecondBoardRowsFollowTheirSelectorAndNull) {
    open({0x3820, 0x07});
    countsAre(fake, {{{2, 0}, 31}});
    // Index 8 of the second selector is NULL, which hides rows 8 to 15 and their magnifier
    // buttons.
    ui()->comboBoxBoard_1->setCurrentIndex(8);
    countTick();
    for (int row = 8; row < 16; ++row) {
        EXPECT_TRUE(hidden(box(row))) << row;
        EXPECT_TRUE(hidden(zoom(row))) << row;
    }
    EXPECT_FALSE(hidden(box(7)));
    // One board's rows give 297 and both boards give 561, so the eight extra rows add 264, 33
    // pixels each.
    EXPECT_EQ(fixedHeight(ui()->widgetStopChl), 297);

    ui()->comboBoxBoard_1->setCurrentIndex(2);
    countTick();
    // Check states are kept per board: this unchecks board C's channel 0 only.
    box(8)->setChecked(false);  // now board C, channel 0
    countTick();
    EXPECT_EQ(fixedHeight(ui()->widgetStopChl), 561);
    for (int row = 8; row < 16; ++row) {
        EXPECT_FALSE(hidden(box(row))) << row;
        EXPECT_TRUE(box(row)->text().startsWith(QStringLiteral("C_CH%1: ").arg(row - 7))) << row;
        EXPECT_EQ(box(row)->property("board").toInt(), 2);
    }
    EXPECT_EQ(box(8)->text(), QStringLiteral("C_CH1: 31"));
    EXPECT_FALSE(box(8)->isChecked());

    // Board B again: its own check states come back.
    ui()->comboBoxBoard_1->setCurrentIndex(1);
    countTick();
    EXPECT_TRUE(box(8)->isChecked());
    ui()->comboBoxBoard_1->setCurrentIndex(2);
    countTick();
    // Returning to C restores its own unchecked state, so the check states of B and C never mix.
    EXPECT_FALSE(box(8)->isChecked());
}

TEST_F(Counts, OneMagnifierPerRowFedByTheDisplay) {
    struct Case {
        Model model;
        int row;
        const char* title;
        const char* syncTitle;
        const char* syncName;
    };
    const Case cases[] = {
        {{0x5010}, 0, "CH2", "Sync(CH1)计数", "Sync(CH1)  "},
        {{8}, 5, "CH6", "Sync计数", "Sync  "},
        {{0x3820, 0x07}, 10, "C_CH3", "Sync计数", "Sync  "},
    };
    for (const Case& c : cases) {
        open(c.model);
        ui()->comboBoxBoard_1->setCurrentIndex(2);
        // Both pairs get 1234, so the row reads it on whichever board it stands for: the VN3820's
        // row 10 is board C channel 2.
        countsAre(fake, {{{0, unsigned(c.row)}, 1234}, {{2, 2}, 1234}});
        countTick();
        zoom(c.row)->click();
        // A second click keeps the one magnifier for the row rather than opening another.
        zoom(c.row)->click();
        ASSERT_EQ(look::channelMagnifiers().size(), 1) << c.title;
        Magnifier* m = look::channelMagnifiers().value(0);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->isVisible());
        EXPECT_EQ(m->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(m->channelText(), QString::fromUtf8(c.title) + " ");
        EXPECT_TRUE(m->valueLabel()->text().endsWith(QStringLiteral("> 1,234</font>")))
            << m->valueLabel()->text().toStdString();
        // Each magnifier opens 30 pixels per row below the window's top-left corner: row 5 lands
        // 150 pixels down.
        EXPECT_EQ(m->pos(), window->pos() + QPoint(0, 30 * c.row));

        ui()->pushButton->click();
        ASSERT_EQ(look::magnifiers(true).size(), 1);
        Magnifier* sync = look::syncMagnifier();
        ASSERT_NE(sync, nullptr);
        EXPECT_EQ(sync->windowTitle(), QString::fromUtf8(c.syncTitle));
        EXPECT_EQ(sync->channelText(), QString::fromUtf8(c.syncName));

        countsAre(fake, {{{0, unsigned(c.row)}, 5000000}, {{2, 2}, 5000000}});
        countTick();
        EXPECT_TRUE(m->valueLabel()->text().endsWith(QStringLiteral(">5,000,000</font>")));
        // Sync reads are 10000 + board, so this prefix matches both 10,000 and 10,002.
        EXPECT_TRUE(sync->valueLabel()->text().contains(QStringLiteral(">10,00")));
        m->close();
        EXPECT_FALSE(m->isVisible());
        zoom(c.row)->click();
        // Closing hides the magnifier; the next click shows the same instance, so the list keeps
        // one entry.
        EXPECT_TRUE(m->isVisible()) << "closing only hides it";
        EXPECT_EQ(look::channelMagnifiers().size(), 1);
        EXPECT_EQ(look::channelMagnifiers().value(0), m);
    }
}

TEST_F(Counts, ABoardPressClosesTheChannelMagnifiers) {
    open({0x3820, 0x03});
    zoom(3)->click();
    zoom(12)->click();
    ASSERT_EQ(look::channelMagnifiers().size(), 2);
    emit ui()->comboBoxBoard->clicked(true);
    EXPECT_TRUE(look::channelMagnifiers().isEmpty());
}

TEST_F(Counts, CoincidenceChartKeysPerChannelCount) {
    struct Case {
        Model model;
        int channelKeys;
    };
    for (const Case& c :
         {Case{{0x5010}, 4}, Case{{4}, 4}, Case{{0x5080}, 8}, Case{{22}, 16}, Case{{0x3820, 3}, 8}}) {
        open(c.model);
        QCustomPlot* plot = look::coincidencePlot(window);
        ASSERT_NE(plot, nullptr);
        EXPECT_EQ(plot->plottableCount(), 2);
        auto ticker = plot->xAxis->ticker().dynamicCast<QCPAxisTickerText>();
        ASSERT_FALSE(ticker.isNull());
        QStringList labels;
        for (const QString& label : ticker->ticks()) labels << label;
        QStringList expected;
        for (int k = 1; k <= c.channelKeys; ++k) expected << QStringLiteral("CH%1").arg(k);
        for (int s = 1; s <= 12; ++s) expected << QStringLiteral("C%1").arg(s);
        EXPECT_EQ(labels, expected) << c.model.type;
        // Twelve coincidence labels follow the channel labels; with 8 channel keys the axis spans
        // 0 to 21.
        EXPECT_EQ(plot->xAxis->range(), QCPRange(0, c.channelKeys + 13));
        EXPECT_EQ(plot->xAxis->tickLabelRotation(), -60);
        EXPECT_EQ(plot->yAxis->label(), QStringLiteral("count"));
        EXPECT_FALSE(plot->interactions().testFlag(QCP::iRangeDrag));
        EXPECT_FALSE(plot->interactions().testFlag(QCP::iRangeZoom));
        auto* channelBars = qobject_cast<QCPBars*>(plot->plottable(0));
        ASSERT_NE(channelBars, nullptr);
        EXPECT_EQ(channelBars->brush().color(), QColor(0, 168, 140));
        EXPECT_EQ(qobject_cast<QCPBars*>(plot->plottable(1))->barBelow(), channelBars);
    }
}

}  // namespace
