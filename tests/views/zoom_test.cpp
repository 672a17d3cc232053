// The zoomable plot: rubber bands, panning and the wheel in each zoom mode,
// the clamps on both axes, the range signals, the marker lines and the
// cursor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>

#include "app/views/plot/CustomPlotZoom.h"

namespace {

// What the plot emitted after construction. x ranges are kept as doubles and y bounds as the
// unsigned pairs the signal carries.
struct Signals {
    QVector<QCPRange> x;
    QVector<QPair<qulonglong, qulonglong>> y;
    QString order;  // "x" and "y" in emission order
};

struct Plot {
    CustomPlotZoom plot;
    Signals got;

    // The plot is resized and shown so that the axis rect has pixel geometry for coordToPixel.
    // replot lays it out. The signals are connected last, so any emitted while the mode, limits
    // and ranges are being set are not recorded.
    Plot(int mode, int unitMode, int resolution, QCPRange x, QCPRange y) {
        plot.resize(600, 400);
        plot.show();
        plot.setZoomMode(mode);
        plot.setPanLimit(resolution, unitMode);
        plot.xAxis->setRange(x);
        plot.yAxis->setRange(y);
        plot.replot();
        QObject::connect(&plot, &CustomPlotZoom::SigUpdateX, [this](double l, double u) {
            got.x.append(QCPRange(l, u));
            got.order += "x";
        });
        QObject::connect(&plot, &CustomPlotZoom::SigUpdateY, [this](qulonglong l, qulonglong u) {
            got.y.append({l, u});
            got.order += "y";
        });
    }
    QPoint pixel(double x, double y) const {
        // Rounds to whole pixels, so a position can land up to half a pixel off. The drag
        // tolerances allow 1.5 pixels.
        return QPoint(qRound(plot.xAxis->coordToPixel(x)), qRound(plot.yAxis->coordToPixel(y)));
    }
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, pos, button, held, Qt::NoModifier);
        QApplication::sendEvent(&plot, &event);
    }
    void drag(QPointF from, QPointF to) {
        // One press, one move and one release. The move and the press report the left button as
        // held, as a real drag would.
        mouse(QEvent::MouseButtonPress, pixel(from.x(), from.y()), Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, pixel(to.x(), to.y()), Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, pixel(to.x(), to.y()), Qt::LeftButton, Qt::NoButton);
    }
    void wheel(QPoint pos, int delta) {
        // delta becomes the vertical angle delta. The cases use 120 (one notch) to zoom in and
        // -120 to zoom out.
        QWheelEvent event(pos, plot.mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&plot, &event);
    }
    // One screen pixel in axis units.
    double xPixel() const { return plot.xAxis->range().size() / plot.xAxis->axisRect()->width(); }
    // One screen pixel of the y axis in axis units.
    double yPixel() const { return plot.yAxis->range().size() / plot.yAxis->axisRect()->height(); }
};

void expectRange(const QCPRange& got, const QCPRange& want, double tolerance, const std::string& what) {
    EXPECT_NEAR(got.lower, want.lower, tolerance) << what;
    EXPECT_NEAR(got.upper, want.upper, tolerance) << what;
}

// In the cases, mode 0 is the box, 1 the x band, 2 the y band, 3 no mouse zoom and 6 panning.
// unitMode 1 goes with bins and 2 with time. selectAxis selects the x axis before the drag. order
// is the expected string of emitted signals.
struct DragCase {
    const char* name;
    int mode;
    int unitMode;
    int resolution;
    QCPRange x, y;
    bool selectAxis;
    QPointF from, to;
    QCPRange wantX, wantY;
    const char* order;
};

TEST(CustomPlotZoom, DragsPerMode) {
    // Traces: a drag from 300 to 100 gives [100, 300], sorted. The band [0.2, 0.8] in bins widens
    // to [0, 1]. [0.0002, 0.0008] in time becomes [0, 16], the resolution. Panning [10, 110] right
    // by 20 gives [-10, 90], and the lower clamp at 0 leaves [0, 90]. Panning [1048000, 1048500]
    // left by 300 clamps its upper end at 1048576.
    const DragCase cases[] = {
        {"x band", 1, 2, 16, {0, 1000}, {0, 100}, false, {300, 50}, {100, 20}, {100, 300}, {0, 100}, "x"},
        {"x band released at the press point",
         1,
         2,
         16,
         {0, 1000},
         {0, 100},
         false,
         {300, 50},
         {300, 50},
         {0, 1000},
         {0, 100},
         "x"},
        {"x band below one bin",
         1,
         1,
         16,
         {0, 2},
         {0, 100},
         false,
         {0.2, 50},
         {0.8, 50},
         {0, 1},
         {0, 100},
         "x"},
        {"x band below 0.001 ns",
         1,
         2,
         16,
         {0, 0.002},
         {0, 100},
         false,
         {0.0002, 50},
         {0.0008, 50},
         {0, 16},
         {0, 100},
         "x"},
        {"y band", 2, 2, 16, {0, 1000}, {0, 100}, false, {500, 80}, {200, 30}, {0, 1000}, {30, 80}, "y"},
        {"box dragged below the origin",
         0,
         2,
         16,
         {-50, 100},
         {-50, 100},
         false,
         {-40, -40},
         {50, 60},
         {0, 50},
         {0, 60},
         "xy"},
        {"box released at the press point",
         0,
         2,
         16,
         {0, 1000},
         {0, 100},
         false,
         {400, 40},
         {400, 40},
         {0, 1000},
         {0, 100},
         "xy"},
        {"no mouse zoom", 3, 2, 16, {0, 1000}, {0, 100}, true, {300, 50}, {100, 20}, {0, 1000}, {0, 100}, ""},
        {"pan without the axis selected",
         6,
         2,
         16,
         {10, 110},
         {0, 100},
         false,
         {50, 50},
         {70, 50},
         {10, 110},
         {0, 100},
         ""},
        {"pan below zero narrows the range",
         6,
         2,
         16,
         {10, 110},
         {0, 100},
         true,
         {50, 50},
         {70, 50},
         {0, 90},
         {0, 100},
         "x"},
        {"pan past the last bin",
         6,
         1,
         16,
         {1048000, 1048500},
         {0, 100},
         true,
         {1048400, 50},
         {1048100, 50},
         {1048300, 1048576},
         {0, 100},
         "x"},
    };
    for (const DragCase& c : cases) {
        Plot p(c.mode, c.unitMode, c.resolution, c.x, c.y);
        if (c.selectAxis) p.plot.xAxis->setSelectedParts(QCPAxis::spAxis);
        // The tolerances are taken from the starting ranges, before the drag changes the scale.
        const double tx = 1.5 * p.xPixel();
        const double ty = 1.5 * p.yPixel();
        p.drag(c.from, c.to);
        const QCPRange x = p.plot.xAxis->range();
        const QCPRange y = p.plot.yAxis->range();
        expectRange(x, c.wantX, tx, std::string(c.name) + ": x");
        expectRange(y, c.wantY, ty, std::string(c.name) + ": y");
        EXPECT_EQ(p.got.order, QString(c.order)) << c.name;
        // The signals carry the clamped ranges that are shown.
        for (const QCPRange& r : p.got.x) {
            EXPECT_EQ(r.lower, x.lower) << c.name;
            EXPECT_EQ(r.upper, x.upper) << c.name;
        }
        for (const auto& r : p.got.y) {
            EXPECT_EQ(r.first, static_cast<qulonglong>(y.lower)) << c.name;
            EXPECT_EQ(r.second, static_cast<qulonglong>(y.upper)) << c.name;
        }
        // Whatever the mode, the cursor is back to an arrow after the release.
        EXPECT_EQ(p.plot.cursor().shape(), Qt::ArrowCursor) << c.name;
    }
}

struct WheelCase {
    const char* name;
    int mode;
    int unitMode;
    int resolution;
    QCPRange x, y;
    QPointF at;
    int delta;
    // xFactor and yFactor are the expected ratios of new width to old. 0 means the axis is
    // compared with wantX or wantY instead.
    double xFactor, yFactor;  // width change; 0: clamped, see wantX/wantY
    QCPRange wantX, wantY;
    const char* order;
};

TEST(CustomPlotZoom, WheelPerMode) {
    // One notch in divides the width by 1.15, and one notch out multiplies it by 1.15.
    const double in = 1 / 1.15;
    const WheelCase cases[] = {
        {"x in", 1, 2, 16, {0, 1000}, {0, 100}, {200, 50}, 120, in, 1, {}, {}, "x"},
        {"x out", 1, 2, 16, {100, 1100}, {0, 100}, {600, 50}, -120, 1.15, 1, {}, {}, "x"},
        {"y in", 2, 2, 16, {0, 1000}, {0, 100}, {500, 70}, 120, 1, in, {}, {}, "y"},
        {"both out", 0, 2, 16, {100, 1100}, {100, 200}, {600, 150}, -120, 1.15, 1.15, {}, {}, "xy"},
        {"bins out past the last bin",
         1,
         1,
         16,
         {0, 1000000},
         {0, 100},
         {500000, 50},
         -120,
         0,
         1,
         {0, 1048576},
         {},
         "x"},
        {"time out past 1048576 x 16",
         1,
         2,
         16,
         {0, 16000000},
         {0, 100},
         {8000000, 50},
         -120,
         0,
         1,
         {0, 16777216},
         {},
         "x"},
        {"y out past 4294967295",
         2,
         2,
         16,
         {0, 1000},
         {0, 4e9},
         {500, 2e9},
         -120,
         1,
         0,
         {},
         {0, 4294967295.0},
         "y"},
        {"no mouse zoom", 3, 2, 16, {0, 1000}, {0, 100}, {200, 50}, 120, 1, 1, {}, {}, ""},
        {"pan mode", 6, 2, 16, {0, 1000}, {0, 100}, {200, 50}, 120, 1, 1, {}, {}, ""},
    };
    for (const WheelCase& c : cases) {
        Plot p(c.mode, c.unitMode, c.resolution, c.x, c.y);
        const QPoint at = p.pixel(c.at.x(), c.at.y());
        // The cursor's coordinates come from the rounded pixel that the event carries, not from
        // c.at, because the zoom centres on that pixel.
        const double cx = p.plot.xAxis->pixelToCoord(at.x());
        const double cy = p.plot.yAxis->pixelToCoord(at.y());
        p.wheel(at, c.delta);
        const QCPRange x = p.plot.xAxis->range();
        const QCPRange y = p.plot.yAxis->range();
        // Zooming about the cursor keeps the cursor's coordinate at the same
        // place within the range.
        auto share = [](const QCPRange& r, double v) { return (v - r.lower) / r.size(); };
        if (c.xFactor > 0) {
            EXPECT_NEAR(x.size(), c.x.size() * c.xFactor, 1e-9 * c.x.size()) << c.name;
            EXPECT_NEAR(share(x, cx), share(c.x, cx), 1e-12) << c.name;
        } else {
            expectRange(x, c.wantX, 1e-6, std::string(c.name) + ": x");
        }
        if (c.yFactor > 0) {
            EXPECT_NEAR(y.size(), c.y.size() * c.yFactor, 1e-9 * c.y.size()) << c.name;
            EXPECT_NEAR(share(y, cy), share(c.y, cy), 1e-12) << c.name;
        } else {
            expectRange(y, c.wantY, 1e-6, std::string(c.name) + ": y");
        }
        EXPECT_EQ(p.got.order, QString(c.order)) << c.name;
        // The x signal must carry the shown range exactly, with no tolerance.
        for (const QCPRange& r : p.got.x) EXPECT_EQ(r, x) << c.name;
        for (const auto& r : p.got.y) {
            EXPECT_EQ(r.first, static_cast<qulonglong>(y.lower)) << c.name;
            EXPECT_EQ(r.second, static_cast<qulonglong>(y.upper)) << c.name;
        }
    }
}

// The y signal truncates its bounds toward zero: 0.7 becomes 0 and 1234.9 becomes 1234.
TEST(CustomPlotZoom, RangeSignalTruncatesTheYBounds) {
    Plot p(2, 2, 16, {0, 1000}, {0, 100});
    const QPoint at(300, 150);
    // The range is chosen so that one wheel step in shows [0.7, 1234.9]: the
    // cursor's share of the range stays as it is.
    const double share = p.plot.yAxis->pixelToCoord(at.y()) / 100.0;
    // The start range is [0, 100], so the cursor's coordinate over 100 is its share. c is the
    // point at that share of [0.7, 1234.9].
    const double c = 0.7 + share * (1234.9 - 0.7);
    // The target is widened by 1.15 about c. One notch in shrinks it by 1.15 about the same point,
    // back to [0.7, 1234.9].
    p.plot.yAxis->setRange(c + (0.7 - c) * 1.15, c + (1234.9 - c) * 1.15);
    p.wheel(at, 120);
    EXPECT_NEAR(p.plot.yAxis->range().lower, 0.7, 1e-9);
    EXPECT_NEAR(p.plot.yAxis->range().upper, 1234.9, 1e-9);
    // A single notch must emit a single y signal.
    ASSERT_EQ(p.got.y.size(), 1);
    EXPECT_EQ(p.got.y[0].first, 0u);
    EXPECT_EQ(p.got.y[0].second, 1234u);
}

TEST(CustomPlotZoom, MarkerLinesAndCursor) {
    Plot p(1, 2, 16, {0, 1000}, {0, 100});
    auto visible = [&p] {
        QString s;
        for (int i = 0; i < 4; ++i) s += p.plot.markerLine(i)->visible() ? "1" : "0";
        return s;
    };
    EXPECT_EQ(visible(), "0000");
    EXPECT_EQ(p.plot.markerLine(0)->pen().style(), Qt::DashLine);

    // x band: two vertical lines over the whole y range.
    p.mouse(QEvent::MouseButtonPress, p.pixel(200, 50), Qt::LeftButton, Qt::LeftButton);
    // The press alone shows the band's two lines and switches the cursor to a pointing hand.
    EXPECT_EQ(visible(), "1100");
    EXPECT_EQ(p.plot.cursor().shape(), Qt::PointingHandCursor);
    p.mouse(QEvent::MouseMove, p.pixel(400, 20), Qt::NoButton, Qt::LeftButton);
    const QCPItemLine* second = p.plot.markerLine(1);
    EXPECT_NEAR(second->start->coords().x(), 400, 2 * p.xPixel());
    // The vertical line spans the whole y range, 0 to 100.
    EXPECT_EQ(second->start->coords().y(), 0);
    EXPECT_EQ(second->end->coords().y(), 100);
    p.mouse(QEvent::MouseButtonRelease, p.pixel(400, 20), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(visible(), "0000");
    EXPECT_EQ(p.plot.cursor().shape(), Qt::ArrowCursor);

    // y band: two horizontal lines over the whole x range.
    p.plot.setZoomMode(2);
    p.mouse(QEvent::MouseButtonPress, p.pixel(200, 60), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(visible(), "0011");
    p.mouse(QEvent::MouseMove, p.pixel(300, 30), Qt::NoButton, Qt::LeftButton);
    const QCPItemLine* current = p.plot.markerLine(3);
    // The horizontal line spans the current x range exactly.
    EXPECT_EQ(current->start->coords().x(), p.plot.xAxis->range().lower);
    EXPECT_EQ(current->end->coords().x(), p.plot.xAxis->range().upper);
    p.mouse(QEvent::MouseButtonRelease, p.pixel(300, 30), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(visible(), "0000");

    // Box: a right-button press shows all four lines at the press point;
    // only a left release hides them, and the right release only resets the
    // cursor.
    p.plot.setZoomMode(0);
    p.mouse(QEvent::MouseButtonPress, p.pixel(300, 40), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(visible(), "1111");
    EXPECT_EQ(p.plot.markerLine(2)->start->coords(), p.plot.markerLine(2)->end->coords());
    const QCPRange before = p.plot.xAxis->range();
    p.mouse(QEvent::MouseButtonRelease, p.pixel(300, 40), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(visible(), "1111");
    // The right release leaves the range alone and emits nothing.
    EXPECT_EQ(p.plot.xAxis->range(), before);
    EXPECT_EQ(p.got.order, "xy");  // only the two bands so far
    EXPECT_EQ(p.plot.cursor().shape(), Qt::ArrowCursor);
    p.mouse(QEvent::MouseButtonRelease, p.pixel(300, 40), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(visible(), "0000");

    // No mouse zoom: the lines stay hidden, only the cursor changes.
    p.plot.setZoomMode(3);
    p.mouse(QEvent::MouseButtonPress, p.pixel(300, 40), Qt::LeftButton, Qt::LeftButton);
    // In mode 3 the press draws no lines, yet the cursor still turns into a pointing hand.
    EXPECT_EQ(visible(), "0000");
    EXPECT_EQ(p.plot.cursor().shape(), Qt::PointingHandCursor);
}

}  // namespace
