// The main window with the real library against plrnsim, on the USB face
// and on the UDP face (127.0.0.1 only): it reaches the connected state with
// the emulator's model and serial number, shows an unplugged instrument as
// dropped, and connects again when it is plugged back; the settings of the
// left panel reach the instrument's registers (the emulator's request log),
// and a configuration loaded after a restart writes them again;
// a T1 run reaches the T1 view and is stopped and restarted; the
// measurement worker records over the library what the emulator sends; a
// termination signal during a recording keeps the whole stream;
// the coincidence runs count the emulator's correlated events.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "AppTestSupport.h"
#include "CoincidenceTruth.h"
#include "SimFixture.h"
#include "WindowLook.h"
#include "app/KvtmLibrary.h"
#include "app/core/DevInfo.h"
#include "app/core/SettingsHelpers.h"
#include "app/window/MainPageWnd.h"
#include "app/window/RunMain.h"
#include "app/window/form/MainPageWndForm.h"
#include "views/devparam/DevParamWnd.h"
#include "views/ittr/ITTRModeWnd.h"
#include "views/ittr/ITTRModeWndForm.h"
#include "views/plot/CustomPlotZoom.h"
#include "views/t1/T1ShowCurve.h"
#include "views/tttr/TTTRStartWnd.h"
#include "views/tttr/TTTRStartWndForm.h"
#include "views/worker/MyWorkThread.h"

using plrn::test::QtMessageCatcher;
using plrn::test::ScopedPrompter;
using plrn::test::spinFor;
using plrn::test::spinUntil;

using plrn::test::ReadLines;
using plrn::test::TruthEvent;

namespace {

class ProgramAgainstEmulator : public plrn::test::SimFixture {
protected:
    // The library lives once per process: one case per process (as ctest
    // runs them); its log goes to the test's folder, the program's files too.
    ProgramAgainstEmulator()
        : SimFixture({.prefix = "plrn-app-sim", .ownProcess = true, .workIn = true, .appFolder = ""}) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        if (IsSkipped()) return;
        m_log = m_dir + "/requests.log";
        devInfoList.clear();
        installKvtm(libraryKvtm());
    }
    void TearDown() override {
        if (m_dir.empty()) return;  // skipped
        if (m_window) {
            m_window->close();
            m_window->stopBackgroundWork();
            kvtm().UnInitDll();
            delete m_window;
        }
        EXPECT_TRUE(m_catcher.messages().isEmpty()) << m_catcher.messages().join("\n").toStdString();
        SimFixture::TearDown();
    }
    void startWindow() {
        m_window = new MainPageWnd;
        m_window->show();
    }
    // The window up to the connected state with its controls enabled.
    void startConnected(const QString& status) {
        startWindow();
        ASSERT_TRUE(waitStatus(status, 120000)) << ui()->labelStatus->text().toStdString();
        ASSERT_TRUE(waitControls(true, 10000));
    }
    // The emulator with `args` after its face, the library pointed at it,
    // the window up to `status`: over the emulator's USB face (Ethernet aimed
    // at a port nobody answers) or its UDP face (no USB emulator).
    void startOverUsb(std::vector<std::string> args, const QString& status) {
        ASSERT_NO_FATAL_FAILURE(StartSim(true, std::move(args)));
        ASSERT_NO_FATAL_FAILURE(startConnected(status));
    }
    void startOverUdp(std::vector<std::string> args, const QString& status) {
        ASSERT_NO_FATAL_FAILURE(StartSim(false, std::move(args)));
        ASSERT_NO_FATAL_FAILURE(startConnected(status));
    }
    Ui::MainPageWnd* ui() { return m_window->form(); }
    bool waitStatus(const QString& text, int timeoutMs) {
        return spinUntil([&] { return ui()->labelStatus->text() == text; }, timeoutMs);
    }
    bool waitControls(bool enabled, int timeoutMs) {
        return spinUntil([&] { return ui()->pushButtonStart->isEnabled() == enabled; }, timeoutMs);
    }
    // The register writes of the emulator's log: the request bytes after
    // the link and the serial number, e.g. "EB 90 A0 02 00 00 00 01".
    std::set<std::string> loggedWrites(std::size_t fromLine = 0) const {
        std::set<std::string> writes;
        const std::vector<std::string> lines = ReadLines(m_log);
        for (std::size_t i = fromLine; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const size_t bytes = line.find(' ', line.find(' ') + 1);
            if (bytes == std::string::npos) continue;
            const std::string request = line.substr(bytes + 1);
            if (request.size() == 23 && request.compare(6, 2, "A0") == 0) writes.insert(request);
        }
        return writes;
    }
    // Waits until every wanted write is in the log (from line `fromLine`
    // on); reports the missing ones.
    void expectWrites(const std::vector<std::string>& wanted, std::size_t fromLine = 0) {
        std::vector<std::string> missing;
        spinUntil(
            [&] {
                const std::set<std::string> writes = loggedWrites(fromLine);
                missing.clear();
                for (const std::string& w : wanted)
                    if (!writes.count(w)) missing.push_back(w);
                return missing.empty();
            },
            15000);
        for (const std::string& w : missing) ADD_FAILURE() << "not written: " << w;
    }
    static std::string write(int board, int low, std::uint32_t value) {
        char text[32];
        std::snprintf(text, sizeof text, "EB %02X A0 %02X %02X %02X %02X %02X", 0x90 + board, low,
                      value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
        return text;
    }
    // An entry of the "设备参数" submenu of the window's menu.
    QAction* paramAction(const QString& text) const { return look::paramAction(m_window, text); }
    static void enter(QDoubleSpinBox* box, double value) {
        box->setValue(value);
        emit box->editingFinished();
    }

    std::string m_log;
    MainPageWnd* m_window = nullptr;
    QtMessageCatcher m_catcher;
};

TEST_F(ProgramAgainstEmulator, UsbInstrumentConnectsDropsAndReconnects) {
    ASSERT_NO_FATAL_FAILURE(
        startOverUsb({"--model", "RQ5040,serial=A7,part=2C"}, QStringLiteral("RQ5040设备已连接")));
    EXPECT_EQ(ui()->labelDevName->text(), QStringLiteral("SN/PN:167/44"));  // 0xA7, 0x2C
    EXPECT_EQ(ui()->labelConnType->text(), QStringLiteral("Port: USB3.0"));
    EXPECT_EQ(ui()->tabWidget->count(), 6);

    ASSERT_TRUE(m_sim.WriteLine("detach a7"));
    ASSERT_TRUE(waitStatus(QStringLiteral("设备已掉线"), 30000)) << ui()->labelStatus->text().toStdString();
    EXPECT_TRUE(waitControls(false, 5000));

    ASSERT_TRUE(m_sim.WriteLine("attach RQ5040,serial=A7,part=2C"));
    ASSERT_TRUE(waitStatus(QStringLiteral("RQ5040设备已连接"), 60000))
        << ui()->labelStatus->text().toStdString();
    EXPECT_TRUE(waitControls(true, 10000));
}

// A VN48(16x) unplugged and an RQ5040 plugged in its place: the window is
// built for the RQ5040 (model, serial, tabs, grid) as at a first connection,
// which reads the instrument's settings and writes none: of the VN48's
// input stages, panel and registers nothing reaches the RQ5040; its only
// write is the pulse cycle of the rebuilt tabs.
TEST_F(ProgramAgainstEmulator, AnRq5040PluggedInWhereAVn48WasIsSetUpForItself) {
    ASSERT_NO_FATAL_FAILURE(startOverUsb({"--model", "VN48-16,serial=1F,part=3", "--log", m_log},
                                         QStringLiteral("VN48(16x)设备已连接")));
    // Settings of the VN48's panel: the window-back, delays of channels 1 and 12.
    ui()->tabWidget->setCurrentIndex(1);
    enter(ui()->spinBoxWinBack, 1001);
    ui()->BtnDelay->click();
    enter(ui()->delaySpinBoxes[0], 40);
    enter(ui()->delaySpinBoxes[11], 40);
    ui()->tabWidget->setCurrentIndex(0);

    ASSERT_TRUE(m_sim.WriteLine("detach 1f"));
    ASSERT_TRUE(waitStatus(QStringLiteral("设备已掉线"), 30000)) << ui()->labelStatus->text().toStdString();
    ASSERT_TRUE(m_sim.WriteLine("attach RQ5040,serial=A7,part=2C"));
    EXPECT_TRUE(waitStatus(QStringLiteral("RQ5040设备已连接"), 60000))
        << ui()->labelStatus->text().toStdString();
    EXPECT_TRUE(waitControls(true, 10000));
    EXPECT_EQ(ui()->labelDevName->text(), QStringLiteral("SN/PN:167/44"));
    ASSERT_FALSE(devInfoList.isEmpty());
    EXPECT_EQ(devInfoList.first().devType, 0x5040);
    QStringList tabs;
    for (int i = 0; i < ui()->tabWidget->count(); ++i) tabs << ui()->tabWidget->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"设备参数", "直方图(T1)", "时间标签(TTTR)", "强度标签(ITTR)", "符合模式",
                                 "计数监测"}));
    int boxes = 0;
    for (int row = 0; row < ui()->gridLayoutChl->rowCount(); ++row) {
        QLayoutItem* item = ui()->gridLayoutChl->itemAtPosition(row, 0);
        boxes += item && qobject_cast<QCheckBox*>(item->widget()) ? 1 : 0;
    }
    EXPECT_EQ(boxes, 4);
    spinFor(2000);  // a few more link checks

    // "<link> <serial> EB 9b A0 LL VV VV VV VV": the writes to the RQ5040.
    std::vector<std::string> writes;
    for (const std::string& line : ReadLines(m_log)) {
        const std::size_t at = line.find(" 000000A7 ");
        if (at == std::string::npos) continue;
        const std::string request = line.substr(at + 10);
        if (request.size() == 23 && request.compare(6, 2, "A0") == 0) writes.push_back(request);
    }
    ASSERT_FALSE(writes.empty()) << "the RQ5040 was not set up";
    for (const std::string& request : writes)
        EXPECT_EQ(request.substr(0, 11), "EB 90 A0 D2") << "written into the RQ5040: " << request;
}

// A few replies that never come (the instrument stays plugged in) may turn
// the window to "dropped" for a moment, but the link check finds the
// instrument again: the window ends connected and the model reads go on.
TEST_F(ProgramAgainstEmulator, LostRepliesWithoutAnUnplugLeaveTheWindowConnected) {
    ASSERT_NO_FATAL_FAILURE(startOverUsb({"--model", "RQ5040,serial=A7,part=2C", "--log", m_log},
                                         QStringLiteral("RQ5040设备已连接")));

    auto count = [](const std::string& file, const std::string& text, std::size_t fromLine) {
        const std::vector<std::string> lines = ReadLines(file);
        std::size_t n = 0;
        for (std::size_t i = fromLine; i < lines.size(); ++i) n += lines[i].find(text) != std::string::npos;
        return n;
    };
    ASSERT_TRUE(m_sim.WriteLine("usb-fault a7 in-fail,count=3"));
    // The library logs the lost reply of a read.
    ASSERT_TRUE(spinUntil([&] { return count(m_dir + "/log.txt", "_GetReg 333333", 0) > 0; }, 30000));
    // Three more link checks (each reads the model register), and the window
    // shows the instrument connected.
    const std::size_t after = ReadLines(m_log).size();
    ASSERT_TRUE(spinUntil(
        [&] {
            return count(m_log, "EB 90 B0 F0", after) >= 3 &&
                   ui()->labelStatus->text() == QStringLiteral("RQ5040设备已连接");
        },
        60000))
        << ui()->labelStatus->text().toStdString();
    EXPECT_TRUE(waitControls(true, 10000));
}

TEST_F(ProgramAgainstEmulator, EthernetInstrumentConnects) {
    ASSERT_NO_FATAL_FAILURE(
        startOverUdp({"--model", "VN48-16,serial=1F,part=3"}, QStringLiteral("VN48(16x)设备已连接")));
    EXPECT_EQ(ui()->labelDevName->text(), QStringLiteral("SN/PN:31/3"));
    EXPECT_EQ(ui()->labelConnType->text(), QStringLiteral("Port: SFP"));
}

// Channels 9 to 16 of a VN48(16x) are written to the second register bank;
// the gate, window-back and resolution entries write their registers.
TEST_F(ProgramAgainstEmulator, Vn48x16PanelSettingsReachTheRegisters) {
    ASSERT_NO_FATAL_FAILURE(startOverUdp({"--model", "VN48-16,serial=2E", "--log", m_log},
                                         QStringLiteral("VN48(16x)设备已连接")));

    ui()->tabWidget->setCurrentIndex(1);
    ui()->BtnDelay->click();
    // Delay k ns on row k: 4 ns steps, code k / 4 for multiples of 4.
    std::vector<std::string> wanted;
    for (int row = 1; row <= 16; ++row) {
        enter(ui()->delaySpinBoxes[row - 1], 4.0 * row);
        const int channel = row - 1;
        wanted.push_back(channel < 8 ? write(0, 0x0A + 16 * channel, std::uint32_t(row))
                                     : write(0, 0x02 + 16 * (channel - 8), std::uint32_t(row)));
    }
    ui()->comboBoxGateCtrl->setCurrentIndex(1);
    emit ui()->comboBoxGateCtrl->activated(1);
    enter(ui()->SpinBoxGateWidth, 27);      // 24 ns: 3 steps of 8 ns
    enter(ui()->spinBoxGateDelay, 40);      // 5 steps
    enter(ui()->spinBoxWinBack, 1001);      // 1000 ns: 250 units of 4 ns
    ui()->comboBoxRes->setCurrentIndex(4);  // 16 ps
    emit ui()->comboBoxRes->activated(4);
    wanted.push_back(write(0, 0xD5, 1));
    wanted.push_back(write(0, 0xD3, 3));
    wanted.push_back(write(0, 0xD4, 5));
    wanted.push_back(write(0, 0x93, 250));
    wanted.push_back(write(0, 0x82, 4));
    wanted.push_back(write(0, 0xD2, 1000000));  // pulse cycle (ns) of the tab switch
    expectWrites(wanted);
    EXPECT_EQ(ui()->spinBoxWinBack->value(), 1000);

    // Read back from the instrument when the rows are shown again.
    for (int row = 1; row <= 16; ++row) ui()->delaySpinBoxes[row - 1]->setValue(0);
    ui()->BtnDelay->click();
    ui()->BtnDelay->click();
    for (int row = 1; row <= 16; ++row)
        EXPECT_FLOAT_EQ(ui()->delaySpinBoxes[row - 1]->value(), 4.0 * row) << row;
}

// A two-board VN3820 shows board A in rows 1-8 and board B in rows 9-16;
// each row writes its board, and the parameter button writes both again.
TEST_F(ProgramAgainstEmulator, TwoBoardVn3820DelaysReachBothBoards) {
    ASSERT_NO_FATAL_FAILURE(startOverUsb({"--model", "VN3820,boards=0+1,serial=38", "--log", m_log},
                                         QStringLiteral("VN3820设备已连接")));
    EXPECT_EQ(ui()->tabWidget->count(), 5);

    ui()->tabWidget->setCurrentIndex(1);
    ui()->BtnDelay->click();
    EXPECT_EQ(ui()->delayLabels[0]->text(), QStringLiteral("A_CH1延时"));
    EXPECT_EQ(ui()->delayLabels[8]->text(), QStringLiteral("B_CH1延时"));
    // Delay 5k ns on row k: 5 ns steps, code k.
    std::vector<std::string> wanted;
    for (int row = 1; row <= 16; ++row) {
        enter(ui()->delaySpinBoxes[row - 1], 5.0 * row);
        wanted.push_back(write(row <= 8 ? 0 : 1, 0x0A + 16 * ((row - 1) % 8), std::uint32_t(row)));
    }
    ui()->comboBoxRes->setCurrentIndex(2);  // 256 ps
    ui()->pushButtonParam->click();
    for (int board : {0, 1}) {
        wanted.push_back(write(board, 0x82, 8));
        wanted.push_back(write(board, 0xD2, 1000000));
    }
    expectWrites(wanted);
}

// A configuration saved on a VN48(16x) and loaded into a new window (the
// program started again) writes the saved thresholds and delays again.
TEST_F(ProgramAgainstEmulator, Vn48x16ConfigurationLoadedAfterARestartWritesItsValues) {
    ASSERT_NO_FATAL_FAILURE(startOverUdp({"--model", "VN48-16,serial=3C", "--log", m_log},
                                         QStringLiteral("VN48(16x)设备已连接")));
    ScopedPrompter prompts;

    // Thresholds of four stop channels (both register banks) and the sixteen
    // delays, entered as a user does; the writes they made.
    const std::vector<std::pair<int, int>> thresholds = {{0, 150}, {3, -420}, {9, 875}, {15, 1200}};
    auto thresholdField = [&](int channel) {
        auto* page = m_window->findChild<DevParamWnd*>();
        QWidget* row = page ? page->stopRow(channel) : nullptr;
        return row ? row->findChild<QLineEdit*>(QStringLiteral("lineEditThre")) : nullptr;
    };
    auto commitThresholds = [&](bool saved) {
        for (const auto& [channel, mv] : thresholds) {
            QLineEdit* field = thresholdField(channel);
            ASSERT_NE(field, nullptr) << channel;
            field->setText(QString::number(saved ? mv : 0));
            emit field->editingFinished();
        }
    };
    const std::size_t beforeEntries = ReadLines(m_log).size();
    ASSERT_NO_FATAL_FAILURE(commitThresholds(true));
    // The library waits for each reply, so the requests are logged by now.
    const std::set<std::string> thresholdWrites = loggedWrites(beforeEntries);
    ASSERT_GE(thresholdWrites.size(), thresholds.size()) << "the thresholds were not written";
    ui()->tabWidget->setCurrentIndex(1);
    ui()->BtnDelay->click();
    std::vector<std::string> delayWrites;
    for (int row = 1; row <= 16; ++row) {
        enter(ui()->delaySpinBoxes[row - 1], 8.0 * row);  // 4 ns steps: code 2 x row
        const int channel = row - 1;
        delayWrites.push_back(channel < 8 ? write(0, 0x0A + 16 * channel, std::uint32_t(2 * row))
                                          : write(0, 0x02 + 16 * (channel - 8), std::uint32_t(2 * row)));
    }
    expectWrites(delayWrites);

    prompts.prompter.textAnswer = QStringLiteral("restart");
    QAction* saveEntry = paramAction(QStringLiteral("保存配置"));
    ASSERT_NE(saveEntry, nullptr);
    saveEntry->trigger();
    const QString file = QString::fromStdString(m_dir) + QStringLiteral("/restart.ini");
    ASSERT_TRUE(QFile::exists(file));

    // The program again: a new window that sets itself up from scratch.
    m_window->close();
    m_window->stopBackgroundWork();
    delete m_window;
    m_window = nullptr;
    devInfoList.clear();
    ASSERT_NO_FATAL_FAILURE(startConnected(QStringLiteral("VN48(16x)设备已连接")));
    // Other values first, so that only the loading can bring the saved ones.
    ASSERT_NO_FATAL_FAILURE(commitThresholds(false));
    ui()->tabWidget->setCurrentIndex(1);
    ui()->BtnDelay->click();
    for (int row = 1; row <= 16; ++row) enter(ui()->delaySpinBoxes[row - 1], 0);
    const std::size_t beforeLoad = ReadLines(m_log).size();
    prompts.prompter.fileAnswer = file;
    QAction* loadEntry = paramAction(QStringLiteral("加载配置"));
    ASSERT_NE(loadEntry, nullptr);
    loadEntry->trigger();

    std::vector<std::string> wanted(thresholdWrites.begin(), thresholdWrites.end());
    wanted.insert(wanted.end(), delayWrites.begin(), delayWrites.end());
    expectWrites(wanted, beforeLoad);
    for (int row = 1; row <= 16; ++row) EXPECT_DOUBLE_EQ(ui()->delaySpinBoxes[row - 1]->value(), 8.0 * row);
    for (const auto& [channel, mv] : thresholds) {
        QLineEdit* field = thresholdField(channel);
        ASSERT_NE(field, nullptr) << channel;
        EXPECT_EQ(field->text(), QString::number(mv)) << channel;
    }
}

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

// An RQ5040 with correlated pairs and triples on channels 1 to 3 and
// uncorrelated events on channel 4; the emulator names every emission in
// its ground truth.
class CoincidenceAgainstEmulator : public ProgramAgainstEmulator {
protected:
    void startCoincidence() {
        ASSERT_NO_FATAL_FAILURE(startOverUsb(
            {"--model", "RQ5040,serial=c0c0", "--seed", "11", "--rate", "0", "--rate", "3=150000", "--triple",
             "0:1:2:1000:2000:1500", "--pair", "0:1:1500:1000", "--truth-out", m_dir + "/truth.txt"},
            QStringLiteral("RQ5040设备已连接")));
        ui()->tabWidget->setCurrentIndex(4);
        for (const std::vector<int>& boxes : kStrategies) {
            const int k = look::coStrategyCount(m_window) + 1;
            look::coCell(m_window, k)->findChild<QPushButton*>(QStringLiteral("addstrategy"))->click();
            for (int c : boxes)
                look::coCell(m_window, k)
                    ->findChild<QCheckBox*>(QStringLiteral("%1___%2").arg(k).arg(c))
                    ->setChecked(true);
        }
        ui()->spinBoxCoWinWidth->setValue(10);  // the members of an emission lie within 2 ns
        ui()->spinBoxTotalTimeCo->setValue(1);
    }
    // Presses the start button and waits until the run has ended.
    void run() {
        ui()->pushButtonStart->click();
        ASSERT_TRUE(look::running(m_window));
        ASSERT_TRUE(spinUntil([&] { return look::idle(m_window); }, 120000));
    }
    std::vector<std::uint64_t> strategyCounts() const {
        std::vector<std::uint64_t> out;
        const QVector<double> values = look::barValues(m_window, 1);
        for (std::size_t i = 0; i < kStrategies.size(); ++i)
            out.push_back(std::uint64_t(values.value(int(i))));
        return out;
    }
    QString readout(int k) const {
        return look::coCell(m_window, k)->findChild<QLineEdit*>(QStringLiteral("lineEdit"))->text();
    }

    const std::vector<std::vector<int>> kStrategies = {{0, 1}, {0, 1, 2}, {0, 2}, {1, 2}};
};

TEST_F(CoincidenceAgainstEmulator, OnlineCountsEqualTheGroundTruth) {
    ASSERT_NO_FATAL_FAILURE(startCoincidence());
    ui()->checkBoxSaveCoOn->setChecked(false);
    ASSERT_NO_FATAL_FAILURE(run());
    const std::vector<std::uint64_t> counts = strategyCounts();
    const QVector<double> singles = look::barValues(m_window, 0);
    ASSERT_EQ(singles.size(), 4);

    // The events the run took: the emulator's events in stream order, as
    // many as the singles counted.
    m_sim.Stop();
    const std::vector<TruthEvent> all = plrn::test::ReadTruth(m_dir + "/truth.txt");
    std::uint64_t taken = 0;
    for (double s : singles) taken += std::uint64_t(s);
    ASSERT_LE(taken, all.size());
    ASSERT_GT(taken, 3000u);
    // The run's time limit (its length) was met at its end, not before.
    EXPECT_GT(taken, all.size() * 8 / 10) << "counted " << taken << " of " << all.size() << " events";
    const std::vector<TruthEvent> truth = plrn::test::TruthPrefix(all, taken);
    ASSERT_TRUE(plrn::test::EmissionsApart(truth, 40000));
    std::uint64_t perChannel[4] = {};
    for (const TruthEvent& e : truth) ++perChannel[e.channel];
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(std::uint64_t(singles[ch]), perChannel[ch]) << "channel " << ch;
    for (std::size_t i = 0; i < kStrategies.size(); ++i) {
        const std::uint64_t expected = plrn::test::ExpectedCoincidences(truth, kStrategies[i]);
        EXPECT_GT(expected, 100u) << i;
        EXPECT_EQ(counts[i], expected) << "strategy " << i + 1;
        QString grouped = QString::number(expected);
        groupThousands(grouped);
        EXPECT_EQ(readout(int(i) + 1), grouped);
    }
}

// Coincidence runs that the library ends early: record then analyse whose
// recording cannot make its file, a local file without data, and online
// with failing transfers (the instrument's transfers fail from then on). The panel shows the failure in red
// with its reason; the progress stays below 100 %.
TEST_F(CoincidenceAgainstEmulator, RunsThatTheLibraryEndsEarlyShowTheFailure) {
    ASSERT_NO_FATAL_FAILURE(startCoincidence());
    ScopedPrompter prompter;  // the disk-full box of a failed data file
    auto* status = m_window->findChild<QLabel*>(QStringLiteral("labelCoRunStatus"));
    ASSERT_NE(status, nullptr);
    auto expectFailure = [&](const QString& text, QProgressBar* progress) {
        spinFor(100);  // the queued reports of the worker's end
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->text(), text);
        EXPECT_TRUE(status->styleSheet().contains(QStringLiteral("red")));
        EXPECT_LT(progress->value(), 100);
    };

    {
        SCOPED_TRACE("record then analyse, its file cannot be made");
        QString folder = QString::fromStdString(m_dir) + QStringLiteral("/data_T2");
        ASSERT_TRUE(QDir().mkpath(folder));
        while (folder.size() < 4090) {
            folder +=
                QStringLiteral("/") + QString(std::min(200, 4090 - int(folder.size()) - 1), QLatin1Char('d'));
            ASSERT_TRUE(QDir().mkdir(folder));
        }
        ui()->comboBoxCo->setCurrentIndex(1);
        m_window->on_comboBoxCo_activated(1);
        ui()->checkBoxSaveCoOn->setChecked(true);
        ui()->lineEditSavePathCo->setText(folder);
        ui()->spinBoxTotalTimeCo->setValue(1);
        ASSERT_NO_FATAL_FAILURE(run());
        expectFailure(QStringLiteral("采集失败 (数据文件写入失败)"), ui()->progressBarCoStatus);
    }
    {
        SCOPED_TRACE("local file without data");
        const QString empty = QString::fromStdString(m_dir) + QStringLiteral("/empty_T2_s0.dat");
        QFile file(empty);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        prompter.prompter.fileAnswer = empty;
        ui()->comboBoxCo->setCurrentIndex(2);
        m_window->on_comboBoxCo_activated(2);
        m_window->on_pushButtonOpenFileCo_clicked();
        ui()->radioButtonCoAll->setChecked(true);
        ASSERT_NO_FATAL_FAILURE(run());
        expectFailure(QStringLiteral("采集失败 (文件中没有数据)"), ui()->progressBarCoStatus);
    }
    {
        SCOPED_TRACE("online, transfers failing");
        ui()->comboBoxCo->setCurrentIndex(0);
        m_window->on_comboBoxCo_activated(0);
        ui()->checkBoxSaveCoOn->setChecked(false);
        ui()->spinBoxTotalTimeCo->setValue(60);
        ui()->pushButtonStart->click();
        ASSERT_TRUE(look::running(m_window));
        ASSERT_TRUE(spinUntil([&] { return ui()->progressBarCo->value() >= 1; }, 60000));
        ASSERT_TRUE(m_sim.WriteLine("usb-fault c0c0 stall"));
        ASSERT_TRUE(spinUntil([&] { return look::idle(m_window); }, 120000));
        expectFailure(QStringLiteral("采集失败 (数据传输失败)"), ui()->progressBarCo);
    }
}

// Record then analyse counts the first file of its recording; the same
// file analysed as a local file reaches 100 %, shows the time the file
// covers and counts the emulator's ground truth of the recorded events.
TEST_F(CoincidenceAgainstEmulator, RecordThenAnalyseAndTheLocalFileCountTheRecordedFile) {
    ASSERT_NO_FATAL_FAILURE(startCoincidence());
    // "T2" in the folder's name gives the file its type in the local-file mode.
    const QString data = QString::fromStdString(m_dir) + QStringLiteral("/data_T2");
    ASSERT_TRUE(QDir().mkpath(data));
    ui()->comboBoxCo->setCurrentIndex(1);
    m_window->on_comboBoxCo_activated(1);
    ui()->lineEditSavePathCo->setText(data);
    ASSERT_NO_FATAL_FAILURE(run());
    const std::vector<std::uint64_t> recorded = strategyCounts();
    const QStringList files = QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(ui()->lineEditShowPathCo->text().endsWith(files.first()))
        << ui()->lineEditShowPathCo->text().toStdString();
    EXPECT_EQ(ui()->progressBarCoStatus->value(), 100);

    ScopedPrompter prompter;
    prompter.prompter.fileAnswer = data + QStringLiteral("/") + files.first();
    ui()->comboBoxCo->setCurrentIndex(2);
    m_window->on_comboBoxCo_activated(2);
    m_window->on_pushButtonOpenFileCo_clicked();
    EXPECT_EQ(ui()->comboBoxCoDateType->currentText(), QStringLiteral("T2"));
    ui()->radioButtonCoAll->setChecked(true);
    ui()->progressBarCoStatus->setValue(0);
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(ui()->progressBarCoStatus->value(), 100);
    // The time the 1 s recording covers, in s.
    EXPECT_GT(ui()->spinBoxTotalTimeCoLocal->value(), 0.9);
    EXPECT_LT(ui()->spinBoxTotalTimeCoLocal->value(), 1.5);
    const std::vector<std::uint64_t> local = strategyCounts();
    for (std::size_t i = 0; i < local.size(); ++i) {
        EXPECT_GT(recorded[i], 100u) << "strategy " << i + 1;
        EXPECT_LE(recorded[i], local[i]) << "strategy " << i + 1;
    }

    // The file holds the first events of the emulator's stream.
    const QVector<double> singles = look::barValues(m_window, 0);
    m_sim.Stop();
    std::uint64_t taken = 0;
    for (double s : singles) taken += std::uint64_t(s);
    const std::vector<TruthEvent> truth =
        plrn::test::TruthPrefix(plrn::test::ReadTruth(m_dir + "/truth.txt"), taken);
    ASSERT_TRUE(plrn::test::EmissionsApart(truth, 40000));
    for (std::size_t i = 0; i < kStrategies.size(); ++i)
        EXPECT_EQ(local[i], plrn::test::ExpectedCoincidences(truth, kStrategies[i])) << "strategy " << i + 1;
}

}  // namespace
