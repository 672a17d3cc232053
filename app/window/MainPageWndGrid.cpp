// The channel grid of the right-hand column: one check box and one zoom
// button per channel and board column, the sync-mapping row of the VN48
// models, and the per-board selection table of the VN3820.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/core/DeviceCalls.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/window/MainPageWnd.h"
#include "app/window/form/FormStyles.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

// The indicator shows the channel's numbered picture while checked.
QString channelBoxStyle(int picture) {
    // %1 names the indicator image shown while checked. Every box shares the unchecked image.
    return QStringLiteral(
               "QCheckBox::indicator{width:16px;height:16px;}"
               "QCheckBox::indicator:unchecked{image:url(:/image/unchecked.png);}"
               "QCheckBox::indicator:checked{image:url(:/image/%1.png);}")
        .arg(picture);
}

// %1, %2 and %3 are the normal, hover and pressed backgrounds. buildChannelGrid passes the same
// image for hover and pressed.
const char kZoomStyle[] =
    "QPushButton{background:url(%1); background-color:transparent;border: none; }"
    "QPushButton:hover{background:url(%2); background-color:transparent; }"
    "QPushButton:pressed{background:url(%3); background-color:transparent; }";

QCheckBox* boxInColumn0(QGridLayout* grid, int row) {
    QLayoutItem* item = grid->itemAtPosition(row, 0);
    return item ? qobject_cast<QCheckBox*>(item->widget()) : nullptr;
}

}  // namespace

// Adds one check box in column 0 and one zoom button in column 1 per channel, for one board column
// or, when boardCount is 2 or more, two. On the VN3820, board column 1 starts at row 8: board 1,
// channel 2 lands in row 10 and is labelled CH3. Every box starts checked.
void MainPageWnd::buildChannelGrid(DevInfo info) {
    QGridLayout* grid = ui->gridLayoutChl;
    const bool vn3820 = familyOf(info.devType).boardSelectors;
    const bool vn48 = modelOf(info.devType).family == ModelFamily::Vn48;
    const int columns = info.boardCount < 2 ? 1 : 2;
    const QString zoomStyle =
        QString::fromLatin1(kZoomStyle)
            .arg(QStringLiteral(":/image/zoomin.png"), QStringLiteral(":/image/zoominhot.png"),
                 QStringLiteral(":/image/zoominhot.png"));
    for (int b = 0; b < columns; ++b) {
        for (int c = 0; c < info.channelCount; ++c) {
            const int row = vn3820 ? c + 8 * b : c;
            const int number = vn3820 ? (c % 8) + 1 : c + 1;

            auto* box = new QCheckBox;
            box->setFixedSize(155, 30);
            box->setFixedWidth(200);
            box->setFont(formstyle::yahei(12));
            // The object name holds the 0-based channel as text. onChannelSelected and
            // onStartChlMapStateChanged read it back with toInt.
            box->setObjectName(QString::number(c));
            box->setProperty("board", b);
            box->setText(tr("CH") + QString::number(number) + QStringLiteral(":0"));
            box->setChecked(true);
            // The checked picture is numbered by grid row + 1.
            box->setStyleSheet(channelBoxStyle(row + 1));
            connect(box, SIGNAL(stateChanged(int)), this, SLOT(onChannelSelected(int)));

            auto* zoom = new QPushButton;
            zoom->setFixedSize(25, 25);
            zoom->setIconSize(QSize(25, 25));
            zoom->setCursor(QCursor(Qt::PointingHandCursor));
            // "ChannelNum" is the grid row, which onBtnZoomIn uses as the magnifier key.
            zoom->setProperty("ChannelNum", row);
            zoom->setStyleSheet(zoomStyle);
            connect(zoom, SIGNAL(clicked()), this, SLOT(onBtnZoomIn()));

            grid->addWidget(box, row, 0);
            grid->addWidget(zoom, row, 1);

            // The VN48 mapping row goes below the last channel as a layout, so column-0 lookups in
            // that row find no check box.
            if (vn48 && number == info.channelCount) {
                auto* mapBox = new QCheckBox;
                mapBox->setObjectName(QStringLiteral("checkBoxStartChlMap"));
                mapBox->setFont(formstyle::yahei(10));
                mapBox->setText(tr("Sync 采集时映射到CH") + QString::number(info.channelCount));
                mapBox->setFixedSize(300, 30);
                mapBox->setChecked(false);
                auto* space = new QLabel;
                space->setFixedSize(30, 30);
                auto* mapRow = new QHBoxLayout;
                mapRow->addWidget(space);
                mapRow->addWidget(mapBox);
                grid->addLayout(mapRow, row + 1, 0);
                connect(mapBox, SIGNAL(stateChanged(int)), this, SLOT(onStartChlMapStateChanged(int)));
            }
        }
    }
}

// For each record, finds the check box at row channelCount - 1 and its delay box
// "spinBoxCh<channel+1>". Turning mapping on saves that delay, zeroes and locks it, and checks the
// channel. Turning it off restores the saved delay. savedMapChannelDelay is a single value, so
// with several records the last one saved is what gets restored.
void MainPageWnd::onStartChlMapStateChanged(int) {
    auto* mapBox = qobject_cast<QAbstractButton*>(sender());
    if (!mapBox) return;
    const bool on = mapBox->isChecked();
    for (const DevInfo& record : inst->records) {
        QCheckBox* channelBox = boxInColumn0(ui->gridLayoutChl, record.channelCount - 1);
        if (!channelBox) continue;
        const int channel = channelBox->objectName().toInt();
        auto* delay =
            ui->widgetDelay->findChild<SpinBoxOver*>(QStringLiteral("spinBoxCh%1").arg(channel + 1));
        if (on) {
            if (delay) {
                inst->savedMapChannelDelay = float(delay->value());
                delay->setValue(0);
                delay->setEnabled(false);
            }
            channelBox->setChecked(true);
        } else if (delay) {
            delay->setValue(double(inst->savedMapChannelDelay));
            delay->setEnabled(true);
        }
        const int dev = record.devIndex;
        const QList<int> boards = record.presentBoardList();
        // Sent per present board of the record without waiting. A nonzero return is only logged.
        deviceCalls().send([dev, boards, on](const KvtmApi& api) {
            for (int board : boards)
                if (api.StartChannelMapping(dev, board, on ? 1 : 0) != 0) qDebug("映射失败");
        });
    }
}

// On board-selector models, stores the box's check state in channelChecked[board][channel].
// onUpdateStartStop restores boxes from it when the shown board changes. Channel and board must
// both be 0..7.
void MainPageWnd::onChannelSelected(int) {
    if (!familyOf(inst->devInfo.devType).boardSelectors) return;
    auto* box = qobject_cast<QCheckBox*>(sender());
    if (!box) return;
    bool ok = false;
    const int channel = box->objectName().toInt(&ok);
    if (!ok) return;
    int board = box->property("board").toInt(&ok);
    if (!ok) board = 0;
    if (channel < 0 || channel > 7 || board < 0 || board > 7) return;
    inst->channelChecked[board][channel] = box->isChecked() ? 1 : 0;
}

// Walks every grid row. The mapping row is skipped, since its column-0 item is a layout and it has
// no column-1 item.
void MainPageWnd::setChannelGridEnabled(bool on) {
    QGridLayout* grid = ui->gridLayoutChl;
    for (int row = 0; row < grid->rowCount(); ++row) {
        if (QCheckBox* box = boxInColumn0(grid, row)) box->setEnabled(on);
        QLayoutItem* item = grid->itemAtPosition(row, 1);
        if (auto* button = item ? qobject_cast<QPushButton*>(item->widget()) : nullptr)
            button->setEnabled(on);
    }
}
