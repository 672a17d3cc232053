// A settings object of the program: one of its INI settings files, read
// and written with the calls of Qt's settings class that the program uses
// (keys with their groups, "G/k"; begun groups). Open one with
// inifile::open (IniFile.h); every object on one file shares what was read
// of it and what was changed, and a change is written soon after it is
// made, by the file's writer thread. The values are kept as the file holds
// them or as they were set, and read as what they are: the plain text of
// one (text()), the items of a list (list()); there is no call that hands
// out a value as a variant, as Qt's value() does. No call waits for the
// file to be read or written, except sync() and the end of an object with
// changes on a small file.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

namespace inifile {
class Document;
}

class IniSettings {
public:
    explicit IniSettings(std::shared_ptr<inifile::Document> document);
    // What was changed and not yet written is handed to the writer: waited
    // for when the file is small.
    ~IniSettings();
    IniSettings(const IniSettings&) = delete;
    IniSettings& operator=(const IniSettings&) = delete;

    // The plain text of the value: none for a missing one, a list, or one
    // in a serialized form ("@Variant(...)", "@ByteArray(...)", ...); a
    // value set in this process answers its text as the file will hold it.
    std::optional<QString> text(const QString& key) const;
    // The items of a list value (a single value is a list of one) that are
    // plain text; missing gives an empty list.
    QStringList list(const QString& key) const;
    // Numbers, truth values, texts and lists of them are written in Qt's
    // plain text forms (IniFile.h).
    void setValue(const QString& key, const QVariant& value);
    bool contains(const QString& key) const;
    // The key and every key below it; an empty key: the whole group begun.
    void remove(const QString& key);

    void beginGroup(const QString& prefix);
    void endGroup();
    QString group() const;

    // Of the group begun: the keys directly in it, the groups in it, and
    // every key below it.
    QStringList childKeys() const;
    QStringList childGroups() const;
    QStringList allKeys() const;

    // Writes what was changed, and waits for it; then reads the file again
    // when it changed beside the program.
    void sync();
    // AccessError when the last write of the file was refused, FormatError
    // when it could not be read at all (inifile::unreadable), else NoError.
    QSettings::Status status() const;
    // The file's absolute path.
    QString fileName() const;
    // What every settings object on the file shares.
    const std::shared_ptr<inifile::Document>& document() const { return m_document; }

private:
    QString full(const QString& key) const;

    std::shared_ptr<inifile::Document> m_document;
    QString m_group;                // with its trailing "/", empty at the top
    std::vector<int> m_groupSizes;  // what each begun group added to it
};
