// The count-rate monitor against the fake export table: one poll reads every
// selected channel's cached count and adds a point per non-zero count at the
// wall-clock time since the start; the plot scrolls over the history window.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <map>
#include <vector>

#include "AppTestSupport.h"
#include "FakeKvtm.h"
#include "app/core/DevInfo.h"
#include "app/views/monitor/StrengthMonitor.h"
#include "app/views/plot/ChannelPalette.h"

using plrn::test::FakeKvtm;

namespace {

// Only the four fields that the monitor reads are set; the rest keep DevInfo's defaults. Passing
// valid = false lets a test check that invalid records are passed over.
DevInfo record(int type, int boards, int channels, bool valid = true) {
    DevInfo d;
    d.devType = type;
    d.boardCount = boards;
    d.channelCount = channels;
    d.valid = valid;
    return d;
}

class CountMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        fake.install();
        devInfoList.clear();
        // Board b, channel c reads counts[{b, c}]; any other channel 0.
        FAKE_ON(fake, GetSignalStatus, [this](unsigned, unsigned b, unsigned c, int* sync, int* stop) {
            // A non-zero status entry becomes the call's return value and leaves sync and stop
            // unwritten, which stands for a read the library refused.
            auto it = status.find({int(b), int(c)});
            if (it != status.end() && it->second != 0) return it->second;
            auto count = counts.find({int(b), int(c)});
            *sync = 1;
            *stop = count == counts.end() ? 0 : count->second;
            return 0;
        });
    }
    void TearDown() override {
        devInfoList.clear();
        // The windows' thread never calls the library.
        EXPECT_EQ(fake.callsOnGuiThread(), std::vector<std::string>{});
    }

    // A monitor whose clock and polls the test drives (milliseconds since
    // the start): its own timer never polls in between.
    std::unique_ptr<StrengthMonitor> make(const DevInfo& device) {
        auto monitor = std::make_unique<StrengthMonitor>(QList<DevInfo>{device});
        monitor->setClock([this] { return nowMs; });
        monitor->setOwnTimer(false);
        // Every range the monitor announces is kept in order for later checks. Each one must come
        // from automatic scaling, never from the user.
        QObject::connect(monitor.get(), &StrengthMonitor::SigYMax,
                         [this](qulonglong lower, qulonglong upper, bool user) {
                             yMax.push_back({lower, upper});
                             EXPECT_FALSE(user);
                         });
        return monitor;
    }
    // One poll at that time, its answer drawn.
    void pollAt(StrengthMonitor& monitor, qint64 ms) {
        nowMs = ms;
        monitor.realtimeDataSlot();
        EXPECT_TRUE(plrn::test::settleDeviceCalls());
    }
    static QCPRange xRange(StrengthMonitor& m) { return m.plot()->xAxis->range(); }
    static void expectX(StrengthMonitor& m, double lower, double upper) {
        EXPECT_NEAR(xRange(m).lower, lower, 1e-9);
        EXPECT_NEAR(xRange(m).upper, upper, 1e-9);
    }
    static std::vector<double> keys(StrengthMonitor& m, int graph) {
        std::vector<double> out;
        // The keys are the x coordinates in seconds, in the order the graph holds its points.
        for (const QCPGraphData& point : *m.plot()->graph(graph)->data()) out.push_back(point.key);
        return out;
    }

    // counts and status are keyed by (board, channel) as the library is asked, not by graph row.
    FakeKvtm& fake = FakeKvtm::instance();
    std::map<std::pair<int, int>, int> counts;
    std::map<std::pair<int, int>, int> status;
    std::vector<std::pair<qulonglong, qulonglong>> yMax;
    // The clock starts at 0, so a poll at 200 ms plots at x = 0.2.
    qint64 nowMs = 0;
};

TEST_F(CountMonitor, BuildsOneGraphPerChannelFromTheLastValidRecord) {
    struct Case {
        DevInfo device;
        int graphs;
    };
    // The graph count is boards × channels in every case, for example 2 × 8 = 16 for the two-board
    // 0x3820 record.
    for (const Case& c : {Case{record(0x5040, 1, 4), 4}, Case{record(22, 1, 16), 16},
                          Case{record(0x3820, 1, 8), 8}, Case{record(0x3820, 2, 8), 16}}) {
        auto monitor = make(c.device);
        EXPECT_EQ(monitor->plot()->graphCount(), c.graphs) << std::hex << c.device.devType;
    }
    // The third record is marked invalid, so the second one, with 8 channels, decides the device
    // and the number of graphs.
    StrengthMonitor monitor({record(22, 1, 16), record(0x5080, 1, 8), record(0x5040, 1, 4, false)});
    EXPECT_EQ(monitor.device().devType, 0x5080) << "the last valid record";
    EXPECT_EQ(monitor.plot()->graphCount(), 8);
    // Each graph takes its channel's palette colour, here channel 3's, with a pen 5 pixels wide.
    const QPen pen = monitor.plot()->graph(3)->pen();
    EXPECT_EQ(pen.color(), channelColour(3));
    EXPECT_EQ(pen.width(), 5);
    EXPECT_EQ(monitor.objectName(), QStringLiteral("StrengthMonitor"));
    EXPECT_EQ(monitor.windowTitle(), QStringLiteral("强度监测"));
    EXPECT_EQ(monitor.size(), QSize(755, 750));
    EXPECT_EQ(monitor.plot()->xAxis->label(), QStringLiteral("单位：s"));
    EXPECT_EQ(monitor.plot()->yAxis->label(), QStringLiteral("计数"));
    EXPECT_EQ(xRange(monitor), QCPRange(0, 10));
    EXPECT_EQ(monitor.plot()->yAxis->range(), QCPRange(0, 10));
}

TEST_F(CountMonitor, ScrollsOverTheHistoryWindowAtWallClockTime) {
    auto monitor = make(record(0x5040, 1, 4));
    // Board 0, channel 1 is plotted on graph 1, so the points are read from keys(..., 1).
    monitor->setChannelMap({{0, {1}}});
    counts[{0, 1}] = 50;
    monitor->start();
    EXPECT_TRUE(monitor->isPolling());
    // Polls 200 ms apart: the x coordinate is the time since the start in s.
    for (qint64 ms = 200; ms <= 9800; ms += 200) pollAt(*monitor, ms);
    expectX(*monitor, 0, 10);  // the start's range until 10 s
    EXPECT_DOUBLE_EQ(keys(*monitor, 1).back(), 9.8);
    // At exactly 10 s the range has not moved yet; it only scrolls once the time passes the 10 s
    // history.
    pollAt(*monitor, 10000);
    expectX(*monitor, 0, 10);
    // The range then ends at the poll time: 10.25 − 10 = 0.25 to 10.25.
    pollAt(*monitor, 10250);
    expectX(*monitor, 0.25, 10.25);
    pollAt(*monitor, 12400);
    expectX(*monitor, 2.4, 12.4);
    // The window starts at 2.4 s, and points are dropped only below its whole second, 2. So the
    // 2.0 s point is kept and 1.8 s is not.
    EXPECT_DOUBLE_EQ(keys(*monitor, 1).front(), 2.0) << "points before whole second 2 are dropped";

    // A shorter history and its ticks; the next poll scrolls in the new window.
    monitor->applyHistoryLength(15);
    expectX(*monitor, 0, 15);
    EXPECT_EQ(monitor->plot()->xAxis->ticker()->tickCount(), 15);
    monitor->applyHistoryLength(60);
    expectX(*monitor, 0, 60);
    EXPECT_EQ(monitor->plot()->xAxis->ticker()->tickCount(), 40);
    // setHistoryLength changes nothing until the next poll, which then shows the last 5 s: 12.6 −
    // 5 = 7.6 to 12.6.
    monitor->setHistoryLength(5);
    pollAt(*monitor, 12600);
    expectX(*monitor, 7.6, 12.6);

    monitor->stop();
    EXPECT_FALSE(monitor->isPolling());
    EXPECT_FALSE(keys(*monitor, 1).empty()) << "the traces stay";
    // The restart range uses the applied 60 s, not the 5 s given later through setHistoryLength.
    monitor->start();
    EXPECT_TRUE(keys(*monitor, 1).empty()) << "a new start clears them";
    expectX(*monitor, 0, 60);  // from 0 to the applied history
}

TEST_F(CountMonitor, ZerosAndFailuresLeaveGapsAndTheRangeFollowsTheLargestCount) {
    auto monitor = make(record(0x5080, 1, 8));
    // Channel 20 is past the 8 channels of this model, so it has no graph and is never read.
    monitor->setChannelMap({{0, {0, 2, 20}}});
    monitor->start();
    counts[{0, 0}] = 1000;
    counts[{0, 2}] = 0;
    pollAt(*monitor, 200);
    counts[{0, 0}] = 0;
    counts[{0, 2}] = 300;
    pollAt(*monitor, 400);
    // From now on, reads of channel 2 are refused with that status, so the 0.6 s poll adds nothing
    // to graph 2.
    status[{0, 2}] = 4116;
    counts[{0, 0}] = 400;
    pollAt(*monitor, 600);

    EXPECT_EQ(keys(*monitor, 0), (std::vector<double>{0.2, 0.6})) << "no point for the zero at 0.4 s";
    EXPECT_EQ(keys(*monitor, 2), (std::vector<double>{0.4})) << "a refused read adds nothing";
    EXPECT_EQ(monitor->maximumCount(), 1000u);
    // With automatic scaling, the largest count so far, 1000, gives an upper bound of 1100, while
    // the announced range stays (0, 1000).
    EXPECT_EQ(monitor->plot()->yAxis->range(), QCPRange(0, 1100));
    ASSERT_FALSE(yMax.empty());
    EXPECT_EQ(yMax.back(), (std::pair<qulonglong, qulonglong>{0, 1000}));
    // Two read channels over three polls make six reads.
    EXPECT_EQ(fake.count("GetSignalStatus"), 6) << "channel 20 has no graph and is not read";

    // With automatic scaling off, the next poll uses the set bounds and no longer follows the
    // counts.
    monitor->setYAuto(false);
    monitor->setYMin(5);
    monitor->setYMax(500);
    pollAt(*monitor, 800);
    EXPECT_EQ(monitor->plot()->yAxis->range(), QCPRange(5, 500));

    monitor->start();
    EXPECT_EQ(monitor->maximumCount(), 1000u) << "kept across starts";
    // An explicit range also moves the tick origin to its lower bound.
    monitor->setYRange(10, 90, true);
    EXPECT_EQ(monitor->plot()->yAxis->range(), QCPRange(10, 90));
    EXPECT_EQ(monitor->plot()->yAxis->ticker()->tickOrigin(), 10);
}

TEST_F(CountMonitor, Vn3820RowsFromEightReadTheSecondBoardsChannel) {
    auto monitor = make(record(0x3820, 2, 8));
    // Row 13 lies on the second board: 13 − 8 = 5. The read is board 1, channel 5, and the point
    // goes on graph 13, not on graph 5.
    monitor->setChannelMap({{0, {2}}, {1, {13}}});
    counts[{0, 2}] = 7;
    counts[{1, 5}] = 9;
    monitor->start();
    // The call log is cleared after the start so that only this poll's calls are compared. The
    // poll ends with the connection check on device 0.
    fake.clearCalls();
    pollAt(*monitor, 200);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"GetSignalStatus(0,0,2,*,*)",
                                                      "GetSignalStatus(0,1,5,*,*)", "DevConnected(0)"}));
    EXPECT_EQ(keys(*monitor, 13), (std::vector<double>{0.2})) << "plotted on graph 13";
    EXPECT_TRUE(keys(*monitor, 5).empty());
}

// A poll that finds the instrument no longer connected draws what it read,
// stops the monitor and says so once.
TEST_F(CountMonitor, AnInstrumentNoLongerConnectedEndsThePolling) {
    auto monitor = make(record(0x5040, 1, 4));
    monitor->setChannelMap({{0, {1}}});
    counts[{0, 1}] = 50;
    int lost = 0;
    QObject::connect(monitor.get(), &StrengthMonitor::InstrumentLost, [&] { ++lost; });
    monitor->start();
    pollAt(*monitor, 200);
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(monitor->isPolling());
    // From here, the connection check answers 0, and the monitor takes that as the instrument
    // being gone.
    fake.script("DevConnected", {0});
    pollAt(*monitor, 400);
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(monitor->isPolling());
    EXPECT_EQ(keys(*monitor, 1), (std::vector<double>{0.2, 0.4}));
    // Once stopped, a poll neither adds a point nor emits InstrumentLost again.
    pollAt(*monitor, 600);
    EXPECT_EQ(lost, 1) << "a stopped monitor draws and says nothing";
    EXPECT_EQ(keys(*monitor, 1), (std::vector<double>{0.2, 0.4}));
}

}  // namespace
