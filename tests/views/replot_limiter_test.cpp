// The replot limiter coalesces a burst of requests into one replot at once
// and one when the interval has passed, and lets the plot show the latest
// data.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include "app/views/plot/ReplotLimiter.h"
#include "app/views/plot/SmoothLineGraph.h"

namespace {

TEST(ReplotLimiter, BurstGivesOneReplotNowAndOneLater) {
    QCustomPlot plot;
    plot.resize(300, 200);
    QCPGraph* graph = plot.addGraph();
    int replots = 0;
    QObject::connect(&plot, &QCustomPlot::afterReplot, [&replots] { ++replots; });
    ReplotLimiter limiter(&plot);
    qint64 now = 1000;
    limiter.setClock([&now] { return now; });

    for (int i = 0; i < 500; ++i) {
        graph->setData({0, 1}, {0, double(i)});
        limiter.request();
    }
    EXPECT_EQ(replots, 1);
    EXPECT_TRUE(limiter.pending());
    QTRY_COMPARE_WITH_TIMEOUT(replots, 2, 5000);
    EXPECT_FALSE(limiter.pending());

    // Once the interval has passed, a request replots at once.
    now += ReplotLimiter::kDefaultIntervalMs;
    limiter.request();
    EXPECT_EQ(replots, 3);
    EXPECT_FALSE(limiter.pending());

    // A replot from elsewhere also restarts the interval and takes the
    // pending one along.
    now += 5;
    limiter.request();
    EXPECT_TRUE(limiter.pending());
    plot.replot();
    EXPECT_FALSE(limiter.pending());
    EXPECT_EQ(replots, 4);
}

}  // namespace
