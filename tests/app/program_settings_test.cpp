// The program as a process against plrnsim with hostile settings files in
// its folder: whatever the instrument's own file and the device-parameter
// working file hold (a serialized value that claims a huge list, other
// serialized types, random bytes, nothing, 100 MB, a folder of that name),
// or when they are no files (a FIFO, a link to a device node), the program
// connects and keeps running, and leaves what is no file as it was. Its
// start removes what a killed program left in the program's private place
// beside its settings, and nothing of the user's that looks like it. A file
// as an editor left it (the UTF-8 mark, lines Qt's reader skips) is read
// and written across starts as Qt reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <functional>
#include <ostream>

#include "HostilePaths.h"
#include "SimProcess.h"
#include "app/core/AppServices.h"

namespace hostile = plrn::test::hostile;

using plrn::test::ReadLines;
using plrn::test::SimProcess;
using plrn::test::TempDir;

namespace {

// "@Variant(...)" payloads as Qt's INI writer escapes them: a type id, then
// a length or count that the bytes do not hold.
const QByteArray kHugeList = R"(@Variant(\0\0\0\v\x7f\xff\xff\xff))";         // string list, 2^31-1 entries
const QByteArray kHugeVariantList = R"(@Variant(\0\0\0\t\x7f\xff\xff\xff))";  // variant list
const QByteArray kHugeMap = R"(@Variant(\0\0\0\b\x7f\xff\xff\xff))";          // variant map
const QByteArray kHugeBytes = R"(@Variant(\0\0\0\f\x7f\xff\xff\xfe))";        // byte array
const QByteArray kHugeText = R"(@Variant(\0\0\0\n\x7f\xff\xff\xfe))";         // text

QByteArray randomBytes(int size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& b : bytes) b = char(random.bounded(256));
    return bytes;
}

struct Hostile {
    const char* name;
    // Writes the file (or makes the folder) at path; `deviceFile` tells the
    // instrument's file from the device-parameter file.
    std::function<void(const QString& path, bool deviceFile)> make;
    // After the run: what is at path is as make() left it.
    std::function<void(const QString& path)> intact = {};
};

// The type of what path names, and of what it leads to.
mode_t typeOf(const QString& path, bool follow) {
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    return (follow ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) == 0 ? st.st_mode & S_IFMT : 0;
}

// The case's name in the test's name.
void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every key the program reads from the file, each with the value.
QByteArray everyKey(bool deviceFile, const QByteArray& value) {
    if (deviceFile)
        return "[T1_PATH]\nPATH=" + value + "\n[CO_PATH]\nPATH=" + value + "\n[TTTR_PATH]\nPATH=" + value +
               "\n[ITTR_PATH]\nPATH=" + value + "\n[AUTORECOVER]\nAUTO=" + value + "\n";
    QByteArray out = "[START_THRESHOLD]\nTHRESHOLD=" + value + "\n[START_EDGE]\nEDGE=" + value +
                     "\n[START_IMPEDENCE]\nIMPEDENCE=" + value + "\n";
    for (int n = 0; n < 4; ++n) {
        for (const char* stage : {"THRESHOLD", "EDGE", "IMPEDENCE"})
            out += QByteArray("[STOP") + QByteArray::number(n) + "_" + stage + "]\nCHANNEL_NUM=" + value +
                   "\n" + stage + "=" + value + "\n";
    }
    return out;
}

const Hostile kHostile[] = {
    {"HugeStringList", [](const QString& p, bool d) { writeFile(p, everyKey(d, kHugeList)); }},
    {"OtherSerializedTypes",
     [](const QString& p, bool d) {
         writeFile(p, everyKey(d, kHugeVariantList) + everyKey(d, kHugeMap).replace("]\n", "_M]\n") +
                          everyKey(d, kHugeBytes).replace("]\n", "_B]\n") + everyKey(d, kHugeText) +
                          everyKey(d, "@ByteArray(x)") + everyKey(d, "@Rect(1 2 3 4)"));
     }},
    {"RandomBytes", [](const QString& p, bool d) { writeFile(p, randomBytes(4096, d ? 7 : 8)); }},
    {"Empty", [](const QString& p, bool) { writeFile(p, QByteArray()); }},
    {"HundredMegabytes",
     [](const QString& p, bool d) {
         QByteArray bytes = everyKey(d, "1");
         bytes += "[PADDING]\n";
         const QByteArray line = "KEY=" + QByteArray(1000, 'x') + "\n";
         while (bytes.size() < 100 * 1024 * 1024) bytes += line;
         writeFile(p, bytes);
     }},
    {"Folder", [](const QString& p, bool) { ASSERT_TRUE(QDir().mkpath(p)); }},
    {"Fifo", [](const QString& p, bool) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
     [](const QString& p) { EXPECT_EQ(typeOf(p, false), mode_t(S_IFIFO)); }},
    {"LinkToADeviceNode",
     [](const QString& p, bool) {
         if (::geteuid() != 0) GTEST_SKIP() << "a device node needs root to make";
         const QByteArray node = QFile::encodeName(p + ".node");
         ASSERT_EQ(::mknod(node.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
         ASSERT_EQ(::symlink(node.constData(), QFile::encodeName(p).constData()), 0);
     },
     [](const QString& p) {
         EXPECT_EQ(typeOf(p, false), mode_t(S_IFLNK));
         EXPECT_EQ(typeOf(p, true), mode_t(S_IFCHR));
     }},
};

class HostileSettingsFile : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileSettingsFile, TheProgramConnectsAndKeepsRunning) {
    TempDir dir("plrn-app-hostile");
    const QString folder = QString::fromStdString(dir.path());
    // The instrument's serial number 0xA7 names its file "167.ini".
    ASSERT_NO_FATAL_FAILURE(GetParam().make(folder + "/167.ini", true));
    ASSERT_NO_FATAL_FAILURE(GetParam().make(folder + "/AutoSave.ini", false));
    if (IsSkipped()) return;

    SimProcess sim;
    const std::string sock = dir.path() + "/usb.sock";
    const std::string log = dir.path() + "/requests.log";
    std::string error;
    ASSERT_TRUE(sim.Start({"--usb", sock, "--model", "RQ5040,serial=A7", "--log", log}, &error)) << error;

    // The private place holds the folder of a program that was killed, with
    // a stand-in and the note of a save it had not renamed, and one of a
    // program that runs (its lock held here): the first goes at this start
    // with the save's new file, the second stays. The user's folders of the
    // temporary folder with names like the program's of old, and a file of
    // the user's named like a save's new file, stay.
    const QString tmp = folder + "/tmp";
    const QString place = folder + "/.pelorin-settings";
    const QString leftover = place + "/run.Killed";
    const QString held = place + "/run.Runnin";
    const QString unfinished = folder + "/other.ini.AbC123";
    const QString users = folder + "/other.ini.backup";
    const QStringList kept = {tmp + "/pelorin-settings-killed/0123.ini",
                              tmp + "/pelorin-settings-backup/167.ini",
                              held + "/0123456789012345678901234567890123456789.ini", users};
    ASSERT_TRUE(QDir().mkpath(leftover) && QDir().mkpath(held));
    for (const QString& path : kept) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly)) << path.toStdString();
    }
    ASSERT_TRUE(QFile(leftover + "/0123456789abcdef0123456789abcdef01234567.ini").open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile(unfinished).open(QIODevice::WriteOnly));
    struct stat made {};
    ASSERT_EQ(::stat(QFile::encodeName(unfinished).constData(), &made), 0);
    const QByteArray note = QFile::encodeName(leftover) + "/save." +
                            QByteArray::number(quint64(made.st_dev)) + "." +
                            QByteArray::number(quint64(made.st_ino));
    ASSERT_EQ(::symlink(QFile::encodeName(unfinished).constData(), note.constData()), 0);
    const int heldFd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(heldFd, 0);
    ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QString::fromLatin1(kAppFolderVariable), folder);
    env.insert(QStringLiteral("PLRN_USB_EMULATOR"), QString::fromStdString(sock));
    env.insert(QStringLiteral("PLRN_ETH_DEVICE"), QStringLiteral("127.0.0.1:9"));
    env.insert(QStringLiteral("PLRN_ETH_BIND"), QStringLiteral("127.0.0.1:0"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(folder);
    program.start(QStringLiteral(PELORIN_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));

    // The link check reads the model register every 700 ms once the window
    // is connected, after the settings were read and applied: ten of them
    // are seven seconds of a connected window.
    auto linkChecks = [&] {
        int n = 0;
        for (const std::string& line : ReadLines(log)) n += line.find("EB 90 B0 F0") != std::string::npos;
        return n;
    };
    QElapsedTimer clock;
    clock.start();
    while (linkChecks() < 10 && program.state() == QProcess::Running && clock.elapsed() < 120000)
        program.waitForFinished(100);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.state(), QProcess::Running)
        << "exit code " << program.exitCode() << ", " << errors.toStdString();
    EXPECT_GE(linkChecks(), 10) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("terminate called"))) << errors.toStdString();
    program.kill();
    program.waitForFinished(10000);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_FALSE(QFileInfo::exists(unfinished));
    for (const QString& path : kept) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    ::close(heldFd);
    if (GetParam().intact) {
        for (const char* name : {"/167.ini", "/AutoSave.ini"}) {
            SCOPED_TRACE(name);
            GetParam().intact(folder + name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Program, HostileSettingsFile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& info) { return info.param.name; });

// The user's folders and file in the temporary folder, named as the
// program's stand-in folders once were (a "pelorin-settings-backup" folder
// with a copy of the settings in it, "pelorin-settings-mine" with notes, a
// "pelorin-settings-0123.ini" file), are none of the program's: a second
// start while one runs, and a start after one was killed, leave them as
// they were. The killed program's folder beside the settings goes at that
// start; a program closed as the user closes it leaves nothing there.
TEST(Program, StartsLeaveTheUsersFilesInTheTemporaryFolder) {
    TempDir dir("plrn-app-tmp-users");
    const QString folder = QString::fromStdString(dir.path());
    const QString tmp = folder + "/tmp";
    ASSERT_TRUE(QDir().mkpath(tmp + "/pelorin-settings-backup") &&
                QDir().mkpath(tmp + "/pelorin-settings-mine"));
    ASSERT_NO_FATAL_FAILURE(writeFile(tmp + "/pelorin-settings-backup/167.ini", "[T1_PATH]\nPATH=/data\n"));
    ASSERT_NO_FATAL_FAILURE(writeFile(tmp + "/pelorin-settings-mine/notes.txt", "mine\n"));
    ASSERT_NO_FATAL_FAILURE(writeFile(tmp + "/pelorin-settings-0123.ini", "[G]\nk=1\n"));
    const hostile::Picture users = hostile::picture(tmp);
    // Every entry of the user's as it was (the single-instance lock may
    // come beside them).
    auto usersChanged = [&] {
        return hostile::changes(
            users, hostile::picture(tmp),
            [&](const QString& at, const hostile::Entry* now) { return now && !users.contains(at); });
    };

    SimProcess sim;
    const std::string sock = dir.path() + "/usb.sock";
    std::string error;
    ASSERT_TRUE(sim.Start({"--usb", sock, "--model", "RQ5040,serial=A7"}, &error)) << error;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QString::fromLatin1(kAppFolderVariable), folder);
    env.insert(QStringLiteral("PLRN_USB_EMULATOR"), QString::fromStdString(sock));
    env.insert(QStringLiteral("PLRN_ETH_DEVICE"), QStringLiteral("127.0.0.1:9"));
    env.insert(QStringLiteral("PLRN_ETH_BIND"), QStringLiteral("127.0.0.1:0"));
    auto start = [&](QProcess& program) {
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(folder);
        program.start(QStringLiteral(PELORIN_PROGRAM), QStringList());
        return program.waitForStarted(10000);
    };
    // The folders of running or killed programs beside the settings.
    const QString place = folder + "/.pelorin-settings";
    auto runFolders = [&] { return QDir(place).entryList({QStringLiteral("run.*")}, QDir::Dirs); };
    // Waits for the program to have read its settings (once connected).
    auto until = [](const std::function<bool()>& done, QProcess& program) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && program.state() == QProcess::Running && clock.elapsed() < 60000)
            program.waitForFinished(50);
        return done();
    };

    QProcess first;
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(until([&] { return runFolders().size() == 1; }, first))
        << first.readAllStandardError().toStdString();
    const QStringList killed = runFolders();

    QProcess second;
    ASSERT_TRUE(start(second));
    EXPECT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(runFolders(), killed) << "the running program's folder stays";
    EXPECT_TRUE(usersChanged().isEmpty()) << usersChanged().join('\n').toStdString();

    first.kill();
    first.waitForFinished(10000);
    EXPECT_EQ(runFolders(), killed) << "a killed program leaves its folder";

    QProcess third;
    ASSERT_TRUE(start(third));
    ASSERT_TRUE(until([&] { return runFolders().size() == 1 && runFolders() != killed; }, third))
        << runFolders().join(' ').toStdString() << " " << third.readAllStandardError().toStdString();
    EXPECT_TRUE(usersChanged().isEmpty()) << usersChanged().join('\n').toStdString();

    third.terminate();
    EXPECT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(place)) << QDir(place).entryList().join(' ').toStdString();
    EXPECT_TRUE(usersChanged().isEmpty()) << usersChanged().join('\n').toStdString();
    if (third.state() != QProcess::NotRunning) {
        third.kill();
        third.waitForFinished(10000);
    }
}

// The instrument's own file as another editor left it (the UTF-8 mark,
// Chinese folders, a "#" note, a stray line, a group's name without its
// "]", no TTTR and ITTR folders) across two starts of the program: the
// first start writes the folders the file lacks, and after each start Qt
// reads the file as before but for those, the mark kept; nothing is kept
// aside, and the log names no file it could not read.
TEST(Program, TheInstrumentsFileAsAnEditorLeftItIsKeptAcrossStarts) {
    TempDir dir("plrn-app-edited");
    const QString folder = QString::fromStdString(dir.path());
    const QString home = folder + "/home";
    ASSERT_TRUE(QDir().mkpath(home));
    const QString path = folder + "/167.ini";
    const QByteArray mark = "\xef\xbb\xbf";
    const QByteArray chinese = QFile::encodeName(folder) + "/\xe4\xb8\xad\xe6\x96\x87";  // .../中文
    const QByteArray edited = mark + "# the lab's settings\n[T1_PATH]\nPATH=" + chinese +
                              "/t1\n[CO_PATH\nPATH=" + chinese +
                              "/co\nleft here by hand\n[AUTORECOVER]\nAUTO=0\n";
    ASSERT_NO_FATAL_FAILURE(writeFile(path, edited));
    // Qt's reading of a file's bytes, from a path of its own.
    int copies = 0;
    auto qtRead = [&](const QByteArray& bytes) {
        const QString copy = folder + QStringLiteral("/qt%1.ini").arg(copies++);
        writeFile(copy, bytes);
        QSettings qt(copy, QSettings::IniFormat);
        QMap<QString, QString> out;
        for (const QString& key : qt.allKeys()) out.insert(key, qt.value(key).toString());
        return out;
    };
    QMap<QString, QString> expected = qtRead(edited);
    ASSERT_EQ(expected.size(), 3);
    expected.insert(QStringLiteral("TTTR_PATH/PATH"), home + "/pelorin");
    expected.insert(QStringLiteral("ITTR_PATH/PATH"), home + "/pelorin");

    SimProcess sim;
    const std::string sock = dir.path() + "/usb.sock";
    const std::string log = dir.path() + "/requests.log";
    std::string error;
    ASSERT_TRUE(sim.Start({"--usb", sock, "--model", "RQ5040,serial=A7", "--log", log}, &error)) << error;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QString::fromLatin1(kAppFolderVariable), folder);
    env.insert(QStringLiteral("PLRN_USB_EMULATOR"), QString::fromStdString(sock));
    env.insert(QStringLiteral("PLRN_ETH_DEVICE"), QStringLiteral("127.0.0.1:9"));
    env.insert(QStringLiteral("PLRN_ETH_BIND"), QStringLiteral("127.0.0.1:0"));
    // The link checks (the model register read every 700 ms) start once the
    // window is set up from the file.
    auto linkChecks = [&] {
        int n = 0;
        for (const std::string& line : ReadLines(log)) n += line.find("EB 90 B0 F0") != std::string::npos;
        return n;
    };
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start == 1 ? "the first start" : "the second start");
        const int before = linkChecks();
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(folder);
        program.start(QStringLiteral(PELORIN_PROGRAM), QStringList());
        ASSERT_TRUE(program.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        while ((linkChecks() < before + 3 || !QFile(path).exists() || qtRead(bytesOf(path)) != expected) &&
               program.state() == QProcess::Running && clock.elapsed() < 120000)
            program.waitForFinished(100);
        program.terminate();  // a close of the window
        EXPECT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        const QByteArray written = bytesOf(path);
        EXPECT_EQ(qtRead(written), expected) << written.toStdString();
        EXPECT_TRUE(written.startsWith(mark)) << "the mark kept";
        EXPECT_FALSE(QFileInfo::exists(path + ".unreadable"));
        EXPECT_FALSE(bytesOf(folder + "/log.txt").contains("could not be read"));
    }
}

}  // namespace
