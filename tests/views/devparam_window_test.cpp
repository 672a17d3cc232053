// The device-parameter window against the fake export table: rows per
// model with the instrument's values, sending and recording a change, the
// copy buttons, re-sending all rows, and the working and configuration files.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QTest>

#include "ViewsTestSupport.h"
#include "app/core/IniSettings.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/devparam/DevParamWnd.h"
#include "app/views/devparam/DevParamWndForm.h"
#include "app/views/widgets/InputWidgets.h"

namespace {

// The helpers find a row's widgets by the object names they carry and assume the child exists.
QLineEdit* field(QWidget* row) { return row->findChild<QLineEdit*>(QStringLiteral("lineEditThre")); }
QSlider* slider(QWidget* row) { return row->findChild<QSlider*>(QStringLiteral("horizontalSlider")); }
QComboBox* edge(QWidget* row) { return row->findChild<QComboBox*>(QStringLiteral("ComboEdge")); }
QComboBox* imp(QWidget* row) { return row->findChild<QComboBox*>(QStringLiteral("comboImp")); }
// Returns the first direct-child label that starts with "CH" or "Sync", or an empty string when
// there is none, as for the VN3820 notice.
QString title(QWidget* row) {
    for (QLabel* l : row->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (l->text().startsWith(QStringLiteral("CH")) || l->text().startsWith(QStringLiteral("Sync")))
            return l->text();
    return QString();
}

class DevParamTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // Instrument values: stop channel c has threshold 100 * c, edge 1 on
        // odd channels; the start input 250 mV, falling, 50 ohm.
        FAKE_ON(fake, GetStartStopThreshold, [](int, int, int ch, int* start, int* stop) {
            *start = 250;
            *stop = 100 * ch;
            return 0;
        });
        FAKE_ON(fake, GetStopEdge, [](unsigned, int, int ch, int* e) {
            *e = ch % 2;
            return 0;
        });
        FAKE_ON(fake, GetStartEdge, [](unsigned, int, int* e) {
            *e = 1;
            return 0;
        });
        FAKE_ON(fake, GetStartImpedence, [](unsigned, int, int* z) {
            *z = 1;
            return 0;
        });
    }
    std::unique_ptr<DevParamWnd> make(int type, bool init = true) {
        // VN3820 gets two boards and every other type one. With init false the window is left
        // without initParams, for tests that check nothing happens before it.
        devInfoList = {deviceOf(type, type == kTypeVn3820 ? 2 : 1)};
        auto w = std::make_unique<DevParamWnd>(devInfoList.first());
        if (init) {
            w->initParams(QStringLiteral("AutoSave"));
            // Waits for the window's device calls, so the rows hold the fake's answers before the
            // test reads them.
            EXPECT_TRUE(plrn::test::settleDeviceCalls());
        }
        return w;
    }
    // The file name comes from the name given to initParams, inside the app folder that SetUp
    // points the application-folder variable to.
    QString autoSave() const { return dir() + QStringLiteral("/app/AutoSave.ini"); }
    // The calls of one export since the last clearCalls.
    std::vector<std::string> callsOf(const std::string& name) {
        std::vector<std::string> out;
        for (const std::string& c : fake.calls())
            if (c.rfind(name + "(", 0) == 0) out.push_back(c);
        return out;
    }
    // A value of a settings file once the window has the library's answers
    // (a value is recorded when the library accepted it).
    int stored(const QString& file, const QString& key, int missing = -9999) {
        EXPECT_TRUE(plrn::test::settleDeviceCalls());
        QSettings s(file, QSettings::IniFormat);
        // The default -9999 tells an absent key apart from a stored 0.
        return s.contains(key) ? s.value(key).toInt() : missing;
    }
};

TEST_F(DevParamTest, RowsPerModel) {
    struct Case {
        int type;
        QString startTitle;
        QStringList stopTitles;
        bool copyButtons;
        bool fixedStopPanel;
    };
    // RQ5010 labels its start input "Sync(CH1)" and its only stop "CH2". The other models number
    // stops from "CH1 ", with a trailing space. VN48x16 lists no titles, has copy buttons and a
    // scrolling stop panel.
    const Case cases[] = {
        {kTypeRq5010, "Sync(CH1)", {"CH2"}, false, true},
        {kTypeVn48x1, "Sync", {"CH1 "}, false, true},
        {kTypeVn48x4, "Sync", {"CH1 ", "CH2 ", "CH3 ", "CH4 "}, true, true},
        {kTypeRq5080, "Sync", {"CH1 ", "CH2 ", "CH3 ", "CH4 ", "CH5 ", "CH6 ", "CH7 ", "CH8 "}, true, true},
        {kTypeVn48x16, "Sync", {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto w = make(c.type);
        ASSERT_NE(w->startRow(), nullptr);
        EXPECT_EQ(title(w->startRow()), c.startTitle);
        const int channels = deviceOf(c.type).channelCount;
        for (int i = 0; i < channels; ++i) {
            QWidget* row = w->stopRow(i);
            ASSERT_NE(row, nullptr) << i;
            EXPECT_EQ(row->objectName(), QString::number(i));
            // Titles are checked only for the channels a case lists.
            if (i < c.stopTitles.size()) {
                EXPECT_EQ(title(row), c.stopTitles[i]);
            }
            EXPECT_EQ(field(row)->text(), QString::number(100 * i));
            EXPECT_EQ(slider(row)->value(), 100 * i);
            EXPECT_EQ(edge(row)->currentIndex(), i % 2);
            // Only row 0 carries the three copy buttons, and only on models that have them.
            EXPECT_EQ(row->findChildren<QPushButton*>().size(), (c.copyButtons && i == 0) ? 3 : 0);
        }
        // Asking one past the last row gives null.
        EXPECT_EQ(w->stopRow(channels), nullptr);
        EXPECT_EQ(edge(w->startRow())->currentIndex(), 1);
        EXPECT_EQ(imp(w->startRow())->currentIndex(), 1);
        EXPECT_EQ(field(w->startRow())->text(), QStringLiteral("250"));
        Ui::DevParamWnd* ui = w->form();
        EXPECT_EQ(ui->scrollAreaStopChl->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff,
                  c.fixedStopPanel);
        if (c.fixedStopPanel) {
            EXPECT_EQ(ui->scrollAreaWidgetContentsStop->height(), 430);
        }
        EXPECT_EQ(ui->scrollAreaStart->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    // VN3820: the notice in both panels, no rows, no library call for them.
    fake.clearCalls();
    auto w = make(kTypeVn3820);
    EXPECT_EQ(title(w->startRow()), QString());
    // For VN3820 the start "row" is a plain label with the notice, and stop row 0 is a label with
    // the same text.
    auto* notice = qobject_cast<QLabel*>(w->startRow());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("输入信号阻抗/电平标准: 高阻/LVTTL"));
    EXPECT_EQ(qobject_cast<QLabel*>(w->stopRow(0))->text(), notice->text());
    EXPECT_TRUE(fake.calls().empty());
    w->applyAllRows();
    EXPECT_TRUE(fake.calls().empty());
}

// A model the table does not have yet, of two channels, tried out with its
// row: the page follows the row's layout column, its two rows on the
// compact stop panel as on the other boards of up to eight channels.
TEST_F(DevParamTest, ARowOfTwoChannelsTriedOutGetsTheCompactPanel) {
    // Registers the trial row with tryModelRow for the test's lifetime and withdraws it on
    // destruction, even when an assertion returns early.
    struct TrialRow {
        explicit TrialRow(const ModelFacts& row) { tryModelRow(&row); }
        ~TrialRow() { tryModelRow(nullptr); }
    };
    ModelFacts row = modelOf(kTypeVn48x4);
    // Copies the VN48x4 row with code 2, so make(2) picks up this two-channel model.
    row.code = 2;
    row.name = "VN48(2x)";
    row.channelsPerBoard = 2;
    row.strategyBoxes = 2;
    const TrialRow trial(row);
    auto w = make(2);
    ASSERT_NE(w->stopRow(1), nullptr);
    EXPECT_EQ(w->stopRow(2), nullptr);
    EXPECT_EQ(title(w->stopRow(1)), QStringLiteral("CH2 "));
    EXPECT_EQ(w->form()->scrollAreaStopChl->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w->form()->scrollAreaWidgetContentsStop->height(), 430);
}

TEST_F(DevParamTest, ValuesOutsideTheDomainsFallBack) {
    FAKE_ON(fake, GetStartStopThreshold, [](int, int, int ch, int*, int* stop) {
        *stop = ch == 0 ? 3001 : 0;
        return ch == 1 ? 4098 : 0;
    });
    FAKE_ON(fake, GetStopEdge, [](unsigned, int, int, int* e) {
        *e = 3;
        return 0;
    });
    auto w = make(kTypeVn48x4);
    // Both the out-of-range value and the failed query fall back to 1500.
    EXPECT_EQ(field(w->stopRow(0))->text(), QStringLiteral("1500"));
    EXPECT_EQ(field(w->stopRow(1))->text(), QStringLiteral("1500")) << "a failed query";
    EXPECT_EQ(field(w->stopRow(2))->text(), QStringLiteral("0"));
    // Edge 3 is neither 0 nor 1, so the combo falls back to index 0.
    EXPECT_EQ(edge(w->stopRow(0))->currentIndex(), 0);
}

TEST_F(DevParamTest, ACommittedThresholdIsClampedSentAndRecorded) {
    auto w = make(kTypeVn48x4);
    QLineEdit* f = field(w->stopRow(2));
    fake.clearCalls();
    f->setFocus();
    f->selectAll();
    QTest::keyClicks(f, QStringLiteral("5000"));
    // While typing, the slider already sits at its 3000 limit, but the text still reads 5000 until
    // it is committed.
    EXPECT_EQ(slider(w->stopRow(2))->value(), 3000) << "the slider follows the text";
    QTest::keyClick(f, Qt::Key_Return);
    EXPECT_EQ(f->text(), QStringLiteral("3000"));
    // One Return is expected to produce two identical sends of the clamped value. QLineEdit emits
    // both returnPressed and editingFinished on Return.
    EXPECT_EQ(callsOf("SetStopThreshold"),
              (std::vector<std::string>{"SetStopThreshold(0,0,2,3000)", "SetStopThreshold(0,0,2,3000)"}));
    EXPECT_TRUE(plrn::test::settleDeviceCalls());  // the accepted values recorded
    // sync flushes the window's settings to disk before a separate QSettings reads the file.
    w->workingSettings()->sync();
    EXPECT_EQ(stored(autoSave(), QStringLiteral("STOP2_THRESHOLD/THRESHOLD")), 3000);

    // Clearing the field and leaving it sends 0.
    fake.clearCalls();
    f->clear();
    // editingFinished is emitted directly because nothing takes the focus away here.
    emit f->editingFinished();
    EXPECT_EQ(f->text(), QStringLiteral("0"));
    EXPECT_EQ(callsOf("SetStopThreshold"), std::vector<std::string>{"SetStopThreshold(0,0,2,0)"});
}

TEST_F(DevParamTest, OnlyAcceptedValuesAreRecorded) {
    auto w = make(kTypeVn48x4);
    // Accepted: recorded with the channel.
    QLineEdit* f = field(w->stopRow(1));
    f->setText(QStringLiteral("-"));
    emit f->editingFinished();
    EXPECT_EQ(f->text(), QStringLiteral("0")) << "a lone minus counts as 0";
    // activated is emitted by hand: setCurrentIndex would not emit it, and the window reacts to
    // activated as a user choice.
    emit edge(w->stopRow(3))->activated(1);
    emit imp(w->startRow())->activated(0);
    EXPECT_TRUE(plrn::test::settleDeviceCalls());  // the accepted values recorded
    w->workingSettings()->sync();
    EXPECT_EQ(stored(autoSave(), QStringLiteral("STOP1_THRESHOLD/THRESHOLD")), 0);
    EXPECT_EQ(stored(autoSave(), QStringLiteral("STOP1_THRESHOLD/CHANNEL_NUM")), 1);
    EXPECT_EQ(stored(autoSave(), QStringLiteral("STOP3_EDGE/EDGE")), 1);
    EXPECT_EQ(stored(autoSave(), QStringLiteral("START_IMPEDENCE/IMPEDENCE")), 0);

    // Refused (a measurement runs): the widgets keep the user's values, the
    // file keeps the old ones, from the slots, the copy buttons and a re-send.
    fake.script("SetStopThreshold", {4097});
    fake.script("SetStopEdge", {4097});
    fake.script("SetStopImpedence", {4097});
    fake.script("SetStartThreshold", {4097});
    fake.script("SetStartEdge", {4097});
    fake.script("SetStartImpedence", {4097});
    f->setText(QStringLiteral("1200"));
    emit f->returnPressed();
    EXPECT_EQ(f->text(), QStringLiteral("1200"));
    field(w->stopRow(0))->setText(QStringLiteral("900"));
    // The copy buttons are driven through their slots directly.
    w->onCopyThresChlClicked();
    w->onCopyEdgeChlClicked();
    w->onCopyImpChlClicked();
    // The widgets copy row 0's value even though the library refused it.
    EXPECT_EQ(field(w->stopRow(3))->text(), QStringLiteral("900"));
    w->applyAllRows();
    EXPECT_TRUE(plrn::test::settleDeviceCalls());  // the accepted values recorded
    w->workingSettings()->sync();
    QSettings file(autoSave(), QSettings::IniFormat);
    // Only the groups of the three accepted changes exist; none of the refused calls added one.
    EXPECT_EQ(file.childGroups(), (QStringList{"START_IMPEDENCE", "STOP1_THRESHOLD", "STOP3_EDGE"}));
    // Still the accepted 0, not the refused 1200.
    EXPECT_EQ(file.value(QStringLiteral("STOP1_THRESHOLD/THRESHOLD")).toInt(), 0);
}

TEST_F(DevParamTest, SliderAndCopyButtons) {
    auto w = make(kTypeVn48x4);
    QSlider* s = slider(w->stopRow(0));
    fake.clearCalls();
    // Emitting sliderMoved stands for dragging: the text follows, and the release is what sends.
    emit s->sliderMoved(-700);  // dragging: the text follows, nothing is sent
    EXPECT_EQ(field(w->stopRow(0))->text(), QStringLiteral("-700"));
    EXPECT_TRUE(callsOf("SetStopThreshold").empty());
    // setValue comes before sliderReleased because the release sends the slider's current value.
    s->setValue(-700);
    emit s->sliderReleased();
    EXPECT_EQ(callsOf("SetStopThreshold"), std::vector<std::string>{"SetStopThreshold(0,0,0,-700)"});

    fake.clearCalls();
    edge(w->stopRow(0))->setCurrentIndex(1);
    // The first button of row 0 copies the edge.
    QPushButton* copyEdge = w->stopRow(0)->findChildren<QPushButton*>().at(0);
    EXPECT_EQ(copyEdge->toolTip(), QStringLiteral("复制到所有通道"));
    copyEdge->click();
    // The copy sends to each of the four channels in order, row 0's own channel included.
    EXPECT_EQ(callsOf("SetStopEdge"),
              (std::vector<std::string>{"SetStopEdge(0,0,0,1)", "SetStopEdge(0,0,1,1)",
                                        "SetStopEdge(0,0,2,1)", "SetStopEdge(0,0,3,1)"}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(edge(w->stopRow(i))->currentIndex(), 1) << i;
    // Copies the -700 that the slider set on row 0.
    w->onCopyThresChlClicked();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(field(w->stopRow(i))->text(), QStringLiteral("-700")) << i;
        EXPECT_EQ(slider(w->stopRow(i))->value(), -700) << i;
    }
    EXPECT_TRUE(plrn::test::settleDeviceCalls());  // the accepted values recorded
    w->workingSettings()->sync();
    for (int i = 0; i < 4; ++i) {
        // Keys use the channel index n in "STOPn_", and each group also stores CHANNEL_NUM equal
        // to n.
        EXPECT_EQ(stored(autoSave(), QStringLiteral("STOP%1_EDGE/EDGE").arg(i)), 1) << i;
        EXPECT_EQ(stored(autoSave(), QStringLiteral("STOP%1_THRESHOLD/THRESHOLD").arg(i)), -700) << i;
        EXPECT_EQ(stored(autoSave(), QStringLiteral("STOP%1_THRESHOLD/CHANNEL_NUM").arg(i)), i) << i;
    }

    fake.clearCalls();
    w->applyAllRows();
    // applyAllRows re-sends the start row's initial values (edge 1, threshold 250) and all four
    // stop rows.
    EXPECT_EQ(callsOf("SetStartEdge"), std::vector<std::string>{"SetStartEdge(0,1)"});
    EXPECT_EQ(callsOf("SetStartThreshold"), std::vector<std::string>{"SetStartThreshold(0,0,250)"});
    EXPECT_EQ(callsOf("SetStopThreshold").size(), 4u);
    // Channel 3's impedance goes out as 0, because the fake never answered a stop impedance.
    EXPECT_EQ(callsOf("SetStopImpedence").back(), "SetStopImpedence(0,0,3,0)");
}

TEST_F(DevParamTest, WorkingFileIsPlayedBackWhenAutoRecoverIsOn) {
    {
        QSettings s(autoSave(), QSettings::IniFormat);
        s.setValue(QStringLiteral("STOP0_THRESHOLD/CHANNEL_NUM"), 0);
        s.setValue(QStringLiteral("STOP0_THRESHOLD/THRESHOLD"), 1000);
        s.setValue(QStringLiteral("STOP1_THRESHOLD/CHANNEL_NUM"), 1);
        s.setValue(QStringLiteral("STOP1_THRESHOLD/THRESHOLD"), 3500);  // outside: skipped
        s.setValue(QStringLiteral("STOP2_EDGE/CHANNEL_NUM"), 2);
        s.setValue(QStringLiteral("STOP2_EDGE/EDGE"), 1);
        s.setValue(QStringLiteral("STOP3_IMPEDENCE/IMPEDENCE"), 1);  // no channel: channel 0
        s.setValue(QStringLiteral("STOP7_EDGE/CHANNEL_NUM"), 7);     // beyond the model's channels
        s.setValue(QStringLiteral("STOP7_EDGE/EDGE"), 1);
        // When played back, an out-of-range start threshold is skipped, whereas loading a
        // configuration clamps it.
        s.setValue(QStringLiteral("START_THRESHOLD/THRESHOLD"), 3500);
        s.setValue(QStringLiteral("START_EDGE/EDGE"), 1);
        // Impedance 2 is neither 0 nor 1, so it is skipped.
        s.setValue(QStringLiteral("START_IMPEDENCE/IMPEDENCE"), 2);
    }
    auto off = make(kTypeVn48x4, false);
    // With auto-recover off, initParams plays none of the working file back.
    off->setAutoRecover(false);
    fake.clearCalls();
    off->initParams(QStringLiteral("AutoSave"));
    for (const char* setter : {"SetStopThreshold", "SetStopEdge", "SetStopImpedence", "SetStartThreshold",
                               "SetStartEdge", "SetStartImpedence"})
        EXPECT_TRUE(callsOf(setter).empty()) << setter;

    fake.clearCalls();
    // Auto-recover is on by default here. Channel 7 lies beyond the four-channel model and is
    // dropped. STOP3_IMPEDENCE has no CHANNEL_NUM, so it goes to channel 0.
    auto on = make(kTypeVn48x4);
    EXPECT_EQ(callsOf("SetStopThreshold"), std::vector<std::string>{"SetStopThreshold(0,0,0,1000)"});
    EXPECT_EQ(callsOf("SetStopEdge"), std::vector<std::string>{"SetStopEdge(0,0,2,1)"});
    EXPECT_EQ(callsOf("SetStopImpedence"), std::vector<std::string>{"SetStopImpedence(0,0,0,1)"});
    // 3500 is skipped and 2 is not a valid impedance, so neither start setter is called.
    EXPECT_TRUE(callsOf("SetStartThreshold").empty());
    EXPECT_EQ(callsOf("SetStartEdge"), std::vector<std::string>{"SetStartEdge(0,1)"});
    EXPECT_TRUE(callsOf("SetStartImpedence").empty());
}

TEST_F(DevParamTest, SaveAndLoadConfigurations) {
    const QString config = dir() + QStringLiteral("/app/DevConfig_4ch.ini");
    {
        auto four = make(kTypeVn48x4);
        four->saveToIni(config);
    }
    QSettings saved(config, QSettings::IniFormat);
    EXPECT_EQ(saved.childGroups(),
              (QStringList{"START_EDGE", "START_IMPEDENCE", "START_THRESHOLD", "STOP0_EDGE",
                           "STOP0_IMPEDENCE", "STOP0_THRESHOLD", "STOP1_EDGE", "STOP1_IMPEDENCE",
                           "STOP1_THRESHOLD", "STOP2_EDGE", "STOP2_IMPEDENCE", "STOP2_THRESHOLD",
                           "STOP3_EDGE", "STOP3_IMPEDENCE", "STOP3_THRESHOLD"}));
    // 300 is the fake's answer for channel 3, 100 * 3.
    EXPECT_EQ(saved.value(QStringLiteral("STOP3_THRESHOLD/THRESHOLD")).toInt(), 300);
    EXPECT_EQ(saved.value(QStringLiteral("STOP3_EDGE/CHANNEL_NUM")).toInt(), 3);
    EXPECT_EQ(saved.value(QStringLiteral("START_THRESHOLD/THRESHOLD")).toInt(), 250);
    {
        QSettings edit(config, QSettings::IniFormat);
        edit.setValue(QStringLiteral("STOP1_THRESHOLD/THRESHOLD"), -1500);
        edit.setValue(QStringLiteral("STOP2_THRESHOLD/THRESHOLD"), 3500);  // skipped: widget and library
        edit.setValue(QStringLiteral("START_THRESHOLD/THRESHOLD"), 3500);  // clamped to 3000 and applied
        edit.setValue(QStringLiteral("START_IMPEDENCE/IMPEDENCE"), 2);     // not 0 or 1: skipped
    }

    // Before initParams nothing happens.
    auto eight = make(kTypeRq5080, false);
    fake.clearCalls();
    eight->loadFromIni(config);
    EXPECT_TRUE(fake.calls().empty());

    eight->initParams(QStringLiteral("AutoSave"));
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    fake.clearCalls();
    // The four-channel file is loaded into an eight-channel window. Every valid file threshold is
    // sent: channel 0's saved 0, channel 1's -1500 and channel 3's 300. Channel 2's 3500 is
    // skipped.
    eight->loadFromIni(config);
    EXPECT_EQ(callsOf("SetStopThreshold"),
              (std::vector<std::string>{"SetStopThreshold(0,0,0,0)", "SetStopThreshold(0,0,1,-1500)",
                                        "SetStopThreshold(0,0,3,300)"}));
    EXPECT_EQ(callsOf("SetStopEdge").size(), 4u);
    // Index 16 is the channel digit in "SetStopEdge(0,0,N,…)", so every edge call targets one of
    // the file's channels 0 to 3.
    for (const std::string& c : callsOf("SetStopEdge")) EXPECT_LT(c[16] - '0', 4) << c;
    EXPECT_EQ(callsOf("SetStartThreshold"), std::vector<std::string>{"SetStartThreshold(0,0,3000)"});
    EXPECT_TRUE(callsOf("SetStartImpedence").empty());
    EXPECT_EQ(field(eight->stopRow(1))->text(), QStringLiteral("-1500"));
    EXPECT_EQ(slider(eight->stopRow(1))->value(), -1500);
    // Channel 2 keeps the fake's 200, because its file value was skipped.
    EXPECT_EQ(field(eight->stopRow(2))->text(), QStringLiteral("200")) << "kept";
    EXPECT_EQ(field(eight->stopRow(6))->text(), QStringLiteral("600")) << "channels 4-7 unchanged";
    EXPECT_EQ(field(eight->startRow())->text(), QStringLiteral("3000"));

    // From now on changes go into the loaded file; AutoSave.ini keeps its state.
    emit edge(eight->stopRow(6))->activated(1);
    EXPECT_TRUE(plrn::test::settleDeviceCalls());  // the accepted values recorded
    eight->workingSettings()->sync();
    EXPECT_EQ(stored(config, QStringLiteral("STOP6_EDGE/EDGE")), 1);
    EXPECT_EQ(stored(autoSave(), QStringLiteral("STOP6_EDGE/EDGE")), -9999);
}

}  // namespace
