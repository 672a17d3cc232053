// Where the settings' work is done: a save Qt asks for from the event loop
// is made on its file's writer thread, and the window's thread goes on
// meanwhile (a settings object opened then reads what is being written); a
// sync waits for its save, never for another file's. The end of a settings
// object writes a large file once, with a save of it on its way. A file
// read ahead of the set-up is read again when it changed before it is
// opened.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "app/core/AppServices.h"
#include "app/core/IniFile.h"
#include "app/core/RegularFile.h"

using plrn::test::ScopedEnv;
using plrn::test::spinUntil;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

// A group of keys that makes a settings file over a megabyte, written after
// the groups the tests change.
QByteArray largePadding() {
    QByteArray padding = "\n[PADDING]\n";
    for (int n = 0; padding.size() <= 1024 * 1024; ++n)
        padding += "KEY" + QByteArray::number(n).rightJustified(6, '0') + '=' + QByteArray(100, 'x') + '\n';
    return padding;
}

// Holds every save (of the file `only`, when given) at its rename, or
// right after its new file was made, until let go; says on which thread
// saves came there, and counts the renames of the file.
class HeldSaves {
public:
    enum class At { Rename, Made };
    explicit HeldSaves(At at = At::Rename, const QString& only = QString()) : m_only(only) {
        const auto hold = [this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_arrived;
            m_onWindowsThread = m_onWindowsThread || QThread::currentThread() == qApp->thread();
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_free; });
        };
        regularfile::setAfterMade([this, at, hold](const QString&, const QString& target) {
            if (at == At::Made && mine(target)) hold();
        });
        regularfile::setBeforeRename([this, at, hold](const QString&, const QString& target) {
            if (!mine(target)) return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_renamed;
            }
            if (at == At::Rename) hold();
        });
    }
    ~HeldSaves() {
        letGo();
        EXPECT_TRUE(spinUntil([] { return inifile::writesDone(); }, 20000));
        regularfile::setBeforeRename({});
        regularfile::setAfterMade({});
    }
    int arrived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrived;
    }
    int renamed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_renamed;
    }
    bool onWindowsThread() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_onWindowsThread;
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free = true;
        m_changed.notify_all();
    }

private:
    bool mine(const QString& target) const { return m_only.isEmpty() || target == m_only; }

    const QString m_only;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    int m_renamed = 0;
    bool m_onWindowsThread = false;
    bool m_free = false;
};

// A value set in a file of over a megabyte, then the event loop: the save
// goes on on the writer's thread (held here at its rename) while the
// window's thread runs its events, and a settings object opened meanwhile
// reads the value. Once it is let go the file holds it; a sync after that
// waits for its own save. A small file is written before the event ends.
TEST(SettingsWriter, ASaveOfALargeFileFromTheEventLoopIsMadeOffTheWindowsThread) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnv env(kAppFolderVariable, QFile::encodeName(dir.path()));
    const QString path = dir.path() + "/s.ini";
    const QByteArray padding = largePadding();
    ASSERT_TRUE(writeBytes(path, "[G]\nk=old\n" + padding));
    std::unique_ptr<IniSettings> settings(inifile::open(path));
    ASSERT_EQ(inifile::text(settings.get(), "G/k"), QStringLiteral("old"));
    {
        HeldSaves held;
        settings->setValue("G/k", "new");
        ASSERT_TRUE(spinUntil([&] { return held.arrived() == 1; }, 20000)) << "the save came to its rename";
        EXPECT_FALSE(held.onWindowsThread());
        EXPECT_FALSE(inifile::writesDone());
        EXPECT_TRUE(bytesOf(path) == "[G]\nk=old\n" + padding) << "not yet renamed into place";
        // The window's thread goes on: its events, and another object read.
        plrn::test::spinFor(20);
        std::unique_ptr<IniSettings> other(inifile::open(path));
        EXPECT_EQ(inifile::text(other.get(), "G/k"), QStringLiteral("new"));
        EXPECT_EQ(inifile::text(settings.get(), "G/k"), QStringLiteral("new"));
    }
    EXPECT_TRUE(bytesOf(path) == "[G]\nk=new\n" + padding);
    // A sync waits for its save.
    settings->setValue("G/n", 2);
    EXPECT_TRUE(inifile::sync(settings.get()));
    EXPECT_TRUE(bytesOf(path) == "[G]\nk=new\nn=2\n" + padding);
    EXPECT_TRUE(inifile::writesDone());

    // A small file: the event loop's save is made before the event ends.
    const QString small = dir.path() + "/small.ini";
    ASSERT_TRUE(writeBytes(small, "[G]\nk=old\n"));
    std::unique_ptr<IniSettings> smallSettings(inifile::open(small));
    HeldSaves held;
    held.letGo();
    smallSettings->setValue("G/k", "new");
    EXPECT_TRUE(spinUntil([&] { return held.arrived() == 1; }, 20000));
    EXPECT_TRUE(inifile::writesDone());
    EXPECT_EQ(bytesOf(small), QByteArray("[G]\nk=new\n"));
}

// Changes made while a save of a large file is on its way (held at its
// rename): none is lost. The save writes what it took; what came after it
// stays in memory, reads as set, and the next save writes it, the key set
// again and the key removed included.
TEST(SettingsWriter, ChangesMadeWhileASaveIsOnItsWayAreWrittenNext) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnv env(kAppFolderVariable, QFile::encodeName(dir.path()));
    const QString path = dir.path() + "/s.ini";
    const QByteArray padding = largePadding();
    ASSERT_TRUE(writeBytes(path, "[G]\ngone=1\nk=old\n" + padding));
    std::unique_ptr<IniSettings> settings(inifile::open(path));
    {
        HeldSaves held;
        settings->setValue("G/k", "first");
        ASSERT_TRUE(spinUntil([&] { return held.arrived() == 1; }, 20000));
        settings->setValue("G/k", "second");
        settings->setValue("G/m", 1);
        settings->remove("G/gone");
        plrn::test::spinFor(20);
        EXPECT_EQ(inifile::text(settings.get(), "G/k"), QStringLiteral("second"));
        EXPECT_FALSE(settings->contains("G/gone"));
    }
    EXPECT_TRUE(bytesOf(path) == "[G]\nk=second\nm=1\n" + padding) << bytesOf(path).left(40).toStdString();
    std::unique_ptr<IniSettings> other(inifile::open(path));
    EXPECT_EQ(inifile::text(other.get(), "G/k"), QStringLiteral("second"));
    other->beginGroup("G");
    EXPECT_EQ(other->childKeys(), (QStringList{"k", "m"}));
}

// Saves of different files never wait for each other: while a save of a
// large file is on its way (held before its rename), a small file's save
// from the event loop is made before its event ends, a sync of the small
// file returns, and the large file is not yet written; a sync of the large
// file waits for its own save.
TEST(SettingsWriter, ASmallFilesSaveNeverWaitsForALargeFilesSave) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnv env(kAppFolderVariable, QFile::encodeName(dir.path()));
    const QString large = dir.path() + "/large.ini";
    const QString small = dir.path() + "/small.ini";
    const QByteArray padding = largePadding();
    ASSERT_TRUE(writeBytes(large, "[G]\nk=old\n" + padding));
    ASSERT_TRUE(writeBytes(small, "[G]\nk=old\n"));
    std::unique_ptr<IniSettings> largeSettings(inifile::open(large));
    std::unique_ptr<IniSettings> smallSettings(inifile::open(small));
    HeldSaves held(HeldSaves::At::Rename, large);
    largeSettings->setValue("G/k", "new");
    ASSERT_TRUE(spinUntil([&] { return held.arrived() == 1; }, 20000)) << "the large file's save on its way";
    // (A small save that waited for it would wait for ever: the hold is
    // ended after 20 s, and that is a failure.)
    std::promise<void> smallDone;
    std::thread bound([&held, done = smallDone.get_future()] {
        if (done.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) held.letGo();
    });
    smallSettings->setValue("G/k", "new");
    plrn::test::spinFor(20);
    EXPECT_EQ(bytesOf(small), QByteArray("[G]\nk=new\n")) << "made before its event ended";
    smallSettings->setValue("G/n", 1);
    EXPECT_TRUE(inifile::sync(smallSettings.get()));
    EXPECT_EQ(bytesOf(small), QByteArray("[G]\nk=new\nn=1\n"));
    EXPECT_TRUE(bytesOf(large) == "[G]\nk=old\n" + padding) << "the small file's saves waited for it";
    smallDone.set_value();
    bound.join();
    std::thread letGo([&] {
        QThread::msleep(50);
        held.letGo();
    });
    EXPECT_TRUE(inifile::sync(largeSettings.get()));
    letGo.join();
    EXPECT_TRUE(bytesOf(large) == "[G]\nk=new\n" + padding);
}

// The end of a settings object with a change made while a save of its
// large file is on its way (held right after its new file was made): that
// save stops before it flushes, and the end's save writes the file once,
// with every change.
TEST(SettingsWriter, AnEndWritesALargeFileOnceWithASaveOnItsWay) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnv env(kAppFolderVariable, QFile::encodeName(dir.path()));
    const QString path = dir.path() + "/s.ini";
    const QByteArray padding = largePadding();
    ASSERT_TRUE(writeBytes(path, "[G]\nk=old\n" + padding));
    std::unique_ptr<IniSettings> settings(inifile::open(path));
    HeldSaves held(HeldSaves::At::Made, path);
    settings->setValue("G/k", "first");
    ASSERT_TRUE(spinUntil([&] { return held.arrived() == 1; }, 20000));
    settings->setValue("G/k", "second");
    settings->setValue("G/m", 1);
    plrn::test::spinFor(20);  // (its save is handed over from the event loop)
    settings.reset();         // the end: a save that writes it all
    held.letGo();
    ASSERT_TRUE(spinUntil([] { return inifile::writesDone(); }, 20000));
    EXPECT_EQ(held.renamed(), 1);
    EXPECT_TRUE(bytesOf(path) == "[G]\nk=second\nm=1\n" + padding) << bytesOf(path).left(40).toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("s.ini.*")}, QDir::Files), QStringList())
        << "nothing left of the save that stopped";
}

// A file read ahead on another thread (as the set-up's identity read
// does): the opens take what was read, and one made after the file changed
// reads it as it is then.
TEST(SettingsWriter, AFileReadAheadIsReadAgainOnceItChanged) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnv env(kAppFolderVariable, QFile::encodeName(dir.path()));
    const QString path = dir.path() + "/s.ini";
    ASSERT_TRUE(writeBytes(path, "[G]\nk=1\n"));
    std::thread ahead([&] { inifile::preload(path); });
    ahead.join();
    std::unique_ptr<IniSettings> first(inifile::open(path));
    EXPECT_EQ(inifile::text(first.get(), "G/k"), QStringLiteral("1"));
    ASSERT_TRUE(writeBytes(path, "[G]\nk=2\nm=3\n"));
    std::unique_ptr<IniSettings> second(inifile::open(path));
    EXPECT_EQ(inifile::text(second.get(), "G/k"), QStringLiteral("2"));
    EXPECT_EQ(inifile::text(second.get(), "G/m"), QStringLiteral("3"));
    second->setValue("G/n", 4);
    EXPECT_TRUE(inifile::sync(second.get()));
    EXPECT_EQ(bytesOf(path), QByteArray("[G]\nk=2\nm=3\nn=4\n"));
}

}  // namespace
