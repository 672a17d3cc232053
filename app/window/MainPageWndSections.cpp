// The collapsible sections of the left panel: their toggle buttons, the rows
// each shows or hides, the height of the scrolled panel, and the
// sync-mapping row of the channel grid.
#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QScrollArea>
#include <initializer_list>

#include "app/core/SettingsHelpers.h"
#include "app/core/TaskTypes.h"
#include "app/window/MainPageWnd.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

// Applies one visibility to every listed widget. Each pointer is dereferenced without a check, so
// none may be null.
void setShown(std::initializer_list<QWidget*> widgets, bool shown) {
    for (QWidget* w : widgets) w->setVisible(shown);
}

// A down arrow marks an expanded section and a right arrow a collapsed one, both taken from the
// application's resources.
QIcon arrow(bool expanded) {
    return QIcon(expanded ? QStringLiteral(":/image/arrowdown.png")
                          : QStringLiteral(":/image/arrowright.png"));
}

// The height a section takes: its fixed height when it has one.
int sectionHeight(const QWidget* w) {
    // A section whose minimum and maximum heights match counts at that fixed height, even before
    // layout. For example, a collapsed section with setFixedHeight(50) counts 50. Any other
    // section counts at its current height.
    return w->minimumHeight() == w->maximumHeight() ? w->maximumHeight() : w->height();
}

}  // namespace

// The flag flips first, so the icon and height follow the new state. For example, gateExpanded
// going from false to true gives the down arrow and a height of 149; the next click gives back 50.
void MainPageWnd::toggleSection(bool& flag, QWidget* section, QPushButton* button, int collapsed,
                                int expanded) {
    flag = !flag;
    button->setIcon(arrow(flag));
    section->setFixedHeight(flag ? expanded : collapsed);
}

// Every section button works in the same order: toggle the height, show or hide the rows, then
// refit the panel. The refit comes last because it reads the new fixed heights.
void MainPageWnd::on_BtnGate_clicked() {
    toggleSection(gateExpanded, ui->widget_gate, ui->BtnGate, 50, 149);
    showGateRows(gateExpanded);
    fitLeftPanelHeight();
}

void MainPageWnd::on_BtnX_clicked() {
    toggleSection(xAxisExpanded, ui->widget_x, ui->BtnX, 50, 142);
    showXAxisRows(xAxisExpanded);
    fitLeftPanelHeight();
}

void MainPageWnd::on_BtnY_clicked() {
    toggleSection(yAxisExpanded, ui->widget_y, ui->BtnY, 50, 142);
    showYAxisRows(yAxisExpanded);
    fitLeftPanelHeight();
}

void MainPageWnd::on_BtnSaveFile_clicked() {
    toggleSection(saveFileExpanded, ui->widgetSaveFile, ui->BtnSaveFile, 50, 150);
    showSaveRows(saveFileExpanded);
    fitLeftPanelHeight();
}

void MainPageWnd::on_BtnCount_clicked() {
    toggleSection(countExpanded, ui->widgetCount, ui->BtnCount, 50, 122);
    showCountRows(countExpanded);
    fitLeftPanelHeight();
}

void MainPageWnd::on_BtnCo_clicked() {
    toggleSection(coExpanded, ui->WidgetCo, ui->BtnCo, 50, 550);
    showCoRows(coExpanded);
    fitLeftPanelHeight();
}

void MainPageWnd::showGateRows(bool show) {
    setShown({ui->labelGateCtrl_3, ui->comboBoxGateCtrl, ui->labelGateWidth_3, ui->SpinBoxGateWidth,
              ui->labelGateDelay_3, ui->spinBoxGateDelay},
             show);
}

void MainPageWnd::showXAxisRows(bool show) {
    setShown({ui->labelXMax, ui->spinBoxXMax, ui->labelXMin, ui->spinBoxXMin, ui->checkBoxXAuto,
              ui->radioButtonTime, ui->radioButtonNum},
             show);
}

void MainPageWnd::showYAxisRows(bool show) {
    showYRangeRows(show);
    ui->checkBoxYAuto->setVisible(show);
}

// The minimum and maximum rows follow show alone, while the scale choice also depends on the task
// of the current tab.
void MainPageWnd::showYRangeRows(bool show) {
    setShown({ui->labelYMin, ui->labelYMax, ui->spinBoxYMin, ui->spinBoxYMax}, show);
    // The count monitor has no logarithmic scale.
    setShown({ui->radioButtonLin, ui->radioButtonLog}, show && taskTypeFromTab() != task::CountMonitor);
}

void MainPageWnd::showSaveRows(bool show) {
    setShown({ui->checkBoxSave, ui->checkBox, ui->labelSavePath, ui->lineEditSavePath, ui->pushButtonSave,
              ui->labelOpenSave, ui->BtnOpenPath},
             show);
}

void MainPageWnd::showCountRows(bool show) {
    setShown({ui->labelCountWin, ui->spinBoxTimeWindow, ui->labelHistory, ui->spinBoxChHistory}, show);
}

// The frequency rows depend only on the data type being T3, whatever show is. Which other rows
// follow show depends on the mode. pushButtonSaveCo appears in two lists, so it ends up following
// show. The total-time rows follow the mode alone.
void MainPageWnd::showCoRows(bool show) {
    Ui::MainPageWnd* f = ui;
    setShown({f->labelCoFreq, f->spinBoxCoFreq, f->comboBoxCoFreq},
             f->comboBoxCoDateType->currentIndex() == codata::T3);
    const int mode = f->comboBoxCo->currentIndex();
    if (mode == comode::Live || mode == comode::RecordThenAnalyse) {
        setShown({f->labelSavePathCo, f->lineEditSavePathCo, f->pushButtonSaveCo, f->checkBoxSaveCoOn,
                  f->labelSaveNameCo_2, f->pushButtonOpenSaveCo},
                 show);
    } else if (mode == comode::LocalFile) {
        setShown({f->labelCoDataType, f->comboBoxCoDateType}, show);
    }
    setShown({f->pushButtonSaveCo, f->labelSaveNameCo, f->labelWinWidth, f->lineEditShowPathCo,
              f->checkBoxAutoTaskCo},
             show);
    setShown({f->labelTotalTime, f->spinBoxTotalTimeCo},
             mode == comode::Live || mode == comode::RecordThenAnalyse);
    setShown({f->spinBoxCoWinWidth, f->progressBarCo, f->doubleSpinBoxIntervalCo, f->labelOnStatus,
              f->labelOffStatus, f->progressBarCoStatus},
             show);
}

void MainPageWnd::showPanelScrollBar(bool on) {
    ui->scrollArea->setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

// The height is the sum over the nine sections that are visible within the scrolled contents.
// isVisibleTo counts a section even while the panel itself is off screen.
int MainPageWnd::visibleSectionsHeight() const {
    Ui::MainPageWnd* f = ui;
    int height = 0;
    for (QWidget* w :
         {f->widgetBaseParam, f->widgetT1Stop, f->widget_x, f->widget_y, f->widget_gate,
          static_cast<QWidget*>(f->WidgetCo), f->widgetDelay, f->widgetCount, f->widgetSaveFile}) {
        if (w->isVisibleTo(f->scrollAreaWidgetContents)) height += sectionHeight(w);
    }
    return height;
}

// Up to 750 the contents get a fixed 800. Above 750 they get the sum plus 100 (900 gives 1000),
// except on the TTTR tab, where the height is left as it is. The count-monitor tab is checked last
// and always ends at 800 with the scroll bar.
void MainPageWnd::fitLeftPanelHeight() {
    Ui::MainPageWnd* f = ui;
    const int height = visibleSectionsHeight();
    const int tab = f->tabWidget->currentIndex();
    if (height <= 750) {
        showPanelScrollBar(true);
        f->scrollAreaWidgetContents->setFixedHeight(800);
    } else if (tab != tabPages().tttr) {
        showPanelScrollBar(true);
        f->scrollAreaWidgetContents->setFixedHeight(height + 100);
    }
    if (tab == countMonitorTab()) {
        showPanelScrollBar(true);
        f->scrollAreaWidgetContents->setFixedHeight(800);
    }
}

// Only the bottom row of the channel grid is touched, and only when column 0 holds a layout. Each
// widget's enabled state follows on. In T3 mode the check boxes are cleared and visibility stays
// unchanged; in any other mode visibility follows on.
void MainPageWnd::setSyncMapRow(int mode, bool on) {
    QGridLayout* grid = ui->gridLayoutChl;
    QLayoutItem* item = grid->itemAtPosition(grid->rowCount() - 1, 0);
    QLayout* row = item ? item->layout() : nullptr;
    if (!row) return;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* w = row->itemAt(i)->widget();
        if (!w) continue;
        w->setEnabled(on);
        if (mode == task::T3) {
            if (auto* box = qobject_cast<QCheckBox*>(w)) box->setChecked(false);
        } else {
            w->setVisible(on);
        }
    }
}
