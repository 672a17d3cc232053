// The coincidence page: twelve strategy cells above the bar chart. A
// strategy is a group of channel boxes; strategies always fill cells 1..n in
// order, a new one is added in cell n + 1 and only the last one can be
// deleted. Each cell's record (coStrategies) holds its strategy's layout and
// checked boxes.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/DevInfo.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/FormStyles.h"
#include "app/window/rules/CoStrategyRules.h"

namespace {

// Number of cells built. They are keyed 1..kCells in coStrategies.
constexpr int kCells = rules::kStrategyCells;

// The look of a cell holding a strategy (or the next add button), and of
// the cells after it. Only the cell itself is framed; its labels take the
// cell's text colour.
QString cellLook(bool active) {
    // Only the background changes: white for a cell that holds a strategy or shows the add button,
    // grey for the cells after it.
    return QStringLiteral(
               "*[coCell=\"true\"] { color: rgb(4, 116, 191); background-color: %1; "
               "border: 1px solid rgb(210, 215, 222); border-radius: 10px; padding: 5px; } "
               "QLabel { color: rgb(4, 116, 191); }")
        .arg(active ? QStringLiteral("#FFFFFFFF") : QStringLiteral("rgb(245, 245, 245)"));
}

const char kAddButtonLook[] =
    "QPushButton { color: rgb(255, 255, 255); background-color: rgba(0, 176, 80, 255); border: none; "
    "border-radius: 10px; } "
    "QPushButton:hover { background-color: rgba(117, 250, 141, 255); } "
    "QPushButton:pressed, QPushButton:checked { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, "
    "y2: 1, stop: 0 #273c75, stop: 1 #487eb0); } "
    "QPushButton:disabled { background-color: #dcdde1; }";

const char kDeleteButtonLook[] =
    "QPushButton { border: none; background-image: url(:/image/ic_close.png); } "
    "QPushButton:hover { background-image: url(:/image/ic_close_white.png); "
    "background-color: rgb(196, 43, 28); }";

const char kReadoutLook[] =
    "QLineEdit { border: 2px solid rgba(228, 239, 249, 255); background-color: rgb(225, 225, 225); "
    "border-radius: 5px; }";

QPushButton* addButtonOf(QWidget* cell) {
    // The name must match the one given in makeAddStrategyButton. A null cell, for example the one
    // after the last cell, gives null.
    return cell ? cell->findChild<QPushButton*>(QObject::tr("addstrategy")) : nullptr;
}

void setCellActive(QWidget* cell, bool active) { cell->setStyleSheet(cellLook(active)); }

// Takes a widget out of the page at once and deletes it once control is back
// in the event loop (it may be the sender of the signal being handled).
void discard(QWidget* widget) {
    // Hiding and unparenting take the widget out of findChild and findChildren at once. Without
    // that, the next lookup in the same handler could still find it before deleteLater runs.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace

int MainPageWnd::strategyBoxCount() const { return rules::strategyBoxes(inst->devInfo); }

// Builds every cell up front. Only cell 1 starts white and shows its add button. A cell's object
// name is its strategy number, and the add and delete handlers read that name back.
void MainPageWnd::buildCoPage() {
    inst->coCellGrid = new QGridLayout;
    // Four cells a row fit the tab at the window's form size.
    inst->coCellGrid->setContentsMargins(0, 0, 0, 0);
    inst->coCellGrid->setSpacing(2);
    for (int i = 0; i < kCells; ++i) {
        auto* cell = new QWidget;
        cell->resize(175, 175);
        cell->setMinimumSize(175, 175);
        cell->setMaximumSize(320, 200);
        cell->setFont(formstyle::yahei(12));
        cell->setProperty("coCell", true);
        cell->setAttribute(Qt::WA_StyledBackground, true);
        auto* layout = new QVBoxLayout;
        layout->setContentsMargins(0, 12, 0, 0);
        layout->setSpacing(2);
        layout->setObjectName(QStringLiteral("vLayout"));
        setCellActive(cell, i == 0);
        makeAddStrategyButton(layout, i == 0);
        cell->setLayout(layout);
        cell->setObjectName(QString::number(i + 1));
        inst->coStrategies[i + 1].widget = cell;
        // Four cells per row. For example, index 5 goes to row 1, column 1.
        inst->coCellGrid->addWidget(cell, i / 4, i % 4, 1, 1);
    }

    inst->coPlot = new MyCustomPlot;
    // The coincidence chart cannot be dragged or zoomed.
    inst->coPlot->setInteraction(QCP::iRangeDrag, false);
    inst->coPlot->setInteraction(QCP::iRangeZoom, false);

    inst->coCellArea = new QWidget;
    inst->coCellArea->setLayout(inst->coCellGrid);
    inst->coPlotArea = new QWidget;
    auto* plotRow = new QHBoxLayout(inst->coPlotArea);
    plotRow->addWidget(inst->coPlot);
    // The failure of a run, above the chart; it never widens the page.
    inst->coRunStatus = new QLabel;
    inst->coRunStatus->setObjectName(QStringLiteral("labelCoRunStatus"));
    inst->coRunStatus->setFont(formstyle::yahei(11));
    inst->coRunStatus->setStyleSheet(QStringLiteral("color:red;"));
    // A width of 1 lets a long failure message be cut short instead of stretching the layout.
    inst->coRunStatus->setMinimumWidth(1);
    inst->coRunStatus->hide();
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    // The cells get five parts of the height and the chart two. The status label in between takes
    // only the height it needs.
    column->addWidget(inst->coCellArea, 5);
    column->addWidget(inst->coRunStatus);
    column->addWidget(inst->coPlotArea, 2);
    inst->coTabPage->setLayout(column);
}

void MainPageWnd::makeAddStrategyButton(QBoxLayout* cellLayout, bool visible) {
    auto* button = new QPushButton(tr("添加策略"));
    button->setFont(formstyle::yahei(14));
    button->setFixedSize(100, 30);
    button->setCursor(Qt::PointingHandCursor);
    button->setObjectName(tr("addstrategy"));
    button->setStyleSheet(QString::fromLatin1(kAddButtonLook));
    if (!visible) button->hide();
    // onAddStrategy finds the cell through the button's parent widget, so the button must sit in a
    // cell's layout.
    connect(button, &QPushButton::clicked, this, &MainPageWnd::onAddStrategy);
    cellLayout->addWidget(button, 0, Qt::AlignHCenter);
}

void MainPageWnd::buildStrategyRow(int boxCount, int strategy, QVBoxLayout* cellLayout,
                                   QVector<int> checked) {
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("C") + QString::number(strategy) + tr("符合计数"));
    title->setFont(formstyle::yahei(12));
    title->setFixedSize(150, 30);
    header->addWidget(title);
    header->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* remove = new QPushButton;
    // The delete button's name is its strategy number. onDeleteStrategy reads it, and
    // applyDeleteButtonRule looks buttons up by it.
    remove->setObjectName(QString::number(strategy));
    remove->setCursor(Qt::PointingHandCursor);
    remove->setFixedSize(24, 24);
    remove->setFont(formstyle::yahei(12));
    remove->setStyleSheet(QString::fromLatin1(kDeleteButtonLook));
    connect(remove, &QPushButton::clicked, this, &MainPageWnd::onDeleteStrategy);
    header->addWidget(remove);

    auto* boxes = new QGridLayout;
    boxes->setObjectName(QString::number(strategy + 1));
    boxes->setSpacing(1);
    // Boxes go four to a row. Each box's text is its one-based channel, and onUpdateCheckChlStates
    // reads that text back.
    for (int c = 0; c < boxCount; ++c) {
        auto* box = new QCheckBox(QString::number(c + 1));
        box->setMinimumWidth(50);
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        box->setFont(formstyle::yahei(8));
        box->setStyleSheet(QStringLiteral("color: rgb(0, 0, 0);"));
        box->setChecked(checked.contains(c));  // before the connection: no state change reported
        box->setObjectName(QString::number(strategy) + QStringLiteral("___") + QString::number(c));
        connect(box, &QCheckBox::stateChanged, this, &MainPageWnd::onUpdateCheckChlStates);
        boxes->addWidget(box, c / 4, c % 4, 1, 1);
    }

    auto* readout = new QLineEdit;
    readout->setObjectName(tr("lineEdit"));
    readout->setReadOnly(true);
    readout->setMinimumSize(165, 30);
    readout->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    readout->setFont(formstyle::yahei(10));
    readout->setStyleSheet(QString::fromLatin1(kReadoutLook));

    cellLayout->setContentsMargins(5, 0, 5, 5);
    cellLayout->setSpacing(2);
    cellLayout->addLayout(header);
    cellLayout->addLayout(boxes);
    // With four or eight boxes, there are one or two rows, and the spacer fills the cell's extra
    // height above the readout.
    if (boxCount == 4 || boxCount == 8)
        cellLayout->addItem(new QSpacerItem(10, 50, QSizePolicy::Expanding, QSizePolicy::Minimum));
    cellLayout->addWidget(readout);
}

void MainPageWnd::onAddStrategy() {
    auto* button = qobject_cast<QPushButton*>(sender());
    QWidget* cell = button ? button->parentWidget() : nullptr;
    if (!cell) return;
    setCellActive(cell, true);
    auto* layout = qobject_cast<QVBoxLayout*>(cell->layout());
    if (!layout) return;
    layout->removeWidget(button);
    discard(button);
    const int k = cell->objectName().toInt();
    if (coCellOf(k)) {
        // {-1} matches no box index, so every box starts unchecked, and the strategy has no
        // channel list until a box is clicked.
        buildStrategyRow(strategyBoxCount(), k, layout, {-1});
        // Setting the layout is what makes coStrategyCount count this strategy. It must be done
        // before the two calls below, which read that count.
        inst->coStrategies[k].layout = layout;
    }
    showAddButtonAfter(k);
    applyDeleteButtonRule();
}

void MainPageWnd::AddStrategyFromConfig(int index, QVector<int> channels) {
    const int k = index + 1;
    if (QWidget* cell = coCellOf(k)) {
        setCellActive(cell, true);
        auto* layout = qobject_cast<QVBoxLayout*>(cell->layout());
        QPushButton* button = addButtonOf(cell);
        // When the cell already holds a strategy, nothing changes and the next add button is not
        // shown.
        if (!layout || !button) return;  // the cell already holds a strategy
        layout->removeWidget(button);
        discard(button);
        buildStrategyRow(strategyBoxCount(), k, layout, channels);
        inst->coStrategies[k].layout = layout;
    }
    showAddButtonAfter(k);
    applyDeleteButtonRule();
}

// Shows the add button of the cell after strategy k while the model holds
// more strategies than there are.
void MainPageWnd::showAddButtonAfter(int strategy) {
    // rules::offersAddAfter decides from the current count and the cap for this device type. After
    // the last cell, coCellOf returns null and nothing is shown.
    if (!rules::offersAddAfter(coStrategyCount(), rules::strategyCap(inst->devInfo.devType))) return;
    if (QPushButton* next = addButtonOf(coCellOf(strategy + 1))) next->show();
}

void MainPageWnd::onDeleteStrategy() {
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button) return;
    const int k = button->objectName().toInt();
    if (k < 1 || k > 16) return;
    QWidget* cell = coCellOf(k);
    auto* layout = cell ? qobject_cast<QVBoxLayout*>(cell->layout()) : nullptr;
    const int n = coStrategyCount();
    // Only the last strategy can be removed. Clicks on any other delete button do nothing but
    // reapply the button rule.
    if (layout && k == n) {
        // The last cell holding a strategy gives it up.
        for (auto it = inst->coStrategies.end(); it != inst->coStrategies.begin();) {
            --it;
            if (it.value().layout) {
                it.value().layout = nullptr;
                break;
            }
        }
        clearLayout(layout);
        makeAddStrategyButton(layout, true);
        // The cell after the deleted one goes back to grey with no add button, because this cell
        // now offers the add button.
        if (QWidget* next = coCellOf(n + 1)) {
            if (QPushButton* add = addButtonOf(next)) add->hide();
            setCellActive(next, false);
        }
        // Resetting the channels keeps this strategy out of coStrategyChannels, so it is not
        // saved.
        inst->coStrategies[k].channels.reset();
    }
    applyDeleteButtonRule();
}

void MainPageWnd::clearLayout(QLayout* layout) {
    // takeAt(0) takes items until the layout is empty. Nested layouts are emptied first, and
    // deleting a layout item also frees a nested layout and its spacers.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        } else if (QWidget* widget = item->widget()) {
            discard(widget);  // the delete button among them is the sender
        }
        delete item;
    }
}

void MainPageWnd::applyDeleteButtonRule() {
    const int n = coStrategyCount();
    for (auto it = inst->coStrategies.cbegin(); it != inst->coStrategies.cend(); ++it) {
        if (!it.value().widget) continue;
        const QString name = QString::number(it.key());
        for (QPushButton* button : it.value().widget->findChildren<QPushButton*>(name))
            button->setVisible(it.key() >= n);
    }
}

void MainPageWnd::onUpdateCheckChlStates(int state) {
    auto* box = qobject_cast<QAbstractButton*>(sender());
    // The boxes belong to the cell widget, so the cell's name gives the strategy number.
    QWidget* cell = box ? box->parentWidget() : nullptr;
    if (!cell) return;
    const int k = int(cell->objectName().toUInt());
    const int c = box->text().toInt() - 1;
    if (c < 0 || c > inst->devInfo.channelCount) return;
    auto it = inst->coStrategies.find(k);
    if (it != inst->coStrategies.end() && it.value().channels) {
        QVector<int>& list = *it.value().channels;
        if (state != 0) {
            if (!list.contains(c)) list.append(c);
        } else {
            list.removeAll(c);
        }
        // The list stays ascending with no duplicates. For example, ticking box 3 and then box 1
        // gives [0, 2].
        std::sort(list.begin(), list.end());
    } else if (k > 0) {
        // A strategy that has no list yet gets one holding only this channel.
        inst->coStrategies[k].channels = QVector<int>{c};
    }
}

// QMap::value returns a default record for a missing key and does not insert it, unlike
// operator[].
QWidget* MainPageWnd::coCellOf(int k) const { return inst->coStrategies.value(k).widget; }

// Counts the cells that hold a layout. Since strategies fill cells 1..n, this is also the number
// of the last strategy.
int MainPageWnd::coStrategyCount() const {
    int n = 0;
    for (const CoStrategyCell& cell : inst->coStrategies)
        if (cell.layout) ++n;
    return n;
}

// Only strategies whose channel list has been set are included, keyed by strategy number.
// saveCoParam writes exactly these.
QMap<int, QVector<int>> MainPageWnd::coStrategyChannels() const {
    QMap<int, QVector<int>> strategies;
    for (auto it = inst->coStrategies.cbegin(); it != inst->coStrategies.cend(); ++it)
        if (it.value().channels) strategies.insert(it.key(), *it.value().channels);
    return strategies;
}
