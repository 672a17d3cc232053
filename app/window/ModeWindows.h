// The measurement windows the main window creates and shows in its tabs,
// each from its library under views/; the coincidence page is built by the
// main window itself (MainPageWndCoPage.cpp) around the coincidence plot.
#pragma once

#include "views/coplot/MyCustomPlot.h"
#include "views/devparam/DevParamWnd.h"
#include "views/ittr/ITTRModeWnd.h"
#include "views/monitor/StrengthMonitor.h"
#include "views/t1/T1ShowCurve.h"
#include "views/tttr/TTTRStartWnd.h"
