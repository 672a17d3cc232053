// The settings files on disk: every settings object reads and writes its
// real file through the format's functions, given a stand-in file to open,
// so that only a regular file is ever read or written.
#include "app/core/IniFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "app/core/AppLog.h"
#include "app/core/IniFileText.h"
#include "app/core/RegularFile.h"
#include "app/core/SettingsPlace.h"
#include "app/core/SettingsWriter.h"

namespace inifile {
namespace {

using regularfile::Stamp;

// Qt's settings class opens the file it is given by itself: it would open a
// FIFO for reading and wait for a writer for good, or open a device. So each
// settings object is given a stand-in instead, a file of this process in its
// folder of the program's private place (SettingsPlace.h), which Qt opens,
// locks and replaces as it likes, while the format's read and write
// functions below read and write the real file. A stand-in holds one byte
// that takes no room on disk (Qt reads only a file with something in it),
// so stand-ins work on a full disk too. Every settings object on one path
// shares its stand-in, as Qt shares what it read of one path between them.
//
// What a real file held when this process last read or wrote it is kept
// with the file's stamp: while the stamp stays, the file is neither read nor
// parsed again, and a settings object opened on it takes what the others
// hold. Once the file changed (beside the program, or since the objects took
// their content), opening a settings object marks its stand-in as changed,
// so that Qt reads the real file again then, as it reads a file changed on
// disk; a write keeps what was written into the file beside the program
// since (see toWrite).
//
// Where no private place can be made (the program's folder read-only or
// its name taken, no cache folder), the stand-in is a file in memory of the
// process (memfd_create), opened by its name under /proc: Qt reads it, so
// the format reads the real file as ever, but Qt can neither lock nor save
// it. The settings objects write then themselves (IniSettings): what they
// hold goes to the real file through the same writer, when Qt would have
// written it (its update request, a sync, the object's end).
class Store {
public:
    static Store& instance() {
        static Store store;
        return store;
    }

    // What the process knows of a real file.
    struct Record {
        Stamp stamp;                  // of the file when `file` was taken (regular: known)
        QSettings::SettingsMap file;  // what it held then
        bool unreadable = false;      // it could not be read then
        QString error;                // why its last write was refused; empty after a good one
        // Saves handed to the writer and not yet made: `file` is what the
        // last of them writes, and it stands whatever the file's stamp says.
        int writing = 0;
    };

    // The stand-in of the file at `real`: a file in this process's folder
    // of the private place, or, where none can be made (the reason in
    // *error), a file in memory; empty when neither can be had.
    struct StandIn {
        QString path;
        bool inMemory = false;
        bool marked = false;  // the objects on it read the file again at their next sync
    };
    StandIn standIn(const QString& real, QString* error) {
        const QString folder = settingsplace::ownFolder(error);
        QMutexLocker lock(&m_mutex);
        if (folder.isEmpty()) return inMemory(real, error);
        const QByteArray hash = QCryptographicHash::hash(real.toUtf8(), QCryptographicHash::Sha1).toHex();
        const QString standIn =
            folder + QLatin1Char('/') + QString::fromLatin1(hash) + QStringLiteral(".ini");
        m_real.insert(standIn, real);
        const int fd = ::open(QFile::encodeName(standIn).constData(),
                              O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st {};
        const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        (st.st_size > 0 || ::ftruncate(fd, 1) == 0);
        if (!ok) {
            *error = standIn + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            if (fd >= 0) ::close(fd);
            return inMemory(real, error);
        }
        const bool marked = mark(standIn, real, fd);
        ::close(fd);
        return {standIn, false, marked};
    }

    // The real file of a stand-in; empty for any other file.
    QString real(const QString& standIn) {
        QMutexLocker lock(&m_mutex);
        return m_real.value(standIn);
    }
    // A settings object without a stand-in: its path, that holds nothing
    // of the file (what is set through it goes into the file as it is).
    void noStandIn(const QString& path, const QString& real) {
        QMutexLocker lock(&m_mutex);
        m_real.insert(path, real);
        m_held.insert(path, QSettings::SettingsMap());
    }

    // Settings objects made ahead for the next opens of a real file
    // (preload); answers those made ahead of them, which go.
    QList<QSettings*> pool(const QString& real, const QList<QSettings*>& made) {
        QMutexLocker lock(&m_mutex);
        if (!m_pooling) {
            qAddPostRoutine(&Store::discardPool);
            m_pooling = true;
        }
        QList<QSettings*> old = m_pool.take(real);
        if (!made.isEmpty()) m_pool.insert(real, made);
        return old;
    }
    // One of them, on the stand-in given; those on another go.
    QSettings* take(const QString& real, const QString& standIn) {
        QList<QSettings*> discarded;
        QSettings* taken = nullptr;
        {
            QMutexLocker lock(&m_mutex);
            QList<QSettings*>& made = m_pool[real];
            while (!taken && !made.isEmpty()) {
                QSettings* next = made.takeFirst();
                if (next->fileName() == standIn)
                    taken = next;
                else
                    discarded << next;
            }
            if (made.isEmpty()) m_pool.remove(real);
        }
        qDeleteAll(discarded);
        return taken;
    }

    std::optional<Record> record(const QString& real) {
        QMutexLocker lock(&m_mutex);
        const auto it = m_records.constFind(real);
        if (it == m_records.cend()) return std::nullopt;
        return *it;
    }
    // Keeps what a read found, unless a save was handed over meanwhile (what
    // it writes stands then); answers the record kept.
    Record settle(const QString& real, const Record& read) {
        QMutexLocker lock(&m_mutex);
        const auto it = m_records.constFind(real);
        if (it != m_records.cend() && it->writing > 0) return *it;
        m_records.insert(real, read);
        return read;
    }
    // A save of `written` handed to the writer, of what the objects on the
    // stand-in hold, `map`.
    void handOver(const QString& standIn, const QString& real, const QSettings::SettingsMap& map,
                  const QSettings::SettingsMap& written) {
        QMutexLocker lock(&m_mutex);
        Record& record = m_records[real];
        record.file = written;
        ++record.writing;
        m_held.insert(standIn, map);
    }
    // A save handed over came to its end: made (`result`), or superseded
    // by a later one (null).
    void made(const QString& real, const QSettings::SettingsMap& written, const QStringList& left,
              const regularfile::WriteResult* result) {
        QMutexLocker lock(&m_mutex);
        Record& record = m_records[real];
        record.writing = qMax(0, record.writing - 1);
        if (!result) return;
        if (!result->written) {
            // The values stay in memory, and a later write tries again.
            record.error = result->error;
            return;
        }
        record.stamp = result->stamp;
        record.error.clear();
        record.unreadable = false;
        if (record.writing == 0 && !left.isEmpty()) {
            QSettings::SettingsMap kept = written;
            for (const QString& key : left) kept.remove(key);
            record.file = kept;
        }
    }
    void setError(const QString& real, const QString& error) {
        QMutexLocker lock(&m_mutex);
        m_records[real].error = error;
    }

    // What the settings objects on a stand-in hold as the real file's
    // content: what they last read from it, or wrote to it.
    void hold(const QString& standIn, const QSettings::SettingsMap& map) {
        QMutexLocker lock(&m_mutex);
        m_held.insert(standIn, map);
    }
    std::optional<QSettings::SettingsMap> held(const QString& standIn) {
        QMutexLocker lock(&m_mutex);
        const auto it = m_held.constFind(standIn);
        if (it == m_held.cend()) return std::nullopt;
        return *it;
    }

private:
    // Qt reads the file again when its size or time changed: each mark
    // moves the time on by a second.
    bool mark(const QString& standIn, const QString& real, int fd) {
        if (heldIsCurrent(standIn, real)) return false;
        ++m_generation;
        const struct timespec times[2] = {{time_t(m_generation), 0}, {time_t(m_generation), 0}};
        ::futimens(fd, times);
        return true;
    }

    // The stand-in in memory of the file at `real`, one for the process's
    // life; empty when none can be made.
    StandIn inMemory(const QString& real, QString* error) {
        int fd = m_memory.value(real, -1);
        if (fd < 0) {
            fd = ::memfd_create("pelorin-settings", MFD_CLOEXEC);
            if (fd < 0 || ::ftruncate(fd, 1) != 0) {
                *error +=
                    QStringLiteral("; no file in memory: ") + QString::fromLocal8Bit(std::strerror(errno));
                if (fd >= 0) ::close(fd);
                return {};
            }
            m_memory.insert(real, fd);
        }
        const QString standIn = QStringLiteral("/proc/self/fd/%1").arg(fd);
        m_real.insert(standIn, real);
        const bool marked = mark(standIn, real, fd);
        return {standIn, true, marked};
    }

    // True when the objects on the stand-in hold what the file holds now.
    bool heldIsCurrent(const QString& standIn, const QString& real) const {
        const auto held = m_held.constFind(standIn);
        const auto record = m_records.constFind(real);
        return held != m_held.cend() && record != m_records.cend() && record->file.isSharedWith(*held) &&
               (record->writing > 0 ||
                (record->stamp.regular && regularfile::stampOf(real) == record->stamp));
    }

    // At the end, what was made ahead and never taken.
    static void discardPool() {
        QHash<QString, QList<QSettings*>> pool;
        {
            QMutexLocker lock(&instance().m_mutex);
            pool.swap(instance().m_pool);
        }
        for (const QList<QSettings*>& made : pool) qDeleteAll(made);
    }

    QMutex m_mutex;
    QHash<QString, QList<QSettings*>> m_pool;  // real file -> objects made ahead
    bool m_pooling = false;
    QHash<QString, QString> m_real;                 // stand-in -> real file
    QHash<QString, Record> m_records;               // real file -> what it held
    QHash<QString, QSettings::SettingsMap> m_held;  // stand-in -> the file's content as held
    QHash<QString, int> m_memory;                   // real file -> its stand-in in memory
    qint64 m_generation = 0;
};

QString standInOf(const QIODevice& device) {
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    return file ? file->fileName() : QString();
}

// The map of a file that could not be read: nothing of it, only the note.
QSettings::SettingsMap unreadableMap() {
    QSettings::SettingsMap map;
    map.insert(kMalformedKey, true);
    return map;
}

// What the file at `real` holds now: what was kept of it while its stamp
// stays, else what reading and parsing it gives (kept then).
Store::Record current(const QString& real) {
    Store& store = Store::instance();
    std::optional<Store::Record> known = store.record(real);
    if (known && (known->writing > 0 || (known->stamp.regular && regularfile::stampOf(real) == known->stamp)))
        return *known;
    const regularfile::ReadResult file = regularfile::read(real, kMaxFileBytes);
    Store::Record out;
    if (known) out.error = known->error;
    switch (file.found) {
        case regularfile::Found::Read:
            out.stamp = file.stamp;
            // Nothing of a file that cannot be read whole: it starts from
            // the defaults.
            if (!parse(file.bytes, out.file)) {
                out.file = unreadableMap();
                out.unreadable = true;
            }
            break;
        case regularfile::Found::Missing:
            break;
        case regularfile::Found::TooLarge:
            out.stamp = file.stamp;
            out.file = unreadableMap();
            out.unreadable = true;
            break;
        default:
            // Nothing is read of it, and a load refuses it.
            out.file = unreadableMap();
            out.unreadable = true;
    }
    return store.settle(real, out);
}

bool readFile(QIODevice& device, QSettings::SettingsMap& map) {
    const QString standIn = standInOf(device);
    const QString real = Store::instance().real(standIn);
    if (real.isEmpty()) return true;
    map = current(real).file;
    Store::instance().hold(standIn, map);
    return true;
}

bool sameValue(const QVariant& a, const QVariant& b) { return valueBytes(a) == valueBytes(b); }

bool sameContent(const QSettings::SettingsMap& a, const QSettings::SettingsMap& b) {
    if (a.isSharedWith(b)) return true;
    if (a.size() != b.size()) return false;
    for (auto it = a.cbegin(), other = b.cbegin(); it != a.cend(); ++it, ++other)
        if (it.key() != other.key() || !sameValue(*it, *other)) return false;
    return true;
}

// The map to write: Qt's map, or, when the file was written beside the
// program since the settings objects took its content, what the file
// holds now with the keys they set or removed (as Qt merges a file that
// changed on disk).
QSettings::SettingsMap toWrite(const std::optional<QSettings::SettingsMap>& held, const Store::Record& now,
                               const QSettings::SettingsMap& map) {
    if (!held || !now.stamp.regular || now.unreadable || sameContent(now.file, *held)) return map;
    QSettings::SettingsMap merged = now.file;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (!held->contains(it.key()) || !sameValue(held->value(it.key()), *it)) merged.insert(it.key(), *it);
    for (auto it = held->cbegin(); it != held->cend(); ++it)
        if (!map.contains(it.key())) merged.remove(it.key());
    return merged;
}

QMutex g_noticeMutex;
RefusalNotice g_notice;

// Tells the notice, on the thread of the program's QCoreApplication.
void tellRefusal(const QString& real, const QString& reason) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(
        application,
        [real, reason] {
            RefusalNotice notice;
            {
                QMutexLocker lock(&g_noticeMutex);
                notice = g_notice;
            }
            if (notice) notice(real, reason);
        },
        Qt::QueuedConnection);
}

// A write refused says so in the program's log, and to the refusal notice,
// once per file, until one succeeds: the values wait in memory, and the
// next change and the settings object's end try again.
void noteWrite(const QString& real, const regularfile::WriteResult& result) {
    static QMutex mutex;
    static QSet<QString> refused;
    QMutexLocker lock(&mutex);
    if (!result.keptAs.isEmpty())
        appendAppLog(QStringLiteral("settings file %1 could not be read; kept as %2, a new file written")
                         .arg(real, result.keptAs));
    if (result.written) {
        refused.remove(real);
    } else if (!refused.contains(real)) {
        refused.insert(real);
        appendAppLog(QStringLiteral("settings file %1 not written: %2; its settings stay in memory")
                         .arg(real, result.error));
        tellRefusal(real, result.error);
    }
}

// True when the last write of the file was refused.
bool lastWriteRefused(const QString& real) {
    const std::optional<Store::Record> record = Store::instance().record(real);
    return record && !record->error.isEmpty();
}

// Why nothing can be written beside the stand-in (Qt's lock file and new
// file go there), as the system says it: a small file of the stand-in's
// own form is made and written there; empty when that works.
QString standInProblem(const QString& standIn) {
    QByteArray name = QFile::encodeName(standIn) + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    const char probe[256] = {};
    const bool written = ::write(fd, probe, sizeof probe) == qint64(sizeof probe) && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    ::unlink(name.constData());
    return written ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

// What the reader could not read as a settings file: too large, a line
// that is no group, key or comment, or not readable at all.
bool cannotBeRead(int fd, qint64 size) {
    QByteArray bytes;
    QSettings::SettingsMap map;
    return size > kMaxFileBytes || !regularfile::readDescriptor(fd, kMaxFileBytes, &bytes) ||
           !parse(bytes, map);
}

// A save as it was handed to the writer.
struct Save {
    QString real;
    QSettings::SettingsMap written;  // what goes into the file
    Stamp stamp;                     // of the file as it was read
    bool unreadable = false;         // it could not be read then
    QString journal;
};

// Makes a save on the writer's thread; true when the file was written.
bool make(const Save& save, bool superseded) {
    Store& store = Store::instance();
    if (superseded) {
        store.made(save.real, save.written, {}, nullptr);
        return true;
    }
    QStringList left;
    const QByteArray bytes = serialize(save.written, &left);
    // The file as it is at the write decides whether it is kept aside.
    const auto unreadable = [&save](int fd, qint64 size) {
        return save.stamp.regular && regularfile::stampOf(fd) == save.stamp ? save.unreadable
                                                                            : cannotBeRead(fd, size);
    };
    const regularfile::WriteResult result = regularfile::write(save.real, bytes, unreadable, save.journal);
    noteWrite(save.real, result);
    store.made(save.real, save.written, left, &result);
    return result.written;
}

// Set while Qt saves for its update request (from the event loop) and
// while a settings object is made (Qt saves then what other objects on its
// file set): such a save of a large file is handed to the writer and not
// waited for. (A smaller file takes no time worth the wait: it is written
// at once, as every other save.)
thread_local bool t_noWait = false;
constexpr qint64 kLargeFileBytes = 1024 * 1024;

class NoWait {
public:
    NoWait() : m_outer(t_noWait) { t_noWait = true; }
    ~NoWait() { t_noWait = m_outer; }
    NoWait(const NoWait&) = delete;
    NoWait& operator=(const NoWait&) = delete;

private:
    const bool m_outer;
};

// Writes the map that the settings objects on a stand-in hold into its
// real file, waited for unless Qt saves a large file for its update request
// or a new settings object; false when the write was refused.
bool writeReal(const QString& standIn, const QSettings::SettingsMap& map) {
    Store& store = Store::instance();
    const QString real = store.real(standIn);
    if (real.isEmpty()) return false;
    const Store::Record now = current(real);
    // The journal beside a stand-in in this process's folder; none without
    // one (in memory, or none at all).
    const bool folder =
        !standIn.startsWith(QLatin1String("/proc/")) && !standIn.startsWith(QLatin1String("/dev/"));
    const Save save{real, toWrite(store.held(standIn), now, map), now.stamp, now.unreadable,
                    folder ? QFileInfo(standIn).absolutePath() : QString()};
    store.handOver(standIn, real, map, save.written);
    if (t_noWait && now.stamp.size > kLargeFileBytes) {
        settingswriter::hand(
            real, [save](bool superseded) { make(save, superseded); }, false);
        return true;
    }
    bool written = false;
    settingswriter::hand(
        real, [save, &written](bool superseded) { written = make(save, superseded); }, true);
    return written;
}

bool writeFile(QIODevice& device, const QSettings::SettingsMap& map) {
    if (!writeReal(standInOf(device), map)) return false;
    // The stand-in's one byte, as a hole: no room is needed for it.
    auto* file = qobject_cast<QFileDevice*>(&device);
    return (file && file->handle() >= 0 && ::ftruncate(file->handle(), 1) == 0) || device.write("\n", 1) == 1;
}

// Every settings object of the program. One on a stand-in in memory writes
// its real file itself, where Qt, which cannot save such a stand-in, would
// have saved it: at Qt's update request (after values were set), at a sync
// through inifile::sync, and at its end.
class IniSettings : public QSettings {
public:
    IniSettings(const QString& standIn, bool inMemory)
        : QSettings(standIn, inifile::format()), m_inMemory(inMemory) {}
    // A write of its file that was refused is tried again at its end (Qt
    // itself writes at its end only what was set since its last write).
    ~IniSettings() override {
        const bool refused = lastWriteRefused(Store::instance().real(fileName()));
        if (!m_inMemory && !refused) return;
        while (!group().isEmpty()) endGroup();
        writeContents();
    }
    bool inMemory() const { return m_inMemory; }

    // Writes what the object holds into the real file unless the file holds
    // it already (a write that was refused holds nothing); false when the
    // write was refused.
    bool writeContents() {
        QSettings::SettingsMap map;
        for (const QString& key : allKeys()) map.insert(key, value(key));
        const std::optional<QSettings::SettingsMap> held = Store::instance().held(fileName());
        if (held && sameContent(*held, map) && !lastWriteRefused(Store::instance().real(fileName())))
            return true;
        return writeReal(fileName(), map);
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest) return QSettings::event(event);
        const NoWait noWait;
        // (With a group begun the keys are not all at hand: a later update,
        // a sync or the end writes them.)
        if (m_inMemory && group().isEmpty()) writeContents();
        const bool refusedBefore = status() == QSettings::AccessError;
        const bool handled = QSettings::event(event);
        // Refused before the file's turn (Qt's lock file beside the
        // stand-in could not be written, a full disk): looked into now, so
        // that it is said, and tried again at the object's end. (Qt keeps
        // its first refusal as its status.)
        if (!m_inMemory && !refusedBefore && status() == QSettings::AccessError) inifile::error(this);
        return handled;
    }

private:
    const bool m_inMemory;
};

IniSettings* own(QSettings* settings) { return dynamic_cast<IniSettings*>(settings); }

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
    QString error;
    const Store::StandIn standIn = Store::instance().standIn(real, &error);
    if (standIn.inMemory || standIn.path.isEmpty()) {
        static std::once_flag said;
        std::call_once(said, [&error, &standIn] {
            const QString line =
                QStringLiteral("settings: no private folder for the settings: %1; ").arg(error) +
                (standIn.inMemory ? QStringLiteral("the files are read and written without one")
                                  : QStringLiteral("settings stay in memory"));
            qWarning("%s", qPrintable(line));
            appendAppLog(line);
        });
    }
    if (standIn.path.isEmpty()) {
        // Nothing is read then: Qt can neither find nor make a file below a
        // device. What is set is written into the file as it is.
        const QString nowhere = QStringLiteral("/dev/null/") + real;
        Store::instance().noStandIn(nowhere, real);
        return new IniSettings(nowhere, true);
    }
    if (QSettings* made = Store::instance().take(real, standIn.path)) {
        // Made ahead for this open; it reads the file again when it changed since.
        if (standIn.marked) {
            const NoWait noWait;
            made->sync();
        }
        return made;
    }
    const NoWait noWait;
    return new IniSettings(standIn.path, standIn.inMemory);
}

QString path(QSettings* settings) {
    if (!settings) return QString();
    const QString real = Store::instance().real(settings->fileName());
    return real.isEmpty() ? settings->fileName() : real;
}

QString error(QSettings* settings) {
    if (!settings) return QString();
    const QString real = path(settings);
    const std::optional<Store::Record> record = Store::instance().record(real);
    if (record && !record->error.isEmpty()) return record->error;
    // (Qt never saves a stand-in in memory: its status says nothing then.)
    if (settings->status() != QSettings::AccessError || (own(settings) && own(settings)->inMemory()))
        return QString();
    // Refused before the file's write: Qt's own lock file beside the
    // stand-in could not be written.
    regularfile::WriteResult refused;
    refused.error = standInProblem(settings->fileName());
    if (refused.error.isEmpty()) return QString();
    noteWrite(real, refused);
    Store::instance().setError(real, refused.error);
    return refused.error;
}

std::optional<QString> text(QSettings* settings, const QString& key) {
    if (!settings) return std::nullopt;
    return plainText(settings->value(key));
}

void store(QSettings* settings, const QString& key, const QVariant& value) {
    if (!settings) return;
    if (!isListType(value.userType())) {
        const std::optional<QString> held = text(settings, key);
        if (held && held == plainText(value)) return;
    }
    settings->setValue(key, value);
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
    if (!settings || settings->contains(kMalformedKey)) return true;
    return !(own(settings) && own(settings)->inMemory()) && settings->status() != QSettings::NoError;
}

void preload(const QString& path, int objects) {
    const QString real = QFileInfo(path).absoluteFilePath();
    current(real);
    QCoreApplication* application = QCoreApplication::instance();
    QList<QSettings*> made;
    for (int n = 0; application && n < objects; ++n) {
        QString error;
        const Store::StandIn standIn = Store::instance().standIn(real, &error);
        if (standIn.path.isEmpty()) break;
        QSettings* settings = nullptr;
        {
            const NoWait noWait;
            settings = new IniSettings(standIn.path, standIn.inMemory);
        }
        // For the thread that opens them (the window's).
        settings->moveToThread(application->thread());
        made << settings;
    }
    for (QSettings* old : Store::instance().pool(real, made)) old->deleteLater();
}

bool writesDone() { return settingswriter::idle(); }

void setRefusalNotice(RefusalNotice notice) {
    QMutexLocker lock(&g_noticeMutex);
    g_notice = std::move(notice);
}

bool sync(QSettings* settings) {
    if (!settings) return false;
    bool written = true;
    if (IniSettings* ini = own(settings); ini && ini->inMemory()) {
        if (!settings->group().isEmpty()) return false;
        written = ini->writeContents();
    } else {
        settings->sync();
        written = settings->status() == QSettings::NoError;
    }
    // After the saves handed over before (from the event loop): one of them
    // refused says so too.
    settingswriter::waitForSaves();
    return written && error(settings).isEmpty();
}

}  // namespace inifile
