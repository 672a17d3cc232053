// The left-hand parameter panel of the main window's form: the scroll area
// and its groups (the coincidence group is in MainPageWndFormCo.cpp).
#include <QSpacerItem>

#include "app/window/form/FormBuild.h"
#include "app/window/form/MainPageWndForm.h"

using namespace formbuild;
using formstyle::yahei;

namespace Ui {

namespace {

// Builds a panel spin box with its height capped at 30 and its width unbounded, styled with
// spinField(12). Unlike coSpin in the coincidence group, it leaves decimals, range, step and value
// to the caller, which sets them through spin or with direct setters.
template <class Spin>
Spin* spinBox(QWidget* parent, const char* name, int minW, int minH) {
    Spin* s = item<Spin>(parent, name);
    sizes(s, minW, minH, kMax, 30);
    s->setStyleSheet(formstyle::spinField(12));
    return s;
}

// The title row of a group: the label and a 20 x 20 folding button.
QHBoxLayout* titleRow(QWidget* group, const char* rowName, const char* labelName, QLabel** title,
                      const char* buttonName, QPushButton** button, const QString& style, bool pointingHand) {
    // Writes the new label and button through the caller's pointer-to-pointer arguments, so one
    // call fills two member fields and returns the row for a third. The pointing-hand cursor is
    // applied only when pointingHand is true: the X, Y and gate groups pass true, while the save,
    // delay and count groups pass false.
    QHBoxLayout* row = layout<QHBoxLayout>(rowName);
    *title = label(group, labelName, 12);
    row->addWidget(*title);
    *button = make<QPushButton>(group, buttonName);
    fixed(*button, 20, 20);
    if (pointingHand) (*button)->setCursor(QCursor(Qt::PointingHandCursor));
    (*button)->setStyleSheet(style);
    (*button)->setIcon(icon(":/image/arrowright.png"));
    row->addWidget(*button);
    return row;
}

// Installs a vertical layout directly on group, because the QVBoxLayout constructor taking a
// widget makes it that widget's layout. It then sets 2-pixel side margins and the caller's top and
// bottom, for example 9 and 9 for most groups and 0 and 0 for widgetCount.
QVBoxLayout* groupLayout(QWidget* group, const char* name, int top, int bottom) {
    QVBoxLayout* l = new QVBoxLayout(group);
    l->setObjectName(QString::fromLatin1(name));
    margins(l, 2, top, 2, bottom);
    return l;
}

}  // namespace

// Builds the panel, its scroll area and the shared column verticalLayout, then calls the group
// builders. Each builder parents its widgets to scrollAreaWidgetContents and appends to
// verticalLayout, so both must exist before the first builder runs. The call order fixes the
// on-screen order from the top: base and T1-stop groups, X and Y axes, save and gate, coincidence,
// delay and count. horizontalLayoutMid must already exist, because the finished panel is added to
// it.
void MainPageWnd::setupLeftPanel(QWidget* window) {
    widgetPuclicParam = make<QWidget>(window, "widgetPuclicParam");
    widgetPuclicParam->setEnabled(true);
    policy(widgetPuclicParam, QSizePolicy::Fixed, QSizePolicy::Preferred);
    // As the form has it: the maximum width lies below the minimum width.
    widgetPuclicParam->setMinimumSize(290, 780);
    widgetPuclicParam->setMaximumSize(270, kMax);
    widgetPuclicParam->setStyleSheet(QStringLiteral("border-color:rgb(1, 124, 217);"));
    verticalLayout_10 = new QVBoxLayout(widgetPuclicParam);
    verticalLayout_10->setObjectName(QStringLiteral("verticalLayout_10"));
    margins(verticalLayout_10, 0, 0, 0, 0);

    scrollArea = make<QScrollArea>(widgetPuclicParam, "scrollArea");
    scrollArea->setStyleSheet(QStringLiteral("QScrollArea{border:0px}"));
    // Both scroll bars stay visible. With widgetResizable false, the contents widget keeps its own
    // size, the 270 x 2500 set below, instead of being resized to the viewport.
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollArea->setWidgetResizable(false);
    // Created without a parent; the setWidget call at the end of this method hands it to the
    // scroll area, which then owns it.
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 270, 2500));
    policy(scrollAreaWidgetContents, QSizePolicy::Preferred, QSizePolicy::Expanding);
    verticalLayout_14 = new QVBoxLayout(scrollAreaWidgetContents);
    verticalLayout_14->setObjectName(QStringLiteral("verticalLayout_14"));
    margins(verticalLayout_14, 1, 1, 1, 1);
    // verticalLayout starts without a parent and is attached to verticalLayout_14 only after every
    // group has been appended to it.
    verticalLayout = layout<QVBoxLayout>("verticalLayout");
    verticalLayout->setSpacing(3);

    setupBaseGroups();
    setupAxisGroups();
    setupSaveAndGateGroups();
    setupCoGroup();
    setupDelayGroup();
    setupCountGroup();
    // The expanding spacer after the last group absorbs leftover height, so the groups stay packed
    // at the top with 3-pixel spacing.
    verticalLayout->addItem(new QSpacerItem(17, 13, QSizePolicy::Minimum, QSizePolicy::Expanding));

    verticalLayout_14->addLayout(verticalLayout);
    scrollArea->setWidget(scrollAreaWidgetContents);
    verticalLayout_10->addWidget(scrollArea);
    horizontalLayoutMid->addWidget(widgetPuclicParam);
}

// Builds two cards, widgetBaseParam and widgetT1Stop, and appends them to verticalLayout in that
// order. Each card uses a label-plus-input row for every parameter.
void MainPageWnd::setupBaseGroups() {
    QWidget* const content = scrollAreaWidgetContents;

    widgetBaseParam = make<QWidget>(content, "widgetBaseParam");
    card(widgetBaseParam, QSizePolicy::Preferred, QSizePolicy::Expanding, 0);
    verticalLayout_6 = groupLayout(widgetBaseParam, "verticalLayout_6", 9, 9);
    label_2 = label(widgetBaseParam, "label_2", 12, 0, 0, kMax, 30);
    verticalLayout_6->addWidget(label_2);

    label_8 = label(widgetBaseParam, "label_8", 10, 0, 0, kMax, 30);
    comboBoxRes = item<MyComboBox>(widgetBaseParam, "comboBoxRes");
    sizes(comboBoxRes, 111, 30, kMax, 30);
    comboBoxRes->setFont(yahei(12));
    comboBoxRes->setCursor(QCursor(Qt::PointingHandCursor));
    comboBoxRes->setStyleSheet(formstyle::resolutionList());
    verticalLayout_6->addLayout(horizontalLayout_2 = row("horizontalLayout_2", label_8, comboBoxRes));

    labelTotalBin = label(widgetBaseParam, "labelTotalBin", 10, 129, 0, kMax, 30);
    spinBoxTotalBin = spinBox<SpinBoxOver>(widgetBaseParam, "spinBoxTotalBin", 111, 30);
    // Whole bins only (0 decimals) with a step of 1, starting at 65536.
    spin(spinBoxTotalBin, 0, 0, 999999999, 1, 65536);
    verticalLayout_6->addLayout(horizontalLayout_3 =
                                    row("horizontalLayout_3", labelTotalBin, spinBoxTotalBin));

    labelWinBack = label(widgetBaseParam, "labelWinBack", 10, 129, 0, kMax, 30);
    // This MySpinBox is set up with direct setters rather than spin. The maximum is 262140000,
    // which is 4 × 65535000, and the step is 4, so arrow steps from 0 land on multiples of 4.
    // Typed values are not restricted to multiples by anything here.
    spinBoxWinBack = spinBox<MySpinBox>(widgetBaseParam, "spinBoxWinBack", 111, 30);
    spinBoxWinBack->setFont(yahei(12));
    spinBoxWinBack->setMaximum(262140000);
    spinBoxWinBack->setSingleStep(4);
    spinBoxWinBack->setValue(0);
    verticalLayout_6->addLayout(horizontalLayout_4 = row("horizontalLayout_4", labelWinBack, spinBoxWinBack));
    verticalLayout->addWidget(widgetBaseParam);

    widgetT1Stop = make<QWidget>(content, "widgetT1Stop");
    card(widgetT1Stop, QSizePolicy::Preferred, QSizePolicy::Expanding, 0);
    verticalLayout_5 = groupLayout(widgetT1Stop, "verticalLayout_5", 9, 9);
    label_6 = label(widgetT1Stop, "label_6", 12);
    verticalLayout_5->addWidget(label_6);

    label_13 = label(widgetT1Stop, "label_13", 10, 129, 0);
    doubleSpinBox = spinBox<SpinBoxOver>(widgetT1Stop, "doubleSpinBox", 0, 30);
    // 1 decimal with a 0.1 step and a start of 0.1, the smallest positive value this precision can
    // show.
    spin(doubleSpinBox, 1, 0, 999999999, 0.1, 0.1);
    verticalLayout_5->addLayout(horizontalLayout_6 = row("horizontalLayout_6", label_13, doubleSpinBox));

    label_15 = label(widgetT1Stop, "label_15", 10, 129, 0);
    lineEditStopTime = spinBox<SpinBoxOver>(widgetT1Stop, "lineEditStopTime", 111, 30);
    spin(lineEditStopTime, 1, 0, 999999999, 0.1, 1);
    verticalLayout_5->addLayout(horizontalLayout_7 = row("horizontalLayout_7", label_15, lineEditStopTime));

    label_16 = label(widgetT1Stop, "label_16", 10, 129, 0);
    lineEditMaxCounter = spinBox<SpinBoxOver>(widgetT1Stop, "lineEditMaxCounter", 111, 30);
    // Whole counts from 1 up to 9999999999999, a bound well beyond 32-bit int range that the
    // double-based spin box can hold, starting at 65536.
    spin(lineEditMaxCounter, 0, 1, 9999999999999.0, 1, 65536);
    verticalLayout_5->addLayout(horizontalLayout_8 = row("horizontalLayout_8", label_16, lineEditMaxCounter));

    checkBoxAutoTask = item<QCheckBox>(widgetT1Stop, "checkBoxAutoTask");
    // As the form has it: the maximum width lies below the minimum width.
    sizes(checkBoxAutoTask, 135, 28, 85, kMax);
    checkBoxAutoTask->setFont(yahei(9));
    doubleSpinBoxInterval = spinBox<SpinBoxOver>(widgetT1Stop, "doubleSpinBoxInterval", 111, 30);
    // The interval box starts disabled beside checkBoxAutoTask, and the row's zero spacing keeps
    // the two tight.
    doubleSpinBoxInterval->setEnabled(false);
    spin(doubleSpinBoxInterval, 1, 0, 999999999, 0.1, 1);
    horizontalLayout_52 = row("horizontalLayout_52", checkBoxAutoTask, doubleSpinBoxInterval);
    horizontalLayout_52->setSpacing(0);
    verticalLayout_5->addLayout(horizontalLayout_52);
    verticalLayout->addWidget(widgetT1Stop);
}

// Builds the X-axis card with a vertical layout and the Y-axis card with a one-column grid. Both
// start with their range boxes disabled and their auto checkbox checked.
void MainPageWnd::setupAxisGroups() {
    QWidget* const content = scrollAreaWidgetContents;

    widget_x = make<QWidget>(content, "widget_x");
    card(widget_x, QSizePolicy::Preferred, QSizePolicy::Expanding, 0);
    verticalLayout_13 = groupLayout(widget_x, "verticalLayout_13", 9, 9);
    horizontalLayout_13 = titleRow(widget_x, "horizontalLayout_13", "label_4", &label_4, "BtnX", &BtnX,
                                   formstyle::foldArrow(), true);
    verticalLayout_13->addLayout(horizontalLayout_13);

    labelXMax = label(widget_x, "labelXMax", 9, 110, 0);
    spinBoxXMax = spinBox<SpinBoxOver>(widget_x, "spinBoxXMax", 0, 30);
    spinBoxXMax->setEnabled(false);
    spinBoxXMax->setFont(yahei(12));
    spinBoxXMax->setCursor(QCursor(Qt::PointingHandCursor));
    // X maximum: 3 decimals, upper bound 1e24, step 1, start 65536. X minimum below has bound
    // 1e29, step 8 and start 0.
    spin(spinBoxXMax, 3, 0, 1e24, 1, 65536);
    horizontalLayout_15 = row("horizontalLayout_15", labelXMax, spinBoxXMax);
    horizontalLayout_15->setSpacing(6);
    verticalLayout_13->addLayout(horizontalLayout_15);

    labelXMin = label(widget_x, "labelXMin", 9, 110, 0);
    spinBoxXMin = spinBox<SpinBoxOver>(widget_x, "spinBoxXMin", 0, 30);
    spinBoxXMin->setEnabled(false);
    spinBoxXMin->setFont(yahei(12));
    spinBoxXMin->setCursor(QCursor(Qt::PointingHandCursor));
    spin(spinBoxXMin, 3, 0, 1e29, 8, 0);
    verticalLayout_13->addLayout(horizontalLayout_14 = row("horizontalLayout_14", labelXMin, spinBoxXMin));

    checkBoxXAuto = item<QCheckBox>(widget_x, "checkBoxXAuto");
    checkBoxXAuto->setMinimumSize(91, 21);
    checkBoxXAuto->setFont(yahei(9));
    checkBoxXAuto->setIconSize(QSize(20, 20));
    checkBoxXAuto->setChecked(true);
    // radioButtonTime and radioButtonNum share widget_x as parent, so they are mutually exclusive,
    // and neither is checked here.
    radioButtonTime = item<QRadioButton>(widget_x, "radioButtonTime");
    sizes(radioButtonTime, 71, 25, kMax, 25);
    radioButtonTime->setFont(formstyle::yaheiFamily());
    radioButtonNum = item<QRadioButton>(widget_x, "radioButtonNum");
    radioButtonNum->setMinimumSize(51, 21);
    radioButtonNum->setFont(formstyle::yaheiFamily());
    horizontalLayout_16 = row("horizontalLayout_16", checkBoxXAuto, radioButtonTime);
    horizontalLayout_16->addWidget(radioButtonNum);
    horizontalLayout_16->setSpacing(0);
    verticalLayout_13->addLayout(horizontalLayout_16);
    verticalLayout->addWidget(widget_x);

    widget_y = make<QWidget>(content, "widget_y");
    card(widget_y, QSizePolicy::Preferred, QSizePolicy::Expanding, 0);
    // widget_y uses a grid instead of groupLayout, with the same 2/9/2/9 margins set by hand.
    // Every row goes in column 0 at rows 0 to 3, so it stacks like the vertical layouts of the
    // other cards.
    gridLayout_5 = new QGridLayout(widget_y);
    gridLayout_5->setObjectName(QStringLiteral("gridLayout_5"));
    margins(gridLayout_5, 2, 9, 2, 9);
    horizontalLayout_17 = titleRow(widget_y, "horizontalLayout_17", "label_19", &label_19, "BtnY", &BtnY,
                                   formstyle::foldArrow(), true);
    gridLayout_5->addLayout(horizontalLayout_17, 0, 0, 1, 1);

    labelYMax = label(widget_y, "labelYMax", 10, 110, 0);
    spinBoxYMax = spinBox<SpinBoxOver>(widget_y, "spinBoxYMax", 0, 30);
    spinBoxYMax->setEnabled(false);
    // Y maximum: whole numbers from 1, start 65536. Y minimum below allows 0 and starts at 1.
    spin(spinBoxYMax, 0, 1, 9999999999999.0, 1, 65536);
    gridLayout_5->addLayout(horizontalLayout_19 = row("horizontalLayout_19", labelYMax, spinBoxYMax), 1, 0, 1,
                            1);

    labelYMin = label(widget_y, "labelYMin", 10, 110, 0);
    spinBoxYMin = spinBox<SpinBoxOver>(widget_y, "spinBoxYMin", 0, 30);
    spinBoxYMin->setEnabled(false);
    spin(spinBoxYMin, 0, 0, 9999999999999.0, 1, 1);
    gridLayout_5->addLayout(horizontalLayout_18 = row("horizontalLayout_18", labelYMin, spinBoxYMin), 2, 0, 1,
                            1);

    checkBoxYAuto = item<QCheckBox>(widget_y, "checkBoxYAuto");
    checkBoxYAuto->setMinimumSize(0, 0);
    checkBoxYAuto->setFont(formstyle::yaheiFamily());
    checkBoxYAuto->setChecked(true);
    radioButtonLog = item<QRadioButton>(widget_y, "radioButtonLog");
    sizes(radioButtonLog, 0, 25, kMax, 25);
    radioButtonLog->setFont(formstyle::yaheiFamily());
    radioButtonLin = item<QRadioButton>(widget_y, "radioButtonLin");
    radioButtonLin->setFont(formstyle::yaheiFamily());
    // radioButtonLin starts checked; it and radioButtonLog share widget_y as parent and so exclude
    // each other.
    radioButtonLin->setChecked(true);
    horizontalLayout_20 = row("horizontalLayout_20", checkBoxYAuto, radioButtonLog);
    horizontalLayout_20->addWidget(radioButtonLin);
    gridLayout_5->addLayout(horizontalLayout_20, 3, 0, 1, 1);
    verticalLayout->addWidget(widget_y);
}

// Builds the save-file card and the gate card, appending them to verticalLayout in that order.
void MainPageWnd::setupSaveAndGateGroups() {
    QWidget* const content = scrollAreaWidgetContents;

    widgetSaveFile = make<QWidget>(content, "widgetSaveFile");
    card(widgetSaveFile, QSizePolicy::Expanding, QSizePolicy::Expanding, 170);
    verticalLayout_7 = groupLayout(widgetSaveFile, "verticalLayout_7", 9, 9);
    horizontalLayout_25 = titleRow(widgetSaveFile, "horizontalLayout_25", "labelSaveFile", &labelSaveFile,
                                   "BtnSaveFile", &BtnSaveFile, formstyle::plainBorder(), false);
    verticalLayout_7->addLayout(horizontalLayout_25);
    checkBoxSave = item<QCheckBox>(widgetSaveFile, "checkBoxSave");
    checkBoxSave->setMinimumSize(115, 0);
    checkBoxSave->setFont(yahei(9));
    verticalLayout_7->addWidget(checkBoxSave);
    checkBox = item<QCheckBox>(widgetSaveFile, "checkBox");
    checkBox->setMinimumSize(115, 0);
    checkBox->setFont(yahei(9));
    verticalLayout_7->addWidget(checkBox);

    labelSavePath = label(widgetSaveFile, "labelSavePath", 10, 0, 30);
    lineEditSavePath = item<QLineEdit>(widgetSaveFile, "lineEditSavePath");
    sizes(lineEditSavePath, 101, 30, kMax, 30);
    lineEditSavePath->setFont(yahei(12));
    lineEditSavePath->setStyleSheet(formstyle::pathField());
    lineEditSavePath->setAlignment(Qt::AlignCenter);
    pushButtonSave = make<QPushButton>(widgetSaveFile, "pushButtonSave");
    fixed(pushButtonSave, 30, 30);
    pushButtonSave->setCursor(QCursor(Qt::PointingHandCursor));
    pushButtonSave->setStyleSheet(formstyle::folderButton(":/image/openpathhot.png"));
    {
        QIcon saveIcon;
        // Registers the image only for the Off state of the Normal, Active and Selected modes.
        // With no Disabled entry, Qt derives the disabled look from these images, unlike the
        // eight-entry icon of the coincidence group's open-file button.
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
            saveIcon.addFile(QStringLiteral(":/image/openpath.png"), QSize(), mode, QIcon::Off);
        pushButtonSave->setIcon(saveIcon);
    }
    pushButtonSave->setIconSize(QSize(31, 31));
    // This row holds three widgets: label, path field and the folder button added after it.
    horizontalLayout_21 = row("horizontalLayout_21", labelSavePath, lineEditSavePath);
    horizontalLayout_21->addWidget(pushButtonSave);
    verticalLayout_7->addLayout(horizontalLayout_21);

    labelOpenSave = label(widgetSaveFile, "labelOpenSave", 10, 0, 30);
    BtnOpenPath = make<QPushButton>(widgetSaveFile, "BtnOpenPath");
    fixed(BtnOpenPath, 34, 34);
    BtnOpenPath->setCursor(QCursor(Qt::PointingHandCursor));
    BtnOpenPath->setStyleSheet(formstyle::folderButton(":/image/openpathhot.png"));
    BtnOpenPath->setIcon(icon(":/image/openfloder.png"));
    BtnOpenPath->setIconSize(QSize(34, 34));
    verticalLayout_7->addLayout(horizontalLayout_22 = row("horizontalLayout_22", labelOpenSave, BtnOpenPath));
    verticalLayout->addWidget(widgetSaveFile);

    widget_gate = make<QWidget>(content, "widget_gate");
    card(widget_gate, QSizePolicy::Preferred, QSizePolicy::Expanding, 0);
    verticalLayout_9 = groupLayout(widget_gate, "verticalLayout_9", 9, 9);
    horizontalLayout_58 = titleRow(widget_gate, "horizontalLayout_58", "label_12", &label_12, "BtnGate",
                                   &BtnGate, formstyle::foldArrow(), true);
    BtnGate->setIconSize(QSize(20, 20));
    verticalLayout_9->addLayout(horizontalLayout_58);

    labelGateCtrl_3 = label(widget_gate, "labelGateCtrl_3", 10);
    comboBoxGateCtrl = item<MyComboBox>(widget_gate, "comboBoxGateCtrl");
    // Adds three empty items whose texts retranslatePanel fills by index 0 to 2, so both places
    // must agree on the count.
    for (int i = 0; i < 3; ++i) comboBoxGateCtrl->addItem(QString());
    comboBoxGateCtrl->setEnabled(true);
    sizes(comboBoxGateCtrl, 130, 30, kMax, 30);
    comboBoxGateCtrl->setFont(yahei(10));
    comboBoxGateCtrl->setCursor(QCursor(Qt::PointingHandCursor));
    comboBoxGateCtrl->setStyleSheet(formstyle::field(10));
    verticalLayout_9->addLayout(horizontalLayout_59 =
                                    row("horizontalLayout_59", labelGateCtrl_3, comboBoxGateCtrl));

    // Describes one gate row: its widget names, the member fields to fill through pointers, and
    // the spin box upper bound. The two rows differ only in these values, so a further row needs
    // just one more table entry.
    struct GateRow {
        const char* rowName;
        const char* labelName;
        QLabel** label;
        const char* boxName;
        SpinBoxOver** box;
        double maximum;
        QHBoxLayout** row;
    };
    const GateRow gateRows[] = {
        {"horizontalLayout_60", "labelGateWidth_3", &labelGateWidth_3, "SpinBoxGateWidth", &SpinBoxGateWidth,
         1e19, &horizontalLayout_60},
        {"horizontalLayout_61", "labelGateDelay_3", &labelGateDelay_3, "spinBoxGateDelay", &spinBoxGateDelay,
         1e17, &horizontalLayout_61},
    };
    // Each box starts disabled with a pointing-hand cursor, and spin gets 0 decimals, a lower
    // bound of 0, the row's maximum, a step of 8 and a start of 0. For example, SpinBoxGateWidth
    // is bounded at 1e19 and spinBoxGateDelay at 1e17.
    for (const GateRow& r : gateRows) {
        *r.label = label(widget_gate, r.labelName, 10);
        SpinBoxOver* box = spinBox<SpinBoxOver>(widget_gate, r.boxName, 95, 30);
        box->setEnabled(false);
        box->setFont(yahei(12));
        box->setCursor(QCursor(Qt::PointingHandCursor));
        spin(box, 0, 0, r.maximum, 8, 0);
        *r.box = box;
        *r.row = row(r.rowName, *r.label, box);
        verticalLayout_9->addLayout(*r.row);
    }
    verticalLayout->addWidget(widget_gate);
}

// Builds the delay card: a title row followed by one label-and-spin-box row for each of 16
// channels.
void MainPageWnd::setupDelayGroup() {
    widgetDelay = make<QWidget>(scrollAreaWidgetContents, "widgetDelay");
    card(widgetDelay, QSizePolicy::Expanding, QSizePolicy::Expanding, 500);
    verticalLayout_3 = groupLayout(widgetDelay, "verticalLayout_3", 9, 9);
    verticalLayout_3->setSpacing(6);
    horizontalLayout_30 = titleRow(widgetDelay, "horizontalLayout_30", "labelSaveFile_2", &labelSaveFile_2,
                                   "BtnDelay", &BtnDelay, formstyle::plainBorder(), false);
    // Replaces the size the title label got from titleRow with a 37 x 21 minimum and a 30-pixel
    // height cap.
    sizes(labelSaveFile_2, 37, 21, kMax, 30);
    verticalLayout_3->addLayout(horizontalLayout_30);

    // Row layouts by channel, as the form numbers them.
    const int rowLayoutNumbers[16] = {26, 27, 28, 29, 31, 32, 33, 39, 40, 41, 42, 47, 46, 45, 44, 43};
    // Index i serves channel i+1. The layout name comes from rowLayoutNumbers[i], so i = 7 gives
    // horizontalLayout_39 and i = 11 gives horizontalLayout_47, while widget names use the channel
    // number, as in labelCh8 and spinBoxCh8. Indexes 0 to 15 of delayRowLayouts, delayLabels and
    // delaySpinBoxes are written here, and retranslatePanel reads the same 16.
    for (int i = 0; i < 16; ++i) {
        const QByteArray channel = QByteArray::number(i + 1);
        delayRowLayouts[i] =
            layout<QHBoxLayout>(("horizontalLayout_" + QByteArray::number(rowLayoutNumbers[i])).constData());
        delayLabels[i] =
            label(widgetDelay, ("labelCh" + channel).constData(), 10, i == 0 ? 100 : 130, 30, kMax, 30);
        delayRowLayouts[i]->addWidget(delayLabels[i]);
        // pushButtonDelayCopy is created only on the first row; retranslatePanel dereferences it,
        // so it depends on this branch having run.
        if (i == 0) {
            pushButtonDelayCopy = make<QPushButton>(widgetDelay, "pushButtonDelayCopy");
            QSizePolicy copyPolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            copyPolicy.setHorizontalStretch(30);
            copyPolicy.setVerticalStretch(30);
            pushButtonDelayCopy->setSizePolicy(copyPolicy);
            sizes(pushButtonDelayCopy, 0, 0, 25, 25);
            pushButtonDelayCopy->setIcon(icon(":/image/copy.png"));
            pushButtonDelayCopy->setIconSize(QSize(25, 25));
            delayRowLayouts[i]->addWidget(pushButtonDelayCopy);
        }
        SpinBoxOver* box = spinBox<SpinBoxOver>(widgetDelay, ("spinBoxCh" + channel).constData(), 111, 30);
        box->setFont(yahei(12));
        box->setDecimals(3);
        // Lower bounds differ by channel: -1e10 for channel 1, -1e17 for channel 2 and -1e15 for
        // the rest. All share the 1e10 maximum, and only channel 1 has its step set explicitly, to
        // 1.
        box->setMinimum(i == 0 ? -1e10 : (i == 1 ? -1e17 : -1e15));
        box->setMaximum(1e10);
        if (i == 0) box->setSingleStep(1);
        box->setValue(0);
        delaySpinBoxes[i] = box;
        delayRowLayouts[i]->addWidget(box);
        verticalLayout_3->addLayout(delayRowLayouts[i]);
    }
    verticalLayout->addWidget(widgetDelay);
}

// Unlike the card-based groups, widgetCount gets a 270-pixel minimum width and the panel style
// directly, as WidgetCo does, and its layout has no top or bottom margin.
void MainPageWnd::setupCountGroup() {
    widgetCount = make<QWidget>(scrollAreaWidgetContents, "widgetCount");
    sizes(widgetCount, 270, 0, kMax, kMax);
    widgetCount->setStyleSheet(formstyle::panel());
    verticalLayout_2 = groupLayout(widgetCount, "verticalLayout_2", 0, 0);
    horizontalLayout_36 = titleRow(widgetCount, "horizontalLayout_36", "label_11", &label_11, "BtnCount",
                                   &BtnCount, formstyle::plainBorder(), false);
    verticalLayout_2->addLayout(horizontalLayout_36);

    // Minimum and maximum width are both 130, so both labels of this group stay exactly 130 pixels
    // wide.
    labelCountWin = label(widgetCount, "labelCountWin", 10, 130, 0, 130, 30);
    spinBoxTimeWindow = spinBox<SpinBoxOver>(widgetCount, "spinBoxTimeWindow", 100, 30);
    spinBoxTimeWindow->setFont(yahei(12));
    // The time window has whole values from 100, starting at 1000. The history box below starts at
    // 10 with a lower bound of 1.
    spin(spinBoxTimeWindow, 0, 100, 1e10, 1, 1000);
    verticalLayout_2->addLayout(horizontalLayout_37 =
                                    row("horizontalLayout_37", labelCountWin, spinBoxTimeWindow));

    labelHistory = label(widgetCount, "labelHistory", 10, 130, 0, 130, 30);
    spinBoxChHistory = spinBox<SpinBoxOver>(widgetCount, "spinBoxChHistory", 100, 30);
    spinBoxChHistory->setFont(yahei(12));
    spin(spinBoxChHistory, 0, 1, 1e10, 1, 10);
    verticalLayout_2->addLayout(horizontalLayout_38 =
                                    row("horizontalLayout_38", labelHistory, spinBoxChHistory));
    verticalLayout->addWidget(widgetCount);
}

// Sets the visible strings of every panel group except the coincidence group, so it must run after
// all the setup methods that create these widgets. Combo texts fill by index the empty items added
// during setup.
void MainPageWnd::retranslatePanel() {
    label_2->setText(tr("基本参数设置"));
    label_8->setText(tr("bin分辨率(ps)"));
    labelTotalBin->setText(tr("bin总数(T1)"));
    spinBoxTotalBin->setToolTip(tr("65536~1048576"));
    labelWinBack->setText(tr("Sync后移(ns)"));
    spinBoxWinBack->setToolTip(tr("4ns的整数倍"));

    label_6->setText(tr("数据采集设置"));
    label_13->setText(tr("单次采集时间(s)"));
    doubleSpinBox->setToolTip(tr("0.1~2.0"));
    label_15->setText(tr("总采集时长(s)"));
    lineEditStopTime->setToolTip(tr("0.1~604080"));
    label_16->setText(tr("最大计数"));
    lineEditMaxCounter->setToolTip(tr("1~4294967295"));
    checkBoxAutoTask->setText(tr("循环间隔(s)"));
    doubleSpinBoxInterval->setToolTip(tr("0.1~100"));

    label_4->setText(tr("X轴设置"));
    BtnX->setText(QString());
    labelXMax->setText(tr("X轴（Max）"));
    spinBoxXMax->setToolTip(tr("0~1048576ge个bin"));
    spinBoxXMax->setStatusTip(tr("0~1048576"));
    labelXMin->setText(tr("X轴（Min）"));
    spinBoxXMin->setToolTip(tr("0~1048576"));
    spinBoxXMin->setStatusTip(QString());
    checkBoxXAuto->setText(tr("X轴自动调整"));
    radioButtonTime->setText(tr("Time(ns)"));
    radioButtonNum->setText(tr("Num"));

    label_19->setText(tr("Y轴设置"));
    BtnY->setText(QString());
    labelYMax->setText(tr("Y轴（Max）"));
    spinBoxYMax->setToolTip(tr("1~4294967295"));
    labelYMin->setText(tr("Y轴（Min）"));
    spinBoxYMin->setToolTip(tr("1~4294967295"));
    checkBoxYAuto->setText(tr("Y轴自动调整"));
    radioButtonLog->setText(tr("Log"));
    radioButtonLin->setText(tr("Lin"));

    labelSaveFile->setText(tr("保存直方图数据"));
    BtnSaveFile->setText(QString());
    checkBoxSave->setText(tr("直方图数据(文件)"));
    checkBox->setText(tr("保存图像"));
    labelSavePath->setText(tr("保存目录"));
    pushButtonSave->setText(QString());
    labelOpenSave->setText(tr("打开文件所在的位置"));
    BtnOpenPath->setText(QString());

    label_12->setText(tr("门控信号参数设置"));
    BtnGate->setText(QString());
    labelGateCtrl_3->setText(tr("门控信号选择"));
    comboBoxGateCtrl->setItemText(0, tr("关闭"));
    comboBoxGateCtrl->setItemText(1, tr("GATEOUT(内环回)"));
    comboBoxGateCtrl->setItemText(2, tr("GATEIN"));
    labelGateWidth_3->setText(tr("GATEOUT脉宽(ns)"));
    SpinBoxGateWidth->setToolTip(tr("8~524280"));
    SpinBoxGateWidth->setStatusTip(QString());
    labelGateDelay_3->setText(tr("GATEOUT延时(ns)"));
    spinBoxGateDelay->setToolTip(tr("8~524280"));
    spinBoxGateDelay->setStatusTip(QString());

    widgetDelay->setToolTip(tr("有效值：-1000~1000"));
    labelSaveFile_2->setText(tr("通道延时设置(ns)"));
    BtnDelay->setText(QString());
    pushButtonDelayCopy->setText(QString());
    // Builds each channel's source text at run time, so i = 2 gives "CH3" followed by the shared
    // suffix, and passes it to tr. All 16 spin boxes get the same tooltip.
    for (int i = 0; i < 16; ++i) {
        const QByteArray text = "CH" + QByteArray::number(i + 1) + "延时";
        delayLabels[i]->setText(tr(text.constData()));
        delaySpinBoxes[i]->setToolTip(tr("-1000~1000"));
    }

    label_11->setText(tr("计数显示配置"));
    BtnCount->setText(QString());
    labelCountWin->setText(tr("统计时间窗口(ms)"));
    spinBoxTimeWindow->setToolTip(tr(">=100"));
    labelHistory->setText(tr("历史数据长度(s)"));
    spinBoxChHistory->setToolTip(tr("1~100"));
}

}  // namespace Ui
