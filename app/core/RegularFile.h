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
#include <functional>

namespace regularfile {

enum class Found {
    Read,        // a regular file, read whole
    Missing,     // nothing there, or a link to nothing
    NotRegular,  // a FIFO, device, socket or folder, a link to one, a loop of links
    TooLarge,    // above the limit; not read
    Failed,      // not readable (permissions, input/output)
};

struct ReadResult {
    Found found = Found::Missing;
    QByteArray bytes;
    QString error;  // why it was not read, as a log line says it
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
    QString error;   // why not, as a log line says it
    QString keptAs;  // where the file's earlier content was kept, or empty
};

// Answers, for a file about to be replaced (a descriptor open for reading
// and its size), whether its content could not be read: such content is
// kept beside it as path + ".unreadable" (one copy: an earlier one of that
// name is replaced) before the file is written.
using UnreadableCheck = std::function<bool(int fd, qint64 size)>;

// Makes `bytes` the whole content of the regular file at path, created when
// missing. Anything else at path (a FIFO, device, socket or folder, a link
// to one, a link to nothing) is left as it is and the write refused.
// - A file of its own (not a link, no other hard link) is replaced by
//   save-and-rename: a new file beside it, written and flushed, renamed over
//   it, with the old file's mode and owner. A crash leaves the old or the
//   new content, never a mix.
// - A link to a regular file, and a file with other hard links, are written
//   in place through the descriptor: the link stays a link, the target and
//   every name of it keep their inode and see the new content.
WriteResult write(const QString& path, const QByteArray& bytes, const UnreadableCheck& unreadable = {});

}  // namespace regularfile
