// The measurement windows the main window creates and shows in its tabs.
// Each comes from its own library once that library is built; until then a
// stand-in of the same name and interface from pending/ takes its place, and
// app/CMakeLists.txt picks one or the other (PLRN_HAVE_<CLASS>). The
// count monitor and the coincidence plot come from their libraries.
#pragma once

#ifdef PLRN_HAVE_T1SHOWCURVE
#include "T1ShowCurve.h"
#else
#include "pending/T1ShowCurve.h"
#endif

#ifdef PLRN_HAVE_DEVPARAMWND
#include "DevParamWnd.h"
#else
#include "pending/DevParamWnd.h"
#endif

#ifdef PLRN_HAVE_TTTRSTARTWND
#include "TTTRStartWnd.h"
#else
#include "pending/TTTRStartWnd.h"
#endif

#ifdef PLRN_HAVE_ITTRMODEWND
#include "ITTRModeWnd.h"
#else
#include "pending/ITTRModeWnd.h"
#endif

#include "MyCustomPlot.h"
#include "StrengthMonitor.h"
