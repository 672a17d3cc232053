// Stopping a worker at any moment, as the main window does: repeated stop
// requests (StopTask and the repeat flags cleared) at random points of a run
// always give exactly one end signal, the thread ends soon after the last
// request, and the worker can then be deleted.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <random>

#include "AppTestSupport.h"
#include "FakeTaskRun.h"
#include "app/core/AppServices.h"
#include "worker_test_support.h"

using plrn::test::FakeKvtm;
using plrn::test::FakeTaskRun;
using plrn::test::ScopedEnv;

namespace {

constexpr qint64 kEndBoundMs = 15000;

TEST(WorkerStopRace, EveryStopGivesOneEndSignalAndAThreadThatEnds) {
    QTemporaryDir appFolder;
    ASSERT_TRUE(appFolder.isValid());
    const ScopedEnv env(kAppFolderVariable, appFolder.path().toLocal8Bit());
    FakeKvtm::instance().install();
    FakeTaskRun task;
    task.setLimit(40);  // the statistics time
    task.install(FakeKvtm::instance());

    std::mt19937 random(20240611);
    TaskParamInfo record;
    record.binSize = 16;
    record.fileFormat = 2;
    record.savePath = appFolder.path();
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        const int type = run % 3 == 2 ? 2 : 1;  // mostly repeating T1 runs, some recordings
        auto* worker = new MyWorkThread;
        std::atomic<int> ends{0};
        QObject::connect(
            worker, &MyWorkThread::SendT1Finished, worker, [&ends] { ++ends; }, Qt::DirectConnection);
        if (type == 1) {
            worker->UpdateTaskLoopStatus(true, float(random() % 3) * 0.01f);
            worker->setT1TaskParams({{0, record}}, 1, {{0, {0}}}, {{0, 1}});
        } else {
            record.taskType = 2;
            worker->setTTTRTaskParams({{0, record}}, 2);
        }
        worker->start();
        QThread::msleep(random() % 200);

        // The window's stop ticks, until the end signal has come (or the
        // worker has ended without it).
        QElapsedTimer sinceStop, ticking;
        ticking.start();
        do {
            kvtm().StopTask();
            worker->UpdateTaskLoopStatus(false, 0.0f);
            sinceStop.start();
            QThread::msleep(random() % 30);
        } while (ends.load() == 0 && !worker->isFinished() && ticking.elapsed() < 10000);
        // The worker polls in short slices, so it ends within a few of them;
        // the bound only tells a hung thread from a slow machine.
        ASSERT_TRUE(worker->wait(std::max<qint64>(0, kEndBoundMs - sinceStop.elapsed())))
            << "thread still running " << kEndBoundMs / 1000 << " s after the last StopTask";
        EXPECT_EQ(ends.load(), 1);
        delete worker;
    }
}

// The worker is ended by its own return, never by force.
TEST(WorkerStopRace, NothingTerminatesAThread) {
    for (const char* folder : {"app", "views"}) {
        QDirIterator it(QStringLiteral(PLRN_SOURCE_DIR "/") + QLatin1String(folder), {"*.cpp", "*.h"},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_FALSE(file.readAll().contains("terminate(")) << file.fileName().toStdString();
        }
    }
}

}  // namespace
