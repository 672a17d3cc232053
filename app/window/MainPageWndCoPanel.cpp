// The coincidence section of the left panel: the mode (online, record then
// analyse, local file) and what each mode shows, the local data file and its
// data type, the save folder, and the small fields with their limits.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <initializer_list>

#include "app/core/AppServices.h"
#include "app/core/TaskTypes.h"
#include "app/window/MainPageWnd.h"
#include "app/window/PanelLimits.h"
#include "app/window/form/FormStyles.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

void setShown(std::initializer_list<QWidget*> widgets, bool shown) {
    for (QWidget* w : widgets) w->setVisible(shown);
}

// The frame of the analysis progress bar: green while it counts, grey while
// a record-then-analyse run is still recording.
QString statusFrame(bool active) {
    return QStringLiteral("border-color: %1; border-radius: 5px; border-style: solid; border-width: 1px;")
        .arg(active ? QStringLiteral("rgba(0, 176, 80, 255)") : QStringLiteral("rgb(130, 130, 130)"));
}

}  // namespace

// Any index other than Live and RecordThenAnalyse is handled as the local-file mode. The bin
// resolution combo is refilled here for the two non-live modes; Live refills it at the end, after
// its resolution is reset to index 0 and disabled.
void MainPageWnd::on_comboBoxCo_activated(int mode) {
    Ui::MainPageWnd* f = ui;
    if (mode != comode::Live && mode != comode::RecordThenAnalyse) mode = comode::LocalFile;
    const bool local = mode == comode::LocalFile;
    if (mode != comode::Live) refillBinResolutionCombo();

    f->widgetBaseParam->setVisible(local);
    if (local) {
        f->widgetBaseParam->setFixedHeight(70);
        // In local mode the base parameters shrink to 70 px, with the total bin and window back
        // rows hidden.
        setShown({f->labelTotalBin, f->spinBoxTotalBin, f->labelWinBack, f->spinBoxWinBack}, false);
    }
    setShown({f->labelCoDataType, f->comboBoxCoDateType, f->labelCoFreq, f->spinBoxCoFreq, f->comboBoxCoFreq,
              f->labelOpenFile, f->pushButtonOpenFileCo, f->groupBoxLocalFileTime},
             local);
    f->widgetDelay->setVisible(!local);
    setShown({f->labelTotalTime, f->spinBoxTotalTimeCo, f->checkBoxSaveCoOn, f->labelOnStatus,
              f->progressBarCo, f->labelSavePathCo, f->pushButtonSaveCo, f->lineEditSavePathCo,
              f->checkBoxCoManual, f->labelSaveNameCo_2, f->pushButtonOpenSaveCo},
             !local);
    // Only the non-local modes re-enable the total time and reset the status label. Leaving local
    // mode forgets the chosen source file, so a later run copies an empty path into its records.
    if (!local) {
        f->spinBoxTotalTimeCo->setEnabled(true);
        // Record then analyse keeps the recording it analyses.
        if (mode == comode::RecordThenAnalyse) f->checkBoxSaveCoOn->setChecked(true);
        // Only Live lets the user choose whether to save; record then analyse forces saving on and
        // locks the box.
        f->checkBoxSaveCoOn->setEnabled(mode == comode::Live);
        f->labelOnStatus->setText(tr("采集状态"));
        inst->coSourceFile.clear();
    } else {
        // Local mode switches auto-repeat off, which also emits SigTaskLoopCo through the
        // checkbox's state slot.
        f->checkBoxAutoTaskCo->setChecked(false);
    }
    // The analysis bar is greyed only in record then analyse, and onUpdateProcessCompleted fills
    // it to 100 in that mode too.
    const bool analysing = mode != comode::RecordThenAnalyse;
    f->progressBarCoStatus->setEnabled(analysing);
    f->labelOffStatus->setEnabled(analysing);
    f->progressBarCoStatus->setStyleSheet(statusFrame(analysing));

    showPanelScrollBar(!local);
    // Local mode has no scroll bar and a 750 px content height; the other modes scroll through
    // 1270 px.
    f->scrollAreaWidgetContents->setFixedHeight(local ? 750 : 1270);
    f->WidgetCo->setFixedHeight(600);
    if (mode == comode::Live) {
        f->comboBoxRes->setCurrentIndex(0);
        f->comboBoxRes->setEnabled(false);
        refillBinResolutionCombo();
    }
}

// The data type is taken from the chosen name: "T2" anywhere (any case) selects index 0, else "T3"
// selects 1, else 2. For example "run_t3.dat" selects 1, shows the sync frequency fields and locks
// the combo. A name with both tags counts as T2; an unmatched name leaves the combo open for the
// user.
void MainPageWnd::on_pushButtonOpenFileCo_clicked() {
    Ui::MainPageWnd* f = ui;
    f->comboBoxCoDateType->setEnabled(true);
    inst->coSourceFile = prompter().openFileName(this, tr("选择文件"), QStringLiteral("/home"),
                                                 QStringLiteral("Binary Files(*.dat*)"));
    const bool t2 = inst->coSourceFile.contains(QStringLiteral("T2"), Qt::CaseInsensitive);
    const bool t3 = !t2 && inst->coSourceFile.contains(QStringLiteral("T3"), Qt::CaseInsensitive);
    f->comboBoxCoDateType->setCurrentIndex(t2 ? 0 : (t3 ? 1 : 2));
    setShown({f->labelCoFreq, f->spinBoxCoFreq, f->comboBoxCoFreq}, t3);
    if (t2 || t3) f->comboBoxCoDateType->setEnabled(false);
    refillBinResolutionCombo();
    f->lineEditShowPathCo->setText(inst->coSourceFile);
    f->lineEditShowPathCo->setToolTip(inst->coSourceFile);
}

void MainPageWnd::on_comboBoxCoDateType_activated(int index) {
    // Index 1 is the T3 choice, which alone needs the sync frequency, as in
    // on_pushButtonOpenFileCo_clicked.
    setShown({ui->labelCoFreq, ui->spinBoxCoFreq, ui->comboBoxCoFreq}, index == 1);
    refillBinResolutionCombo();
}

// The manual name is typed into the same line edit that shows the local path, so each toggle
// clears it.
void MainPageWnd::on_checkBoxCoManual_toggled(bool on) {
    QLineEdit* name = ui->lineEditShowPathCo;
    name->clear();
    name->setPlaceholderText(on ? tr("请输入文件名，后缀默认为.dat") : QString());
    name->setReadOnly(!on);
}

void MainPageWnd::on_pushButtonSaveCo_clicked() {
    const QString current = ui->lineEditSavePathCo->text();
    const QString folder = prompter().existingFolder(this, tr("选择一个目录"),
                                                     current.isEmpty() ? QStringLiteral("./") : current);
    // An empty result leaves the shown path, coSavePath and the config as they were.
    if (folder.isEmpty()) return;
    ui->lineEditSavePathCo->setText(folder);
    ui->lineEditSavePathCo->setToolTip(folder);
    inst->coSavePath = folder;
    if (inst->deviceSettings) writeConfigKeys(inst->deviceSettings, "CO_PATH");
}

void MainPageWnd::on_lineEditSavePathCo_editingFinished() {
    // A typed folder is written to the CO_PATH config keys without passing through the folder
    // dialog.
    if (inst->deviceSettings) writeConfigKeys(inst->deviceSettings, "CO_PATH");
}

void MainPageWnd::on_checkBoxAutoTaskCo_stateChanged(int) {
    // The loop state and interval go to the worker on every state change; prepareCoTask emits the
    // same pair at each start.
    emit SigTaskLoopCo(ui->checkBoxAutoTaskCo->isChecked(), float(ui->doubleSpinBoxIntervalCo->value()));
}

void MainPageWnd::on_checkBoxAutoTaskCo_toggled(bool on) { ui->doubleSpinBoxIntervalCo->setEnabled(on); }

void MainPageWnd::on_doubleSpinBoxIntervalCo_editingFinished() {
    const float value = float(ui->doubleSpinBoxIntervalCo->value());
    // The typed interval is put back through panel::coLoopInterval, so it always ends within its
    // limits.
    ui->doubleSpinBoxIntervalCo->setValue(double(panel::coLoopInterval(value)));
}

void MainPageWnd::on_spinBoxTotalTimeCo_editingFinished() {
    const float value = float(ui->spinBoxTotalTimeCo->value());
    // The box is set again only when the limit changed the value.
    if (panel::coTotalTime(value) != value)
        ui->spinBoxTotalTimeCo->setValue(double(panel::coTotalTime(value)));
}

// "All" analyses the whole file: the local time is locked at 0, and onUpdateCorrStatus fills it
// with the elapsed seconds.
void MainPageWnd::on_radioButtonCoAll_toggled(bool on) {
    ui->spinBoxTotalTimeCoLocal->setEnabled(!on);
    if (on) ui->spinBoxTotalTimeCoLocal->setValue(0);
}

// Leaving the timed choice also zeroes the local time, so the two radio toggles agree whichever
// fires first.
void MainPageWnd::on_radioButtonCoTime_toggled(bool on) {
    ui->spinBoxTotalTimeCoLocal->setEnabled(on);
    if (!on) ui->spinBoxTotalTimeCoLocal->setValue(0);
}

void MainPageWnd::on_checkBoxAutoTask_toggled(bool on) { ui->doubleSpinBoxInterval->setEnabled(on); }
