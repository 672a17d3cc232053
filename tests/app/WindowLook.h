// The main window as its user sees it: the start button's look and the
// status label for the run and the link, the pages and plots by their type,
// the menu and the title column where the form puts them, the coincidence
// cells by their property, the bars of the coincidence chart, and the
// magnifier windows on the screen. Tests reach the window through these and
// through the library calls it makes, never through its members.
#pragma once

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QVector>

#include "app/views/coplot/MyCustomPlot.h"
#include "app/views/widgets/Magnifier.h"
#include "app/window/MainPageWnd.h"
#include "app/window/form/MainPageWndForm.h"

namespace plrn::test::look {

// "...设备已连接" in the status label.
inline bool connected(const MainPageWnd* w) {
    return w->form()->labelStatus->text().endsWith(QStringLiteral("设备已连接"));
}

inline bool startSays(const MainPageWnd* w, const char* text) {
    return w->form()->pushButtonStart->text() == QString::fromUtf8(text);
}

// Idle: "开始采集", pressable exactly while the link is shown as connected
// (the end of a run that still waits for its worker shows "开始采集" but
// cannot be pressed).
inline bool idle(const MainPageWnd* w) {
    return startSays(w, "开始采集") && w->form()->pushButtonStart->isEnabled() == connected(w);
}

// Running (or stopping, until the worker ends): "停止采集" and pressable.
inline bool running(const MainPageWnd* w) {
    return startSays(w, "停止采集") && w->form()->pushButtonStart->isEnabled();
}

// The window's menu (that of its menu button).
inline QMenu* mainMenu(const MainPageWnd* w) {
    return w->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
}

// The entry of the menu's "设备参数" submenu with this text.
inline QAction* paramAction(const MainPageWnd* w, const QString& text) {
    for (QAction* action : mainMenu(w)->actions()) {
        if (!action->menu()) continue;
        for (QAction* entry : action->menu()->actions())
            if (entry->text().trimmed() == text) return entry;
    }
    return nullptr;
}

// The column left of the tabs with the logo and the model.
inline QWidget* titleColumn(const MainPageWnd* w) {
    QLayoutItem* item = w->form()->horizontalLayoutMid->itemAt(0);
    return item ? item->widget() : nullptr;
}

// The page of the tab with this title (null without such a tab).
inline QWidget* tabPage(const MainPageWnd* w, const char* title) {
    const QTabWidget* tabs = w->form()->tabWidget;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == QString::fromUtf8(title)) return tabs->widget(i);
    return nullptr;
}

// A measurement page of the window by its type (null before the set-up).
template <class Page>
Page* page(const MainPageWnd* w) {
    return w->findChild<Page*>();
}

inline MyCustomPlot* coincidencePlot(const MainPageWnd* w) {
    QWidget* tab = tabPage(w, "符合模式");
    return tab ? tab->findChild<MyCustomPlot*>() : nullptr;
}

// Coincidence cell k (1-12): the widget marked as a cell, named k.
inline QWidget* coCell(const MainPageWnd* w, int k) {
    for (QWidget* cell : w->findChildren<QWidget*>(QString::number(k)))
        if (cell->property("coCell").toBool()) return cell;
    return nullptr;
}

// Strategies on the page: the cells that hold a read-out.
inline int coStrategyCount(const MainPageWnd* w) {
    int n = 0;
    for (int k = 1; coCell(w, k); ++k)
        if (coCell(w, k)->findChild<QLineEdit*>(QStringLiteral("lineEdit"))) ++n;
    return n;
}

// The values of the chart's channel bars (which == 0) or strategy bars
// (which == 1), in the order of their keys.
inline QVector<double> barValues(const MainPageWnd* w, int which) {
    QVector<double> values;
    MyCustomPlot* plot = coincidencePlot(w);
    auto* bars = plot ? qobject_cast<QCPBars*>(plot->plottable(which)) : nullptr;
    if (!bars) return values;
    for (auto it = bars->data()->constBegin(); it != bars->data()->constEnd(); ++it) values << it->value;
    return values;
}

// The magnifier windows on the screen, shown or hidden (those closed by the
// window are gone once the pending deletions have run).
inline QList<Magnifier*> magnifiers(bool sync) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<Magnifier*> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* m = qobject_cast<Magnifier*>(top);
        if (m && m->windowTitle().startsWith(QStringLiteral("Sync")) == sync) out << m;
    }
    return out;
}
inline QList<Magnifier*> channelMagnifiers() { return magnifiers(false); }
inline Magnifier* syncMagnifier() { return magnifiers(true).value(0); }

}  // namespace plrn::test::look
