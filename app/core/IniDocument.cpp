#include "app/core/IniDocument.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutexLocker>
#include <QSet>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "app/core/AppLog.h"
#include "app/core/IniFile.h"
#include "app/core/SettingsPlace.h"
#include "app/core/SettingsWriter.h"

namespace inifile {
namespace {

using regularfile::Stamp;

// Documents whose save waits for the event loop.
std::atomic<int> g_posted{0};

// Files above this size are written without the caller waiting.
constexpr qint64 kLargeFileBytes = 1024 * 1024;

struct Read {
    ValueMap map;
    Stamp stamp;
    bool unreadable = false;
    QString why;  // why it could not be read
    bool utf8 = false;
};

// The file as it is now, read as Qt's reader reads it (the lines it skips
// skipped): only a file that cannot be read at all (too large, refused by
// the system) gives nothing of it (the settings start from their
// defaults), and anything but a regular file is never opened.
Read readFile(const QString& path) {
    const regularfile::ReadResult file = regularfile::read(path, kMaxFileBytes);
    Read out;
    switch (file.found) {
        case regularfile::Found::Read:
            out.stamp = file.stamp;
            parse(file.bytes, out.map, &out.utf8);
            break;
        case regularfile::Found::Missing:
            break;
        case regularfile::Found::TooLarge:
            out.stamp = file.stamp;
            out.unreadable = true;
            out.why = file.error;
            break;
        default:
            out.unreadable = true;
            out.why = file.error;
    }
    return out;
}

// Why the open file cannot be read at all (too large, or the system
// refuses to read it); empty when it can.
QString cannotBeRead(int fd, qint64 size) {
    const QString tooLarge = QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes);
    if (size > kMaxFileBytes) return tooLarge;
    QByteArray bytes;
    errno = 0;
    if (regularfile::readDescriptor(fd, kMaxFileBytes, &bytes)) return QString();
    if (bytes.size() > kMaxFileBytes) return tooLarge;
    return QString::fromLocal8Bit(std::strerror(errno));
}

QMutex g_noticeMutex;
RefusalNotice g_notice;
KeptAsideNotice g_keptNotice;

// Runs `tell` on the thread of the program's QCoreApplication.
void onApplicationThread(std::function<void()> tell) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(application, std::move(tell), Qt::QueuedConnection);
}

void tellRefusal(const QString& real, const QString& reason) {
    onApplicationThread([real, reason] {
        RefusalNotice notice;
        {
            QMutexLocker lock(&g_noticeMutex);
            notice = g_notice;
        }
        if (notice) notice(real, reason);
    });
}

void tellKeptAside(const QString& real, const QString& keptAs, const QString& reason) {
    onApplicationThread([real, keptAs, reason] {
        KeptAsideNotice notice;
        {
            QMutexLocker lock(&g_noticeMutex);
            notice = g_keptNotice;
        }
        if (notice) notice(real, keptAs, reason);
    });
}

// A file that could not be read, kept aside when a new one was written in
// its place (or about to be), says so in the log and to its notice, once
// each time it is kept aside.
void noteKeptAside(const QString& real, const QString& keptAs, const QString& why) {
    if (keptAs.isEmpty()) return;
    appendAppLog(
        QStringLiteral("settings file %1 could not be read (%2); kept as %3").arg(real, why, keptAs));
    tellKeptAside(real, keptAs, why);
}

// A write refused says so in the program's log, and to the refusal notice,
// once per file, until one succeeds: the values wait in memory, and the
// next change and the settings object's end try again.
void noteWrite(const QString& real, const regularfile::WriteResult& result) {
    static QMutex mutex;
    static QSet<QString> refused;
    QMutexLocker lock(&mutex);
    if (result.written) {
        refused.remove(real);
    } else if (!refused.contains(real)) {
        refused.insert(real);
        appendAppLog(QStringLiteral("settings file %1 not written: %2; its settings stay in memory")
                         .arg(real, result.error));
        tellRefusal(real, result.error);
    }
}

// The journal of this process's writes (regularfile::write): its folder in
// the private place; none where no such folder can be made (said once).
QString journal() {
    QString error;
    const QString folder = settingsplace::ownFolder(&error);
    if (folder.isEmpty()) {
        static std::once_flag said;
        std::call_once(said, [&error] {
            const QString line = QStringLiteral(
                                     "settings: no private folder for the settings: %1; "
                                     "the files are written without one")
                                     .arg(error);
            qWarning("%s", qPrintable(line));
            appendAppLog(line);
        });
    }
    return folder;
}

class Registry {
public:
    static Registry& instance() {
        static Registry* const registry = new Registry;
        return *registry;
    }
    std::shared_ptr<Document> of(const QString& real) {
        QMutexLocker lock(&m_mutex);
        if (!m_atEnd && QCoreApplication::instance()) {
            // The program's end runs its routines in the reverse order of
            // their adding: the private place is taken first, so that it
            // goes after this end's saves (which note their files there).
            journal();
            qAddPostRoutine(&Registry::end);
            m_atEnd = true;
        }
        std::shared_ptr<Document>& document = m_documents[real];
        if (!document) document = std::make_shared<Document>(real);
        return document;
    }

private:
    // At the program's end what was changed and not yet written is.
    static void end() {
        QList<std::shared_ptr<Document>> documents;
        {
            QMutexLocker lock(&instance().m_mutex);
            documents = instance().m_documents.values();
            instance().m_atEnd = false;
        }
        for (const std::shared_ptr<Document>& document : documents)
            if (document->hasChanges()) document->save(true);
    }

    QMutex m_mutex;
    QHash<QString, std::shared_ptr<Document>> m_documents;
    bool m_atEnd = false;
};

}  // namespace

std::shared_ptr<Document> Document::of(const QString& real) { return Registry::instance().of(real); }

void Document::refresh() {
    quint64 installs = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (m_writing > 0) return;
        if (m_loaded && m_stamp.regular && regularfile::stampOf(m_path) == m_stamp) return;
        installs = m_installs;
    }
    Read read = readFile(m_path);
    ValueMap old;
    QMutexLocker lock(&m_mutex);
    // A save handed over since, or one that began and ended meanwhile: what
    // it wrote is newer than what this read may have found.
    if (m_writing > 0 || m_installs != installs) return;
    old.swap(m_base);  // (what it held goes after the lock)
    m_base.swap(read.map);
    m_stamp = read.stamp;
    m_utf8 = read.utf8;
    m_unreadable = read.unreadable;
    m_unreadableWhy = read.why;
    m_loaded = true;
    ++m_installs;
    lock.unlock();
}

std::optional<QVariant> Document::value(const QString& key, bool* utf8) const {
    QMutexLocker lock(&m_mutex);
    if (utf8) *utf8 = m_utf8;
    const auto change = m_changes.constFind(key);
    if (change != m_changes.cend()) return change->value;
    const auto it = m_base.constFind(key);
    if (it == m_base.cend()) return std::nullopt;
    return *it;
}

void Document::set(const QString& key, const QVariant& value) {
    {
        QMutexLocker lock(&m_mutex);
        m_changes.insert(key, Change{value, ++m_generation});
    }
    saveSoon();
}

void Document::remove(const QString& key) {
    {
        QMutexLocker lock(&m_mutex);
        const QString below = key.isEmpty() ? QString() : key + QLatin1Char('/');
        QStringList gone;
        if (!key.isEmpty() && m_base.contains(key)) gone << key;
        for (auto it = m_base.lowerBound(below); it != m_base.cend() && it.key().startsWith(below); ++it)
            gone << it.key();
        if (!key.isEmpty() && m_changes.contains(key)) gone << key;
        for (auto it = m_changes.lowerBound(below); it != m_changes.cend() && it.key().startsWith(below);
             ++it)
            gone << it.key();
        if (gone.isEmpty()) return;
        for (const QString& k : gone) m_changes.insert(k, Change{std::nullopt, ++m_generation});
    }
    saveSoon();
}

QStringList Document::keys(const QString& prefix) const {
    QMutexLocker lock(&m_mutex);
    QStringList out;
    auto base = m_base.lowerBound(prefix);
    auto change = m_changes.lowerBound(prefix);
    const auto inBase = [&] { return base != m_base.cend() && base.key().startsWith(prefix); };
    const auto inChanges = [&] { return change != m_changes.cend() && change.key().startsWith(prefix); };
    while (inBase() || inChanges()) {
        if (inChanges() && (!inBase() || change.key() <= base.key())) {
            if (inBase() && base.key() == change.key()) ++base;
            if (change->value) out << change.key();
            ++change;
        } else {
            out << base.key();
            ++base;
        }
    }
    return out;
}

bool Document::unreadable() const {
    QMutexLocker lock(&m_mutex);
    return m_unreadable;
}

QString Document::error() const {
    QMutexLocker lock(&m_mutex);
    return m_error;
}

bool Document::hasChanges() const {
    QMutexLocker lock(&m_mutex);
    return !m_changes.isEmpty();
}

bool Document::small() const {
    QMutexLocker lock(&m_mutex);
    return m_stamp.size <= kLargeFileBytes;
}

void Document::saveSoon() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    {
        QMutexLocker lock(&m_mutex);
        if (m_posted) return;
        m_posted = true;
        ++g_posted;
    }
    // A save made before the event loop comes to it covers it; one the
    // event loop never comes to (the program ends) leaves the count.
    struct Posted {
        explicit Posted(std::weak_ptr<Document> d) : document(std::move(d)) {}
        Posted(const Posted&) = delete;
        Posted& operator=(const Posted&) = delete;
        std::weak_ptr<Document> document;
        ~Posted() {
            if (const std::shared_ptr<Document> d = document.lock()) d->takePosted();
        }
    };
    auto posted = std::make_shared<Posted>(weak_from_this());
    QMetaObject::invokeMethod(
        application,
        [posted] {
            const std::shared_ptr<Document> document = posted->document.lock();
            if (document && document->takePosted()) document->save(document->small());
        },
        Qt::QueuedConnection);
}

bool Document::takePosted() {
    QMutexLocker lock(&m_mutex);
    if (!m_posted) return false;
    m_posted = false;
    --g_posted;
    return true;
}

void Document::save(bool wait, bool ends) {
    takePosted();
    {
        QMutexLocker lock(&m_mutex);
        if (m_changes.isEmpty()) {
            lock.unlock();
            // Nothing more to write: what is being written is waited for.
            if (wait) settingswriter::waitForSaves(m_path);
            return;
        }
        ++m_writing;
    }
    std::shared_ptr<Document> self = shared_from_this();
    settingswriter::hand(
        m_path,
        [self](bool superseded, const settingswriter::Overtaken& overtaken) {
            self->make(superseded, overtaken);
        },
        wait, ends);
}

// On the file's writer thread: the changes as they are now, merged into
// what the file holds now, written whole; merged again and written again
// when the file changed while they were (a few times at most).
void Document::make(bool superseded, const std::function<bool()>& overtaken) {
    {
        QMutexLocker lock(&m_mutex);
        if (superseded || m_changes.isEmpty()) {
            --m_writing;
            return;
        }
    }
    constexpr int kAttempts = 3;
    for (int n = 1; !attempt(n == kAttempts, overtaken); ++n) {
    }
}

bool Document::attempt(bool lastAttempt, const std::function<bool()>& overtaken) {
    if (overtaken && overtaken()) {
        // A later save writes all of it.
        QMutexLocker lock(&m_mutex);
        --m_writing;
        return true;
    }
    QMutexLocker lock(&m_mutex);
    const Changes changes = m_changes;
    ValueMap map = m_base;
    const Stamp stamp = m_stamp;
    bool utf8 = m_utf8;
    const bool unreadable = m_unreadable;
    const QString unreadableWhy = m_unreadableWhy;
    lock.unlock();

    // Written beside the program since it was read: what it holds now,
    // with the changes made here on top.
    std::optional<Read> again;
    Stamp basis = regularfile::stampOf(m_path);
    if (basis.regular && basis != stamp) {
        again = readFile(m_path);
        basis = again->stamp;
        if (!again->unreadable) {
            map = again->map;
            utf8 = again->utf8;
        }
    }
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it->value)
            map.insert(it.key(), *it->value);
        else
            map.remove(it.key());
    }
    const QByteArray bytes = serialize(map, utf8);
    // The file as it is at the write decides whether it is kept aside.
    QString keptWhy;
    const auto cannotRead = [&](int fd, qint64 size) {
        const Stamp at = regularfile::stampOf(fd);
        if (stamp.regular && at == stamp) {
            keptWhy = unreadableWhy;
            return unreadable;
        }
        keptWhy = cannotBeRead(fd, size);
        return !keptWhy.isEmpty();
    };
    const regularfile::WriteResult result =
        regularfile::write(m_path, bytes, basis, cannotRead, journal(), overtaken);
    noteKeptAside(m_path, result.keptAs, keptWhy);
    const bool retry = result.changed && !lastAttempt;
    if (!retry && !result.dropped) noteWrite(m_path, result);

    ValueMap old;
    lock.relock();
    if (result.written) {
        --m_writing;
        old.swap(m_base);
        m_base.swap(map);
        m_stamp = result.stamp;
        m_utf8 = utf8;
        m_unreadable = false;
        m_unreadableWhy.clear();
        m_loaded = true;
        ++m_installs;
        m_error.clear();
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            const auto held = m_changes.find(it.key());
            if (held != m_changes.end() && held->generation == it->generation) m_changes.erase(held);
        }
        lock.unlock();  // (what the file held before goes after the lock)
        return true;
    }
    if (retry) return false;
    --m_writing;
    if (result.dropped) return true;  // overtaken: a later save writes all of it
    // The changes wait in memory; the next change, a sync or the end try again.
    m_error = result.error;
    if (again) {
        old.swap(m_base);
        m_base.swap(again->map);
        m_stamp = again->stamp;
        m_utf8 = again->utf8;
        m_unreadable = again->unreadable;
        m_unreadableWhy = again->why;
        ++m_installs;
    }
    lock.unlock();
    return true;
}

bool savesDone() { return g_posted.load() == 0 && settingswriter::idle(); }

void setRefusalNotice(RefusalNotice notice) {
    QMutexLocker lock(&g_noticeMutex);
    g_notice = std::move(notice);
}

void setKeptAsideNotice(KeptAsideNotice notice) {
    QMutexLocker lock(&g_noticeMutex);
    g_keptNotice = std::move(notice);
}

}  // namespace inifile
