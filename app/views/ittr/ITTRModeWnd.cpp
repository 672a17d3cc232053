/*
 * Drives the ITTR acquisition panel by joining the generated form to a RecordingPanel. The
 * RecordingPanel handles the shared recording work: save folder, naming, format, splitting,
 * overflow LED, progress and failure display. The window itself keeps the statistics mode, the
 * stop mode and the channel mask. The mode and stop check boxes sit in exclusive button groups,
 * and their state slots set currentMode and endMode. A start runs checkBeforeStart, then
 * buildTaskParams turns the form into one TaskParamInfo per instrument record. Progress, failure
 * and completion slots forward to the panel, completion unlocks the inputs, and loadSettings
 * restores group ITTRParam through the same clamps that edits use.
 */
#include "app/views/ittr/ITTRModeWnd.h"

#include <QButtonGroup>
#include <cmath>

#include "app/core/DeviceCalls.h"
#include "app/core/IniSettings.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/recording/RecordingInputs.h"
#include "app/views/recording/RecordingPanel.h"

// records.value(0) yields a default DevInfo for an empty list; recordCount is then 0 and
// buildTaskParams produces no records.
ITTRModeWnd::ITTRModeWnd(const QList<DevInfo>& records, QWidget* parent)
    : QWidget(parent), ui(new Ui::ITTRModeWnd), devInfo(records.value(0)), recordCount(int(records.size())) {
    ui->setupUi(this);
    setWindowTitle(tr("ITTR数据采集"));
    // The panel receives widgets looked up by object name under this window, plus the split-size
    // row horizontalLayout_18, and the same "ITTR_PATH" name that loadSettings reads under
    // ITTRParam.
    m_panel =
        std::make_unique<RecordingPanel>(this, RecordingPanel::widgetsByName(this, ui->horizontalLayout_18),
                                         devInfo, "ITTR_PATH", tr("请输入文件名，后缀默认为.dat"));
    m_panel->createLed();
    // QButtonGroup is exclusive by default, so checking one box unchecks its partner; that is why
    // the state slots act only on Qt::Checked.
    QButtonGroup* modes = new QButtonGroup(this);
    modes->addButton(ui->checkBoxMarker);
    modes->addButton(ui->checkBoxTime);
    QButtonGroup* stops = new QButtonGroup(this);
    stops->addButton(ui->timeStopcheckBox);
    stops->addButton(ui->cycleStopcheckBox);
    m_panel->openDeviceSettings();
    // The overflow LED row is shown only for device families whose ittrLed flag is set.
    const bool led = familyOf(devInfo.devType).ittrLed;
    ui->labelLed->setVisible(led);
    ui->widgetLed->setVisible(led);
    m_panel->loadSavePath();
    RecordingPanel::centreText(ui->fileSizecomboBox);
    m_panel->createSplitTimeSpin();
    // The split-time spin is created by the panel after setupUi has already run
    // connectSlotsByName, so it has to be connected by hand.
    connect(m_panel->splitTimeSpin, &SpinBoxOver::editingFinished, this, &ITTRModeWnd::onSpinBoxEditFinished);
}

ITTRModeWnd::~ITTRModeWnd() {
    // The panel goes first, while the form widgets it refers to still exist;
    // on_lineEditSavePath_textChanged checks m_panel because it is null before creation and after
    // this reset.
    m_panel.reset();
    delete ui;
}

QList<QWidget*> ITTRModeWnd::lockedInputs() const {
    return {ui->checkBoxTime,      ui->checkBoxMarker,   ui->lineEditSavePath,   ui->pushButtonSave,
            ui->cutSavecheckBox,   ui->fileSizecomboBox, ui->lineEditStatisTime, ui->timeStopcheckBox,
            ui->cycleStopcheckBox, ui->spinBoxEditEvent, ui->spinBoxCycleTime,   ui->pushButton};
}

void ITTRModeWnd::lockInputs() {
    for (QWidget* w : lockedInputs()) w->setEnabled(false);
    // The collection-time display is cleared at each start.
    ui->lineEditThreryTime->clear();
}

void ITTRModeWnd::unlockInputs() {
    // This re-enables the period spin unconditionally, so the next line must correct it for marker
    // mode.
    for (QWidget* w : lockedInputs()) w->setEnabled(true);
    // The period means nothing while the marker cuts the periods.
    ui->spinBoxCycleTime->setEnabled(currentMode != task::IttrMarker);
}

bool ITTRModeWnd::checkBeforeStart() {
    if (!m_panel->checkFolderAndName()) {
        unlockInputs();
        return false;
    }
    // Inputs are locked before the run begins, so the form cannot change while the task records
    // are read from it.
    lockInputs();
    m_panel->beginRun();
    return true;
}

QMap<int, TaskParamInfo>& ITTRModeWnd::buildTaskParams() {
    // Every record receives the same form values; only the map key, 0 to recordCount-1, differs.
    for (int i = 0; i < recordCount; ++i) {
        TaskParamInfo r;
        r.statTimeSec = static_cast<float>(ui->lineEditStatisTime->value());
        r.taskType = currentMode;
        r.endMode = endMode;
        // A checked binary box gives format 1; anything else gives 2.
        r.fileFormat = ui->SavecheckBoxBin->isChecked() ? 1 : 2;
        r.fileModeFlag = 1;
        // Negative counts are raised to 0 before the unsigned conversion.
        r.endValue = static_cast<std::uint64_t>(std::max(0.0, ui->spinBoxEditEvent->value()));
        r.channelMask = channelMask;
        const double period = ui->spinBoxCycleTime->value();
        r.ittrIntervalUs = recording::recordPeriodUs(period, r.statTimeSec);
        // When the derived interval differs from the truncated period, the spin is updated to show
        // the value actually sent; for example, 1000.7 truncates to 1000, and if recordPeriodUs
        // also gives 1000 nothing changes.
        if (r.ittrIntervalUs != std::trunc(period)) ui->spinBoxCycleTime->setValue(r.ittrIntervalUs);
        // A checked checkBoxAuto means a typed name is used; otherwise the name is left empty.
        r.manualName = ui->checkBoxAuto->isChecked() ? 1 : 0;
        r.fileName = r.manualName ? ui->lineEditFileName->text() : QString();
        r.savePath = ui->lineEditSavePath->text();
        r.splitOn = ui->cutSavecheckBox->isChecked();
        // Split-kind index 0 maps to unit 1, and index 1 maps to unit 2.
        r.splitUnit = ui->comboBoxCutType->currentIndex() + 1;
        r.splitSizeMB = m_panel->splitSizeMB;
        r.splitTimeMs = static_cast<int>(m_panel->splitTimeSpin->value());
        r.snPnText = devInfo.snPnText;
        r.devName = devInfo.devName;
        taskParams[i] = r;
    }
    return taskParams;
}

float ITTRModeWnd::targetSeconds() const {
    if (ui->timeStopcheckBox->isChecked()) return static_cast<float>(ui->lineEditStatisTime->value());
    if (ui->cycleStopcheckBox->isChecked()) {
        // Example: 100 periods of 1000 µs gives 100 × 1000 / 1e6 = 0.1 s; with neither stop box
        // checked, the result is 0.
        return static_cast<float>(ui->spinBoxEditEvent->value()) *
               static_cast<float>(ui->spinBoxCycleTime->value()) / 1000000.0f;
    }
    return 0.0f;
}

void ITTRModeWnd::onUpdateProgressSlot(int elapsedMs, qlonglong collectMs, const QString& fileName) {
    m_panel->showProgress(elapsedMs, collectMs, fileName, targetSeconds());
}

void ITTRModeWnd::onRunFailed(const QString& text, int dataEndMs) { m_panel->showFailure(text, dataEndMs); }

void ITTRModeWnd::onUpdateProcessCompleted(const QString&) {
    // A failed run keeps its failure and leaves the progress where it stopped.
    if (!m_panel->runFailed()) {
        ui->progressBar->setValue(100);
        ui->labelStatus->setText(tr("采集结束!"));
    }
    unlockInputs();
    // The panel asks about overflow through the ITTR-specific API call passed in as a lambda.
    m_panel->askOverflow(this,
                         [](const KvtmApi& api, int* flag) { return api.GetIttrDataOverflow(0, 0, flag); });
}

void ITTRModeWnd::on_checkBoxTime_stateChanged(int state) {
    if (state != Qt::Checked) return;
    currentMode = task::IttrTime;
    ui->spinBoxCycleTime->setEnabled(true);
}

void ITTRModeWnd::on_checkBoxMarker_stateChanged(int state) {
    if (state != Qt::Checked) return;
    currentMode = task::IttrMarker;
    // Marker mode disables the period, matching unlockInputs.
    ui->spinBoxCycleTime->setEnabled(false);
}

void ITTRModeWnd::on_timeStopcheckBox_stateChanged(int state) {
    // endMode 0 means stop by time and 1 means stop by period count; buildTaskParams copies this
    // value as is.
    if (state == Qt::Checked) endMode = 0;
}

void ITTRModeWnd::on_cycleStopcheckBox_stateChanged(int state) {
    if (state == Qt::Checked) endMode = 1;
}

void ITTRModeWnd::on_cutSavecheckBox_stateChanged(int) { m_panel->splitToggled(); }

void ITTRModeWnd::on_fileSizecomboBox_currentTextChanged(const QString& text) {
    m_panel->splitSizeChanged(text);
}

void ITTRModeWnd::on_comboBoxCutType_activated(int index) { m_panel->splitKindChosen(index); }

void ITTRModeWnd::on_lineEditStatisTime_valueChanged(double value) { m_panel->statTimeChanged(value); }

void ITTRModeWnd::on_lineEditStatisTime_editingFinished() { m_panel->statTimeEdited(); }

void ITTRModeWnd::on_spinBoxEditEvent_editingFinished() {
    // Finishing an edit replaces the typed count with its clamped value.
    ui->spinBoxEditEvent->setValue(
        static_cast<double>(recording::clampCycleCount(ui->spinBoxEditEvent->value())));
}

void ITTRModeWnd::on_spinBoxCycleTime_editingFinished() {
    ui->spinBoxCycleTime->setValue(
        static_cast<double>(recording::clampPeriodUs(ui->spinBoxCycleTime->value())));
}

// Each format box hands the panel the opposite box so the two can be kept paired.
void ITTRModeWnd::on_SavecheckBoxBin_toggled(bool on) { m_panel->formatToggled(ui->SavecheckBoxText, on); }

void ITTRModeWnd::on_SavecheckBoxText_toggled(bool on) { m_panel->formatToggled(ui->SavecheckBoxBin, on); }

void ITTRModeWnd::on_checkBoxAuto_clicked(bool on) { m_panel->manualNameClicked(on); }

void ITTRModeWnd::on_pushButtonSave_clicked() { m_panel->chooseSaveFolder(); }

void ITTRModeWnd::on_lineEditSavePath_textChanged(const QString& text) {
    if (m_panel) m_panel->savePathEdited(text);
}

void ITTRModeWnd::on_pushButton_clicked() { m_panel->openSaveFolder(); }

void ITTRModeWnd::onSpinBoxEditFinished() { m_panel->splitTimeEdited(); }

void ITTRModeWnd::loadSettings(IniSettings* settings) {
    if (!settings) return;
    // Every key is prefixed with "ITTRParam/".
    auto key = [](const char* name) { return QStringLiteral("ITTRParam/") + QLatin1String(name); };
    // Any stored run mode other than IttrTime selects marker mode.
    if (readIniInt(settings, key("ITTR_RUNMODE")) == task::IttrTime) {
        ui->checkBoxTime->setChecked(true);
    } else {
        ui->checkBoxMarker->setChecked(true);
    }
    ui->lineEditSavePath->setText(readIniString(settings, key("ITTR_PATH")));
    ui->checkBoxAuto->setChecked(readIniInt(settings, key("ITTR_AUTO_NAME")) != 0);
    ui->lineEditFileName->setText(readIniString(settings, key("ITTR_FILENAME")));
    // Save mode is restored only when the key is present; otherwise the form's binary default
    // stays.
    if (settings->contains(key("ITTR_SAVE_MODE")))
        m_panel->restoreSaveMode(readIniInt(settings, key("ITTR_SAVE_MODE")));
    ui->cutSavecheckBox->setChecked(readIniBool(settings, key("ITTR_CUT")));
    m_panel->restoreSplitSize(readIniInt(settings, key("ITTR_CUT_SIZE")));
    // Stored numbers pass through the same clamps as manual edits, and the period is truncated to
    // whole microseconds first.
    ui->lineEditStatisTime->setValue(
        recording::clampStatTime(static_cast<float>(readIniDouble(settings, key("ITTR_TIMES")))));
    ui->spinBoxEditEvent->setValue(static_cast<double>(
        recording::clampCycleCount(static_cast<double>(readIniULongLong(settings, key("ITTR_EVENTS"))))));
    ui->spinBoxCycleTime->setValue(static_cast<double>(
        recording::clampPeriodUs(std::trunc(readIniDouble(settings, key("ITTR_CYCLE"))))));
}
