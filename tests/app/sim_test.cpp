// The main window with the real library against plrnsim, on the USB face
// and on the UDP face (127.0.0.1 only): it reaches the connected state with
// the emulator's model and serial number, shows an unplugged instrument as
// dropped, and connects again when it is plugged back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "AppTestSupport.h"
#include "DevInfo.h"
#include "KvtmLibrary.h"
#include "MainPageWnd.h"
#include "MainPageWndForm.h"
#include "SimProcess.h"

using plrn::test::MakeTempDir;
using plrn::test::ReadLines;
using plrn::test::RemoveTree;
using plrn::test::SimProcess;

namespace {

class ProgramAgainstEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        // The library lives once per process: one case per process (as ctest runs them).
        static bool s_used = false;
        if (s_used) GTEST_SKIP() << "needs a process of its own";
        s_used = true;
        m_dir = MakeTempDir("plrn-app-sim");
        ASSERT_FALSE(m_dir.empty());
        ASSERT_EQ(::chdir(m_dir.c_str()), 0);  // the library's log goes here
        ::setenv("PLRN_APP_FOLDER", m_dir.c_str(), 1);
        ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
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
        if (HasFailure()) {
            for (const std::string& line : ReadLines(m_dir + "/log.txt"))
                std::printf("log: %s\n", line.c_str());
        }
        m_sim.Stop();
        if (::chdir("/") != 0) ADD_FAILURE();
        RemoveTree(m_dir);
    }
    void startWindow() {
        m_window = new MainPageWnd;
        m_window->show();
    }
    Ui::MainPageWnd* ui() { return m_window->form(); }
    bool waitStatus(const QString& text, int timeoutMs) {
        return spinUntil([&] { return ui()->labelStatus->text() == text; }, timeoutMs);
    }
    bool waitControls(bool enabled, int timeoutMs) {
        return spinUntil([&] { return ui()->pushButtonStart->isEnabled() == enabled; }, timeoutMs);
    }

    std::string m_dir;
    SimProcess m_sim;
    MainPageWnd* m_window = nullptr;
    QtMessageCatcher m_catcher;
};

TEST_F(ProgramAgainstEmulator, UsbInstrumentConnectsDropsAndReconnects) {
    const std::string sock = m_dir + "/usb.sock";
    std::string error;
    ASSERT_TRUE(m_sim.Start({"--usb", sock, "--model", "RQ5040,serial=A7,part=2C"}, &error)) << error;
    ::setenv("PLRN_USB_EMULATOR", sock.c_str(), 1);
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
    startWindow();

    ASSERT_TRUE(waitStatus(QStringLiteral("RQ5040设备已连接"), 120000))
        << ui()->labelStatus->text().toStdString();
    ASSERT_TRUE(waitControls(true, 10000));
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

TEST_F(ProgramAgainstEmulator, EthernetInstrumentConnects) {
    std::string error;
    ASSERT_TRUE(m_sim.Start({"--udp", "127.0.0.1:0", "--model", "VN48-16,serial=1F,part=3"}, &error))
        << error;
    ::setenv("PLRN_ETH_DEVICE", ("127.0.0.1:" + std::to_string(m_sim.UdpPort())).c_str(), 1);
    ::setenv("PLRN_USB_EMULATOR", (m_dir + "/none.sock").c_str(), 1);
    startWindow();

    ASSERT_TRUE(waitStatus(QStringLiteral("VN48(16x)设备已连接"), 120000))
        << ui()->labelStatus->text().toStdString();
    ASSERT_TRUE(waitControls(true, 10000));
    EXPECT_EQ(ui()->labelDevName->text(), QStringLiteral("SN/PN:31/3"));
    EXPECT_EQ(ui()->labelConnType->text(), QStringLiteral("Port: SFP"));
}

}  // namespace
