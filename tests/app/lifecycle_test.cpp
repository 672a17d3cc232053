// The program's life around the main window: the library is shut down once,
// last, after every thread has stopped; an event loop ended with another
// code skips the shut-down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <thread>

#include "AppTestSupport.h"
#include "FakeKvtm.h"
#include "app/core/DevInfo.h"
#include "app/window/MainPageWnd.h"
#include "app/window/RunMain.h"

using plrn::test::FakeKvtm;
using plrn::test::QtMessageCatcher;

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
    void TearDown() override { devInfoList.clear(); }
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

TEST_F(Lifecycle, ClosingWhileTheConnectionThreadWaitsInInitDev) {
    std::atomic<int> inInitDev{0};
    FAKE_ON(fake, InitDev, [&]() {
        ++inInitDev;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return 4116;
    });
    QtMessageCatcher catcher;
    EXPECT_EQ(runAndClose(100, 0, [&] { return inInitDev.load() >= 2; }), 0);
    const std::vector<std::string> names = fake.names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "UnInitDll") << "shut down last, after the thread's call returned";
    EXPECT_EQ(fake.count("UnInitDll"), 1);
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

TEST_F(Lifecycle, ALoopEndedWithAnotherCodeSkipsTheShutDown) {
    fake.script("InitDll", {4115});
    EXPECT_EQ(runAndClose(600, 3), 0);
    EXPECT_EQ(fake.count("UnInitDll"), 0);
}

}  // namespace
