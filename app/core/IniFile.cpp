#include "app/core/IniFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QVariant>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include "app/core/AppLog.h"
#include "app/core/RegularFile.h"

// A value as the file holds it, after the "=" of its line: kept as bytes
// and written back unchanged.
struct IniFileRawValue {
    QByteArray bytes;
};

Q_DECLARE_TYPEINFO(IniFileRawValue, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(IniFileRawValue)

namespace inifile {
namespace {

// The key under which the reader notes a line it could not read. It cannot
// come from a file (the reader leaves out keys with control characters) and
// the writer leaves it out.
const QString kMalformedKey = QStringLiteral("\x01malformed");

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

// A key or group name: "\" stands for "/", "%XX" and "%UXXXX" for a
// character; other bytes are Latin-1.
QString unescapeKey(const char* data, int size) {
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
        unsigned value = 0;
        bool ok = first + digits <= size;
        for (int d = 0; ok && d < digits; ++d) {
            const int v = digitValue(data[first + d], 16);
            ok = v >= 0;
            value = value * 16 + unsigned(v);
        }
        if (!ok) {
            key += QLatin1Char('%');
            ++i;
            continue;
        }
        key += QChar(ushort(value));
        i = first + digits;
    }
    return key;
}

void escapeKey(const QString& key, QByteArray& out) {
    static const char hex[] = "0123456789ABCDEF";
    for (const QChar qc : key) {
        const ushort c = qc.unicode();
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

void chopTrailingBlanks(QString& text, int limit) {
    int n = text.size();
    while (n > limit && (text[n - 1] == QLatin1Char(' ') || text[n - 1] == QLatin1Char('\t'))) --n;
    text.truncate(n);
}

// The text of a value as Qt's INI form spells it: items separated by
// unquoted commas, backslash escapes (\n, \x41, \101, ...), quoted parts,
// blanks around unquoted items dropped, other bytes Latin-1. Answers true
// for a list (then the items are in `items`).
bool unescapeValue(const QByteArray& s, QString& text, QStringList& items) {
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
        text += QString::fromLatin1(s.constData() + i, j - i);
        i = j;
    }
    if (chopAtEnd && !quoted) chopTrailingBlanks(text, chopLimit);
    if (isList) items.append(text);
    return isList;
}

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

// A text read from the file: one that starts with "@" is a serialized
// value unless it starts with "@@", which stands for a single "@".
std::optional<QString> plainItem(const QString& item) {
    if (!item.startsWith(QLatin1Char('@'))) return item;
    if (item.startsWith(QLatin1String("@@"))) return item.mid(1);
    return std::nullopt;
}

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

// The text of a single (not list) value, as read back.
std::optional<QString> plainText(const QVariant& value) {
    const int type = value.userType();
    if (type == qMetaTypeId<IniFileRawValue>()) {
        QString text;
        QStringList items;
        if (unescapeValue(value.value<IniFileRawValue>().bytes, text, items)) return std::nullopt;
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

// True when the bytes, after "key=", make one line that ends where they
// end. A value read from a file is not when an open quote or a final
// backslash ran to the end of the file: written back as it was, it would
// take in the lines written after it.
bool oneLine(const QByteArray& raw) {
    const QByteArray line = "k=" + raw + '\n';
    int pos = 0;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    return readLine(line, pos, lineStart, lineLen, equalsPos) && lineStart == 0 && pos == line.size() - 1;
}

// The bytes after "=" for a value; nothing for a value that has no plain
// text form.
std::optional<QByteArray> valueBytes(const QVariant& value) {
    const int type = value.userType();
    if (type == qMetaTypeId<IniFileRawValue>()) {
        const QByteArray& raw = value.value<IniFileRawValue>().bytes;
        if (oneLine(raw)) return raw;
        // The text Qt reads from it, escaped again: the same value, on its line.
        QString text;
        QStringList items;
        QByteArray out;
        if (!unescapeValue(raw, text, items)) {
            escapeValue(text, out);
            return out;
        }
        for (int k = 0; k < items.size(); ++k) {
            if (k > 0) out += ", ";
            escapeValue(items[k], out);
        }
        return out;
    }
    auto itemBytes = [](const QVariant& item, QByteArray& out) {
        std::optional<QString> text = plainText(item);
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

// Qt's settings class opens the file it is given by itself: it would open a
// FIFO for reading and wait for a writer for good, or open a device. So each
// settings object is given a stand-in instead, a small file of this process
// in a folder of its own, which Qt opens, locks and replaces as it likes,
// while the format's read and write functions below read and write the real
// file. Opening a settings object marks its stand-in as changed, so that Qt
// reads the real file again then, as it reads a file changed on disk; a
// write keeps what was written into the file beside the program since (see
// toWrite). Every settings object on one path shares its stand-in, as Qt
// shares what it read of one path between them.
//
// The folder, "pelorin-settings-XXXXXX" in the temporary folder, is held
// under an advisory lock while the process lives; a later process removes
// the folders that nobody holds (left by a process that was killed).
class StandIns {
public:
    static StandIns& instance() {
        static StandIns standIns;
        return standIns;
    }

    // The stand-in of the file at `real`, marked as changed; empty when no
    // folder could be made.
    QString open(const QString& real) {
        QMutexLocker lock(&m_mutex);
        if (!folder()) return QString();
        const QByteArray hash = QCryptographicHash::hash(real.toUtf8(), QCryptographicHash::Sha1).toHex();
        const QString standIn =
            m_folder + QLatin1Char('/') + QString::fromLatin1(hash) + QStringLiteral(".ini");
        m_real.insert(standIn, real);
        const int fd =
            ::open(QFile::encodeName(standIn).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return QString();
        // Qt reads only a file with something in it, and again when its
        // size or time changed: each open moves the time on by a second.
        struct stat st {};
        if (::fstat(fd, &st) != 0 ||
            (st.st_size == 0 && ::write(fd, kContent, sizeof kContent - 1) != qint64(sizeof kContent - 1))) {
            ::close(fd);
            return QString();
        }
        ++m_generation;
        const struct timespec times[2] = {{time_t(m_generation), 0}, {time_t(m_generation), 0}};
        ::futimens(fd, times);
        ::close(fd);
        return standIn;
    }

    // The real file of a stand-in; empty for any other file.
    QString real(const QString& standIn) {
        QMutexLocker lock(&m_mutex);
        return m_real.value(standIn);
    }

    // What the settings objects on a real file hold as its content: what
    // was last read from it, or last written to it through them.
    void remember(const QString& real, const QSettings::SettingsMap& map) {
        QMutexLocker lock(&m_mutex);
        m_held.insert(real, map);
    }
    std::optional<QSettings::SettingsMap> held(const QString& real) {
        QMutexLocker lock(&m_mutex);
        const auto it = m_held.constFind(real);
        if (it == m_held.cend()) return std::nullopt;
        return *it;
    }

    static constexpr char kContent[] = "stand-in of a settings file\n";

private:
    static constexpr char kPrefix[] = "pelorin-settings-";

    bool folder() {
        if (!m_folder.isEmpty()) return true;
        const QString base = QDir::tempPath();
        removeLeftovers(base);
        // Made under another name and renamed once locked, so that no other
        // process takes it for a leftover in between.
        QByteArray made = QFile::encodeName(base + QStringLiteral("/.") + QLatin1String(kPrefix) +
                                            QStringLiteral("XXXXXX"));
        if (!::mkdtemp(made.data())) return false;
        m_folderFd = ::open(made.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int slash = made.lastIndexOf('/');
        const QByteArray named = made.left(slash + 1) + made.mid(slash + 2);
        if (m_folderFd < 0 || ::flock(m_folderFd, LOCK_EX | LOCK_NB) != 0 ||
            ::rename(made.constData(), named.constData()) != 0) {
            if (m_folderFd >= 0) ::close(m_folderFd);
            m_folderFd = -1;
            ::rmdir(made.constData());
            return false;
        }
        m_folder = QFile::decodeName(named);
        qAddPostRoutine(&StandIns::removeOwn);
        return true;
    }

    // Empties and removes the folder of the open descriptor `fd`, at path.
    static void removeFolder(int fd, const QByteArray& path) {
        DIR* dir = ::fdopendir(::dup(fd));
        if (!dir) return;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(dir);
        ::rmdir(path.constData());
    }

    // Folders of this user's processes that ended without removing theirs.
    static void removeLeftovers(const QString& base) {
        const QStringList names = QDir(base).entryList(QStringList{QLatin1String(kPrefix) + QLatin1Char('*')},
                                                       QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
        for (const QString& name : names) {
            const QByteArray path = QFile::encodeName(base + QLatin1Char('/') + name);
            const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                removeFolder(fd, path);
            ::close(fd);
        }
    }

    static void removeOwn() {
        StandIns& self = instance();
        QMutexLocker lock(&self.m_mutex);
        if (self.m_folderFd < 0) return;
        removeFolder(self.m_folderFd, QFile::encodeName(self.m_folder));
        ::close(self.m_folderFd);
        self.m_folderFd = -1;
        self.m_folder.clear();
    }

    QMutex m_mutex;
    QString m_folder;
    int m_folderFd = -1;
    QHash<QString, QString> m_real;                 // stand-in -> real file
    QHash<QString, QSettings::SettingsMap> m_held;  // real file -> its content as held
    qint64 m_generation = 0;
};

QString realFileOf(const QIODevice& device) {
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    return file ? StandIns::instance().real(file->fileName()) : QString();
}

bool readFile(QIODevice& device, QSettings::SettingsMap& map) {
    const QString real = realFileOf(device);
    if (real.isEmpty()) return true;
    const regularfile::ReadResult file = regularfile::read(real, kMaxFileBytes);
    switch (file.found) {
        case regularfile::Found::Read:
            if (!parse(file.bytes, map)) map.insert(kMalformedKey, true);
            break;
        case regularfile::Found::Missing:
            break;
        default:
            // Nothing is read of it, and a load refuses it.
            map.insert(kMalformedKey, true);
    }
    StandIns::instance().remember(real, map);
    return true;
}

bool sameValue(const QVariant& a, const QVariant& b) { return valueBytes(a) == valueBytes(b); }

bool sameContent(const QSettings::SettingsMap& a, const QSettings::SettingsMap& b) {
    if (a.size() != b.size()) return false;
    for (auto it = a.cbegin(), other = b.cbegin(); it != a.cend(); ++it, ++other)
        if (it.key() != other.key() || !sameValue(*it, *other)) return false;
    return true;
}

// The map to write: Qt's map, or, when the file was written beside the
// program since the settings objects took its content, what the file
// holds now with the keys they set or removed (as Qt merges a file that
// changed on disk).
QSettings::SettingsMap toWrite(const QString& real, const QSettings::SettingsMap& map) {
    const std::optional<QSettings::SettingsMap> held = StandIns::instance().held(real);
    const regularfile::ReadResult file = regularfile::read(real, kMaxFileBytes);
    QSettings::SettingsMap now;
    if (!held || file.found != regularfile::Found::Read || !parse(file.bytes, now) || sameContent(now, *held))
        return map;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (!held->contains(it.key()) || !sameValue(held->value(it.key()), *it)) now.insert(it.key(), *it);
    for (auto it = held->cbegin(); it != held->cend(); ++it)
        if (!map.contains(it.key())) now.remove(it.key());
    return now;
}

// A write refused says so in the program's log once per file, until one
// succeeds: Qt tries again at every later sync while values wait.
void noteWrite(const QString& real, const regularfile::WriteResult& result) {
    static QMutex mutex;
    static QSet<QString> refused;
    QMutexLocker lock(&mutex);
    if (!result.keptAs.isEmpty())
        appendAppLog(QStringLiteral("settings file %1 could not be read; kept as %2 before it was written")
                         .arg(real, result.keptAs));
    if (result.written) {
        refused.remove(real);
    } else if (!refused.contains(real)) {
        refused.insert(real);
        appendAppLog(QStringLiteral("settings file %1 not written: %2; its settings stay in memory")
                         .arg(real, result.error));
    }
}

// What the reader could not read as a settings file: too large, a line
// that is no group, key or comment, or not readable at all.
bool cannotBeRead(int fd, qint64 size) {
    QByteArray bytes;
    QSettings::SettingsMap map;
    return size > kMaxFileBytes || !regularfile::readDescriptor(fd, kMaxFileBytes, &bytes) ||
           !parse(bytes, map);
}

bool writeFile(QIODevice& device, const QSettings::SettingsMap& map) {
    const QString real = realFileOf(device);
    if (real.isEmpty()) return false;
    // The file as it is now decides: one replaced since it was read by
    // something readable is not kept.
    const regularfile::WriteResult result =
        regularfile::write(real, serialize(toWrite(real, map)), &cannotBeRead);
    noteWrite(real, result);
    if (!result.written) return false;
    StandIns::instance().remember(real, map);
    return device.write(StandIns::kContent) == qint64(sizeof StandIns::kContent - 1);
}

}  // namespace

bool parse(const QByteArray& data, QSettings::SettingsMap& map) {
    bool ok = true;
    QString section;  // with its trailing "/", empty for the top level
    int pos = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    while (readLine(data, pos, lineStart, lineLen, equalsPos)) {
        const char* line = data.constData() + lineStart;
        if (line[0] == '[') {
            int close = 1;
            while (close < lineLen && line[close] != ']') ++close;
            if (close == lineLen) ok = false;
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
        if (equalsPos == -1) {
            if (line[0] != ';') ok = false;
            continue;
        }
        int keyEnd = equalsPos;
        while (keyEnd > lineStart && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t')) --keyEnd;
        const QString key = section + unescapeKey(line, keyEnd - lineStart);
        // A key that no settings call can name (an empty part, a control
        // character) is left out.
        const bool usable =
            !key.isEmpty() && !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) &&
            !key.contains(QLatin1String("//")) &&
            std::none_of(key.cbegin(), key.cend(), [](QChar c) { return c.unicode() < 0x20; });
        if (!usable) continue;
        const int valueStart = equalsPos + 1;
        map.insert(key, QVariant::fromValue(
                            IniFileRawValue{data.mid(valueStart, lineStart + lineLen - valueStart)}));
    }
    return ok;
}

QByteArray serialize(const QSettings::SettingsMap& map) {
    // Grouped by the part before the first "/"; the top level first.
    QMap<QString, QList<QPair<QString, QVariant>>> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key() == kMalformedKey) continue;
        const int slash = it.key().indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : it.key().left(slash);
        const QString key = slash < 0 ? it.key() : it.key().mid(slash + 1);
        sections[section].append({key, it.value()});
    }
    QByteArray out;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        if (!out.isEmpty()) out += '\n';
        out += '[';
        if (it.key().isEmpty())
            out += "General";
        else if (it.key().compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            out += '%' + it.key().toLatin1();
        else
            escapeKey(it.key(), out);
        out += "]\n";
        for (const auto& [key, value] : it.value()) {
            const std::optional<QByteArray> bytes = valueBytes(value);
            if (!bytes) {
                qWarning("settings: %s has no plain text form and is not written", qPrintable(key));
                continue;
            }
            escapeKey(key, out);
            out += '=';
            out += *bytes;
            out += '\n';
        }
    }
    return out;
}

QSettings::Format format() {
    static const QSettings::Format registered = [] {
        qRegisterMetaType<IniFileRawValue>();
        return QSettings::registerFormat(QStringLiteral("ini"), &readFile, &writeFile);
    }();
    return registered;
}

QSettings* open(const QString& path) {
    const QString real = QFileInfo(path).absoluteFilePath();
    QString standIn = StandIns::instance().open(real);
    if (standIn.isEmpty()) {
        // Nothing is read or written then: Qt can neither find nor make a
        // file below a device.
        static std::once_flag said;
        std::call_once(said,
                       [] { qWarning("settings: no folder for the stand-ins; settings stay in memory"); });
        standIn = QStringLiteral("/dev/null/") + real;
    }
    return new QSettings(standIn, format());
}

QString path(QSettings* settings) {
    if (!settings) return QString();
    const QString real = StandIns::instance().real(settings->fileName());
    return real.isEmpty() ? settings->fileName() : real;
}

std::optional<QString> text(QSettings* settings, const QString& key) {
    if (!settings) return std::nullopt;
    return plainText(settings->value(key));
}

QStringList list(QSettings* settings, const QString& key) {
    QStringList out;
    if (!settings) return out;
    const QVariant value = settings->value(key);
    const int type = value.userType();
    if (type == qMetaTypeId<IniFileRawValue>()) {
        QString single;
        QStringList items;
        if (!unescapeValue(value.value<IniFileRawValue>().bytes, single, items)) items = QStringList{single};
        for (const QString& item : items)
            if (const std::optional<QString> plain = plainItem(item)) out << *plain;
        return out;
    }
    if (isListType(type)) {
        for (const QVariant& item : value.toList())
            if (const std::optional<QString> plain = plainText(item)) out << *plain;
        return out;
    }
    if (const std::optional<QString> plain = plainText(value)) out << *plain;
    return out;
}

bool unreadable(QSettings* settings) {
    return !settings || settings->status() != QSettings::NoError || settings->contains(kMalformedKey);
}

}  // namespace inifile
