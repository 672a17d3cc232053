// The text form of the settings files: Qt's INI layout read into a map of
// raw values and written from a map, keys and values escaped as Qt spells
// them.
#include "app/core/IniFileText.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QTextCodec>
#include <QVariant>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/core/IniFile.h"

namespace inifile {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isSpecial(char c) { return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\'; }

int digitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < base ? v : -1;
}

// One logical line from pos on: leading blanks, blank lines and comment
// lines skipped; a backslash escapes the next character (a line end too),
// quotes may span line ends; an unquoted ";" ends the line. equalsPos is the
// first unquoted "=", or -1.
bool readLine(const QByteArray& data, int& pos, int& lineStart, int& lineLen, int& equalsPos) {
    const int n = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = pos;
    while (lineStart < n && isSpace(data[lineStart])) ++lineStart;
    int i = lineStart;
    while (i < n) {
        while (i < n && !isSpecial(data[i])) ++i;
        if (i == n) break;
        const char c = data[i++];
        if (c == '=') {
            if (!inQuotes && equalsPos == -1) equalsPos = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < n) {
                const char e = data[i++];
                if (i < n && ((e == '\n' && data[i] == '\r') || (e == '\r' && data[i] == '\n'))) ++i;
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (i == lineStart + 1) {  // ";" first on the line: a comment
            while (i < n && data[i] != '\n' && data[i] != '\r') ++i;
            while (i < n && isSpace(data[i])) ++i;
            lineStart = i;
        } else if (!inQuotes) {
            --i;
            break;
        }
    }
    pos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The digits of an escape in a key as Qt's reader takes them (a number in
// base 16 as its byte arrays read one): blanks around it, a sign and "0x"
// are taken too.
bool hexNumber(const char* p, int n, int* value) {
    int i = 0;
    while (i < n && isBlank(p[i])) ++i;
    while (n > i && isBlank(p[n - 1])) --n;
    const bool negative = i < n && p[i] == '-';
    if (i < n && (p[i] == '-' || p[i] == '+')) ++i;
    if (n - i > 2 && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X') && digitValue(p[i + 2], 16) >= 0)
        i += 2;
    if (i == n) return false;
    int v = 0;
    for (; i < n; ++i) {
        const int d = digitValue(p[i], 16);
        if (d < 0) return false;
        v = v * 16 + d;
    }
    *value = negative ? -v : v;
    return true;
}

// A key or group name: "\" stands for "/", "%XX" and "%UXXXX" for a
// character; other bytes are Latin-1.
QString unescapeKey(const char* data, int size) {
    if (!std::memchr(data, '%', size_t(size)) && !std::memchr(data, '\\', size_t(size)))
        return QString::fromLatin1(data, size);
    QString key;
    key.reserve(size);
    int i = 0;
    while (i < size) {
        const char c = data[i];
        if (c == '\\') {
            key += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c != '%' || i == size - 1) {
            key += QLatin1Char(c);
            ++i;
            continue;
        }
        int first = i + 1;
        int digits = 2;
        if (data[first] == 'U') {
            ++first;
            digits = 4;
        }
        int value = 0;
        if (first + digits > size || !hexNumber(data + first, digits, &value)) {
            key += QLatin1Char('%');
            ++i;
            continue;
        }
        key += QChar(ushort(value));
        i = first + digits;
    }
    return key;
}

void escapeKey(const QChar* key, int size, QByteArray& out) {
    static const char hex[] = "0123456789ABCDEF";
    for (const QChar* end = key + size; key != end; ++key) {
        const ushort c = key->unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hex[c / 16];
            out += hex[c % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        }
    }
}

// A run of plain bytes of a value: UTF-8 in a file that starts with the
// mark, as Qt's reader takes them then (its UTF-8 codec, a run at a time:
// a mark at the start of a run is dropped, a byte that is no UTF-8 is a
// replacement character), else Latin-1.
void appendPlain(QString& text, const char* bytes, int size, bool utf8) {
    static QTextCodec* const codec = QTextCodec::codecForName("UTF-8");
    if (utf8 && codec)
        text += codec->toUnicode(bytes, size);
    else
        text += QString::fromLatin1(bytes, size);
}

void chopTrailingBlanks(QString& text, int limit) {
    int n = text.size();
    while (n > limit && (text[n - 1] == QLatin1Char(' ') || text[n - 1] == QLatin1Char('\t'))) --n;
    text.truncate(n);
}

}  // namespace

// The text of a value as Qt's INI form spells it: items separated by
// unquoted commas, backslash escapes (\n, \x41, \101, ...), quoted parts,
// blanks around unquoted items dropped, other bytes Latin-1 (UTF-8 with
// `utf8`). Answers true for a list (then the items are in `items`).
bool unescapeValue(const QByteArray& s, QString& text, QStringList& items, bool utf8) {
    static const char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                       {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                       {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    const int n = s.size();
    int i = 0;
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;    // the current item had a quoted part
    bool chopAtEnd = true;  // an escape that runs to the end keeps the blanks
    auto skipBlanks = [&] {
        while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    skipBlanks();
    int chopLimit = text.size();
    while (i < n) {
        const char c = s[i];
        if (c == '\\') {
            ++i;
            if (i >= n) {
                chopAtEnd = false;
                break;
            }
            const char e = s[i++];
            bool simple = false;
            for (const auto& code : kEscapes) {
                if (e == code[0]) {
                    text += QLatin1Char(code[1]);
                    simple = true;
                    break;
                }
            }
            if (!simple && (e == 'x' || (e >= '0' && e <= '7'))) {
                const int base = e == 'x' ? 16 : 8;
                unsigned value = e == 'x' ? 0 : unsigned(e - '0');
                if (e == 'x') {
                    if (i >= n) {
                        chopAtEnd = false;
                        break;
                    }
                    if (digitValue(s[i], 16) < 0) {
                        chopLimit = text.size();
                        continue;
                    }
                }
                for (int d; i < n && (d = digitValue(s[i], base)) >= 0; ++i)
                    value = value * unsigned(base) + unsigned(d);
                text += QChar(ushort(value));
                if (i >= n) {
                    chopAtEnd = false;
                    break;
                }
            } else if (!simple && (e == '\n' || e == '\r')) {
                if (i < n && (s[i] == '\n' || s[i] == '\r') && s[i] != e) ++i;
            }
            chopLimit = text.size();
            continue;
        }
        if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                chopLimit = text.size();
            }
            continue;
        }
        if (c == ',' && !inQuotes) {
            if (!quoted) chopTrailingBlanks(text, chopLimit);
            if (!isList) {
                isList = true;
                items.clear();
            }
            items.append(text);
            text.clear();
            quoted = false;
            ++i;
            skipBlanks();
            chopLimit = 0;
            continue;
        }
        int j = i + 1;
        while (j < n && s[j] != '\\' && s[j] != '"' && s[j] != ',') ++j;
        appendPlain(text, s.constData() + i, j - i, utf8);
        i = j;
    }
    if (chopAtEnd && !quoted) chopTrailingBlanks(text, chopLimit);
    if (isList) items.append(text);
    return isList;
}

namespace {

void escapeValue(const QString& text, QByteArray& out) {
    const int start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (const QChar qc : text) {
        const ushort c = qc.unicode();
        if (c == ';' || c == ',' || c == '=') needsQuotes = true;
        if (escapeNextIfDigit && c < 0x80 && digitValue(char(c), 16) >= 0) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
            case '\0':
                out += "\\0";
                escapeNextIfDigit = true;
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            case '"':
            case '\\':
                out += '\\';
                out += char(c);
                break;
            default:
                if (c <= 0x1F || c >= 0x7F) {
                    out += "\\x" + QByteArray::number(c, 16);
                    escapeNextIfDigit = true;
                } else {
                    out += char(c);
                }
        }
    }
    if (needsQuotes || (start < out.size() && (out[start] == ' ' || out[out.size() - 1] == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

}  // namespace

// A text read from the file: one that starts with "@" is a serialized
// value unless it starts with "@@", which stands for a single "@".
std::optional<QString> plainItem(const QString& item) {
    if (!item.startsWith(QLatin1Char('@'))) return item;
    if (item.startsWith(QLatin1String("@@"))) return item.mid(1);
    return std::nullopt;
}

namespace {

// Numbers as a person writes them: a whole number without an exponent
// ("1000000", which a reader of whole numbers takes, where Qt writes
// "1e+06"), any other in its shortest form.
constexpr double kWholeLimit = 1e15;

QString doubleText(double value) {
    if (std::trunc(value) == value && std::fabs(value) < kWholeLimit) return QString::number(qint64(value));
    return QVariant(value).toString();
}

QString floatText(float value) {
    if (std::trunc(value) == value && std::fabs(value) < float(kWholeLimit))
        return QString::number(qint64(value));
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

}  // namespace

// The text of a single (not list) value, as read back.
std::optional<QString> plainText(const QVariant& value, bool utf8) {
    const int type = value.userType();
    if (type == qMetaTypeId<IniFileRawValue>()) {
        QString text;
        QStringList items;
        if (unescapeValue(value.value<IniFileRawValue>().bytes, text, items, utf8)) return std::nullopt;
        return plainItem(text);
    }
    switch (type) {
        case QMetaType::QString:
            return value.toString();
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return value.toString();
        case QMetaType::Double:
            return doubleText(value.toDouble());
        case QMetaType::Float:
            return floatText(value.toFloat());
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
            return QString::number(value.toLongLong());
        default:
            return std::nullopt;
    }
}

bool isListType(int type) { return type == QMetaType::QStringList || type == QMetaType::QVariantList; }

namespace {

// True when the bytes, after "key=", make one line that ends where they
// end, as readLine() reads "key=<bytes>\n". A value read from a file is not
// when an open quote or a final backslash ran to the end of the file:
// written back as it was, it would take in the lines written after it.
bool oneLine(const QByteArray& raw) {
    const char* s = raw.constData();
    const int n = raw.size();
    bool inQuotes = false;
    for (int i = 0; i < n;) {
        const char c = s[i++];
        if (c == '\\') {
            if (i == n) return false;  // it escapes the line's end
            const char e = s[i++];
            // A line end escaped with its pair; "\\\r" last takes in the "\n".
            if (i == n && e == '\r') return false;
            if (i < n && ((e == '\n' && s[i] == '\r') || (e == '\r' && s[i] == '\n'))) ++i;
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if ((c == '\n' || c == '\r' || c == ';') && !inQuotes) {
            return false;
        }
    }
    return !inQuotes;
}

}  // namespace

// The bytes after "=" for a value, in a file of the encoding its raw values
// came from; nothing for a value that has no plain text form.
std::optional<QByteArray> valueBytes(const QVariant& value, bool utf8) {
    const int type = value.userType();
    if (type == qMetaTypeId<IniFileRawValue>()) {
        const QByteArray& raw = value.value<IniFileRawValue>().bytes;
        if (oneLine(raw)) return raw;
        // The text Qt reads from it, escaped again: the same value, on its line.
        QString text;
        QStringList items;
        QByteArray out;
        if (!unescapeValue(raw, text, items, utf8)) {
            escapeValue(text, out);
            return out;
        }
        for (int k = 0; k < items.size(); ++k) {
            if (k > 0) out += ", ";
            escapeValue(items[k], out);
        }
        return out;
    }
    auto itemBytes = [utf8](const QVariant& item, QByteArray& out) {
        std::optional<QString> text = plainText(item, utf8);
        if (!text) return false;
        if (item.userType() == QMetaType::QString && text->startsWith(QLatin1Char('@')))
            text->prepend(QLatin1Char('@'));
        escapeValue(*text, out);
        return true;
    };
    QByteArray out;
    if (isListType(type)) {
        const QVariantList items = value.toList();
        if (items.isEmpty()) return QByteArray("@Invalid()");
        for (int k = 0; k < items.size(); ++k) {
            if (k > 0) out += ", ";
            if (!itemBytes(items[k], out)) return std::nullopt;
        }
        return out;
    }
    if (!itemBytes(value, out)) return std::nullopt;
    return out;
}

namespace {

// A key that a settings call can name: no empty part, no control character.
bool usableKey(const QString& key) {
    const QChar* c = key.constData();
    const int n = key.size();
    if (n == 0 || c[0] == QLatin1Char('/') || c[n - 1] == QLatin1Char('/')) return false;
    for (int i = 0; i < n; ++i) {
        if (c[i].unicode() < 0x20) return false;
        if (c[i] == QLatin1Char('/') && i + 1 < n && c[i + 1] == QLatin1Char('/')) return false;
    }
    return true;
}

}  // namespace

void parse(const QByteArray& data, QSettings::SettingsMap& map, bool* utf8) {
    QString section;  // with its trailing "/", empty for the top level
    const bool marked = data.startsWith("\xef\xbb\xbf");
    if (utf8) *utf8 = marked;
    int pos = 0;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    if (marked) {
        // Qt's reader looks for the groups after the mark, but reads the
        // keys before the first group from the file's first byte on: there
        // the mark is part of the first line (a key that starts with its
        // three bytes, as Latin-1 like every key).
        int probe = 3;
        if (readLine(data, probe, lineStart, lineLen, equalsPos) && data[lineStart] == '[') pos = 3;
    }
    // Gathered first and put into the map in order: a map fills far faster
    // so than key by key (files of a hundred thousand keys and more).
    struct Entry {
        QString key;
        int valueStart;
        int valueLen;
    };
    std::vector<Entry> entries;
    while (readLine(data, pos, lineStart, lineLen, equalsPos)) {
        const char* line = data.constData() + lineStart;
        if (line[0] == '[') {
            // Without its "]" the rest of the line names the group.
            int close = 1;
            while (close < lineLen && line[close] != ']') ++close;
            const QByteArray name = QByteArray(line + 1, close - 1).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0) {
                section.clear();
            } else {
                if (name.compare("%general", Qt::CaseInsensitive) == 0)
                    section = QString::fromLatin1(name.mid(1));
                else
                    section = unescapeKey(name.constData(), name.size());
                section += QLatin1Char('/');
            }
            continue;
        }
        if (equalsPos == -1) continue;  // a comment, or a line without "=": skipped
        int keyEnd = equalsPos;
        while (keyEnd > lineStart && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t')) --keyEnd;
        QString key;
        key.reserve(section.size() + keyEnd - lineStart);
        key += section;
        key += unescapeKey(line, keyEnd - lineStart);
        if (!usableKey(key)) continue;
        const int valueStart = equalsPos + 1;
        entries.push_back({key, valueStart, lineStart + lineLen - valueStart});
    }
    // Of a key given twice, the last line holds. Each key goes in first of
    // all (the map's first place is at hand, its last is not).
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (size_t k = entries.size(); k-- > 0;) {
        if (k + 1 < entries.size() && entries[k + 1].key == entries[k].key) continue;
        const Entry& e = entries[k];
        map.insert(map.cbegin(), e.key,
                   QVariant::fromValue(IniFileRawValue{data.mid(e.valueStart, e.valueLen)}));
    }
}

QByteArray serialize(const QSettings::SettingsMap& map, bool utf8) {
    // Grouped by the part before the first "/"; the top level first, then
    // the groups by name. The keys of a group follow one another in the
    // map (they share their beginning), so a group is a run of it.
    using Iterator = QSettings::SettingsMap::const_iterator;
    struct Run {
        QString name;
        Iterator begin;
        Iterator end;
    };
    std::vector<Iterator> topLevel;
    std::vector<Run> groups;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0) {
            topLevel.push_back(it);
            continue;
        }
        if (!groups.empty() && groups.back().name.size() == slash &&
            QStringRef(&it.key(), 0, slash) == groups.back().name) {
            groups.back().end = std::next(it);
            continue;
        }
        groups.push_back({it.key().left(slash), it, std::next(it)});
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Run& a, const Run& b) { return a.name < b.name; });

    QByteArray out;
    out.reserve(int(qMin<qint64>(qint64(map.size()) * 32 + 64, kMaxFileBytes)));
    if (utf8) out += "\xef\xbb\xbf";
    const int start = out.size();
    auto write = [&](Iterator it, int skip) {
        const std::optional<QByteArray> bytes = valueBytes(*it, utf8);
        if (!bytes) {
            qWarning("settings: %s has no plain text form and is not written", qPrintable(it.key()));
            return;
        }
        escapeKey(it.key().constData() + skip, it.key().size() - skip, out);
        out += '=';
        out += *bytes;
        out += '\n';
    };
    if (!topLevel.empty()) {
        out += "[General]\n";
        for (const Iterator& it : topLevel) write(it, 0);
    }
    for (const Run& group : groups) {
        if (out.size() > start) out += '\n';
        out += '[';
        if (group.name.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            out += '%' + group.name.toLatin1();
        else
            escapeKey(group.name.constData(), group.name.size(), out);
        out += "]\n";
        for (Iterator it = group.begin; it != group.end; ++it) write(it, group.name.size() + 1);
    }
    return out;
}

}  // namespace inifile
