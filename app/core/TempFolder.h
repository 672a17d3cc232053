// The folder a T1 run writes into while its histogram data are not kept:
// "temp" in a folder of the user's own ($PLRN_APP_FOLDER/temp when that is
// set, else the user's cache folder of the program). It is emptied before
// each such run; ticking "keep the data" moves its files to the save folder.
#pragma once

#include <QString>

QString t1TempFolder();

// Creates the temporary folder when missing and removes everything inside
// it. Symbolic links are removed as links (never followed); sub-folders are
// emptied and removed; the folder itself and its parents stay. False, with
// the first path that could not be removed in *error (and a warning), when
// the folder could not be created or emptied.
bool prepareTempFolder(QString* error = nullptr);
