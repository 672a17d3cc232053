// Rendering of the smooth-line graph against the plot library's own graph:
// identical wherever the smooth mode plays no part, a smooth line through
// the points where it does, and fills that close along the base line.
#include <gtest/gtest.h>

#include <QImage>
#include <memory>

#include "app/views/plot/SmoothLineGraph.h"

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 300;

struct GraphSetup {
    const char* name;
    QCPGraph::LineStyle style;
    bool brush;
    bool pen;
    bool channelFill;
    bool scatter;
    int mode;
};

const QVector<double> kKeys = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
const QVector<double> kValues = {2, 8, 3, 9, 1, 7, 7, 2, 6, 4};
const QVector<double> kLowValues = {0.5, 1, 0.2, 2, 0.1, 0.5, 1.5, 0.4, 1, 0.3};

void configure(QCPGraph* graph, const GraphSetup& s, QCPGraph* other) {
    graph->setData(kKeys, kValues, true);
    graph->setLineStyle(s.style);
    graph->setPen(s.pen ? QPen(QColor(200, 30, 30), 1) : QPen(Qt::NoPen));
    if (s.brush) graph->setBrush(QColor(30, 90, 200, 120));
    if (s.scatter) graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 6));
    if (s.channelFill) graph->setChannelFillGraph(other);
    graph->setAntialiased(false);
    graph->setAntialiasedFill(false);
}

// Renders one graph (and, for a channel fill, the graph it fills towards);
// `smooth` picks the smooth-line graph in mode `s.mode` or the library's own.
QImage render(const GraphSetup& s, bool smooth) {
    QCustomPlot plot;
    plot.resize(kWidth, kHeight);
    plot.xAxis->setRange(-0.5, 9.5);
    plot.yAxis->setRange(-1, 10);
    plot.xAxis->grid()->setVisible(false);
    plot.yAxis->grid()->setVisible(false);
    QCPGraph* other = nullptr;
    if (s.channelFill) {
        other = plot.addGraph();
        other->setData(kKeys, kLowValues, true);
        other->setPen(QPen(Qt::NoPen));
    }
    QCPGraph* graph;
    if (smooth) {
        auto* g = new SmoothLineGraph(plot.xAxis, plot.yAxis);
        g->setSmoothMode(s.mode);
        graph = g;
    } else {
        graph = new QCPGraph(plot.xAxis, plot.yAxis);
    }
    configure(graph, s, other);
    return plot.toPixmap(kWidth, kHeight).toImage().convertToFormat(QImage::Format_RGB32);
}

QPoint pixelOf(double key, double value) {
    // Same axes as render(): map through an equally laid out plot.
    static std::unique_ptr<QCustomPlot> plot = [] {
        auto p = std::make_unique<QCustomPlot>();
        p->resize(kWidth, kHeight);
        p->xAxis->setRange(-0.5, 9.5);
        p->yAxis->setRange(-1, 10);
        p->toPixmap(kWidth, kHeight);
        return p;
    }();
    return QPoint(qRound(plot->xAxis->coordToPixel(key)), qRound(plot->yAxis->coordToPixel(value)));
}

TEST(SmoothLineGraph, IdenticalToLibraryGraphWhereSmoothModePlaysNoPart) {
    const GraphSetup cases[] = {
        {"line mode 0", QCPGraph::lsLine, false, true, false, false, 0},
        {"line with fill and scatters, mode 0", QCPGraph::lsLine, true, true, false, true, 0},
        {"fill alone, mode 0", QCPGraph::lsLine, true, false, false, false, 0},
        {"step left, mode 1", QCPGraph::lsStepLeft, false, true, false, false, 1},
        {"step right, mode 2", QCPGraph::lsStepRight, false, true, false, true, 2},
        {"step centre, mode 1", QCPGraph::lsStepCenter, false, true, false, false, 1},
        {"no line, scatters, mode 1", QCPGraph::lsNone, false, true, false, true, 1},
        {"impulse with brush, mode 1", QCPGraph::lsImpulse, true, true, false, false, 1},
        {"impulse with brush, mode 2", QCPGraph::lsImpulse, true, true, false, false, 2},
        {"channel fill, mode 1", QCPGraph::lsLine, true, false, true, false, 1},
        {"channel fill, mode 2", QCPGraph::lsStepLeft, true, false, true, false, 2},
        {"line without pen, mode 1", QCPGraph::lsLine, false, false, false, false, 1},
    };
    for (const GraphSetup& s : cases) {
        const QImage stock = render(s, false);
        const QImage smooth = render(s, true);
        EXPECT_TRUE(stock == smooth) << s.name;
    }
}

TEST(SmoothLineGraph, SmoothModesChangeThePlainLine) {
    for (int mode : {1, 2}) {
        const GraphSetup s = {"line", QCPGraph::lsLine, false, true, false, false, mode};
        const QImage stock = render(s, false);
        const QImage smooth = render(s, true);
        EXPECT_FALSE(stock == smooth) << "mode " << mode;
        // The curve still passes through every data point.
        for (int i = 0; i < kKeys.size(); ++i) {
            const QPoint p = pixelOf(kKeys[i], kValues[i]);
            bool hit = false;
            for (int dx = -1; dx <= 1 && !hit; ++dx) {
                for (int dy = -1; dy <= 1 && !hit; ++dy) {
                    hit = smooth.pixel(p + QPoint(dx, dy)) == QColor(200, 30, 30).rgb();
                }
            }
            EXPECT_TRUE(hit) << "mode " << mode << " point " << i;
        }
    }
}

TEST(SmoothLineGraph, FillsCloseAlongTheBaseLine) {
    const QRgb background = QColor(Qt::white).rgb();
    for (int mode : {1, 2}) {
        const GraphSetup filled = {"fill", QCPGraph::lsLine, true, false, false, false, mode};
        const QImage image = render(filled, true);
        EXPECT_FALSE(image == render(filled, false)) << "mode " << mode;  // follows the curve
        // Inside: just above the zero line between two points, and halfway
        // up under the peak at x = 3 (value 9).
        EXPECT_NE(image.pixel(pixelOf(2.5, 0.3)), background) << "mode " << mode;
        EXPECT_NE(image.pixel(pixelOf(3, 4.5)), background) << "mode " << mode;
        // Outside: above the curve, and below the base line.
        EXPECT_EQ(image.pixel(pixelOf(3, 9.7)), background) << "mode " << mode;
        EXPECT_EQ(image.pixel(pixelOf(3, -0.6)), background) << "mode " << mode;

        const GraphSetup bare = {"no brush", QCPGraph::lsLine, false, false, false, false, mode};
        EXPECT_EQ(render(bare, true).pixel(pixelOf(3, 4.5)), background) << "mode " << mode;
    }
    // An impulse graph draws no fill in any mode.
    for (int mode : {0, 1, 2}) {
        const GraphSetup impulse = {"impulse", QCPGraph::lsImpulse, true, true, false, false, mode};
        EXPECT_EQ(render(impulse, true).pixel(pixelOf(2.5, 0.5)), background) << "mode " << mode;
    }
}

}  // namespace
