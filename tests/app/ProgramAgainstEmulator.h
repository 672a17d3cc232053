// The main window with the real library against plrnsim, one case per
// process: the emulator started on its USB or its UDP face (127.0.0.1
// only), the window up to the connected state, the emulator's request log
// read back as register writes.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "SimFixture.h"
#include "WindowLook.h"
#include "app/KvtmLibrary.h"
#include "app/core/DevInfo.h"
#include "app/window/MainPageWnd.h"
#include "app/window/RunMain.h"
#include "app/window/form/MainPageWndForm.h"

namespace look = plrn::test::look;

using plrn::test::QtMessageCatcher;
using plrn::test::ReadLines;
using plrn::test::spinUntil;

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
            // As the program ends.
            m_window->close();
            EXPECT_TRUE(endProgram(*m_window, true));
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
