// Files a person can point the program at (its settings files, its log),
// opened only when they are regular files. A FIFO, a device, a socket or a
// folder put where such a file is expected is never opened: nothing waits
// for a FIFO's writer, no device is touched. A symbolic link is followed to
// a regular file and to nothing else. Each look at a path (stat) is checked
// again on the descriptor opened (fstat), so a path swapped in between is
// refused as well.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace regularfile {

enum class Found {
    Read,        // a regular file, read whole
    Missing,     // nothing there, or a link to nothing
    NotRegular,  // a FIFO, device, socket or folder, a link to one, a loop of links
    TooLarge,    // above the limit; not read
    Failed,      // not readable (permissions, input/output)
};

// Which file a path led to and how it was then: its device and inode, size
// and the times of its last change. Two equal stamps of a path mean that
// nothing wrote, replaced or renamed the file in between (a file made in
// its place may get its inode's number, never its change time).
struct Stamp {
    bool regular = false;  // a regular file was there; the rest holds only then
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modified = 0;  // nanoseconds since the epoch
    qint64 changed = 0;   // nanoseconds since the epoch (the inode's change)
    bool operator==(const Stamp& o) const {
        return regular == o.regular && device == o.device && inode == o.inode && size == o.size &&
               modified == o.modified && changed == o.changed;
    }
    bool operator!=(const Stamp& o) const { return !(*this == o); }
};

// The stamp of the regular file at path (a link followed); not regular
// when nothing regular is there.
Stamp stampOf(const QString& path);
// The stamp of an open file.
Stamp stampOf(int fd);

struct ReadResult {
    Found found = Found::Missing;
    QByteArray bytes;
    QString error;  // why it was not read, as a log line says it
    Stamp stamp;    // of the file read (Read, TooLarge)
};

// The whole file at path when it is, or a link leads to, a regular file of
// at most `limit` bytes.
ReadResult read(const QString& path, qint64 limit);

// Up to limit + 1 bytes of the open file from its start; false when it
// could not be read or holds more than `limit` bytes.
bool readDescriptor(int fd, qint64 limit, QByteArray* bytes);

// A descriptor of path open for appending, when it is, or a link leads to,
// a regular file; a missing file is created (with 0666 less the umask),
// never through a link to nothing. -1 otherwise.
int openForAppend(const QString& path);

struct WriteResult {
    bool written = false;
    QString error;         // why not, as a log line says it
    bool changed = false;  // not written: the path led elsewhere, or the file changed, meanwhile
    bool dropped = false;  // not written: `drop` answered true
    QString keptAs;        // where the file's earlier content was kept, or empty
    Stamp stamp;           // of the file written
};

// Answers, for a file about to be replaced (a descriptor open for reading
// and its size), whether its content could not be read: such content is
// kept beside the path as path + ".unreadable" (one copy: an earlier one of
// that name is replaced) when the file is written.
using UnreadableCheck = std::function<bool(int fd, qint64 size)>;

// Makes `bytes` the whole content of the regular file at path, created when
// missing. Anything else at path (a FIFO, device, socket or folder, a link
// to one, a link to nothing) is left as it is and the write refused.
//
// `basis` is the stamp of the path (a link followed) when the bytes were
// made from what it held (not regular: nothing was there). Right before the
// rename the path must still be what it was when the write began (a link or
// a regular file, by its kind, device and inode) and lead to the file of
// `basis` as it was then; anything else there (a FIFO or a link put in its
// place, whatever inode number it got, a file written meanwhile) is left
// as it is, and the write refused with `changed`: bytes made from another
// file never replace it.
//
// `drop`, when given, is asked before the new file is flushed and before it
// is renamed: true leaves everything as it was (the new file goes), with
// `dropped`, for a caller whose write was overtaken by a later one.
//
// The new content goes into a new file beside the file ("<name>.XXXXXX",
// six letters or digits), is flushed to disk and then renamed over the file,
// with the old file's mode and owner, so a crash or a kill leaves the old or
// the new content whole, never a mix. For a link to a regular file the new
// file is made in the target's own folder and renamed over the target: the
// link stays a link, the target a regular file. A file with other hard links
// gets a new inode under this name: the other names keep the old content.
//
// When `unreadable` answers true for the file, its content is kept as
// path + ".unreadable" once the new file is written and flushed, just
// before the rename: as a second name of the same file where the folders
// allow (no room is needed), else as a copy. A write that fails (a full
// disk, say) changes nothing: no copy is made and the file keeps its name.
//
// `journal`, when given, is a folder of the caller's own: from before a new
// file of the write is made until it is renamed, a note there names it (a
// symbolic link to it: "new.XXXXXX" before it is made, then
// "save.<device>.<inode>"), so that removeUnfinished() can take away what a
// killed write left, whenever it was killed, and nothing else.
WriteResult write(const QString& path, const QByteArray& bytes, const Stamp& basis,
                  const UnreadableCheck& unreadable = {}, const QString& journal = QString(),
                  const std::function<bool()>& drop = {});

// Removes the new files that the notes in `journal` name, each only when it
// is still the very file the note was made for (owner, name of the form
// "<name>.XXXXXX", and its device and inode, or, for a note written before
// the file was made, made since the note), and the notes. Answers how many
// files went. For a folder of a writer that no longer runs.
int removeUnfinished(const QString& journal);
// True for the name of a note that write() puts in a journal.
bool isJournalNote(const char* name);

// For tests: called in every write with the new file's path and the path it
// is to replace; setAfterMade's right after the new file is made (before
// the note of its inode, nothing written into it yet), setBeforeRename's
// once it is written and
// flushed (and the unreadable content kept), before it is renamed into
// place. Empty: nothing is called.
using WriteHook = std::function<void(const QString& newFile, const QString& target)>;
void setAfterMade(WriteHook hook);
void setBeforeRename(WriteHook hook);
// For tests: called in every read() of a regular file with its path, once
// its bytes were read. Empty: nothing is called.
using ReadHook = std::function<void(const QString& path)>;
void setAfterRead(ReadHook hook);

}  // namespace regularfile
