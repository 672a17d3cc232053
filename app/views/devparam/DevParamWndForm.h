// The form of the device-parameter window, built in code: a start panel and
// a stop panel, each a heading card over a scroll area whose grid receives
// the rows the window builds for the connected model.
#pragma once

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace Ui {

class DevParamWnd {
public:
    // Builds the two empty panels. Slots are not connected by name: the rows
    // do not exist yet, and the window connects each row itself.
    void setupUi(QWidget* window);
    void retranslateUi(QWidget* window);

    QVBoxLayout* verticalLayout_3;
    QVBoxLayout* verticalLayout;
    QWidget* widgetStartThr;
    QLabel* label_4;
    QHBoxLayout* horizontalLayout;
    QScrollArea* scrollAreaStart;
    QWidget* scrollAreaWidgetContents;
    QGridLayout* gridLayout_2;
    QGridLayout* gridLayoutStart;
    QVBoxLayout* verticalLayout_2;
    QWidget* widgetStopThr;
    QLabel* label_5;
    QHBoxLayout* horizontalLayout_2;
    QScrollArea* scrollAreaStopChl;
    QWidget* scrollAreaWidgetContentsStop;
    QGridLayout* gridLayout_4;
    QGridLayout* gridLayoutStopChl;
};

}  // namespace Ui
