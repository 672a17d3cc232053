// The single-instance layer: a second holder of the same name sees the first
// and reaches it with its message; the name comes free when the first ends;
// a place that cannot hold the lock gives way to the next private one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>

#include "AppTestSupport.h"
#include "app/core/AppServices.h"
#include "app/core/SingleInstance.h"

using plrn::test::ScopedEnv;
using plrn::test::spinUntil;

namespace {

TEST(SingleInstance, ASecondStartFindsTheFirstAndSendsItsMessage) {
    const QString id = QStringLiteral("pelorin-test-%1").arg(QCoreApplication::applicationPid());
    auto first = std::make_unique<SingleInstance>(id);
    ASSERT_FALSE(first->isRunning());
    QSignalSpy received(first.get(), &SingleInstance::messageReceived);
    {
        SingleInstance second(id);
        EXPECT_TRUE(second.isRunning());
        EXPECT_TRUE(second.sendMessage(QStringLiteral("raise_window_noop"), 500));
        ASSERT_TRUE(spinUntil([&] { return received.count() > 0; }, 2000));
        EXPECT_EQ(received.first().first().toString(), QStringLiteral("raise_window_noop"));
    }
    EXPECT_FALSE(first->isRunning()) << "a later holder does not take the name";
    first.reset();
    SingleInstance third(id);
    EXPECT_FALSE(third.isRunning()) << "the name is free once the first has ended";
}

TEST(SingleInstance, AnOverriddenApplicationFolderGetsItsOwnName) {
    QTemporaryDir a, b;
    ScopedEnv env(kAppFolderVariable, a.path().toUtf8());
    const QString keyA = SingleInstance::instanceKey("my_app_id");
    env.set(kAppFolderVariable, b.path().toUtf8());
    const QString keyB = SingleInstance::instanceKey("my_app_id");
    env.unset(kAppFolderVariable);
    const QString plain = SingleInstance::instanceKey("my_app_id");
    EXPECT_NE(keyA, keyB);
    EXPECT_TRUE(keyA.startsWith(plain + "-"));
    EXPECT_EQ(QFileInfo(plain).fileName(), QStringLiteral("my_app_id"));
}

// Whatever lies at the lock's place without a live instance behind it (a
// file left empty or half written, the lock of an instance that ended, a
// folder of that name), the next start is the first instance and holds the
// lock: a start after it finds it running.
TEST(SingleInstance, ALockWithoutALiveOwnerIsTakenOver) {
    const QString id = QStringLiteral("pelorin-stale-%1").arg(QCoreApplication::applicationPid());
    const QString lock = SingleInstance::lockPath(id);
    ASSERT_FALSE(lock.isEmpty());
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    auto write = [&](const QByteArray& bytes) {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << lock.toStdString();
        file.write(bytes);
    };
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"empty", [&] { write(""); }},
        {"garbage", [&] { write("\x01\x02not a lock\n\xff"); }},
        {"an ended instance",
         [&] {
             write(QByteArray::number(dead) + "\nPELORIN_TCSPC\n" + QSysInfo::machineHostName().toUtf8() +
                   "\n");
         }},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(lock)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lock);
        QDir(lock).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(c.make());
        SingleInstance first(id);
        EXPECT_FALSE(first.isRunning());
        SingleInstance second(id);
        EXPECT_TRUE(second.isRunning());
    }
    QFile::remove(lock);
}

// The lock and the socket live in the user's runtime folder: the one the
// session names when it is the user's alone, else a folder of the user's
// own under the temporary folder, made for the purpose; a folder that is
// not the user's alone is never used, and the mode of one the program did
// not make stays.
TEST(SingleInstance, LockAndSocketLiveInAFolderOfTheUserAlone) {
    const QString id = QStringLiteral("pelorin-place-%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    auto folderOf = [](const QString& path) { return QFileInfo(path).absolutePath(); };
    auto mode = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const QString runtime = base.filePath(QStringLiteral("runtime"));
    const QString open = base.filePath(QStringLiteral("open"));
    const QString tmp = base.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(open) && QDir().mkpath(tmp));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ScopedEnv env;
    env.set("TMPDIR", QFile::encodeName(tmp));

    env.set("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    EXPECT_EQ(folderOf(SingleInstance::lockPath(id)), runtime);
    EXPECT_EQ(folderOf(SingleInstance::instanceKey(id)), runtime);
    {
        SingleInstance first(id);
        EXPECT_FALSE(first.isRunning());
        EXPECT_TRUE(QFileInfo::exists(SingleInstance::instanceKey(id))) << "the socket";
        EXPECT_TRUE(SingleInstance(id).isRunning());
    }

    // Unset, or a folder others may write to: a folder of the user's own.
    for (const QByteArray& value : {QByteArray(), QFile::encodeName(open)}) {
        SCOPED_TRACE(value.toStdString());
        if (value.isNull())
            env.unset("XDG_RUNTIME_DIR");
        else
            env.set("XDG_RUNTIME_DIR", value);
        const QString folder = folderOf(SingleInstance::lockPath(id));
        EXPECT_TRUE(folder.startsWith(tmp + QLatin1Char('/'))) << folder.toStdString();
        SingleInstance first(id);
        EXPECT_FALSE(first.isRunning());
        EXPECT_TRUE(SingleInstance(id).isRunning());
        EXPECT_EQ(mode(folder), 0700);
        EXPECT_EQ(QFileInfo(folder).ownerId(), ::geteuid());
    }

    // That folder made by the user beforehand with wider rights (others may
    // read it) is used and keeps its mode.
    env.unset("XDG_RUNTIME_DIR");
    const QString own = folderOf(SingleInstance::lockPath(id));
    ASSERT_TRUE(QDir(own).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    EXPECT_EQ(folderOf(SingleInstance::lockPath(id)), own);
    {
        SingleInstance first(id);
        EXPECT_FALSE(first.isRunning());
        EXPECT_TRUE(SingleInstance(id).isRunning());
    }
    EXPECT_EQ(mode(own), 0755);

    // That folder made by another user beforehand is not used.
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
    ASSERT_TRUE(QDir(own).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0777), 0);
    EXPECT_FALSE(SingleInstance::lockPath(id).startsWith(own + QLatin1Char('/')));
    {
        SingleInstance first(id);
        EXPECT_FALSE(first.isRunning()) << "the program starts";
    }
    EXPECT_TRUE(QDir(own).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty())
        << "nothing was made in the other user's folder";
}

// A place where the lock cannot be kept (its name a folder with something
// in it, the session's runtime folder not writable, the folder of the
// user's own in the temporary folder made beforehand as a link or a file)
// gives way to the next private place, never to a start without the check:
// a second start there finds the first. What was in the way stays as it
// was, and nothing is made where a link leads.
TEST(SingleInstance, APlaceThatCannotHoldTheLockGivesWayToTheNextPrivateOne) {
    const QString id = QStringLiteral("pelorin-fallback-%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString runtime = base.filePath(QStringLiteral("runtime"));
    const QString tmp = base.filePath(QStringLiteral("tmp"));
    const QString home = base.filePath(QStringLiteral("home"));
    const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
    const QString own = tmp + QStringLiteral("/pelorin-") + QString::number(::geteuid());
    const QString cache = home + QStringLiteral("/.cache/pelorin-") + QString::number(::geteuid());
    ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(tmp) && QDir().mkpath(home) &&
                QDir().mkpath(elsewhere));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
    auto folderOf = [](const QString& path) { return QFileInfo(path).absolutePath(); };
    struct Case {
        const char* name;
        QByteArray runtimeDir;  // XDG_RUNTIME_DIR; null: unset
        std::function<void()> block;
        QString place;      // where the lock then lives
        QString untouched;  // what was in the way
    };
    ScopedEnv env;
    env.set("TMPDIR", QFile::encodeName(tmp));
    env.set("HOME", QFile::encodeName(home));
    env.unset("XDG_CACHE_HOME");
    env.set("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const QString lockName = SingleInstance::lockPath(id);
    ASSERT_EQ(folderOf(lockName), runtime);
    const Case cases[] = {
        {"the lock's name a folder with a file", QFile::encodeName(runtime),
         [&] {
             ASSERT_TRUE(QDir().mkpath(lockName));
             QFile file(lockName + QStringLiteral("/kept"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         own, lockName},
        // The process's own descriptor folder: the user's, 0500, and no
        // file can be made in it, root included.
        {"the session's folder not writable", QByteArray("/proc/self/fdinfo"), [] {}, own, QString()},
        {"the own folder made as a link", QByteArray(),
         [&] {
             ASSERT_EQ(
                 ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(own).constData()), 0);
         },
         cache, elsewhere},
        {"the own folder made as a file", QByteArray(),
         [&] {
             QFile file(own);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("a file");
         },
         cache, own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lockName);
        QDir(lockName).removeRecursively();
        QFile::remove(own);
        QDir(own).removeRecursively();
        if (c.runtimeDir.isNull())
            env.unset("XDG_RUNTIME_DIR");
        else
            env.set("XDG_RUNTIME_DIR", c.runtimeDir);
        ASSERT_NO_FATAL_FAILURE(c.block());
        QStringList before;
        if (!c.untouched.isEmpty())
            before = QDir(c.untouched)
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        {
            SingleInstance first(id);
            EXPECT_FALSE(first.isRunning());
            EXPECT_EQ(folderOf(SingleInstance::lockPath(id)).toStdString(), c.place.toStdString());
            EXPECT_TRUE(SingleInstance(id).isRunning()) << "a second start finds the first";
            EXPECT_TRUE(QFileInfo::exists(SingleInstance::instanceKey(id))) << "the socket";
        }
        if (!c.untouched.isEmpty()) {
            EXPECT_EQ(QDir(c.untouched)
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      before);
        }
    }
    EXPECT_TRUE(QFileInfo(own).isFile()) << "the file in the way stays a file";
}

// A temporary folder that names nothing or a relative one, and a user
// without a home, give no place: the lock goes to the next private place
// (the user's cache folder), or, with none left, the program runs without
// the check. Nothing is made at the file system's root or in the working
// folder.
TEST(SingleInstance, AnEmptyOrRelativePlaceIsNoPlace) {
    const QString id = QStringLiteral("pelorin-noplace-%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString home = base.filePath(QStringLiteral("home"));
    const QString work = base.filePath(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(work + QStringLiteral("/tmp")));
    const QString cache = home + QStringLiteral("/.cache/pelorin-") + QString::number(::geteuid());
    const QStringList atRoot = {QStringLiteral("/pelorin-") + QString::number(::geteuid()),
                                QStringLiteral("/.cache"),
                                QStringLiteral("/") + id + QStringLiteral(".lock")};
    QStringList there;
    for (const QString& path : atRoot)
        if (QFileInfo::exists(path)) there << path;
    const struct {
        const char* name;
        QByteArray tmpdir;
        bool home;
        QString place;  // empty: none
    } rows[] = {
        {"a temporary folder that names nothing", QFile::encodeName(base.filePath("missing")), true, cache},
        {"a relative temporary folder", QByteArray("tmp"), true, cache},
        {"no home either", QFile::encodeName(base.filePath("missing")), false, QString()},
    };
    ScopedEnv env;
    env.unset("XDG_RUNTIME_DIR");
    env.unset("XDG_CACHE_HOME");
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        env.set("TMPDIR", row.tmpdir);
        if (row.home)
            env.set("HOME", QFile::encodeName(home));
        else
            env.unset("HOME");
        const QString lock = SingleInstance::lockPath(id);
        EXPECT_EQ((lock.isEmpty() ? QString() : QFileInfo(lock).absolutePath()).toStdString(),
                  row.place.toStdString());
        {
            SingleInstance first(id);
            EXPECT_FALSE(first.isRunning());
            SingleInstance second(id);
            EXPECT_EQ(second.isRunning(), !row.place.isEmpty()) << "a second start finds the first";
        }
        for (const QString& path : atRoot)
            EXPECT_EQ(QFileInfo::exists(path), there.contains(path)) << path.toStdString();
        EXPECT_EQ(QDir(work + QStringLiteral("/tmp"))
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                      .join(' ')
                      .toStdString(),
                  "");
        EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString(),
                  "tmp");
    }
    ASSERT_TRUE(QDir::setCurrent(workingFolder));
}

}  // namespace
