// The measurement windows the main window creates and shows in its tabs.
// The device-parameter, TTTR and ITTR windows come from their libraries. The
// others come from their own library once it is built; until then a stand-in
// of the same name and interface from pending/ takes its place, and
// app/CMakeLists.txt picks one or the other (PLRN_HAVE_<CLASS>). The
// count monitor and the coincidence plot come from their libraries.
#pragma once

#ifdef PLRN_HAVE_T1SHOWCURVE
#include "T1ShowCurve.h"
#else
#include "pending/T1ShowCurve.h"
#endif

#include "DevParamWnd.h"
#include "ITTRModeWnd.h"
#include "TTTRStartWnd.h"

#include "MyCustomPlot.h"
#include "StrengthMonitor.h"
