// Measurements of the main window with the real library against plrnsim: a
// T1 run reaches the T1 view and is stopped and restarted; runs that the
// library ends early show the failure in the window that started them; the
// measurement worker records over the library what the emulator sends; a
// termination signal during a recording keeps the whole stream.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLayoutItem>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProgramAgainstEmulator.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/plot/CustomPlotZoom.h"
#include "app/views/t1/T1ShowCurve.h"
#include "app/views/tttr/TTTRStartWnd.h"
#include "app/views/tttr/TTTRStartWndForm.h"
#include "app/views/worker/MyWorkThread.h"
#include "app/window/RunMain.h"

using plrn::test::ScopedPrompter;
using plrn::test::spinFor;

namespace {

// Measurements of the window against the emulator: a T1 run whose
// histograms reach the view, started, stopped and restarted at once; a T2
// recording and an ITTR recording of the worker over the library.
class MeasurementAgainstEmulator : public ProgramAgainstEmulator {
protected:
    void SetUp() override {
        ProgramAgainstEmulator::SetUp();
        if (IsSkipped()) return;
        m_data = QString::fromStdString(m_dir + "/data");
        ASSERT_TRUE(QDir().mkpath(m_data));
        m_stream = m_dir + "/stream.bin";
    }
    // An RQ5040 over USB, the window connected to it.
    void startRq5040(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "--model", "RQ5040,serial=5a,part=1", "--stream-out", m_stream, "--log", m_log, "--seed", "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_NO_FATAL_FAILURE(startOverUsb(std::move(args), QStringLiteral("RQ5040设备已连接")));
    }
    void press() { ui()->pushButtonStart->click(); }
    bool waitIdle(int timeoutMs = 60000) {
        return spinUntil([&] { return look::idle(m_window); }, timeoutMs);
    }
    bool waitRunning(int timeoutMs) {
        return spinUntil([&] { return look::running(m_window); }, timeoutMs);
    }
    bool idleLook() {
        return ui()->pushButtonStart->text() == QStringLiteral("开始采集") &&
               ui()->pushButtonStart->isEnabled() && ui()->widgetBaseParam->isEnabled() &&
               ui()->tabWidget->isTabEnabled(0);
    }
    // Runs a worker with one record to its end (bounded); the end texts it sent.
    QStringList runWorker(MyWorkThread& worker, int timeoutMs = 60000) {
        QStringList texts;
        QObject::connect(&worker, &MyWorkThread::TaskFinishedSig, [&](const QString& t) { texts << t; });
        int ends = 0;
        QObject::connect(&worker, &MyWorkThread::SendT1Finished, [&] { ++ends; });
        worker.start();
        EXPECT_TRUE(spinUntil([&] { return worker.isFinished(); }, timeoutMs)) << "the worker did not end";
        worker.wait(5000);
        QCoreApplication::processEvents();  // the queued end signals
        EXPECT_EQ(ends, 1);
        return texts;
    }
    TaskParamInfo recordingRecord(int type) const {
        TaskParamInfo r;
        r.taskType = type;
        r.statTimeSec = 0.5f;
        r.savePath = m_data;
        r.channelMask = 0x000F;
        r.fileFormat = 1;
        r.fileModeFlag = 1;
        return r;
    }
    std::vector<std::uint8_t> dataFileBytes() const {
        std::vector<std::uint8_t> all;
        const QStringList names = QDir(m_data).entryList(QDir::Files, QDir::Name);
        for (const QString& name : names) {
            const auto bytes = plrn::test::ReadFileBytes((m_data + "/" + name).toStdString());
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    }

    QString m_data;
    std::string m_stream;
};

TEST_F(MeasurementAgainstEmulator, T1RunsReachTheViewAndStopRestartReturnsToIdle) {
    ASSERT_NO_FATAL_FAILURE(startRq5040({"--rate", "2e6"}));
    ui()->tabWidget->setCurrentIndex(1);
    for (int row = 0; row < ui()->gridLayoutChl->rowCount(); ++row) {
        QLayoutItem* item = ui()->gridLayoutChl->itemAtPosition(row, 0);
        if (auto* box = item ? qobject_cast<QCheckBox*>(item->widget()) : nullptr) box->setChecked(row == 0);
    }
    ui()->checkBoxSave->setChecked(false);
    ui()->doubleSpinBox->setValue(0.1);
    QCPGraph* graph = look::page<T1ShowCurve>(m_window)->plot()->graph(0);
    ASSERT_NE(graph, nullptr);

    // A run of 0.5 s ends by itself; its histograms reach the view.
    ui()->lineEditStopTime->setValue(0.5);
    press();
    EXPECT_TRUE(look::running(m_window));
    ASSERT_TRUE(waitIdle()) << "the run did not end";
    EXPECT_TRUE(idleLook());
    EXPECT_GT(graph->data()->size(), 0) << "no histogram reached the view";

    // A long run stopped by a press, and a new start right after its end.
    ui()->lineEditStopTime->setValue(600);
    press();
    ASSERT_TRUE(waitRunning(30000));
    ASSERT_TRUE(spinUntil([&] { return graph->data()->size() > 0; }, 30000));
    press();
    ASSERT_TRUE(waitIdle()) << "the stop did not end the run";
    EXPECT_TRUE(idleLook());
    press();
    EXPECT_TRUE(look::running(m_window));
    spinFor(1500);  // three stop ticks of the earlier run would have come by now
    EXPECT_TRUE(look::running(m_window)) << "the restart was stopped";
    press();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(idleLook());
}

// A VN3820 without all of its boards runs T1 as well: the boards that are
// not there do not refuse the interval setting.
TEST_F(MeasurementAgainstEmulator, T1RunOfAVn3820WithThreeBoardsReachesTheView) {
    ASSERT_NO_FATAL_FAILURE(startOverUsb(
        {"--model", "VN3820,boards=0+1+3,serial=382", "--rate", "2e6", "--log", m_log, "--seed", "5"},
        QStringLiteral("VN3820设备已连接")));
    ui()->tabWidget->setCurrentIndex(1);
    for (int row = 0; row < ui()->gridLayoutChl->rowCount(); ++row) {
        QLayoutItem* item = ui()->gridLayoutChl->itemAtPosition(row, 0);
        if (auto* box = item ? qobject_cast<QCheckBox*>(item->widget()) : nullptr) box->setChecked(row == 0);
    }
    ui()->checkBoxSave->setChecked(false);
    ui()->doubleSpinBox->setValue(0.1);
    ui()->lineEditStopTime->setValue(0.5);
    QCPGraph* graph = look::page<T1ShowCurve>(m_window)->plot()->graph(0);
    ASSERT_NE(graph, nullptr);
    press();
    ASSERT_TRUE(waitIdle()) << "the run did not end";
    EXPECT_GT(graph->data()->size(), 0)
        << "no histogram reached the view: " << ui()->labelStatus->text().toStdString();
}

// The instrument pulled 2 s into a 60 s TTTR recording: the recording's
// window says the instrument is lost, its progress stays where the run
// stopped, and so does the status label, as soon as the run has ended.
TEST_F(MeasurementAgainstEmulator, ATttrRecordingCutShortByAnUnplugSaysTheInstrumentIsLost) {
    ASSERT_NO_FATAL_FAILURE(startRq5040({"--rate", "2e5"}));
    ui()->tabWidget->setCurrentIndex(2);
    TTTRStartWnd* page = look::page<TTTRStartWnd>(m_window);
    page->form()->lineEditSavePath->setText(m_data);
    page->form()->lineEditStatisTime->setValue(60);
    press();
    ASSERT_TRUE(waitRunning(30000));
    ASSERT_TRUE(spinUntil([&] { return page->form()->ElaseTimeLineEdit->text().toDouble() >= 2.0; }, 30000));
    ASSERT_TRUE(m_sim.WriteLine("detach 5a"));
    ASSERT_TRUE(waitIdle()) << "the run did not end";
    spinFor(100);  // the queued reports of the worker's end

    EXPECT_EQ(page->form()->labelStatus->text(), QStringLiteral("设备已掉线"));
    EXPECT_TRUE(page->form()->labelStatus->styleSheet().contains(QStringLiteral("red")));
    EXPECT_LT(page->form()->progressBar->value(), 100);
    EXPECT_EQ(ui()->labelStatus->text(), QStringLiteral("设备已掉线"));
    EXPECT_FALSE(ui()->pushButtonStart->isEnabled());
    EXPECT_FALSE(dataFileBytes().empty()) << "the data recorded before the unplug";
}

// Runs that the library ends early, one per kind of run, each with a data
// file that cannot be made or failing transfers: the window that started the
// run shows the failure in red with its reason, and its progress stays
// below 100 %.
class RunFailuresAgainstEmulator : public MeasurementAgainstEmulator {
protected:
    // A folder whose path leaves no room for a file name (4090 characters,
    // where the system takes paths of at most 4095): no data file can be
    // made in it.
    QString deepFolder() const {
        QString path = m_data;
        while (path.size() < 4090) {
            path +=
                QStringLiteral("/") + QString(std::min(200, 4090 - int(path.size()) - 1), QLatin1Char('d'));
            if (!QDir().mkdir(path)) return {};
        }
        return path;
    }
    void checkGridRow(int row) {
        for (int r = 0; r < ui()->gridLayoutChl->rowCount(); ++r) {
            QLayoutItem* item = ui()->gridLayoutChl->itemAtPosition(r, 0);
            if (auto* box = item ? qobject_cast<QCheckBox*>(item->widget()) : nullptr)
                box->setChecked(r == row);
        }
    }
    // A T1 run of channel 1 in rounds of 0.1 s over `seconds`.
    void setUpT1(double seconds) {
        ui()->tabWidget->setCurrentIndex(1);
        checkGridRow(0);
        ui()->doubleSpinBox->setValue(0.1);
        ui()->lineEditStopTime->setValue(seconds);
    }
    bool waitIdleAfterTheEnd() {
        const bool ended = waitIdle(120000);
        spinFor(100);  // the queued reports of the worker's end
        return ended;
    }
    ScopedPrompter m_prompts;  // the disk-full box of a failed data file
};

TEST_F(RunFailuresAgainstEmulator, T1RunWhoseFileCannotBeMadeShowsTheFailure) {
    ASSERT_NO_FATAL_FAILURE(startRq5040({"--rate", "2e6"}));
    setUpT1(5);
    const QString folder = deepFolder();
    ASSERT_FALSE(folder.isEmpty());
    ui()->checkBoxSave->setChecked(true);
    ui()->lineEditSavePath->setText(folder);
    emit ui()->lineEditSavePath->editingFinished();
    press();
    ASSERT_TRUE(waitIdleAfterTheEnd()) << "the run did not end";
    T1ShowCurve* view = look::page<T1ShowCurve>(m_window);
    EXPECT_EQ(view->runFailureText(), QStringLiteral("采集失败 (数据文件写入失败)"));
    EXPECT_LT(ui()->progressBarT1->value(), 100);
    EXPECT_TRUE(idleLook());
}

TEST_F(RunFailuresAgainstEmulator, TttrRecordingWhoseNextFileCannotBeMadeShowsTheFailure) {
    ASSERT_NO_FATAL_FAILURE(startRq5040({"--rate", "2e5"}));
    ui()->tabWidget->setCurrentIndex(2);
    TTTRStartWnd* page = look::page<TTTRStartWnd>(m_window);
    Ui::TTTRStartWnd* f = page->form();
    f->lineEditSavePath->setText(m_data);
    f->lineEditStatisTime->setValue(60);
    // A new file every 3 s, named by the library.
    f->checkBoxAuto->setChecked(false);
    f->cutSavecheckBox->setChecked(true);
    f->comboBoxCutType->setCurrentIndex(1);
    auto* splitMs = page->findChild<QDoubleSpinBox*>(QStringLiteral("splitTimeSpin"));
    ASSERT_NE(splitMs, nullptr);
    splitMs->setValue(3000);
    press();
    ASSERT_TRUE(waitRunning(30000));
    // Something in the way of the second file, once the first one is shown.
    ASSERT_TRUE(
        spinUntil([&] { return f->lineEditFileName->text().endsWith(QStringLiteral("_s0.dat")); }, 30000));
    const QString first = f->lineEditFileName->text();
    const QStringList folders = QDir(m_data).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const QString folder = m_data + QStringLiteral("/") + folders.first();
    QString second = first;
    second.replace(second.size() - int(std::strlen("_s0.dat")), 7, QStringLiteral("_s1.dat"));
    ASSERT_TRUE(QDir().mkdir(folder + QStringLiteral("/") + second));
    QStringList shown;
    ASSERT_TRUE(spinUntil(
        [&] {
            if (shown.isEmpty() || shown.last() != f->lineEditFileName->text())
                shown << f->lineEditFileName->text();
            return look::idle(m_window);
        },
        120000))
        << "the run did not end";
    spinFor(100);
    EXPECT_EQ(f->labelStatus->text(), QStringLiteral("采集失败 (数据文件写入失败)"));
    EXPECT_TRUE(f->labelStatus->styleSheet().contains(QStringLiteral("red")));
    EXPECT_LT(f->progressBar->value(), 100);
    for (const QString& name : shown)
        EXPECT_TRUE(name.isEmpty() || QFileInfo(folder + QStringLiteral("/") + name).isFile())
            << "shown: " << name.toStdString();
}

TEST_F(RunFailuresAgainstEmulator, IttrRecordingWhoseTransfersFailShowsTheFailure) {
    ASSERT_NO_FATAL_FAILURE(startRq5040());
    ui()->tabWidget->setCurrentIndex(3);
    checkGridRow(0);
    ITTRModeWnd* page = look::page<ITTRModeWnd>(m_window);
    Ui::ITTRModeWnd* f = page->form();
    f->lineEditSavePath->setText(m_data);
    f->lineEditStatisTime->setValue(60);
    press();
    ASSERT_TRUE(waitRunning(30000));
    ASSERT_TRUE(spinUntil([&] { return f->progressBar->value() >= 1; }, 30000));
    ASSERT_TRUE(m_sim.WriteLine("usb-fault 5a in-fail"));
    ASSERT_TRUE(waitIdleAfterTheEnd()) << "the run did not end";
    EXPECT_EQ(f->labelStatus->text(), QStringLiteral("采集失败 (数据传输失败)"));
    EXPECT_TRUE(f->labelStatus->styleSheet().contains(QStringLiteral("red")));
    EXPECT_LT(f->progressBar->value(), 100);
}

// The instrument pulled out during a T1 run, running or paused (a client
// may pause it through the library): the window says the instrument is lost
// as soon as the run ends, and the library's log has a few lines about it,
// not one per poll.
TEST_F(RunFailuresAgainstEmulator, T1RunWhoseInstrumentIsPulledOutSaysSoAtOnce) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        if (paused) {
            ASSERT_TRUE(m_sim.WriteLine("attach RQ5040,serial=5a,part=1"));
            ASSERT_TRUE(waitStatus(QStringLiteral("RQ5040设备已连接"), 60000));
            ASSERT_TRUE(waitControls(true, 10000));
        } else {
            ASSERT_NO_FATAL_FAILURE(startRq5040({"--rate", "2e6"}));
        }
        setUpT1(600);
        press();
        ASSERT_TRUE(waitRunning(30000));
        ASSERT_TRUE(
            spinUntil([&] { return ui()->progressBarT1->value() > 0 || !look::running(m_window); }, 30000));
        ASSERT_TRUE(look::running(m_window));
        if (paused) {
            ASSERT_EQ(kvtm().PauseTask(), 0);
        }
        const std::size_t logFrom = ReadLines(m_dir + "/log.txt").size();
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(m_sim.WriteLine("detach 5a"));
        ASSERT_TRUE(
            spinUntil([&] { return ui()->labelStatus->text() == QStringLiteral("设备已掉线"); }, 60000))
            << ui()->labelStatus->text().toStdString();
        const qint64 took = clock.elapsed();
        std::printf("%s T1 run: the window said the instrument is lost %lld ms after the unplug\n",
                    paused ? "paused" : "running", static_cast<long long>(took));
        RecordProperty(paused ? "paused_lost_ms" : "running_lost_ms", static_cast<int>(took));
        ASSERT_TRUE(waitIdleAfterTheEnd());
        EXPECT_EQ(look::page<T1ShowCurve>(m_window)->runFailureText(), QStringLiteral("设备已掉线"));
        EXPECT_LT(ui()->progressBarT1->value(), 100);
        spinFor(1500);  // two link checks of the window
        const std::vector<std::string> lines = ReadLines(m_dir + "/log.txt");
        std::vector<std::string> about;
        for (std::size_t i = logFrom; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            for (const char* word :
                 {"_GetReg", "_SetReg", "_SendCmd", "Receive line", "lost", "gone", "removed"})
                if (l.find(word) != std::string::npos) {
                    about.push_back(l);
                    break;
                }
        }
        EXPECT_LE(about.size(), 6u) << [&] {
            std::string all;
            for (const auto& l : about) all += l + "\n";
            return all;
        }();
    }
}

TEST_F(MeasurementAgainstEmulator, T2RecordingOfTheWorkerHoldsTheEmulatorsStream) {
    ASSERT_NO_FATAL_FAILURE(startRq5040({"--rate", "2e5"}));
    MyWorkThread worker;
    worker.setTTTRTaskParams({{0, recordingRecord(2)}}, 2);
    EXPECT_EQ(runWorker(worker), QStringList{QStringLiteral("采集完成")});
    EXPECT_FALSE(worker.refusal().isSet()) << worker.refusal().call.toStdString();
    m_sim.Stop();  // its stream file is complete once it has ended
    const auto sent = plrn::test::ReadFileBytes(m_stream);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(dataFileBytes() == sent) << "files " << dataFileBytes().size() << " sent " << sent.size();
}

TEST_F(MeasurementAgainstEmulator, IttrRecordingOfTheWorkerEndsWithItsFiles) {
    ASSERT_NO_FATAL_FAILURE(startRq5040());
    for (int type : {6, 7}) {
        SCOPED_TRACE(type);
        QDir(m_data).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_data));
        MyWorkThread worker;
        worker.setITTRTaskParams({{0, recordingRecord(type)}}, type);
        EXPECT_EQ(runWorker(worker), QStringList{QStringLiteral("采集完成")});
        EXPECT_FALSE(worker.refusal().isSet()) << worker.refusal().call.toStdString();
        EXPECT_FALSE(QDir(m_data).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(kvtm().IsTaskCompleted(), 0);
    }
    EXPECT_TRUE(look::idle(m_window));
}

// A termination signal (a logout, a shutdown) during a T2 recording of the
// program ends the run as a close of the window does: the program's body
// returns 0 and the recording holds every byte the emulator sent, its end
// word last.
TEST_F(MeasurementAgainstEmulator, TerminationDuringAT2RecordingKeepsTheWholeStream) {
    const std::string sock = m_dir + "/usb.sock";
    std::string error;
    ASSERT_TRUE(m_sim.Start({"--usb", sock, "--model", "RQ5040,serial=5a,part=1", "--stream-out", m_stream,
                             "--rate", "2e5", "--seed", "3"},
                            &error))
        << error;
    ::setenv("PLRN_USB_EMULATOR", sock.c_str(), 1);
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);

    // The user's steps, on the program's own window, while its loop runs.
    enum class Step { Connecting, Recording, Signalled, TimedOut };
    Step step = Step::Connecting;
    QElapsedTimer clock;
    clock.start();
    QTimer script;
    script.setInterval(50);
    QObject::connect(&script, &QTimer::timeout, [&] {
        MainPageWnd* window = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* w = qobject_cast<MainPageWnd*>(top)) window = w;
        if (!window || step == Step::Signalled || step == Step::TimedOut) return;
        if (clock.elapsed() > 120000) {
            step = Step::TimedOut;
            window->close();
            return;
        }
        Ui::MainPageWnd* f = window->form();
        if (step == Step::Connecting) {
            if (f->labelStatus->text() != QStringLiteral("RQ5040设备已连接") ||
                !f->pushButtonStart->isEnabled())
                return;
            f->tabWidget->setCurrentIndex(2);
            Ui::TTTRStartWnd* tttr = look::page<TTTRStartWnd>(window)->form();
            tttr->lineEditSavePath->setText(m_data);
            tttr->lineEditStatisTime->setValue(600);
            QLayoutItem* item = f->gridLayoutChl->itemAtPosition(0, 0);
            if (auto* box = item ? qobject_cast<QCheckBox*>(item->widget()) : nullptr) box->setChecked(true);
            f->pushButtonStart->click();
            step = Step::Recording;
        } else if (look::running(window) && dataFileBytes().size() > 200000) {
            step = Step::Signalled;
            ::kill(::getpid(), SIGTERM);
        }
    });
    script.start();
    const int code = runMainWindow(*static_cast<QApplication*>(QCoreApplication::instance()));
    script.stop();
    ASSERT_EQ(step, Step::Signalled);
    EXPECT_EQ(code, 0);
    m_sim.Stop();  // its stream file is complete once it has ended
    const auto sent = plrn::test::ReadFileBytes(m_stream);
    const auto recorded = dataFileBytes();
    ASSERT_GE(recorded.size(), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(recorded.end() - 4, recorded.end()),
              (std::vector<std::uint8_t>{0xEE, 0xEE, 0xDD, 0xDD}))
        << "the end word";
    EXPECT_TRUE(recorded == sent) << "recorded " << recorded.size() << " sent " << sent.size();
}

}  // namespace
