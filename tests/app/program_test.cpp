// The program as a process: a second start while the first runs ends at
// once with exit code 0 and leaves the first running, without touching the
// device library.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "AppServices.h"
#include "SingleInstance.h"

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
    clock.restart();
    second.start(QStringLiteral(PELORIN_PROGRAM), QStringList());
    ASSERT_TRUE(second.waitForFinished(2000)) << "ended within 2 s";
    EXPECT_LT(clock.elapsed(), 2000);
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

}  // namespace
