/*
 * Drives the device-parameter window. It builds the rows from a background read, sends each
 * committed change to the library through deviceCalls(), and hands accepted values to the record
 * functions. Rows are found again by grid position and their widgets by object name, so the names
 * and positions that buildRow and buildStopRow use must match the lookups here. Library replies
 * arrive in callbacks that record a value only on status 0. A grid reply is dropped when a newer
 * grid has been asked for since. initParams opens the working file and then clears and rebuilds
 * the rows.
 */
#include "app/views/devparam/DevParamWnd.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>

#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"
#include "app/core/IniFile.h"
#include "app/core/IniSettings.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/views/devparam/DevParamWndForm.h"
#include "app/views/widgets/FormKit.h"
#include "app/views/widgets/InputWidgets.h"

namespace {

// Style sheet for an 8 px vertical scroll bar with a rounded handle and zero-height arrow buttons.
QString slimScrollBar() {
    return QStringLiteral(
        "QScrollBar:vertical{width:8px;background:transparent;margin:0px;}"
        "QScrollBar::handle:vertical{background:rgba(69, 178, 255, 229);border-radius:4px;min-height:20px;}"
        "QScrollBar::handle:vertical:hover{background:rgba(69, 178, 255, 255);}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;border:none;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:#E8EAEF;}");
}

// Shown in both panels for device families without input-stage rows; each panel passes its own
// height.
QLabel* notice(int height) {
    QLabel* l = new QLabel(QCoreApplication::translate("DevParamWnd", "输入信号阻抗/电平标准: 高阻/LVTTL"));
    l->setFont(formkit::yahei(12));
    l->setFixedHeight(height);
    return l;
}

}  // namespace

// ui is a raw pointer owned by the window and freed in the destructor.
DevParamWnd::DevParamWnd(const DevInfo& info, QWidget* parent)
    : QWidget(parent), ui(new Ui::DevParamWnd), devInfo(info) {
    ui->setupUi(this);
}

// The window owns both settings objects and the form; either settings pointer may still be null,
// and deleting null does nothing.
DevParamWnd::~DevParamWnd() {
    delete workSettings;
    delete saveSettings;
    delete ui;
}

// A repeated call deletes the previous working settings before opening the new path. The auto-save
// is played back only when the file exists and autoRecover is set.
void DevParamWnd::initParams(const QString& name) {
    baseName = name;
    delete workSettings;
    const QString path = appFolder() + QStringLiteral("/") + baseName + QStringLiteral(".ini");
    workSettings = inifile::open(path);
    if (QFileInfo(path).isFile() && autoRecover) loadAutoSave();
    clearRows();
    buildGrid();
}

// takeAt(0) shrinks the layout, so the loop ends when it is empty. Deleting the widget also
// removes the row's child widgets.
void DevParamWnd::clearRows() {
    for (QGridLayout* grid : {ui->gridLayoutStart, ui->gridLayoutStopChl}) {
        while (QLayoutItem* item = grid->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
}

void DevParamWnd::buildGrid() {
    // Each call takes a new number, which the reply compares with gridsAsked. If calls 1 and 2 are
    // both pending, reply 1 sees 1 != 2 and does nothing, so only the newest grid is built.
    const int asked = ++gridsAsked;
    if (!familyOf(devInfo.devType).inputStageRows) {
        ui->gridLayoutStart->addWidget(notice(50), 0, 0);
        ui->gridLayoutStopChl->addWidget(notice(60), 0, 0);
        ui->gridLayoutStopChl->addWidget(new QLabel, 1, 0);
        finishGrid();
        return;
    }
    // Copied by value so the worker-side lambda never reaches into the window.
    const DevInfo info = devInfo;
    deviceCalls().ask(
        this, [info](const KvtmApi& api) { return readGrid(api, info); },
        [this, asked](const GridValues& values) {
            if (asked != gridsAsked) return;
            // Clears again at reply time, because rows may have been added between the request and
            // this reply.
            clearRows();
            buildRows(values);
            finishGrid();
        });
}

void DevParamWnd::buildRows(const GridValues& values) {
    // Stops at the shorter of boards and stops. Every stop row is built with visible false, so
    // rows of board 0 show and those of other boards stay hidden.
    buildStartRow(values.start);
    for (int i = 0; i < values.boards.size() && i < values.stops.size(); ++i)
        for (int c = 0; c < values.stops[i].size(); ++c)
            buildStopRow(values.boards[i], c, false, values.stops[i][c]);
}

void DevParamWnd::finishGrid() {
    // Compact models get a fixed contents height of 430 and no vertical scroll bar.
    if (modelOf(devInfo.devType).compactStopPage) {
        ui->scrollAreaWidgetContentsStop->setFixedHeight(430);
        ui->scrollAreaStopChl->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    setSlimScrollBars();
}

void DevParamWnd::setSlimScrollBars() {
    for (QScrollArea* area : {ui->scrollAreaStart, ui->scrollAreaStopChl}) {
        area->verticalScrollBar()->setStyleSheet(slimScrollBar());
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
}

QWidget* DevParamWnd::startRow(int board) const {
    // Rows sit in column 0; an empty position gives null.
    QLayoutItem* item = ui->gridLayoutStart->itemAtPosition(board, 0);
    return item ? item->widget() : nullptr;
}

QWidget* DevParamWnd::stopRow(int position) const {
    QLayoutItem* item = ui->gridLayoutStopChl->itemAtPosition(position, 0);
    return item ? item->widget() : nullptr;
}

QLineEdit* DevParamWnd::thresholdField(QWidget* row) {
    return row ? row->findChild<QLineEdit*>(QStringLiteral("lineEditThre")) : nullptr;
}

MySlider* DevParamWnd::slider(QWidget* row) {
    return row ? row->findChild<MySlider*>(QStringLiteral("horizontalSlider")) : nullptr;
}

QComboBox* DevParamWnd::edgeBox(QWidget* row) {
    return row ? row->findChild<QComboBox*>(QStringLiteral("ComboEdge")) : nullptr;
}

QComboBox* DevParamWnd::impedanceBox(QWidget* row) {
    return row ? row->findChild<QComboBox*>(QStringLiteral("comboImp")) : nullptr;
}

// Looks only one level up, so the child must be a direct child of a row, as every widget made in
// buildRow is. Gives 0 when the object is not a widget or has no parent.
int DevParamWnd::rowChannel(QObject* child) {
    QWidget* w = qobject_cast<QWidget*>(child);
    return w && w->parentWidget() ? w->parentWidget()->objectName().toInt() : 0;
}

// ---- sending

void DevParamWnd::sendStart(Stage stage, int board, int value) {
    const int dev = devInfo.devIndex;
    deviceCalls().ask(
        this,
        [dev, stage, board, value](const KvtmApi& api) {
            // Start edge and impedance take no board; only the threshold passes it on. The final
            // return 0 covers a Stage outside the switch.
            switch (stage) {
                case Stage::Threshold:
                    return api.SetStartThreshold(dev, board, value);
                case Stage::Edge:
                    return api.SetStartEdge(dev, value);
                case Stage::Impedance:
                    return api.SetStartImpedence(dev, value);
            }
            return 0;
        },
        [this, stage, value](int status) {
            // Records only on status 0; a rejected value leaves the settings file unchanged,
            // though the widget keeps showing it.
            if (status == 0) recordStart(stage, value);
        });
}

void DevParamWnd::sendStop(Stage stage, int board, int channel, int value) {
    const int dev = devInfo.devIndex;
    deviceCalls().ask(
        this,
        [dev, stage, board, channel, value](const KvtmApi& api) {
            switch (stage) {
                case Stage::Threshold:
                    return api.SetStopThreshold(dev, board, channel, value);
                case Stage::Edge:
                    return api.SetStopEdge(dev, board, channel, value);
                case Stage::Impedance:
                    return api.SetStopImpedence(dev, board, channel, value);
            }
            return 0;
        },
        [this, stage, channel, value](int status) {
            if (status == 0) recordStop(stage, channel, value);
        });
}

void DevParamWnd::commitThreshold(QLineEdit* field, bool start) {
    if (!field) return;
    // "4500" becomes 3000, and text that is not a number, such as "" or "-", gives 0. The clamped
    // text is written back so the field shows what is sent.
    const int value = std::clamp(field->text().toInt(), -2000, 3000);
    field->setText(QString::number(value));
    if (start) {
        sendStart(Stage::Threshold, 0, value);
    } else {
        // Stop thresholds are sent for board 0, on the channel of the field's row.
        sendStop(Stage::Threshold, 0, rowChannel(field), value);
    }
}

// Takes the value from the stop row at position 0 (a combo index for edge and impedance), writes
// it into every other row, then sends it for every position, row 0 included. With a threshold of
// 800 and three rows, rows 1 and 2 show 800 and sends go out for channels 0, 1 and 2. Setting a
// field's text also moves that row's slider.
void DevParamWnd::copyToAllChannels(Stage stage) {
    QWidget* first = stopRow(0);
    if (!first) return;
    int value = 0;
    if (stage == Stage::Threshold) {
        value = thresholdField(first) ? thresholdField(first)->text().toInt() : 0;
    } else {
        QComboBox* box = stage == Stage::Edge ? edgeBox(first) : impedanceBox(first);
        value = box ? box->currentIndex() : 0;
    }
    // count is the number of items in the stop grid; positions without a row are skipped.
    const int count = ui->gridLayoutStopChl->count();
    for (int i = 0; i < count; ++i) {
        QWidget* row = stopRow(i);
        if (!row) continue;
        if (i > 0) {
            if (stage == Stage::Threshold) {
                if (QLineEdit* field = thresholdField(row)) field->setText(QString::number(value));
            } else if (QComboBox* box = stage == Stage::Edge ? edgeBox(row) : impedanceBox(row)) {
                box->setCurrentIndex(value);
            }
        }
        sendStop(stage, 0, i, value);
    }
}

// Start rows are looked up at grid rows 0 to boardCount-1 and stop rows at 0 to channelCount-1;
// stop rows are sent with board 0.
void DevParamWnd::applyAllRows() {
    for (int b = 0; b < devInfo.boardCount; ++b) {
        if (QWidget* row = startRow(b)) applyStartRow(row, b);
    }
    for (int c = 0; c < devInfo.channelCount; ++c) {
        if (QWidget* row = stopRow(c)) applyStopRow(row, 0, c);
    }
}

void DevParamWnd::applyStartRow(QWidget* row, int board) {
    if (QComboBox* edge = edgeBox(row)) sendStart(Stage::Edge, board, edge->currentIndex());
    if (QComboBox* imp = impedanceBox(row)) sendStart(Stage::Impedance, board, imp->currentIndex());
    if (QLineEdit* field = thresholdField(row)) {
        // Same clamp and write-back as commitThreshold.
        const int value = std::clamp(field->text().toInt(), -2000, 3000);
        field->setText(QString::number(value));
        sendStart(Stage::Threshold, board, value);
    }
}

void DevParamWnd::applyStopRow(QWidget* row, int board, int channel) {
    if (QComboBox* edge = edgeBox(row)) sendStop(Stage::Edge, board, channel, edge->currentIndex());
    if (QComboBox* imp = impedanceBox(row)) sendStop(Stage::Impedance, board, channel, imp->currentIndex());
    if (QLineEdit* field = thresholdField(row)) {
        const int value = std::clamp(field->text().toInt(), -2000, 3000);
        field->setText(QString::number(value));
        sendStop(Stage::Threshold, board, channel, value);
    }
}

// ---- slots

void DevParamWnd::onCopyThresChlClicked() { copyToAllChannels(Stage::Threshold); }

void DevParamWnd::onCopyImpChlClicked() { copyToAllChannels(Stage::Impedance); }

void DevParamWnd::onCopyEdgeChlClicked() { copyToAllChannels(Stage::Edge); }

// The slider's parent is its row, so the field is found there as a sibling.
void DevParamWnd::on_StartSlider_sliderMoved(int value) {
    QWidget* s = qobject_cast<QWidget*>(sender());
    if (QLineEdit* field = s ? thresholdField(s->parentWidget()) : nullptr)
        field->setText(QString::number(value));
}

void DevParamWnd::onStartThresChanged(const QString& text) {
    QWidget* field = qobject_cast<QWidget*>(sender());
    // The slider bounds the value to its range itself; "" or "-" gives 0.
    if (MySlider* s = field ? slider(field->parentWidget()) : nullptr) s->setValue(text.toInt());
}

void DevParamWnd::onStopThresChanged(const QString& text) { onStartThresChanged(text); }

void DevParamWnd::on_comboBoxEdge_activated(int index) { sendStart(Stage::Edge, 0, index); }

void DevParamWnd::on_comboBoxImp_activated(int index) { sendStart(Stage::Impedance, 0, index); }

// Return and focus loss both commit through the same clamp-and-send path.
void DevParamWnd::on_lineEditStartThres() { commitThreshold(qobject_cast<QLineEdit*>(sender()), true); }

void DevParamWnd::on_lineEditFinishedThres() { commitThreshold(qobject_cast<QLineEdit*>(sender()), true); }

void DevParamWnd::on_sliderStartThres() {
    // The slider's value already lies within its range, so no clamp is needed.
    if (QSlider* s = qobject_cast<QSlider*>(sender())) sendStart(Stage::Threshold, 0, s->value());
}

void DevParamWnd::on_comboBoxStopEdge_activated(int index) {
    sendStop(Stage::Edge, 0, rowChannel(sender()), index);
}

void DevParamWnd::on_comboBoxStopImp_activated(int index) {
    sendStop(Stage::Impedance, 0, rowChannel(sender()), index);
}

void DevParamWnd::on_lineEditStopThres() { commitThreshold(qobject_cast<QLineEdit*>(sender()), false); }

void DevParamWnd::on_lineEditFinishedStopThres() {
    commitThreshold(qobject_cast<QLineEdit*>(sender()), false);
}

void DevParamWnd::on_sliderStopThres() {
    if (QSlider* s = qobject_cast<QSlider*>(sender()))
        sendStop(Stage::Threshold, 0, rowChannel(s), s->value());
}

void DevParamWnd::onSlotWinMax() {}

void DevParamWnd::onSlotWinRestore() {}
