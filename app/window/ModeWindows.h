// The measurement windows the main window creates and shows in its tabs.
// The device-parameter, TTTR and ITTR windows, the count monitor and the
// coincidence plot come from their libraries. The T1 view comes from its own
// library once that is built; until then a stand-in of the same name and
// interface from pending/ takes its place, and app/CMakeLists.txt picks one
// or the other (PLRN_HAVE_T1SHOWCURVE).
#pragma once

#ifdef PLRN_HAVE_T1SHOWCURVE
#include "T1ShowCurve.h"
#else
#include "pending/T1ShowCurve.h"
#endif

#include "DevParamWnd.h"
#include "ITTRModeWnd.h"
#include "MyCustomPlot.h"
#include "StrengthMonitor.h"
#include "TTTRStartWnd.h"
