// The T1 histogram view: its form and graphs per instrument, the automatic
// and explicit axis ranges with their signals, bins and time on the x axis,
// log and linear counts, the smooth mode per model and resolution, and the
// pixels of a fixed picture.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/views/plot/ChannelPalette.h"
#include "app/views/plot/CustomPlotZoom.h"
#include "app/views/plot/SmoothLineGraph.h"
#include "t1_fixed_picture.h"
#include "t1_view_support.h"

using plrn::test::QtMessageCatcher;
using plrn::test::ScopedPrompter;

namespace {

using namespace t1test;

// Returns nullptr when the view has no QRadioButton child of that object name; the tests either
// assert on that first or rely on every name they pass being present.
QRadioButton* radio(const T1ShowCurve& view, const char* name) { return view.findChild<QRadioButton*>(name); }

TEST(T1ShowCurve, FormAndImages) {
    QtMessageCatcher messages;
    T1ShowCurve view(device(22, 1, 16));
    view.show();
    // Lets deferred work run, such as polishing and plot setup triggered by show(), so that any
    // warning it prints reaches the catcher before the check below.
    QCoreApplication::processEvents();
    // No style-sheet, connect-by-name or plot library complaint.
    EXPECT_EQ(messages.messages(), QStringList());
    EXPECT_EQ(view.windowTitle(), QString("柱状图"));
    // The view is expected to come up at this size before anything resizes it; the screenshot tool
    // and the fixed-picture test resize it to 1000 by 750 themselves.
    EXPECT_EQ(view.size(), QSize(750, 750));
    // Each button appears in this table with its object name, tooltip and image stem. Only
    // radioButtonX starts checked, as the isChecked check below shows. Every stem needs both a
    // normal and a hot image, referenced from the style sheet and loadable as a 30 by 30 pixmap.
    const struct {
        const char* name;
        const char* tip;
        const char* image;
    } radios[] = {{"radioButtonX", "X轴调整", "X"},
                  {"radioButtonY", "Y轴调整", "Y"},
                  {"radioButtonXY", "X和Y轴同时调整", "XY"},
                  {"radioButtonRestore", "还原", "Restore"},
                  {"radioButtonHand", "X轴拖动", "hand"}};
    for (const auto& r : radios) {
        QRadioButton* b = radio(view, r.name);
        ASSERT_NE(b, nullptr) << r.name;
        EXPECT_EQ(b->toolTip(), QString(r.tip));
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_EQ(b->minimumSize(), QSize(30, 30));
        EXPECT_EQ(b->maximumSize(), QSize(30, 30));
        EXPECT_EQ(b->isChecked(), QString(r.name) == "radioButtonX");
        for (const char* state : {"_normal.png", "_hot.png"}) {
            const QString image = QString(":/image/") + r.image + state;
            EXPECT_TRUE(b->styleSheet().contains(image)) << r.name;
            // A ":/" path is looked up in the Qt resource system, so a null pixmap means the image
            // was not built into the test binary or cannot be read.
            const QPixmap pixmap(image);
            EXPECT_FALSE(pixmap.isNull()) << qPrintable(image);
            EXPECT_EQ(pixmap.size(), QSize(30, 30)) << qPrintable(image);
        }
    }
    const struct {
        const char* name;
        const char* text;
    } texts[] = {{"label_2", "采集次数"}, {"label_4", "峰值时间点(ps)"}, {"label_6", "峰值计数"}};
    for (const auto& t : texts) {
        auto* label = view.findChild<QLabel*>(t.name);
        ASSERT_NE(label, nullptr) << t.name;
        EXPECT_EQ(label->text(), QString(t.text));
        EXPECT_EQ(label->font().family(), QString("微软雅黑"));
        EXPECT_EQ(label->font().pointSize(), 12);
    }
    // All three fields start at "0", are read-only, and have the grey background in their style
    // sheets.
    for (const char* name : {"lineEditCount", "lineEditMax", "lineEditMaxCount"}) {
        auto* edit = view.findChild<QLineEdit*>(name);
        ASSERT_NE(edit, nullptr) << name;
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_EQ(edit->text(), "0");
        EXPECT_TRUE(edit->styleSheet().contains("rgb(225, 225, 225)"));
    }
    // plot() must return the very child named "customplot", so the tests below can go through
    // plot() and still reach the widget in the form. Before any histogram is drawn, its x range is
    // 0 to 65536.
    EXPECT_EQ(view.plot(), view.findChild<CustomPlotZoom*>("customplot"));
    EXPECT_EQ(view.plot()->xAxis->label(), QString("单位：ns"));
    EXPECT_EQ(view.plot()->xAxis->range(), QCPRange(0, 65536));
    EXPECT_EQ(view.plot()->zoomMode(), 1);
}

// graphs is the number of graphs the view is expected to create for that instrument; 0 marks an
// instrument the view cannot draw for.
struct DeviceCase {
    const char* name;
    int type, boards, channels;
    int graphs;
};

TEST(T1ShowCurve, GraphsPerInstrument) {
    // Graph i is expected to use colours[i], so this table fixes both the colours and their order
    // for up to 16 graphs.
    const QColor colours[16] = {{0, 89, 128},  {65, 105, 225}, {55, 55, 0},     {255, 170, 0},
                                {255, 97, 0},  {64, 0, 64},    {112, 128, 108}, {0, 176, 80},
                                {255, 0, 0},   {0, 255, 0},    {176, 48, 96},   {0, 0, 255},
                                {255, 0, 255}, {0, 199, 140},  {30, 144, 255},  {153, 51, 250}};
    // A three-board VN3820 still expects 16 graphs, the same as two boards. A negative board or
    // channel count expects none. For boards of -1, device() masks the present boards with
    // max(boards, 0), which gives 0.
    const DeviceCase cases[] = {
        {"VN48(16x)", 22, 1, 16, 16},
        {"VN48(1x)", 1, 1, 1, 1},
        {"RQ5040", 0x5040, 1, 4, 4},
        {"VN3820, one board", 0x3820, 1, 8, 8},
        {"VN3820, two boards", 0x3820, 2, 8, 16},
        {"VN3820, three boards", 0x3820, 3, 8, 16},
        {"no channels", 0x5010, 1, 0, 0},
        {"unknown model", 0x2C00, -1, -1, 0},
    };
    for (const DeviceCase& c : cases) {
        // A fresh prompter for each case, so warnings recorded for one instrument do not carry
        // over into the next comparison.
        ScopedPrompter prompts;
        T1ShowCurve view(device(c.type, c.boards, c.channels));
        ASSERT_EQ(view.plot()->graphCount(), c.graphs) << c.name;
        for (int i = 0; i < c.graphs; ++i) {
            const QCPGraph* g = view.plot()->graph(i);
            EXPECT_NE(dynamic_cast<const SmoothLineGraph*>(g), nullptr) << c.name;
            EXPECT_EQ(g->pen().color(), colours[i]) << c.name << " graph " << i;
            EXPECT_EQ(g->pen().width(), 1);
            EXPECT_FALSE(g->antialiased());
        }
        // Without graphs: no indicator images, no zoom feedback, and a start
        // is refused with a warning.
        const bool usable = c.graphs > 0;
        // The indicator images are set only when there is something to draw, so an empty style
        // sheet here marks an unusable instrument.
        EXPECT_EQ(radio(view, "radioButtonX")->styleSheet().isEmpty(), !usable) << c.name;
        // The log is connected after construction, so it only sees what the emit below produces.
        // The plot's SigUpdateX is expected to come out as one SigXMax only when the view has
        // graphs.
        SignalLog log(view);
        emit view.plot()->SigUpdateX(1, 2);
        EXPECT_EQ(log.x.size(), usable ? 1 : 0) << c.name;
        TaskParamInfo record;
        // prepareStart refuses with exactly one warning box when there are no graphs, and raises
        // no box otherwise.
        EXPECT_EQ(view.prepareStart(record), usable) << c.name;
        EXPECT_EQ(warningsOf(prompts.prompter),
                  usable ? QStringList() : QStringList{"警告|请选择一个通道，再开始!"})
            << c.name;
    }
}

// One case for each combination of x unit, y scale and automatic axes. wantX and wantY are the
// axis ranges after one draw. The signal fields are the upper ends expected in SigXMax and
// SigYMax; each expected lower end is 0.
struct RangeCase {
    const char* name;
    int unitMode;
    bool logY;
    bool xAuto, yAuto;
    int statusXMax;  // 0: no status before the draw
    QCPRange wantX, wantY;
    bool xSignal;
    double signalXUpper;
    qulonglong signalYUpper;
};

TEST(T1ShowCurve, RangesOfANewHistogram) {
    // In the "time after a status" case the latest status ends x at bin 1200, and at 16 ps that is
    // 1200 × 0.016 ns = 19.2 ns. With no status yet, x stays at 0..65536 in both units. The y
    // upper end of 1100 is 1.1 times the peak count of 1000 passed to the draw. With log counts
    // the axis shows 0.1..10000, while SigYMax still reports 1100. The fixed case keeps the 5..50
    // and 7..70 set below and emits neither signal.
    const RangeCase cases[] = {
        {"bins, no status yet", 1, false, true, true, 0, {0, 65536}, {0, 1100}, true, 65536, 1100},
        {"time, no status yet", 2, false, true, true, 0, {0, 65536}, {0, 1100}, true, 65536, 1100},
        {"log counts", 1, true, true, true, 0, {0, 65536}, {0.1, 10000}, true, 65536, 1100},
        {"bins after a status", 1, false, true, true, 1200, {0, 1200}, {0, 1100}, true, 1200, 1100},
        {"time after a status", 2, false, true, true, 1200, {0, 19.2}, {0, 1100}, true, 19.2, 1100},
        {"fixed axes", 1, false, false, false, 1200, {5, 50}, {7, 70}, false, 0, 0},
    };
    for (const RangeCase& c : cases) {
        T1ShowCurve view(device(22, 1, 16));
        view.setBinResolution(16);
        view.setXUnitMode(c.unitMode);
        view.setXAuto(c.xAuto);
        view.setYAuto(c.yAuto);
        // These explicit ends are set in every case, but they are only expected to show on the
        // axes where the axis is not automatic.
        view.setXMin(5);
        view.setXMax(50);
        view.setYMin(7);
        view.setYMax(70);
        TaskParamInfo record;
        record.binSize = 2000;
        view.prepareStart(record);
        if (c.logY) view.setLogY(true);
        // The status arrives before the log is connected, so the log counts only the signals
        // emitted by the draw itself.
        if (c.statusXMax > 0) view.onT1StatusSlot(statusOf(10, c.statusXMax, 1000, 1));
        SignalLog log(view);
        // The third argument is the graph index, as BinsAndTimeAt16ps confirms by reading graph(2)
        // after passing 2, and the last one is the peak count. Here that is 2000 bins of
        // background 3 with a peak of 1000 at bin 10.
        view.onDrawPictureSlot(variantOf(histogram(2000, 10, 1000)), 0, 0, 1000);
        const QCPRange x = view.plot()->xAxis->range();
        const QCPRange y = view.plot()->yAxis->range();
        EXPECT_NEAR(x.lower, c.wantX.lower, 1e-9) << c.name;
        EXPECT_NEAR(x.upper, c.wantX.upper, 1e-9) << c.name;
        EXPECT_NEAR(y.lower, c.wantY.lower, 1e-9) << c.name;
        EXPECT_NEAR(y.upper, c.wantY.upper, 1e-9) << c.name;
        ASSERT_EQ(log.x.size(), c.xSignal ? 1 : 0) << c.name;
        if (c.xSignal) {
            EXPECT_EQ(log.x[0].lower, 0);
            EXPECT_NEAR(log.x[0].upper, c.signalXUpper, 1e-9) << c.name;
            EXPECT_FALSE(log.x[0].fromUser);
        }
        ASSERT_EQ(log.y.size(), c.yAuto ? 1 : 0) << c.name;
        if (c.yAuto) {
            EXPECT_EQ(log.y[0].lower, 0u);
            EXPECT_EQ(log.y[0].upper, c.signalYUpper) << c.name;
            EXPECT_FALSE(log.y[0].fromUser);
        }
    }
}

TEST(T1ShowCurve, BinsAndTimeAt16ps) {
    T1ShowCurve view(device(4, 1, 4));
    view.setBinResolution(16);
    view.setXUnitMode(1);
    TaskParamInfo record;
    // With 2001 bins, bin 1000 lies inside the data, and the checks below read its key and value.
    record.binSize = 2001;
    view.prepareStart(record);
    EXPECT_EQ(view.plot()->xAxis->label(), QString("单位：Num"));
    EXPECT_EQ(view.plot()->xAxis->numberPrecision(), 0);
    view.onDrawPictureSlot(variantOf(histogram(2001, 1000, 400)), 0, 2, 400);
    const QCPGraph* graph = view.plot()->graph(2);
    ASSERT_EQ(graph->dataCount(), 2001);
    // In bin mode, a point's key is its bin index.
    EXPECT_EQ(graph->data()->at(1000)->key, 1000.0);

    // Bins 0..1000 at 16 ps are 0..16 ns.
    SignalLog log(view);
    // Fixed x ends given in bins must be converted when the unit switches to time: 1000 bins × 16
    // ps = 16000 ps = 16 ns. The SigXMax sent for it carries fromUser true because the ends came
    // from explicit settings.
    view.setXAuto(false);
    view.setXMin(0);
    view.setXMax(1000);
    view.setXUnitMode(2);
    view.showByTime(true);
    EXPECT_EQ(view.plot()->xAxis->label(), QString("单位：ns"));
    EXPECT_EQ(view.plot()->xAxis->numberPrecision(), 3);
    EXPECT_NEAR(view.plot()->xAxis->range().lower, 0, 1e-12);
    EXPECT_NEAR(view.plot()->xAxis->range().upper, 16, 1e-12);
    ASSERT_FALSE(log.x.isEmpty());
    EXPECT_NEAR(log.x.last().upper, 16, 1e-12);
    EXPECT_TRUE(log.x.last().fromUser);
    ASSERT_EQ(graph->dataCount(), 2001);
    // Switching to time rescales only the keys, so bin 1000 moves to 16.0 ns and its count of 400
    // stays.
    EXPECT_DOUBLE_EQ(graph->data()->at(1000)->key, 16.0);
    EXPECT_DOUBLE_EQ(graph->data()->at(1000)->value, 400.0);

    // And back: 0..16 ns are bins 0..1000.
    view.setXMin(0);
    // Converting back divides by the bin width: 16 ns / 0.016 ns = 1000 bins.
    view.setXMax(16);
    view.setXUnitMode(1);
    view.showByNum(true);
    EXPECT_EQ(view.plot()->xAxis->label(), QString("单位：Num"));
    EXPECT_NEAR(view.plot()->xAxis->range().upper, 1000, 1e-9);
    EXPECT_NEAR(log.x.last().upper, 1000, 1e-9);
    EXPECT_EQ(graph->data()->at(1000)->key, 1000.0);

    // With the x axis automatic, the ends come from the latest status.
    view.setXAuto(true);
    // With the status ending x at bin 1500, time mode gives 1500 × 0.016 = 24 ns and bin mode
    // gives 1500 back.
    view.onT1StatusSlot(statusOf(1000, 1500, 400, 3));
    view.showByTime(true);
    EXPECT_NEAR(view.plot()->xAxis->range().upper, 24.0, 1e-12);
    EXPECT_NEAR(log.x.last().upper, 24.0, 1e-12);
    view.showByNum(true);
    EXPECT_NEAR(view.plot()->xAxis->range().upper, 1500, 1e-12);

    // A switch that is off only sets the number format.
    const int before = log.x.size();
    // Passing false sends no SigXMax and leaves the keys as bin indices, but the axis label does
    // change to ns.
    view.showByTime(false);
    EXPECT_EQ(log.x.size(), before);
    EXPECT_EQ(view.plot()->xAxis->label(), QString("单位：ns"));
    EXPECT_EQ(graph->data()->at(1000)->key, 1000.0);
}

// A two-board VN3820 lists A_CH1 and B_CH1 at the same position of their
// boards' lists; after a unit switch both histograms are drawn again.
TEST(T1ShowCurve, UnitSwitchRedrawsEveryGraphOfBothBoards) {
    T1ShowCurve view(device(0x3820, 2, 8));
    view.setBinResolution(16);
    TaskParamInfo record;
    record.binSize = 40;
    view.prepareStart(record);
    // Graph 8 is B_CH1, because board B's channels follow board A's eight graphs. Graph 1 is never
    // drawn.
    view.onDrawPictureSlot(variantOf(histogram(40, 5, 50)), 0, 0, 50);   // A_CH1
    view.onDrawPictureSlot(variantOf(histogram(40, 9, 70)), 0, 8, 70);   // B_CH1
    view.onDrawPictureSlot(variantOf(histogram(40, 11, 90)), 1, 9, 90);  // B_CH2
    // Bins, then time, then bins again, so a second switch in the same direction is covered as
    // well.
    for (const bool time : {false, true, false}) {
        SCOPED_TRACE(time ? "time" : "bins");
        if (time) {
            view.showByTime(true);
        } else {
            view.showByNum(true);
        }
        // Only the values at each peak bin are compared, because the keys change with the unit
        // while the counts must not.
        for (const auto& [graph, peakBin, peak] : {std::tuple{0, 5, 50.0}, {8, 9, 70.0}, {9, 11, 90.0}}) {
            const QCPGraph* g = view.plot()->graph(graph);
            ASSERT_EQ(g->dataCount(), 40) << "graph " << graph;
            EXPECT_DOUBLE_EQ(g->data()->at(peakBin)->value, peak) << "graph " << graph;
        }
        // An undrawn graph must stay empty through every switch and not pick up another graph's
        // data.
        EXPECT_EQ(view.plot()->graph(1)->dataCount(), 0);
    }
}

TEST(T1ShowCurve, LogAndLinearCountsReplotAtOnce) {
    T1ShowCurve view(device(22, 1, 16));
    int replots = 0;
    // Counts every finished replot, so each call below can be checked to replot exactly once, or
    // not at all.
    QObject::connect(view.plot(), &QCustomPlot::afterReplot, [&replots] { ++replots; });
    view.setYMin(10);
    view.setYMax(5000);
    view.setLogY(true);
    EXPECT_EQ(replots, 1);
    QCPAxis* y = view.plot()->yAxis;
    EXPECT_EQ(y->scaleType(), QCPAxis::stLogarithmic);
    auto log = y->ticker().dynamicCast<QCPAxisTickerLog>();
    ASSERT_FALSE(log.isNull());
    EXPECT_EQ(log->logBase(), 10);
    EXPECT_EQ(view.plot()->xAxis->labelColor(), QColor(Qt::blue));
    EXPECT_FALSE(y->grid()->subGridVisible());
    // From the set y ends of 10..5000, log mode shows 0.1 to 50000, which is ten times the set
    // maximum.
    EXPECT_EQ(y->range(), QCPRange(0.1, 50000));

    view.setLinearY(true);
    EXPECT_EQ(replots, 2);
    EXPECT_EQ(y->scaleType(), QCPAxis::stLinear);
    EXPECT_TRUE(y->ticker().dynamicCast<QCPAxisTickerLog>().isNull());
    EXPECT_EQ(y->ticker()->tickCount(), 11);
    // Linear mode goes back to the y ends set earlier, with an 11-tick linear ticker instead of
    // the log ticker.
    EXPECT_EQ(y->range(), QCPRange(10, 5000));

    view.setLogY(false);
    view.setLinearY(false);
    // Passing false to either switch changes nothing and does not replot.
    EXPECT_EQ(replots, 2);
    EXPECT_EQ(y->scaleType(), QCPAxis::stLinear);

    view.setXRange(3, 30);
    view.setYRange(4, 40);
    // Each explicit range call replots once, taking the count from 2 to 4.
    EXPECT_EQ(replots, 4);
    EXPECT_EQ(view.plot()->xAxis->range(), QCPRange(3, 30));
    EXPECT_EQ(y->range(), QCPRange(4, 40));
}

struct SmoothCase {
    int type;
    int resolution;
    int mode;
};

TEST(T1ShowCurve, SmoothModePerModelAndResolution) {
    // In these cases, types 22, 1, 4 and 8 expect mode 1 below 32 ps and mode 2 at 32 ps and above
    // (22 gives 1 at 31 ps and 2 at 32 ps). The other types expect 0 at every resolution listed.
    const SmoothCase cases[] = {{22, 1, 1},      {22, 16, 1},     {22, 31, 1},     {22, 32, 2},
                                {1, 64, 2},      {4, 4, 1},       {8, 100, 2},     {0x5040, 16, 0},
                                {0x5080, 64, 0}, {0x3820, 16, 0}, {0x5010, 100, 0}};
    for (const SmoothCase& c : cases) {
        // One board with one channel, so graph 0 exists for every type, including those whose mode
        // is 0.
        T1ShowCurve view(device(c.type, 1, 1));
        view.setBinResolution(c.resolution);
        TaskParamInfo record;
        record.binSize = 100;
        view.prepareStart(record);
        view.onDrawPictureSlot(variantOf(histogram(100, 50, 20)), 0, 0, 20);
        auto* graph = dynamic_cast<SmoothLineGraph*>(view.plot()->graph(0));
        ASSERT_NE(graph, nullptr);
        EXPECT_EQ(graph->smoothMode(), c.mode) << "type " << c.type << " at " << c.resolution << " ps";
    }
}

// The fixed picture, checked by its pixels: each channel's peak is drawn in
// that channel's colour where its highest count lies, and the plot shows
// its background where every histogram is down at its flat background.
TEST(T1ShowCurve, FixedPictureShowsEachPeakInItsChannelColour) {
    T1ShowCurve view(t1picture::device());
    view.resize(1000, 750);
    view.show();
    t1picture::draw(view);
    CustomPlotZoom* plot = view.plot();
    plot->replot();  // the latest data, whatever the redraw limiter still holds back
    // The grab is in the plot widget's own coordinates, which are the same ones coordToPixel and
    // the axis rect use below.
    const QImage image = plot->grab().toImage();
    ASSERT_EQ(plot->graphCount(), t1picture::kChannels);
    // Every peak pixel and sampled column must fall inside this rectangle, or the pixel checks
    // would be reading axis labels or margins.
    const QRect area = plot->axisRect()->rect();

    // The largest difference over the red, green and blue channels. For example, (10, 20, 30)
    // against (0, 0, 0) gives 30.
    const auto distance = [](QColor a, QColor b) {
        return std::max(
            {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    };
    for (int ch = 0; ch < t1picture::kChannels; ++ch) {
        SCOPED_TRACE(ch);
        const QCPGraphDataContainer& data = *plot->graph(ch)->data();
        // The strict comparison keeps the earliest bin when several bins tie for the highest
        // count.
        auto top = data.constBegin();
        for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
            if (it->value > top->value) top = it;
        }
        const int x = int(std::lround(plot->xAxis->coordToPixel(top->key)));
        const int y = int(std::lround(plot->yAxis->coordToPixel(top->value)));
        ASSERT_TRUE(area.contains(x, y)) << x << ", " << y;
        // The closest colour within a few pixels of the peak: the line is
        // smoothed and antialiased.
        int closest = 255;
        // Searches a 9 by 9 pixel window centred on the peak, because the smoothed curve can pass
        // a few pixels away from the exact data point.
        for (int dx = -4; dx <= 4; ++dx) {
            for (int dy = -4; dy <= 4; ++dy) {
                closest = std::min(closest, distance(image.pixelColor(x + dx, y + dy), channelColour(ch)));
            }
        }
        // Each channel may differ from its palette colour by at most 24 in any channel, which
        // leaves room for antialiasing blending the line with the white background.
        EXPECT_LE(closest, 24) << "no pixel of the channel's colour at its peak (" << x << ", " << y << ")";
    }

    // Before the first peak and after every curve has decayed, the upper
    // three quarters of the plot are background, grid lines aside.
    const auto onGrid = [](const QCPAxis* axis, int pixel) {
        for (const double tick : axis->tickVector()) {
            if (std::abs(axis->coordToPixel(tick) - pixel) < 2) return true;
        }
        return false;
    };
    const QColor background(Qt::white);  // the plot's own background
    const QCPGraphDataContainer& first = *plot->graph(0)->data();
    // The bin spacing is taken from the first two keys, so the positions below come out right
    // whatever unit the keys are in.
    const double binWidth = first.at(1)->key - first.at(0)->key;
    int checked = 0;
    for (const int bin : {100, 300, 500, 3500, 3800, 4000}) {
        // Column for bin n is the first key plus n bin widths.
        const int x = int(std::lround(plot->xAxis->coordToPixel(first.at(0)->key + bin * binWidth)));
        ASSERT_TRUE(area.contains(x, area.center().y())) << "bin " << bin;
        if (onGrid(plot->xAxis, x)) continue;
        // Samples every fifth row, from 2 pixels below the top down to three quarters of the
        // height. The lower quarter is excluded, where the flat background of the curves can be
        // drawn.
        for (int y = area.top() + 2; y < area.top() + area.height() * 3 / 4; y += 5) {
            if (onGrid(plot->yAxis, y)) continue;
            EXPECT_EQ(image.pixelColor(x, y), background)
                << "bin " << bin << " at (" << x << ", " << y << ")";
            ++checked;
        }
    }
    // Guards against the grid skips leaving too few samples: with six columns, a plot a few
    // hundred pixels tall gives well over 300 checked pixels.
    EXPECT_GT(checked, 300);
}

}  // namespace
