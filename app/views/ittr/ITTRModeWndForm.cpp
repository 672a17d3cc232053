/*
 * Builds the ITTR form in code from formkit helpers. It stacks five cards into verticalLayout_6
 * with stretches 1, 3, 1, 2 and 3, and places an expanding spacer after each card. After the cards
 * are built, setupUi fills in the texts, picks the initial combo entries and only then calls
 * connectSlotsByName. Object names are significant: connectSlotsByName matches them against the
 * window's on_<name>_<signal> slots, and the window looks widgets up by name to hand them to
 * RecordingPanel.
 */
#include "app/views/ittr/ITTRModeWndForm.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSpacerItem>

#include "app/views/recording/FormCards.h"
#include "resources/PelorinResources.h"

using namespace formkit;

namespace Ui {

namespace {

// Every text is translated under the "ITTRModeWnd" context, because the Ui class is not a QObject
// and has no tr of its own.
QString tr(const char* text) { return QCoreApplication::translate("ITTRModeWnd", text); }

// Shared by both combo boxes; the item rule centres the text in the drop-down list.
QString comboStyle() {
    return QStringLiteral(
        "QComboBox{border-radius:4px;font: 12pt \"微软雅黑\";border:1px solid rgb(130, 130, 130);"
        "background-color: rgb(255, 255, 255);}QComboBox QAbstractItemView::item { text-align: center; }");
}

QLabel* fieldLabel(QWidget* parent, const char* name, int minWidth) {
    QLabel* l = item<QLabel>(parent, name);
    l->setMinimumWidth(minWidth);
    return l;
}

// Works for both SpinBoxOver and QDoubleSpinBox; note that the maximum comes before the minimum.
// The range is set before the value, so the initial value is clamped into it, for example 1000
// within [1, 9999999999999] for the period.
template <class S>
S* spin(QWidget* parent, const char* name, int decimals, double maximum, double minimum, double value) {
    S* s = item<S>(parent, name);
    s->setMinimumSize(150, 30);
    s->setAlignment(Qt::AlignCenter);
    s->setStyleSheet(spinField(12));
    s->setDecimals(decimals);
    s->setRange(minimum, maximum);
    s->setSingleStep(0.1);
    s->setValue(value);
    return s;
}

// The spacer after each card absorbs extra height, so the cards keep their stretch ratio without
// growing past their content.
void addCard(QVBoxLayout* top, QWidget* card, int stretch) {
    top->addWidget(card, stretch);
    top->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

}  // namespace

void ITTRModeWnd::setupUi(QWidget* window) {
    // Resources are registered before any widget is built.
    initPelorinResources();
    // A name the caller has already set is kept; the default name is applied only when none
    // exists.
    if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("ITTRModeWnd"));
    window->resize(745, 813);
    window->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    window->setMinimumSize(0, 0);
    window->setStyleSheet(QStringLiteral("background-color: rgb(245, 245, 245);"));
    verticalLayout_6 = new QVBoxLayout(window);
    verticalLayout_6->setObjectName(QStringLiteral("verticalLayout_6"));

    // The call order fixes the top-to-bottom order of the cards.
    setupMode(window);
    setupSaveLocation(window);
    setupFileSaving(window);
    setupStopCondition(window);
    setupStatus(window);

    // Must follow the builders, because it writes to the widgets they created, including the combo
    // items added as empty placeholders.
    retranslateUi(window);
    // These indices are set before slots are connected, so neither this change nor the earlier
    // addItems reaches on_fileSizecomboBox_currentTextChanged; the panel reads the starting size
    // itself.
    comboBoxCutType->setCurrentIndex(0);
    fileSizecomboBox->setCurrentIndex(1);
    // Kept last so every named widget already exists when slots are matched by name.
    QMetaObject::connectSlotsByName(window);
}

// The two mode boxes are placed by fixed geometry inside plain holder widgets, which share the row
// with equal stretch.
void ITTRModeWnd::setupMode(QWidget* window) {
    widget = make<QWidget>(window, "widget");
    QVBoxLayout* card = cardLayout(widget, "verticalLayout");
    widget->setMinimumHeight(80);
    label = heading(widget, card, "horizontalLayout_5", "label");
    QHBoxLayout* outer = nullptr;
    QHBoxLayout* row = indentedRow(card, "horizontalLayout_27", outer, "horizontalLayout_6");
    widget_2 = make<QWidget>(widget, "widget_2");
    widget_2->setMinimumHeight(30);
    checkBoxTime = item<QCheckBox>(widget_2, "checkBoxTime");
    checkBoxTime->setGeometry(10, 0, 141, 30);
    // Starting checked matches the window's default currentMode of IttrTime, since no slot is
    // connected yet to carry this state over.
    checkBoxTime->setChecked(true);
    widget_3 = make<QWidget>(widget, "widget_3");
    widget_3->setMinimumHeight(30);
    checkBoxMarker = item<QCheckBox>(widget_3, "checkBoxMarker");
    checkBoxMarker->setGeometry(0, 0, 161, 30);
    checkBoxMarker->setMinimumWidth(160);
    row->addWidget(widget_2, 1);
    row->addWidget(widget_3, 1);
    addCard(verticalLayout_6, widget, 1);
}

// This card has three rows: the save folder with the open-folder button, the file name with the
// naming box, and the binary/text choice.
void ITTRModeWnd::setupSaveLocation(QWidget* window) {
    widgetDevSel = make<QWidget>(window, "widgetDevSel");
    QVBoxLayout* card = cardLayout(widgetDevSel, "verticalLayout_2");
    label_4 = heading(widgetDevSel, card, "horizontalLayout_7", "label_4");
    QHBoxLayout* outer = nullptr;

    QHBoxLayout* row = indentedRow(card, "horizontalLayout_28", outer, "horizontalLayout_8");
    QHBoxLayout* l = cell(widgetDevSel, row, "groupBox_2", groupBox_2, "horizontalLayout_9");
    // The helper builds the label, path edit and choose button as one cell and returns all three.
    const SaveFolderWidgets folder = saveFolderCell(groupBox_2, l);
    label_19 = folder.label;
    lineEditSavePath = folder.path;
    pushButtonSave = folder.choose;
    l = cell(widgetDevSel, row, "groupBox_3", groupBox_3, "horizontalLayout_10");
    label_5 = item<QLabel>(groupBox_3, "label_5");
    pushButton = openFolderButton(groupBox_3);
    l->addWidget(label_5);
    l->addWidget(pushButton);
    trailingSpacer(l);

    row = indentedRow(card, "horizontalLayout_29", outer, "horizontalLayout_11");
    l = cell(widgetDevSel, row, "groupBox_4", groupBox_4, "horizontalLayout_12");
    label_20 = fieldLabel(groupBox_4, "label_20", 100);
    lineEditFileName = item<QLineEdit>(groupBox_4, "lineEditFileName");
    lineEditFileName->setMinimumSize(200, 30);
    lineEditFileName->setReadOnly(true);
    lineEditFileName->setAlignment(Qt::AlignCenter);
    lineEditFileName->setStyleSheet(paddedInput("rgb(130, 130, 130)"));
    l->addWidget(label_20);
    l->addWidget(lineEditFileName);
    l = cell(widgetDevSel, row, "groupBox_5", groupBox_5, "horizontalLayout_13");
    checkBoxAuto = item<QCheckBox>(groupBox_5, "checkBoxAuto");
    l->addWidget(checkBoxAuto);

    row = indentedRow(card, "horizontalLayout_30", outer, "horizontalLayout_14");
    l = cell(widgetDevSel, row, "groupBox_6", groupBox_6, "horizontalLayout_15");
    SavecheckBoxBin = item<QCheckBox>(groupBox_6, "SavecheckBoxBin");
    // Binary starts checked, which matches fileFormat 1 in the task records.
    SavecheckBoxBin->setChecked(true);
    l->addWidget(SavecheckBoxBin);
    l = cell(widgetDevSel, row, "groupBox_7", groupBox_7, "horizontalLayout_16");
    SavecheckBoxText = item<QCheckBox>(groupBox_7, "SavecheckBoxText");
    l->addWidget(SavecheckBoxText);
    // The spacer keeps the three rows at the top of the card.
    card->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    addCard(verticalLayout_6, widgetDevSel, 3);
}

void ITTRModeWnd::setupFileSaving(QWidget* window) {
    widget_7 = make<QWidget>(window, "widget_7");
    QVBoxLayout* card = cardLayout(widget_7, "verticalLayout_3");
    label_7 = heading(widget_7, card, "horizontalLayout_17", "label_7");
    QHBoxLayout* outer = nullptr;
    QHBoxLayout* row = indentedRow(card, "horizontalLayout_31", outer, "horizontalLayout_19");

    // The split cell uses a grid rather than the cell helper, with the box in column 0 and the
    // kind combo in column 1.
    groupBox_8 = make<QGroupBox>(widget_7, "groupBox_8");
    gridLayout = new QGridLayout(groupBox_8);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    cellMargins(gridLayout);
    cutSavecheckBox = item<QCheckBox>(groupBox_8, "cutSavecheckBox");
    fixedWidth(cutSavecheckBox, 125);
    // Splitting starts on.
    cutSavecheckBox->setChecked(true);
    comboBoxCutType = item<QComboBox>(groupBox_8, "comboBoxCutType");
    comboBoxCutType->setMinimumSize(150, 30);
    comboBoxCutType->setStyleSheet(comboStyle());
    // These are two empty placeholders; retranslateUi fills them by index, so the count must stay
    // at two.
    comboBoxCutType->addItems({QString(), QString()});
    gridLayout->addWidget(cutSavecheckBox, 0, 0);
    gridLayout->addWidget(comboBoxCutType, 0, 1);
    row->addWidget(groupBox_8, 1);

    groupBox_9 = make<QGroupBox>(widget_7, "groupBox_9");
    horizontalLayout_21 = new QHBoxLayout(groupBox_9);
    horizontalLayout_21->setObjectName(QStringLiteral("horizontalLayout_21"));
    const QMargins m = horizontalLayout_21->contentsMargins();
    // Only the top and bottom margins are set to 5; the left and right margins stay at their
    // defaults.
    horizontalLayout_21->setContentsMargins(m.left(), 5, m.right(), 5);
    // This nested row has no parent widget; it goes into horizontalLayout_21, and the window
    // passes it to RecordingPanel.
    horizontalLayout_18 = layout<QHBoxLayout>("horizontalLayout_18");
    horizontalLayout_21->addLayout(horizontalLayout_18);
    labelCutSize = fieldLabel(groupBox_9, "labelCutSize", 125);
    fileSizecomboBox = item<QComboBox>(groupBox_9, "fileSizecomboBox");
    fileSizecomboBox->setMinimumSize(150, 30);
    fileSizecomboBox->setStyleSheet(comboStyle());
    // Five placeholders, filled by the five size texts in retranslateUi.
    fileSizecomboBox->addItems({QString(), QString(), QString(), QString(), QString()});
    horizontalLayout_18->addWidget(labelCutSize);
    horizontalLayout_18->addWidget(fileSizecomboBox);
    row->addWidget(groupBox_9, 1);
    addCard(verticalLayout_6, widget_7, 1);
}

void ITTRModeWnd::setupStopCondition(QWidget* window) {
    widget_4 = make<QWidget>(window, "widget_4");
    QVBoxLayout* card = cardLayout(widget_4, "verticalLayout_4", true);
    label_6 = heading(widget_4, card, "horizontalLayout_20", "label_6");
    QHBoxLayout* outer = nullptr;

    QHBoxLayout* row = indentedRow(card, "horizontalLayout_32", outer, "horizontalLayout_22");
    QHBoxLayout* l = cell(widget_4, row, "groupBox_10", groupBox_10, "horizontalLayout_23");
    timeStopcheckBox = item<QCheckBox>(groupBox_10, "timeStopcheckBox");
    timeStopcheckBox->setMinimumWidth(125);
    // Time stop starts checked, which matches the window's default endMode of 0.
    timeStopcheckBox->setChecked(true);
    // Arguments: 1 decimal, range 0 to 999999999, starting at 1.0 s.
    lineEditStatisTime = spin<SpinBoxOver>(groupBox_10, "lineEditStatisTime", 1, 999999999, 0, 1.0);
    l->addWidget(timeStopcheckBox);
    l->addWidget(lineEditStatisTime);
    l = cell(widget_4, row, "groupBox_11", groupBox_11, "horizontalLayout_24");
    cycleStopcheckBox = item<QCheckBox>(groupBox_11, "cycleStopcheckBox");
    cycleStopcheckBox->setMinimumWidth(125);
    // Same range as the stop time, starting at 100 periods.
    spinBoxEditEvent = spin<SpinBoxOver>(groupBox_11, "spinBoxEditEvent", 1, 999999999, 0, 100);
    l->addWidget(cycleStopcheckBox);
    l->addWidget(spinBoxEditEvent);

    row = indentedRow(card, "horizontalLayout_33", outer, "horizontalLayout_25");
    l = cell(widget_4, row, "groupBox_12", groupBox_12, "horizontalLayout_26");
    label_10 = fieldLabel(groupBox_12, "label_10", 125);
    label_10->setMinimumHeight(30);
    // Whole microseconds only, minimum 1, starting at 1000.
    spinBoxCycleTime = spin<QDoubleSpinBox>(groupBox_12, "spinBoxCycleTime", 0, 9999999999999.0, 1, 1000);
    l->addWidget(label_10);
    l->addWidget(spinBoxCycleTime);
    l = cell(widget_4, row, "groupBox_18", groupBox_18, "horizontalLayout_34");
    label_2 = item<QLabel>(groupBox_18, "label_2");
    l->addWidget(label_2);
    trailingSpacer(l);
    addCard(verticalLayout_6, widget_4, 2);
}

// Builds the status card from display fields the user cannot edit: collection time, elapsed time,
// status text, the overflow LED and the progress bar.
void ITTRModeWnd::setupStatus(QWidget* window) {
    groupBox = make<QGroupBox>(window, "groupBox");
    groupBox->setFont(yahei(12, true));
    QVBoxLayout* card = cardLayout(groupBox, "verticalLayout_5", true);
    groupBox->setMinimumHeight(210);
    label_9 = heading(groupBox, card, "horizontalLayout_35", "label_9");
    QHBoxLayout* outer = nullptr;

    QHBoxLayout* row = indentedRow(card, "horizontalLayout_36", outer, "horizontalLayout_37");
    QHBoxLayout* l = cell(groupBox, row, "groupBox_13", groupBox_13, "horizontalLayout_38");
    label_3 = fieldLabel(groupBox_13, "label_3", 125);
    lineEditThreryTime = item<QLineEdit>(groupBox_13, "lineEditThreryTime");
    lineEditThreryTime->setEnabled(false);
    lineEditThreryTime->setMinimumSize(150, 30);
    lineEditThreryTime->setAlignment(Qt::AlignCenter);
    lineEditThreryTime->setStyleSheet(paddedInput("rgb(130, 130, 130)"));
    l->addWidget(label_3);
    l->addWidget(lineEditThreryTime);
    l = cell(groupBox, row, "groupBox_14", groupBox_14, "horizontalLayout_39");
    label_13 = fieldLabel(groupBox_14, "label_13", 125);
    ElaseTimeLineEdit = item<QLineEdit>(groupBox_14, "ElaseTimeLineEdit");
    ElaseTimeLineEdit->setEnabled(false);
    ElaseTimeLineEdit->setReadOnly(true);
    ElaseTimeLineEdit->setLayoutDirection(Qt::LeftToRight);
    ElaseTimeLineEdit->setMinimumHeight(30);
    ElaseTimeLineEdit->setAlignment(Qt::AlignCenter);
    ElaseTimeLineEdit->setStyleSheet(field(12));
    l->addWidget(label_13);
    l->addWidget(ElaseTimeLineEdit);

    row = indentedRow(card, "horizontalLayout_40", outer, "horizontalLayout_41");
    l = cell(groupBox, row, "groupBox_15", groupBox_15, "horizontalLayout_42");
    label_11 = fieldLabel(groupBox_15, "label_11", 125);
    labelStatus = item<QLabel>(groupBox_15, "labelStatus");
    labelStatus->setEnabled(false);
    labelStatus->setMinimumSize(150, 30);
    labelStatus->setAlignment(Qt::AlignCenter);
    labelStatus->setStyleSheet(field(12));
    l->addWidget(label_11);
    l->addWidget(labelStatus);
    l = cell(groupBox, row, "groupBox_16", groupBox_16, "horizontalLayout_43");
    labelLed = item<QLabel>(groupBox_16, "labelLed");
    widgetLed = make<QWidget>(groupBox_16, "widgetLed");
    // The LED widget's size is bounded between the minimum and maximum passed here.
    sizes(widgetLed, 30, 30, 50, 30);
    l->addWidget(labelLed);
    l->addWidget(widgetLed);
    // A trailing spacer of width 223 pushes the LED pair to the left.
    trailingSpacer(l, 223);

    groupBox_17 = make<QGroupBox>(groupBox, "groupBox_17");
    QHBoxLayout* bar = new QHBoxLayout(groupBox_17);
    bar->setObjectName(QStringLiteral("horizontalLayout_44"));
    bar->setContentsMargins(9, 0, 9, 0);
    // A fixed 28-pixel spacer indents the progress bar to line up with the rows above.
    bar->addItem(new QSpacerItem(28, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    progressBar = make<QProgressBar>(groupBox_17, "progressBar");
    progressBar->setEnabled(false);
    progressBar->setMinimumHeight(30);
    progressBar->setValue(0);
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setStyleSheet(progressFrame());
    bar->addWidget(progressBar);
    card->addWidget(groupBox_17);
    addCard(verticalLayout_6, groupBox, 3);
}

void ITTRModeWnd::retranslateUi(QWidget* window) {
    window->setWindowTitle(tr("Form"));
    label->setText(tr("统计模式"));
    checkBoxTime->setText(tr("时间分段"));
    checkBoxMarker->setText(tr("Marker1分段"));
    label_4->setText(tr("保存位置"));
    label_19->setText(tr("保存目录"));
    label_5->setText(tr("打开文件所在位置"));
    label_20->setText(tr("保存文件名称"));
    checkBoxAuto->setText(tr("手动命名"));
    SavecheckBoxBin->setText(tr("保存为二进制"));
    SavecheckBoxText->setText(tr("保存为文本文件"));
    label_7->setText(tr("文件保存"));
    cutSavecheckBox->setText(tr("分割保存"));
    comboBoxCutType->setItemText(0, tr("文件长度"));
    comboBoxCutType->setItemText(1, tr("时间长度"));
    labelCutSize->setText(tr("分割大小"));
    // Each size text goes through tr; the five entries correspond to the five placeholders added
    // to fileSizecomboBox.
    const char* sizesText[5] = {"100M", "500M", "1G", "2G", "4G"};
    for (int i = 0; i < 5; ++i) fileSizecomboBox->setItemText(i, tr(sizesText[i]));
    label_6->setText(tr("停止条件"));
    timeStopcheckBox->setText(tr("时间停止(s)"));
    lineEditStatisTime->setToolTip(tr("0.1~604080"));
    cycleStopcheckBox->setText(tr("周期数停止"));
    spinBoxEditEvent->setToolTip(tr("1~16777215"));
    label_10->setText(tr("统计周期(us)"));
    spinBoxCycleTime->setToolTip(tr("1~4294967295"));
    // label_2 is intentionally given no text.
    label_2->setText(QString());
    label_9->setText(tr("任务状态"));
    label_3->setText(tr("采集时间(s)"));
    lineEditThreryTime->setText(tr("0"));
    label_13->setText(tr("已运行(s)"));
    ElaseTimeLineEdit->setText(tr("0"));
    label_11->setText(tr("采集状态"));
    labelStatus->setText(tr("未启动"));
    labelLed->setText(tr("溢出指示"));
}

}  // namespace Ui
