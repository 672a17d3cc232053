// The window frame, the top bar, the tab widget, the right-hand column and
// the bottom row of the main window's form; the left panel is in
// MainPageWndFormPanel.cpp and MainPageWndFormCo.cpp.
#include "app/window/form/MainPageWndForm.h"

#include <QMetaObject>
#include <QSpacerItem>

#include "app/window/form/FormBuild.h"
#include "resources/PelorinResources.h"

using namespace formbuild;
using formstyle::yahei;

namespace Ui {

namespace {

// A strip of the right-hand column: a white card of fixed height.
QWidget* strip(QWidget* parent, const char* name) {
    // Preferred width with Fixed height keeps the strip at its hinted height, so spare height in
    // the column goes elsewhere.
    QWidget* w = make<QWidget>(parent, name);
    policy(w, QSizePolicy::Preferred, QSizePolicy::Fixed);
    w->setStyleSheet(formstyle::panel());
    return w;
}

}  // namespace

// Order matters. setupFrame creates the three row layouts that later steps add into, and the tab
// widget is added to the middle row before the right column, so it sits to the column's left.
// retranslateUi needs every widget to exist, because it sets texts and item texts on them by
// pointer and index.
void MainPageWnd::setupUi(QWidget* window) {
    initPelorinResources();
    setupFrame(window);
    setupTopBar(window);
    setupLeftPanel(window);
    setupTabWidget(window);
    setupRightColumn(window);
    setupBottomRow();

    retranslateUi(window);

    // Start-up selections, made after the items have their texts: index 2 of the coincidence
    // data-type box, the page at index 2 (tab2), and item 1 of comboBoxBoard_1, which
    // retranslateUi labels B.
    comboBoxCoDateType->setCurrentIndex(2);
    tabWidget->setCurrentIndex(2);
    comboBoxBoard_1->setCurrentIndex(1);

    // Runs last so that every child already has its object name. A slot binds only to an object
    // whose name matches its on_<object>_<signal> pattern, so renaming a widget here silently
    // unbinds its slot.
    QMetaObject::connectSlotsByName(window);
}

void MainPageWnd::setupFrame(QWidget* window) {
    // Keeps a name the caller already gave the window; only an unnamed window gets the default.
    if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("MainPageWnd"));
    window->resize(1322, 897);
    policy(window, QSizePolicy::Preferred, QSizePolicy::Preferred);
    window->setEnabled(true);
    window->setStyleSheet(QStringLiteral("background-color: rgb(245, 245, 245);"));

    // The window's single vertical layout stacks three rows separated by sunken lines: the top bar
    // (horizontalLayout), the middle row (horizontalLayoutMid) and the bottom row
    // (horizontalLayout_12).
    verticalLayout_8 = new QVBoxLayout(window);
    verticalLayout_8->setObjectName(QStringLiteral("verticalLayout_8"));
    horizontalLayout = layout<QHBoxLayout>("horizontalLayout");
    verticalLayout_8->addLayout(horizontalLayout);
    line = make<QFrame>(window, "line");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    verticalLayout_8->addWidget(line);
    horizontalLayoutMid = layout<QHBoxLayout>("horizontalLayoutMid");
    verticalLayout_8->addLayout(horizontalLayoutMid);
    line_2 = make<QFrame>(window, "line_2");
    line_2->setFrameShape(QFrame::HLine);
    line_2->setFrameShadow(QFrame::Sunken);
    verticalLayout_8->addWidget(line_2);
    horizontalLayout_12 = layout<QHBoxLayout>("horizontalLayout_12");
    verticalLayout_8->addLayout(horizontalLayout_12);
}

void MainPageWnd::setupTopBar(QWidget* window) {
    labelStatus = make<QLabel>(window, "labelStatus");
    sizes(labelStatus, 0, 0, kMax, kMax);
    labelStatus->setFont(yahei(11));
    labelStatus->setAlignment(Qt::AlignCenter);
    // Starts with the red look. The other kStatus colours give the same label, with only its
    // colour changed, when passed to statusLabel.
    labelStatus->setStyleSheet(formstyle::statusLabel(formstyle::kStatusRed));
    horizontalLayout->addWidget(labelStatus);

    // The expanding spacer pushes the two badges and the menu button to the right end of the bar.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    labelConnType = make<QLabel>(window, "labelConnType");
    // The height is pinned at 25 while the width may range from 91 to 3200, so the layout can
    // widen the badge but the bar's height stays fixed.
    sizes(labelConnType, 91, 25, 3200, 25);
    labelConnType->setFont(yahei(8));
    labelConnType->setCursor(QCursor(Qt::ArrowCursor));
    labelConnType->setAlignment(Qt::AlignCenter);
    labelConnType->setStyleSheet(formstyle::badge());
    horizontalLayout->addWidget(labelConnType);

    labelDevName = make<QLabel>(window, "labelDevName");
    sizes(labelDevName, 231, 25, 3200, 25);
    labelDevName->setFont(yahei(8));
    labelDevName->setCursor(QCursor(Qt::ArrowCursor));
    labelDevName->setAlignment(Qt::AlignCenter);
    labelDevName->setStyleSheet(formstyle::badge());
    horizontalLayout->addWidget(labelDevName);

    BtnMenu = make<QPushButton>(window, "BtnMenu");
    fixed(BtnMenu, 70, 25);
    BtnMenu->setCursor(QCursor(Qt::PointingHandCursor));
    BtnMenu->setStyleSheet(formstyle::menuButton());
    horizontalLayout->addWidget(BtnMenu);
}

void MainPageWnd::setupTabWidget(QWidget* window) {
    tabWidget = make<QTabWidget>(window, "tabWidget");
    tabWidget->setFont(yahei(11));
    tabWidget->setStyleSheet(formstyle::tabs());
    // The pages start without a parent; addTab reparents each one to the tab widget, which then
    // owns it. There is no tab3, and the pages take indexes 0 to 4 in the order added, so tab4 is
    // at index 3 and tab5 at index 4.
    tab0 = make<QWidget>(static_cast<QWidget*>(nullptr), "tab0");
    tabWidget->addTab(tab0, QString());
    tab1 = make<QWidget>(static_cast<QWidget*>(nullptr), "tab1");
    tabWidget->addTab(tab1, QString());
    tab2 = make<QWidget>(static_cast<QWidget*>(nullptr), "tab2");
    tabWidget->addTab(tab2, QString());
    tab4 = make<QWidget>(static_cast<QWidget*>(nullptr), "tab4");
    tabWidget->addTab(tab4, QString());
    tab5 = make<QWidget>(static_cast<QWidget*>(nullptr), "tab5");
    tabWidget->addTab(tab5, QString());
    horizontalLayoutMid->addWidget(tabWidget);
}

void MainPageWnd::setupRightColumn(QWidget* window) {
    widget = make<QWidget>(window, "widget");
    // Fixed horizontal policy with minimum and maximum width both 281 keeps the column at exactly
    // 281px, so only the tab widget absorbs changes in window width.
    policy(widget, QSizePolicy::Fixed, QSizePolicy::Preferred);
    sizes(widget, 281, 0, 281, kMax);
    verticalLayout_4 = new QVBoxLayout(widget);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setSpacing(2);
    margins(verticalLayout_4, 1, 1, 1, 1);

    // Sync count.
    widgetStopRate_2 = strip(widget, "widgetStopRate_2");
    gridLayout_2 = new QGridLayout(widgetStopRate_2);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    margins(gridLayout_2, 0, 0, 0, 0);
    horizontalLayout_35 = layout<QHBoxLayout>("horizontalLayout_35");
    horizontalLayout_35->setSpacing(2);
    {
        // Replaces only the left and right margins with 2; the top and bottom margins the layout
        // already has are read back and kept.
        const QMargins m = horizontalLayout_35->contentsMargins();
        margins(horizontalLayout_35, 2, m.top(), 2, m.bottom());
    }
    checkBoxSync = make<QCheckBox>(widgetStopRate_2, "checkBoxSync");
    sizes(checkBoxSync, 0, 29, 20, 29);
    checkBoxSync->setChecked(true);
    horizontalLayout_35->addWidget(checkBoxSync);
    labelSync = make<QLabel>(widgetStopRate_2, "labelSync");
    sizes(labelSync, 80, 29, kMax, 11111111);
    labelSync->setFont(yahei(11));
    horizontalLayout_35->addWidget(labelSync);
    labelStartRate = make<QLabel>(widgetStopRate_2, "labelStartRate");
    labelStartRate->setEnabled(true);
    expanding(labelStartRate);
    labelStartRate->setFont(yahei(12));
    horizontalLayout_35->addWidget(labelStartRate);
    pushButton = make<QPushButton>(widgetStopRate_2, "pushButton");
    fixed(pushButton, 25, 25);
    pushButton->setCursor(QCursor(Qt::PointingHandCursor));
    pushButton->setIconSize(QSize(25, 25));
    pushButton->setStyleSheet(formstyle::zoomButton());
    horizontalLayout_35->addWidget(pushButton);
    gridLayout_2->addLayout(horizontalLayout_35, 0, 0, 1, 1);
    verticalLayout_4->addWidget(widgetStopRate_2);

    // Channel count header with the all-on / all-off choice.
    widgetStopRate = strip(widget, "widgetStopRate");
    widgetStopRate->setMinimumSize(281, 30);
    verticalLayout_15 = new QVBoxLayout(widgetStopRate);
    verticalLayout_15->setObjectName(QStringLiteral("verticalLayout_15"));
    margins(verticalLayout_15, 0, 0, 0, 0);
    horizontalLayout_48 = layout<QHBoxLayout>("horizontalLayout_48");
    label_7 = make<QLabel>(widgetStopRate, "label_7");
    sizes(label_7, 80, 0, 80, kMax);
    label_7->setFont(yahei(11));
    horizontalLayout_48->addWidget(label_7);
    radioButtonAllOn = make<QRadioButton>(widgetStopRate, "radioButtonAllOn");
    policy(radioButtonAllOn, QSizePolicy::Expanding, QSizePolicy::Fixed);
    sizes(radioButtonAllOn, 30, 0, kMax, 30);
    radioButtonAllOn->setFont(yahei(8));
    radioButtonAllOn->setChecked(true);
    horizontalLayout_48->addWidget(radioButtonAllOn);
    radioButtonAllOff = make<QRadioButton>(widgetStopRate, "radioButtonAllOff");
    policy(radioButtonAllOff, QSizePolicy::Expanding, QSizePolicy::Fixed);
    sizes(radioButtonAllOff, 0, 20, kMax, 30);
    radioButtonAllOff->setFont(yahei(8));
    horizontalLayout_48->addWidget(radioButtonAllOff);
    verticalLayout_15->addLayout(horizontalLayout_48);
    verticalLayout_4->addWidget(widgetStopRate);

    // Board selectors.
    widgetBoard = strip(widget, "widgetBoard");
    widgetBoard->setMinimumSize(281, 30);
    gridLayout = new QGridLayout(widgetBoard);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    margins(gridLayout, 0, 0, 0, 0);
    horizontalLayout_9 = layout<QHBoxLayout>("horizontalLayout_9");
    labelBoard = make<QLabel>(widgetBoard, "labelBoard");
    labelBoard->setFont(yahei(11));
    horizontalLayout_9->addWidget(labelBoard);
    // Both selectors get the same size, font, cursor and style. The first gets 8 empty items and
    // the second 9; retranslateUi fills items 0 to 7 of both with letters and writes NULL into the
    // second selector's extra item at index 8.
    for (MyComboBox** box : {&comboBoxBoard, &comboBoxBoard_1}) {
        *box = make<MyComboBox>(widgetBoard, box == &comboBoxBoard ? "comboBoxBoard" : "comboBoxBoard_1");
        for (int i = 0; i < (box == &comboBoxBoard ? 8 : 9); ++i) (*box)->addItem(QString());
        sizes(*box, 0, 0, 111, 28);
        (*box)->setFont(yahei(12));
        (*box)->setCursor(QCursor(Qt::PointingHandCursor));
        (*box)->setStyleSheet(formstyle::field(12));
        horizontalLayout_9->addWidget(*box);
    }
    gridLayout->addLayout(horizontalLayout_9, 0, 0, 1, 1);
    verticalLayout_4->addWidget(widgetBoard);

    // T1 channel choice header.
    widgetT1ChlSel = make<QWidget>(widget, "widgetT1ChlSel");
    // Unlike the strips, this header is fixed at 281x30 in both directions and is not built by
    // strip.
    fixed(widgetT1ChlSel, 281, 30);
    widgetT1ChlSel->setStyleSheet(formstyle::panel());
    gridLayout_3 = new QGridLayout(widgetT1ChlSel);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    margins(gridLayout_3, 0, 0, 0, 0);
    horizontalLayout_54 = layout<QHBoxLayout>("horizontalLayout_54");
    labelT1ChlSel = make<QLabel>(widgetT1ChlSel, "labelT1ChlSel");
    labelT1ChlSel->setFont(yahei(11));
    horizontalLayout_54->addWidget(labelT1ChlSel);
    horizontalLayout_54->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    gridLayout_3->addLayout(horizontalLayout_54, 0, 0, 1, 1);
    verticalLayout_4->addWidget(widgetT1ChlSel);

    // The channel grid, filled by the window once the instrument is known.
    widgetStopChl = make<QWidget>(widget, "widgetStopChl");
    // The nested gridLayoutChl stays empty here; this minimum size keeps room for the grid before
    // anything is placed in it.
    widgetStopChl->setMinimumSize(271, 200);
    widgetStopChl->setStyleSheet(formstyle::panel());
    gridLayout_9 = new QGridLayout(widgetStopChl);
    gridLayout_9->setObjectName(QStringLiteral("gridLayout_9"));
    gridLayoutChl = layout<QGridLayout>("gridLayoutChl");
    gridLayoutChl->setSpacing(3);
    gridLayout_9->addLayout(gridLayoutChl, 0, 0, 1, 1);
    verticalLayout_4->addWidget(widgetStopChl);

    // Takes the column's spare height, so the buttons and the progress bar below it stay at the
    // bottom.
    verticalLayout_4->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Confirm and start buttons.
    widget_2 = make<QWidget>(widget, "widget_2");
    fixed(widget_2, 275, 50);
    horizontalLayout_10 = new QHBoxLayout(widget_2);
    horizontalLayout_10->setObjectName(QStringLiteral("horizontalLayout_10"));
    horizontalLayout_10->setSpacing(2);
    margins(horizontalLayout_10, 1, 1, 1, 1);
    horizontalLayout_5 = layout<QHBoxLayout>("horizontalLayout_5");
    // SetFixedSize holds this inner row at the size its two 120px buttons need, inside the
    // 275px-wide strip.
    horizontalLayout_5->setSizeConstraint(QLayout::SetFixedSize);
    pushButtonParam = make<QPushButton>(widget_2, "pushButtonParam");
    fixed(pushButtonParam, 120, 40);
    pushButtonParam->setFont(yahei(10));
    pushButtonParam->setCursor(QCursor(Qt::PointingHandCursor));
    pushButtonParam->setStyleSheet(formstyle::confirmButton());
    horizontalLayout_5->addWidget(pushButtonParam);
    pushButtonStart = make<QPushButton>(widget_2, "pushButtonStart");
    fixed(pushButtonStart, 120, 40);
    pushButtonStart->setCursor(QCursor(Qt::PointingHandCursor));
    // No setFont call here, unlike pushButtonParam; the start style sets its own 10pt font in the
    // sheet. It starts with the idle style.
    pushButtonStart->setStyleSheet(formstyle::startButton());
    horizontalLayout_5->addWidget(pushButtonStart);
    horizontalLayout_10->addLayout(horizontalLayout_5);
    verticalLayout_4->addWidget(widget_2);

    progressBarT1 = make<QProgressBar>(widget, "progressBarT1");
    fixed(progressBarT1, 250, 20);
    progressBarT1->setFont(yahei(12));
    progressBarT1->setValue(0);
    progressBarT1->setTextVisible(false);
    verticalLayout_4->addWidget(progressBarT1);

    horizontalLayoutMid->addWidget(widget);
}

void MainPageWnd::setupBottomRow() {
    // An expanding spacer, the only item this file puts in the bottom row.
    horizontalLayout_12->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

// Every user-visible text goes through tr under the "MainPageWnd" context, so calling this again
// reapplies the current translation. Tabs are looked up by page, but combo box items are addressed
// by index, so the item counts from setupUi must match the indexes used here.
void MainPageWnd::retranslateUi(QWidget* window) {
    window->setWindowTitle(tr("ZORIQ TCSPC"));
    window->setToolTip(QString());
    labelStatus->setText(tr("设备未连接"));
    labelConnType->setText(QString());
    labelDevName->setText(tr(" 无设备信息"));
    BtnMenu->setText(tr("菜单"));

    retranslatePanel();
    retranslateCoGroup();

    // indexOf finds each page's current index, so each title follows its page regardless of
    // position.
    tabWidget->setTabText(tabWidget->indexOf(tab0), tr("设备参数"));
    tabWidget->setTabText(tabWidget->indexOf(tab1), tr("直方图(T1)"));
    tabWidget->setTabText(tabWidget->indexOf(tab2), tr("时间标签(TTTR)"));
    tabWidget->setTabText(tabWidget->indexOf(tab4), tr("符合模式"));
    tabWidget->setTabText(tabWidget->indexOf(tab5), tr("计数监测"));

    // These stay blank; the zoom button shows only the image from its style sheet.
    checkBoxSync->setText(QString());
    labelSync->setText(tr("Sync 计数:"));
    labelStartRate->setText(QString());
    pushButton->setText(QString());
    label_7->setText(tr("CH 计数:"));
    radioButtonAllOn->setText(tr("ALL ON"));
    radioButtonAllOff->setText(tr("ALL OFF"));
    labelBoard->setText(tr("板卡选择"));
    const char* const letters[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    // Items 0 to 7 of both selectors get the letters A to H. Only comboBoxBoard_1 has a ninth
    // item, labelled NULL just below.
    for (int i = 0; i < 8; ++i) {
        comboBoxBoard->setItemText(i, tr(letters[i]));
        comboBoxBoard_1->setItemText(i, tr(letters[i]));
    }
    comboBoxBoard_1->setItemText(8, tr("NULL"));
    labelT1ChlSel->setText(tr("T1模式通道选择"));
    pushButtonParam->setText(tr("确认参数修改"));
    pushButtonStart->setText(tr("开始采集"));
}

}  // namespace Ui
