// The connection sequence of the main window against the fake library: the
// status looks, the set-up for each model, the link check on its own thread,
// a drop and the recovery, and an identity that cannot be read at first.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "FakeKvtm.h"
#include "WindowLook.h"
#include "app/core/DevInfo.h"
#include "app/window/MainPageWnd.h"
#include "app/window/form/FormStyles.h"
#include "app/window/form/MainPageWndForm.h"

namespace look = plrn::test::look;

using plrn::test::FakeKvtm;
using plrn::test::ScopedPrompter;
using plrn::test::spinFor;
using plrn::test::spinUntil;

namespace {

const QString kRed = QStringLiteral(
    "font: 11pt \"微软雅黑\";color: #FFFFFFFF;border-radius:10px;border-style:solid;border-width:2px;"
    "padding:5px;background-color: rgba(236, 76, 38,255);border-color: rgba(236, 76, 38,255);");
const QString kOrange = QStringLiteral(
    "font: 11pt \"微软雅黑\";color: #FFFFFFFF;border-radius:10px;border-style:solid;border-width:2px;"
    "padding:5px;background-color: rgb(238, 159, 0);border-color: rgb(238, 159, 0);");
const QString kGreen = QStringLiteral(
    "font: 11pt \"微软雅黑\";color: #FFFFFFFF;border-radius:10px;border-style:solid;border-width:2px;"
    "padding:5px;background-color: rgba(0, 176, 80,255);border-color: rgba(0, 176, 80,255);");

struct Look {
    QString text;
    QString style;
    bool operator==(const Look& o) const { return text == o.text && style == o.style; }
};

// The identity a test's instrument answers, changed while the window runs.
// The library's handlers hold it (they may still be called from the calls'
// thread after the test's body ended).
struct Identity {
    explicit Identity(unsigned t, std::string s) : type(t), serial(std::move(s)) {}
    void set(unsigned t, const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex);
        type = t;
        serial = s;
    }
    std::string serialNumber() {
        std::lock_guard<std::mutex> lock(mutex);
        return serial;
    }
    std::atomic<unsigned> type;
    std::mutex mutex;
    std::string serial;
};

class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        fake.install();
        devInfoList.clear();
    }
    void TearDown() override {
        if (window) {
            window->close();
            delete window;
        }
        // The calls the window handed over end before the handlers' state goes.
        EXPECT_TRUE(plrn::test::settleDeviceCalls());
        devInfoList.clear();
        // The windows' thread never calls the library.
        EXPECT_EQ(fake.callsOnGuiThread(), std::vector<std::string>{});
    }
    // An instrument of the type that answers everything.
    void instrument(unsigned type, int connectionMode = 1) {
        FAKE_ON(fake, GetDevType, [this, type](unsigned, unsigned* t) {
            *t = type;
            return devTypeStatus.load();
        });
        FAKE_ON(fake, GetSerialNumber, [this](int) { return fake.text("90113"); });
        FAKE_ON(fake, GetPartNumber, [this](unsigned) { return fake.text("4660"); });
        FAKE_ON(fake, GetConnectionMode, [connectionMode](int, int* mode) {
            *mode = connectionMode;
            return 0;
        });
    }
    Ui::MainPageWnd* ui() { return window->form(); }
    Look look() { return {ui()->labelStatus->text(), ui()->labelStatus->styleSheet()}; }
    // Runs the event loop, noting each new look of the status label.
    bool waitForLook(const Look& wanted, int timeoutMs) {
        return spinUntil(
            [&] {
                const Look now = look();
                if (looks.empty() || !(looks.back() == now)) looks.push_back(now);
                return now == wanted;
            },
            timeoutMs);
    }
    bool waitConnected(const QString& text, int timeoutMs = 30000) {
        return waitForLook({text, kGreen}, timeoutMs) &&
               spinUntil([&] { return ui()->pushButtonStart->isEnabled(); }, timeoutMs);
    }
    void start() {
        window = new MainPageWnd;
        window->show();
    }

    FakeKvtm& fake = FakeKvtm::instance();
    MainPageWnd* window = nullptr;
    std::vector<Look> looks;
    std::atomic<int> devTypeStatus{0};
};

TEST_F(Connection, InitialisingThenConnectedWithTheCallOrderOfTheSequence) {
    fake.script("InitDll", {4115, 4115, 0});
    fake.script("InitDev", {4116, 4116, 0});
    instrument(0x5040);
    start();
    EXPECT_EQ(look(), (Look{"设备未连接", kRed}));
    ASSERT_TRUE(waitConnected(QStringLiteral("RQ5040设备已连接"))) << look().text.toStdString();

    // Red before the instrument answers, orange while it initialises, then green.
    ASSERT_GE(looks.size(), 2u);
    EXPECT_EQ(looks[looks.size() - 2], (Look{"设备初始化", kOrange}));
    EXPECT_EQ(ui()->labelConnType->text(), QStringLiteral("Port: USB3.0"));
    EXPECT_EQ(ui()->labelDevName->text(), QStringLiteral("SN/PN:90113/4660"));
    EXPECT_TRUE(ui()->BtnMenu->isEnabled());
    EXPECT_EQ(fake.outstandingTexts(), 0);

    // The device-parameter window's rows read their values (left out here).
    std::vector<std::string> names;
    for (const std::string& n : fake.names()) {
        if (n != "GetStartEdge" && n != "GetStartImpedence" && n != "GetStopEdge" &&
            n != "GetStopImpedence" && n != "GetStartStopThreshold" && n != "GetBoardConn")
            names.push_back(n);
    }
    const std::vector<std::string> sequence = {
        "InitDll", "InitDll", "InitDll", "InitDev", "InitDev", "InitDev", "DevConnected", "GetDevType",
        "GetSerialNumber", "GetPartNumber", "FreeSerialNumberStr", "FreePartNumString",
        // the tabs rebuilt (the TTTR and ITTR windows find their folder files
        // by the serial number read above) (tab 0 selected again)
        "SetPulseCycle", "DevConnected",
        // the delay rows of the four channels
        "GetStopDelay", "GetStopDelay", "GetStopDelay", "GetStopDelay",
        // the timing settings read back
        "GetTimeWindowRes", "GetT1T3WindowBack", "GetGateHLWidth", "GetGateDelay", "GetGateControl",
        // the instrument's settings file
        "GetSerialNumber", "FreeSerialNumberStr", "GetConnectionMode"};
    ASSERT_GE(names.size(), sequence.size() + 2);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + long(sequence.size())), sequence);
    // Then the link check, GetDevType and InitDev pair by pair, between the
    // count display's reads of the count cache.
    std::vector<std::string> rest;
    for (size_t i = sequence.size(); i < names.size(); ++i)
        if (names[i] != "GetSignalStatus") rest.push_back(names[i]);
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest[0], "GetDevType");
    EXPECT_EQ(rest[1], "InitDev");
    // The counts follow once the instrument has settled.
    EXPECT_TRUE(spinUntil([&] { return fake.count("GetSignalStatus") >= 4; }, 10000));
}

TEST_F(Connection, EachInitDevAnswerHasItsLook) {
    struct Case {
        std::vector<long long> answers;
        Look look;
    };
    // An answer other than 0, 4115 and 4116 leaves the label as it was.
    for (const Case& c :
         {Case{{4115}, {"设备未连接", kRed}}, Case{{4116}, {"设备初始化", kOrange}},
          Case{{4116, 4119}, {"设备初始化", kOrange}}, Case{{4115, 4119}, {"设备未连接", kRed}}}) {
        fake.install();
        fake.script("InitDev", c.answers);
        start();
        ASSERT_TRUE(spinUntil([&] { return fake.count("InitDev") >= 3; }, 5000));
        EXPECT_EQ(look(), c.look) << c.answers.back();
        window->close();
        delete window;
        window = nullptr;
    }
}

TEST_F(Connection, SetUpPerModel) {
    struct Case {
        unsigned type;
        int connectionMode;
        const char* status;
        const char* model;
        const char* connType;
        std::vector<const char*> tabs;
    };
    const std::vector<const char*> six = {"设备参数",       "直方图(T1)", "时间标签(TTTR)",
                                          "强度标签(ITTR)", "符合模式",   "计数监测"};
    const Case cases[] = {
        {22, 2, "VN48(16x)设备已连接", "VN48 Series", "Port: SFP", six},
        {4, 1, "VN48(4x)设备已连接", "VN48 Series", "Port: USB3.0", six},
        {0x5010, 0, "RQ5010设备已连接", "RQ5010", "无效通信类型", six},
        {0x3820,
         3,
         "VN3820设备已连接",
         "VN3820",
         "",
         {"设备参数", "直方图(T1)", "时间标签(TTTR)", "符合模式", "计数监测"}},
    };
    for (const Case& c : cases) {
        fake.install();
        devInfoList.clear();
        instrument(c.type, c.connectionMode);
        start();
        ASSERT_TRUE(waitConnected(QString::fromUtf8(c.status))) << c.type << " " << look().text.toStdString();
        const QList<QLabel*> model = look::titleColumn(window)->findChildren<QLabel*>();
        bool modelShown = false;
        for (QLabel* l : model) modelShown |= l->text() == QString::fromUtf8(c.model);
        EXPECT_TRUE(modelShown) << c.type;
        EXPECT_EQ(ui()->labelConnType->text(), QString::fromUtf8(c.connType)) << c.type;
        ASSERT_EQ(ui()->tabWidget->count(), int(c.tabs.size())) << c.type;
        for (int i = 0; i < int(c.tabs.size()); ++i)
            EXPECT_EQ(ui()->tabWidget->tabText(i), QString::fromUtf8(c.tabs[size_t(i)]))
                << c.type << " tab " << i;
        EXPECT_EQ(ui()->tabWidget->currentIndex(), 0);
        window->close();
        delete window;
        window = nullptr;
    }
}

TEST_F(Connection, DropDisablesAndRecoveryReappliesOnce) {
    instrument(0x5040);
    start();
    ASSERT_TRUE(waitConnected(QStringLiteral("RQ5040设备已连接")));
    const int appliedBefore = fake.count("SetGateHLWidth");

    devTypeStatus = 4119;
    ASSERT_TRUE(waitForLook({"设备已掉线", kRed}, 1500));
    EXPECT_FALSE(ui()->pushButtonStart->isEnabled());
    EXPECT_FALSE(ui()->pushButtonParam->isEnabled());
    EXPECT_FALSE(ui()->widgetPuclicParam->isEnabled());
    EXPECT_FALSE(look::connected(window));

    devTypeStatus = 0;
    ASSERT_TRUE(waitConnected(QStringLiteral("RQ5040设备已连接"), 10000));
    EXPECT_TRUE(look::connected(window));
    EXPECT_TRUE(ui()->pushButtonStart->isEnabled());
    spinFor(1600);  // two more good link checks
    EXPECT_EQ(fake.count("SetGateHLWidth"), appliedBefore + 1) << "parameters re-applied exactly once";
    EXPECT_EQ(fake.count("SetTimeWindowRes"), 1);
}

// An instrument the library marked as no longer answering: its model read
// fails until InitDev has found it again. The link check of the dropped
// window calls InitDev, so the window connects again once it answers.
TEST_F(Connection, AnInstrumentThatStoppedAnsweringIsFoundAgainThroughInitDev) {
    instrument(0x5040);
    std::atomic<bool> marked{false}, answers{true};
    FAKE_ON(fake, GetDevType, [&](unsigned, unsigned* t) {
        *t = marked ? 0 : 0x5040;
        return marked ? 4116 : 0;
    });
    FAKE_ON(fake, InitDev, [&]() {
        if (!answers) return 4115;
        marked = false;
        return 0;
    });
    start();
    ASSERT_TRUE(waitConnected(QStringLiteral("RQ5040设备已连接")));
    answers = false;
    marked = true;
    ASSERT_TRUE(waitForLook({"设备已掉线", kRed}, 5000));
    spinFor(1500);  // link checks while it does not answer
    EXPECT_EQ(look(), (Look{"设备已掉线", kRed}));
    answers = true;
    ASSERT_TRUE(waitConnected(QStringLiteral("RQ5040设备已连接"), 10000)) << look().text.toStdString();
}

TEST_F(Connection, LinkCheckRunsOffTheWindowThreadOneAtATime) {
    instrument(0x5080);
    std::atomic<int> inFlight{0}, maxInFlight{0}, onWindowThread{0};
    std::atomic<bool> slow{false};
    const std::thread::id windowThread = std::this_thread::get_id();
    FAKE_ON(fake, InitDev, [&]() {
        if (std::this_thread::get_id() == windowThread) ++onWindowThread;
        const int now = ++inFlight;
        if (now > maxInFlight) maxInFlight = now;
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        --inFlight;
        return 0;
    });
    start();
    ASSERT_TRUE(waitConnected(QStringLiteral("RQ5080设备已连接")));
    const int before = fake.count("InitDev");
    slow = true;
    // While a slow ready check runs, the window keeps handling events and
    // the 700 ms timer starts no second check.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    spinFor(2000);
    ticker.stop();
    slow = false;
    EXPECT_GT(ticks, 10);
    EXPECT_EQ(maxInFlight.load(), 1);
    EXPECT_EQ(onWindowThread.load(), 0);
    EXPECT_LE(fake.count("InitDev") - before, 2);
    // The check in flight ends before the counters it uses go.
    window->close();
    delete window;
    window = nullptr;
}

TEST_F(Connection, AnUnreadIdentityKeepsControlsOffUntilItCanBeRead) {
    instrument(0x5040);
    std::atomic<bool> ready{false};
    FAKE_ON(fake, DevConnected, [&](unsigned) { return ready.load(); });
    start();
    // Set-up without a record: red, no tabs of the instrument, controls off.
    ASSERT_TRUE(spinUntil([&] { return fake.count("GetConnectionMode") == 1; }, 5000));
    spinFor(1600);
    EXPECT_EQ(ui()->labelStatus->styleSheet(), kRed);
    EXPECT_FALSE(ui()->pushButtonStart->isEnabled());
    EXPECT_EQ(ui()->tabWidget->count(), 5) << "the form's own pages";
    EXPECT_TRUE(devInfoList.isEmpty());

    ready = true;
    ASSERT_TRUE(waitConnected(QStringLiteral("RQ5040设备已连接"), 10000));
    EXPECT_EQ(ui()->tabWidget->count(), 6);
    EXPECT_EQ(ui()->labelDevName->text(), QStringLiteral("SN/PN:90113/4660"));
}

// The instrument settles for a second before its counts are shown, while the
// window goes on handling events; a window closed meanwhile reads no counts.
TEST_F(Connection, CountsWaitForTheSettleTimeWithoutBlockingAndACloseCancelsThem) {
    for (const bool closeEarly : {true, false}) {
        SCOPED_TRACE(closeEarly ? "closed while settling" : "left open");
        fake.install();
        devInfoList.clear();
        fake.script("InitDll", {4115});  // no connection thread: the set-up is called here
        instrument(0x5040);
        start();
        window->onCheckFpgaStatus();
        fake.clearCalls();
        spinFor(400);
        EXPECT_EQ(fake.count("GetSignalStatus"), 0) << "counts read before the instrument settled";
        if (closeEarly) {
            window->close();
            spinFor(1500);
            EXPECT_EQ(fake.count("GetSignalStatus"), 0) << "counts read after the close";
        } else {
            EXPECT_TRUE(spinUntil([&] { return fake.count("GetSignalStatus") > 0; }, 10000));
        }
        delete window;
        window = nullptr;
    }
}

// The state a person sees of the window: every named widget shown (the pages
// in the tabs included), one line per widget: where it is, whether it is
// enabled, its text and its height limits.
QStringList windowState(QWidget* window) {
    QStringList lines;
    const std::function<void(QWidget*, const QString&)> walk = [&](QWidget* w, const QString& path) {
        QMap<QString, int> seen;
        for (QObject* child : w->children()) {
            auto* c = qobject_cast<QWidget*>(child);
            if (!c || c->isWindow()) continue;
            const QString name = c->objectName().isEmpty() ? QString::fromLatin1(c->metaObject()->className())
                                                           : c->objectName();
            const QString at =
                path + QLatin1Char('/') + name + QLatin1Char('#') + QString::number(seen[name]++);
            QString text;
            if (auto* l = qobject_cast<QLabel*>(c)) text = l->text();
            if (auto* b = qobject_cast<QAbstractButton*>(c)) text = b->text();
            if (auto* e = qobject_cast<QLineEdit*>(c)) text = e->text();
            if (!c->objectName().isEmpty() && c->isVisibleTo(window))
                lines << QStringLiteral("%1 enabled=%2 h=%3..%4 '%5'")
                             .arg(at)
                             .arg(c->isEnabledTo(window))
                             .arg(c->minimumHeight())
                             .arg(c->maximumHeight())
                             .arg(text);
            walk(c, at);
        }
    };
    walk(window, QString());
    return lines;
}

// An RQ5040 plugged in where a VN48(16x) was: the window is built for the
// RQ5040 as at its first connection (model, serial, tabs, grid, panels), and
// none of the VN48's settings is written into it.
TEST_F(Connection, AnotherInstrumentInThePlaceOfTheFirstIsSetUpAfresh) {
    const auto identity = std::make_shared<Identity>(22, "111");
    auto plugIn = [&](unsigned t, const std::string& s) { identity->set(t, s); };
    auto install = [&] {
        FAKE_ON(fake, GetDevType, [this, identity](unsigned, unsigned* t) {
            *t = identity->type.load();
            return devTypeStatus.load();
        });
        FAKE_ON(fake, GetSerialNumber, [this, identity](int) { return fake.text(identity->serialNumber()); });
        FAKE_ON(fake, GetPartNumber, [this](unsigned) { return fake.text("4660"); });
        FAKE_ON(fake, GetBoardConn, [](unsigned, int board) { return board == 0; });
    };
    install();
    start();
    ASSERT_TRUE(waitConnected(QStringLiteral("VN48(16x)设备已连接")));
    ui()->tabWidget->setCurrentIndex(1);
    ui()->SpinBoxGateWidth->setValue(64);
    emit ui()->SpinBoxGateWidth->editingFinished();
    ui()->tabWidget->setCurrentIndex(0);

    devTypeStatus = 4119;
    ASSERT_TRUE(waitForLook({"设备已掉线", kRed}, 5000));
    plugIn(0x5040, "222");
    fake.clearCalls();
    devTypeStatus = 0;
    ASSERT_TRUE(waitConnected(QStringLiteral("RQ5040设备已连接"), 10000)) << look().text.toStdString();
    spinFor(1600);  // two more link checks
    ASSERT_EQ(devInfoList.size(), 1);
    EXPECT_EQ(devInfoList.first().devType, 0x5040);
    EXPECT_EQ(ui()->labelDevName->text(), QStringLiteral("SN/PN:222/4660"));
    EXPECT_EQ(ui()->tabWidget->tabText(3), QStringLiteral("强度标签(ITTR)"));
    EXPECT_EQ(window->findChild<QCheckBox*>(QStringLiteral("checkBoxStartChlMap")), nullptr);
    // The VN48's panel is not applied (gate, window-back), and no stop input
    // beyond the RQ5040's four channels is written.
    for (const char* call : {"SetGateHLWidth", "SetGateDelay", "SetT1T3WindowBack", "SetStopDelay"})
        EXPECT_EQ(fake.count(call), 0) << call;
    for (const std::string& call : fake.calls()) {
        if (call.rfind("SetStop", 0) != 0) continue;
        const std::size_t comma = call.find(',', call.find(',') + 1);
        EXPECT_LT(std::stoi(call.substr(call.find(',') + 1, comma)), 4) << call;
    }

    // The same as a window that met the RQ5040 first, tab by tab.
    std::vector<QStringList> swapped;
    for (int tab = 0; tab < ui()->tabWidget->count(); ++tab) {
        ui()->tabWidget->setCurrentIndex(tab);
        swapped.push_back(windowState(window));
    }
    window->close();
    delete window;
    window = nullptr;
    fake.install();
    devInfoList.clear();
    install();
    start();
    ASSERT_TRUE(waitConnected(QStringLiteral("RQ5040设备已连接")));
    spinFor(1600);  // the counts shown, as in the other window
    ASSERT_EQ(ui()->tabWidget->count(), int(swapped.size()));
    for (int tab = 0; tab < ui()->tabWidget->count(); ++tab) {
        SCOPED_TRACE(tab);
        ui()->tabWidget->setCurrentIndex(tab);
        const QStringList fresh = windowState(window);
        for (const QString& line : fresh)
            EXPECT_TRUE(swapped[std::size_t(tab)].contains(line))
                << "after the swap not: " << line.toStdString();
        for (const QString& line : swapped[std::size_t(tab)])
            EXPECT_TRUE(fresh.contains(line)) << "at a first connection not: " << line.toStdString();
    }
}

// Another instrument of the same model answers in the first one's place
// with no drop in between (over Ethernet it is reached by its address): the
// link check takes the serial number on every probe, and the window is set
// up for the other one, never shown lost.
TEST_F(Connection, AnotherOfItsModelInItsPlaceWithoutADropIsSetUpAfresh) {
    const auto identity = std::make_shared<Identity>(0x5040, "111");
    instrument(0x5040, 2);
    FAKE_ON(fake, GetSerialNumber, [this, identity](int) { return fake.text(identity->serialNumber()); });
    start();
    ASSERT_TRUE(waitConnected(QStringLiteral("RQ5040设备已连接")));
    ASSERT_EQ(ui()->labelDevName->text(), QStringLiteral("SN/PN:111/4660"));
    looks.clear();
    identity->set(0x5040, "333");
    ASSERT_TRUE(spinUntil(
        [&] {
            const Look now = look();
            if (looks.empty() || !(looks.back() == now)) looks.push_back(now);
            return ui()->labelDevName->text() == QStringLiteral("SN/PN:333/4660") &&
                   ui()->pushButtonStart->isEnabled();
        },
        10000))
        << ui()->labelDevName->text().toStdString();
    ASSERT_EQ(devInfoList.size(), 1);
    EXPECT_EQ(devInfoList.first().serialNumber, QStringLiteral("333"));
    for (const Look& seen : looks) EXPECT_NE(seen.text, QStringLiteral("设备已掉线"));
}

TEST_F(Connection, VersionBoxesOfTheMenu) {
    ScopedPrompter prompts;
    instrument(0x5040);
    FAKE_ON(fake, GetDllVersion, []() -> const char* { return "9.9.9"; });
    FAKE_ON(fake, GetFPGAVersion, [this](unsigned, unsigned) { return fake.text("2024.05"); });
    start();
    ASSERT_TRUE(waitConnected(QStringLiteral("RQ5040设备已连接")));
    QMenu* menu = look::mainMenu(window);
    QStringList titles;
    for (QAction* a : menu->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"", "软件版本", "DLL版本", "固件版本", "设备参数"}));
    // The versions are read off the window's thread and shown as they come.
    for (int i = 1; i <= 3; ++i) menu->actions()[i]->trigger();
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    ASSERT_EQ(prompts.prompter.boxes.size(), 3u);
    EXPECT_EQ(prompts.prompter.boxes[0].kind, "box1");
    EXPECT_EQ(prompts.prompter.boxes[0].text, "3.0.2.1");
    EXPECT_EQ(prompts.prompter.boxes[1].text, "9.9.9");
    EXPECT_EQ(prompts.prompter.boxes[2].text, "2024.05");
    EXPECT_EQ(fake.outstandingTexts(), 0) << "firmware text released";
    QMenu* sub = menu->actions()[4]->menu();
    ASSERT_NE(sub, nullptr);
    QStringList subTitles;
    for (QAction* a : sub->actions()) subTitles << a->text();
    EXPECT_EQ(subTitles, (QStringList{"   保存配置", "   加载配置", "自动恢复"}));
    EXPECT_TRUE(sub->actions()[2]->isCheckable() && sub->actions()[2]->isChecked());
}

TEST_F(Connection, WindowStateSignalsAndCoincidenceProgress) {
    fake.script("InitDll", {4115});
    start();
    int maxed = 0, restored = 0;
    QObject::connect(window, &MainPageWnd::SigWinMax, [&] { ++maxed; });
    QObject::connect(window, &MainPageWnd::SigWinRestore, [&] { ++restored; });
    window->setWindowState(Qt::WindowMinimized);
    window->setWindowState(Qt::WindowNoState);
    EXPECT_EQ(maxed + restored, 0);
    window->setWindowState(Qt::WindowMaximized);
    EXPECT_EQ(maxed, 1);
    window->setWindowState(Qt::WindowNoState);
    EXPECT_EQ(restored, 1);

    // 150 % in the record-then-process mode; a total time of 0 gives 0 %.
    ui()->comboBoxCo->setCurrentIndex(1);
    ui()->progressBarCoStatus->setEnabled(false);
    window->onUpdateProgressSlot(1500, 0, QStringLiteral("run_s0.dat"));
    EXPECT_EQ(ui()->progressBarCo->value(), 100);
    EXPECT_FALSE(ui()->progressBarCoStatus->testAttribute(Qt::WA_ForceDisabled));
    EXPECT_TRUE(ui()->progressBarCoStatus->styleSheet().startsWith("border-color: rgba(0, 176, 80,255);"));
    EXPECT_EQ(ui()->lineEditShowPathCo->text(), QStringLiteral("run_s0.dat"));
    EXPECT_EQ(ui()->ElaseTimeLineEdit->text(), QStringLiteral("1.5"));
    ui()->spinBoxTotalTimeCo->setValue(0);
    ui()->comboBoxCo->setCurrentIndex(0);
    window->onUpdateProgressSlot(700, 0, QString());
    EXPECT_EQ(ui()->progressBarCo->value(), 0);
    EXPECT_EQ(ui()->progressBarCoStatus->value(), 0);
}

}  // namespace
