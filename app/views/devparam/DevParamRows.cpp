// The rows of the device-parameter window: one start row and one row per
// stop channel, each a label and three groups (edge, impedance, threshold),
// filled with the instrument's current values.
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpacerItem>

#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/views/devparam/DevParamWnd.h"
#include "app/views/devparam/DevParamWndForm.h"
#include "app/views/widgets/FormKit.h"
#include "app/views/widgets/InputWidgets.h"

namespace {

// Threshold in mV shown when the instrument's reading failed (non-zero status) or lies outside the
// slider range of -2000 to 3000. For example, a reading of 3200 with status 0 is shown as 1500.
constexpr int kFallbackThreshold = 1500;

// Shared by the combo boxes and the threshold field so they look alike; each call builds a new
// string.
QString fieldStyle() {
    return QStringLiteral(
        "border-radius:2px;font: 12pt \"微软雅黑\";border:1px solid rgb(130, 130, 130);"
        "background-color: rgb(255, 255, 255);");
}

// Translated under the "DevParamWnd" context, the same one the form's titles and the window's
// notice use.
QLabel* caption(QWidget* row, const char* text) {
    QLabel* l = new QLabel(QCoreApplication::translate("DevParamWnd", text), row);
    l->setFont(formkit::yahei(10));
    return l;
}

// The object name is what edgeBox and impedanceBox later search for with findChild, so it must
// stay "ComboEdge" or "comboImp". The box is editable with a read-only line edit only so its text
// can be centred; the user still just picks an item. An index of 1 selects the second item, and
// any other value, including out-of-range ones from the instrument, selects the first.
MyComboBox* choice(QWidget* row, const char* name, const char* first, const char* second, int index) {
    MyComboBox* box = new MyComboBox(row);
    box->setObjectName(QString::fromLatin1(name));
    box->setMinimumSize(80, 25);
    box->setMaximumHeight(30);
    box->setFont(formkit::yahei(10));
    box->setStyleSheet(fieldStyle());
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    box->addItem(QCoreApplication::translate("DevParamWnd", first));
    box->addItem(QCoreApplication::translate("DevParamWnd", second));
    box->setEditable(true);
    box->lineEdit()->setReadOnly(true);
    box->lineEdit()->setAlignment(Qt::AlignCenter);
    box->setCurrentIndex(index == 1 ? 1 : 0);
    return box;
}

// Nests a new horizontal layout in the row with the given stretch; the row layout owns it once
// added.
QHBoxLayout* group(QHBoxLayout* rowLayout, int stretch) {
    QHBoxLayout* l = new QHBoxLayout;
    rowLayout->addLayout(l, stretch);
    return l;
}

// An expanding spacer closes each group so its widgets stay packed to the left when the row
// widens.
void endGroup(QHBoxLayout* l) {
    l->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

}  // namespace

// Only the library handle is used here, never the window. The statuses of the edge and impedance
// reads are ignored, so a failed read leaves 0 there, which choice() shows as the first item. One
// threshold call returns both start and stop thresholds; the start input reads it at board 0,
// channel 0.
DevParamWnd::RowValues DevParamWnd::readRow(const KvtmApi& api, int dev, bool start, int board, int channel) {
    RowValues v;
    if (start) {
        api.GetStartEdge(dev, 0, &v.edge);
        api.GetStartImpedence(dev, 0, &v.impedance);
        v.thresholdStatus = api.GetStartStopThreshold(dev, 0, 0, &v.startThreshold, &v.stopThreshold);
    } else {
        api.GetStopEdge(dev, board, channel, &v.edge);
        api.GetStopImpedence(dev, board, channel, &v.impedance);
        v.thresholdStatus =
            api.GetStartStopThreshold(dev, board, channel, &v.startThreshold, &v.stopThreshold);
    }
    return v;
}

// Reads the start row, then all channelCount channels of every board that GetBoardConn reports
// connected. boards and stops grow together, so stops[i] belongs to boards[i]. With boardCount 2
// and only board 1 connected, boards is {1} and stops holds one vector of channelCount rows.
DevParamWnd::GridValues DevParamWnd::readGrid(const KvtmApi& api, const DevInfo& info) {
    GridValues grid;
    grid.start = readRow(api, info.devIndex, true, 0, 0);
    for (int b = 0; b < info.boardCount; ++b) {
        if (!api.GetBoardConn(0, b)) continue;
        grid.boards.append(b);
        QVector<RowValues> channels;
        for (int c = 0; c < info.channelCount; ++c) channels.append(readRow(api, info.devIndex, false, b, c));
        grid.stops.append(channels);
    }
    return grid;
}

// Grid position (0, 0) is where startRow(0) finds this row.
void DevParamWnd::buildStartRow(const RowValues& values) {
    QWidget* row = buildRow(true, 0, values);
    ui->gridLayoutStart->addWidget(row, 0, 0);
}

// The row's object name is its channel number, which rowChannel reads back from any child widget
// to learn the channel behind a signal. The row goes to grid row channel, so stopRow(position) and
// the channel coincide. Rows of boards other than 0 are hidden unless visible is set.
void DevParamWnd::buildStopRow(int board, int channel, bool visible, const RowValues& values) {
    QWidget* row = buildRow(false, channel, values);
    row->setObjectName(QString::number(channel));
    ui->gridLayoutStopChl->addWidget(row, channel, 0);
    if (board != 0 && !visible) row->hide();
}

QWidget* DevParamWnd::buildRow(bool start, int channel, const RowValues& values) {
    const bool syncIsChannel = modelOf(devInfo.devType).syncIsChannel;

    // The instrument's values; anything outside the domains falls back.
    const int edge = values.edge;
    const int impedance = values.impedance;
    // Both thresholds come from the same reading; start rows show the start value, stop rows the
    // stop value.
    int threshold = start ? values.startThreshold : values.stopThreshold;
    if (values.thresholdStatus != 0 || threshold < -2000 || threshold > 3000) threshold = kFallbackThreshold;

    QWidget* row = new QWidget;
    QHBoxLayout* rowLayout = new QHBoxLayout(row);

    // Stop channels are numbered from 2 when the sync input counts as channel 1, otherwise from 1:
    // channel 0 becomes "CH2" or "CH1 ".
    QString name;
    if (start) {
        name = syncIsChannel ? QStringLiteral("Sync(CH1)") : QStringLiteral("Sync");
    } else {
        name = syncIsChannel ? QStringLiteral("CH%1").arg(channel + 2)
                             : QStringLiteral("CH%1 ").arg(channel + 1);
    }
    QLabel* label = new QLabel(name, row);
    label->setFont(formkit::yahei(12));
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumHeight(30);
    if (syncIsChannel) label->setMinimumWidth(80);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    rowLayout->addWidget(label, 1);

    // The copy buttons sit in the stop row of channel 0 of a model with
    // several channels; elsewhere a blank of the same size.
    const bool copyButtons = !start && channel == 0 && devInfo.channelCount > 1;
    // Adds either a copy button wired to the given slot or a blank 25x25 label, so each group
    // keeps the same width in every row and the columns line up. It captures row and copyButtons
    // by reference and is used only within this call.
    auto slotWidget = [&](QHBoxLayout* l, void (DevParamWnd::*copy)()) {
        if (copyButtons) {
            QPushButton* b = new QPushButton(row);
            b->setFixedSize(25, 25);
            b->setStyleSheet(QStringLiteral("QPushButton{background-image: url(:/image/copy.png)}"));
            b->setToolTip(tr("复制到所有通道"));
            connect(b, &QPushButton::clicked, this, copy);
            l->addWidget(b);
        } else {
            QLabel* blank = new QLabel(row);
            blank->setFixedSize(25, 25);
            l->addWidget(blank);
        }
    };

    QHBoxLayout* edgeGroup = group(rowLayout, 2);
    edgeGroup->addWidget(caption(row, "触发"));
    MyComboBox* edgeChoice = choice(row, "ComboEdge", "上升沿", "下降沿", edge);
    edgeGroup->addWidget(edgeChoice);
    slotWidget(edgeGroup, &DevParamWnd::onCopyEdgeChlClicked);
    endGroup(edgeGroup);

    QHBoxLayout* impGroup = group(rowLayout, 2);
    impGroup->addWidget(caption(row, "阻抗"));
    MyComboBox* impChoice = choice(row, "comboImp", "高阻", "50Ω", impedance);
    impGroup->addWidget(impChoice);
    slotWidget(impGroup, &DevParamWnd::onCopyImpChlClicked);
    endGroup(impGroup);

    // Stretch 4 against 2 for the other groups leaves room for the slider.
    QHBoxLayout* thrGroup = group(rowLayout, 4);
    thrGroup->addWidget(caption(row, "阈值电平(mV)"));
    MySlider* bar = new MySlider(row);
    bar->setObjectName(QStringLiteral("horizontalSlider"));
    bar->setOrientation(Qt::Horizontal);
    // Same range as the fallback check above, so the threshold set below always lies inside it.
    bar->setRange(-2000, 3000);
    bar->setMinimumSize(100, 20);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->setValue(threshold);
    bar->setSliderPosition(threshold);
    thrGroup->addWidget(bar);
    QLineEdit* field = new QLineEdit(row);
    field->setObjectName(QStringLiteral("lineEditThre"));
    field->setMinimumSize(70, 25);
    field->setMaximumHeight(30);
    field->setFont(formkit::yahei(10));
    field->setStyleSheet(fieldStyle());
    field->setMaxLength(8);
    field->setAlignment(Qt::AlignCenter);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Accepts an optional leading minus followed by digits. Range is not checked while typing; the
    // value is clamped when it is committed.
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-]?[0-9]*")), field));
    field->setText(QString::number(threshold));
    thrGroup->addWidget(field);
    slotWidget(thrGroup, &DevParamWnd::onCopyThresChlClicked);
    thrGroup->addSpacing(6);
    endGroup(thrGroup);

    // QOverload picks the int overload of activated. activated fires only on a user's choice, not
    // on setCurrentIndex, so copying into other rows sends nothing through these slots.
    const auto activated = QOverload<int>::of(&QComboBox::activated);
    connect(edgeChoice, activated, this,
            start ? &DevParamWnd::on_comboBoxEdge_activated : &DevParamWnd::on_comboBoxStopEdge_activated);
    connect(impChoice, activated, this,
            start ? &DevParamWnd::on_comboBoxImp_activated : &DevParamWnd::on_comboBoxStopImp_activated);
    // sliderMoved fires only while the user drags, so the slider's setValue from the field's
    // textChanged does not bounce back into the field.
    connect(bar, &QSlider::sliderMoved, this, &DevParamWnd::on_StartSlider_sliderMoved);
    connect(bar, &QSlider::sliderReleased, this,
            start ? &DevParamWnd::on_sliderStartThres : &DevParamWnd::on_sliderStopThres);
    // Every text change, typed or set by code, moves the slider. Values are sent only on Return,
    // on focus loss or on slider release.
    connect(field, &QLineEdit::textChanged, this,
            start ? &DevParamWnd::onStartThresChanged : &DevParamWnd::onStopThresChanged);
    connect(field, &QLineEdit::returnPressed, this,
            start ? &DevParamWnd::on_lineEditStartThres : &DevParamWnd::on_lineEditStopThres);
    connect(field, &QLineEdit::editingFinished, this,
            start ? &DevParamWnd::on_lineEditFinishedThres : &DevParamWnd::on_lineEditFinishedStopThres);
    return row;
}
