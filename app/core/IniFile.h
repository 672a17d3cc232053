// The program's settings files: Qt's INI layout, read and written as plain
// text only. Every settings object of the program is opened here, with a
// QSettings format whose reader keeps each value as the text of the file
// and never turns it into a serialized object: Qt's own INI reader would
// rebuild a value written as "@Variant(...)" (a list that claims 2^31
// entries aborts the process), so such values are kept as they are on disk
// and read as missing. The writer writes numbers, truth values, texts and
// lists in Qt's INI text forms (a text that starts with "@" doubles it; a
// whole number without an exponent), so Qt reads the files back as before.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace inifile {

// The format of every settings object of the program.
QSettings::Format format();

// A settings object on the INI file at path (no parent). Only a regular
// file is read, directly or through a link: anything else (a FIFO, a
// device, a socket, a folder, a link to one of them) is never opened and
// reads as missing, and unreadable() says so. A file that cannot be read as
// a settings file gives nothing of it: the settings start from their
// defaults. The file is read again when a settings object is opened on it
// after it changed. Values are written only to a regular file, through a
// link too, by a new file renamed over it (regularfile::write); a write
// refused sets the status to AccessError, says so in the program's log
// with the system's reason (error() answers it) and leaves the values in
// memory, where a later sync tries again. A file that could not be read
// (see unreadable()) is kept as "<path>.unreadable" when it is written,
// with a line in the log. Nothing of this uses the temporary folder: what
// Qt opens lies in the program's private place (SettingsPlace.h), or, where
// no private place can be made, in memory: the files are read and written
// all the same.
QSettings* open(const QString& path);
// Writes what the settings object holds now (as QSettings::sync does);
// false when the write was refused (error() says why). Every sync of the
// program goes through it: an object whose stand-in is in memory writes
// only so, at Qt's update requests and at its end.
bool sync(QSettings* settings);

// Told when a write of a settings file is refused: its path and the
// system's reason, on the thread of the program's QCoreApplication (queued),
// once per file until a write of it succeeds. The values stay in memory:
// the next change and the end of each settings object on the file try
// again. Null: nobody is told (the log has it all the same).
using RefusalNotice = std::function<void(const QString& path, const QString& reason)>;
void setRefusalNotice(RefusalNotice notice);

// The saves of a file of over a megabyte that Qt asks for from the event
// loop (after values were set), or when a settings object is made, are
// made on a thread of their own (SettingsWriter.h), so that such a file
// never holds the window's thread; what they write is what the settings
// objects read meanwhile. Every other save is made at once, and sync()
// waits for the saves of its file handed over before. True when no save
// waits or is being made.
bool writesDone();

// Reads and parses the file at path, for the settings objects opened on it
// later (they take what was read while the file stays as it was), and
// makes `objects` of them ahead, for its next opens on the thread of the
// program's QCoreApplication: what they cost is not that thread's. For
// another thread, ahead of opening a file that may be large; what is made
// ahead and never taken goes at the next preload of the file, or at the
// end.
void preload(const QString& path, int objects);
// The file a settings object of open() reads and writes (its fileName() is
// a stand-in of this process).
QString path(QSettings* settings);
// Why the last write of the settings object's file was refused, as the
// system says it ("No space left on device"); empty when it was written.
// A write that Qt refused before the file's turn (its lock file beside the
// stand-in could not be written) is looked into when this is asked, and
// said in the log then.
QString error(QSettings* settings);

// The plain text of a value: missing, a serialized form ("@Variant(...)",
// "@ByteArray(...)", ...) or a list give nothing. A value set in this
// process answers its text as the file will hold it.
std::optional<QString> text(QSettings* settings, const QString& key);
// Sets key to value unless the file already holds it as the same text: a
// value shown again as it was read (a folder restored into its field) does
// not rewrite the file.
void store(QSettings* settings, const QString& key, const QVariant& value);
// The items of a list value (a single value is a list of one); items that
// are not plain text are left out; missing gives an empty list.
QStringList list(QSettings* settings, const QString& key);

// True when the file could not be read as a settings file: Qt reports an
// error, or a line of it is neither a group, a key with its value nor a
// comment, or it is too large to be one, or it is no regular file.
bool unreadable(QSettings* settings);

// Files above this size are not read (settings files hold kilobytes).
inline constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

// The parts of the format, for tests: the map that reading the bytes
// gives, and the bytes that writing a map gives (the keys of values that
// have no plain text form, left out, in *left when given).
bool parse(const QByteArray& bytes, QSettings::SettingsMap& map);
QByteArray serialize(const QSettings::SettingsMap& map, QStringList* left = nullptr);

}  // namespace inifile
