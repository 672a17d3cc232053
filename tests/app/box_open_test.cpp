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
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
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
            // An instrument that stopped answering: the library's status.
            if (away) return 4115;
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
        const std::unique_ptr<IniSettings> ini(inifile::open(app.path() + "/" + serialText + ".ini"));
        return inifile::text(ini.get(), key).value_or(QString());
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
    std::atomic<bool> away{false};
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
            const std::unique_ptr<IniSettings> file(inifile::open(configuration));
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

// How a test answers a desktop dialog: its accepting button, or a key.
enum class Answer { Button, Return, Escape };

// The accepting button of one of the desktop's dialogs: the accept role of
// its button box (file and folder dialogs, text input, Qt's boxes), or the
// frameless box's "确认".
QAbstractButton* acceptButton(QDialog* dialog) {
    if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
        for (QAbstractButton* b : buttons->buttons())
            if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) return b;
    }
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("确认")) return b;
    return nullptr;
}

// The line a dialog takes a typed answer in: the file name of a file
// dialog, the text of a text input.
QLineEdit* answerLine(QDialog* dialog) {
    if (auto* line = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) return line;
    return dialog->findChild<QLineEdit*>();
}

// Gives the answer to the dialog; true when the dialog closed on it.
bool give(QDialog* dialog, Answer answer, const QString& typed) {
    QLineEdit* line = typed.isNull() ? nullptr : answerLine(dialog);
    if (line) {
        line->setFocus();
        line->setText(typed);
    }
    switch (answer) {
        case Answer::Button:
            if (QAbstractButton* button = acceptButton(dialog)) button->click();
            break;
        case Answer::Return: {
            QWidget* to = line ? line : (dialog->focusWidget() ? dialog->focusWidget() : dialog);
            QTest::keyClick(to, Qt::Key_Return);
            break;
        }
        case Answer::Escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
    }
    return !dialog->isVisible();
}

// A dialog or box of the window, shown by the desktop's prompter: the tab it
// is on, how it is opened, how it is answered and with what typed, and the
// key of the instrument's settings file that gets the choice when it is
// accepted (empty when the choice is kept in no such file).
struct DialogRow {
    const char* name;
    int tab;
    std::function<void(MainPageWnd*)> open;
    Answer answer;
    const char* typed;  // "folder", "file", "name" or "configuration"; nullptr: nothing typed
    const char* key;
    // A box the window shows after the dialog (its text), answered with Return.
    const char* after = nullptr;
};

// The window's real dialogs and boxes, each open while its instrument is
// lost and then replaced by another model: the dialog stays enabled and is
// answered by its own button or key; what is chosen there goes to the
// instrument it was chosen for, a configuration chosen for the first one is
// written into neither, and the waiting instrument is set up soon after the
// close.
TEST_F(BoxOpen, ARealDialogAnswersItsButtonsAndKeysWhileItsInstrumentIsLostAndReplaced) {
    auto click = [](const char* name) {
        return [name](MainPageWnd* w) { w->findChild<QPushButton*>(QLatin1String(name))->click(); };
    };
    auto trigger = [this](const char* text) {
        return [this, text](MainPageWnd*) { menuAction(QString::fromUtf8(text))->trigger(); };
    };
    const DialogRow rows[] = {
        {"TTTR folder", kTttrTab,
         [](MainPageWnd* w) { look::page<TTTRStartWnd>(w)->form()->pushButtonSave->click(); }, Answer::Return,
         "folder", "TTTR_PATH/PATH"},
        {"ITTR folder", kIttrTab,
         [](MainPageWnd* w) { look::page<ITTRModeWnd>(w)->form()->pushButtonSave->click(); }, Answer::Button,
         "folder", "ITTR_PATH/PATH"},
        {"TTTR parse refused", kTttrTab,
         [](MainPageWnd* w) { look::page<TTTRStartWnd>(w)->form()->pushButtonParse->click(); },
         Answer::Escape, nullptr, ""},
        {"T1 folder", 1, click("pushButtonSave"), Answer::Escape, "folder", "T1_PATH/PATH"},
        {"coincidence file", kCoincidenceTab, click("pushButtonOpenFileCo"), Answer::Return, "file", ""},
        {"save configuration", 0, trigger("保存配置"), Answer::Button, "name", ""},
        {"load configuration", 0, trigger("加载配置"), Answer::Button, "configuration", "", "配置未加载"},
        {"software version", 0, trigger("软件版本"), Answer::Return, nullptr, ""},
    };
    const Plugged instruments[] = {{0x5040, "111", "RQ5040设备已连接"}, {22, "222", "VN48(16x)设备已连接"}};
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kSetUpBoundMs = 20000;  // the set-up's widgets are several times slower to make
#else
    constexpr int kSetUpBoundMs = 5000;
#endif
    ASSERT_NO_FATAL_FAILURE(start());
    DesktopPrompter desktop;
    installPrompter(&desktop);
    int now = 0;
    int row = 0;
    for (const DialogRow& r : rows) {
        SCOPED_TRACE(r.name);
        const Plugged& from = instruments[now];
        const Plugged& to = instruments[1 - now];
        ui()->tabWidget->setCurrentIndex(r.tab);
        const QString folder = app.path() + QStringLiteral("/real-%1").arg(row);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString dataFile = folder + QStringLiteral("/data.dat");
        const QString configuration = app.path() + QStringLiteral("/real-%1.ini").arg(row);
        {
            QFile data(dataFile);
            ASSERT_TRUE(data.open(QIODevice::WriteOnly));
            const std::unique_ptr<IniSettings> file(inifile::open(configuration));
            file->setValue(QStringLiteral("TTTRParam/TTTR_PATH"), folder);
            file->setValue(QStringLiteral("LeftParam/CH1_DELAY"), 77.5);
        }
        QString typed;
        if (r.typed) {
            const QString what = QLatin1String(r.typed);
            typed = what == QLatin1String("folder")          ? folder
                    : what == QLatin1String("file")          ? dataFile
                    : what == QLatin1String("configuration") ? configuration
                                                             : QStringLiteral("real-saved-%1").arg(row);
        }
        const int waitsBefore = logCount(QStringLiteral("its set-up waits"));

        // Under the dialog's own event loop, once it is up: the instrument
        // is lost, then another model takes its place; then the answer.
        QDialog* first = nullptr;
        QString afterText;
        bool busy = false;
        bool lostShown = false;
        bool changeFound = false;
        bool answered = false;
        bool afterAnswered = false;
        std::size_t callsAtClose = 0;
        QElapsedTimer sinceClose;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (busy || !dialog || !dialog->isVisible()) return;
            busy = true;
            if (!first) {
                first = dialog;
                away = true;
                lostShown = spinUntil(
                    [&] { return ui()->labelStatus->text() == QStringLiteral("设备已掉线"); }, 10000);
                EXPECT_TRUE(dialog->isEnabled()) << "disabled when the instrument was lost";
                plugIn(to.type, to.serial);
                away = false;
                changeFound = spinUntil(
                    [&] { return logCount(QStringLiteral("its set-up waits")) > waitsBefore; }, 10000);
                EXPECT_TRUE(dialog->isEnabled()) << "disabled when another instrument came";
                EXPECT_EQ(ui()->labelDevName->text(), QStringLiteral("SN/PN:%1/4660").arg(from.serial));
                callsAtClose = fake.calls().size();
                sinceClose.start();
                answered = give(dialog, r.answer, typed);
            } else if (dialog != first && afterText.isNull()) {
                // The box the window shows once the dialog has closed.
                const auto* label = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                afterText = label ? label->text() : QStringLiteral("");
                EXPECT_TRUE(dialog->isEnabled());
                afterAnswered = give(dialog, Answer::Return, QString());
                sinceClose.start();
            }
            // Not answered: closed here, and the test fails.
            if (dialog->isVisible()) dialog->done(QDialog::Rejected);
            busy = false;
        });
        watch.start(20);
        r.open(window);
        watch.stop();
        ASSERT_NE(first, nullptr) << "no dialog was shown";
        EXPECT_TRUE(lostShown) << "the loss was not shown while the dialog was open";
        EXPECT_TRUE(changeFound) << "the other instrument was not found while the dialog was open";
        EXPECT_TRUE(answered) << "the dialog did not answer its " << int(r.answer);
        if (r.after) {
            EXPECT_TRUE(afterAnswered);
            EXPECT_TRUE(afterText.contains(QString::fromUtf8(r.after))) << afterText.toStdString();
        } else {
            EXPECT_TRUE(afterText.isNull()) << afterText.toStdString();
        }
        // The waiting instrument is set up once the last box has closed.
        ASSERT_TRUE(waitConnected(QString::fromUtf8(to.status), QLatin1String(to.serial)))
            << ui()->labelStatus->text().toStdString();
        EXPECT_LT(sinceClose.elapsed(), kSetUpBoundMs);
        const bool accepted = r.answer != Answer::Escape;
        if (*r.key) {
            EXPECT_EQ(iniValue(QLatin1String(from.serial), QLatin1String(r.key)) == folder, accepted);
            EXPECT_NE(iniValue(QLatin1String(to.serial), QLatin1String(r.key)), folder);
        }
        EXPECT_FALSE(iniText(QLatin1String(to.serial)).contains(folder)) << iniText(to.serial).toStdString();
        if (r.after) {
            // Nothing of the configuration reached either instrument.
            EXPECT_FALSE(iniText(QLatin1String(from.serial)).contains(folder));
            const std::vector<std::string> calls = fake.calls();
            for (std::size_t i = callsAtClose; i < calls.size(); ++i)
                EXPECT_EQ(calls[i].find("77.5"), std::string::npos) << calls[i];
        }
        now = 1 - now;
        ++row;
    }
    installPrompter(nullptr);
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
