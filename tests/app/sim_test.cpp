// The main window with the real library against plrnsim, on the USB face
// and on the UDP face (127.0.0.1 only): it reaches the connected state with
// the emulator's model and serial number, shows an unplugged instrument as
// dropped, and connects again when it is plugged back; the settings of the
// left panel reach the instrument's registers (the emulator's request log),
// and a configuration loaded after a restart writes them again.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLayoutItem>
#include <QLineEdit>
#include <QMenu>
#include <set>
#include <string>
#include <vector>

#include "ProgramAgainstEmulator.h"
#include "app/core/DevInfo.h"
#include "app/views/devparam/DevParamWnd.h"

using plrn::test::ScopedPrompter;
using plrn::test::spinFor;

namespace {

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
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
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
    // The library waits for each reply, so the requests are logged once the
    // window's calls are made.
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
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
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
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
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    for (int row = 1; row <= 16; ++row) EXPECT_DOUBLE_EQ(ui()->delaySpinBoxes[row - 1]->value(), 8.0 * row);
    for (const auto& [channel, mv] : thresholds) {
        QLineEdit* field = thresholdField(channel);
        ASSERT_NE(field, nullptr) << channel;
        EXPECT_EQ(field->text(), QString::number(mv)) << channel;
    }
}

}  // namespace
