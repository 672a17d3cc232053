// Construction of the main window, its title column and menu, the version
// boxes, closing, window-state changes and the coincidence progress.
#include "app/window/MainPageWnd.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QMenu>
#include <QScrollBar>
#include <QSpacerItem>

#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"
#include "app/core/IniSettings.h"
#include "app/core/KvtmApi.h"
#include "app/core/Progress.h"
#include "app/core/TaskTypes.h"
#include "app/views/widgets/Magnifier.h"
#include "app/window/DLLInitThread.h"
#include "app/window/LinkProbe.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/FormStyles.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

// clang-format off
const char kMenuStyle[] = " QMenu {border-radius:5px;font-family:'Microsoft Yahei';font-size:14px;} QMenu::item {height:30px; width:100px;padding-left:20px;border: 1px solid none;}QMenu::item:selected {background-color:rgb(0,120,215);                        padding-left:20px;border: 1px solid rgb(65,173,255);}";
// The submenu's style: the menu's, with 13px type instead of 14px.
const char kSubmenuStyle[] = " QMenu {border-radius:5px;font-family:'Microsoft Yahei';font-size:13px;} QMenu::item {height:30px; width:100px;padding-left:20px;border: 1px solid none;}QMenu::item:selected {background-color:rgb(0,120,215);                            padding-left:20px;border: 1px solid rgb(65,173,255);}";
// The left panel's vertical scroll bar: 8 px wide with a rounded handle, set here even though the
// panel's bars start switched off.
const char kScrollBarStyle[] = "QScrollBar:vertical{width:8px;background:transparent;margin:0px,0px,0px,0px;padding-top:0px;padding-bottom:0px;}QScrollBar::handle:vertical{width:8px;background:rgba(69, 178, 255,90%);border-radius:4px;min-height:20}QScrollBar::handle:vertical:hover{width:8px;background:rgba(69, 178, 255,100%); border-radius:4px;min-height:20;}QScrollBar::add-line:vertical{height:0px;width:8px;subcontrol-position:bottom;}QScrollBar::sub-line:vertical{height:0px;width:8px;subcontrol-position:top;}QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:#E8EAEF;border-radius:4px;}";
// Set on the coincidence status bar once a record-then-analyse recording has passed its total
// time.
const char kProgressDoneStyle[] = "border-color: rgba(0, 176, 80,255);                                                   border-radius: 5px;                    border-style: solid;            border-width: 1px;";
// clang-format on

QFont songFont(int pointSize) {
    // A font of the named family at pointSize; the title column uses it at 14, 20 and 12 points.
    QFont font;
    font.setFamily(QStringLiteral("新宋体"));
    font.setPointSize(pointSize);
    return font;
}

}  // namespace

// inst is made in the initializer list with ui before setupUi has run; this works because ui is
// declared before inst, so it is already allocated, and the session constructor only stores the
// pointer.
MainPageWnd::MainPageWnd(QWidget* parent)
    : QWidget(parent), ui(new Ui::MainPageWnd), inst(std::make_unique<InstrumentSession>(ui)) {
    ui->setupUi(this);
    setStyleSheet(QStringLiteral("background-color: rgb(245, 245, 245); outline: none"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // The count widgets and the public parameters stay hidden, and the menu and controls stay
    // disabled, until an instrument has been set up.
    setCountWidgetsVisible(false);
    ui->widgetPuclicParam->hide();
    setupWindow();

    watchDelayChanges();
    ui->BtnMenu->setEnabled(false);
    enableControls(false);
    ui->tabWidget->setCurrentIndex(0);

    // Both threads have no parent: the destructor deletes them, and only once they have stopped
    // running.
    initThread = new DLLInitThread;
    connect(initThread, &DLLInitThread::SigFPGAReady, this, &MainPageWnd::onCheckFpgaStatus);
    connect(initThread, &DLLInitThread::SigFPGAStatus, this, &MainPageWnd::onRealTimeFPGAStatus);
    connect(initThread, &DLLInitThread::SigInitReady, this, &MainPageWnd::onRealTimeInitStatus);
    linkProbe = new LinkProbe;
    connect(linkProbe, &LinkProbe::probed, this, &MainPageWnd::onLinkProbed);

    watchSettingsWrites();
    // The library-start timer ticks every 500 ms; connecting after start is enough, because its
    // first timeout arrives later through the event loop.
    initDllTimer = new QTimer(this);
    initDllTimer->start(500);
    connect(initDllTimer, &QTimer::timeout, this, &MainPageWnd::onInitDllTimeout);
}

MainPageWnd::~MainPageWnd() {
    // Called without a shutDownLibrary callback; when the program has already called it, this call
    // does nothing.
    stopBackgroundWork();
    // A thread that did not end within its bound is left alone rather than
    // destroyed while running.
    for (QThread* thread : {static_cast<QThread*>(initThread), static_cast<QThread*>(linkProbe)}) {
        if (thread && !thread->isRunning()) delete thread;
    }
    // The pages, the magnifiers and the instrument's settings file go with
    // the session, while the form is still there.
    inst.reset();
    // The configuration files go after the session and the form goes last, because the session's
    // destructor still works on the form's widgets.
    delete saveConfigSettings;
    delete loadConfigSettings;
    delete ui;
}

void MainPageWnd::setCountWidgetsVisible(bool visible) {
    // These count-display widgets are shown and hidden as one group.
    for (QWidget* w : {static_cast<QWidget*>(ui->labelSync), static_cast<QWidget*>(ui->labelStartRate),
                       static_cast<QWidget*>(ui->pushButton), static_cast<QWidget*>(ui->label_7),
                       static_cast<QWidget*>(ui->radioButtonAllOn),
                       static_cast<QWidget*>(ui->radioButtonAllOff), static_cast<QWidget*>(ui->labelT1ChlSel),
                       static_cast<QWidget*>(ui->labelBoard), static_cast<QWidget*>(ui->comboBoxBoard),
                       static_cast<QWidget*>(ui->comboBoxBoard_1), static_cast<QWidget*>(ui->checkBoxSync)}) {
        w->setVisible(visible);
    }
}

void MainPageWnd::setupWindow() {
    // The three section buttons are drawn with no border or background.
    const QString flat = QStringLiteral("QPushButton{border:none;background:transparent;}");
    ui->BtnGate->setStyleSheet(flat);
    ui->BtnX->setStyleSheet(flat);
    ui->BtnY->setStyleSheet(flat);
    buildTitlePanel();
    // The tab style depends on how many tabs the form holds at this point.
    ui->tabWidget->setStyleSheet(formstyle::tabsFor(ui->tabWidget->count()));
    // The left-panel sections start collapsed; the coincidence section's
    // button stays hidden.
    showXAxisRows(false);
    ui->widget_x->setFixedHeight(50);
    showYAxisRows(false);
    ui->widget_y->setFixedHeight(50);
    showGateRows(false);
    ui->widget_gate->setFixedHeight(50);
    showSaveRows(false);
    ui->widgetSaveFile->setFixedHeight(50);
    showCountRows(false);
    showCoRows(false);
    ui->BtnCo->hide();
    ui->scrollArea->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollBarStyle));
    ui->scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->scrollAreaWidgetContents->setFixedHeight(750);
    // Time is the default x-axis choice, with three decimals in the x range boxes.
    ui->radioButtonTime->setChecked(true);
    ui->spinBoxXMin->setDecimals(3);
    ui->spinBoxXMax->setDecimals(3);
    buildMenus();
}

void MainPageWnd::buildTitlePanel() {
    // The title column is a 280 px wide panel; its first geometry is set before the mid layout
    // takes it at position 0 and places it from then on.
    titlePanel = new QWidget(this);
    titlePanel->setGeometry(0, 50, 280, 770);
    titlePanel->setObjectName(QStringLiteral("titlePanel"));

    logoLabel = new QLabel(titlePanel);
    logoLabel->setPixmap(QPixmap(QStringLiteral(":/image/logo_name.png")));
    auto* logoRow = new QHBoxLayout;
    // The logo sits between a 15 px and a 10 px fixed gap.
    logoRow->addItem(new QSpacerItem(15, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    logoRow->addWidget(logoLabel);
    logoRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));

    titleLabel = new QLabel(tr("Multichannel TCSPC System"), titlePanel);
    titleLabel->setFont(songFont(14));
    titleLabel->setAlignment(Qt::AlignCenter);
    modelLabel = new QLabel(titlePanel);
    // modelLabel starts with no text and the largest font; subtitleLabel is made and hidden but
    // never added to the column.
    modelLabel->setFont(songFont(20));
    modelLabel->setAlignment(Qt::AlignCenter);
    subtitleLabel = new QLabel(tr("TCSPC System"), titlePanel);
    subtitleLabel->setFont(songFont(12));
    subtitleLabel->setAlignment(Qt::AlignCenter);
    subtitleLabel->hide();

    auto* column = new QVBoxLayout(titlePanel);
    // A 200 px fixed gap above the logo and an expanding spacer below keep the labels near the
    // top.
    column->addItem(new QSpacerItem(20, 200, QSizePolicy::Minimum, QSizePolicy::Fixed));
    column->addLayout(logoRow);
    column->addSpacing(30);
    column->addWidget(modelLabel);
    column->addWidget(titleLabel);
    column->addItem(new QSpacerItem(20, 400, QSizePolicy::Minimum, QSizePolicy::Expanding));

    ui->horizontalLayoutMid->insertWidget(0, titlePanel);
}

void MainPageWnd::buildMenus() {
    // The action pointers are kept so that the slots can tell which item was chosen by comparing
    // pointers.
    menu = new QMenu(this);
    menu->addSeparator();
    softwareVersionAction = menu->addAction(tr("软件版本"));
    dllVersionAction = menu->addAction(tr("DLL版本"));
    firmwareVersionAction = menu->addAction(tr("固件版本"));
    paramMenu = new QMenu(tr("设备参数"), menu);
    saveConfigAction = new QAction(tr("   保存配置"), paramMenu);
    loadConfigAction = new QAction(tr("   加载配置"), paramMenu);
    autoRecoverAction = new QAction(tr("自动恢复"), paramMenu);
    // Auto-recover is a check item that starts checked.
    autoRecoverAction->setCheckable(true);
    autoRecoverAction->setChecked(true);
    paramMenu->addAction(saveConfigAction);
    paramMenu->addAction(loadConfigAction);
    paramMenu->addAction(autoRecoverAction);
    menu->addMenu(paramMenu);

    // Frameless and translucent, so only the style's rounded border is drawn and not a square
    // window frame.
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setStyleSheet(QString::fromUtf8(kMenuStyle));
    paramMenu->setStyleSheet(QString::fromUtf8(kSubmenuStyle));

    ui->BtnMenu->setMenu(menu);
    // The main menu's items go to slot_action_triggered and the submenu's to
    // slot_param_action_triggered.
    connect(menu, &QMenu::triggered, this, &MainPageWnd::slot_action_triggered);
    connect(paramMenu, &QMenu::triggered, this, &MainPageWnd::slot_param_action_triggered);
}

void MainPageWnd::slot_action_triggered(QAction* action) {
    // The software version is a constant and is shown at once; the other two are read through
    // deviceCalls().ask, whose first callback gets the library and whose second shows that
    // callback's result in a box.
    if (action == softwareVersionAction) {
        prompter().messageBox(this, 1, QString::fromLatin1(kSoftwareVersion));
    } else if (action == dllVersionAction) {
        deviceCalls().ask(
            this,
            [](const KvtmApi& api) {
                const char* version = api.GetDllVersion();
                // A null version gives an empty box text.
                return version ? QString::fromUtf8(version) : QString();
            },
            [this](const QString& version) { prompter().messageBox(this, 1, version); });
    } else if (action == firmwareVersionAction) {
        showFirmwareVersion();
    }
}

void MainPageWnd::showFirmwareVersion() {
    deviceCalls().ask(
        this,
        [](const KvtmApi& api) {
            char* version = api.GetFPGAVersion(0, 0);
            // The text is copied into the QString before FreeFPGAString releases the library's
            // string.
            const QString text = version ? QString::fromUtf8(version) : QString();
            api.FreeFPGAString(version);
            return text;
        },
        [this](const QString& version) { prompter().messageBox(this, 1, version); });
}

void MainPageWnd::closeEvent(QCloseEvent* event) {
    // The window goes at once: the run is asked to stop and every thread to
    // end, and nothing here waits on the library (the program joins the
    // threads once the event loop has ended).
    if (stopTimer && runState_ != RunState::Idle && !worker)
        deviceCalls().send([](const KvtmApi& api) { api.StopTask(); });
    // Each magnifier and the sync one are closed along with the window.
    for (Magnifier* magnifier : inst->magnifiers) {
        if (magnifier) magnifier->close();
    }
    if (initDllTimer->isActive()) initDllTimer->stop();
    if (inst->syncMagnifier) inst->syncMagnifier->close();
    requestBackgroundStop();
    // A box or dialog still open is answered as cancelled: the close is not
    // held up by it, and the program ends once the window has gone.
    prompter().dismissOpen();
    QWidget::closeEvent(event);
}

void MainPageWnd::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        // lastWindowState keeps the previous state: SigWinMax comes with each change that leaves
        // the window maximised, and SigWinRestore only when it leaves the maximised state, e.g.
        // maximised to normal; normal to minimised emits neither.
        const int state = int(windowState());
        if (state & Qt::WindowMaximized) {
            emit SigWinMax();
        } else if (lastWindowState & Qt::WindowMaximized) {
            emit SigWinRestore();
        }
        lastWindowState = state;
    }
    QWidget::changeEvent(event);
}

void MainPageWnd::showCoRecordingProgress(int dataEndMs) {
    // spinBoxTotalTimeCo is in seconds: 30 s gives 30000 ms, the total that dataEndMs is measured
    // against.
    const float total = float(ui->spinBoxTotalTimeCo->value()) * 1000.0f;
    const int percent = progressPercent(float(dataEndMs), total).percent;
    ui->progressBarCo->setValue(percent);
    // The status bar follows the main bar only in Live mode.
    if (ui->comboBoxCo->currentIndex() == comode::Live) ui->progressBarCoStatus->setValue(percent);
}

// The count argument is not used.
void MainPageWnd::onUpdateProgressSlot(int elapsedMs, qulonglong, const QString& fileName) {
    const float total = float(ui->spinBoxTotalTimeCo->value()) * 1000.0f;
    const ProgressPercent p = progressPercent(float(elapsedMs), total);
    const int mode = ui->comboBoxCo->currentIndex();
    ui->progressBarCo->setValue(p.percent);
    if (mode == comode::Live) ui->progressBarCoStatus->setValue(p.percent);
    if (p.over && mode == comode::RecordThenAnalyse) {
        ui->progressBarCoStatus->setEnabled(true);
        ui->labelOffStatus->setEnabled(true);
        ui->progressBarCoStatus->setStyleSheet(QString::fromLatin1(kProgressDoneStyle));
    }
    // A non-empty file name is shown and put in the tool tip unless the path is chosen by hand.
    if (!fileName.isEmpty() && !ui->checkBoxCoManual->isChecked()) {
        ui->lineEditShowPathCo->setText(fileName);
        ui->lineEditShowPathCo->setToolTip(fileName);
    }
    // Elapsed time is shown in seconds with one decimal: 12345 ms shows as 12.3.
    ui->ElaseTimeLineEdit->setText(QString::number(elapsedMs / 1000.0, 'f', 1));
}
