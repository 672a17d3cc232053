// The text form of the program's settings files, shared by their reader
// and writer (app/core/IniFile.cpp) and the format's parts
// (app/core/IniFileText.cpp): values kept as the bytes of the file, and
// the plain text of a value as it is read back or written.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// A value as the file holds it, after the "=" of its line: kept as bytes
// and written back unchanged. Its text is read in the file's encoding
// (Latin-1, or UTF-8 in a file that starts with the UTF-8 byte-order
// mark), which the document that holds it keeps.
struct IniFileRawValue {
    QByteArray bytes;
};

Q_DECLARE_TYPEINFO(IniFileRawValue, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(IniFileRawValue)

namespace inifile {

// The parts of the text form that the reader and the writer use too
// (described where they are defined, in app/core/IniFileText.cpp). `utf8`:
// the raw values are those of a file that starts with the UTF-8 mark.
bool unescapeValue(const QByteArray& s, QString& text, QStringList& items, bool utf8);
std::optional<QString> plainItem(const QString& item);
std::optional<QString> plainText(const QVariant& value, bool utf8);
bool isListType(int type);
std::optional<QByteArray> valueBytes(const QVariant& value, bool utf8);

}  // namespace inifile
