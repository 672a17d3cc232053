// The plot axes of the left panel: the x range in bin numbers or time, the
// y range of the T1 view and the count monitor, automatic ranges, and the
// linear or logarithmic y scale.
#include "app/views/plot/CustomPlotZoom.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/PanelLimits.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

quint64 countOf(const SpinBoxOver* box) { return quint64(box->value()); }

}  // namespace

// A max below the min is first replaced by whatever panel::xAbove picks from both values, so the
// limit check below also applies to that result.
void MainPageWnd::on_spinBoxXMax_editingFinished() {
    SpinBoxOver* maxBox = ui->spinBoxXMax;
    const double minimum = ui->spinBoxXMin->value();
    if (minimum > maxBox->value()) maxBox->setValue(panel::xAbove(minimum, maxBox->value()));
    // The limit depends on whether time mode is on and on the resolution chosen in the combo box;
    // the same limit is used for bins and for time.
    const double limit =
        panel::xLimit(ui->radioButtonTime->isChecked(), ui->comboBoxRes->currentText().toDouble());
    // With neither unit button checked, the box is neither clamped nor sent to the plot.
    if (ui->radioButtonTime->isChecked() || ui->radioButtonNum->isChecked()) {
        if (maxBox->value() > limit) {
            if (ui->radioButtonTime->isChecked()) qDebug("1048576*nRes:%.0f", limit);
            maxBox->setValue(limit);
            // After a clamp, the plot's range restarts at 0, not at the min box's value.
            if (inst->t1ShowCurve) inst->t1ShowCurve->setXRange(0, limit);
        } else if (xRangeUpdated && inst->t1ShowCurve) {
            inst->t1ShowCurve->setXRange(ui->spinBoxXMin->value(), maxBox->value());
        }
    }
    // Total bins are copied on every edit of the max box, even when the range itself is unchanged.
    inst->totalBins = quint32(ui->spinBoxTotalBin->value());
}

void MainPageWnd::on_spinBoxXMin_editingFinished() {
    const double maximum = ui->spinBoxXMax->value();
    if (ui->spinBoxXMin->value() > maximum)
        ui->spinBoxXMin->setValue(panel::xBelow(ui->spinBoxXMin->value(), maximum));
    // The max read above is still current, because only the min box can change in this handler.
    if (xRangeUpdated && inst->t1ShowCurve) inst->t1ShowCurve->setXRange(ui->spinBoxXMin->value(), maximum);
}

void MainPageWnd::on_checkBoxXAuto_clicked(bool checked) {
    ui->spinBoxXMin->setEnabled(!checked);
    ui->spinBoxXMax->setEnabled(!checked);
    // Only leaving auto mode changes the plot: the plot then takes the range typed in the boxes.
    // Ticking auto only disables the boxes.
    if (checked || !inst->t1ShowCurve) return;
    inst->t1ShowCurve->setXAuto(false);
    inst->t1ShowCurve->setXMin(ui->spinBoxXMin->value());
    inst->t1ShowCurve->setXMax(ui->spinBoxXMax->value());
}

void MainPageWnd::on_radioButtonNum_toggled(bool checked) {
    if (!checked || !inst->t1ShowCurve) return;
    // Unlike time mode, bin-number mode lets later box edits follow through to the plot straight
    // away.
    xRangeUpdated = true;
    inst->t1ShowCurve->setXUnitMode(1);
    inst->t1ShowCurve->setXAuto(ui->checkBoxXAuto->isChecked());
    inst->t1ShowCurve->setXMin(ui->spinBoxXMin->value());
    inst->t1ShowCurve->setXMax(ui->spinBoxXMax->value());
    inst->t1ShowCurve->showByNum(true);
    // Bin numbers are whole, so the boxes drop decimals. Time mode below uses three.
    ui->spinBoxXMin->setDecimals(0);
    ui->spinBoxXMax->setDecimals(0);
}

void MainPageWnd::on_radioButtonTime_toggled(bool checked) {
    if (!checked || !inst->t1ShowCurve) return;
    inst->t1ShowCurve->setXMin(ui->spinBoxXMin->value());
    inst->t1ShowCurve->setXMax(ui->spinBoxXMax->value());
    inst->t1ShowCurve->setXUnitMode(2);
    // Time mode converts bins to time using the resolution. toInt yields 0 if the combo text is
    // not an integer.
    inst->t1ShowCurve->setBinResolution(ui->comboBoxRes->currentText().toInt());
    inst->t1ShowCurve->showByTime(true);
    ui->spinBoxXMin->setDecimals(3);
    ui->spinBoxXMax->setDecimals(3);
}

void MainPageWnd::on_spinBoxYMax_editingFinished() {
    const quint64 minimum = countOf(ui->spinBoxYMin);
    quint64 maximum = countOf(ui->spinBoxYMax);
    // Equal bounds also count as inverted, so the stored y range is never empty. For example, min
    // 10 and max 10 go through panel::yAbove.
    if (minimum >= maximum) {
        maximum = panel::yAbove(minimum, maximum);
        ui->spinBoxYMax->setValue(double(maximum));
    }
    const int tab = ui->tabWidget->currentIndex();
    if (maximum > CustomPlotZoom::kMaxCount) {
        ui->spinBoxYMax->setValue(CustomPlotZoom::kMaxCount);
        // On a clamp, only the T1 plot is reset, to 0..kMaxCount.
        if (tab == tabPages().t1 && inst->t1ShowCurve)
            inst->t1ShowCurve->setYRange(0, quint64(CustomPlotZoom::kMaxCount));
    } else if (yRangeUpdated && inst->t1ShowCurve) {
        inst->t1ShowCurve->setYRange(minimum, maximum);
    }
    // Keeps this range for the current tab so that tab can get it back later.
    keepTabYRange(tab, minimum, maximum);
}

void MainPageWnd::on_spinBoxYMin_editingFinished() {
    quint64 minimum = countOf(ui->spinBoxYMin);
    const quint64 maximum = countOf(ui->spinBoxYMax);
    // The box is written back only when panel::yBelow returns a value other than the one typed.
    if (panel::yBelow(minimum, maximum) != minimum) {
        minimum = panel::yBelow(minimum, maximum);
        ui->spinBoxYMin->setValue(double(minimum));
    }
    if (yRangeUpdated && inst->t1ShowCurve) inst->t1ShowCurve->setYRange(minimum, maximum);
    keepTabYRange(ui->tabWidget->currentIndex(), minimum, maximum);
}

void MainPageWnd::on_checkBoxYAuto_clicked(bool checked) {
    ui->spinBoxYMin->setEnabled(!checked);
    ui->spinBoxYMax->setEnabled(!checked);
    if (checked) return;
    const quint64 minimum = countOf(ui->spinBoxYMin);
    const quint64 maximum = countOf(ui->spinBoxYMax);
    const int tab = ui->tabWidget->currentIndex();
    // Each plot takes the manual range only while its own tab is showing. The T1 curve and the
    // count monitor are checked separately.
    if (inst->t1ShowCurve && tab == tabPages().t1) {
        inst->t1ShowCurve->setYAuto(false);
        inst->t1ShowCurve->setYMin(minimum);
        inst->t1ShowCurve->setYMax(maximum);
    }
    if (inst->strengthMonitor && tab == countMonitorTab()) {
        inst->strengthMonitor->setYAuto(false);
        inst->strengthMonitor->setYMin(minimum);
        inst->strengthMonitor->setYMax(maximum);
    }
}

void MainPageWnd::on_radioButtonLog_clicked(bool checked) {
    // The boxes' range is set before the switch, so the log axis starts from the range the user
    // typed.
    if (!checked || !inst->t1ShowCurve) return;
    inst->t1ShowCurve->setYMin(countOf(ui->spinBoxYMin));
    inst->t1ShowCurve->setYMax(countOf(ui->spinBoxYMax));
    inst->t1ShowCurve->setLogY(true);
}

void MainPageWnd::on_radioButtonLin_clicked(bool checked) {
    if (checked && inst->t1ShowCurve) inst->t1ShowCurve->setLinearY(true);
}

// Tabs other than T1 and the count monitor keep no y range.
void MainPageWnd::keepTabYRange(int tab, quint64 lower, quint64 upper) {
    if (tab == tabPages().t1) {
        t1YMin = lower;
        t1YMax = upper;
    } else if (tab == countMonitorTab()) {
        countYMin = lower;
        countYMax = upper;
    }
}

void MainPageWnd::onUpdateXMax(double lower, double upper, bool follow) {
    // Decimals are set before the values so that a time in fractions of a unit is not rounded to
    // whole numbers.
    const int decimals = ui->radioButtonTime->isChecked() ? 3 : 0;
    ui->spinBoxXMin->setDecimals(decimals);
    ui->spinBoxXMax->setDecimals(decimals);
    ui->spinBoxXMax->setValue(upper);
    ui->spinBoxXMin->setValue(lower);
    // follow decides whether later box edits reach the plot.
    xRangeUpdated = follow;
}

void MainPageWnd::onUpdateYMax(qulonglong lower, qulonglong upper, bool follow) {
    ui->spinBoxYMax->setValue(double(upper));
    ui->spinBoxYMin->setValue(double(lower));
    keepTabYRange(ui->tabWidget->currentIndex(), lower, upper);
    // Same as the x axis: the follow flag from the caller decides whether box edits are applied to
    // the plot.
    yRangeUpdated = follow;
}
