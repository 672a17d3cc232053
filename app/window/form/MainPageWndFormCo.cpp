// The coincidence group of the main window's left panel.
#include <QSpacerItem>

#include "app/window/form/FormBuild.h"
#include "app/window/form/MainPageWndForm.h"

using namespace formbuild;
using formstyle::yahei;

namespace Ui {

namespace {

// A 10 pt label of the group.
QLabel* coLabel(QWidget* parent, const char* name, int minW, int minH, int maxH = kMax) {
    // Every label of the group gets kMax as its maximum width, so callers choose only the minimum
    // size and an optional height cap. When maxH is left at kMax the label may also grow in
    // height, as labelSaveNameCo and labelFreq-style rows built without a cap do.
    return label(parent, name, 10, minW, minH, kMax, maxH);
}

// An input of the group with its minimum and maximum size.
template <class W>
W* input(QWidget* parent, const char* name, int minW, int minH, int maxW = kMax, int maxH = kMax) {
    // Creates the widget through item<W> and then applies both size bounds. The kMax defaults
    // leave it free to grow, so passing the same value as minH and maxH, as the 30-pixel rows
    // below do, pins its height.
    W* w = item<W>(parent, name);
    sizes(w, minW, minH, maxW, maxH);
    return w;
}

// Builds a spin box pinned at 30 pixels tall with an unbounded width. Every box made here passes 0
// and 0.1 to spin along with the caller's decimals, upper bound and start value, so only those
// three differ between the group's boxes. For example, spinBoxCoWinWidth gets 3 decimals, an upper
// bound of 1e33 and a start of 100.
SpinBoxOver* coSpin(QWidget* parent, const char* name, int minW, int decimals, double maximum, double value) {
    SpinBoxOver* s = input<SpinBoxOver>(parent, name, minW, 30, kMax, 30);
    s->setStyleSheet(formstyle::spinField(12));
    spin(s, decimals, 0, maximum, 0.1, value);
    return s;
}

// Builds a square button whose fixed side and icon size are set independently. For example,
// pushButtonOpenFileCo is a 36-pixel button carrying a 34-pixel icon, and the pointing-hand cursor
// is applied to every button made this way.
QPushButton* folderButton(QWidget* parent, const char* name, int side, const QString& style,
                          const QIcon& icon, int iconSide) {
    QPushButton* b = make<QPushButton>(parent, name);
    fixed(b, side, side);
    b->setCursor(QCursor(Qt::PointingHandCursor));
    b->setStyleSheet(style);
    b->setIcon(icon);
    b->setIconSize(QSize(iconSide, iconSide));
    return b;
}

// Builds a progress bar pinned at 30 pixels tall that starts at 0 with centered text. It is used
// for both status rows at the bottom of the group.
QProgressBar* progress(QWidget* parent, const char* name) {
    QProgressBar* p = input<QProgressBar>(parent, name, 0, 30, kMax, 30);
    p->setFont(yahei(12));
    p->setStyleSheet(formstyle::progressFrame());
    p->setValue(0);
    p->setAlignment(Qt::AlignCenter);
    return p;
}

}  // namespace

// Builds the whole group inside scrollAreaWidgetContents and ends by appending it to
// verticalLayout, so setupLeftPanel must create both before calling this. setupLeftPanel calls it
// between setupSaveAndGateGroups and setupDelayGroup, which puts the group below the gate group.
// Each block below appends one widget or row layout to verticalLayout_16 in turn, so the order of
// the blocks is the top-to-bottom order on screen.
void MainPageWnd::setupCoGroup() {
    WidgetCo = make<QGroupBox>(scrollAreaWidgetContents, "WidgetCo");
    sizes(WidgetCo, 270, 750, kMax, kMax);
    WidgetCo->setStyleSheet(formstyle::panel());
    QGroupBox* const g = WidgetCo;
    verticalLayout_16 = new QVBoxLayout(g);
    verticalLayout_16->setObjectName(QStringLiteral("verticalLayout_16"));
    {
        // Reads the current top and bottom margins and writes them back unchanged, so only the
        // left and right margins become 2 pixels.
        const QMargins m = verticalLayout_16->contentsMargins();
        margins(verticalLayout_16, 2, m.top(), 2, m.bottom());
    }

    // A minimum width of 190 keeps label_21 wide beside the 20 x 20 BtnCo in the title row.
    label_21 = input<QLabel>(g, "label_21", 190, 0);
    label_21->setFont(yahei(12));
    BtnCo = make<QPushButton>(g, "BtnCo");
    fixed(BtnCo, 20, 20);
    BtnCo->setStyleSheet(formstyle::plainBorder());
    BtnCo->setIcon(icon(":/image/arrowright.png"));
    verticalLayout_16->addLayout(horizontalLayout_71 = row("horizontalLayout_71", label_21, BtnCo));

    comboBoxCo = input<QComboBox>(g, "comboBoxCo", 0, 30, kMax, 30);
    // Adds three empty items whose texts retranslateCoGroup fills by index 0 to 2. The count here
    // and the indexes there must change together, and the same holds for comboBoxCoDateType and
    // comboBoxCoFreq.
    for (int i = 0; i < 3; ++i) comboBoxCo->addItem(QString());
    comboBoxCo->setFont(yahei(11));
    comboBoxCo->setStyleSheet(formstyle::field(11));
    verticalLayout_16->addWidget(comboBoxCo);

    checkBoxSaveCoOn = input<QCheckBox>(g, "checkBoxSaveCoOn", 0, 30, kMax, 30);
    checkBoxSaveCoOn->setFont(yahei(10));
    checkBoxSaveCoOn->setIconSize(QSize(16, 16));
    checkBoxSaveCoOn->setTristate(false);
    verticalLayout_16->addWidget(checkBoxSaveCoOn);

    labelOpenFile = coLabel(g, "labelOpenFile", 0, 28, 30);
    // Registers the same image for all four modes and both states, eight entries in all. Qt then
    // shows that file as given when the button is disabled, active or selected, instead of
    // deriving a greyed or highlighted pixmap from the Normal image.
    QIcon everyState;
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
        for (QIcon::State state : {QIcon::Off, QIcon::On})
            everyState.addFile(QStringLiteral(":/image/openfloder.png"), QSize(), mode, state);
    pushButtonOpenFileCo = folderButton(
        g, "pushButtonOpenFileCo", 36, formstyle::folderButton(":/image/openfloder_hot.png"), everyState, 34);
    verticalLayout_16->addLayout(horizontalLayout_24 =
                                     row("horizontalLayout_24", labelOpenFile, pushButtonOpenFileCo));

    labelCoDataType = coLabel(g, "labelCoDataType", 60, 28, 30);
    comboBoxCoDateType = input<QComboBox>(g, "comboBoxCoDateType", 0, 30, kMax, 30);
    for (int i = 0; i < 3; ++i) comboBoxCoDateType->addItem(QString());
    comboBoxCoDateType->setFont(yahei(11));
    comboBoxCoDateType->setStyleSheet(formstyle::field(11));
    verticalLayout_16->addLayout(horizontalLayout_49 =
                                     row("horizontalLayout_49", labelCoDataType, comboBoxCoDateType));

    // verticalLayout_12 stacks the save-path label row directly above its line edit with zero
    // spacing. The row's bottom margin is also cleared below, so the two read as one block.
    verticalLayout_12 = layout<QVBoxLayout>("verticalLayout_12");
    verticalLayout_12->setSpacing(0);
    labelSavePathCo = coLabel(g, "labelSavePathCo", 60, 28, 30);
    pushButtonSaveCo =
        folderButton(g, "pushButtonSaveCo", 30, formstyle::folderButton(":/image/openpathhot.png"),
                     icon(":/image/openpath.png"), 31);
    horizontalLayout_73 = row("horizontalLayout_73", labelSavePathCo, pushButtonSaveCo);
    {
        // Keeps the left, top and right margins and clears only the bottom one.
        const QMargins m = horizontalLayout_73->contentsMargins();
        margins(horizontalLayout_73, m.left(), m.top(), m.right(), 0);
    }
    verticalLayout_12->addLayout(horizontalLayout_73);
    lineEditSavePathCo = input<QLineEdit>(g, "lineEditSavePathCo", 101, 30, kMax, 30);
    lineEditSavePathCo->setFont(yahei(10));
    lineEditSavePathCo->setStyleSheet(formstyle::pathField());
    lineEditSavePathCo->setAlignment(Qt::AlignCenter);
    verticalLayout_12->addWidget(lineEditSavePathCo);
    verticalLayout_16->addLayout(verticalLayout_12);

    labelSaveNameCo_2 = coLabel(g, "labelSaveNameCo_2", 0, 28);
    pushButtonOpenSaveCo = folderButton(g, "pushButtonOpenSaveCo", 34, formstyle::folderButton(nullptr),
                                        icon(":/image/openfloder.png"), 34);
    verticalLayout_16->addLayout(horizontalLayout_11 =
                                     row("horizontalLayout_11", labelSaveNameCo_2, pushButtonOpenSaveCo));

    labelSaveNameCo = coLabel(g, "labelSaveNameCo", 0, 28);
    checkBoxCoManual = input<QCheckBox>(g, "checkBoxCoManual", 0, 30, kMax, 30);
    checkBoxCoManual->setFont(yahei(10));
    verticalLayout_16->addLayout(horizontalLayout_23 =
                                     row("horizontalLayout_23", labelSaveNameCo, checkBoxCoManual));

    lineEditShowPathCo = input<QLineEdit>(g, "lineEditShowPathCo", 101, 30, kMax, 30);
    lineEditShowPathCo->setFont(yahei(10));
    lineEditShowPathCo->setStyleSheet(formstyle::pathField());
    lineEditShowPathCo->setAlignment(Qt::AlignCenter);
    // Unlike lineEditSavePathCo, which shares its size and style, this field is read-only.
    lineEditShowPathCo->setReadOnly(true);
    verticalLayout_16->addWidget(lineEditShowPathCo);

    labelCoFreq = coLabel(g, "labelCoFreq", 0, 0);
    // The frequency value has 3 decimals, an upper bound of 999999999 and a start of 0. Its unit
    // is chosen separately in comboBoxCoFreq on the same row.
    spinBoxCoFreq = coSpin(g, "spinBoxCoFreq", 100, 3, 999999999, 0);
    comboBoxCoFreq = input<QComboBox>(g, "comboBoxCoFreq", 59, 30, kMax, 30);
    for (int i = 0; i < 3; ++i) comboBoxCoFreq->addItem(QString());
    comboBoxCoFreq->setFont(yahei(8));
    comboBoxCoFreq->setStyleSheet(formstyle::field(0));
    horizontalLayout_50 = row("horizontalLayout_50", labelCoFreq, spinBoxCoFreq);
    horizontalLayout_50->addWidget(comboBoxCoFreq);
    horizontalLayout_50->setSpacing(2);
    // Stretch factors 3, 4 and 2 by layout index split the spare width roughly 3/9, 4/9 and 2/9
    // among label, spin box and unit combo. Index 2 is comboBoxCoFreq because row places the label
    // and spin box first, so reordering the row changes which widget gets which share.
    horizontalLayout_50->setStretch(0, 3);
    horizontalLayout_50->setStretch(1, 4);
    horizontalLayout_50->setStretch(2, 2);
    verticalLayout_16->addLayout(horizontalLayout_50);

    labelWinWidth = coLabel(g, "labelWinWidth", 130, 28);
    spinBoxCoWinWidth = coSpin(g, "spinBoxCoWinWidth", 122, 3, 1e33, 100);
    verticalLayout_16->addLayout(horizontalLayout_75 =
                                     row("horizontalLayout_75", labelWinWidth, spinBoxCoWinWidth));

    groupBoxLocalFileTime = input<QGroupBox>(g, "groupBoxLocalFileTime", 0, 80);
    groupBoxLocalFileTime->setFont(yahei(10));
    groupBoxLocalFileTime->setStyleSheet(formstyle::dashedGroup());
    groupBoxLocalFileTime->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    groupBoxLocalFileTime->setFlat(false);
    verticalLayout_11 = new QVBoxLayout(groupBoxLocalFileTime);
    verticalLayout_11->setObjectName(QStringLiteral("verticalLayout_11"));
    {
        const QMargins m = verticalLayout_11->contentsMargins();
        // Clears the side margins, sets the top to 9 and keeps the current bottom margin.
        margins(verticalLayout_11, 0, 9, 0, m.bottom());
    }
    horizontalLayout_53 = layout<QHBoxLayout>("horizontalLayout_53");
    // A fixed 130-pixel spacer stands in the label column, matching the 130-pixel minimum of
    // labelWinWidth and labelTotalTime. This lines the local total-time box up with the spin boxes
    // of those rows.
    horizontalLayout_53->addItem(new QSpacerItem(130, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    spinBoxTotalTimeCoLocal = coSpin(groupBoxLocalFileTime, "spinBoxTotalTimeCoLocal", 122, 1, 999999999, 0);
    spinBoxTotalTimeCoLocal->setEnabled(false);
    horizontalLayout_53->addWidget(spinBoxTotalTimeCoLocal);
    verticalLayout_11->addLayout(horizontalLayout_53);
    // Both radio buttons have groupBoxLocalFileTime as their parent, so Qt's auto-exclusivity lets
    // only one be checked. radioButtonCoAll starts checked, while spinBoxTotalTimeCoLocal above
    // starts disabled.
    radioButtonCoAll = make<QRadioButton>(groupBoxLocalFileTime, "radioButtonCoAll");
    radioButtonCoAll->setFont(yahei(10));
    radioButtonCoAll->setChecked(true);
    radioButtonCoTime = make<QRadioButton>(groupBoxLocalFileTime, "radioButtonCoTime");
    radioButtonCoTime->setFont(yahei(10));
    verticalLayout_11->addLayout(horizontalLayout_51 =
                                     row("horizontalLayout_51", radioButtonCoAll, radioButtonCoTime));
    verticalLayout_16->addWidget(groupBoxLocalFileTime);

    labelTotalTime = coLabel(g, "labelTotalTime", 130, 0);
    spinBoxTotalTimeCo = coSpin(g, "spinBoxTotalTimeCo", 122, 1, 999999999, 1);
    verticalLayout_16->addLayout(horizontalLayout_76 =
                                     row("horizontalLayout_76", labelTotalTime, spinBoxTotalTimeCo));

    checkBoxAutoTaskCo = input<QCheckBox>(g, "checkBoxAutoTaskCo", 130, 0);
    checkBoxAutoTaskCo->setFont(yahei(10));
    // A minimum width of 0 lets the interval box take whatever width remains beside the 130-pixel
    // checkbox. It starts disabled.
    doubleSpinBoxIntervalCo = coSpin(g, "doubleSpinBoxIntervalCo", 0, 1, 999999999, 1);
    doubleSpinBoxIntervalCo->setEnabled(false);
    verticalLayout_16->addLayout(horizontalLayout_77 =
                                     row("horizontalLayout_77", checkBoxAutoTaskCo, doubleSpinBoxIntervalCo));

    label_14 = coLabel(g, "label_14", 130, 0);
    // The elapsed-time field is both disabled and read-only. Its starting text is not set here but
    // in retranslateCoGroup.
    ElaseTimeLineEdit = input<QLineEdit>(g, "ElaseTimeLineEdit", 122, 30, kMax, 30);
    ElaseTimeLineEdit->setEnabled(false);
    ElaseTimeLineEdit->setFont(yahei(12));
    ElaseTimeLineEdit->setLayoutDirection(Qt::LeftToRight);
    ElaseTimeLineEdit->setStyleSheet(formstyle::field(0));
    ElaseTimeLineEdit->setAlignment(Qt::AlignCenter);
    ElaseTimeLineEdit->setReadOnly(true);
    verticalLayout_16->addLayout(horizontalLayout_34 =
                                     row("horizontalLayout_34", label_14, ElaseTimeLineEdit));

    labelOnStatus = coLabel(g, "labelOnStatus", 130, 0);
    progressBarCo = progress(g, "progressBarCo");
    verticalLayout_16->addLayout(horizontalLayout_78 =
                                     row("horizontalLayout_78", labelOnStatus, progressBarCo));

    labelOffStatus = coLabel(g, "labelOffStatus", 130, 0);
    progressBarCoStatus = progress(g, "progressBarCoStatus");
    verticalLayout_16->addLayout(horizontalLayout_79 =
                                     row("horizontalLayout_79", labelOffStatus, progressBarCoStatus));

    verticalLayout->addWidget(WidgetCo);
}

// Sets every visible string of the group and dereferences each widget pointer that setupCoGroup
// assigns, so it must run after setupCoGroup. Combo texts are written by index into the three
// empty items added there, and the icon buttons get empty text.
void MainPageWnd::retranslateCoGroup() {
    WidgetCo->setTitle(QString());
    label_21->setText(tr("基本参数设置"));
    BtnCo->setText(QString());
    comboBoxCo->setItemText(0, tr("实时符合"));
    comboBoxCo->setItemText(1, tr("先采集后符合"));
    comboBoxCo->setItemText(2, tr("本地文件符合"));
    checkBoxSaveCoOn->setText(tr("保存T2原始数据"));
    labelOpenFile->setText(tr("选择本地文件"));
    pushButtonOpenFileCo->setText(QString());
    labelCoDataType->setText(tr("数据类型"));
    comboBoxCoDateType->setItemText(0, tr("T2"));
    comboBoxCoDateType->setItemText(1, tr("T3"));
    comboBoxCoDateType->setItemText(2, tr("None"));
    labelSavePathCo->setText(tr("保存目录"));
    pushButtonSaveCo->setText(QString());
    labelSaveNameCo_2->setText(tr("打开文件所在的位置"));
    pushButtonOpenSaveCo->setText(QString());
    labelSaveNameCo->setText(tr("文件名"));
    checkBoxCoManual->setText(tr("手动命名"));
    labelCoFreq->setText(tr("Sync频率"));
    spinBoxCoFreq->setToolTip(tr("0.1~604080"));
    comboBoxCoFreq->setItemText(0, tr("MHZ"));
    comboBoxCoFreq->setItemText(1, tr("KHZ"));
    comboBoxCoFreq->setItemText(2, tr("HZ"));
    labelWinWidth->setText(tr("窗口宽度(ns)"));
    spinBoxCoWinWidth->setToolTip(QString());
    groupBoxLocalFileTime->setTitle(tr("统计时长"));
    spinBoxTotalTimeCoLocal->setToolTip(tr("0.1~604080"));
    radioButtonCoAll->setText(tr("全文件符合"));
    radioButtonCoTime->setText(tr("输入时长符合"));
    labelTotalTime->setText(tr("统计时间(s)"));
    spinBoxTotalTimeCo->setToolTip(tr("0.1~604080"));
    checkBoxAutoTaskCo->setText(tr("循环间隔(s)"));
    doubleSpinBoxIntervalCo->setToolTip(tr("0.1~100"));
    label_14->setText(tr("运行时间(s)"));
    // The field's starting "0" is set here, so every call of this method also resets the shown
    // elapsed time to 0.
    ElaseTimeLineEdit->setText(tr("0"));
    labelOnStatus->setText(tr("采集状态"));
    labelOffStatus->setText(tr("符合状态"));
}

}  // namespace Ui
