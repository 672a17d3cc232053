// The coincidence plot's read-out: the value of the bar nearest to the
// cursor, grouped by thousands, at the bar's pixel column.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>
#include <QToolTip>

#include "app/views/coplot/MyCustomPlot.h"

namespace {

class CoincidencePlot : public ::testing::Test {
protected:
    // The fixed size and axis ranges give a known mapping from data to pixels, and replot lays out
    // the axis rect so that coordToPixel is valid.
    void SetUp() override {
        plot.resize(600, 300);
        plot.xAxis->setRange(0, 5);
        plot.yAxis->setRange(0, 100);
        plot.replot();
    }
    // Converts plot coordinates to widget pixels, truncating each to an int.
    QPoint pixelAt(double x, double y) const {
        return QPoint(int(plot.xAxis->coordToPixel(x)), int(plot.yAxis->coordToPixel(y)));
    }
    MyCustomPlot plot;
};

TEST_F(CoincidencePlot, ShowsTheValueOfTheNearestBar) {
    // With no counts set, the read-out text is empty.
    EXPECT_TRUE(plot.countTipAt(pixelAt(1.0, 50)).text.isEmpty()) << "no values before a run has completed";

    plot.setCounts({12345, 0, 7});
    struct Case {
        double x;
        const char* text;
        double key;
    };
    // Bars sit at keys 1 to 3. A cursor at 1.4 is nearest key 1 and 2.6 nearest key 3. At 0.4 and
    // 3.6 the nearest keys are 0 and 4, which have no bar, so the text is empty. A key of 0 here
    // skips the position checks.
    for (const Case& c :
         {Case{1.4, "12,345", 1}, Case{2.6, "7", 3}, Case{2.0, "0", 2}, Case{0.4, "", 0}, Case{3.6, "", 0}}) {
        const QPoint cursor = pixelAt(c.x, 40);
        const MyCustomPlot::CountTip tip = plot.countTipAt(cursor);
        EXPECT_EQ(tip.text, QString::fromUtf8(c.text)) << c.x;
        if (c.key > 0) {
            EXPECT_EQ(tip.pixel.x(), int(plot.xAxis->coordToPixel(c.key)))
                << "at the bar's column, x " << c.x;
            EXPECT_NEAR(tip.pixel.y(), cursor.y(), 1) << "at the cursor's height";
        }
    }

    // 1234567.9 is shown as 1,234,567, truncated rather than rounded.
    plot.setCounts({1234567.9});
    EXPECT_EQ(plot.countTipAt(pixelAt(1.2, 10)).text, QStringLiteral("1,234,567")) << "truncated";
}

TEST_F(CoincidencePlot, MouseMoveShowsTheToolTip) {
    plot.setCounts({12345, 0, 7});
    plot.show();
    // The tool tip appears only on a shown, exposed window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    QMouseEvent move(QEvent::MouseMove, pixelAt(1.4, 40), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &move);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("12,345"));
    // Hidden so that later tests start without a visible tip.
    QToolTip::hideText();
}

}  // namespace
