// The program against an instrument that stops answering, rather than going
// away, one face per case: a frozen USB instrument with Stop pressed, a USB
// bus that hangs, a killed UDP instrument, the count monitor whose
// instrument dies; and the program with no instrument, closed soon after its
// start. In each the window answers throughout (a timer on the window's
// thread finds it never held for more than a second, its waits for a
// processor left out: GuiHoldProbe.h), the run's window shows the failure in
// red with its progress where the data stopped, the status label shows the
// loss, and closing the window ends the program.
#include <signal.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "GuiHoldProbe.h"
#include "ProgramAgainstEmulator.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/monitor/StrengthMonitor.h"
#include "app/views/tttr/TTTRStartWnd.h"
#include "app/views/tttr/TTTRStartWndForm.h"
#include "app/window/RunMain.h"

using plrn::test::GuiHoldProbe;
using plrn::test::HeldClock;
using plrn::test::spinFor;

namespace {

constexpr int kTttrTab = 2;
constexpr int kIttrTab = 3;
constexpr int kCountMonitorTab = 5;

class WindowAgainstSilentInstrument : public ProgramAgainstEmulator {
protected:
    void SetUp() override {
        ProgramAgainstEmulator::SetUp();
        if (IsSkipped()) return;
        m_data = QString::fromStdString(m_dir + "/data");
        ASSERT_TRUE(QDir().mkpath(m_data));
    }
    void TearDown() override {
        // A frozen emulator goes on, so that it can be stopped.
        if (m_sim.Running()) ::kill(m_sim.Pid(), SIGCONT);
        ProgramAgainstEmulator::TearDown();
    }
    void press() { ui()->pushButtonStart->click(); }
    bool waitRunning(int timeoutMs = 30000) {
        return spinUntil([&] { return look::running(m_window); }, timeoutMs);
    }
    // The elapsed time the recording window shows, in s.
    template <class Page>
    static double shownElapsed(Page* page) {
        return page->form()->ElaseTimeLineEdit->text().toDouble();
    }
    // A recording of `seconds` on a recording tab, started and running.
    template <class Page>
    Page* startRecording(int tab, double seconds) {
        ui()->tabWidget->setCurrentIndex(tab);
        Page* page = look::page<Page>(m_window);
        page->form()->lineEditSavePath->setText(m_data);
        page->form()->lineEditStatisTime->setValue(seconds);
        press();
        EXPECT_TRUE(waitRunning());
        return page;
    }
    void freeze() { ASSERT_EQ(::kill(m_sim.Pid(), SIGSTOP), 0); }
    // Waits for the end of the run; the time it took from `since`.
    qint64 waitEnd(const QElapsedTimer& since, int timeoutMs = 60000) {
        EXPECT_TRUE(spinUntil([&] { return look::idle(m_window); }, timeoutMs)) << "the run did not end";
        const qint64 took = since.elapsed();
        spinFor(100);  // the queued reports of the worker's end
        return took;
    }
    // The failure of a recording's window: red, and a failure's text; its
    // progress at the share of the run that had data, not where the failure
    // was noticed. The data stopped when the instrument did, `faultSec`
    // into the run's `totalSec` as the window showed it then (the run's own
    // clock, which the window shows late, never early): the progress stands
    // there or later (within 3 points), but before the failure was noticed,
    // at least 4 s (the silence bound) after the last data reached the
    // library, of which 2 s are left for its writing them to the file.
    template <class Page>
    void expectFailureShown(Page* page, double faultSec, double totalSec) {
        const QString text = page->form()->labelStatus->text();
        EXPECT_TRUE(text.startsWith(QStringLiteral("采集失败")) || text == QStringLiteral("设备已掉线"))
            << text.toStdString();
        EXPECT_TRUE(page->form()->labelStatus->styleSheet().contains(QStringLiteral("red")));
        const int progress = page->form()->progressBar->value();
        const double endSec = shownElapsed(page);
        report("progress left", progress, "%");
        report("share of the run with data", qint64(100.0 * faultSec / totalSec), "%");
        report("share of the run at its end", qint64(100.0 * endSec / totalSec), "%");
        EXPECT_GE(progress, 100.0 * faultSec / totalSec - 3.0);
        EXPECT_LE(progress, std::max(100.0 * faultSec / totalSec + 3.0, 100.0 * (endSec - 2.0) / totalSec));
    }
    void expectLossInTheStatusLabel() {
        EXPECT_TRUE(waitStatus(QStringLiteral("设备已掉线"), 20000))
            << ui()->labelStatus->text().toStdString();
        EXPECT_FALSE(ui()->pushButtonStart->isEnabled());
    }
    // Closes the window as the user does and ends the program as main()
    // does: the window goes at once, the program soon after.
    void closeAndEnd(qint64 programBoundMs) {
        QElapsedTimer clock;
        clock.start();
        const HeldClock held;
        m_window->close();
        const qint64 closeMs = held.elapsedMs();
        EXPECT_FALSE(m_window->isVisible());
        EXPECT_LT(closeMs, 1000) << "the close waited";
        EXPECT_TRUE(endProgram(*m_window, true));
        const qint64 endMs = clock.elapsed();
        EXPECT_LT(endMs, programBoundMs) << "the program ended " << endMs << " ms after the close";
        std::printf("close %lld ms, program ended %lld ms after the close\n", static_cast<long long>(closeMs),
                    static_cast<long long>(endMs));
        delete m_window;
        m_window = nullptr;
    }
    // Requests of the emulator's log that end in these bytes.
    int requestCount(const std::string& bytes) const {
        int n = 0;
        for (const std::string& line : ReadLines(m_log))
            if (line.size() >= bytes.size() &&
                line.compare(line.size() - bytes.size(), bytes.size(), bytes) == 0)
                ++n;
        return n;
    }
    // The window's thread never held for a second (its waits for a
    // processor left out; the longest gap between its ticks, those waits
    // included, is printed beside).
    void expectNoHold(const GuiHoldProbe& watch) {
        report("longest hold of the window's thread", watch.longestMs());
        report("longest gap between its ticks", watch.longestGapMs());
        EXPECT_LT(watch.longestMs(), 1000);
    }
    void report(const char* what, qint64 value, const char* unit = "ms") {
        std::printf("%s: %lld %s\n", what, static_cast<long long>(value), unit);
        RecordProperty(what, static_cast<int>(value));
    }

    QString m_data;
};

// The instrument frozen 3 s into a T2 recording over USB, Stop pressed a
// second later: the run ends within the bound of the first stop (the stop
// ticks that follow do not start it again) and says why.
TEST_F(WindowAgainstSilentInstrument, AFrozenUsbInstrumentWithStopPressedEndsTheRun) {
    ASSERT_NO_FATAL_FAILURE(
        startOverUsb({"--model", "RQ5040,serial=5a,part=1", "--rate", "2e5", "--log", m_log},
                     QStringLiteral("RQ5040设备已连接")));
    GuiHoldProbe watch;
    auto* page = startRecording<TTTRStartWnd>(kTttrTab, 30);
    ASSERT_TRUE(spinUntil([&] { return shownElapsed(page) >= 3.0; }, 30000));
    const double frozenAt = shownElapsed(page);
    ASSERT_NO_FATAL_FAILURE(freeze());
    spinFor(1000);
    QElapsedTimer sinceStop;
    sinceStop.start();
    press();
    const qint64 ended = waitEnd(sinceStop);
    report("run ended after the stop", ended);
    EXPECT_LT(ended, 15000);
    expectFailureShown(page, frozenAt, 30);
    expectLossInTheStatusLabel();
    expectNoHold(watch);
    closeAndEnd(15000);
}

// The USB bus hangs (bulk IN answers nothing, not even a cancel) 3 s into
// an ITTR recording of 30 s: the run ends by itself and says why; the
// window never waits for the bus.
TEST_F(WindowAgainstSilentInstrument, AHungUsbBusNeverHoldsTheWindow) {
    ASSERT_NO_FATAL_FAILURE(startOverUsb({"--model", "RQ5040,serial=5a,part=1", "--log", m_log},
                                         QStringLiteral("RQ5040设备已连接")));
    GuiHoldProbe watch;
    auto* page = startRecording<ITTRModeWnd>(kIttrTab, 30);
    ASSERT_TRUE(spinUntil([&] { return shownElapsed(page) >= 3.0; }, 30000));
    QElapsedTimer sinceHang;
    sinceHang.start();
    const double hungAt = shownElapsed(page);
    ASSERT_TRUE(m_sim.WriteLine("usb-fault 5a in-hang"));
    const qint64 ended = waitEnd(sinceHang);
    report("run ended after the bus hung", ended);
    EXPECT_LT(ended, 15000);
    expectFailureShown(page, hungAt, 30);
    expectLossInTheStatusLabel();
    expectNoHold(watch);
    closeAndEnd(15000);
}

// The UDP instrument killed 3 s into a T2 recording of 30 s: the run ends
// as the instrument lost soon after the last datagram, its progress where
// the data stopped.
TEST_F(WindowAgainstSilentInstrument, AKilledUdpInstrumentEndsTheRunSoonAfterItsLastDatagram) {
    ASSERT_NO_FATAL_FAILURE(
        startOverUdp({"--model", "VN48-4,serial=48", "--log", m_log}, QStringLiteral("VN48(4x)设备已连接")));
    GuiHoldProbe watch;
    auto* page = startRecording<TTTRStartWnd>(kTttrTab, 30);
    ASSERT_TRUE(spinUntil([&] { return shownElapsed(page) >= 3.0; }, 30000));
    QElapsedTimer sinceKill;
    sinceKill.start();
    const double killedAt = shownElapsed(page);
    ASSERT_EQ(::kill(m_sim.Pid(), SIGKILL), 0);
    const qint64 ended = waitEnd(sinceKill);
    report("run ended after the kill", ended);
    EXPECT_LT(ended, 10000);
    expectFailureShown(page, killedAt, 30);
    EXPECT_EQ(page->form()->labelStatus->text(), QStringLiteral("设备已掉线"));
    expectLossInTheStatusLabel();
    expectNoHold(watch);
    closeAndEnd(15000);
}

// A frozen USB instrument whose run has ended as lost, then unplugged, and a
// new instrument on the same socket: the window shows it connected once and
// stays so (no flip back to the loss, no box saying it is gone).
TEST_F(WindowAgainstSilentInstrument, AFrozenUsbInstrumentReplacedIsShownConnectedOnceWithoutABox) {
    plrn::test::ScopedPrompter prompts;
    const std::vector<std::string> model = {"--model", "RQ5040,serial=5a,part=1", "--rate", "2e5", "--log",
                                            m_log};
    ASSERT_NO_FATAL_FAILURE(startOverUsb(model, QStringLiteral("RQ5040设备已连接")));
    auto* page = startRecording<TTTRStartWnd>(kTttrTab, 30);
    ASSERT_TRUE(spinUntil([&] { return shownElapsed(page) >= 2.0; }, 30000));
    ASSERT_NO_FATAL_FAILURE(freeze());
    QElapsedTimer sinceFreeze;
    sinceFreeze.start();
    waitEnd(sinceFreeze);
    expectLossInTheStatusLabel();

    ASSERT_EQ(::kill(m_sim.Pid(), SIGKILL), 0);
    m_sim.Stop();
    QStringList labels{ui()->labelStatus->text()};
    auto noteLabel = [&] {
        if (labels.back() != ui()->labelStatus->text()) labels << ui()->labelStatus->text();
    };
    ASSERT_NO_FATAL_FAILURE(StartSim(true, model));
    const QString connectedText = QStringLiteral("RQ5040设备已连接");
    ASSERT_TRUE(spinUntil(
        [&] {
            noteLabel();
            return labels.back() == connectedText && ui()->pushButtonStart->isEnabled();
        },
        60000))
        << labels.join(QStringLiteral(" > ")).toStdString();
    // Four more link checks (each reads the model register once), the
    // re-sent settings answered before them.
    const int modelReads = requestCount("EB 90 B0 F0");
    spinUntil(
        [&] {
            noteLabel();
            return requestCount("EB 90 B0 F0") >= modelReads + 4;
        },
        30000);
    EXPECT_EQ(labels.join(QStringLiteral(" > ")).toStdString(),
              (QStringLiteral("设备已掉线 > ") + connectedText).toStdString());
    for (const auto& box : prompts.prompter.boxes)
        ADD_FAILURE() << "a box: " << box.title.toStdString() << ": " << box.text.toStdString();
}

// The count monitor runs while its UDP instrument dies: the monitor ends,
// the window is idle and shows the instrument lost, as for any other run.
TEST_F(WindowAgainstSilentInstrument, TheCountMonitorEndsWhenItsInstrumentIsLost) {
    ASSERT_NO_FATAL_FAILURE(
        startOverUdp({"--model", "VN48-4,serial=48", "--log", m_log}, QStringLiteral("VN48(4x)设备已连接")));
    GuiHoldProbe watch;
    ui()->tabWidget->setCurrentIndex(kCountMonitorTab);
    auto* monitor = look::page<StrengthMonitor>(m_window);
    press();
    ASSERT_TRUE(waitRunning());
    ASSERT_TRUE(spinUntil([&] { return monitor->maximumCount() > 0; }, 30000)) << "no count drawn";
    QElapsedTimer sinceKill;
    sinceKill.start();
    ASSERT_EQ(::kill(m_sim.Pid(), SIGKILL), 0);
    ASSERT_TRUE(spinUntil([&] { return !monitor->isPolling(); }, 30000)) << "the monitor went on";
    report("monitor ended after the kill", sinceKill.elapsed());
    EXPECT_TRUE(look::idle(m_window));
    EXPECT_EQ(ui()->labelStatus->text(), QStringLiteral("设备已掉线"));
    EXPECT_FALSE(ui()->pushButtonStart->isEnabled());
    expectNoHold(watch);
    closeAndEnd(15000);
}

// No instrument at all (no emulator on either link), the window closed 2 s
// after its start while the connection thread looks for one: the window
// goes at once and the program ends within 3 s.
TEST_F(WindowAgainstSilentInstrument, WithoutAnInstrumentTheCloseEndsTheProgramAtOnce) {
    ::setenv("PLRN_USB_EMULATOR", (m_dir + "/no-usb.sock").c_str(), 1);
    ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
    startWindow();
    GuiHoldProbe watch;
    spinFor(2000);
    EXPECT_NE(ui()->labelStatus->text(), QString()) << "the window is up";
    expectNoHold(watch);
    closeAndEnd(3000);
}

}  // namespace
