// The main window's form: its object tree, the panel's defaults, ranges and
// tool tips, the state right after setup, and a construction of the window
// that logs no Qt warning (style sheets, binding by name).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QScrollBar>
#include <cmath>

#include "AppTestSupport.h"
#include "FakeKvtm.h"
#include "SpinArrows.h"
#include "app/window/MainPageWnd.h"
#include "app/window/form/MainPageWndForm.h"

using plrn::test::FakeKvtm;
using plrn::test::QtMessageCatcher;
using plrn::test::spinFor;

namespace {

// Pairs an object name with the class name its metaObject must report.
struct Named {
    const char* name;
    const char* className;
};

// Every named object of the form with its class.
std::vector<Named> formObjects() {
    // Lists every fixed object of the form by hand; the 16 delay rows are appended after it.
    std::vector<Named> objects = {
        // frame and top bar
        {"verticalLayout_8", "QVBoxLayout"},
        {"horizontalLayout", "QHBoxLayout"},
        {"line", "QFrame"},
        {"horizontalLayoutMid", "QHBoxLayout"},
        {"line_2", "QFrame"},
        {"horizontalLayout_12", "QHBoxLayout"},
        {"labelStatus", "QLabel"},
        {"labelConnType", "QLabel"},
        {"labelDevName", "QLabel"},
        {"BtnMenu", "QPushButton"},
        // left panel
        {"widgetPuclicParam", "QWidget"},
        {"verticalLayout_10", "QVBoxLayout"},
        {"scrollArea", "QScrollArea"},
        {"scrollAreaWidgetContents", "QWidget"},
        {"verticalLayout_14", "QVBoxLayout"},
        {"verticalLayout", "QVBoxLayout"},
        {"widgetBaseParam", "QWidget"},
        {"verticalLayout_6", "QVBoxLayout"},
        {"label_2", "QLabel"},
        {"horizontalLayout_2", "QHBoxLayout"},
        {"label_8", "QLabel"},
        {"comboBoxRes", "MyComboBox"},
        {"horizontalLayout_3", "QHBoxLayout"},
        {"labelTotalBin", "QLabel"},
        {"spinBoxTotalBin", "SpinBoxOver"},
        {"horizontalLayout_4", "QHBoxLayout"},
        {"labelWinBack", "QLabel"},
        {"spinBoxWinBack", "MySpinBox"},
        {"widgetT1Stop", "QWidget"},
        {"verticalLayout_5", "QVBoxLayout"},
        {"label_6", "QLabel"},
        {"horizontalLayout_6", "QHBoxLayout"},
        {"label_13", "QLabel"},
        {"doubleSpinBox", "SpinBoxOver"},
        {"horizontalLayout_7", "QHBoxLayout"},
        {"label_15", "QLabel"},
        {"lineEditStopTime", "SpinBoxOver"},
        {"horizontalLayout_8", "QHBoxLayout"},
        {"label_16", "QLabel"},
        {"lineEditMaxCounter", "SpinBoxOver"},
        {"horizontalLayout_52", "QHBoxLayout"},
        {"checkBoxAutoTask", "QCheckBox"},
        {"doubleSpinBoxInterval", "SpinBoxOver"},
        {"widget_x", "QWidget"},
        {"verticalLayout_13", "QVBoxLayout"},
        {"horizontalLayout_13", "QHBoxLayout"},
        {"label_4", "QLabel"},
        {"BtnX", "QPushButton"},
        {"horizontalLayout_15", "QHBoxLayout"},
        {"labelXMax", "QLabel"},
        {"spinBoxXMax", "SpinBoxOver"},
        {"horizontalLayout_14", "QHBoxLayout"},
        {"labelXMin", "QLabel"},
        {"spinBoxXMin", "SpinBoxOver"},
        {"horizontalLayout_16", "QHBoxLayout"},
        {"checkBoxXAuto", "QCheckBox"},
        {"radioButtonTime", "QRadioButton"},
        {"radioButtonNum", "QRadioButton"},
        {"widget_y", "QWidget"},
        {"gridLayout_5", "QGridLayout"},
        {"horizontalLayout_17", "QHBoxLayout"},
        {"label_19", "QLabel"},
        {"BtnY", "QPushButton"},
        {"horizontalLayout_19", "QHBoxLayout"},
        {"labelYMax", "QLabel"},
        {"spinBoxYMax", "SpinBoxOver"},
        {"horizontalLayout_18", "QHBoxLayout"},
        {"labelYMin", "QLabel"},
        {"spinBoxYMin", "SpinBoxOver"},
        {"horizontalLayout_20", "QHBoxLayout"},
        {"checkBoxYAuto", "QCheckBox"},
        {"radioButtonLog", "QRadioButton"},
        {"radioButtonLin", "QRadioButton"},
        {"widgetSaveFile", "QWidget"},
        {"verticalLayout_7", "QVBoxLayout"},
        {"horizontalLayout_25", "QHBoxLayout"},
        {"labelSaveFile", "QLabel"},
        {"BtnSaveFile", "QPushButton"},
        {"checkBoxSave", "QCheckBox"},
        {"checkBox", "QCheckBox"},
        {"horizontalLayout_21", "QHBoxLayout"},
        {"labelSavePath", "QLabel"},
        {"lineEditSavePath", "QLineEdit"},
        {"pushButtonSave", "QPushButton"},
        {"horizontalLayout_22", "QHBoxLayout"},
        {"labelOpenSave", "QLabel"},
        {"BtnOpenPath", "QPushButton"},
        {"widget_gate", "QWidget"},
        {"verticalLayout_9", "QVBoxLayout"},
        {"horizontalLayout_58", "QHBoxLayout"},
        {"label_12", "QLabel"},
        {"BtnGate", "QPushButton"},
        {"horizontalLayout_59", "QHBoxLayout"},
        {"labelGateCtrl_3", "QLabel"},
        {"comboBoxGateCtrl", "MyComboBox"},
        {"horizontalLayout_60", "QHBoxLayout"},
        {"labelGateWidth_3", "QLabel"},
        {"SpinBoxGateWidth", "SpinBoxOver"},
        {"horizontalLayout_61", "QHBoxLayout"},
        {"labelGateDelay_3", "QLabel"},
        {"spinBoxGateDelay", "SpinBoxOver"},
        // coincidence group
        {"WidgetCo", "QGroupBox"},
        {"verticalLayout_16", "QVBoxLayout"},
        {"horizontalLayout_71", "QHBoxLayout"},
        {"label_21", "QLabel"},
        {"BtnCo", "QPushButton"},
        {"comboBoxCo", "QComboBox"},
        {"checkBoxSaveCoOn", "QCheckBox"},
        {"horizontalLayout_24", "QHBoxLayout"},
        {"labelOpenFile", "QLabel"},
        {"pushButtonOpenFileCo", "QPushButton"},
        {"horizontalLayout_49", "QHBoxLayout"},
        {"labelCoDataType", "QLabel"},
        {"comboBoxCoDateType", "QComboBox"},
        {"verticalLayout_12", "QVBoxLayout"},
        {"horizontalLayout_73", "QHBoxLayout"},
        {"labelSavePathCo", "QLabel"},
        {"pushButtonSaveCo", "QPushButton"},
        {"lineEditSavePathCo", "QLineEdit"},
        {"horizontalLayout_11", "QHBoxLayout"},
        {"labelSaveNameCo_2", "QLabel"},
        {"pushButtonOpenSaveCo", "QPushButton"},
        {"horizontalLayout_23", "QHBoxLayout"},
        {"labelSaveNameCo", "QLabel"},
        {"checkBoxCoManual", "QCheckBox"},
        {"lineEditShowPathCo", "QLineEdit"},
        {"horizontalLayout_50", "QHBoxLayout"},
        {"labelCoFreq", "QLabel"},
        {"spinBoxCoFreq", "SpinBoxOver"},
        {"comboBoxCoFreq", "QComboBox"},
        {"horizontalLayout_75", "QHBoxLayout"},
        {"labelWinWidth", "QLabel"},
        {"spinBoxCoWinWidth", "SpinBoxOver"},
        {"groupBoxLocalFileTime", "QGroupBox"},
        {"verticalLayout_11", "QVBoxLayout"},
        {"horizontalLayout_53", "QHBoxLayout"},
        {"spinBoxTotalTimeCoLocal", "SpinBoxOver"},
        {"horizontalLayout_51", "QHBoxLayout"},
        {"radioButtonCoAll", "QRadioButton"},
        {"radioButtonCoTime", "QRadioButton"},
        {"horizontalLayout_76", "QHBoxLayout"},
        {"labelTotalTime", "QLabel"},
        {"spinBoxTotalTimeCo", "SpinBoxOver"},
        {"horizontalLayout_77", "QHBoxLayout"},
        {"checkBoxAutoTaskCo", "QCheckBox"},
        {"doubleSpinBoxIntervalCo", "SpinBoxOver"},
        {"horizontalLayout_34", "QHBoxLayout"},
        {"label_14", "QLabel"},
        {"ElaseTimeLineEdit", "QLineEdit"},
        {"horizontalLayout_78", "QHBoxLayout"},
        {"labelOnStatus", "QLabel"},
        {"progressBarCo", "QProgressBar"},
        {"horizontalLayout_79", "QHBoxLayout"},
        {"labelOffStatus", "QLabel"},
        {"progressBarCoStatus", "QProgressBar"},
        // delays and count display
        {"widgetDelay", "QWidget"},
        {"verticalLayout_3", "QVBoxLayout"},
        {"horizontalLayout_30", "QHBoxLayout"},
        {"labelSaveFile_2", "QLabel"},
        {"BtnDelay", "QPushButton"},
        {"pushButtonDelayCopy", "QPushButton"},
        {"widgetCount", "QWidget"},
        {"verticalLayout_2", "QVBoxLayout"},
        {"horizontalLayout_36", "QHBoxLayout"},
        {"label_11", "QLabel"},
        {"BtnCount", "QPushButton"},
        {"horizontalLayout_37", "QHBoxLayout"},
        {"labelCountWin", "QLabel"},
        {"spinBoxTimeWindow", "SpinBoxOver"},
        {"horizontalLayout_38", "QHBoxLayout"},
        {"labelHistory", "QLabel"},
        {"spinBoxChHistory", "SpinBoxOver"},
        // tabs and right column
        {"tabWidget", "QTabWidget"},
        {"tab0", "QWidget"},
        {"tab1", "QWidget"},
        {"tab2", "QWidget"},
        {"tab4", "QWidget"},
        {"tab5", "QWidget"},
        {"widget", "QWidget"},
        {"verticalLayout_4", "QVBoxLayout"},
        {"widgetStopRate_2", "QWidget"},
        {"gridLayout_2", "QGridLayout"},
        {"horizontalLayout_35", "QHBoxLayout"},
        {"checkBoxSync", "QCheckBox"},
        {"labelSync", "QLabel"},
        {"labelStartRate", "QLabel"},
        {"pushButton", "QPushButton"},
        {"widgetStopRate", "QWidget"},
        {"verticalLayout_15", "QVBoxLayout"},
        {"horizontalLayout_48", "QHBoxLayout"},
        {"label_7", "QLabel"},
        {"radioButtonAllOn", "QRadioButton"},
        {"radioButtonAllOff", "QRadioButton"},
        {"widgetBoard", "QWidget"},
        {"gridLayout", "QGridLayout"},
        {"horizontalLayout_9", "QHBoxLayout"},
        {"labelBoard", "QLabel"},
        {"comboBoxBoard", "MyComboBox"},
        {"comboBoxBoard_1", "MyComboBox"},
        {"widgetT1ChlSel", "QWidget"},
        {"gridLayout_3", "QGridLayout"},
        {"horizontalLayout_54", "QHBoxLayout"},
        {"labelT1ChlSel", "QLabel"},
        {"widgetStopChl", "QWidget"},
        {"gridLayout_9", "QGridLayout"},
        {"gridLayoutChl", "QGridLayout"},
        {"widget_2", "QWidget"},
        {"horizontalLayout_10", "QHBoxLayout"},
        {"horizontalLayout_5", "QHBoxLayout"},
        {"pushButtonParam", "QPushButton"},
        {"pushButtonStart", "QPushButton"},
        {"progressBarT1", "QProgressBar"},
    };
    // Layout suffix of each delay row k = 1..16. Rows 12 to 16 count down from 47 to 43, so row 12
    // sits in horizontalLayout_47.
    static const int rowLayouts[16] = {26, 27, 28, 29, 31, 32, 33, 39, 40, 41, 42, 47, 46, 45, 44, 43};
    // Static because Named keeps only const char* pointers into these strings, which must outlive
    // formObjects. Each call clears and rebuilds them, so pointers from an earlier call must not
    // be used after a later one.
    static std::vector<std::string> delayNames;
    delayNames.clear();
    // Three names per row, 48 in all, all pushed before any pointer is taken.
    delayNames.reserve(48);
    // For row k the names are labelChk, spinBoxChk and horizontalLayout_ with that row's table
    // entry; row 5 gets horizontalLayout_31.
    for (int k = 1; k <= 16; ++k) {
        delayNames.push_back("labelCh" + std::to_string(k));
        delayNames.push_back("spinBoxCh" + std::to_string(k));
        delayNames.push_back("horizontalLayout_" + std::to_string(rowLayouts[k - 1]));
    }
    // Walks the names three at a time in the order label, spin box, layout, matching the push
    // order above.
    for (std::size_t i = 0; i < delayNames.size(); i += 3) {
        objects.push_back({delayNames[i].c_str(), "QLabel"});
        objects.push_back({delayNames[i + 1].c_str(), "SpinBoxOver"});
        // Each row adds a label, a SpinBoxOver and its layout, 48 objects for the 16 rows.
        objects.push_back({delayNames[i + 2].c_str(), "QHBoxLayout"});
    }
    return objects;
}

// The form built on a plain host, as setupUi leaves it.
class FormTest : public ::testing::Test {
protected:
    // setupUi builds the form on a bare QWidget, so these tests see the form as generated, before
    // the main window changes anything.
    void SetUp() override { form.setupUi(&host); }
    template <class T>
    T* find(const char* name) {
        // findChild searches recursively and casts; a missing name or a different type gives
        // nullptr, which the tests assert against.
        return host.findChild<T*>(QString::fromLatin1(name));
    }
    // setupUi parents every widget to host, so host deletes them when the fixture ends; form only
    // holds the pointers.
    QWidget host;
    Ui::MainPageWnd form;
};

// Checks the hand list against the tree both ways: each listed name exists once with its class,
// and no other named object repeats.
TEST_F(FormTest, EveryNamedObjectExistsOnceWithItsClass) {
    const std::vector<Named> objects = formObjects();
    for (const Named& o : objects) {
        // findChildren matches names at any depth, so a name repeated in two sub-widgets shows up
        // as a count of 2.
        const QList<QObject*> found = host.findChildren<QObject*>(QString::fromLatin1(o.name));
        ASSERT_EQ(found.size(), 1) << o.name;
        // The reported class is the most derived one with its own meta-object, so MyComboBox and
        // SpinBoxOver pass only if they declare Q_OBJECT.
        EXPECT_STREQ(found.first()->metaObject()->className(), o.className) << o.name;
    }
    // Nothing else carries a name twice.
    QMap<QString, int> names;
    for (QObject* o : host.findChildren<QObject*>()) {
        // Empty names and Qt's internal qt_ names are ignored, since Qt creates those itself.
        if (!o->objectName().isEmpty() && !o->objectName().startsWith(QLatin1String("qt_")))
            ++names[o->objectName()];
    }
    // Any name used twice fails here, even if it is missing from the list above.
    for (auto it = names.begin(); it != names.end(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}

TEST_F(FormTest, TabsAndStateAfterSetup) {
    // The pages are tab0, tab1, tab2, tab4 and tab5, with no tab3 object, so page index 3 is tab4,
    // the one titled 符合模式.
    const char* pages[] = {"tab0", "tab1", "tab2", "tab4", "tab5"};
    const char* titles[] = {"设备参数", "直方图(T1)", "时间标签(TTTR)", "符合模式", "计数监测"};
    // Five pages, compared in order by object name and by tab text.
    ASSERT_EQ(form.tabWidget->count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(form.tabWidget->widget(i)->objectName(), QLatin1String(pages[i])) << i;
        EXPECT_EQ(form.tabWidget->tabText(i), QString::fromUtf8(titles[i])) << i;
    }
    // The form itself opens on page 2; the real window switches to page 0, as the last test
    // checks.
    EXPECT_EQ(form.tabWidget->currentIndex(), 2);
    // The first selector holds eight boards, with A first.
    EXPECT_EQ(form.comboBoxBoard->count(), 8);
    EXPECT_EQ(form.comboBoxBoard->currentText(), QStringLiteral("A"));
    // The second selector has one more item than the first: index 8, NULL, which the panel tests
    // use to drop the second board.
    EXPECT_EQ(form.comboBoxBoard_1->count(), 9);
    EXPECT_EQ(form.comboBoxBoard_1->itemText(8), QStringLiteral("NULL"));
    EXPECT_EQ(form.comboBoxBoard_1->currentText(), QStringLiteral("B"));
    // The channel grid starts empty; the form adds no rows to it.
    EXPECT_EQ(form.gridLayoutChl->count(), 0);
    // Status and device name start with their not-connected texts, and the connection type is
    // empty.
    EXPECT_EQ(form.labelStatus->text(), QStringLiteral("设备未连接"));
    EXPECT_TRUE(form.labelConnType->text().isEmpty());
    EXPECT_EQ(form.labelDevName->text(), QStringLiteral(" 无设备信息"));
    EXPECT_EQ(form.labelSync->text(), QStringLiteral("Sync 计数:"));
    // The sync box and the ALL ON choice start checked.
    EXPECT_TRUE(form.checkBoxSync->isChecked());
    EXPECT_TRUE(form.radioButtonAllOn->isChecked());
    // The T1 progress bar starts at 0 with its text hidden.
    EXPECT_EQ(form.progressBarT1->value(), 0);
    EXPECT_FALSE(form.progressBarT1->isTextVisible());
    EXPECT_EQ(host.windowTitle(), QStringLiteral("ZORIQ TCSPC"));
    EXPECT_EQ(host.size(), QSize(1322, 897));
    EXPECT_EQ(form.scrollAreaWidgetContents->geometry(), QRect(0, 0, 270, 2500));
    // Both scroll bars of the left panel are always shown.
    EXPECT_EQ(form.scrollArea->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form.scrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Sizes whose maximum lies below their minimum: the minimum holds.
    EXPECT_EQ(form.widgetPuclicParam->minimumSize(), QSize(290, 780));
    EXPECT_EQ(form.checkBoxAutoTask->minimumSize(), QSize(135, 28));
    // Defaults of the combo boxes.
    EXPECT_EQ(form.comboBoxRes->count(), 0);
    // The gate choice starts at its first item; items 1 and 2 are the two GATE entries.
    EXPECT_EQ(form.comboBoxGateCtrl->currentText(), QStringLiteral("关闭"));
    EXPECT_EQ(form.comboBoxGateCtrl->itemText(1), QStringLiteral("GATEOUT(内环回)"));
    EXPECT_EQ(form.comboBoxGateCtrl->itemText(2), QStringLiteral("GATEIN"));
    EXPECT_EQ(form.comboBoxCo->currentText(), QStringLiteral("实时符合"));
    EXPECT_EQ(form.comboBoxCo->itemText(2), QStringLiteral("本地文件符合"));
    // Index 2 is the default data type, shown as None.
    EXPECT_EQ(form.comboBoxCoDateType->currentIndex(), 2);
    EXPECT_EQ(form.comboBoxCoDateType->currentText(), QStringLiteral("None"));
    EXPECT_EQ(form.comboBoxCoFreq->currentText(), QStringLiteral("MHZ"));
    EXPECT_EQ(form.ElaseTimeLineEdit->text(), QStringLiteral("0"));
    // The elapsed-time field is both disabled and read-only, unlike the path field below, which is
    // enabled but read-only.
    EXPECT_FALSE(form.ElaseTimeLineEdit->isEnabled());
    EXPECT_TRUE(form.ElaseTimeLineEdit->isReadOnly());
    EXPECT_TRUE(form.lineEditShowPathCo->isEnabled());
    EXPECT_TRUE(form.lineEditShowPathCo->isReadOnly());
    EXPECT_EQ(form.groupBoxLocalFileTime->title(), QStringLiteral("统计时长"));
}

// One spin box's expected decimals, limits, step, start value, tool tip and enabled state.
struct SpinCase {
    const char* name;
    int decimals;
    double minimum, maximum, step, value;
    const char* toolTip;
    bool enabled;
};

TEST_F(FormTest, SpinBoxesHaveTheirRangesDefaultsAndToolTips) {
    // Every name is looked up as a QDoubleSpinBox, so SpinBoxOver and MySpinBox must derive from
    // it. Several ranges are far wider than their tool tips advise, and delay rows differ only in
    // their minimum.
    const SpinCase cases[] = {
        {"spinBoxTotalBin", 0, 0, 999999999, 1, 65536, "65536~1048576", true},
        {"spinBoxWinBack", 2, 0, 262140000, 4, 0, "4ns的整数倍", true},
        {"doubleSpinBox", 1, 0, 999999999, 0.1, 0.1, "0.1~2.0", true},
        {"lineEditStopTime", 1, 0, 999999999, 0.1, 1, "0.1~604080", true},
        {"lineEditMaxCounter", 0, 1, 9999999999999.0, 1, 65536, "1~4294967295", true},
        {"doubleSpinBoxInterval", 1, 0, 999999999, 0.1, 1, "0.1~100", false},
        {"spinBoxXMax", 3, 0, 1e24, 1, 65536, "0~1048576ge个bin", false},
        {"spinBoxXMin", 3, 0, 1e29, 8, 0, "0~1048576", false},
        {"spinBoxYMax", 0, 1, 9999999999999.0, 1, 65536, "1~4294967295", false},
        {"spinBoxYMin", 0, 0, 9999999999999.0, 1, 1, "1~4294967295", false},
        {"SpinBoxGateWidth", 0, 0, 1e19, 8, 0, "8~524280", false},
        {"spinBoxGateDelay", 0, 0, 1e17, 8, 0, "8~524280", false},
        {"spinBoxCoFreq", 3, 0, 999999999, 0.1, 0, "0.1~604080", true},
        {"spinBoxCoWinWidth", 3, 0, 1e33, 0.1, 100, "", true},
        {"spinBoxTotalTimeCoLocal", 1, 0, 999999999, 0.1, 0, "0.1~604080", false},
        {"spinBoxTotalTimeCo", 1, 0, 999999999, 0.1, 1, "0.1~604080", true},
        {"doubleSpinBoxIntervalCo", 1, 0, 999999999, 0.1, 1, "0.1~100", false},
        {"spinBoxTimeWindow", 0, 100, 1e10, 1, 1000, ">=100", true},
        {"spinBoxChHistory", 0, 1, 1e10, 1, 10, "1~100", true},
        {"spinBoxCh1", 3, -1e10, 1e10, 1, 0, "-1000~1000", true},
        {"spinBoxCh2", 3, -1e17, 1e10, 1, 0, "-1000~1000", true},
        {"spinBoxCh3", 3, -1e15, 1e10, 1, 0, "-1000~1000", true},
        {"spinBoxCh16", 3, -1e15, 1e10, 1, 0, "-1000~1000", true},
    };
    for (const SpinCase& c : cases) {
        // findChild uses qobject_cast, so a box of another type yields nullptr and stops the test
        // at the assert.
        auto* box = find<QDoubleSpinBox>(c.name);
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_EQ(box->decimals(), c.decimals) << c.name;
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so large limits such as 1e33
        // compare as written.
        EXPECT_DOUBLE_EQ(box->minimum(), c.minimum) << c.name;
        EXPECT_DOUBLE_EQ(box->maximum(), c.maximum) << c.name;
        EXPECT_DOUBLE_EQ(box->singleStep(), c.step) << c.name;
        EXPECT_DOUBLE_EQ(box->value(), c.value) << c.name;
        EXPECT_EQ(box->toolTip(), QString::fromUtf8(c.toolTip)) << c.name;
        // The axis limits, the gate fields and the interval boxes start disabled in the form.
        EXPECT_EQ(box->isEnabled(), c.enabled) << c.name;
    }
    // A widget range wider than the advised one of the tool tip.
    form.lineEditStopTime->setValue(999999999);
    EXPECT_DOUBLE_EQ(form.lineEditStopTime->value(), 999999999);
    // QDoubleSpinBox clamps setValue to its range, so -4 becomes the minimum 0.
    form.spinBoxWinBack->setValue(-4);
    EXPECT_DOUBLE_EQ(form.spinBoxWinBack->value(), 0);
}

// Every spin box of the form shows its two step arrows (the field's border
// would drop them), dark where a step can be taken, pale where it cannot.
TEST_F(FormTest, EverySpinBoxShowsItsUpAndDownArrows) {
    // Collects every spin box, including the 16 delay rows; at least 20 must exist.
    const QList<QAbstractSpinBox*> boxes = host.findChildren<QAbstractSpinBox*>();
    ASSERT_GE(boxes.size(), 20);
    for (QAbstractSpinBox* box : boxes) {
        // SCOPED_TRACE tags every failure below with the box's object name.
        SCOPED_TRACE(box->objectName().toStdString());
        box->resize(120, 30);
        const auto* spin = qobject_cast<QDoubleSpinBox*>(box);
        // Each box must be a QDoubleSpinBox, since the arrow state is compared with its value and
        // limits.
        ASSERT_NE(spin, nullptr);
        const plrn::test::SpinArrows arrows = plrn::test::spinArrows(box);
        EXPECT_TRUE(arrows.upShown);
        EXPECT_TRUE(arrows.downShown);
        // Dark means enabled with room to step. spinBoxTimeWindow at 1000 within 100..1e10 has
        // both arrows dark. spinBoxWinBack at its minimum 0 has a pale down arrow, and a disabled
        // box has both pale.
        EXPECT_EQ(arrows.upDark, box->isEnabled() && spin->value() < spin->maximum());
        EXPECT_EQ(arrows.downDark, box->isEnabled() && spin->value() > spin->minimum());
    }
}

struct TextCase {
    const char* name;
    const char* text;
};

// Checks the fixed texts of labels and checkable buttons, the button captions, and how the radio
// groups exclude each other.
TEST_F(FormTest, TextsAndChoices) {
    const TextCase labels[] = {
        {"label_2", "基本参数设置"},
        {"label_8", "bin分辨率(ps)"},
        {"labelTotalBin", "bin总数(T1)"},
        {"labelWinBack", "Sync后移(ns)"},
        {"label_6", "数据采集设置"},
        {"label_13", "单次采集时间(s)"},
        {"label_15", "总采集时长(s)"},
        {"label_16", "最大计数"},
        {"label_4", "X轴设置"},
        {"labelXMax", "X轴（Max）"},
        {"labelXMin", "X轴（Min）"},
        {"label_19", "Y轴设置"},
        {"labelYMax", "Y轴（Max）"},
        {"labelYMin", "Y轴（Min）"},
        {"labelSaveFile", "保存直方图数据"},
        {"labelSavePath", "保存目录"},
        {"labelOpenSave", "打开文件所在的位置"},
        {"label_12", "门控信号参数设置"},
        {"labelGateCtrl_3", "门控信号选择"},
        {"labelGateWidth_3", "GATEOUT脉宽(ns)"},
        {"labelGateDelay_3", "GATEOUT延时(ns)"},
        {"label_21", "基本参数设置"},
        {"labelOpenFile", "选择本地文件"},
        {"labelCoDataType", "数据类型"},
        {"labelSavePathCo", "保存目录"},
        {"labelSaveNameCo_2", "打开文件所在的位置"},
        {"labelSaveNameCo", "文件名"},
        {"labelCoFreq", "Sync频率"},
        {"labelWinWidth", "窗口宽度(ns)"},
        {"labelTotalTime", "统计时间(s)"},
        {"label_14", "运行时间(s)"},
        {"labelOnStatus", "采集状态"},
        {"labelOffStatus", "符合状态"},
        {"labelSaveFile_2", "通道延时设置(ns)"},
        {"labelCh1", "CH1延时"},
        {"labelCh16", "CH16延时"},
        {"label_11", "计数显示配置"},
        {"labelCountWin", "统计时间窗口(ms)"},
        {"labelHistory", "历史数据长度(s)"},
        {"label_7", "CH 计数:"},
        {"labelBoard", "板卡选择"},
        {"labelT1ChlSel", "T1模式通道选择"},
    };
    // Every label must exist and carry its exact text.
    for (const TextCase& c : labels) {
        auto* label = find<QLabel>(c.name);
        ASSERT_NE(label, nullptr) << c.name;
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text)) << c.name;
    }
    // Checkable buttons with their text and checked state as setupUi leaves them.
    struct Check {
        const char* name;
        const char* text;
        bool checked;
    };
    // radioButtonTime and radioButtonNum both start unchecked in the form; the real window checks
    // Time at start.
    const Check checks[] = {
        {"checkBoxAutoTask", "循环间隔(s)", false},
        {"checkBoxXAuto", "X轴自动调整", true},
        {"radioButtonTime", "Time(ns)", false},
        {"radioButtonNum", "Num", false},
        {"checkBoxYAuto", "Y轴自动调整", true},
        {"radioButtonLog", "Log", false},
        {"radioButtonLin", "Lin", true},
        {"checkBoxSave", "直方图数据(文件)", false},
        {"checkBox", "保存图像", false},
        {"checkBoxSaveCoOn", "保存T2原始数据", false},
        {"checkBoxCoManual", "手动命名", false},
        {"radioButtonCoAll", "全文件符合", true},
        {"radioButtonCoTime", "输入时长符合", false},
        {"checkBoxAutoTaskCo", "循环间隔(s)", false},
        {"radioButtonAllOn", "ALL ON", true},
        {"radioButtonAllOff", "ALL OFF", false},
    };
    for (const Check& c : checks) {
        auto* button = find<QAbstractButton>(c.name);
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->text(), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(button->isChecked(), c.checked) << c.name;
    }
    EXPECT_EQ(form.pushButtonParam->text(), QStringLiteral("确认参数修改"));
    EXPECT_EQ(form.pushButtonStart->text(), QStringLiteral("开始采集"));
    EXPECT_EQ(form.BtnMenu->text(), QStringLiteral("菜单"));
    // The delay section's tip gives the same -1000..1000 range the delay rows are clamped to.
    EXPECT_EQ(form.widgetDelay->toolTip(), QStringLiteral("有效值：-1000~1000"));
    // Paired choices are exclusive within their group.
    form.radioButtonNum->setChecked(true);
    form.radioButtonTime->setChecked(true);
    // Time and Num share a group, so checking Time clears Num.
    EXPECT_FALSE(form.radioButtonNum->isChecked());
    form.radioButtonCoTime->setChecked(true);
    EXPECT_FALSE(form.radioButtonCoAll->isChecked());
    EXPECT_TRUE(form.radioButtonLin->isChecked());  // another group
}

// The real window: built with no Qt warning, with its own start state.
TEST(MainWindowConstruction, LogsNoWarningAndStartsOnTheDeviceTab) {
    // FakeKvtm::instance returns one shared fake, installed before the window is built so the
    // window's calls reach it.
    FakeKvtm& fake = FakeKvtm::instance();
    fake.install();
    // InitDll is scripted to answer 4115 for the window's start-up.
    fake.script("InitDll", {4115});
    // The catcher gathers Qt messages for its whole life, spanning the window's construction and
    // destruction.
    QtMessageCatcher catcher;
    {
        // The window lives in an inner scope so its destructor runs before the messages are
        // checked.
        MainPageWnd window;
        window.show();
        // Gives queued events time to run after the window is shown.
        spinFor(50);
        Ui::MainPageWnd* ui = window.form();
        // Every style sheet of the window gets parsed when the panel is shown too.
        ui->widgetPuclicParam->show();
        spinFor(50);
        // The window moves from the form's default page 2 to page 0.
        EXPECT_EQ(ui->tabWidget->currentIndex(), 0);
        // The menu, start and parameter buttons all start disabled.
        EXPECT_FALSE(ui->BtnMenu->isEnabled());
        EXPECT_FALSE(ui->pushButtonStart->isEnabled());
        EXPECT_FALSE(ui->pushButtonParam->isEnabled());
        // The window's own style sheet is compared in full.
        EXPECT_EQ(window.styleSheet(), QStringLiteral("background-color: rgb(245, 245, 245); outline: none"));
        EXPECT_FALSE(ui->labelSync->isVisible());
        // isVisibleTo asks whether the button would show with the window shown, not whether it is
        // on screen.
        EXPECT_FALSE(ui->BtnCo->isVisibleTo(&window));
        // The window checks Time, whereas in the bare form neither Time nor Num is checked.
        EXPECT_TRUE(ui->radioButtonTime->isChecked());
        // The window shrinks the scroll content from the form's 2500 to 750 pixels.
        EXPECT_EQ(ui->scrollAreaWidgetContents->height(), 750);
        window.close();
    }
    // All captured messages are joined into the failure text so any warning shows up in full.
    EXPECT_TRUE(catcher.messages().isEmpty()) << catcher.messages().join("\n").toStdString();
}

}  // namespace
