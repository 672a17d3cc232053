// What one instrument's session builds and remembers, and its end.
#include "app/window/InstrumentSession.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QTabWidget>
#include <utility>

#include "app/core/IniSettings.h"
#include "app/views/widgets/Magnifier.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/MainPageWndForm.h"

void InstrumentSession::rememberLook() {
    // std::exchange sets the flag and returns its old value, so only the first call takes the
    // look; a later call would otherwise record the form as an earlier set-up had already changed
    // it.
    if (std::exchange(m_lookKept, true)) return;
    Ui::MainPageWnd* f = m_form;
    // The widgets whose look the set-up of a model and its pages change.
    for (QWidget* w : {static_cast<QWidget*>(f->spinBoxTotalBin), static_cast<QWidget*>(f->spinBoxWinBack),
                       static_cast<QWidget*>(f->SpinBoxGateWidth), static_cast<QWidget*>(f->spinBoxGateDelay),
                       static_cast<QWidget*>(f->labelWinBack), static_cast<QWidget*>(f->widget_gate),
                       static_cast<QWidget*>(f->widgetBoard), static_cast<QWidget*>(f->widgetT1ChlSel),
                       static_cast<QWidget*>(f->labelOpenFile),
                       static_cast<QWidget*>(f->pushButtonOpenFileCo), static_cast<QWidget*>(f->labelDevName),
                       static_cast<QWidget*>(f->widgetStopRate_2), static_cast<QWidget*>(f->widgetStopRate),
                       static_cast<QWidget*>(f->widgetBaseParam), static_cast<QWidget*>(f->labelSync),
                       static_cast<QWidget*>(f->comboBoxBoard), static_cast<QWidget*>(f->comboBoxBoard_1)}) {
        remember(w);
    }
    for (QLabel* label : f->delayLabels) remember(label);
}

void InstrumentSession::remember(QWidget* widget) {
    if (!widget) return;
    Look look;
    look.widget = widget;
    look.hidden = widget->isHidden();
    look.disabled = widget->testAttribute(Qt::WA_ForceDisabled);
    look.minHeight = widget->minimumHeight();
    look.maxHeight = widget->maximumHeight();
    // Text is kept only for a label and an index only for a combo box, which is what lets the
    // destructor cast back to those types.
    if (auto* label = qobject_cast<QLabel*>(widget)) look.text = label->text();
    if (auto* box = qobject_cast<QComboBox*>(widget)) look.index = box->currentIndex();
    m_looks.push_back(std::move(look));
}

bool InstrumentSession::takeRecords(const QList<DevInfo>& list) {
    // An empty list leaves the session as it was: no look is taken, and records and devInfo stay
    // unchanged.
    if (list.isEmpty()) return false;
    rememberLook();
    records = list;
    devInfo = records.first();
    return true;
}

void InstrumentSession::keep(const QMetaObject::Connection& connection) {
    // A connection whose connect failed converts to false and is not kept, so the destructor
    // disconnects only real ones.
    if (connection) m_connections.push_back(connection);
}

InstrumentSession::~InstrumentSession() {
    for (const QMetaObject::Connection& connection : m_connections) QObject::disconnect(connection);

    // The pages leave the tabs without a tab change reported.
    QTabWidget* tabs = m_form->tabWidget;
    {
        // The blocker lasts to the closing brace, so tab signals are back on before the deletes;
        // removeTab only takes a page out of the tabs and does not delete it.
        const QSignalBlocker quiet(tabs);
        for (QWidget* page : {static_cast<QWidget*>(devParamWnd), static_cast<QWidget*>(t1ShowCurve),
                              static_cast<QWidget*>(tttrStartWnd), static_cast<QWidget*>(ittrModeWnd),
                              static_cast<QWidget*>(coTabPage), static_cast<QWidget*>(strengthMonitor)}) {
            if (!page) continue;
            const int at = tabs->indexOf(page);
            if (at >= 0) tabs->removeTab(at);
        }
    }
    delete t1ShowCurve;
    delete devParamWnd;
    delete tttrStartWnd;
    delete ittrModeWnd;
    delete strengthMonitor;
    delete coTabPage;  // the coincidence page, its cells and chart
    qDeleteAll(magnifiers);
    delete syncMagnifier;  // its title names the model's sync input
    delete deviceSettings;
    emptyChannelGrid();

    // Applied last to first, so a widget remembered twice ends with the look taken first; QPointer
    // turns the entry of a widget deleted meanwhile into null, and that entry is skipped.
    for (auto look = m_looks.rbegin(); look != m_looks.rend(); ++look) {
        QWidget* w = look->widget;
        if (!w) continue;
        w->setMinimumHeight(look->minHeight);
        w->setMaximumHeight(look->maxHeight);
        w->setEnabled(!look->disabled);
        w->setHidden(look->hidden);
        if (look->text) static_cast<QLabel*>(w)->setText(*look->text);
        if (look->index) static_cast<QComboBox*>(w)->setCurrentIndex(*look->index);
    }
}

// The channel grid as the form has it: an empty layout in its place.
void InstrumentSession::emptyChannelGrid() {
    QGridLayout* grid = m_form->gridLayoutChl;
    // An empty grid is left in place; only one that held items is replaced.
    if (grid->count() == 0) return;
    while (QLayoutItem* item = grid->takeAt(0)) {
        // A row that is itself a layout has its widgets deleted here; deleting the item then
        // deletes that row layout, because a layout's item is the layout itself, while its
        // widget() is null.
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* inner = row->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    // The old grid is deleted and a new one is put in the same cell of gridLayout_9; the form's
    // pointer now names it, so later set-ups fill the new grid.
    delete grid;
    m_form->gridLayoutChl = new QGridLayout;
    m_form->gridLayoutChl->setObjectName(QStringLiteral("gridLayoutChl"));
    m_form->gridLayoutChl->setSpacing(3);
    m_form->gridLayout_9->addLayout(m_form->gridLayoutChl, 0, 0, 1, 1);
}
