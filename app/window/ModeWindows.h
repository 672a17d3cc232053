// The measurement windows the main window creates and shows in its tabs,
// each from its library under app/views/; the coincidence page is built by the
// main window itself (MainPageWndCoPage.cpp) around the coincidence plot.
#pragma once

#include "app/views/coplot/MyCustomPlot.h"
#include "app/views/devparam/DevParamWnd.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/monitor/StrengthMonitor.h"
#include "app/views/t1/T1ShowCurve.h"
#include "app/views/tttr/TTTRStartWnd.h"
