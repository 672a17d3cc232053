// Redraw of the T1 histogram plot with 16 graphs of 65,536 bins, in the
// plain and both smooth modes, against painting the same points as plain
// polylines with QPainter on an image of the same size; and the spline's
// control points for 10^6 points against copying the points into two new
// lists of the same size. Wall-clock, repeated; min / median / max per case.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/views/plot/CustomPlotZoom.h"
#include "app/views/plot/SmoothCurve.h"
#include "app/views/plot/SmoothLineGraph.h"

namespace {

constexpr int kGraphs = 16;
constexpr int kBins = 65536;
constexpr int kWidth = 1600;
constexpr int kHeight = 900;
constexpr int kSmoothPoints = 1000000;

// Histograms as a T1 run shows them: a decaying peak per channel over a
// flat background, with counting noise.
const std::vector<QVector<double>>& histograms() {
    static const std::vector<QVector<double>> h = [] {
        std::vector<QVector<double>> out;
        std::mt19937 rng(99);
        for (int g = 0; g < kGraphs; ++g) {
            QVector<double> v(kBins);
            const double peak = 2000 + 1500 * g;
            for (int i = 0; i < kBins; ++i) {
                const double mean =
                    20 + (i >= peak ? 5000.0 * (1 + g) * std::exp(-(i - peak) / (800.0 + 100 * g)) : 0.0);
                std::poisson_distribution<int> counts(mean);
                v[i] = counts(rng);
            }
            out.push_back(v);
        }
        return out;
    }();
    return h;
}

const QVector<double>& keys() {
    static const QVector<double> k = [] {
        QVector<double> out(kBins);
        for (int i = 0; i < kBins; ++i) out[i] = i;
        return out;
    }();
    return k;
}

const QColor kColours[kGraphs] = {{0, 89, 128},  {65, 105, 225}, {55, 55, 0},     {255, 170, 0},
                                  {255, 97, 0},  {64, 0, 64},    {112, 128, 108}, {0, 176, 80},
                                  {255, 0, 0},   {0, 255, 0},    {176, 48, 96},   {0, 0, 255},
                                  {255, 0, 255}, {0, 199, 140},  {30, 144, 255},  {153, 51, 250}};

// A shown plot set up as the T1 view sets up its graphs.
struct PlotFixture {
    CustomPlotZoom plot;
    explicit PlotFixture(int mode) {
        plot.resize(kWidth, kHeight);
        plot.show();
        for (int g = 0; g < kGraphs; ++g) {
            auto* graph = new SmoothLineGraph(plot.xAxis, plot.yAxis);
            graph->setAntialiased(false);
            graph->setPen(QPen(kColours[g], 1));
            graph->setSmoothMode(mode);
            graph->setData(keys(), histograms()[g], true);
        }
        plot.xAxis->setRange(0, kBins);
        plot.yAxis->setRange(0, 90000);
        plot.replot();
    }
};

void BM_Replot(benchmark::State& state) {
    PlotFixture f(static_cast<int>(state.range(0)));
    for (auto _ : state) f.plot.replot(QCustomPlot::rpImmediateRefresh);
    state.SetLabel("mode " + std::to_string(state.range(0)));
}

// New data in every graph, then one replot: what the view does when a
// complete set of histograms has arrived.
void BM_UpdateAndReplot(benchmark::State& state) {
    PlotFixture f(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (int g = 0; g < kGraphs; ++g) f.plot.graph(g)->setData(keys(), histograms()[g], true);
        f.plot.replot(QCustomPlot::rpImmediateRefresh);
    }
    state.SetLabel("mode " + std::to_string(state.range(0)));
}

// The same points as polylines in pixel coordinates, painted with a 1 px
// cosmetic pen without antialiasing on an image of the plot's size.
void BM_QPainterPolylines(benchmark::State& state) {
    std::vector<QVector<QPointF>> lines;
    for (int g = 0; g < kGraphs; ++g) {
        QVector<QPointF> l(kBins);
        for (int i = 0; i < kBins; ++i) {
            l[i] = QPointF(60 + i * (kWidth - 80.0) / kBins,
                           kHeight - 40 - histograms()[g][i] * (kHeight - 60.0) / 90000);
        }
        lines.push_back(l);
    }
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        for (int g = 0; g < kGraphs; ++g) {
            painter.setPen(QPen(kColours[g], 0));
            painter.drawPolyline(lines[g].constData(), lines[g].size());
        }
    }
}

QVector<QPointF> smoothInput() {
    QVector<QPointF> p(kSmoothPoints);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(0, 800);
    for (int i = 0; i < kSmoothPoints; ++i) p[i] = QPointF(i * 0.01, d(rng));
    return p;
}

void BM_ControlPoints(benchmark::State& state) {
    const QVector<QPointF> points = smoothInput();
    for (auto _ : state) {
        QVector<QPointF> first;
        QVector<QPointF> second;
        bezierControlPoints(points, first, second);
        benchmark::DoNotOptimize(first.constData());
        benchmark::DoNotOptimize(second.constData());
    }
}

// The same output as the control points (two new lists of n points),
// filled with copies of the input.
// The same into lists that keep their storage from one call to the next.
void BM_ControlPointsReused(benchmark::State& state) {
    const QVector<QPointF> points = smoothInput();
    QVector<QPointF> first;
    QVector<QPointF> second;
    for (auto _ : state) {
        first.clear();
        second.clear();
        bezierControlPoints(points, first, second);
        benchmark::DoNotOptimize(first.constData());
        benchmark::DoNotOptimize(second.constData());
    }
}

void BM_CopyPoints(benchmark::State& state) {
    const QVector<QPointF> points = smoothInput();
    for (auto _ : state) {
        QVector<QPointF> first;
        QVector<QPointF> second;
        first.reserve(points.size() - 1);
        second.reserve(points.size() - 1);
        for (int i = 0; i + 1 < points.size(); ++i) {
            first.append(points[i]);
            second.append(points[i + 1]);
        }
        benchmark::DoNotOptimize(first.constData());
        benchmark::DoNotOptimize(second.constData());
    }
}

// Keeps the wall-clock time per iteration of every repetition, by case.
class SpreadReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            // The name without its "/repeats:N" part.
            std::string name = r.benchmark_name();
            const size_t at = name.find("/repeats:");
            if (at != std::string::npos) name.erase(at, name.find('/', at + 1) - at);
            times[name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    struct Spread {
        double min = 0, median = 0, max = 0;
    };
    Spread spread(const std::string& name) const {
        auto it = times.find(name);
        if (it == times.end() || it->second.empty()) return {};
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return {v.front(), v[v.size() / 2], v.back()};
    }
    std::map<std::string, std::vector<double>> times;
};

}  // namespace

BENCHMARK(BM_QPainterPolylines)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_Replot)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_UpdateAndReplot)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->UseRealTime();
BENCHMARK(BM_CopyPoints)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_ControlPoints)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_ControlPointsReused)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    SpreadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto base = reporter.spread("BM_QPainterPolylines/real_time");
    std::printf(
        "\n16 graphs x 65,536 bins on a %d x %d plot, ms per replot (min / median / max), median ratio\n"
        "to QPainter painting the same 1,048,576 points as polylines (median %.2f ms):\n",
        kWidth, kHeight, base.median * 1e3);
    for (const char* what : {"BM_Replot", "BM_UpdateAndReplot"}) {
        for (int mode = 0; mode <= 2; ++mode) {
            const auto s = reporter.spread(std::string(what) + "/" + std::to_string(mode) + "/real_time");
            std::printf("  %-20s mode %d  %7.2f / %7.2f / %7.2f ms  ratio %.3f\n", what + 3, mode,
                        s.min * 1e3, s.median * 1e3, s.max * 1e3,
                        base.median > 0 ? s.median / base.median : 0.0);
        }
    }
    std::printf("  goal: a full replot under 40 ms (25 frames per second)\n");

    const auto copy = reporter.spread("BM_CopyPoints/real_time");
    const auto ctrl = reporter.spread("BM_ControlPoints/real_time");
    const auto reused = reporter.spread("BM_ControlPointsReused/real_time");
    const double perPoint = 1e9 / kSmoothPoints;
    auto row = [&](const char* what, const SpreadReporter::Spread& s) {
        std::printf("  %-28s %7.2f / %7.2f / %7.2f ns   ratio %.2f\n", what, s.min * perPoint,
                    s.median * perPoint, s.max * perPoint, copy.median > 0 ? s.median / copy.median : 0.0);
    };
    std::printf(
        "\nspline control points for 10^6 points, ns per point (min / median / max), median ratio\n"
        "to copying the points into two new lists of the same size:\n");
    row("copy baseline (new lists)", copy);
    row("control points (new lists)", ctrl);
    row("control points (kept lists)", reused);
    benchmark::Shutdown();
    return 0;
}
