// The sixteen delay rows of the left panel: which board and channel each row
// stands for, their read-back and per-row writes, the section toggle, the
// two-board view of the VN3820, the delay copy, and the parameter button
// that writes the whole left panel to the instrument.
#include <QIcon>
#include <QLabel>

#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/PanelLimits.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

// The board and 0-based channel that one delay row writes to and reads from.
struct RowTarget {
    int board;
    int channel;
};

// Board and channel of delay row 1..16.
RowTarget rowTarget(bool twoBoards, int boardA, int boardB, int row) {
    // With one board, row 5 maps to board 0, channel 4. With two boards, row 12 maps to boardB,
    // channel 3.
    if (!twoBoards) return {0, row - 1};
    return row <= 8 ? RowTarget{boardA, row - 1} : RowTarget{boardB, row - 9};
}

}  // namespace

// A VN3820 with more than one board shows two boards at once: rows 1-8 the
// board of comboBoxBoard, rows 9-16 that of comboBoxBoard_1.
bool MainPageWnd::twoBoardView() const {
    return familyOf(inst->devInfo.devType).boardSelectors && inst->devInfo.boardCount > 1;
}

// The delay row (0-based) that holds channel c of the board of a pass (0:
// the board of comboBoxBoard, 1: that of comboBoxBoard_1).
int MainPageWnd::delayRowForChannel(int pass, int channel) const {
    // In pass 1 with two boards, channel 2 maps to row 10. Without the two-board view, both passes
    // use rows 0..channelCount-1.
    return (pass == 1 && twoBoardView()) ? 8 + channel : channel;
}

// Shows or hides the delay rows and relabels them in the two-board view. Rows on a present board
// are queued for one read-back. Rows on an absent board are set to 0 on screen only and are never
// written. There are 16 rows in the two-board view, otherwise channelCount clamped to 0..16, and
// rows beyond that are hidden.
void MainPageWnd::showDelayRows(bool show) {
    ui->pushButtonDelayCopy->setVisible(show);
    const bool two = twoBoardView();
    const int rows = qBound(0, two ? 16 : inst->devInfo.channelCount, 16);
    const int boardA = ui->comboBoxBoard->currentIndex();
    const int boardB = ui->comboBoxBoard_1->currentIndex();
    QVector<DelayRead> reads;
    for (int k = 1; k <= rows; ++k) {
        QLabel* label = ui->delayLabels[k - 1];
        if (two) {
            const MyComboBox* board = k <= 8 ? ui->comboBoxBoard : ui->comboBoxBoard_1;
            label->setText(board->currentText() + QStringLiteral("_CH") +
                           QString::number(k <= 8 ? k : k - 8) + tr("延时"));
        }
        label->setVisible(show);
        SpinBoxOver* box = ui->delaySpinBoxes[k - 1];
        box->setVisible(show);
        box->setToolTip(tr("接受 -1000~1000"));
        const RowTarget t = rowTarget(two, boardA, boardB, k);
        if (inst->devInfo.boardPresent(t.board)) {
            reads.append({k, t.board, t.channel});
        } else {
            // This setValue happens outside a read-back, so when it changes the value
            // watchDelayChanges counts it as an edit of that row.
            box->setValue(0.0);
        }
    }
    for (int k = rows + 1; k <= 16; ++k) {
        ui->delayLabels[k - 1]->hide();
        ui->delaySpinBoxes[k - 1]->hide();
    }
    showStopDelays(reads);
}

// Counts, per row, every value change that is not made by a read-back. showStopDelays compares
// these counters to drop stale values. Each call adds another connection per box, so calling it
// twice would count every change twice.
void MainPageWnd::watchDelayChanges() {
    for (int k = 0; k < 16; ++k) {
        connect(ui->delaySpinBoxes[k], QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this, k] {
            if (!showingDelayRead) ++delayChanges[std::size_t(k)];
        });
    }
}

// The counters are snapshotted when the read is asked. Each answered value is written only if the
// instrument generation is unchanged and that row has not been edited since. For example, typing
// into row 3 while the read is pending makes its counter 1 against a snapshot of 0, so row 3 keeps
// the typed value.
void MainPageWnd::showStopDelays(const QVector<DelayRead>& reads) {
    if (reads.isEmpty()) return;
    const unsigned dev = unsigned(inst->devInfo.devIndex);
    const int generation = instrumentGeneration;
    const std::array<int, 16> changesAsked = delayChanges;
    deviceCalls().ask(
        this,
        [dev, reads](const KvtmApi& api) {
            QVector<float> values;
            // Values are appended in the order of reads, so values[i] belongs to reads[i].
            for (const DelayRead& r : reads) {
                float value = 0.0f;
                api.GetStopDelay(dev, unsigned(r.board), unsigned(r.channel), &value);
                values.append(value);
            }
            return values;
        },
        [this, reads, generation, changesAsked](const QVector<float>& values) {
            if (generation != instrumentGeneration) return;
            // Marks the following setValue calls as a read-back so they do not bump delayChanges.
            showingDelayRead = true;
            for (int i = 0; i < reads.size() && i < values.size(); ++i) {
                const std::size_t row = std::size_t(reads[i].row - 1);
                if (delayChanges[row] == changesAsked[row])
                    ui->delaySpinBoxes[row]->setValue(double(values[i]));
            }
            showingDelayRead = false;
        });
}

void MainPageWnd::sendStopDelay(int board, int channel, float value) {
    const unsigned dev = unsigned(inst->devInfo.devIndex);
    // Sent without waiting for an answer. Writes from one edit reach the device through
    // deviceCalls in the order they were sent.
    deviceCalls().send([dev, board, channel, value](const KvtmApi& api) {
        api.SetStopDelay(dev, unsigned(board), unsigned(channel), value);
    });
}

// panel::delay reshapes the typed value, and the result is written back into the box, so the
// display matches what is sent. row is 1-based.
void MainPageWnd::onDelayRowEdited(int row) {
    SpinBoxOver* box = ui->delaySpinBoxes[row - 1];
    const float value = panel::delay(float(box->value()));
    box->setValue(double(value));
    const RowTarget t = rowTarget(twoBoardView(), ui->comboBoxBoard->currentIndex(),
                                  ui->comboBoxBoard_1->currentIndex(), row);
    if (!inst->devInfo.boardPresent(t.board)) return;  // "NULL" or an absent board
    sendStopDelay(t.board, t.channel, value);
}

void MainPageWnd::on_spinBoxCh1_editingFinished() { onDelayRowEdited(1); }
void MainPageWnd::on_spinBoxCh2_editingFinished() { onDelayRowEdited(2); }
void MainPageWnd::on_spinBoxCh3_editingFinished() { onDelayRowEdited(3); }
void MainPageWnd::on_spinBoxCh4_editingFinished() { onDelayRowEdited(4); }
void MainPageWnd::on_spinBoxCh5_editingFinished() { onDelayRowEdited(5); }
void MainPageWnd::on_spinBoxCh6_editingFinished() { onDelayRowEdited(6); }
void MainPageWnd::on_spinBoxCh7_editingFinished() { onDelayRowEdited(7); }
void MainPageWnd::on_spinBoxCh8_editingFinished() { onDelayRowEdited(8); }
void MainPageWnd::on_spinBoxCh9_editingFinished() { onDelayRowEdited(9); }
void MainPageWnd::on_spinBoxCh10_editingFinished() { onDelayRowEdited(10); }
void MainPageWnd::on_spinBoxCh11_editingFinished() { onDelayRowEdited(11); }
void MainPageWnd::on_spinBoxCh12_editingFinished() { onDelayRowEdited(12); }
void MainPageWnd::on_spinBoxCh13_editingFinished() { onDelayRowEdited(13); }
void MainPageWnd::on_spinBoxCh14_editingFinished() { onDelayRowEdited(14); }
void MainPageWnd::on_spinBoxCh15_editingFinished() { onDelayRowEdited(15); }
void MainPageWnd::on_spinBoxCh16_editingFinished() { onDelayRowEdited(16); }

// Toggles the delay section. Collapsed it is 50 px tall. Expanded it is rows × (spin box height +
// 10) + 30: 8 rows of 24 px give 302. In the two-board view, the coincidence tab shows 8 rows and
// other tabs show 16.
void MainPageWnd::on_BtnDelay_clicked() {
    if (delayExpanded) {
        delayExpanded = false;
        ui->BtnDelay->setIcon(QIcon(QStringLiteral(":/image/arrowright.png")));
        ui->widgetDelay->setFixedHeight(50);
    } else {
        ui->BtnDelay->setIcon(QIcon(QStringLiteral(":/image/arrowdown.png")));
        int rows = inst->devInfo.channelCount;
        if (twoBoardView()) rows = ui->tabWidget->currentIndex() == coincidenceTab() ? 8 : 16;
        ui->widgetDelay->setFixedHeight(rows * (ui->delaySpinBoxes[0]->height() + 10) + 30);
        delayExpanded = true;
    }
    showDelayRows(delayExpanded);
    fitLeftPanelHeight();
    if (familyOf(inst->devInfo.devType).boardSelectors) {
        // Both activation handlers ignore their argument and just call refreshBoardView.
        on_comboBoxBoard_activated(0);
        on_comboBoxBoard_1_activated(0);
    }
}

void MainPageWnd::on_comboBoxBoard_activated(int) { refreshBoardView(); }

void MainPageWnd::on_comboBoxBoard_1_activated(int) { refreshBoardView(); }

// Re-targets the delay rows after a board or tab change. Rows 1-8 follow comboBoxBoard. Rows 9-16
// are hidden and never read when the coincidence tab is open or comboBoxBoard_1 is at index 8;
// otherwise they follow that board. The fixed heights are set once per row from 9, always to the
// same value for a given state.
void MainPageWnd::refreshBoardView() {
    const bool two = twoBoardView();
    const int rows = two ? 16 : qMin(inst->devInfo.channelCount, 16);
    // With no channels there is nothing to relabel or read.
    if (rows < 1) return;
    const int boardA = ui->comboBoxBoard->currentIndex();
    const int boardB = ui->comboBoxBoard_1->currentIndex();
    const bool secondHidden = ui->tabWidget->currentIndex() == coincidenceTab() || boardB == 8;
    QVector<DelayRead> reads;
    for (int k = 1; k <= rows; ++k) {
        QLabel* label = ui->delayLabels[k - 1];
        if (two) {
            if (k <= 8) {
                label->setText(ui->comboBoxBoard->currentText() + QStringLiteral("_CH") + QString::number(k) +
                               tr("延时"));
            } else if (secondHidden) {
                label->hide();
                label->setText(QString());
            } else if (delayExpanded) {
                label->show();
                label->setText(ui->comboBoxBoard_1->currentText() + QStringLiteral("_CH") +
                               QString::number(k - 8) + tr("延时"));
            } else {
                // When collapsed, only the text is cleared; visibility is left as it was.
                label->setText(QString());
            }
        }
        SpinBoxOver* box = ui->delaySpinBoxes[k - 1];
        box->setToolTip(tr("接受 -1000~1000"));
        int board = 0;
        int channel = k - 1;
        bool read = true;
        if (two && k <= 8) {
            board = boardA;
        } else if (two && secondHidden) {
            box->hide();
            ui->widgetDelay->setFixedHeight(delayExpanded ? 334 : 50);
            showPanelScrollBar(true);
            // 1030, or more when the open sections need it (nothing clipped).
            ui->scrollAreaWidgetContents->setFixedHeight(qMax(1030, visibleSectionsHeight() + 100));
            read = false;
        } else if (two) {
            if (delayExpanded) {
                box->show();
                ui->widgetDelay->setFixedHeight(638);
            } else {
                ui->widgetDelay->setFixedHeight(50);
            }
            fitLeftPanelHeight();
            board = boardB;
            channel = k - 9;
        }
        if (read && inst->devInfo.boardPresent(board)) {
            reads.append({k, board, channel});
        } else {
            box->setValue(0.0);
        }
    }
    showStopDelays(reads);
}

// Copies row 1's delay into every row and sends each copy to its board and channel. It then runs
// the full parameter write, so the delays are sent a second time along with the rest. All 16 rows
// are covered when comboBoxBoard_1 names a board 0..7; otherwise the row count is channelCount
// clamped to 0..16.
void MainPageWnd::on_pushButtonDelayCopy_clicked() {
    const float value = float(ui->delaySpinBoxes[0]->value());
    const int second = ui->comboBoxBoard_1->currentIndex();
    const int rows = (second >= 0 && second <= 7) ? 16 : qBound(0, inst->devInfo.channelCount, 16);
    const bool vn3820 = familyOf(inst->devInfo.devType).boardSelectors;
    for (int k = 1; k <= rows; ++k) {
        // On non-VN3820 models, every row maps to board 0 and channel k-1.
        const int board = vn3820 ? (k <= 8 ? ui->comboBoxBoard->currentIndex() : second) : 0;
        const int channel = (vn3820 && k >= 9) ? k - 9 : k - 1;
        ui->delaySpinBoxes[k - 1]->setValue(double(value));
        if (inst->devInfo.boardPresent(board)) sendStopDelay(board, channel, value);
    }
    on_pushButtonParam_clicked();
}

// Writes the whole left panel. A connection check runs asynchronously and only warns, so it does
// not block the write. The input-stage rows are applied first. The panel values are then
// snapshotted on the GUI thread and sent in one call, in order: time resolution, gate width, gate
// delay, stop delays, window back.
void MainPageWnd::on_pushButtonParam_clicked() {
    const unsigned dev = unsigned(inst->devInfo.devIndex);
    deviceCalls().ask(
        this, [dev](const KvtmApi& api) { return api.DevConnected(dev); },
        [](bool connectedNow) {
            if (!connectedNow) prompter().warning(nullptr, tr("警告"), tr("设备断开连接"));
        });

    if (inst->devParamWnd && familyOf(inst->devInfo.devType).inputStageRows)
        inst->devParamWnd->applyAllRows();

    // The panel's values, taken now and written in this order.
    int windowCode = resolutionCode(ui->comboBoxRes->currentText());
    // Codes above kCoarsestResolutionCode become -1, and any negative code skips the resolution
    // write.
    if (windowCode > kCoarsestResolutionCode) windowCode = -1;
    const int gateWidth = int(ui->SpinBoxGateWidth->value());
    const int gateDelay = int(ui->spinBoxGateDelay->value());
    struct Delay {
        unsigned board;
        unsigned channel;
        float value;
    };
    QVector<Delay> delays;
    const int boards[2] = {ui->comboBoxBoard->currentIndex(), ui->comboBoxBoard_1->currentIndex()};
    for (int pass = 0; pass < 2; ++pass) {
        // "NULL" and absent boards are skipped.
        if (!inst->devInfo.boardPresent(boards[pass])) continue;
        // Channels are capped at 16. The row check stops pass 1 in the two-board view at channel
        // 8, because that would need row 16.
        for (int c = 0; c < inst->devInfo.channelCount && c < 16; ++c) {
            const int row = delayRowForChannel(pass, c);
            if (row > 15) break;
            delays.append({unsigned(boards[pass]), unsigned(c), float(ui->delaySpinBoxes[row]->value())});
        }
    }
    // Window back goes to every present board, not only the two on screen.
    const QList<int> windowBackBoards = inst->devInfo.presentBoardList();
    const int windowBack = int(ui->spinBoxWinBack->value());

    // [=] copies the snapshot, so edits made after the click do not change what is sent.
    deviceCalls().send([=](const KvtmApi& api) {
        if (windowCode >= 0) api.SetTimeWindowRes(int(dev), windowCode);
        api.SetGateHLWidth(dev, gateWidth);
        api.SetGateDelay(dev, gateDelay);
        for (const Delay& d : delays) api.SetStopDelay(dev, d.board, d.channel, d.value);
        for (int board : windowBackBoards) api.SetT1T3WindowBack(int(dev), board, windowBack);
    });
}
