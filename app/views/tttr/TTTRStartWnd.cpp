/*
 * Drives the TTTR recording panel. It builds the form, passes folder, name, split and progress
 * handling to a RecordingPanel, and turns the inputs into one task record per instrument record. A
 * start first calls checkBeforeStart, which locks the inputs and marks a run pending. It then
 * calls buildTaskParams, which fills the records and copies that run's inputs into m_run. The
 * progress slot adds the run's first reported data-file name to m_run, and the completion slot
 * unlocks the inputs. The parse button uses m_run, or the current inputs before any run, to find
 * the file and start the parser.
 */
#include "app/views/tttr/TTTRStartWnd.h"

#include <QButtonGroup>
#include <QDir>

#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"
#include "app/core/IniSettings.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/recording/RecordingInputs.h"
#include "app/views/recording/RecordingPanel.h"
#include "app/views/tttr/TTTRStartWndForm.h"
#include "app/views/widgets/QSimpleLed.h"

TTTRStartWnd::TTTRStartWnd(const QList<DevInfo>& records, int* mode, QWidget* parent)
    : QWidget(parent), ui(new Ui::TTTRStartWnd), devInfo(records.value(0)), recordCount(int(records.size())) {
    ui->setupUi(this);
    // The panel is created after setupUi because it takes its widgets from the finished form.
    m_panel =
        std::make_unique<RecordingPanel>(this, RecordingPanel::widgetsByName(this, ui->horizontalLayout_19),
                                         devInfo, "TTTR_PATH", tr("输入文件名，后缀默认为.dat"));
    m_panel->createLed();
    setWindowTitle(tr("TTTR数据采集"));
    // An exclusive group makes the T2 and T3 boxes act as a single choice; the group is owned by
    // this widget.
    QButtonGroup* modes = new QButtonGroup(this);
    modes->setExclusive(true);
    modes->addButton(ui->checkBoxT2);
    modes->addButton(ui->checkBoxT3);
    m_panel->openDeviceSettings();
    applyModelLayout();
    m_panel->loadSavePath();
    // At this point currentMode still holds its initial task::T2, because settings are loaded
    // later; a null mode pointer is skipped.
    if (mode) *mode = currentMode;
    RecordingPanel::centreText(ui->fileSizecomboBox);
    RecordingPanel::centreText(ui->comboBoxCutType);
    m_panel->createSplitTimeSpin();
    connect(m_panel->splitTimeSpin, &SpinBoxOver::editingFinished, this,
            &TTTRStartWnd::onSpinBoxEditFinished);
}

TTTRStartWnd::~TTTRStartWnd() {
    // The panel is released before the form it took its widgets from is deleted.
    m_panel.reset();
    delete ui;
}

void TTTRStartWnd::applyModelLayout() {
    const FamilyFacts& family = familyOf(devInfo.devType);
    const bool boards = family.boardSelectors;
    const bool vn48Like = family.tttrLedLayout;
    if (boards) {
        // Each of the eight boards that the instrument lacks is unchecked and disabled.
        for (int b = 0; b < 8; ++b)
            if (!hasBoard(b)) disableBoard(b);
    } else {
        ui->groupBoxSelBoard->setEnabled(false);
        ui->groupBoxSelBoard->hide();
        ui->labelBoard->hide();
    }
    // Families with the LED layout show the LED widgets; all other families show the event-stop
    // and file-format inputs instead.
    ui->label_5->setVisible(vn48Like);
    ui->widgetLed->setVisible(vn48Like);
    for (QWidget* w :
         {static_cast<QWidget*>(ui->eventStopcheckBox), static_cast<QWidget*>(ui->spinBoxEditEvent),
          static_cast<QWidget*>(ui->SavecheckBoxBin), static_cast<QWidget*>(ui->SavecheckBoxText)}) {
        w->setVisible(!vn48Like);
    }
}

bool TTTRStartWnd::hasBoard(int board) const {
    // A nonzero presentBoards mask is checked board by board; otherwise the first boardCount
    // boards count, e.g. boardCount 3 gives boards 0 to 2.
    return devInfo.presentBoards != 0 ? devInfo.boardPresent(board)
                                      : board >= 0 && board < devInfo.boardCount;
}

void TTTRStartWnd::disableBoard(int board) {
    QCheckBox* box = ui->boardBox(board);
    if (!box) return;
    box->setChecked(false);
    box->setEnabled(false);
}

bool TTTRStartWnd::anyBoardChecked() const {
    for (int b = 0; b < 8; ++b)
        if (ui->boardBox(b)->isChecked()) return true;
    return false;
}

QList<QWidget*> TTTRStartWnd::lockedInputs() const {
    return {ui->checkBoxT2,      ui->checkBoxT3,       ui->lineEditSavePath,   ui->pushButtonSave,
            ui->cutSavecheckBox, ui->fileSizecomboBox, ui->lineEditStatisTime, ui->pushButton};
}

void TTTRStartWnd::lockInputs() {
    for (QWidget* w : lockedInputs()) w->setEnabled(false);
    ui->lineEditThreryTime->clear();
}

void TTTRStartWnd::unlockInputs() {
    for (QWidget* w : lockedInputs()) w->setEnabled(true);
    // A failed run keeps its failure in view.
    if (!m_panel->runFailed()) ui->labelStatus->setText(tr("采集结束"));
}

bool TTTRStartWnd::checkBeforeStart() {
    // The board check runs only after the panel's folder and name check has passed.
    bool ok = m_panel->checkFolderAndName();
    if (ok && !anyBoardChecked()) {
        prompter().warning(this, tr("警告"), tr("请选择要采集的板卡!"));
        ok = false;
    }
    // On failure the inputs are unlocked again so the user can correct them.
    if (!ok) {
        unlockInputs();
        return false;
    }
    lockInputs();
    m_panel->beginRun();
    // Marks that the next buildTaskParams call describes this run.
    m_runPending = true;
    return true;
}

QMap<int, TaskParamInfo>& TTTRStartWnd::buildTaskParams() {
    // Every record gets the same inputs under keys 0 to recordCount-1; keys are overwritten, never
    // removed.
    for (int i = 0; i < recordCount; ++i) {
        TaskParamInfo r;
        r.subIndex = 0;
        r.statTimeSec = static_cast<float>(ui->lineEditStatisTime->value());
        r.taskType = currentMode;
        r.endMode = endMode;
        // An unchecked binary box means text format (2).
        r.fileFormat = ui->SavecheckBoxBin->isChecked() ? 1 : 2;
        r.fileModeFlag = 1;
        // Combo index 0 gives splitUnit 1 and index 1 gives 2, the one-folder-deeper case.
        r.splitUnit = ui->comboBoxCutType->currentIndex() + 1;
        r.splitTimeMs = static_cast<int>(m_panel->splitTimeSpin->value());
        r.manualName = ui->checkBoxAuto->isChecked() ? 1 : 0;
        r.channelCount = 0;
        r.endValue = ui->eventStopcheckBox->isChecked()
                         ? static_cast<std::uint64_t>(ui->spinBoxEditEvent->value())
                         : 0;
        r.channelMask = channelMask;
        r.savePath = ui->lineEditSavePath->text();
        r.splitOn = ui->cutSavecheckBox->isChecked();
        r.splitSizeMB = m_panel->splitSizeMB;
        r.fileName = r.manualName ? ui->lineEditFileName->text() : QString();
        for (int b = 0; b < 8; ++b)
            if (ui->boardBox(b)->isChecked()) r.subList.push_back(b);
        // With no board checked, board 0 is sent as the only sub-board.
        if (r.subList.empty()) r.subList.push_back(0);
        r.snPnText = devInfo.snPnText;
        r.devName = devInfo.devName;
        taskParams[i] = r;
    }
    // The inputs are copied only once per pending run, so later calls leave m_run unchanged.
    // firstFile is cleared so the new run's first reported name is taken.
    if (m_runPending) {
        m_runPending = false;
        m_haveRun = true;
        m_run = currentInputs();
        m_run.savePath = ui->lineEditSavePath->text();
        m_run.firstFile.clear();
    }
    return taskParams;
}

tttrparse::RunRecord TTTRStartWnd::currentInputs() const {
    tttrparse::RunRecord run;
    run.mode = currentMode;
    run.binResolution = binResolution;
    run.fileFormat = ui->SavecheckBoxBin->isChecked() ? 1 : 2;
    run.splitUnit = ui->comboBoxCutType->currentIndex() + 1;
    run.manualName = ui->checkBoxAuto->isChecked();
    run.savePath = m_panel->savePath();
    run.fileName = ui->lineEditFileName->text();
    return run;
}

void TTTRStartWnd::on_checkBoxT2_stateChanged(int state) {
    // The unchecked call is ignored; the exclusive group means the other box's checked call sets
    // the mode.
    if (state != Qt::Checked) return;
    currentMode = task::T2;
    emit MySelTaskType(task::T2);
}

void TTTRStartWnd::on_checkBoxT3_stateChanged(int state) {
    if (state != Qt::Checked) return;
    currentMode = task::T3;
    emit MySelTaskType(task::T3);
}

void TTTRStartWnd::on_cutSavecheckBox_stateChanged(int) { m_panel->splitToggled(); }

void TTTRStartWnd::onUpdateProgressSlot(int elapsedMs, qlonglong collectMs, const QString& fileName) {
    m_panel->showProgress(elapsedMs, collectMs, fileName,
                          static_cast<float>(ui->lineEditStatisTime->value()));
    // Only the first non-empty file name after a run starts is kept; it is the one recordedFile
    // traces back to.
    if (m_haveRun && m_run.firstFile.isEmpty() && !fileName.isEmpty()) m_run.firstFile = fileName;
}

void TTTRStartWnd::onRunFailed(const QString& text, int dataEndMs) { m_panel->showFailure(text, dataEndMs); }

void TTTRStartWnd::onUpdateProcessCompleted(const QString&) {
    // A failed run leaves the progress where it stopped.
    if (!m_panel->runFailed()) ui->progressBar->setValue(100);
    m_panel->askOverflow(this,
                         [](const KvtmApi& api, int* flag) { return api.GetTttrDataOverflow(0, 0, flag); });
    // The panel's maxCollectMs is reset before the inputs are unlocked for the next run.
    m_panel->maxCollectMs = 0;
    unlockInputs();
}

void TTTRStartWnd::on_pushButtonSave_clicked() { m_panel->chooseSaveFolder(); }

void TTTRStartWnd::on_fileSizecomboBox_currentTextChanged(const QString& text) {
    m_panel->splitSizeChanged(text);
}

void TTTRStartWnd::on_pushButton_clicked() { m_panel->openSaveFolder(); }

void TTTRStartWnd::onSpinBoxEditFinished() { m_panel->splitTimeEdited(); }

void TTTRStartWnd::on_lineEditSavePath_textChanged(const QString& text) {
    if (m_panel) m_panel->savePathEdited(text);
}

void TTTRStartWnd::on_lineEditStatisTime_valueChanged(double value) { m_panel->statTimeChanged(value); }

void TTTRStartWnd::on_checkBoxAuto_clicked(bool checked) { m_panel->manualNameClicked(checked); }

void TTTRStartWnd::on_lineEditStatisTime_editingFinished() { m_panel->statTimeEdited(); }

void TTTRStartWnd::on_spinBoxEditEvent_editingFinished() {
    // The typed event count is replaced by its clamped value once editing ends.
    ui->spinBoxEditEvent->setValue(
        static_cast<double>(recording::clampEventCount(ui->spinBoxEditEvent->value())));
}

void TTTRStartWnd::on_SavecheckBoxBin_toggled(bool checked) {
    m_panel->formatToggled(ui->SavecheckBoxText, checked);
}

void TTTRStartWnd::on_SavecheckBoxText_toggled(bool checked) {
    m_panel->formatToggled(ui->SavecheckBoxBin, checked);
}

void TTTRStartWnd::on_timeStopcheckBox_toggled(bool checked) {
    // The two stop boxes always hold opposite states, and endMode is 0 for time and 1 for events.
    // Setting the other box runs its own slot, which sets the same endMode.
    ui->eventStopcheckBox->setChecked(!checked);
    endMode = checked ? 0 : 1;
}

void TTTRStartWnd::on_eventStopcheckBox_toggled(bool checked) {
    ui->timeStopcheckBox->setChecked(!checked);
    endMode = checked ? 1 : 0;
}

void TTTRStartWnd::on_pushButtonParse_clicked() {
    // Text files cannot be parsed, so the button does nothing while the text format is checked.
    if (ui->SavecheckBoxText->isChecked()) return;
    // After a run, the run's own inputs are used even if the form has changed since.
    const tttrparse::RunRecord run = m_haveRun ? m_run : currentInputs();
    if (run.fileFormat == 2) return;
    const QString file = tttrparse::recordedFile(run);
    if (file.isEmpty()) {
        prompter().warning(this, tr("警告"), tr("数据文件不存在,无法解析!"));
        return;
    }
    const QString program = parserProgramPath();
    if (program.isEmpty()) {
        prompter().warning(this, tr("警告"), tr("未找到解析程序Tagsift!"));
        return;
    }
    // The parser receives the file in native separators, then the mode, resolution and family
    // arguments.
    QStringList arguments{QDir::toNativeSeparators(file)};
    arguments += tttrparse::modeArguments(run.mode, devInfo.devType, run.binResolution);
    if (!programLauncher().startDetached(program, arguments))
        prompter().warning(this, tr("警告"), tr("解析程序启动失败!"));
}

void TTTRStartWnd::on_comboBoxCutType_activated(int index) { m_panel->splitKindChosen(index); }

void TTTRStartWnd::loadSettings(IniSettings* settings) {
    if (!settings) return;
    const QString group = QStringLiteral("TTTRParam/");
    if (familyOf(devInfo.devType).boardSelectors) {
        // All boxes are cleared first; an instrument reporting no board count gets all eight boxes
        // checked.
        for (int b = 0; b < 8; ++b) ui->boardBox(b)->setChecked(false);
        if (devInfo.boardCount <= 0) {
            for (int b = 0; b < 8; ++b) ui->boardBox(b)->setChecked(true);
        } else {
            // A board of the instrument is checked exactly when its key was
            // written (the save writes one key per checked board).
            for (int b = 0; b < 8; ++b)
                ui->boardBox(b)->setChecked(hasBoard(b) &&
                                            settings->contains(group + QStringLiteral("BRD_%1").arg(b)));
        }
    }
    // Any stored mode other than T2 selects T3.
    if (readIniInt(settings, group + QStringLiteral("TTTR_RUNMODE")) == task::T2) {
        ui->checkBoxT2->setChecked(true);
    } else {
        ui->checkBoxT3->setChecked(true);
    }
    ui->lineEditSavePath->setText(readIniString(settings, group + QStringLiteral("TTTR_PATH")));
    ui->checkBoxAuto->setChecked(readIniInt(settings, group + QStringLiteral("TTTR_AUTO_NAME")) != 0);
    ui->lineEditFileName->setText(readIniString(settings, group + QStringLiteral("TTTR_FILENAME")));
    // A VN48 records binary only: its format boxes are hidden and stay at binary.
    const bool formatShown = !familyOf(devInfo.devType).tttrLedLayout;
    // A saved format is restored only when its key exists and the format boxes are shown.
    if (formatShown && settings->contains(group + QStringLiteral("TTTR_SAVE_MODE")))
        m_panel->restoreSaveMode(readIniInt(settings, group + QStringLiteral("TTTR_SAVE_MODE")));
    ui->cutSavecheckBox->setChecked(readIniBool(settings, group + QStringLiteral("TTTR_CUT")));
    m_panel->restoreSplitSize(readIniInt(settings, group + QStringLiteral("TTTR_CUT_SIZE")));
    // Stored times and event counts are clamped before they reach the inputs.
    ui->lineEditStatisTime->setValue(recording::clampStatTime(
        static_cast<float>(readIniDouble(settings, group + QStringLiteral("TTTR_TIMES")))));
    ui->spinBoxEditEvent->setValue(static_cast<double>(recording::clampEventCount(
        static_cast<double>(readIniULongLong(settings, group + QStringLiteral("TTTR_EVENTS"))))));
}
