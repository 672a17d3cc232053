// The folder a T1 run writes into while its histogram data are not kept:
// "temp" in a folder of the user's own ($PLRN_APP_FOLDER/temp when that is
// set, else the program's folder in the user's cache folder, or, for a user
// without one, the application folder). It is emptied before
// each such run; ticking "keep the data" moves its files to the save folder.
#pragma once

#include <QFileInfo>
#include <QString>
#include <functional>

QString t1TempFolder();

// Removes one entry of the temporary folder: a file, a symbolic link (as
// the link, never what it points at) or an already emptied folder. True when
// it is gone.
using TempEntryRemover = std::function<bool(const QFileInfo& entry)>;
bool removeTempEntry(const QFileInfo& entry);

// Creates the temporary folder when missing and removes everything inside
// it through `remove`, depth first: sub-folders are emptied, then removed;
// the folder itself and its parents stay. An entry that cannot be removed
// does not stop the others. False, with the first path that could not be
// removed in *error (and a warning), when the folder could not be created
// or emptied.
bool prepareTempFolder(QString* error = nullptr, const TempEntryRemover& remove = removeTempEntry);
