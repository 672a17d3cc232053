// Stand-in for the coincidence page until the coincidence panel is built
// (see ../ModeWindows.h): an empty cell area above the plot.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "MainPageWnd.h"
#include "ModeWindows.h"

void MainPageWnd::buildCoPage() {
    coPlot = new MyCustomPlot;
    coPlot->setInteraction(QCP::iRangeDrag, false);
    coPlot->setInteraction(QCP::iRangeZoom, false);
    coCellArea = new QWidget;
    coPlotArea = new QWidget;
    auto* plotRow = new QHBoxLayout(coPlotArea);
    plotRow->addWidget(coPlot);
    auto* column = new QVBoxLayout;
    column->addWidget(coCellArea, 5);
    column->addWidget(coPlotArea, 2);
    coTabPage->setLayout(column);
}
