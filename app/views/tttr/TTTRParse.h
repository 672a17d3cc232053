// Finding the data file of a TTTR recording and the parser's arguments for
// it. The window remembers what it handed to the worker for the last run
// and the first data-file name the run reported; the file is looked up where
// the recording actually went: the save folder, or one folder deeper when
// the run was split by time (the worker then gives the library the save
// folder plus the typed name, or plus a stamped name of its own).
#pragma once

#include <QString>
#include <QStringList>

#include "app/core/TaskTypes.h"

namespace tttrparse {

struct RunRecord {
    int mode = task::T2;    // task::T2 or task::T3
    int binResolution = 0;  // ps, the T3 resolution argument
    int fileFormat = 1;     // 1 binary, 2 text
    int splitUnit = 1;      // 2: the data went one folder deeper
    bool manualName = false;
    QString savePath;
    QString fileName;   // the typed name when manualName
    QString firstFile;  // the first data-file name the run reported (may be empty)
};

// Mode, resolution and family arguments: "T2" with "1" (VN48), "64"
// (RQ5080, VN3820) or "16" (other codes), or "T3" with the bin resolution;
// then "VN48", "VN3820" or "RQ50X0".
QStringList modeArguments(int mode, int devType, int binResolution);

// The recorded data file that exists, or an empty text: the run's first
// segment (a reported "<name>_s<n>.<ext>" is traced back to segment 0 when
// that file exists), or for a typed name without a report "<name>_s0.dat"
// or "<name>.dat".
QString recordedFile(const RunRecord& run);

}  // namespace tttrparse
