// A main window built for one instrument model against the fake library:
// the library start is refused (no connection thread), the identity is read
// and the window set up by calling the set-up slot directly, the first link
// check enables the controls, and then the timers are stopped so that each
// test drives the count display and the slots itself.
#pragma once

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLayoutItem>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <memory>

#include "AppTestSupport.h"
#include "FakeKvtm.h"
#include "WindowLook.h"
#include "app/core/DevInfo.h"
#include "app/core/IniFile.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/MainPageWndForm.h"

namespace look = plrn::test::look;

using plrn::test::FakeKvtm;
using plrn::test::RecordingPrompter;
using plrn::test::ScopedPrompter;
using plrn::test::spinUntil;

struct Model {
    unsigned type;
    std::uint8_t boards = 0x01;  // present boards (VN3820)
};

class ModelWindow : public ::testing::Test {
protected:
    void SetUp() override {
        fake.install();
        devInfoList.clear();
    }
    void TearDown() override {
        close();
        devInfoList.clear();
        // The windows' thread never calls the library.
        EXPECT_EQ(fake.callsOnGuiThread(), std::vector<std::string>{});
    }

    // Answers of an instrument of that model; every other export answers 0.
    void instrument(Model model) {
        fake.script("InitDll", {4115});
        FAKE_ON(fake, GetDevType, [model](unsigned, unsigned* t) {
            *t = model.type;
            return 0;
        });
        FAKE_ON(fake, GetBoardConn, [model](unsigned, int board) {
            return board >= 0 && board < 8 && (model.boards >> board) & 1;
        });
        FAKE_ON(fake, GetSerialNumber, [this](int) { return fake.text("4242"); });
        FAKE_ON(fake, GetPartNumber, [this](unsigned) { return fake.text("17"); });
    }

    // The window set up for the model; the calls of the set-up stay in the log.
    MainPageWnd* open(Model model) {
        close();
        devInfoList.clear();
        instrument(model);
        window = new MainPageWnd;
        window->show();
        window->onCheckFpgaStatus();
        EXPECT_TRUE(plrn::test::settleDeviceCalls());
        if (look::connected(window)) {
            EXPECT_TRUE(spinUntil([this] { return ui()->pushButtonStart->isEnabled(); }, 10000));
        }
        window->stopBackgroundWork();
        return window;
    }
    void close() {
        if (!window) return;
        window->close();
        delete window;
        window = nullptr;
    }

    Ui::MainPageWnd* ui() const { return window->form(); }
    QGridLayout* grid() const { return ui()->gridLayoutChl; }
    QCheckBox* box(int row) const {
        QLayoutItem* item = grid()->itemAtPosition(row, 0);
        return item ? qobject_cast<QCheckBox*>(item->widget()) : nullptr;
    }
    QPushButton* zoom(int row) const {
        QLayoutItem* item = grid()->itemAtPosition(row, 1);
        return item ? qobject_cast<QPushButton*>(item->widget()) : nullptr;
    }
    QCheckBox* syncMapBox() const {
        return window->findChild<QCheckBox*>(QStringLiteral("checkBoxStartChlMap"));
    }
    QStringList items(QComboBox* combo) const {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i) list << combo->itemText(i);
        return list;
    }
    bool selectable(QComboBox* combo, int index) const {
        auto* model = qobject_cast<QStandardItemModel*>(combo->model());
        return model && (model->item(index)->flags() & Qt::ItemIsEnabled);
    }
    // Hidden or disabled by the window itself (whatever its ancestors are).
    static bool hidden(const QWidget* w) { return w->isHidden(); }
    static bool enabled(const QWidget* w) { return !w->testAttribute(Qt::WA_ForceDisabled); }
    static int fixedHeight(const QWidget* w) {
        return w->minimumHeight() == w->maximumHeight() ? w->maximumHeight() : -1;
    }
    bool barShown() const { return ui()->scrollArea->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }
    int panelHeight() const { return fixedHeight(ui()->scrollAreaWidgetContents); }

    // The y range a view shows (the T1 view and the count monitor both draw
    // on one plot of the plot library).
    static QCPRange yRange(QWidget* view) { return view->findChild<QCustomPlot*>()->yAxis->range(); }
    static QCPRange xRange(QWidget* view) { return view->findChild<QCustomPlot*>()->xAxis->range(); }

    // Calls of one export since the last clearCalls(), as "Name(args)".
    std::vector<std::string> callsOf(const std::string& name) const {
        std::vector<std::string> out;
        for (const std::string& call : fake.calls())
            if (call.compare(0, name.size() + 1, name + "(") == 0) out.push_back(call);
        return out;
    }
    void selectTab(int index) { ui()->tabWidget->setCurrentIndex(index); }
    // One tick of the count display, its reads answered and shown.
    void countTick() {
        window->onUpdateStartStop();
        EXPECT_TRUE(plrn::test::settleDeviceCalls());
    }
    // Ends an edit of a spin box as the user does.
    static void enter(QDoubleSpinBox* box, double value) {
        box->setValue(value);
        emit box->editingFinished();
    }

    // The entry of the menu's "设备参数" submenu with this text.
    QAction* paramAction(const QString& text) const { return look::paramAction(window, text); }
    void trigger(const QString& text) {
        QAction* action = paramAction(text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        action->trigger();
    }
    // The window's state as a configuration saved through the menu holds
    // it. The name is asked of the given prompter (the test's own), or of
    // one installed for the call.
    std::unique_ptr<IniSettings> savedConfiguration(RecordingPrompter* prompts = nullptr) {
        std::unique_ptr<ScopedPrompter> own;
        if (!prompts) {
            own = std::make_unique<ScopedPrompter>();
            prompts = &own->prompter;
        }
        const QString name = QStringLiteral("state_seen");
        const QString path = appFolder() + QStringLiteral("/") + name + QStringLiteral(".ini");
        QFile::remove(path);
        const QString before = prompts->textAnswer;
        prompts->textAnswer = name;
        trigger(QStringLiteral("保存配置"));
        prompts->textAnswer = before;
        EXPECT_TRUE(QFile::exists(path));
        return std::unique_ptr<IniSettings>(inifile::open(path));
    }
    // A value of the instrument's own settings file (its serial is 4242).
    static QString deviceSetting(const char* key) {
        const std::unique_ptr<IniSettings> file(inifile::open(appFolder() + QStringLiteral("/4242.ini")));
        return inifile::text(file.get(), QString::fromLatin1(key)).value_or(QString());
    }
    // The T1 save folder the window keeps for the instrument.
    static QString keptT1Folder() { return deviceSetting("T1_PATH/PATH"); }
    // The bin count the window keeps for T1, as the T1 tab shows it when it
    // is chosen again (it leaves the window on that tab).
    int keptT1BinCount() {
        selectTab(0);
        selectTab(1);
        return int(ui()->spinBoxTotalBin->value());
    }
    // The checked boxes of each strategy as a saved configuration lists
    // them (a strategy whose boxes never changed has no entry).
    QMap<int, QVector<int>> savedStrategies(RecordingPrompter* prompts = nullptr) {
        const std::unique_ptr<IniSettings> file = savedConfiguration(prompts);
        QMap<int, QVector<int>> out;
        file->beginGroup(QStringLiteral("CoStrategy"));
        const QStringList keys = file->childKeys();
        file->endGroup();
        for (const QString& key : keys) {
            QVector<int>& channels = out[key.section(QLatin1Char('_'), 1).toInt()];
            for (const QString& c : inifile::list(file.get(), QStringLiteral("CoStrategy/") + key))
                channels << c.toInt();
        }
        return out;
    }

    FakeKvtm& fake = FakeKvtm::instance();
    MainPageWnd* window = nullptr;
};
