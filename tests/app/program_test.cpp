// The program as a process: a second start while the first runs ends at
// once with exit code 0 and leaves the first running, without touching the
// device library; a stray lock without a running instance behind it stops
// no start; a termination or interrupt signal ends it as a close of its
// window does; a file-size limit does not end it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AppTestSupport.h"
#include "HostilePaths.h"
#include "SmallVolume.h"
#include "app/core/AppServices.h"
#include "app/core/SingleInstance.h"

namespace hostile = plrn::test::hostile;

namespace {

QProcessEnvironment programEnvironment(const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QString::fromLatin1(kAppFolderVariable), folder);
    // No instrument: an emulator socket that does not exist, loopback only.
    env.insert(QStringLiteral("PLRN_USB_EMULATOR"), folder + QStringLiteral("/none.sock"));
    env.insert(QStringLiteral("PLRN_ETH_DEVICE"), QStringLiteral("127.0.0.1:9"));
    env.insert(QStringLiteral("PLRN_ETH_BIND"), QStringLiteral("127.0.0.1:0"));
    return env;
}

// The instance key and lock path of a program run with the application folder.
QString keyFor(const QString& folder, QString* lock = nullptr) {
    const plrn::test::ScopedEnv env(kAppFolderVariable, folder.toUtf8());
    const QString key = SingleInstance::instanceKey(QStringLiteral("my_app_id"));
    if (lock) *lock = SingleInstance::lockPath(QStringLiteral("my_app_id"));
    return key;
}

bool instanceListening(const QString& key) {
    QLocalSocket socket;
    socket.connectToServer(key);
    const bool up = socket.waitForConnected(200);
    socket.abort();
    return up;
}

TEST(Program, ASecondStartEndsAtOnceAndLeavesTheFirstRunning) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath("first");
    QDir(dir.path()).mkpath("second");
    qputenv(kAppFolderVariable, dir.path().toUtf8());
    const QString key = SingleInstance::instanceKey(QStringLiteral("my_app_id"));
    qunsetenv(kAppFolderVariable);

    QProcess first;
    first.setProcessEnvironment(programEnvironment(dir.path()));
    first.setWorkingDirectory(dir.path() + "/first");
    first.start(QStringLiteral(PELORIN_PROGRAM), QStringList());
    ASSERT_TRUE(first.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    // Running, with the library started (its log appears in the working folder).
    const QString firstLog = dir.path() + "/first/log.txt";
    while (!(instanceListening(key) && QFileInfo::exists(firstLog)) && clock.elapsed() < 30000)
        QThread::msleep(50);
    ASSERT_TRUE(instanceListening(key)) << first.readAllStandardError().toStdString();
    ASSERT_TRUE(QFileInfo::exists(firstLog));

    QProcess second;
    second.setProcessEnvironment(programEnvironment(dir.path()));
    second.setWorkingDirectory(dir.path() + "/second");
    second.start(QStringLiteral(PELORIN_PROGRAM), QStringList());
    // (A bound on a hang only: an instrumented start on a busy machine takes
    // seconds before it can look for the first.)
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second start did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/second/log.txt")) << "the library was not started";

    QThread::msleep(300);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(5000);
    }
}

// The program started in the folder, running with the library started (its
// log appears in the working folder).
void startProgram(QProcess& program, const QString& folder) {
    program.setProcessEnvironment(programEnvironment(folder));
    program.setWorkingDirectory(folder);
    program.start(QStringLiteral(PELORIN_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    const QString key = keyFor(folder);
    QElapsedTimer clock;
    clock.start();
    while (!(instanceListening(key) && QFileInfo::exists(folder + "/log.txt")) &&
           program.state() == QProcess::Running && clock.elapsed() < 30000)
        QThread::msleep(50);
    ASSERT_EQ(program.state(), QProcess::Running)
        << "ended with " << program.exitCode() << ": " << program.readAllStandardError().toStdString();
    ASSERT_TRUE(instanceListening(key));
    ASSERT_TRUE(QFileInfo::exists(folder + "/log.txt"));
}

void endProgram(QProcess& program) {
    if (program.state() == QProcess::NotRunning) return;
    program.kill();
    program.waitForFinished(10000);
}

TEST(Program, AStrayLockStopsNoStart) {
    struct Case {
        const char* name;
        QByteArray bytes;  // null: a folder
    };
    const Case cases[] = {{"empty", ""}, {"garbage", "\x01garbage\n\xfe\n"}, {"a folder", QByteArray()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QString lock;
        keyFor(dir.path(), &lock);
        ASSERT_FALSE(lock.isEmpty());
        QFile::remove(lock);
        QDir(lock).removeRecursively();
        if (c.bytes.isNull()) {
            ASSERT_TRUE(QDir().mkpath(lock));
        } else {
            QFile file(lock);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }
        QProcess program;
        startProgram(program, dir.path());
        endProgram(program);
        QFile::remove(lock);
        QDir(lock).removeRecursively();
    }
}

// Whether the process ignores a signal (its SigIgn mask in /proc).
bool ignoresSignal(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigIgn:")) continue;
        bool ok = false;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && ((mask >> (signal - 1)) & 1u) != 0;
    }
    return false;
}

// A file-size limit (ulimit -f) must reach the library as a write error it
// ends the run with, not end the program: the program ignores SIGXFSZ.
TEST(Program, IgnoresTheFileSizeSignal) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(startProgram(program, dir.path()));
    EXPECT_TRUE(ignoresSignal(program.processId(), SIGXFSZ));
    EXPECT_FALSE(ignoresSignal(program.processId(), SIGTERM));
    endProgram(program);
}

TEST(Program, TerminationAndInterruptEndItAsACloseOfTheWindow) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcess program;
        ASSERT_NO_FATAL_FAILURE(startProgram(program, dir.path()));
        ASSERT_EQ(::kill(pid_t(program.processId()), signal), 0);
        EXPECT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        endProgram(program);
    }
}

// Starts without a home and without a runtime folder (XDG_RUNTIME_DIR and
// XDG_CACHE_HOME unset; TMPDIR names nothing, or a relative folder), under
// a write guard that refuses and notes whatever would be made outside the
// test's folder: with the place beside the settings usable (HOME naming a
// folder that does not exist), the user's with a mode the toolkit does not
// take, its name taken by a file, or the program's folder read-only (HOME
// unset in these). The program runs and makes nothing outside its own
// folder (the settings, the toolkit's runtime folder) and the working
// folder (the library's log): no home, no toolkit runtime folder beside the
// temporary folder or at the file system's root, nothing the guard refused.
TEST(Program, WithoutAHomeOrARuntimeFolderItMakesNothingOutsideItsOwnPlaces) {
    auto atRoot = [] {
        QStringList out;
        for (const QString& entry :
             QDir(QStringLiteral("/"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (entry.startsWith(QStringLiteral("runtime-")) || entry.contains(QStringLiteral("pelorin")))
                out << entry;
        return out;
    };
    enum class Place { Usable, UsersOwn, AFile, ReadOnlyFolder };
    const struct {
        const char* name;
        Place place;
        bool tmpdirMissing;  // else relative
    } rows[] = {
        {"the place usable, TMPDIR missing", Place::Usable, true},
        {"the place usable, TMPDIR relative", Place::Usable, false},
        {"the place the user's with mode 0755, TMPDIR missing", Place::UsersOwn, true},
        {"the place a file, TMPDIR missing", Place::AFile, true},
        {"the place a file, TMPDIR relative", Place::AFile, false},
        {"the program's folder read-only, TMPDIR missing", Place::ReadOnlyFolder, true},
        {"the program's folder read-only, TMPDIR relative", Place::ReadOnlyFolder, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString app = dir.path() + "/app";
        const QString work = dir.path() + "/work";
        const QString place = app + "/.pelorin-settings";
        QTemporaryDir notes;  // the guard's, outside the folder it watches
        ASSERT_TRUE(notes.isValid());
        const QString guardLog = notes.path() + "/refused.txt";
        ASSERT_TRUE(QDir().mkpath(app) && QDir().mkpath(work + "/tmp"));
        std::unique_ptr<SmallVolume> volume;
        switch (row.place) {
            case Place::Usable:
                break;
            case Place::UsersOwn:
                ASSERT_TRUE(QDir().mkpath(place));
                ASSERT_EQ(::chmod(QFile::encodeName(place).constData(), 0755), 0);
                break;
            case Place::AFile:
                ASSERT_TRUE(hostile::writeBytes(place, "the user's\n"));
                break;
            case Place::ReadOnlyFolder:
                if (::geteuid() == 0) {
                    volume = std::make_unique<SmallVolume>(app, "64k");
                    if (!volume->mounted())
                        GTEST_SKIP() << "no tmpfs could be mounted: " << volume->why().toStdString();
                    ASSERT_TRUE(volume->makeReadOnly()) << volume->why().toStdString();
                } else {
                    ASSERT_EQ(::chmod(QFile::encodeName(app).constData(), 0555), 0);
                }
                break;
        }
        QProcessEnvironment env = programEnvironment(app);
        if (row.place == Place::Usable)
            env.insert(QStringLiteral("HOME"), dir.path() + "/home");
        else
            env.remove(QStringLiteral("HOME"));
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("TMPDIR"),
                   row.tmpdirMissing ? dir.path() + "/missing" : QStringLiteral("tmp"));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(WRITE_GUARD));
        env.insert(QStringLiteral("PLRN_WRITE_GUARD_ALLOW"), dir.path());
        env.insert(QStringLiteral("PLRN_WRITE_GUARD_LOG"), guardLog);
        // The sanitizers' runtime need not come first (the guard does).
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + ':') + QStringLiteral("verify_asan_link_order=0"));
        const QStringList rootBefore = atRoot();
        const hostile::Picture before = hostile::picture(dir.path());

        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work);
        program.start(QStringLiteral(PELORIN_PROGRAM), QStringList());
        ASSERT_TRUE(program.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(work + "/log.txt") && program.state() == QProcess::Running &&
               clock.elapsed() < 30000)
            QThread::msleep(50);
        ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
        QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
        EXPECT_TRUE(maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QByteArray(WRITE_GUARD)))
            << "the guard is loaded";
        ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
        EXPECT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 0);
        endProgram(program);

        QFile refused(guardLog);
        EXPECT_FALSE(refused.exists())
            << "refused: "
            << (refused.open(QIODevice::ReadOnly) ? refused.readAll().toStdString() : std::string());
        const QStringList changed = hostile::changes(
            before, hostile::picture(dir.path()), [&](const QString& at, const hostile::Entry*) {
                return (row.place != Place::ReadOnlyFolder && at.startsWith(app + "/")) ||
                       at == work + "/log.txt";
            });
        EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
        EXPECT_EQ(atRoot(), rootBefore);
        if (row.place == Place::UsersOwn) {
            // The toolkit's runtime folder, made in the user's place, which
            // keeps its mode.
            struct stat st {};
            EXPECT_EQ(::lstat(QFile::encodeName(place + "/toolkit-runtime").constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            ASSERT_EQ(::lstat(QFile::encodeName(place).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        }
        if (row.place == Place::ReadOnlyFolder && !volume) ::chmod(QFile::encodeName(app).constData(), 0700);
    }
}

// No instrument on either link: the program looks for one (InitDev) when
// it is closed 2 s after its start (a termination signal closes its window
// as the user does). It ends within 3 s: the close waits for nothing and the
// library's shut-down ends the search.
TEST(Program, WithoutAnInstrumentACloseEndsItWithinThreeSeconds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QElapsedTimer sinceStart;
    sinceStart.start();
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(startProgram(program, dir.path()));
    if (sinceStart.elapsed() < 2000) QThread::msleep(static_cast<unsigned long>(2000 - sinceStart.elapsed()));
    QElapsedTimer sinceClose;
    sinceClose.start();
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    EXPECT_TRUE(program.waitForFinished(20000));
    const qint64 took = sinceClose.elapsed();
    std::printf("the program ended %lld ms after the close\n", static_cast<long long>(took));
    EXPECT_LT(took, 3000) << "the program ended " << took << " ms after the close";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    endProgram(program);
}

}  // namespace
