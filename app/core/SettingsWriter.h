// The thread that writes the settings files. A settings file of megabytes
// takes its time to be merged, written out and flushed to disk, and the
// window's thread never waits for that while it handles its events: the
// saves of changes are handed over here and the window goes on (it waits
// only for those of small files). A save asked for by a sync is handed over
// too, so that saves of one file are made in the order they were asked for,
// and waited for.
#pragma once

#include <QString>
#include <functional>

namespace settingswriter {

// A save: runs on the writer's thread. `superseded` when a later save of
// the same file, handed over before this one came to run, writes the file
// whole anyway: this one then only settles what it noted at its handing
// over, and writes nothing.
using Save = std::function<void(bool superseded)>;

// Hands the save of the file at `path` over: it runs after every save
// handed over before it. With `wait`, returns once it has run (it is never
// superseded then); else at once. Without a QCoreApplication (nothing would
// end the thread), and after the program's end, the save runs at once on
// the caller's thread.
void hand(const QString& path, Save save, bool wait);

// Waits until every save handed over before has run (at once on the
// writer's thread, or after the program's end).
void waitForSaves();

// True when no save waits or runs.
bool idle();

}  // namespace settingswriter
