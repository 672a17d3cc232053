// Saving the results of a T1 run (folder, picture, the files of unsaved runs
// moved out of the temporary folder), opening folders, the count-display
// settings, and the two board selectors of the channel panel.
#include <QDir>
#include <QFile>
#include <QStandardItemModel>

#include "app/core/AppServices.h"
#include "app/core/SettingsHelpers.h"
#include "app/core/TempFolder.h"
#include "app/views/widgets/Magnifier.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/MainPageWndForm.h"

void MainPageWnd::on_pushButtonSave_clicked() {
    const QString current = ui->lineEditSavePath->text();
    const QString folder = prompter().existingFolder(this, tr("选择一个目录"),
                                                     current.isEmpty() ? QStringLiteral("./") : current);
    if (folder.isEmpty()) return;
    ui->lineEditSavePath->setText(folder);
    ui->lineEditSavePath->setToolTip(folder);
    inst->t1SavePath = folder;
    if (inst->deviceSettings) writeConfigKeys(inst->deviceSettings, "T1_PATH");
}

void MainPageWnd::on_lineEditSavePath_textChanged(const QString& text) {
    // The folder a T1 run saves into is the one the field shows, however
    // the text got there (typed, chosen, restored, loaded).
    inst->t1SavePath = text;
    if (inst->deviceSettings) writeConfigKeys(inst->deviceSettings, "T1_PATH");
}

void MainPageWnd::on_lineEditSavePath_returnPressed() {
    if (inst->t1ShowCurve) inst->t1ShowCurve->setSavePath(ui->lineEditSavePath->text());
}

void MainPageWnd::on_lineEditSavePath_editingFinished() {
    // The folder a T1 start uses is the one the user sees.
    inst->t1SavePath = ui->lineEditSavePath->text();
    if (inst->t1ShowCurve) inst->t1ShowCurve->setSavePath(inst->t1SavePath);
}

void MainPageWnd::on_checkBox_toggled(bool checked) {
    if (!checked || !inst->t1ShowCurve) return;
    ui->checkBoxSave->setChecked(true);
    inst->t1ShowCurve->setSaveImage(true);
    inst->t1ShowCurve->setSavePath(ui->lineEditSavePath->text());
    inst->t1ShowCurve->SavePirture();
}

void MainPageWnd::on_checkBoxSave_toggled(bool checked) {
    if (checked) moveFolderFiles(t1TempFolder(), ui->lineEditSavePath->text());
}

void MainPageWnd::moveFolderFiles(const QString& from, const QString& to) {
    const QDir source(from);
    const QDir target(to);
    if (from.isEmpty() || to.isEmpty() || !source.exists() || !target.exists()) return;
    const QStringList files =
        source.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : files) {
        const QString sourcePath = source.filePath(name);
        const QString targetPath = target.filePath(name);
        if (QFile::rename(sourcePath, targetPath)) {
            qDebug("Moved file: %s to %s", qPrintable(sourcePath), qPrintable(targetPath));
        } else {
            qDebug("Failed to move file: %s", qPrintable(sourcePath));
        }
    }
}

void MainPageWnd::on_BtnOpenPath_clicked() {
    inst->t1SavePath = ui->lineEditSavePath->text();
    folderOpener().openFolder(inst->t1SavePath);
}

void MainPageWnd::on_pushButtonOpenSaveCo_clicked() {
    inst->coSavePath = ui->lineEditSavePathCo->text();
    folderOpener().openFolder(inst->coSavePath);
}

void MainPageWnd::on_spinBoxTimeWindow_editingFinished() {
    ui->spinBoxTimeWindow->setValue(qBound(100.0, ui->spinBoxTimeWindow->value(), 1000.0));
}

void MainPageWnd::on_spinBoxChHistory_editingFinished() {
    const int seconds = int(qMin(ui->spinBoxChHistory->value(), 100.0));
    ui->spinBoxChHistory->setValue(seconds);
    if (inst->strengthMonitor) inst->strengthMonitor->applyHistoryLength(seconds);
}

// In box, the boards that are present are selectable except the one chosen
// in other (when given); absent boards are not. "NULL" stays selectable.
void MainPageWnd::selectableBoards(MyComboBox* box, MyComboBox* other) {
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    if (!model) return;
    const int taken = other ? other->currentIndex() : -1;
    for (int board = 0; board < 8 && board < box->count(); ++board) {
        QStandardItem* item = model->item(board);
        if (!item) continue;
        const bool selectable = inst->devInfo.boardPresent(board) && board != taken;
        item->setData(selectable ? QVariant() : QVariant(0), Qt::UserRole - 1);
    }
}

// A press on a board selector: the other selector's board cannot be chosen
// twice, and the magnifiers of the grid (whose rows change boards) close.
void MainPageWnd::onSlotComboBoxBoard(bool) {
    selectableBoards(ui->comboBoxBoard, ui->comboBoxBoard_1);
    closeChannelMagnifiers();
}

void MainPageWnd::onSlotComboBoxBoard_1(bool) {
    selectableBoards(ui->comboBoxBoard_1, ui->comboBoxBoard);
    closeChannelMagnifiers();
}

void MainPageWnd::closeChannelMagnifiers() {
    for (Magnifier* magnifier : inst->magnifiers) {
        magnifier->close();
        magnifier->deleteLater();
    }
    inst->magnifiers.clear();
}
