// The program's settings files: Qt's INI layout, read and written as plain
// text only. Every settings object of the program is opened here; its
// reader keeps each value as the text of the file and never turns it into
// a serialized object: Qt's own INI reader would rebuild a value written as
// "@Variant(...)" (a list that claims 2^31 entries aborts the process), so
// such values are kept as they are on disk and read as missing. The writer writes numbers, truth values,
// texts and lists in Qt's INI text forms (a text that starts with "@" doubles it; a whole number without an
// exponent), so Qt reads the files back as before.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/core/IniSettings.h"

namespace inifile {

// A settings object on the INI file at path. Only a regular file is read,
// directly or through a link: anything else (a FIFO, a device, a socket, a
// folder, a link to one of them) is never opened and reads as missing, and
// unreadable() says so. A file is read as Qt's reader reads it: the lines
// it skips (a comment, a line without "=", a group's name without its "]")
// are skipped and every other key is read; one that starts with the UTF-8
// byte-order mark has UTF-8 values, and keeps its mark when it is written.
// Only a file that cannot be read at all (over the read limit, refused by
// the system) gives nothing of it: the settings start from their defaults.
// The file is read again when a settings object is opened on it, or
// synced, after it changed.
// Values are written only to a regular file, through a link too, by a new
// file renamed over it (regularfile::write), with what was written into it
// beside the program since it was read kept; a write refused sets the
// status to AccessError, says so in the program's log with the system's
// reason (error() answers it) and leaves the values in memory, where the
// next change, a sync and the object's end try again. A file that could not
// be read (see unreadable()) is kept as "<path>.unreadable" when it is
// written, with a line in the log and the kept-aside notice. Nothing of
// this uses the temporary folder.
IniSettings* open(const QString& path);
// Writes what was changed and waits for it, and for every save of the file
// handed over before; false when the write was refused (error() says why).
bool sync(IniSettings* settings);

// Told when a write of a settings file is refused: its path and the
// system's reason, on the thread of the program's QCoreApplication (queued),
// once per file until a write of it succeeds. The values stay in memory:
// the next change and the end of each settings object on the file try
// again. Null: nobody is told (the log has it all the same).
using RefusalNotice = std::function<void(const QString& path, const QString& reason)>;
void setRefusalNotice(RefusalNotice notice);

// Told when a settings file that could not be read is kept aside as
// "<path>.unreadable" (where `keptAs` says) by a write of a new file in its
// place: the path, the copy's path and why the file could not be read, on
// the thread of the program's QCoreApplication (queued), once each time a
// file is kept aside. Null: nobody is told (the log has it all the same).
using KeptAsideNotice =
    std::function<void(const QString& path, const QString& keptAs, const QString& reason)>;
void setKeptAsideNotice(KeptAsideNotice notice);

// Changes are written by the file's writer thread (SettingsWriter.h),
// once the event that made them is handled; the thread that made them
// waits only for a file of a megabyte or less, and never for another
// file's save. True when no save waits or is being made.
bool writesDone();

// Reads and parses the file at path, for the settings objects opened on it
// later (they take what was read while the file stays as it was). For
// another thread, ahead of opening a file that may be large.
void preload(const QString& path);
// The file a settings object reads and writes.
QString path(IniSettings* settings);
// Why the last write of the settings object's file was refused, as the
// system says it ("No space left on device"); empty when it was written.
QString error(IniSettings* settings);

// The plain text of a value (IniSettings::text): missing, a serialized
// form ("@Variant(...)", "@ByteArray(...)", ...) or a list give nothing. A
// value set in this process answers its text as the file will hold it.
std::optional<QString> text(IniSettings* settings, const QString& key);
// Sets key to value unless the file already holds it as the same text: a
// value shown again as it was read (a folder restored into its field) does
// not rewrite the file.
void store(IniSettings* settings, const QString& key, const QVariant& value);
// The items of a list value (IniSettings::list): a single value is a list
// of one; items that are not plain text are left out; missing gives an
// empty list.
QStringList list(IniSettings* settings, const QString& key);

// True when the file could not be read at all: it is too large to be a
// settings file, or no regular file, or the system refused to read it.
bool unreadable(IniSettings* settings);

// Files above this size are not read (settings files hold kilobytes).
inline constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

// The parts of the format: the map that reading the bytes gives, as Qt's
// reader reads them (a line it skips, such as a comment, a line without
// "=" or a group's name without its "]", is skipped; every other key is
// read), with `utf8` set when the bytes start with the UTF-8 byte-order
// mark (the values are UTF-8 then, the keys Latin-1 as ever); and the bytes
// that writing a map gives, with the mark first for `utf8` (values that have
// no plain text form are left out, with a warning).
void parse(const QByteArray& bytes, QSettings::SettingsMap& map, bool* utf8 = nullptr);
QByteArray serialize(const QSettings::SettingsMap& map, bool utf8 = false);

}  // namespace inifile
