// A settings object of the program: one of its INI settings files, read
// and written with the calls of Qt's settings class that the program uses
// (keys with their groups, "G/k"; begun groups). Open one with
// inifile::open (IniFile.h); every object on one file shares what was read
// of it and what was changed, and a change is written soon after it is
// made, by the file's writer thread. The values are as the file holds
// them (read them with inifile::text and inifile::list) or as they were
// set. No call waits for the file to be read or written, except sync() and
// the end of an object with changes on a small file.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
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

    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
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
    // when it could not be read as a settings file, else NoError.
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
