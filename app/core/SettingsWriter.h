// The threads that write the settings files. A settings file of megabytes
// takes its time to be merged, written out and flushed to disk, and the
// window's thread never waits for that while it handles its events: the
// saves of changes are handed over here and the window goes on (it waits
// only for those of small files). Each file has a lane of its own: the
// saves of one file are made one after another, in the order they were
// asked for, by one writer thread at a time; a file whose saves wait gets
// a writer of its own (one that waits for work, or a new one), so those of
// different files never wait for each other. A writer without work ends
// after a while. A save asked for by a sync is handed over too, so that it
// comes after those of its file asked for before, and waited for.
#pragma once

#include <QString>
#include <functional>

namespace settingswriter {

// Asked by a save on its way: true once a later save of the same file that
// ends something (a settings object's end, a sync) waits behind it. That
// one writes the file whole anyway, so this one may stop before it flushes
// or renames its new file, and leave the writing to it.
using Overtaken = std::function<bool()>;

// A save: runs on its file's writer thread. `superseded` when a later save
// of the same file, handed over before this one came to run, writes the
// file whole anyway: this one then only settles what it noted at its
// handing over, and writes nothing.
using Save = std::function<void(bool superseded, const Overtaken& overtaken)>;

// Hands the save of the file at `path` over: it runs after every save of
// that file handed over before it. With `wait`, returns once it has run (it
// is never superseded then); else at once. A save waited for, or one that
// `ends` something, overtakes the save of the file on its way. Without a QCoreApplication
// (nothing would end the threads), after the program's end, and on a
// writer's thread (which would wait for itself), the save runs at once on
// the caller's thread.
void hand(const QString& path, Save save, bool wait, bool ends = false);

// Waits until every save of the file at `path` handed over before has run
// (at once on a writer's thread, or after the program's end).
void waitForSaves(const QString& path);

// True when no save waits or runs.
bool idle();

}  // namespace settingswriter
