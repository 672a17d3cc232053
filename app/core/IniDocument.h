// What the process holds of one settings file, shared by every settings
// object opened on it (IniSettings.h): the values the file held when it
// was last read or written, and the changes made since, on top of them.
//
// Reading a value or making a change costs the same whatever the file's
// size: the whole file is read, merged and written only on its writer
// thread (SettingsWriter.h), or on a thread that reads it ahead (preload),
// never on the thread that asks for a value. A save merges the changes into
// what the file holds at that moment (what was written into it beside the
// program stays, as Qt merges a file changed on disk), writes it whole
// (regularfile::write, only over the very file it merged them into: one
// replaced or written meanwhile is read and merged again) and then drops
// the changes it wrote.
#pragma once

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/RegularFile.h"

namespace inifile {

using ValueMap = QMap<QString, QVariant>;

class Document : public std::enable_shared_from_this<Document> {
public:
    // The document of the file at the absolute path `real`: one per file
    // for the process's life.
    static std::shared_ptr<Document> of(const QString& real);

    explicit Document(const QString& real) : m_path(real) {}
    const QString& path() const { return m_path; }

    // Reads the file again when it changed since it was last read or
    // written (its stamp); not while a save of it is on its way, and what
    // it read is dropped when a save ended meanwhile (what that wrote
    // stands). Only a regular file is read (RegularFile.h).
    void refresh();

    // A value as the file holds it (IniFileRawValue) or as it was set;
    // `utf8`: the file's values are UTF-8 (it starts with the mark).
    std::optional<QVariant> value(const QString& key, bool* utf8 = nullptr) const;
    void set(const QString& key, const QVariant& value);
    // The key and every key below it ("key/..."); an empty key: all.
    void remove(const QString& key);
    // The full keys that begin with `prefix` (empty: all), in order.
    QStringList keys(const QString& prefix) const;

    // The file could not be read at all when it was last read (and was not
    // written since): too large, refused by the system, or no regular file.
    bool unreadable() const;
    // Why its last write was refused; empty after a good one.
    QString error() const;

    // After a change: a save once the thread's current event is handled
    // (changes made together are written together), waited for when the
    // file is small. Without a QCoreApplication the end or a sync saves.
    void saveSoon();
    // Hands a save of the changes to the file's writer; with `wait`,
    // returns when it was made, and every save of the file before it.
    // Nothing is written when there are no changes. One that `ends` (a
    // settings object's end) or is waited for overtakes a save of the file
    // on its way: that one stops before it flushes, and this one writes
    // what both would (a close writes a large file once).
    void save(bool wait, bool ends = false);
    bool hasChanges() const;
    // The file is small enough to be written while the caller waits.
    bool small() const;

private:
    struct Change {
        std::optional<QVariant> value;  // none: removed
        quint64 generation = 0;
    };
    using Changes = QMap<QString, Change>;

    void make(bool superseded, const std::function<bool()>& overtaken);
    // One attempt of a save: false when the file changed while it was made.
    bool attempt(bool lastAttempt, const std::function<bool()>& overtaken);
    // Takes the save that waits for the event loop, if one does.
    bool takePosted();

    const QString m_path;
    mutable QMutex m_mutex;
    ValueMap m_base;             // what the file held when last read or written
    regularfile::Stamp m_stamp;  // of the file then
    bool m_utf8 = false;         // it started with the UTF-8 mark: its values are UTF-8
    quint64 m_installs = 0;      // reads and writes whose content m_base took
    bool m_loaded = false;
    bool m_unreadable = false;
    QString m_unreadableWhy;
    Changes m_changes;  // made since, not yet written
    quint64 m_generation = 0;
    QString m_error;
    int m_writing = 0;      // saves handed to the writer and not yet made
    bool m_posted = false;  // a save waits for the event loop
};

// True when no save waits for the event loop or the writer.
bool savesDone();

}  // namespace inifile
