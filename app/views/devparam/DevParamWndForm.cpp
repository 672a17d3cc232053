/*
 * Builds the window's widget tree by hand: two panels stacked in one column, each a heading card
 * above an indented scroll area whose inner grid receives rows later. panel() creates one such
 * panel and returns its pieces, and setupUi copies them into the form's members under the given
 * object names. The window code reaches the grids, scroll areas and contents through these
 * members. setupUi ends by calling retranslateUi, which fills in the window title and the two card
 * titles.
 */
#include "app/views/devparam/DevParamWndForm.h"

#include <QCoreApplication>
#include <QSpacerItem>

#include "app/views/recording/FormCards.h"
#include "resources/PelorinResources.h"

using namespace formkit;

namespace Ui {

namespace {

// A heading card and, below it, an indented scroll area with a grid inside.
struct Panel {
    QWidget* card;
    QLabel* title;
    QHBoxLayout* row;
    QScrollArea* area;
    QWidget* contents;
    QGridLayout* outer;
    QGridLayout* grid;
};

// names: card, title, row, area, contents, outer grid, grid.
Panel panel(QWidget* window, QVBoxLayout* column, const char* const (&names)[7], QSize contentsSize) {
    Panel p;
    p.card = make<QWidget>(window, names[0]);
    p.card->setMinimumHeight(70);
    p.card->setStyleSheet(formkit::card());
    p.title = make<QLabel>(p.card, names[1]);
    // The title is placed at a fixed position inside the card rather than in a layout; the card's
    // minimum height of 70 leaves room for it.
    p.title->setGeometry(10, 20, 151, 30);
    p.title->setFont(yahei(12));
    column->addWidget(p.card);

    p.row = layout<QHBoxLayout>(names[2]);
    // A fixed 20 px spacer ahead of the scroll area indents it under the heading.
    p.row->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    p.area = make<QScrollArea>(window, names[3]);
    p.area->setStyleSheet(formkit::card());
    p.area->setWidgetResizable(true);
    // Created without a parent; setWidget then gives it to the scroll area, which owns it. Because
    // the area is widget-resizable, contentsSize is only the starting geometry.
    p.contents = make<QWidget>(static_cast<QWidget*>(nullptr), names[4]);
    p.contents->setGeometry(QRect(QPoint(0, 0), contentsSize));
    p.outer = new QGridLayout(p.contents);
    p.outer->setObjectName(QString::fromLatin1(names[5]));
    p.grid = layout<QGridLayout>(names[6]);
    // Rows go into the inner grid, nested at (0, 0) of the outer one, so clearRows can empty it
    // without touching the outer layout.
    p.outer->addLayout(p.grid, 0, 0);
    p.area->setWidget(p.contents);
    p.row->addWidget(p.area);
    column->addLayout(p.row);
    return p;
}

}  // namespace

void DevParamWnd::setupUi(QWidget* window) {
    initPelorinResources();
    if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("DevParamWnd"));
    window->resize(755, 750);
    window->setCursor(QCursor(Qt::PointingHandCursor));
    window->setStyleSheet(QStringLiteral("background-color: rgb(245, 245, 245);"));
    verticalLayout_3 = new QVBoxLayout(window);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(15);

    verticalLayout = layout<QVBoxLayout>("verticalLayout");
    verticalLayout->setSpacing(0);
    static const char* const startNames[7] = {
        "widgetStartThr",           "label_4",      "horizontalLayout", "scrollAreaStart",
        "scrollAreaWidgetContents", "gridLayout_2", "gridLayoutStart"};
    const Panel start = panel(window, verticalLayout, startNames, QSize(707, 69));
    widgetStartThr = start.card;
    label_4 = start.title;
    horizontalLayout = start.row;
    scrollAreaStart = start.area;
    scrollAreaWidgetContents = start.contents;
    gridLayout_2 = start.outer;
    gridLayoutStart = start.grid;
    // Stretch 1 against the stop panel's 4 gives the stop channels four fifths of the spare
    // height.
    verticalLayout_3->addLayout(verticalLayout, 1);

    verticalLayout_2 = layout<QVBoxLayout>("verticalLayout_2");
    verticalLayout_2->setSpacing(0);
    static const char* const stopNames[7] = {"widgetStopThr",
                                             "label_5",
                                             "horizontalLayout_2",
                                             "scrollAreaStopChl",
                                             "scrollAreaWidgetContentsStop",
                                             "gridLayout_4",
                                             "gridLayoutStopChl"};
    const Panel stop = panel(window, verticalLayout_2, stopNames, QSize(707, 500));
    widgetStopThr = stop.card;
    label_5 = stop.title;
    horizontalLayout_2 = stop.row;
    scrollAreaStopChl = stop.area;
    scrollAreaWidgetContentsStop = stop.contents;
    gridLayout_4 = stop.outer;
    gridLayoutStopChl = stop.grid;
    // Lets the stop contents grow freely and shrink to nothing; finishGrid may later fix its
    // height for compact models.
    scrollAreaWidgetContentsStop->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    scrollAreaWidgetContentsStop->setMinimumSize(0, 0);
    gridLayoutStopChl->setVerticalSpacing(6);
    verticalLayout_3->addLayout(verticalLayout_2, 4);

    // Needs label_4 and label_5, so it runs only after both panels exist.
    retranslateUi(window);
}

void DevParamWnd::retranslateUi(QWidget* window) {
    window->setWindowTitle(QCoreApplication::translate("DevParamWnd", "设备参数设置"));
    label_4->setText(QCoreApplication::translate("DevParamWnd", "Sync(Start)信号"));
    label_5->setText(QCoreApplication::translate("DevParamWnd", "CH(Stop)信号"));
}

}  // namespace Ui
