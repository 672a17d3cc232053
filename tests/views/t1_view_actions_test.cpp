// The T1 view in a run: zoom feedback and the restore choice, the read-outs
// of the status, saving the picture, channels without a graph, and data
// redraws limited to about 25 per second whatever the data rate.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <optional>

#include "app/views/plot/CustomPlotZoom.h"
#include "app/views/plot/ReplotLimiter.h"
#include "t1_view_support.h"

using plrn::test::ScopedEnv;
using plrn::test::ScopedPrompter;

namespace {

using namespace t1test;

// Looks up a radio button among the view's children by its object name; findChild gives null when
// no child has that name.
QRadioButton* radio(const T1ShowCurve& view, const char* name) { return view.findChild<QRadioButton*>(name); }
// The named line edit has to exist, since the result of findChild is used without a check.
QString text(const T1ShowCurve& view, const char* name) { return view.findChild<QLineEdit*>(name)->text(); }

// The y upper bounds in this test sit a tenth above a peak count: the last draw (peak 500) shows
// 550, while the restore uses the run's largest peak of 1000 and shows 1100.
TEST(T1ShowCurve, RestoreReturnsToTheLastDrawThenToTheLastChoice) {
    T1ShowCurve view(device(22, 1, 16));
    view.show();
    view.setBinResolution(16);
    view.setXUnitMode(1);
    TaskParamInfo record;
    record.binSize = 1000;
    view.prepareStart(record);
    view.onT1StatusSlot(statusOf(10, 900, 1000, 1));
    view.onDrawPictureSlot(variantOf(histogram(1000, 10, 1000)), 0, 0, 1000);
    view.onDrawPictureSlot(variantOf(histogram(1000, 20, 500)), 1, 1, 500);
    // The last draw shows [0, 550]; the restore keeps the largest upper
    // bound drawn since the run began.
    EXPECT_EQ(view.plot()->yAxis->range(), QCPRange(0, 550));

    // Clicking the Y choice sets zoom mode 2, the mode that the restore later hands back.
    radio(view, "radioButtonY")->click();
    EXPECT_EQ(view.plot()->zoomMode(), 2);
    // A zoomed range is set by hand so that the restore has a view to undo.
    view.setXRange(100, 200);
    view.setYRange(5, 50);

    // The log is created only now, so it records just the signals of the restore: one for x and
    // one for y, both marked as coming from the user.
    SignalLog log(view);
    radio(view, "radioButtonRestore")->click();
    EXPECT_EQ(view.plot()->xAxis->range(), QCPRange(0, 900));
    EXPECT_EQ(view.plot()->yAxis->range(), QCPRange(0, 1100));
    ASSERT_EQ(log.x.size(), 1);
    EXPECT_EQ(log.x[0].upper, 900);
    EXPECT_TRUE(log.x[0].fromUser);
    ASSERT_EQ(log.y.size(), 1);
    EXPECT_EQ(log.y[0].upper, 1100u);
    EXPECT_TRUE(log.y[0].fromUser);
    // While the restore shows, the zoom mode is 3 and the Restore button stays checked; the
    // earlier choice returns only later, through the running event loop.
    EXPECT_EQ(view.plot()->zoomMode(), 3);
    EXPECT_TRUE(radio(view, "radioButtonRestore")->isChecked());
    // The GUI keeps running meanwhile; then the Y choice comes back.
    QTRY_COMPARE_WITH_TIMEOUT(view.plot()->zoomMode(), 2, 5000);
    EXPECT_TRUE(radio(view, "radioButtonY")->isChecked());
    // Returning to the Y choice also brings back the arrow cursor.
    EXPECT_EQ(view.plot()->cursor().shape(), Qt::ArrowCursor);

    // The hand choice comes back with the x axis selected for panning.
    radio(view, "radioButtonHand")->click();
    // The hand choice is zoom mode 6, with the x axis selected and a pointing-hand cursor.
    EXPECT_EQ(view.plot()->zoomMode(), 6);
    EXPECT_EQ(view.plot()->xAxis->selectedParts(), QCPAxis::spAxis);
    EXPECT_EQ(view.plot()->cursor().shape(), Qt::PointingHandCursor);
    radio(view, "radioButtonRestore")->click();
    // The restore clears the axis selection, and the return to the hand choice selects the x axis
    // again.
    EXPECT_EQ(view.plot()->xAxis->selectedParts(), QCPAxis::spNone);
    QTRY_COMPARE_WITH_TIMEOUT(view.plot()->zoomMode(), 6, 5000);
    EXPECT_TRUE(radio(view, "radioButtonHand")->isChecked());
    EXPECT_EQ(view.plot()->xAxis->selectedParts(), QCPAxis::spAxis);

    // A choice made while the restore shows wins over the return.
    radio(view, "radioButtonRestore")->click();
    // Clicking XY during the restore sets mode 0 at once.
    radio(view, "radioButtonXY")->click();
    EXPECT_EQ(view.plot()->zoomMode(), 0);
    // After the wait, the mode is still 0, so a pending return did not override the newer choice.
    QTest::qWait(400);
    EXPECT_EQ(view.plot()->zoomMode(), 0);
    EXPECT_TRUE(radio(view, "radioButtonXY")->isChecked());
}

// The plot's update signals are emitted directly, with no mouse input, and the view still reports
// each one once, marked as from the user.
TEST(T1ShowCurve, ZoomFeedback) {
    T1ShowCurve view(device(22, 1, 16));
    SignalLog log(view);
    emit view.plot()->SigUpdateX(2.5, 7.5);
    emit view.plot()->SigUpdateY(3, 9);
    ASSERT_EQ(log.x.size(), 1);
    EXPECT_EQ(log.x[0].lower, 2.5);
    EXPECT_EQ(log.x[0].upper, 7.5);
    EXPECT_TRUE(log.x[0].fromUser);
    ASSERT_EQ(log.y.size(), 1);
    EXPECT_EQ(log.y[0].upper, 9u);
    EXPECT_TRUE(log.y[0].fromUser);
    // The zoomed x range is what a fixed axis shows next.
    view.setXAuto(false);
    view.setXUnitMode(1);
    TaskParamInfo record;
    record.binSize = 10;
    view.prepareStart(record);
    view.onDrawPictureSlot(variantOf(histogram(10, 1, 5)), 0, 0, 5);
    EXPECT_EQ(view.plot()->xAxis->range(), QCPRange(2.5, 7.5));
}

// peakTime is the expected text of peakBin times resolution, and count is the peak count grouped
// with commas.
struct StatusCase {
    int peakBin;
    int resolution;
    quint64 peakCount;
    int rounds;
    const char* peakTime;
    const char* count;
};

// The second case gives 1048576 × 4096 = 4294967296, and the third gives 1048575 × 8192 =
// 8589926400, so the product has to be wider than 32 bits.
TEST(T1ShowCurve, StatusReadouts) {
    const StatusCase cases[] = {
        {100, 16, 999, 1, "1600", "999"},
        {1048576, 4096, 1234567, 42, "4294967296", "1,234,567"},  // beyond 32 bits
        {1048575, 8192, 1000, 7, "8589926400", "1,000"},
        {0, 16, 0, 0, "0", "0"},
    };
    // Each case uses a fresh view, so no read-out carries over from the previous case.
    for (const StatusCase& c : cases) {
        T1ShowCurve view(device(22, 1, 16));
        view.setBinResolution(c.resolution);
        view.onT1StatusSlot(statusOf(c.peakBin, 100, c.peakCount, c.rounds));
        EXPECT_EQ(text(view, "lineEditMax"), QString(c.peakTime));
        EXPECT_EQ(text(view, "lineEditMaxCount"), QString(c.count));
        EXPECT_EQ(text(view, "lineEditCount"), QString::number(c.rounds));
    }
    // A variant without a status shows a default record.
    T1ShowCurve view(device(22, 1, 16));
    // A real status comes first, so the zeros afterwards show that the non-status variant replaced
    // the read-outs rather than leaving them as they were.
    view.onT1StatusSlot(statusOf(3, 10, 5, 2));
    view.onT1StatusSlot(QVariant(QStringLiteral("not a status")));
    EXPECT_EQ(text(view, "lineEditCount"), "0");
    EXPECT_EQ(text(view, "lineEditMaxCount"), "0");
}

struct SaveCase {
    const char* name;
    bool saveOn;
    quint64 count;       // peak count of the status and the histogram; 0: none
    const char* file;    // file name of the status; "" none
    const char* folder;  // "" the save folder is empty, "missing" a folder that does not exist
    const char* want;    // picture expected: its name pattern; nullptr: none
    bool warned;
};

// A picture is saved only with saving on and a nonzero count; an empty file name gives a
// time-stamped T1_ name, an empty folder saves into the app folder, and a missing folder gives one
// warning and no file.
TEST(T1ShowCurve, SavesOnePictureWithSavingOnAndACount) {
    const SaveCase cases[] = {
        {"saving on", true, 1000, "run7", "data", "^run7\\.bmp$", false},
        {"saving off", false, 1000, "run7", "data", nullptr, false},
        {"no count yet", true, 0, "run7", "data", nullptr, false},
        {"no file name yet", true, 1000, "", "data", "^T1_\\d{8}_\\d{6}_\\d{3}\\.bmp$", false},
        {"no save folder", true, 1000, "run8", "", "^run8\\.bmp$", false},
        {"folder missing", true, 1000, "run9", "missing", nullptr, true},
    };
    for (const SaveCase& c : cases) {
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString data = temp.filePath("data");
        const QString app = temp.filePath("app");
        QDir().mkpath(data);
        QDir().mkpath(app);
        // The environment change sits in an optional so that reset() can undo it right after the
        // save, before the files are checked, while the temporary folder still exists.
        std::optional<ScopedEnv> env(std::in_place, kAppFolderVariable, app.toLocal8Bit());
        ScopedPrompter prompts;
        T1ShowCurve view(device(22, 1, 16));
        view.setBinResolution(16);
        TaskParamInfo record;
        record.binSize = 500;
        view.prepareStart(record);
        // "missing" maps to x/y under the temporary folder, which is never created.
        const QString folder =
            QString(c.folder) == "data" ? data : (QString(c.folder) == "" ? "" : temp.filePath("x/y"));
        view.setSavePath(folder);
        view.setSaveImage(c.saveOn);
        // A zero count skips both the draw and the status, so the view has no count and no file
        // name.
        if (c.count > 0) {
            view.onDrawPictureSlot(variantOf(histogram(500, 100, c.count)), 0, 0, c.count);
            view.onT1StatusSlot(statusOf(100, 500, c.count, 1, c.file));
        }
        view.SavePirture();
        env.reset();

        // An empty folder sends the file to the app folder; every other case, the missing folder
        // included, is checked in data, which has to stay empty when no file is expected.
        const QString where = folder.isEmpty() ? app : data;
        const QStringList files = QDir(where).entryList(QDir::Files);
        if (c.want == nullptr) {
            EXPECT_TRUE(files.isEmpty()) << c.name;
        } else {
            ASSERT_EQ(files.size(), 1) << c.name;
            EXPECT_TRUE(QRegularExpression(c.want).match(files[0]).hasMatch())
                << c.name << ": " << qPrintable(files[0]);
            QImageReader reader(QDir(where).filePath(files[0]));
            EXPECT_EQ(reader.format(), "bmp") << c.name;
            // The saved picture is 1920 × 1080 even though this view is never shown or resized.
            EXPECT_EQ(reader.size(), QSize(1920, 1080)) << c.name;
        }
        const QStringList warnings = warningsOf(prompts.prompter);
        EXPECT_EQ(warnings.size(), c.warned ? 1 : 0) << c.name;
        // The isEmpty check keeps the test from indexing an empty list when the size expectation
        // has already failed.
        if (c.warned && !warnings.isEmpty()) {
            EXPECT_TRUE(warnings[0].startsWith("警告|图像保存失败")) << qPrintable(warnings[0]);
            EXPECT_TRUE(warnings[0].contains("run9.bmp"));
        }
    }
}

TEST(T1ShowCurve, ChannelsWithoutAGraphAreSkipped) {
    T1ShowCurve view(device(4, 1, 4));
    TaskParamInfo record;
    record.binSize = 50;
    view.prepareStart(record);
    SignalLog log(view);
    // A device with four channels has graphs 0 to 3 only; channels -1, 4, 12 and 63 emit no x
    // signal and leave every graph empty.
    for (int channel : {-1, 4, 12, 63})
        view.onDrawPictureSlot(variantOf(histogram(50, 5, 80)), 0, channel, 80);
    EXPECT_TRUE(log.x.isEmpty());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(view.plot()->graph(i)->dataCount(), 0);
    // Switching units redraws only what has a graph.
    view.onDrawPictureSlot(variantOf(histogram(50, 5, 80)), 1, 3, 80);
    // Switching units redraws the stored data, and only channel 3, which has a graph, gets its 50
    // points.
    view.showByNum(true);
    EXPECT_EQ(view.plot()->graph(3)->dataCount(), 50);
    EXPECT_EQ(view.plot()->graph(0)->dataCount(), 0);

    view.onClearCustomPlot();
    EXPECT_EQ(view.plot()->graph(3)->dataCount(), 0);
}

// Emits histograms from its own thread, as the measurement worker does.
class Sender : public QThread {
    Q_OBJECT
public:
    // count and bins are set before start() and read only in run() on the sender's thread.
    int count = 0;
    int bins = 0;

signals:
    // The signature matches onDrawPictureSlot, so the signal connects straight to it.
    void SendT1DataSig(QVariant values, int position, int channel, qulonglong peakCount);

protected:
    // Histogram i goes to channel i % 16 with peak count 100 + i.
    void run() override {
        for (int i = 0; i < count; ++i) {
            emit SendT1DataSig(variantOf(histogram(bins, i % bins, 100 + i)), i % 16, i % 16, 100 + i);
        }
    }
};

TEST(T1ShowCurve, DataRedrawsAreLimitedAndShowTheLatest) {
    T1ShowCurve view(device(22, 1, 16));
    view.resize(800, 600);
    view.show();
    view.setXUnitMode(1);
    TaskParamInfo record;
    record.binSize = 4096;
    view.prepareStart(record);
    int replots = 0;
    QObject::connect(view.plot(), &QCustomPlot::afterReplot, [&replots] { ++replots; });

    // A burst far faster than the screen: a replot at most every 40 ms.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 400; ++i) {
        view.onDrawPictureSlot(variantOf(histogram(4096, i % 4096, 100 + i)), i % 16, i % 16, 100 + i);
    }
    const qint64 elapsed = clock.elapsed();
    // The bound is one replot per 40 ms interval plus two spare; for example, 100 ms elapsed
    // allows 1 + 2 + 1 = 4.
    EXPECT_LE(replots, 1 + elapsed / ReplotLimiter::kDefaultIntervalMs + 1) << elapsed << " ms";
    const int afterBurst = replots;
    // A held-back replot still arrives after the burst, and the check below it shows the latest
    // data.
    QTRY_VERIFY_WITH_TIMEOUT(replots > afterBurst, 5000);
    // Draw 399 went to channel 399 % 16 = 15 with value 100 + 399 = 499 at bin 399.
    EXPECT_EQ(view.plot()->graph(15)->data()->at(399 % 4096)->value, 100 + 399);

    // The same through queued connections from another thread.
    Sender sender;
    sender.count = 300;
    sender.bins = 4096;
    // The queued connection delivers each histogram through the GUI thread's event loop, which the
    // QTRY wait below drives.
    QObject::connect(&sender, &Sender::SendT1DataSig, &view, &T1ShowCurve::onDrawPictureSlot,
                     Qt::QueuedConnection);
    replots = 0;
    clock.restart();
    sender.start();
    ASSERT_TRUE(sender.wait(10000));
    // The final histogram, i = 299, lands on channel 11 with value 399 at bin 299.
    QTRY_COMPARE_WITH_TIMEOUT(view.plot()->graph(299 % 16)->data()->at(299)->value, 100.0 + 299, 10000);
    QTest::qWait(100);  // the last pending replot
    // The bound again allows two spare replots beyond one per interval of the measured time.
    EXPECT_LE(replots, 2 + clock.elapsed() / ReplotLimiter::kDefaultIntervalMs) << clock.elapsed() << " ms";
    EXPECT_GE(replots, 1);
}

}  // namespace

#include "t1_view_actions_test.moc"
