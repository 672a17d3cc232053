// The Tagsift program itself: started with four arguments it shows its
// dialog and waits for the user; nothing is parsed or written before Start;
// it ignores the file-size signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "tagsift_test_support.h"

namespace plrn::test {
namespace {

TEST(TagsiftProgram, FourArgumentsWaitForStart) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString input = tmp.path() + "/VN48(4x)_S12_T2_1ps_20240520_101010_123_s0.dat";
    WriteDataFile(input, 64 * 1024);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(tmp.path());
    program.start(TAGSIFT_PROGRAM, {input, "T2", "1", "VN48"});
    ASSERT_TRUE(program.waitForStarted(60000));
    // The dialog waits for the user: the program does not end by itself.
    EXPECT_FALSE(program.waitForFinished(3000));
    EXPECT_EQ(program.state(), QProcess::Running);
    // A file-size limit ends a parse with its save error, not the program.
    QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    qulonglong ignored = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigIgn:")) ignored = line.mid(7).trimmed().toULongLong(nullptr, 16);
    EXPECT_TRUE((ignored >> (SIGXFSZ - 1)) & 1u) << "SIGXFSZ is not ignored";
    program.kill();
    program.waitForFinished(60000);
    // Only the input is in the folder: no parsed text, no report.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(input).fileName()});
}

}  // namespace
}  // namespace plrn::test
