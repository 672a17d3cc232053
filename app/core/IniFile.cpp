// The settings files on disk: every settings object reads and writes its
// real file through the format's functions, given a stand-in file to open,
// so that only a regular file is ever read or written.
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
#include <cstring>
#include <mutex>

#include "app/core/AppLog.h"
#include "app/core/IniFileText.h"
#include "app/core/RegularFile.h"

namespace inifile {
namespace {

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
