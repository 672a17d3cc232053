// Another instrument takes the place of the connected one while a box or
// dialog of the window is open (the link check goes on under its nested
// event loop): the window is built for the new instrument only once the box
// has closed, the code that opened it goes on with the session it began
// with, and what was chosen there goes to the instrument it was chosen for,
// never into the new one's settings file. And a close of the window while a
// box is open answers the box and ends the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "AppTestSupport.h"
#include "FakeKvtm.h"
#include "WindowLook.h"
#include "app/core/DevInfo.h"
#include "app/core/IniFile.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/tttr/TTTRStartWnd.h"
#include "app/views/tttr/TTTRStartWndForm.h"
#include "app/window/DesktopPrompter.h"
#include "app/window/MainPageWnd.h"
#include "app/window/form/MainPageWndForm.h"

namespace look = plrn::test::look;

using plrn::test::FakeKvtm;
using plrn::test::RecordingPrompter;
using plrn::test::ScopedEnv;
using plrn::test::ScopedPrompter;
using plrn::test::spinUntil;

namespace {

constexpr int kTttrTab = 2;
constexpr int kIttrTab = 3;
constexpr int kCoincidenceTab = 4;

class BoxOpen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.isValid());
        ASSERT_TRUE(home.isValid());
        env.set(kAppFolderVariable, QFile::encodeName(app.path()));
        env.set("HOME", QFile::encodeName(home.path()));
        fake.install();
        devInfoList.clear();
        FAKE_ON(fake, GetDevType, [this](unsigned, unsigned* t) {
            *t = type.load();
            return 0;
        });
        FAKE_ON(fake, GetSerialNumber, [this](int) {
            std::lock_guard<std::mutex> lock(serialMutex);
            return fake.text(serial);
        });
        FAKE_ON(fake, GetPartNumber, [this](unsigned) { return fake.text("4660"); });
        FAKE_ON(fake, GetBoardConn, [](unsigned, int board) { return board == 0; });
    }
    void TearDown() override {
        if (window) {
            window->close();
            delete window;
        }
        devInfoList.clear();
        EXPECT_EQ(fake.callsOnGuiThread(), std::vector<std::string>{});
    }
    void plugIn(unsigned t, const std::string& s) {
        std::lock_guard<std::mutex> lock(serialMutex);
        type = t;
        serial = s;
    }
    void start() {
        window = new MainPageWnd;
        window->show();
        ASSERT_TRUE(waitConnected(QStringLiteral("RQ5040设备已连接"), QStringLiteral("111")));
    }
    bool waitConnected(const QString& status, const QString& serialText) {
        return spinUntil(
            [&] {
                return ui()->labelStatus->text() == status && ui()->pushButtonStart->isEnabled() &&
                       ui()->labelDevName->text() == QStringLiteral("SN/PN:%1/4660").arg(serialText);
            },
            30000);
    }
    // The lines of the program's log.txt with this text.
    int logCount(const QString& text) const {
        QFile log(app.path() + QStringLiteral("/log.txt"));
        return log.open(QIODevice::ReadOnly) ? int(QString::fromUtf8(log.readAll()).count(text)) : 0;
    }
    QString iniValue(const QString& serialText, const QString& key) const {
        const std::unique_ptr<QSettings> ini(inifile::open(app.path() + "/" + serialText + ".ini"));
        return ini->value(key).toString();
    }
    QString iniText(const char* serialText) const { return iniText(QLatin1String(serialText)); }
    QString iniText(const QString& serialText) const {
        QFile file(app.path() + "/" + serialText + ".ini");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    Ui::MainPageWnd* ui() const { return window->form(); }
    QAction* menuAction(const QString& text) const {
        for (QAction* action : look::mainMenu(window)->actions())
            if (action->text().trimmed() == text) return action;
        return look::paramAction(window, text);
    }

    QTemporaryDir app;
    QTemporaryDir home;
    ScopedEnv env;
    FakeKvtm& fake = FakeKvtm::instance();
    MainPageWnd* window = nullptr;
    std::atomic<unsigned> type{0x5040};
    std::mutex serialMutex;
    std::string serial = "111";
};

// A slot of the window that opens a box: the tab it is on, how it is
// opened, the kind of box, and where what is chosen there lands for the
// instrument it was chosen for (a key of its settings file, empty when the
// choice is kept in no such file).
struct BoxRow {
    const char* name;
    int tab;
    std::function<void(MainPageWnd*)> open;
    const char* kind;  // the prompter's kind of box
    const char* key;
    // What the window says after the box when the choice was not applied.
    const char* word = nullptr;
};

// An instrument the test plugs in, and how the window shows it connected.
struct Plugged {
    unsigned type;
    const char* serial;
    const char* status;
};

TEST_F(BoxOpen, TheInstrumentReplacedWhileABoxIsOpenIsSetUpOnceItClosesAndGetsNoneOfTheChoice) {
    auto click = [](const char* name) {
        return [name](MainPageWnd* w) { w->findChild<QPushButton*>(QLatin1String(name))->click(); };
    };
    auto trigger = [this](const char* text) {
        return [this, text](MainPageWnd*) { menuAction(QString::fromUtf8(text))->trigger(); };
    };
    const BoxRow rows[] = {
        {"TTTR folder", kTttrTab,
         [](MainPageWnd* w) { look::page<TTTRStartWnd>(w)->form()->pushButtonSave->click(); }, "folder",
         "TTTR_PATH/PATH"},
        {"ITTR folder", kIttrTab,
         [](MainPageWnd* w) { look::page<ITTRModeWnd>(w)->form()->pushButtonSave->click(); }, "folder",
         "ITTR_PATH/PATH"},
        {"coincidence folder", kCoincidenceTab, click("pushButtonSaveCo"), "folder", "CO_PATH/PATH"},
        {"coincidence file", kCoincidenceTab, click("pushButtonOpenFileCo"), "file", ""},
        {"T1 folder", 1, click("pushButtonSave"), "folder", "T1_PATH/PATH"},
        {"save configuration", 0, trigger("保存配置"), "text", ""},
        // A configuration chosen for an instrument that another one has
        // replaced meanwhile is loaded into neither, and the window says so.
        {"load configuration", 0, trigger("加载配置"), "file", "", "配置未加载"},
        {"software version", 0, trigger("软件版本"), "box1", ""},
        {"TTTR parse refused", kTttrTab,
         [](MainPageWnd* w) { look::page<TTTRStartWnd>(w)->form()->pushButtonParse->click(); }, "warning",
         ""},
    };
    // The two instruments take each other's place, one change per row.
    const Plugged instruments[] = {{0x5040, "111", "RQ5040设备已连接"}, {22, "222", "VN48(16x)设备已连接"}};
    ASSERT_NO_FATAL_FAILURE(start());
    int now = 0;
    int row = 0;
    for (const BoxRow& r : rows) {
        SCOPED_TRACE(r.name);
        const Plugged& from = instruments[now];
        const Plugged& to = instruments[1 - now];
        ui()->tabWidget->setCurrentIndex(r.tab);
        // What is chosen: a folder of its own; a configuration holding it.
        const QString choice = app.path() + QStringLiteral("/chosen-%1").arg(row);
        ASSERT_TRUE(QDir().mkpath(choice));
        const QString configuration = app.path() + QStringLiteral("/loaded-%1.ini").arg(row);
        {
            const std::unique_ptr<QSettings> file(inifile::open(configuration));
            file->setValue(QStringLiteral("TTTRParam/TTTR_PATH"), choice);
        }
        ScopedPrompter prompts;
        RecordingPrompter& p = prompts.prompter;
        p.folderAnswer = choice;
        p.fileAnswer = QLatin1String(r.name) == QLatin1String("load configuration") ? configuration : choice;
        p.textAnswer = QStringLiteral("saved-%1").arg(row);
        const int waitsBefore = logCount(QStringLiteral("its set-up waits"));
        bool changeFound = false;
        p.whileOpen = [&](const RecordingPrompter::Box& box) {
            if (box.kind != QLatin1String(r.kind) || changeFound) return;
            // Another model and serial number in the first one's place; the
            // link check finds it while the box is open, and waits.
            plugIn(to.type, to.serial);
            changeFound =
                spinUntil([&] { return logCount(QStringLiteral("its set-up waits")) > waitsBefore; }, 10000);
            EXPECT_EQ(ui()->labelDevName->text(), QStringLiteral("SN/PN:%1/4660").arg(from.serial));
        };
        r.open(window);
        EXPECT_TRUE(changeFound) << "the box was not opened, or the change not found while it was";
        ASSERT_TRUE(waitConnected(QString::fromUtf8(to.status), QLatin1String(to.serial)))
            << ui()->labelStatus->text().toStdString();
        if (*r.key) {
            EXPECT_EQ(iniValue(QLatin1String(from.serial), QLatin1String(r.key)), choice);
            EXPECT_NE(iniValue(QLatin1String(to.serial), QLatin1String(r.key)), choice);
        }
        EXPECT_FALSE(iniText(QLatin1String(to.serial)).contains(choice)) << iniText(to.serial).toStdString();
        if (r.word) {
            EXPECT_FALSE(iniText(QLatin1String(from.serial)).contains(choice));
            const bool said =
                std::any_of(p.boxes.cbegin(), p.boxes.cend(), [&](const RecordingPrompter::Box& b) {
                    return b.kind == QLatin1String("warning") && b.text.contains(QString::fromUtf8(r.word));
                });
            EXPECT_TRUE(said) << "the window did not say that the choice was not applied";
        }
        now = 1 - now;
        ++row;
    }
}

// A close of the window while one of its boxes is open (the desktop's own,
// shown modal): the box is answered as cancelled, the code that opened it
// goes on, and the window has gone.
TEST_F(BoxOpen, AClosedWindowAnswersItsOpenBox) {
    ASSERT_NO_FATAL_FAILURE(start());
    DesktopPrompter desktop;
    installPrompter(&desktop);
    // Under the box's own event loop: the window is closed once the box is
    // up (a box still up after a generous while is closed here, and the
    // test fails).
    QElapsedTimer clock;
    clock.start();
    bool closed = false;
    bool stuck = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) return;
        if (!closed) {
            closed = true;
            window->close();
        } else if (clock.elapsed() > 20000) {
            stuck = true;
            box->close();
        }
    });
    watch.start(20);
    menuAction(QStringLiteral("软件版本"))->trigger();
    watch.stop();
    EXPECT_TRUE(closed) << "no box was shown";
    EXPECT_FALSE(stuck) << "the box stayed open after the close";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(window->isVisible());
    installPrompter(nullptr);
}

}  // namespace
