// The window built for the connected model: the device record, the mode
// windows, the tab pages, the model's panels, and what a tab switch shows,
// hides and sends to the instrument.
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/core/TaskTypes.h"
#include "app/views/widgets/Magnifier.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/FormStyles.h"
#include "app/window/form/MainPageWndForm.h"
#include "app/window/rules/TabPlan.h"

namespace {

void setShown(std::initializer_list<QWidget*> widgets, bool shown) {
    for (QWidget* w : widgets)
        if (w) w->setVisible(shown);
}

// Every stop board of every record, then the set-up's value 1000 us.
constexpr unsigned kPulseCycleUs = 1000;

void sendPulseCycle(unsigned dev, unsigned board) {
    deviceCalls().send([dev, board](const KvtmApi& api) { api.SetPulseCycle(dev, board, kPulseCycleUs); });
}

}  // namespace

rules::TabPlan MainPageWnd::tabPages() const {
    return rules::tabPlan(familyOf(inst->devInfo.devType).ittrTab);
}

int MainPageWnd::coincidenceTab() const { return tabPages().coincidence; }

int MainPageWnd::countMonitorTab() const { return tabPages().countMonitor; }

int MainPageWnd::taskTypeFromTab() const {
    std::optional<int> tttrRun, ittrRun;
    if (inst->tttrStartWnd) tttrRun = inst->tttrStartWnd->runMode();
    if (inst->ittrModeWnd) ittrRun = inst->ittrModeWnd->runMode();
    return rules::taskTypeOfTab(tabPages(), ui->tabWidget->currentIndex(), tttrRun, ittrRun);
}

void MainPageWnd::setupForDevice() {
    setCountWidgetsVisible(true);
    if (!inst->takeRecords(devInfoList)) {
        // Keeps the text; the next good link check reads the identity again.
        ui->labelStatus->setStyleSheet(formstyle::statusLabel(formstyle::kStatusRed));
        connected = false;
        return;
    }
    inst->deviceSetUp = true;
    createModeWindows();

    const int type = inst->devInfo.devType;
    const FamilyFacts& family = familyOf(type);
    // A code without a row keeps every control of the form's own layout.
    const bool known = isKnownModel(type);
    modelLabel->setText(modelTitle(type));

    // The pages of the model. Removing the pages reports no tab; adding the
    // first one selects tab 0 (one pulse-cycle write).
    QTabWidget* tabs = ui->tabWidget;
    {
        const QSignalBlocker quiet(tabs);
        while (tabs->count() > 0) tabs->removeTab(0);
    }
    if (!inst->coTabPage) inst->coTabPage = new QGroupBox;
    tabs->addTab(inst->devParamWnd, tr("设备参数"));
    tabs->addTab(inst->t1ShowCurve, tr("直方图(T1)"));
    tabs->addTab(inst->tttrStartWnd, tr("时间标签(TTTR)"));
    if (family.ittrTab) tabs->addTab(inst->ittrModeWnd, tr("强度标签(ITTR)"));
    tabs->addTab(inst->coTabPage, tr("符合模式"));
    tabs->addTab(inst->strengthMonitor, tr("计数监测"));
    tabs->setStyleSheet(formstyle::tabsFor(tabs->count()));

    // The first look follows the instrument's answer.
    const unsigned dev = unsigned(inst->devInfo.devIndex);
    const int generation = instrumentGeneration;
    deviceCalls().ask(
        this, [dev](const KvtmApi& api) { return api.DevConnected(dev); },
        [this, type, generation](bool answer) {
            if (generation != instrumentGeneration) return;
            connected = answer;
            setStatus(modelDisplayName(type, false) + (connected ? tr("设备已连接") : tr("设备已掉线")),
                      connected ? formstyle::kStatusGreen : formstyle::kStatusRed);
        });
    ui->BtnMenu->setEnabled(true);

    if (family.gateAndWindowBack) {
        ui->checkBoxSync->hide();
    } else if (known) {
        ui->spinBoxTotalBin->setEnabled(false);
        ui->spinBoxWinBack->setEnabled(false);
        setShown({ui->spinBoxWinBack, ui->labelWinBack, ui->widget_gate}, false);
        ui->widgetBaseParam->setFixedHeight(125);
        if (modelOf(type).syncIsChannel) {
            ui->labelSync->setText(tr("Sync(CH1)计数:"));
            ui->checkBoxSync->show();
            ui->delayLabels[0]->setText(tr("CH2延时"));
        } else {
            ui->checkBoxSync->hide();
        }
    }
    if (known && (!family.boardSelectors || inst->devInfo.boardCount <= 1)) {
        setShown({ui->labelBoard, ui->widgetBoard, ui->comboBoxBoard, ui->comboBoxBoard_1, ui->labelT1ChlSel,
                  ui->widgetT1ChlSel},
                 false);
        for (QWidget* strip : {ui->widgetStopRate_2, ui->widgetStopRate}) {
            strip->setGeometry(strip->geometry().translated(0, 30));
            strip->setFixedHeight(50);
        }
        setShown({ui->labelOpenFile, ui->pushButtonOpenFileCo}, false);
    }
    if (family.boardSelectors) {
        ui->SpinBoxGateWidth->setEnabled(false);
        ui->spinBoxGateDelay->setEnabled(false);
        ui->labelDevName->hide();
        inst->keep(connect(ui->comboBoxBoard, SIGNAL(clicked(bool)), this, SLOT(onSlotComboBoxBoard(bool)),
                           Qt::UniqueConnection));
        inst->keep(connect(ui->comboBoxBoard_1, SIGNAL(clicked(bool)), this,
                           SLOT(onSlotComboBoxBoard_1(bool)), Qt::UniqueConnection));
        for (auto& board : inst->channelChecked)
            for (int& checked : board) checked = 1;
    }
    setShown({ui->labelCoDataType, ui->comboBoxCoDateType, ui->labelCoFreq, ui->spinBoxCoFreq,
              ui->comboBoxCoFreq, ui->groupBoxLocalFileTime},
             false);

    ui->labelDevName->setText(inst->devInfo.snPnText);

    // One row per channel shown (the rows of two boards on a VN3820 with two
    // or more) and the sync-mapping row, before the first count display.
    ui->widgetStopChl->setFixedHeight((inst->devInfo.shownChannelRows() + 1) * 33);
    buildChannelGrid(inst->devInfo);
    showDelayRows(false);
    ui->widgetDelay->setFixedHeight(50);
    setSyncMapRow(task::Idle, false);
    ui->spinBoxTotalBin->setDecimals(0);
    ui->spinBoxWinBack->setDecimals(0);

    if (!inst->coPlot) {
        buildCoPage();
        buildCoBarChart();
    }
}

void MainPageWnd::setUpInstrument(const std::function<void()>& then) {
    readIdentity([this, then] {
        setupForDevice();
        if (!inst->deviceSetUp) return then();
        applyModelSettings();
        openDeviceSettings([this, then] {
            restoreSettings();
            then();
        });
    });
}

void MainPageWnd::forgetInstrument() {
    closeChannelMagnifiers();
    // The session of the instrument ends: what was built for it goes and the
    // form is as it found it. No answer asked for it is shown, and the next
    // one is set up as at the first connection. The new session is in place
    // before the old one goes, so a slot its end sets off finds one.
    ++instrumentGeneration;
    devInfoList.clear();
    inst = std::make_unique<InstrumentSession>(ui);
}

void MainPageWnd::createModeWindows() {
    if (!inst->t1ShowCurve) inst->t1ShowCurve = new T1ShowCurve(inst->devInfo);
    if (!inst->devParamWnd) {
        inst->devParamWnd = new DevParamWnd(inst->devInfo);
        connect(this, &MainPageWnd::SigWinMax, inst->devParamWnd, &DevParamWnd::onSlotWinMax);
        connect(this, &MainPageWnd::SigWinRestore, inst->devParamWnd, &DevParamWnd::onSlotWinRestore);
    }
    if (!inst->tttrStartWnd) {
        inst->tttrStartWnd = new TTTRStartWnd(inst->records, &inst->tttrMode);
        inst->tttrStartWnd->setBinResolution(ui->comboBoxRes->currentText().toInt());
        connect(inst->tttrStartWnd, &TTTRStartWnd::MySelTaskType, this, &MainPageWnd::UpdateRes);
    }
    if (!inst->ittrModeWnd) inst->ittrModeWnd = new ITTRModeWnd(inst->records);
    if (!inst->strengthMonitor) {
        inst->strengthMonitor = new StrengthMonitor(inst->records);
        connect(inst->strengthMonitor, &StrengthMonitor::InstrumentLost, this,
                &MainPageWnd::onCountMonitorLost);
    }
}

// SetPulseCycle(device, board, 1000) for every present board of every
// record, each record followed by perRecord (when given).
void MainPageWnd::pulseLoop(const std::function<void(const DevInfo&)>& perRecord) {
    for (const DevInfo& record : inst->records) {
        for (int board : record.presentBoardList())
            sendPulseCycle(unsigned(record.devIndex), unsigned(board));
        if (perRecord) perRecord(record);
    }
}

void MainPageWnd::on_tabWidget_currentChanged(int index) {
    if (index < 0) return;
    applyTabLayout(index);
}

// What every page's part of a tab switch asks about the model.
struct MainPageWnd::TabContext {
    bool vn48;
    bool rq;
    bool vn3820;
    // Before the set-up the pages are the form's own and nothing is sent.
    bool sends;
};

// Each page hides before it shows, so that the window's minimum never holds
// the title column and the left panel at once (the window would grow to it
// and stay there).
void MainPageWnd::applyTabLayout(int index) {
    const int type = inst->devInfo.devType;
    const bool sends = inst->deviceSetUp;
    const ModelFamily family = modelOf(type).family;
    const TabContext ctx{family == ModelFamily::Vn48, family == ModelFamily::Rq50x0,
                         family == ModelFamily::Vn3820, sends};
    const rules::TabPlan tabs = tabPages();
    if (index == tabs.devParams) return layoutDevParamTab(ctx);
    if (index == tabs.t1) return layoutT1Tab(ctx);
    if (index == tabs.tttr) return layoutTttrTab(ctx);
    if (index == tabs.ittr) return layoutIttrTab(ctx);
    if (index == tabs.coincidence) return layoutCoincidenceTab(ctx);
    if (index == tabs.countMonitor) return layoutCountMonitorTab(ctx);
}

// The device-parameter page: the title column instead of the left panel.
void MainPageWnd::layoutDevParamTab(const TabContext& ctx) {
    Ui::MainPageWnd* f = ui;
    setShown({f->widgetPuclicParam, f->pushButtonStart, f->progressBarT1}, false);
    titlePanel->show();
    setSyncMapRow(task::T1, false);
    f->comboBoxBoard_1->setEnabled(true);
    if (ctx.sends && !firstDevParamVisit) sendPulseCycle(0, 0);
    firstDevParamVisit = false;
    if (ctx.vn48 || ctx.rq) refillBinResolutionCombo();
}

// The T1 page: the whole left panel, the T1 bin count and y range.
void MainPageWnd::layoutT1Tab(const TabContext& ctx) {
    Ui::MainPageWnd* f = ui;
    setShown({titlePanel, f->WidgetCo, f->widgetCount}, false);
    if (ctx.rq || ctx.vn3820) f->widget_gate->hide();
    setShown({f->widgetPuclicParam, f->widgetSaveFile, f->widget_x, f->widget_y, f->widgetBaseParam,
              f->widgetT1Stop, f->widgetDelay, f->labelTotalBin, f->spinBoxTotalBin, f->pushButtonStart,
              f->progressBarT1},
             true);
    if (yAxisExpanded) setShown({f->radioButtonLin, f->radioButtonLog}, true);
    if (ctx.vn48) setShown({f->spinBoxWinBack, f->labelWinBack, f->widget_gate}, true);
    f->comboBoxRes->setEnabled(true);
    f->comboBoxBoard_1->setEnabled(true);
    f->widgetBaseParam->setFixedHeight(ctx.vn48 ? 140 : 125);
    f->spinBoxTotalBin->setEnabled(ctx.vn48);
    f->spinBoxTotalBin->setValue(inst->totalBins);
    f->labelTotalBin->setText(tr("bin总数(T1)"));
    setSyncMapRow(task::T1, false);
    if (yAxisExpanded) showYRangeRows(true);
    fitLeftPanelHeight();
    f->comboBoxRes->setCurrentIndex(inst->binResIndex);
    f->spinBoxYMax->setValue(double(t1YMax));
    f->spinBoxYMin->setValue(double(t1YMin));
    if (inst->t1ShowCurve) inst->t1ShowCurve->setYRange(t1YMin, t1YMax);
    if (ctx.sends) {
        pulseLoop();
        sendPulseCycle(0, 0);
    }
    if (ctx.vn3820) setChannelGridEnabled(true);
    refillBinResolutionCombo();
}

// The ITTR page: the title column, the start button and the gate.
void MainPageWnd::layoutIttrTab(const TabContext&) {
    Ui::MainPageWnd* f = ui;
    setShown({f->widgetPuclicParam, f->widgetSaveFile, f->widget_x, f->widget_y, f->widgetCount,
              f->progressBarT1, f->WidgetCo},
             false);
    setShown({titlePanel, f->pushButtonStart, f->widget_gate}, true);
    for (const DevInfo& record : inst->records) {
        if (record.channelCount == 1) {
            setSyncMapRow(task::IttrTime, false);
        } else {
            setSyncMapRow(task::IttrMarker, true);
        }
    }
    f->comboBoxBoard_1->setEnabled(true);
    refillBinResolutionCombo();
}

// The TTTR page: T2 without resolution and bin rows, T3 with them.
void MainPageWnd::layoutTttrTab(const TabContext& ctx) {
    Ui::MainPageWnd* f = ui;
    setShown({titlePanel, f->widgetSaveFile, f->widget_x, f->widget_y, f->widgetT1Stop, f->widgetCount,
              f->progressBarT1, f->WidgetCo},
             false);
    setShown({f->widgetPuclicParam, f->widgetBaseParam, f->widgetDelay, f->pushButtonStart}, true);
    if (inst->tttrMode == task::T2 || ctx.rq) {
        f->comboBoxRes->setCurrentIndex(0);
        f->comboBoxRes->setEnabled(false);
        setShown({f->spinBoxWinBack, f->labelWinBack, f->labelTotalBin, f->spinBoxTotalBin}, false);
        f->widgetBaseParam->setFixedHeight(72);
        showPanelScrollBar(false);
        f->scrollAreaWidgetContents->setFixedHeight(750);
        if (ctx.vn48 || ctx.rq) f->widget_gate->hide();
    } else {
        if (ctx.vn48) f->widget_gate->show();
        const bool tall =
            modelOf(inst->devInfo.devType).tallPanels || (ctx.vn3820 && inst->devInfo.boardCount > 1);
        showPanelScrollBar(tall);
        f->scrollAreaWidgetContents->setFixedHeight(tall ? 880 : 750);
        f->comboBoxRes->setEnabled(true);
        f->widgetBaseParam->setFixedHeight(ctx.vn3820 ? 125 : 140);
        f->labelTotalBin->setText(tr("bin总数(T3)"));
    }
    f->spinBoxTotalBin->setValue(32768);
    f->spinBoxTotalBin->setEnabled(false);
    f->comboBoxBoard_1->setEnabled(true);
    if (ctx.sends) {
        pulseLoop([this](const DevInfo& record) {
            if (record.channelCount == 1 || inst->tttrMode == task::T3) {
                setSyncMapRow(task::T3, false);
            } else {
                setSyncMapRow(task::T2, true);
            }
        });
        sendPulseCycle(0, 0);
    }
    if (ctx.vn3820) setChannelGridEnabled(false);
    refillBinResolutionCombo();
}

// The count-monitor page: the count section and the y range.
void MainPageWnd::layoutCountMonitorTab(const TabContext& ctx) {
    Ui::MainPageWnd* f = ui;
    setShown({titlePanel, f->widgetSaveFile, f->widget_x, f->widgetBaseParam, f->widgetT1Stop, f->widget_gate,
              f->widgetDelay, f->progressBarT1, f->WidgetCo, f->radioButtonLin, f->radioButtonLog},
             false);
    setShown({f->widgetPuclicParam, f->widgetCount, f->widget_y, f->pushButtonStart}, true);
    f->comboBoxBoard_1->setEnabled(true);
    if (yAxisExpanded) showYRangeRows(true);
    f->widgetCount->setFixedHeight(countExpanded ? 122 : 50);
    if (ctx.vn3820) {
        showCountRows(countExpanded);
        fitLeftPanelHeight();
    }
    showPanelScrollBar(false);
    f->scrollAreaWidgetContents->setFixedHeight(ctx.vn3820 ? 700 : 750);
    setSyncMapRow(task::T1, false);
    f->spinBoxYMax->setValue(double(countYMax));
    f->spinBoxYMin->setValue(double(countYMin));
    if (inst->strengthMonitor) inst->strengthMonitor->setYRange(countYMin, countYMax, false);
    if (ctx.sends) {
        pulseLoop();
        sendPulseCycle(0, 0);
    }
    if (ctx.vn3820) setChannelGridEnabled(true);
}

// The coincidence page: its section, the delays or the local file's rows.
void MainPageWnd::layoutCoincidenceTab(const TabContext& ctx) {
    Ui::MainPageWnd* f = ui;
    setShown({titlePanel, f->widgetSaveFile, f->widget_x, f->widget_y, f->widgetT1Stop, f->widgetCount,
              f->progressBarT1},
             false);
    if (ctx.vn48 || ctx.rq) f->widget_gate->hide();
    setShown({f->widgetPuclicParam, f->WidgetCo, f->pushButtonStart}, true);
    showCoRows(true);
    if (f->comboBoxCo->currentIndex() != comode::LocalFile) {
        f->widgetBaseParam->hide();
        f->widgetDelay->show();
        showPanelScrollBar(true);
        f->scrollAreaWidgetContents->setFixedHeight(modelOf(inst->devInfo.devType).tallPanels ? 1330 : 1030);
        f->WidgetCo->setFixedHeight(600);
        if (ctx.vn3820) setShown({f->labelOpenFile, f->pushButtonOpenFileCo}, false);
    } else {
        f->widgetBaseParam->show();
        f->widgetBaseParam->setFixedHeight(70);
        f->comboBoxRes->setEnabled(true);
        f->widgetDelay->hide();
        showPanelScrollBar(false);
        f->scrollAreaWidgetContents->setFixedHeight(800);
        setShown({f->labelTotalBin, f->spinBoxTotalBin, f->labelWinBack, f->spinBoxWinBack}, false);
    }
    f->comboBoxBoard_1->setCurrentIndex(8);
    f->comboBoxBoard_1->setEnabled(false);
    if (ctx.sends) {
        const auto mapSync = [this](const DevInfo&) { setSyncMapRow(task::Coincidence, true); };
        if (ctx.vn3820) {
            pulseLoop(mapSync);
            on_comboBoxBoard_1_activated(0);
            on_comboBoxBoard_activated(0);
        } else {
            pulseLoop();
            pulseLoop(mapSync);
        }
        sendPulseCycle(0, 0);
    }
    if (ctx.vn3820) setChannelGridEnabled(false);
    refillBinResolutionCombo();
}
