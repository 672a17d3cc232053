// Where the settings live and what they need: nothing of the temporary
// folder (a usable one, a full file system, a regular file, a missing
// folder all end the same), the user's cache folder where the program's
// folder cannot hold what they need, and a settings file of 15 MB brings
// the window up without reading it again for every window that opens it.
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>

#include "GuiHoldProbe.h"
#include "HostilePaths.h"
#include "SettingsWindow.h"
#include "SmallVolume.h"
#include "app/core/IniFile.h"
#include "app/core/SettingsPlace.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/tttr/TTTRStartWndForm.h"

namespace hostile = plrn::test::hostile;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The instrument's file "4242.ini" with a save folder for each window
// (under `data`), and `padding` after them.
QByteArray instrumentFile(const QString& data, const QByteArray& padding = QByteArray()) {
    const QByteArray d = QFile::encodeName(data);
    return "[T1_PATH]\nPATH=" + d + "/t1\n[CO_PATH]\nPATH=" + d + "/co\n[TTTR_PATH]\nPATH=" + d +
           "/tttr\n[ITTR_PATH]\nPATH=" + d + "/ittr\n" + padding;
}

// What a row ends with.
struct Outcome {
    QStringList folders;       // T1, coincidence, TTTR, ITTR as the windows show them
    QStringList saveBoxes;     // the boxes of 保存配置 after its name
    bool saved = false;        // the configuration holds the panel's group
    QStringList loadBoxes;     // the boxes of 加载配置 after its choice
    double stopTime = 0;       // T1's total time after the load
    bool foldersKept = false;  // the instrument's file still names the folders
    bool operator==(const Outcome& o) const {
        return folders == o.folders && saveBoxes == o.saveBoxes && saved == o.saved &&
               loadBoxes == o.loadBoxes && stopTime == o.stopTime && foldersKept == o.foldersKept;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "folders " << o.folders.join(' ').toStdString() << "; save boxes "
               << o.saveBoxes.join('|').toStdString() << "; saved " << o.saved << "; load boxes "
               << o.loadBoxes.join('|').toStdString() << "; stop time " << o.stopTime << "; folders kept "
               << o.foldersKept;
}

enum class Tmp { Usable, Full, RegularFile, Missing };

const char* name(Tmp tmp) {
    switch (tmp) {
        case Tmp::Usable:
            return "Usable";
        case Tmp::Full:
            return "FullFileSystem";
        case Tmp::RegularFile:
            return "RegularFile";
        case Tmp::Missing:
            return "Missing";
    }
    return "?";
}

void PrintTo(Tmp tmp, std::ostream* out) { *out << name(tmp); }

class TemporaryFolder : public Settings, public ::testing::WithParamInterface<Tmp> {};

// The settings path is the program's folder; TMPDIR, as the program finds
// it at its start, is a usable folder, a full file system, a regular file
// or a missing folder. In each row the start reads "<serial>.ini" and every
// window shows its save folder, the start's writes keep them in the file,
// 保存配置 writes the configuration and 加载配置 of a valid configuration
// applies it: every row ends as the usable one. (A row a process: what the
// program keeps of its settings is made at its first use.)
TEST_P(TemporaryFolder, ChangesNothingOfTheSettings) {
    const QString folder = app.path() + "/app";
    const QString data = app.path() + "/data";
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(data));
    QString tmp = app.path() + "/tmp";
    std::unique_ptr<SmallVolume> volume;
    switch (GetParam()) {
        case Tmp::Usable:
            ASSERT_TRUE(QDir().mkpath(tmp));
            break;
        case Tmp::Full:
            volume = std::make_unique<SmallVolume>(tmp, "64k");
            if (volume->mounted()) {
                ASSERT_TRUE(SmallVolume::fill(tmp + "/filler"));
            } else if (::geteuid() != 0) {
                // Without a file system of its own: a folder in which
                // nothing can be made, as in a full one.
                ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 0500), 0);
            } else {
                GTEST_SKIP() << "no tmpfs could be mounted: " << volume->why().toStdString();
            }
            break;
        case Tmp::RegularFile:
            tmp = app.path() + "/tmp-file";
            ASSERT_TRUE(writeBytes(tmp, "a file\n"));
            break;
        case Tmp::Missing:
            tmp = app.path() + "/no-such-folder";
            break;
    }
    // The row's temporary folder, the row's own folder and, for a missing
    // temporary folder, where that once led the settings: the file
    // system's root. (Not the machine's temporary folder: other programs
    // may make what they like there meanwhile.)
    QStringList places = {tmp, app.path()};
    if (GetParam() == Tmp::Missing) places << QStringLiteral("/");
    auto settingsNamed = [](const QString& place) {
        return QDir(place).entryList({QStringLiteral("*pelorin-settings*")},
                                     QDir::AllEntries | QDir::Hidden | QDir::System);
    };
    QMap<QString, QStringList> before;
    for (const QString& place : places) before[place] = settingsNamed(place);
    env->set(kAppFolderVariable, QFile::encodeName(folder));
    env->set("TMPDIR", QFile::encodeName(tmp));
    ASSERT_TRUE(writeBytes(folder + "/4242.ini", instrumentFile(data)));
    const QString valid = folder + "/valid.ini";
    ASSERT_TRUE(writeBytes(valid, "[LeftParam]\nT1_TOTAL_TIME=7\n"));

    Outcome outcome;
    open({0x5040});
    outcome.folders << ui()->lineEditSavePath->text() << ui()->lineEditSavePathCo->text()
                    << look::page<TTTRStartWnd>(window)->form()->lineEditSavePath->text()
                    << window->findChild<ITTRModeWnd*>()->form()->lineEditSavePath->text();
    {
        ScopedPrompter prompts;
        prompts.prompter.textAnswer = QStringLiteral("saved");
        trigger(QStringLiteral("保存配置"));
        for (size_t i = 1; i < prompts.prompter.boxes.size(); ++i)
            outcome.saveBoxes << prompts.prompter.boxes[i].text;
    }
    outcome.saved = bytesOf(folder + "/saved.ini").contains("[LeftParam]\n");
    // What the start wrote into the instrument's file (the windows store
    // their folders), from the event loop.
    QCoreApplication::processEvents();
    const QByteArray written = bytesOf(folder + "/4242.ini");
    outcome.foldersKept = true;
    for (const char* name : {"t1", "co", "tttr", "ittr"})
        outcome.foldersKept &= written.contains("\nPATH=" + QFile::encodeName(data) + '/' + name + '\n');
    {
        ScopedPrompter prompts;
        prompts.prompter.fileAnswer = valid;
        trigger(QStringLiteral("加载配置"));
        for (size_t i = 1; i < prompts.prompter.boxes.size(); ++i)
            outcome.loadBoxes << prompts.prompter.boxes[i].text;
    }
    outcome.stopTime = ui()->lineEditStopTime->value();

    // Nothing of the settings was made outside the program's folder.
    for (const QString& place : places) {
        QStringList made = settingsNamed(place);
        for (const QString& old : before.value(place)) made.removeAll(old);
        EXPECT_TRUE(made.isEmpty()) << place.toStdString() << ": " << made.join(' ').toStdString();
    }

    Outcome usable;
    usable.folders = QStringList{data + "/t1", data + "/co", data + "/tttr", data + "/ittr"};
    usable.saved = true;
    usable.stopTime = 7;
    usable.foldersKept = true;
    EXPECT_EQ(outcome, usable);
}

INSTANTIATE_TEST_SUITE_P(Settings, TemporaryFolder,
                         ::testing::Values(Tmp::Usable, Tmp::Full, Tmp::RegularFile, Tmp::Missing),
                         [](const ::testing::TestParamInfo<Tmp>& info) { return name(info.param); });

// A settings file of 15 MB (136,000 keys of about 110 bytes) as the
// instrument's file, with the folders of every window, or without those of
// the TTTR and ITTR windows: the window comes up with its folders, the
// file read and parsed once for the main window and the TTTR and ITTR
// windows, and every key of it is still there. The folders shown as they
// were read are not written back: the start leaves such a file as it was
// (a save renames a new file over it); the default folder shown where the
// file has none is written into it. Throughout the set-up the window's
// thread is never held for a second (reading, parsing and writing the file
// are not its work); where the window's own set-up with a file of a few
// bytes already holds it longer (a build with sanitizers), the large file
// adds less than 0.6 s to that. (The test only bounds a hang; the times are
// printed.)
TEST_F(Settings, AFifteenMegabyteFileBringsTheWindowUp) {
    const QString data = app.path() + "/data";
    const QString path = app.path() + "/4242.ini";
    // The set-up as open() makes it, watched from the window's first show:
    // the longest hold of the window's thread until the set-up's writes
    // (they come from the event loop, and are written off it) are made.
    auto watchedStart = [&](const char* name) {
        close();
        devInfoList.clear();
        instrument({0x5040});
        QElapsedTimer clock;
        clock.start();
        window = new MainPageWnd;
        window->show();
        plrn::test::GuiHoldProbe probe;
        window->onCheckFpgaStatus();
        EXPECT_TRUE(plrn::test::settleDeviceCalls(60000));
        EXPECT_TRUE(spinUntil([this] { return ui()->pushButtonStart->isEnabled(); }, 60000));
        plrn::test::spinFor(100);
        EXPECT_TRUE(spinUntil([] { return inifile::writesDone(); }, 60000));
        window->stopBackgroundWork();
        std::cout << "window up with " << name << " after " << clock.elapsed()
                  << " ms; the longest hold of its thread " << probe.longestMs() << " ms (the longest gap "
                  << probe.longestGapMs() << " ms"
                  << (probe.delayKnown() ? ")" : ", waits for a processor not known)") << "\n";
        EXPECT_LT(clock.elapsed(), 120000);
        return probe.longestMs();
    };
    // What the window's own set-up holds it, with a file of a few bytes.
    ASSERT_TRUE(writeBytes(path, instrumentFile(data)));
    const qint64 bound = std::max<qint64>(1000, watchedStart("a small settings file") + 600);

    QByteArray padding = "[PADDING]\n";
    for (int n = 0; padding.size() < 15 * 1000 * 1000; ++n)
        padding +=
            "KEY" + QByteArray::number(n) + '=' + QByteArray::number(n).rightJustified(100, 'x') + '\n';
    const QByteArray lastKey = padding.mid(padding.lastIndexOf("\nKEY") + 1);
    const struct {
        const char* name;
        bool folders;  // the file holds the TTTR and ITTR folders
    } rows[] = {{"a 15 MB settings file with every folder", true},
                {"a 15 MB settings file without the TTTR and ITTR folders", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray bytes = instrumentFile(data, padding);
        if (!row.folders) {
            bytes.replace("[TTTR_PATH]\nPATH=" + QFile::encodeName(data) + "/tttr\n", "");
            bytes.replace("[ITTR_PATH]\nPATH=" + QFile::encodeName(data) + "/ittr\n", "");
        }
        ASSERT_TRUE(writeBytes(path, bytes));
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

        EXPECT_LT(watchedStart(row.name), bound);
        EXPECT_EQ(ui()->lineEditSavePath->text(), data + "/t1");
        const QString tttr = row.folders ? data + "/tttr" : home.path() + "/pelorin";
        const QString ittr = row.folders ? data + "/ittr" : home.path() + "/pelorin";
        EXPECT_EQ(look::page<TTTRStartWnd>(window)->form()->lineEditSavePath->text(), tttr);
        EXPECT_EQ(window->findChild<ITTRModeWnd*>()->form()->lineEditSavePath->text(), ittr);
        struct stat up {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &up), 0);
        if (row.folders) {
            EXPECT_EQ(up.st_ino, before.st_ino) << "the start rewrote the settings file";
        }
        close();
        const QByteArray after = bytesOf(path);
        EXPECT_TRUE(after.contains("\nKEY0=" + QByteArray(99, 'x') + "0\n"));
        EXPECT_TRUE(after.contains('\n' + lastKey)) << "the last key is kept";
        EXPECT_TRUE(after.contains("[TTTR_PATH]\nPATH=" + QFile::encodeName(tttr) + '\n'));
        EXPECT_TRUE(after.contains("[ITTR_PATH]\nPATH=" + QFile::encodeName(ittr) + '\n'));
    }
}

// A folder chosen while the program's folder is full: the save is refused,
// the window says so once with the system's reason, and once room is made
// the close writes the choice (the values waited in memory).
TEST_F(Settings, ASaveRefusedOnAFullDiskIsSaidOnceAndMadeAtTheClose) {
    SmallVolume volume(app.path(), "1m");
    if (!volume.mounted()) GTEST_SKIP() << "no tmpfs could be mounted: " << volume.why().toStdString();
    const QString path = app.path() + "/4242.ini";
    ScopedPrompter prompts;
    open({0x5040});
    plrn::test::spinFor(50);
    ASSERT_TRUE(spinUntil([] { return inifile::writesDone(); }, 30000));
    const QString filler = app.path() + "/filler";
    ASSERT_TRUE(SmallVolume::fill(filler));

    const QString chosen = home.path() + "/chosen";
    prompts.prompter.folderAnswer = home.path() + "/first";
    look::page<TTTRStartWnd>(window)->form()->pushButtonSave->click();
    const QString said = QStringLiteral("配置文件无法写入: ") + path + " (" +
                         QString::fromLocal8Bit(std::strerror(ENOSPC)) + ")";
    auto saidCount = [&] {
        return std::count_if(prompts.prompter.boxes.begin(), prompts.prompter.boxes.end(),
                             [&](const auto& box) { return box.text == said; });
    };
    ASSERT_TRUE(spinUntil([&] { return saidCount() == 1; }, 30000)) << "the window said nothing";
    EXPECT_FALSE(bytesOf(path).contains(QFile::encodeName(home.path() + "/first")));
    // Another choice while the disk is still full says nothing more.
    prompts.prompter.folderAnswer = chosen;
    look::page<TTTRStartWnd>(window)->form()->pushButtonSave->click();
    plrn::test::spinFor(100);
    EXPECT_TRUE(spinUntil([] { return inifile::writesDone(); }, 30000));

    ASSERT_TRUE(QFile::remove(filler));
    close();
    EXPECT_TRUE(bytesOf(path).contains("[TTTR_PATH]\nPATH=" + QFile::encodeName(chosen) + '\n'))
        << bytesOf(path).toStdString();
    EXPECT_EQ(saidCount(), 1);
}

// Where the program's folder cannot hold the private place (its name is
// taken by a file of the user's), the user's cache folder holds it: the
// settings are read and written all the same, and the user's file stays.
TEST(SettingsPlace, TheCacheFolderHoldsItWhereTheProgramsFolderCannot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + "/app";
    const QString cache = dir.path() + "/cache";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeBytes(folder + "/.pelorin-settings", "the user's\n"));
    ASSERT_TRUE(writeBytes(folder + "/s.ini", "[G]\nk=v\n"));
    plrn::test::ScopedEnv env;
    env.set(kAppFolderVariable, QFile::encodeName(folder));
    env.set("XDG_CACHE_HOME", QFile::encodeName(cache));
    {
        std::unique_ptr<IniSettings> settings(inifile::open(folder + "/s.ini"));
        EXPECT_EQ(inifile::text(settings.get(), QStringLiteral("G/k")), QStringLiteral("v"));
        settings->setValue(QStringLiteral("G/n"), 1);
        settings->sync();
        EXPECT_EQ(settings->status(), QSettings::NoError);
        EXPECT_EQ(QDir(cache + "/pelorin-settings").entryList({QStringLiteral("run.*")}, QDir::Dirs).size(),
                  1);
    }
    EXPECT_EQ(bytesOf(folder + "/s.ini"), QByteArray("[G]\nk=v\nn=1\n"));
    EXPECT_EQ(settingsplace::removeLeftovers(), 0) << "this process's folder is held";
    EXPECT_EQ(bytesOf(folder + "/.pelorin-settings"), QByteArray("the user's\n"));
}

// What a start clears beside the settings: a folder named as a process's
// own ("run." and six letters or digits) goes only when nobody holds its
// lock and every entry in it is of a form the program makes (stand-ins,
// what Qt makes beside them, the notes of saves and the new files they
// name); one with anything more stays whole, whatever its name. The place
// itself keeps its mode: one the user made, that others may not write to,
// is used as it is; one that others may write to is not used.
TEST(SettingsPlace, AStartClearsOnlyTheProgramsOwnFoldersAndKeepsThePlacesMode) {
    const QByteArray hex = "0123456789abcdef0123456789abcdef01234567";
    struct Row {
        const char* name;
        const char* folder;
        QList<QPair<QByteArray, QByteArray>> files;  // name, content
        QByteArray link;                             // a link of that name to a file elsewhere
        QByteArray subfolder;
        bool cleared;
    };
    const Row rows[] = {
        {"the program's forms only",
         "run.Killed",
         {{hex + ".ini", "\n"}, {hex + ".ini.lock", ""}, {hex + ".ini.AbC123", "\n"}},
         {},
         {},
         true},
        {"a user's backup with a settings file named as a stand-in",
         "run.backup",
         {{hex + ".ini", "[T1_PATH]\nPATH=/data\n"}, {"notes.txt", "mine\n"}},
         {},
         {},
         false},
        {"a folder inside", "run.Folder", {{hex + ".ini", "\n"}}, {}, "kept", false},
        {"a link named as a stand-in", "run.Linked", {}, hex + ".ini", {}, false},
    };
    for (const mode_t mode : {mode_t(0755), mode_t(0777)}) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.path() + "/app";
        const QString place = folder + "/.pelorin-settings";
        const QString elsewhere = dir.path() + "/elsewhere.ini";
        ASSERT_TRUE(QDir().mkpath(place) && writeBytes(elsewhere, "[G]\nk=v\n"));
        for (const Row& row : rows) {
            const QString run = place + '/' + row.folder;
            ASSERT_TRUE(QDir().mkpath(run));
            for (const auto& file : row.files) ASSERT_TRUE(writeBytes(run + '/' + file.first, file.second));
            if (!row.link.isEmpty()) {
                ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(),
                                    QFile::encodeName(run + '/' + row.link).constData()),
                          0);
            }
            if (!row.subfolder.isEmpty()) {
                ASSERT_TRUE(QDir().mkpath(run + '/' + row.subfolder));
            }
        }
        // A save's note in the killed program's folder, and the new file it names.
        const QString unfinished = folder + "/s.ini.XyZ789";
        ASSERT_TRUE(writeBytes(unfinished, "[G]\nk=new\n"));
        struct stat made {};
        ASSERT_EQ(::stat(QFile::encodeName(unfinished).constData(), &made), 0);
        const QByteArray note = QFile::encodeName(place) + "/run.Killed/save." +
                                QByteArray::number(quint64(made.st_dev)) + "." +
                                QByteArray::number(quint64(made.st_ino));
        ASSERT_EQ(::symlink(QFile::encodeName(unfinished).constData(), note.constData()), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(place).constData(), mode), 0);
        const hostile::Picture before = hostile::picture(dir.path());

        plrn::test::ScopedEnv env(kAppFolderVariable, QFile::encodeName(folder));
        env.set("XDG_CACHE_HOME", QFile::encodeName(dir.path() + "/cache"));
        EXPECT_EQ(settingsplace::removeLeftovers(), 1);
        QString error;
        const QString own = settingsplace::ownFolder(&error);
        EXPECT_EQ(QFileInfo(own).path().toStdString(),
                  (mode == 0755 ? place : dir.path() + "/cache/pelorin-settings").toStdString())
            << error.toStdString();
        const QStringList changed = hostile::changes(
            before, hostile::picture(dir.path()), [&](const QString& at, const hostile::Entry* now) {
                if (at == own || at.startsWith(dir.path() + "/cache"))
                    return now != nullptr;  // this process's
                const bool cleared = at.startsWith(place + "/run.Killed") || at == unfinished;
                return cleared && !now;
            });
        EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
        for (const Row& row : rows)
            EXPECT_EQ(QFileInfo::exists(place + '/' + row.folder), !row.cleared) << row.name;
        EXPECT_FALSE(QFileInfo::exists(unfinished));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(place).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << "the place's mode";
    }
}

}  // namespace
