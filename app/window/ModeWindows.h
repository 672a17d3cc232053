// The measurement windows the main window creates and shows in its tabs,
// each from its library under views/; the coincidence page is built by the
// main window itself (MainPageWndCoPage.cpp) around the coincidence plot.
#pragma once

#include "DevParamWnd.h"
#include "ITTRModeWnd.h"
#include "MyCustomPlot.h"
#include "StrengthMonitor.h"
#include "T1ShowCurve.h"
#include "TTTRStartWnd.h"
