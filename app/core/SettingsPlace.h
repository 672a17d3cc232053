// The program's private place beside its settings files, for the journal
// of its saves (app/core/IniDocument.cpp): the folder ".pelorin-settings" in the application folder, or,
// where that cannot be used (a folder the program may not write to, the name taken by something else, a
// folder others may write to), "pelorin-settings" in the user's cache folder. Neither is the temporary
// folder, and nothing here depends on it. The program makes them with mode 0700 and never changes the mode of
// one it did not make.
//
// Each process keeps a folder of its own there, "run.XXXXXX", held under an
// advisory lock (flock) while the process lives and removed when it ends.
// It holds the journal of the process's settings writes
// (regularfile::write). A program that was killed leaves its folder behind;
// the next start removes it, together with the new files its journal names
// (removeLeftovers).
#pragma once

#include <QString>
#include <QStringList>

namespace settingsplace {

// The private places, in the order they are tried.
QStringList places();

// The first private place that can be used (made when missing); empty
// when none can.
QString privatePlace();

// The folder of this process in the first private place that can hold
// one, made on first use (and again when it was taken away meanwhile).
// Empty, with the reason in *error, when no place can.
QString ownFolder(QString* error = nullptr);

// Removes, from every private place, the folders of processes that ended
// without removing theirs (nobody holds their lock), with the unrenamed new
// files their journals name, and nothing else: a folder goes only when
// every entry in it is of a form the program makes; one that holds
// anything more stays whole. The program calls it at its start, under its
// single-instance lock. Answers how many folders went.
int removeLeftovers();

}  // namespace settingsplace
