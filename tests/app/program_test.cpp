// The program as a process: a second start while the first runs ends at
// once with exit code 0 and leaves the first running, without touching the
// device library; a stray lock without a running instance behind it stops
// no start; a termination or interrupt signal ends it as a close of its
// window does; a file-size limit does not end it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstring>

#include "AppTestSupport.h"
#include "HostilePaths.h"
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

// A start without a home (HOME names a folder that does not exist) and
// without a runtime folder (XDG_RUNTIME_DIR unset; TMPDIR names nothing, or
// a relative folder): the program runs and makes nothing outside its own
// folder (the settings, the lock, the data folder) and the working folder
// (the library's log): no home, no toolkit runtime folder beside the
// temporary folder or at the file system's root.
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
    for (const char* tmpdir : {"missing", "relative"}) {
        SCOPED_TRACE(tmpdir);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString app = dir.path() + "/app";
        const QString work = dir.path() + "/work";
        ASSERT_TRUE(QDir().mkpath(app) && QDir().mkpath(work + "/tmp"));
        QProcessEnvironment env = programEnvironment(app);
        env.insert(QStringLiteral("HOME"), dir.path() + "/home");
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        env.insert(QStringLiteral("TMPDIR"),
                   std::strcmp(tmpdir, "missing") == 0 ? dir.path() + "/missing" : QStringLiteral("tmp"));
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
        ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
        EXPECT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 0);
        endProgram(program);

        const QStringList changed = hostile::changes(
            before, hostile::picture(dir.path()), [&](const QString& at, const hostile::Entry*) {
                return at.startsWith(app + "/") || at == work + "/log.txt";
            });
        EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
        EXPECT_EQ(atRoot(), rootBefore);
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
