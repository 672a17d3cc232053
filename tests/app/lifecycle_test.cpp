// The program's life around the main window: the library is shut down once,
// last, after every thread has stopped; an event loop ended with another
// code skips the shut-down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "FakeKvtm.h"
#include "FakeTaskRun.h"
#include "WindowLook.h"
#include "app/core/DevInfo.h"
#include "app/window/MainPageWnd.h"
#include "app/window/RunMain.h"
#include "app/window/form/MainPageWndForm.h"

namespace look = plrn::test::look;

using plrn::test::FakeKvtm;
using plrn::test::QtMessageCatcher;
using plrn::test::ScopedPrompter;

namespace {

MainPageWnd* findWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainPageWnd*>(w)) return window;
    return nullptr;
}

// Runs the program's main body; after delayMs, when until() holds, closes the
// window (or ends the loop with exitCode when it is not 0).
int runAndClose(
    int delayMs, int exitCode = 0, std::function<bool()> until = [] { return true; }) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [=] {
        if (!until()) return;
        poll->stop();
        poll->deleteLater();
        if (exitCode != 0) {
            QApplication::exit(exitCode);
            return;
        }
        if (MainPageWnd* window = findWindow()) window->close();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    QTimer::singleShot(delayMs, poll, [poll] { poll->start(10); });
    return runMainWindow(*qApp);
}

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        fake.install();
        devInfoList.clear();
    }
    void TearDown() override {
        devInfoList.clear();
        // The windows' thread never calls the library.
        EXPECT_EQ(fake.callsOnGuiThread(), std::vector<std::string>{});
    }
    FakeKvtm& fake = FakeKvtm::instance();
};

TEST_F(Lifecycle, ClosingBeforeTheLibraryStartsCallsOnlyInitDllAndUnInitDll) {
    fake.script("InitDll", {4115});
    QtMessageCatcher catcher;
    EXPECT_EQ(runAndClose(100, 0, [&] { return fake.count("InitDll") >= 2; }), 0);
    std::vector<std::string> names = fake.names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.back(), "UnInitDll");
    names.pop_back();
    for (const std::string& name : names) EXPECT_EQ(name, "InitDll");
    EXPECT_TRUE(catcher.messages().isEmpty()) << catcher.messages().join("\n").toStdString();
}

// No instrument: the connection thread waits in InitDev, which the library
// ends only when it is shut down. The close hides the window at once and the
// program ends soon after: the shut-down reaches the wait.
TEST_F(Lifecycle, ClosingWhileTheConnectionThreadWaitsInInitDev) {
    std::mutex mutex;
    std::condition_variable shutDown;
    bool down = false;
    std::atomic<int> inInitDev{0};
    FAKE_ON(fake, InitDev, [&]() {
        ++inInitDev;
        std::unique_lock<std::mutex> lock(mutex);
        // A wait on instruments that do not answer, cut short by UnInitDll.
        shutDown.wait_for(lock, std::chrono::seconds(20), [&] { return down; });
        return 4115;
    });
    FAKE_ON(fake, UnInitDll, [&]() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            down = true;
        }
        shutDown.notify_all();
        return 0;
    });
    QtMessageCatcher catcher;
    QElapsedTimer sinceClose;
    qint64 closeMs = -1;
    bool hidden = false;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        if (inInitDev.load() < 1) return;
        poll->stop();
        poll->deleteLater();
        MainPageWnd* window = findWindow();
        ASSERT_NE(window, nullptr);
        sinceClose.start();
        window->close();
        closeMs = sinceClose.elapsed();
        hidden = !window->isVisible();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    poll->start(10);
    EXPECT_EQ(runMainWindow(*qApp), 0);
    const qint64 endMs = sinceClose.elapsed();
    EXPECT_TRUE(hidden);
    EXPECT_GE(closeMs, 0);
    EXPECT_LT(closeMs, 1000) << "the close waited";
    EXPECT_LT(endMs, 3000) << "the program ended " << endMs << " ms after the close";
    EXPECT_EQ(fake.count("UnInitDll"), 1);
    const std::vector<std::string> names = fake.names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "UnInitDll") << "no call after the shut-down";
    for (const std::string& name : names) {
        EXPECT_TRUE(name == "InitDll" || name == "InitDev" || name == "UnInitDll") << name;
    }
    EXPECT_TRUE(catcher.messages().isEmpty()) << catcher.messages().join("\n").toStdString();
}

TEST_F(Lifecycle, ClosingWhileConnectedStopsTheLinkCheckBeforeTheShutDown) {
    FAKE_ON(fake, GetDevType, [](unsigned, unsigned* t) {
        *t = 8;
        return 0;
    });
    std::atomic<int> links{0};
    FAKE_ON(fake, InitDev, [&]() {
        ++links;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return 0;
    });
    QtMessageCatcher catcher;
    // Wait for a few link checks after the set-up.
    EXPECT_EQ(runAndClose(100, 0, [&] { return links.load() >= 4; }), 0);
    const std::vector<std::string> names = fake.names();
    EXPECT_EQ(names.back(), "UnInitDll");
    EXPECT_EQ(fake.count("UnInitDll"), 1);
    EXPECT_EQ(fake.count("StopTask"), 0) << "no measurement ran";
    EXPECT_TRUE(catcher.messages().isEmpty()) << catcher.messages().join("\n").toStdString();
}

// The program's life against the fake table: the library's start, the
// set-up, the link check and the count display, the version boxes, the
// parameter button, every tab, a T1 run and its stop, the count monitor, the
// close and the shut-down. The window's thread makes none of the calls (the
// fixture's end checks it).
TEST_F(Lifecycle, TheWindowsThreadMakesNoLibraryCallFromStartToEnd) {
    ScopedPrompter prompts;
    FAKE_ON(fake, GetDevType, [](unsigned, unsigned* t) {
        *t = 22;
        return 0;
    });
    FAKE_ON(fake, GetSerialNumber, [this](int) { return fake.text("77"); });
    FAKE_ON(fake, GetFPGAVersion, [this](unsigned, unsigned) { return fake.text("1.0"); });
    plrn::test::FakeTaskRun task;
    task.install(fake);
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const plrn::test::ScopedEnv env(kAppFolderVariable, data.path().toUtf8());

    int step = 0;
    int signalReads = 0;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        MainPageWnd* window = findWindow();
        if (!window) return;
        Ui::MainPageWnd* ui = window->form();
        switch (step) {
            case 0:  // connected, the counts shown
                if (!look::connected(window) || !ui->pushButtonStart->isEnabled()) return;
                if (fake.count("GetSignalStatus") == 0) return;
                for (int i = 1; i <= 3; ++i) look::mainMenu(window)->actions()[i]->trigger();
                ui->pushButtonParam->click();
                for (int tab = ui->tabWidget->count() - 1; tab >= 1; --tab)
                    ui->tabWidget->setCurrentIndex(tab);
                ui->BtnDelay->click();
                ui->checkBoxSave->setChecked(true);
                ui->lineEditSavePath->setText(data.path());
                ui->lineEditStopTime->setValue(60);
                window->on_pushButtonStart_clicked();
                step = 1;
                return;
            case 1:  // the T1 run stopped by the user
                if (fake.count("StartTask") < 1) return;
                window->on_pushButtonStart_clicked();
                step = 2;
                return;
            case 2:  // then the count monitor for a few polls
                if (!look::idle(window) || !ui->pushButtonStart->isEnabled()) return;
                ui->tabWidget->setCurrentIndex(ui->tabWidget->count() - 1);
                signalReads = fake.count("GetSignalStatus");
                window->on_pushButtonStart_clicked();
                step = 3;
                return;
            case 3:
                if (fake.count("GetSignalStatus") < signalReads + 16 * 3) return;
                window->on_pushButtonStart_clicked();
                window->close();
                poll->stop();
                poll->deleteLater();
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                return;
        }
    });
    poll->start(20);
    EXPECT_EQ(runMainWindow(*qApp), 0);
    EXPECT_EQ(step, 3);
    EXPECT_EQ(prompts.prompter.boxes.size(), 3u) << "the version boxes";
    EXPECT_GE(fake.count("StopTask"), 1);
    EXPECT_EQ(fake.count("UnInitDll"), 1);
    EXPECT_EQ(fake.names().back(), "UnInitDll");
}

TEST_F(Lifecycle, ALoopEndedWithAnotherCodeSkipsTheShutDown) {
    fake.script("InitDll", {4115});
    EXPECT_EQ(runAndClose(600, 3), 0);
    EXPECT_EQ(fake.count("UnInitDll"), 0);
}

}  // namespace
