/*
 * Builds the TTTR window form in code and gives it its texts. setupUi names the window and gives
 * it one vertical layout. Six setup steps then each build a card of labelled rows and append it to
 * that layout, so the call order is the order on screen. retranslateUi then writes every text
 * through the "TTTRStartWnd" translation context, including the combo items that setup adds empty.
 * Only after that are the first combo choices selected and the window's slots connected by object
 * name. boardBox maps the board numbers 0 to 7 onto the eight board check boxes.
 */
#include "app/views/tttr/TTTRStartWndForm.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSpacerItem>

#include "app/views/recording/FormCards.h"
#include "resources/PelorinResources.h"

using namespace formkit;

namespace Ui {

namespace {

// Every text of the form is looked up in the fixed "TTTRStartWnd" context, so the lookup does not
// depend on the class name of any QObject.
QString tr(const char* text) { return QCoreApplication::translate("TTTRStartWnd", text); }

// A read-out field of the status card.
QLineEdit* readOut(QWidget* parent, const char* name) {
    // The field is disabled, so it shows values but takes no input. Its width is at least 150 px,
    // its height is held at 30 px, and its frame is the one the inputs use.
    QLineEdit* e = item<QLineEdit>(parent, name);
    e->setEnabled(false);
    sizes(e, 150, 30, kMax, 30);
    e->setAlignment(Qt::AlignCenter);
    e->setStyleSheet(field(12));
    return e;
}

// The parse button is grey at rest and light blue on hover. It shows a vertical gradient while
// pressed or checked and turns pale while disabled.
QString greyButton() {
    return QStringLiteral(
        "QPushButton{color:#FFFFFF;background-color:rgb(130, 130, 130);border-radius:8px;padding:5px;}"
        "QPushButton:hover{background-color:rgb(128, 210, 255);border-color:#2f3640;}"
        "QPushButton:pressed,QPushButton:checked{"
        "background-color:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #273c75, stop:1 #487eb0);}"
        "QPushButton:disabled{background-color:#dcdde1;border-color:#dcdde1;}");
}

// Each card is followed by an expanding spacer, the last one included. Spare height therefore goes
// into the gaps between cards instead of stretching the cards.
void addCard(QVBoxLayout* top, QWidget* card) {
    top->addWidget(card);
    top->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

}  // namespace

void TTTRStartWnd::setupUi(QWidget* window) {
    initPelorinResources();
    // A name the caller has already given the window is kept; only an unnamed window gets
    // "TTTRStartWnd".
    if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("TTTRStartWnd"));
    window->resize(745, 769);
    window->setCursor(QCursor(Qt::PointingHandCursor));
    window->setStyleSheet(QStringLiteral("background-color: rgb(245, 245, 245);"));
    // This is the window's only top-level layout. Each setup step appends its card here, so the
    // order of the calls below is the top-to-bottom order of the cards.
    verticalLayout_7 = new QVBoxLayout(window);
    verticalLayout_7->setObjectName(QStringLiteral("verticalLayout_7"));

    setupBoards(window);
    setupMode(window);
    setupSaveLocation(window);
    setupFileSaving(window);
    setupStopCondition(window);
    setupStatus(window);

    // This must run after all six setup steps: it dereferences every widget and relabels combo
    // items that exist only once setup has added them.
    retranslateUi(window);
    // The first choices are selected after the items have texts. Index 1 of the size box is the
    // item that retranslateUi labels "500M".
    comboBoxCutType->setCurrentIndex(0);
    fileSizecomboBox->setCurrentIndex(1);
    // This comes last, so every widget already carries the object name that its on_<name>_<signal>
    // slot is matched against.
    QMetaObject::connectSlotsByName(window);
}

// The board card is a heading and one indented row of eight check boxes, all of them checked at
// start.
void TTTRStartWnd::setupBoards(QWidget* window) {
    groupBoxSelBoard = make<QGroupBox>(window, "groupBoxSelBoard");
    verticalLayout = cardLayout(groupBoxSelBoard, "verticalLayout");
    labelBoard = heading(groupBoxSelBoard, verticalLayout, "horizontalLayout_3", "labelBoard");
    horizontalLayout_2 =
        indentedRow(verticalLayout, "horizontalLayout_33", horizontalLayout_33, "horizontalLayout_2");
    horizontalLayout = layout<QHBoxLayout>("horizontalLayout");
    horizontalLayout_2->addLayout(horizontalLayout);
    // names and boxes are parallel arrays: entry b names the member that entry b points to, from A
    // through H. boardBox keeps the same order.
    static const char* const names[8] = {"checkBoxA", "checkBoxB", "checkBoxC", "checkBoxD",
                                         "checkBoxE", "checkBoxF", "checkBoxG", "checkBoxH"};
    QCheckBox** boxes[8] = {&checkBoxA, &checkBoxB, &checkBoxC, &checkBoxD,
                            &checkBoxE, &checkBoxF, &checkBoxG, &checkBoxH};
    // Each box is written into its member through the pointer to that member. For example, b = 2
    // creates checkBoxC with the object name "checkBoxC".
    for (int b = 0; b < 8; ++b) {
        *boxes[b] = item<QCheckBox>(groupBoxSelBoard, names[b]);
        (*boxes[b])->setChecked(true);
        horizontalLayout->addWidget(*boxes[b]);
    }
    addCard(verticalLayout_7, groupBoxSelBoard);
}

// The statistics mode card has two cells, T2 and T3, and only T2 starts checked.
void TTTRStartWnd::setupMode(QWidget* window) {
    widget = make<QWidget>(window, "widget");
    verticalLayout_2 = cardLayout(widget, "verticalLayout_2");
    widget->setMaximumWidth(1111111);
    label = heading(widget, verticalLayout_2, "horizontalLayout_5", "label");
    horizontalLayout_8 =
        indentedRow(verticalLayout_2, "horizontalLayout_34", horizontalLayout_34, "horizontalLayout_8");
    // cell stores its new group box in groupBox_2 and returns the layout that the box's widgets go
    // into. The same pattern builds every cell below.
    horizontalLayout_7 = cell(widget, horizontalLayout_8, "groupBox_2", groupBox_2, "horizontalLayout_7");
    checkBoxT2 = item<QCheckBox>(groupBox_2, "checkBoxT2");
    checkBoxT2->setMinimumHeight(30);
    checkBoxT2->setChecked(true);
    horizontalLayout_7->addWidget(checkBoxT2);
    horizontalLayout_4 = cell(widget, horizontalLayout_8, "groupBox_3", groupBox_3, "horizontalLayout_4");
    checkBoxT3 = item<QCheckBox>(groupBox_3, "checkBoxT3");
    horizontalLayout_4->addWidget(checkBoxT3);
    addCard(verticalLayout_7, widget);
}

void TTTRStartWnd::setupSaveLocation(QWidget* window) {
    widgetDevSel = make<QWidget>(window, "widgetDevSel");
    verticalLayout_3 = cardLayout(widgetDevSel, "verticalLayout_3");
    widgetDevSel->setMinimumHeight(175);
    label_4 = heading(widgetDevSel, verticalLayout_3, "horizontalLayout_6", "label_4");

    // Save folder and open-folder button.
    horizontalLayout_13 =
        indentedRow(verticalLayout_3, "horizontalLayout_35", horizontalLayout_35, "horizontalLayout_13");
    horizontalLayout_10 =
        cell(widgetDevSel, horizontalLayout_13, "groupBox_4", groupBox_4, "horizontalLayout_10");
    // saveFolderCell builds the label, the path field and the choose button in one call. Its
    // result is copied into the form's members so that they sit alongside every other widget.
    const SaveFolderWidgets folder = saveFolderCell(groupBox_4, horizontalLayout_10);
    label_19 = folder.label;
    lineEditSavePath = folder.path;
    pushButtonSave = folder.choose;
    horizontalLayout_11 =
        cell(widgetDevSel, horizontalLayout_13, "groupBox_5", groupBox_5, "horizontalLayout_11");
    label_3 = item<QLabel>(groupBox_5, "label_3");
    pushButton = openFolderButton(groupBox_5);
    horizontalLayout_11->addWidget(label_3);
    horizontalLayout_11->addWidget(pushButton);
    trailingSpacer(horizontalLayout_11);

    // File name, manual naming and the parser.
    horizontalLayout_15 =
        indentedRow(verticalLayout_3, "horizontalLayout_36", horizontalLayout_36, "horizontalLayout_15");
    horizontalLayout_9 =
        cell(widgetDevSel, horizontalLayout_15, "groupBox_6", groupBox_6, "horizontalLayout_9");
    label_20 = item<QLabel>(groupBox_6, "label_20");
    fixedWidth(label_20, 100);
    lineEditFileName = item<QLineEdit>(groupBox_6, "lineEditFileName");
    sizes(lineEditFileName, 0, 30, kMax, 50);
    // The name is shown here but cannot be typed in.
    lineEditFileName->setReadOnly(true);
    lineEditFileName->setAlignment(Qt::AlignCenter);
    lineEditFileName->setStyleSheet(paddedInput("rgb(134, 134, 134)"));
    horizontalLayout_9->addWidget(label_20);
    horizontalLayout_9->addWidget(lineEditFileName);
    horizontalLayout_12 =
        cell(widgetDevSel, horizontalLayout_15, "groupBox_7", groupBox_7, "horizontalLayout_12");
    checkBoxAuto = item<QCheckBox>(groupBox_7, "checkBoxAuto");
    checkBoxAuto->setMinimumHeight(30);
    pushButtonParse = make<QPushButton>(groupBox_7, "pushButtonParse");
    pushButtonParse->setFont(yahei(10));
    pushButtonParse->setMinimumHeight(30);
    pushButtonParse->setStyleSheet(greyButton());
    horizontalLayout_12->addWidget(checkBoxAuto);
    horizontalLayout_12->addWidget(pushButtonParse);
    trailingSpacer(horizontalLayout_12);

    // File format.
    horizontalLayout_16 =
        indentedRow(verticalLayout_3, "horizontalLayout_37", horizontalLayout_37, "horizontalLayout_16");
    groupBox_8 = make<QGroupBox>(widgetDevSel, "groupBox_8");
    groupBox_8->setMinimumHeight(40);  // the binary box sits at a fixed place, 10 px down
    horizontalLayout_16->addWidget(groupBox_8, 1);
    SavecheckBoxBin = item<QCheckBox>(groupBox_8, "SavecheckBoxBin");
    // The box is placed by geometry inside groupBox_8, which is given no layout here, so the 10 px
    // offset stays put. The size limits set next still bound it.
    SavecheckBoxBin->setGeometry(10, 10, 150, 30);
    sizes(SavecheckBoxBin, 150, 30, kMax, 50);
    // Binary saving starts on and text saving starts off.
    SavecheckBoxBin->setChecked(true);
    horizontalLayout_32 =
        cell(widgetDevSel, horizontalLayout_16, "groupBox_9", groupBox_9, "horizontalLayout_32");
    SavecheckBoxText = item<QCheckBox>(groupBox_9, "SavecheckBoxText");
    horizontalLayout_32->addWidget(SavecheckBoxText);
    trailingSpacer(horizontalLayout_32);
    addCard(verticalLayout_7, widgetDevSel);
}

// The file saving card holds the split-saving box with its split kind, and the split size.
void TTTRStartWnd::setupFileSaving(QWidget* window) {
    widget_7 = make<QWidget>(window, "widget_7");
    verticalLayout_4 = cardLayout(widget_7, "verticalLayout_4");
    label_7 = heading(widget_7, verticalLayout_4, "horizontalLayout_14", "label_7");
    horizontalLayout_20 =
        indentedRow(verticalLayout_4, "horizontalLayout_38", horizontalLayout_38, "horizontalLayout_20");
    horizontalLayout_17 =
        cell(widget_7, horizontalLayout_20, "groupBox_10", groupBox_10, "horizontalLayout_17");
    cutSavecheckBox = item<QCheckBox>(groupBox_10, "cutSavecheckBox");
    fixedWidth(cutSavecheckBox, 125);
    cutSavecheckBox->setMinimumHeight(30);
    cutSavecheckBox->setChecked(true);
    comboBoxCutType = item<QComboBox>(groupBox_10, "comboBoxCutType");
    comboBoxCutType->setMinimumSize(150, 30);
    comboBoxCutType->setStyleSheet(field(12));
    // The two items start empty. retranslateUi gives them their texts, and setupUi selects index 0
    // after that.
    comboBoxCutType->addItems({QString(), QString()});
    horizontalLayout_17->addWidget(cutSavecheckBox);
    horizontalLayout_17->addWidget(comboBoxCutType);
    horizontalLayout_19 =
        cell(widget_7, horizontalLayout_20, "groupBox_11", groupBox_11, "horizontalLayout_19");
    labelCutSize = item<QLabel>(groupBox_11, "labelCutSize");
    labelCutSize->setMinimumWidth(99);  // wide enough for "分割大小(ms)" too
    fileSizecomboBox = item<QComboBox>(groupBox_11, "fileSizecomboBox");
    fileSizecomboBox->setMinimumSize(150, 30);
    fileSizecomboBox->setStyleSheet(field(12));
    // The five items start empty, one for each size text that retranslateUi sets. Their order
    // decides what index 1, selected in setupUi, shows.
    fileSizecomboBox->addItems({QString(), QString(), QString(), QString(), QString()});
    horizontalLayout_19->addWidget(labelCutSize);
    horizontalLayout_19->addWidget(fileSizecomboBox);
    addCard(verticalLayout_7, widget_7);
}

// The stop condition card holds a time stop, checked at start, and an event stop, unchecked.
void TTTRStartWnd::setupStopCondition(QWidget* window) {
    widget_4 = make<QWidget>(window, "widget_4");
    verticalLayout_5 = cardLayout(widget_4, "verticalLayout_5");
    label_6 = heading(widget_4, verticalLayout_5, "horizontalLayout_18", "label_6");
    horizontalLayout_24 =
        indentedRow(verticalLayout_5, "horizontalLayout_39", horizontalLayout_39, "horizontalLayout_24");
    horizontalLayout_21 =
        cell(widget_4, horizontalLayout_24, "groupBox_12", groupBox_12, "horizontalLayout_21");
    timeStopcheckBox = item<QCheckBox>(groupBox_12, "timeStopcheckBox");
    fixedWidth(timeStopcheckBox, 125);
    timeStopcheckBox->setChecked(true);
    // SpinBoxOver passes wheel turns on to its parent, so scrolling over the field does not change
    // the stop time.
    lineEditStatisTime = item<SpinBoxOver>(groupBox_12, "lineEditStatisTime");
    sizes(lineEditStatisTime, 150, 30, kMax, 30);
    lineEditStatisTime->setAlignment(Qt::AlignCenter);
    lineEditStatisTime->setStyleSheet(spinField(12));
    // QDoubleSpinBox rounds its limits to the current decimals and clamps every value to its
    // range, and that range defaults to 0 to 99.99. This is why decimals come first, then the
    // range, then the value.
    lineEditStatisTime->setDecimals(1);
    lineEditStatisTime->setRange(0, 999999999);
    lineEditStatisTime->setSingleStep(0.1);
    lineEditStatisTime->setValue(1.0);
    horizontalLayout_21->addWidget(timeStopcheckBox);
    horizontalLayout_21->addWidget(lineEditStatisTime);
    horizontalLayout_23 =
        cell(widget_4, horizontalLayout_24, "groupBox_13", groupBox_13, "horizontalLayout_23");
    eventStopcheckBox = item<QCheckBox>(groupBox_13, "eventStopcheckBox");
    fixedWidth(eventStopcheckBox, 99);
    spinBoxEditEvent = item<SpinBoxOver>(groupBox_13, "spinBoxEditEvent");
    spinBoxEditEvent->setMinimumSize(150, 30);
    spinBoxEditEvent->setAlignment(Qt::AlignCenter);
    spinBoxEditEvent->setStyleSheet(spinField(12));
    spinBoxEditEvent->setDecimals(0);
    // Without this wider range, setValue(1000000) would be clamped to the default maximum and give
    // 99.99. With it, the value stays 1000000, and 0 decimals show it as a whole number.
    spinBoxEditEvent->setRange(0, 999999999999.0);
    spinBoxEditEvent->setSingleStep(1);
    spinBoxEditEvent->setValue(1000000);
    horizontalLayout_23->addWidget(eventStopcheckBox);
    horizontalLayout_23->addWidget(spinBoxEditEvent);
    addCard(verticalLayout_7, widget_4);
}

// The task status card holds the acquisition and run times, the status text with the indicator
// widget, and a progress bar on its own row.
void TTTRStartWnd::setupStatus(QWidget* window) {
    groupBox = make<QGroupBox>(window, "groupBox");
    groupBox->setFont(yahei(12, true));
    verticalLayout_6 = cardLayout(groupBox, "verticalLayout_6", true);
    label_10 = heading(groupBox, verticalLayout_6, "horizontalLayout_22", "label_10");

    horizontalLayout_29 =
        indentedRow(verticalLayout_6, "horizontalLayout_40", horizontalLayout_40, "horizontalLayout_29");
    horizontalLayout_25 =
        cell(groupBox, horizontalLayout_29, "groupBox_14", groupBox_14, "horizontalLayout_25");
    label_2 = item<QLabel>(groupBox_14, "label_2");
    label_2->setMinimumWidth(125);
    lineEditThreryTime = readOut(groupBox_14, "lineEditThreryTime");
    horizontalLayout_25->addWidget(label_2);
    horizontalLayout_25->addWidget(lineEditThreryTime);
    horizontalLayout_26 =
        cell(groupBox, horizontalLayout_29, "groupBox_15", groupBox_15, "horizontalLayout_26");
    label_13 = item<QLabel>(groupBox_15, "label_13");
    fixedWidth(label_13, 99);
    ElaseTimeLineEdit = readOut(groupBox_15, "ElaseTimeLineEdit");
    // The field is read-only on top of the disabled state that readOut already gives it.
    ElaseTimeLineEdit->setReadOnly(true);
    horizontalLayout_26->addWidget(label_13);
    horizontalLayout_26->addWidget(ElaseTimeLineEdit);

    horizontalLayout_30 =
        indentedRow(verticalLayout_6, "horizontalLayout_41", horizontalLayout_41, "horizontalLayout_30");
    horizontalLayout_27 =
        cell(groupBox, horizontalLayout_30, "groupBox_16", groupBox_16, "horizontalLayout_27");
    label_9 = item<QLabel>(groupBox_16, "label_9");
    label_9->setMinimumWidth(125);
    labelStatus = item<QLabel>(groupBox_16, "labelStatus");
    // This label is made to look like the read-out fields: disabled, with the same size limits,
    // alignment and style.
    labelStatus->setEnabled(false);
    sizes(labelStatus, 150, 30, kMax, 30);
    labelStatus->setAlignment(Qt::AlignCenter);
    labelStatus->setStyleSheet(field(12));
    horizontalLayout_27->addWidget(label_9);
    horizontalLayout_27->addWidget(labelStatus);
    horizontalLayout_28 =
        cell(groupBox, horizontalLayout_30, "groupBox_17", groupBox_17, "horizontalLayout_28");
    label_5 = item<QLabel>(groupBox_17, "label_5");
    label_5->setMinimumWidth(102);
    widgetLed = make<QWidget>(groupBox_17, "widgetLed");
    // Equal minimum and maximum sizes fix the widget at 50 × 30 px.
    sizes(widgetLed, 50, 30, 50, 30);
    horizontalLayout_28->addWidget(label_5);
    horizontalLayout_28->addWidget(widgetLed);
    trailingSpacer(horizontalLayout_28);

    // This row is added straight to the card's layout rather than through indentedRow. The spacer
    // item comes before the progress bar within the row.
    horizontalLayout_31 = layout<QHBoxLayout>("horizontalLayout_31");
    trailingSpacer(horizontalLayout_31);
    progressBar = make<QProgressBar>(groupBox, "progressBar");
    progressBar->setEnabled(false);
    // The progress bar is at least 600 px wide and at most 30 px high, and it starts disabled at
    // 0.
    sizes(progressBar, 600, 0, kMax, 30);
    progressBar->setValue(0);
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setStyleSheet(progressFrame());
    horizontalLayout_31->addWidget(progressBar);
    verticalLayout_6->addLayout(horizontalLayout_31);
    addCard(verticalLayout_7, groupBox);
}

// Indexes 0 to 7 give checkBoxA to checkBoxH; any other index, for example -1 or 8, gives nullptr.
// The array is rebuilt from the members on every call.
QCheckBox* TTTRStartWnd::boardBox(int board) const {
    QCheckBox* const boxes[8] = {checkBoxA, checkBoxB, checkBoxC, checkBoxD,
                                 checkBoxE, checkBoxF, checkBoxG, checkBoxH};
    return board >= 0 && board < 8 ? boxes[board] : nullptr;
}

// setItemText changes only items that already exist, so the combo boxes must have been given their
// items during setup before this runs.
void TTTRStartWnd::retranslateUi(QWidget* window) {
    window->setWindowTitle(tr("Form"));
    labelBoard->setText(tr("板卡使能"));
    const char* letters[8] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    // boardBox cannot return null here, because b stays between 0 and 7.
    for (int b = 0; b < 8; ++b) boardBox(b)->setText(tr(letters[b]));
    label->setText(tr("统计模式"));
    checkBoxT2->setText(tr("T2"));
    checkBoxT3->setText(tr("T3"));
    label_4->setText(tr("保存位置"));
    label_19->setText(tr("保存目录"));
    label_3->setText(tr("打开文件所在位置"));
    label_20->setText(tr("保存文件名称"));
    checkBoxAuto->setText(tr("手动命名"));
    pushButtonParse->setText(tr("解析文件"));
    SavecheckBoxBin->setText(tr("保存为二进制"));
    SavecheckBoxText->setText(tr("保存为文本文件"));
    label_7->setText(tr("文件保存"));
    cutSavecheckBox->setText(tr("分割保存"));
    comboBoxCutType->setItemText(0, tr("文件长度"));
    comboBoxCutType->setItemText(1, tr("时间长度"));
    labelCutSize->setText(tr("分割大小"));
    // These texts follow the order of the five items added in setupFileSaving.
    const char* sizesText[5] = {"100M", "500M", "1G", "2G", "4G"};
    for (int i = 0; i < 5; ++i) fileSizecomboBox->setItemText(i, tr(sizesText[i]));
    label_6->setText(tr("停止条件"));
    timeStopcheckBox->setText(tr("时间停止(s)"));
    lineEditStatisTime->setToolTip(tr("0.1~604080"));
    eventStopcheckBox->setText(tr("事件停止"));
    spinBoxEditEvent->setToolTip(tr("5000~4294967295"));
    label_10->setText(tr("任务状态"));
    label_2->setText(tr("采集时间(s)"));
    // The two read-outs and the status label start with these texts.
    lineEditThreryTime->setText(tr("0"));
    label_13->setText(tr("运行时间(s)"));
    ElaseTimeLineEdit->setText(tr("0"));
    label_9->setText(tr("采集状态"));
    labelStatus->setText(tr("未启动"));
    label_5->setText(tr("溢出指示"));
}

}  // namespace Ui
