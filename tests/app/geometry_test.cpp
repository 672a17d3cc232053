// The window on a screen of its own size: set up for each model of the
// model table (a model of several boards with one, two and three of them),
// and after a visit of each tab, it keeps the form's 1322 x 897, asks for no
// more than that as its minimum, and shows its controls (the start button,
// the counts, the menu button, the tabs) inside itself.
#include <QFontMetrics>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <string>
#include <utility>
#include <vector>

#include "ModelWindow.h"
#include "app/core/ModelTable.h"

namespace {

constexpr int kWidth = 1322;
constexpr int kHeight = 897;

struct GeometryCase {
    std::string name;
    Model model;
};

// Every row of the model table; a model of several boards with its first
// board, with two, and with boards 0, 1 and 3.
std::vector<GeometryCase> geometryCases() {
    std::vector<GeometryCase> cases;
    for (const ModelFacts& row : modelRows()) {
        const unsigned code = unsigned(row.code);
        if (row.maxBoards <= 1) {
            cases.push_back({row.name, {code}});
            continue;
        }
        for (const auto& [boards, text] : {std::pair{0x01, ", one board"}, std::pair{0x03, ", two boards"},
                                           std::pair{0x0B, ", boards 0 1 3"}})
            cases.push_back({std::string(row.name) + text, {code, std::uint8_t(boards)}});
    }
    return cases;
}

class WindowGeometry : public ModelWindow {
protected:
    // Whether the widget lies wholly inside the window.
    bool inside(const QWidget* w) const {
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        return QRect(QPoint(0, 0), window->size()).contains(r);
    }
    void expectFits(const std::string& where) {
        SCOPED_TRACE(where);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->size(), QSize(kWidth, kHeight)) << "the window resized itself";
        const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint());
        EXPECT_LE(minimum.width(), kWidth);
        EXPECT_LE(minimum.height(), kHeight);
        for (const QWidget* w :
             {static_cast<const QWidget*>(ui()->pushButtonStart),
              static_cast<const QWidget*>(ui()->labelStartRate), static_cast<const QWidget*>(ui()->BtnMenu),
              static_cast<const QWidget*>(ui()->labelStatus), static_cast<const QWidget*>(ui()->widget),
              static_cast<const QWidget*>(ui()->tabWidget)}) {
            if (!w->isVisibleTo(window)) continue;
            EXPECT_TRUE(inside(w)) << w->objectName().toStdString() << " at "
                                   << w->mapTo(window, QPoint(0, 0)).x() << ","
                                   << w->mapTo(window, QPoint(0, 0)).y() << " size " << w->width() << "x"
                                   << w->height();
        }
        // Every tab in view, with its whole title.
        const QTabBar* bar = ui()->tabWidget->tabBar();
        const QFontMetrics metrics(bar->font());
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i);
            EXPECT_TRUE(bar->rect().contains(tab)) << "tab " << i << " out of view";
            EXPECT_TRUE(QRect(QPoint(0, 0), window->size())
                            .contains(QRect(bar->mapTo(window, tab.topLeft()), tab.size())))
                << "tab " << i << " outside the window";
            EXPECT_LE(metrics.horizontalAdvance(bar->tabText(i)), tab.width() - 8)
                << "title of tab " << i << " cut: " << tab.width();
        }
        for (const QToolButton* arrow : bar->findChildren<QToolButton*>())
            EXPECT_FALSE(arrow->isVisible()) << "the tabs scroll";
        const QWidget* page = ui()->tabWidget->currentWidget();
        if (page) {
            EXPECT_LE(page->minimumSizeHint().width(), page->width())
                << "page " << page->metaObject()->className() << " needs more than it has";
        }
    }
};

TEST_F(WindowGeometry, TheFormsSizeHoldsForEveryModelAndTab) {
    const std::vector<GeometryCase> cases = geometryCases();
    ASSERT_GT(cases.size(), modelRows().size()) << "a model of several boards";
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        devInfoList.clear();
        instrument(c.model);
        window = new MainPageWnd;
        ASSERT_EQ(window->size(), QSize(kWidth, kHeight));
        window->show();
        QCoreApplication::processEvents();
        expectFits("before the set-up");
        window->onCheckFpgaStatus();
        window->stopBackgroundWork();
        expectFits("after the set-up");
        for (int tab = 0; tab < ui()->tabWidget->count(); ++tab) {
            selectTab(tab);
            expectFits("tab " + ui()->tabWidget->tabText(tab).toStdString());
        }
        // Back on each tab once more: nothing grows on a second visit either.
        for (int tab = ui()->tabWidget->count() - 1; tab >= 0; --tab) {
            selectTab(tab);
            expectFits("again tab " + ui()->tabWidget->tabText(tab).toStdString());
        }
    }
}

}  // namespace
