// The programs' file dialogs in hostile starts: the desktop program,
// connected to the emulator (its T1 save folder and its coincidence source
// file, through the desktop prompter), and Tagsift (its input file and
// output folder) open and close real file dialogs (offscreen), under a
// write guard that refuses and notes whatever would be made outside the
// test's folder. A dialog writes Qt's own settings ("QtProject.conf") as it
// goes, into the user's configuration folder: with a home, there as ever;
// without one, the desktop program keeps them in its own place and Tagsift,
// which has no place, nowhere. Neither makes anything outside: no home,
// nothing at the file system's root, nothing in the working folder but the
// library's log.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "HostilePaths.h"
#include "SimProcess.h"
#include "app/core/AppServices.h"

namespace hostile = plrn::test::hostile;
using plrn::test::SimProcess;

namespace {

QStringList atRoot() {
    QStringList out;
    for (const QString& entry :
         QDir(QStringLiteral("/"))
             .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (entry.startsWith(QStringLiteral("runtime-")) || entry.startsWith(QLatin1Char('.')) ||
            entry == QLatin1String("QtProject.conf"))
            out << entry;
    return out;
}

enum class Program { Desktop, Tagsift };
enum class Home { Unset, Missing, Real };

struct Row {
    const char* name;
    Program program;
    Home home;
    const char* configHome;  // $XDG_CONFIG_HOME, or null
    bool placeAFile;         // the program's private place taken by a file
    bool tmpdirMissing;      // else relative
};

// Runs the program of the row under the guard and the dialog opener until
// it has opened and closed its dialogs, and ends it as a person does. The
// desktop program's choosers are enabled once it is connected: to an
// emulator whose socket is in `notes`.
void openAndCloseDialogs(const Row& row, const QString& dir, const QString& notes) {
    const QString app = dir + "/app";
    const QString work = dir + "/work";
    const bool desktop = row.program == Program::Desktop;
    SimProcess sim;
    const QString sock = notes + "/usb.sock";
    if (desktop) {
        std::string error;
        ASSERT_TRUE(sim.Start({"--usb", sock.toStdString(), "--model", "RQ5040"}, &error)) << error;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (desktop) {
        env.insert(QString::fromLatin1(kAppFolderVariable), app);
        env.insert(QStringLiteral("PLRN_USB_EMULATOR"), sock);
        env.insert(QStringLiteral("PLRN_ETH_DEVICE"), QStringLiteral("127.0.0.1:9"));
        env.insert(QStringLiteral("PLRN_ETH_BIND"), QStringLiteral("127.0.0.1:0"));
    }
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        env.remove(QString::fromLatin1(name));
    // A real home is made by the test; a missing one is not.
    if (row.home != Home::Unset) env.insert(QStringLiteral("HOME"), dir + "/home");
    if (row.configHome) env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromUtf8(row.configHome));
    env.insert(QStringLiteral("TMPDIR"), row.tmpdirMissing ? dir + "/missing" : QStringLiteral("tmp"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(WRITE_GUARD " " DIALOG_OPENER));
    env.insert(QStringLiteral("PLRN_WRITE_GUARD_ALLOW"), dir);
    env.insert(QStringLiteral("PLRN_WRITE_GUARD_LOG"), notes + "/refused.txt");
    const QStringList names = desktop ? QStringList{"pushButtonSave", "pushButtonOpenFileCo"}
                                      : QStringList{"inputFile", "outputDir"};
    env.insert(QStringLiteral("PLRN_DIALOG_OPENER_CLICK"), names.join(','));
    if (!desktop) env.insert(QStringLiteral("PLRN_DIALOG_OPENER_QUIT"), QStringLiteral("1"));
    // The sanitizers' runtime need not come first (the guard does).
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + ':') + QStringLiteral("verify_asan_link_order=0"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(work);
    program.start(QString::fromUtf8(desktop ? PELORIN_PROGRAM : TAGSIFT_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    // (A bound on a hang only: an instrumented start on a busy machine takes seconds.)
    while (!said.contains("dialogs done") && program.state() == QProcess::Running &&
           clock.elapsed() < 90000) {
        program.waitForReadyRead(200);
        said += program.readAllStandardError();
    }
    for (const QString& name : names) {
        EXPECT_TRUE(said.contains("dialog closed: " + name.toUtf8())) << name.toStdString() << "\n"
                                                                      << said.toStdString();
    }
    if (desktop && program.state() == QProcess::Running) {
        EXPECT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    }
    if (program.state() != QProcess::NotRunning) {
        EXPECT_TRUE(program.waitForFinished(30000));
    }
    said += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << said.toStdString();
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(10000);
    }
}

TEST(ProgramDialogs, OpenedAndClosedInHostileStartsTheyMakeNothingOutsideThePrograms) {
    const Row rows[] = {
        {"desktop, no home, TMPDIR missing", Program::Desktop, Home::Unset, nullptr, false, true},
        {"desktop, a home that does not exist, TMPDIR relative", Program::Desktop, Home::Missing, nullptr,
         false, false},
        {"desktop, no home, a relative XDG_CONFIG_HOME", Program::Desktop, Home::Unset, "config", false,
         true},
        {"desktop, no home, the place a file", Program::Desktop, Home::Unset, nullptr, true, true},
        {"desktop, a real home", Program::Desktop, Home::Real, nullptr, false, true},
        {"Tagsift, no home, TMPDIR missing", Program::Tagsift, Home::Unset, nullptr, false, true},
        {"Tagsift, a home that does not exist, TMPDIR relative", Program::Tagsift, Home::Missing, nullptr,
         false, false},
        {"Tagsift, no home, a relative XDG_CONFIG_HOME", Program::Tagsift, Home::Unset, "config", false,
         true},
        {"Tagsift, a real home", Program::Tagsift, Home::Real, nullptr, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString app = dir.path() + "/app";
        const QString work = dir.path() + "/work";
        const QString home = dir.path() + "/home";
        const QString place = app + "/.pelorin-settings";
        QTemporaryDir notes;  // the guard's, outside the folder it watches
        ASSERT_TRUE(notes.isValid());
        const QString guardLog = notes.path() + "/refused.txt";
        ASSERT_TRUE(QDir().mkpath(app) && QDir().mkpath(work + "/tmp"));
        if (row.home == Home::Real) {
            ASSERT_TRUE(QDir().mkpath(home));
        }
        if (row.placeAFile) {
            ASSERT_TRUE(hostile::writeBytes(place, "the user's\n"));
        }
        const QStringList rootBefore = atRoot();
        const hostile::Picture before = hostile::picture(dir.path());

        ASSERT_NO_FATAL_FAILURE(openAndCloseDialogs(row, dir.path(), notes.path()));

        QFile refused(guardLog);
        EXPECT_FALSE(refused.exists())
            << "refused: "
            << (refused.open(QIODevice::ReadOnly) ? refused.readAll().toStdString() : std::string());
        const bool desktop = row.program == Program::Desktop;
        const QStringList changed = hostile::changes(
            before, hostile::picture(dir.path()), [&](const QString& at, const hostile::Entry*) {
                return (desktop && (at.startsWith(app + "/") || at == work + "/log.txt")) ||
                       (row.home == Home::Real && at.startsWith(home + "/"));
            });
        EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
        EXPECT_EQ(atRoot(), rootBefore);
        // Where the dialogs kept Qt's settings: in a real home as ever, else
        // in the desktop program's place when it has one.
        const QString kept = row.home == Home::Real       ? home + "/.config/QtProject.conf"
                             : desktop && !row.placeAFile ? place + "/toolkit-config/QtProject.conf"
                                                          : QString();
        if (!kept.isEmpty()) {
            EXPECT_TRUE(QFileInfo(kept).isFile()) << kept.toStdString();
        }
    }
}

}  // namespace
