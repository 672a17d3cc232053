// The settings in hostile environments, a row a process (what the program
// keeps of its settings is made at its first use): no private place beside
// the settings (its name taken by a file, a FIFO or another user's folder,
// or a read-only program folder) and no cache folder (no home, or a
// read-only cache folder); no home; a temporary folder that names nothing
// and no runtime folder. In each, a start as the program makes it (the
// single-instance lock, the clearing of leftovers, the window) reads the
// instrument's file and rewrites it as a normal start does (the folders it
// lacks are added), a threshold change reaches AutoSave.ini, 保存配置
// writes the configuration and 加载配置 applies a valid one; where a file
// truly cannot be written, the box names the system's reason. Nothing is
// made outside the program's folder, the cache folder, the data folder and
// the runtime folder, and nothing at the file system's root.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

#include "HostilePaths.h"
#include "SettingsWindow.h"
#include "SmallVolume.h"
#include "app/core/IniFile.h"
#include "app/core/SettingsPlace.h"
#include "app/core/SingleInstance.h"
#include "app/views/devparam/DevParamWnd.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/tttr/TTTRStartWndForm.h"

namespace hostile = plrn::test::hostile;

namespace {

enum class Env {
    Usable,
    PlaceAFile,
    PlaceAFifo,
    PlaceOfAnotherUser,
    ReadOnlyProgramFolder,
    ReadOnlyCache,
    NoHome,
    TemporaryFolderMissing,
};

const char* name(Env env) {
    switch (env) {
        case Env::Usable:
            return "Usable";
        case Env::PlaceAFile:
            return "PlaceAFileAndNoCache";
        case Env::PlaceAFifo:
            return "PlaceAFifoAndNoCache";
        case Env::PlaceOfAnotherUser:
            return "PlaceOfAnotherUserAndNoCache";
        case Env::ReadOnlyProgramFolder:
            return "ReadOnlyProgramFolderAndNoCache";
        case Env::ReadOnlyCache:
            return "PlaceAFileAndAReadOnlyCache";
        case Env::NoHome:
            return "NoHome";
        case Env::TemporaryFolderMissing:
            return "TemporaryFolderMissingAndNoRuntimeFolder";
    }
    return "?";
}

void PrintTo(Env env, std::ostream* out) { *out << name(env); }

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a row ends with.
struct Outcome {
    QStringList folders;     // T1, coincidence, TTTR, ITTR as the windows show them
    QByteArray deviceFile;   // the instrument's file after the start
    bool threshold = false;  // AutoSave.ini holds the threshold changed
    QStringList saveBoxes;   // the boxes of 保存配置 after its name
    bool saved = false;      // the configuration holds the panel's group
    QStringList loadBoxes;   // the boxes of 加载配置 after its choice
    double stopTime = 0;     // T1's total time after the load
    bool operator==(const Outcome& o) const {
        return folders == o.folders && deviceFile == o.deviceFile && threshold == o.threshold &&
               saveBoxes == o.saveBoxes && saved == o.saved && loadBoxes == o.loadBoxes &&
               stopTime == o.stopTime;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "folders " << o.folders.join(' ').toStdString() << "; the instrument's file\n"
               << o.deviceFile.toStdString() << "; threshold kept " << o.threshold << "; save boxes "
               << o.saveBoxes.join('|').toStdString() << "; saved " << o.saved << "; load boxes "
               << o.loadBoxes.join('|').toStdString() << "; stop time " << o.stopTime;
}

class Environment : public Settings, public ::testing::WithParamInterface<Env> {};

TEST_P(Environment, TheSettingsAreReadAndWrittenAsInANormalStart) {
    const Env row = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.path() + "/app";
    const QString homeFolder = root.path() + "/home";
    const QString cache = root.path() + "/cache";
    const QString runtime = root.path() + "/run";
    const QString tmp = root.path() + "/tmp";
    const QString data = root.path() + "/data";
    ASSERT_TRUE(QDir().mkpath(homeFolder) && QDir().mkpath(runtime) && QDir().mkpath(tmp) &&
                QDir().mkpath(data));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const bool root_ = ::geteuid() == 0;
    std::unique_ptr<SmallVolume> volume;
    if (row == Env::ReadOnlyProgramFolder && root_) {
        volume = std::make_unique<SmallVolume>(folder, "1m");
        if (!volume->mounted()) GTEST_SKIP() << "no tmpfs could be mounted: " << volume->why().toStdString();
    }
    ASSERT_TRUE(QDir().mkpath(folder));

    // The instrument's file with the T1 and coincidence folders, without
    // those of the TTTR and ITTR windows; a valid configuration.
    const QByteArray deviceFile = "[CO_PATH]\nPATH=" + QFile::encodeName(data) +
                                  "/co\n\n[T1_PATH]\nPATH=" + QFile::encodeName(data) + "/t1\n";
    ASSERT_TRUE(hostile::writeBytes(folder + "/4242.ini", deviceFile));
    ASSERT_TRUE(hostile::writeBytes(folder + "/valid.ini", "[LeftParam]\nT1_TOTAL_TIME=7\n"));

    const QString place = folder + "/.pelorin-settings";
    QStringList nodes;
    switch (row) {
        case Env::PlaceAFile:
        case Env::ReadOnlyCache:
            ASSERT_TRUE(hostile::writeBytes(place, "the user's\n"));
            break;
        case Env::PlaceAFifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(place).constData(), 0600), 0);
            nodes << place;
            break;
        case Env::PlaceOfAnotherUser:
            if (!root_) GTEST_SKIP() << "another user's folder needs root to make";
            ASSERT_TRUE(QDir().mkpath(place));
            ASSERT_EQ(::chown(QFile::encodeName(place).constData(), 65534, 65534), 0);
            break;
        default:
            break;
    }
    std::unique_ptr<SmallVolume> cacheVolume;
    if (row == Env::ReadOnlyCache) {
        if (root_) {
            cacheVolume = std::make_unique<SmallVolume>(cache, "64k");
            if (!cacheVolume->mounted() || !cacheVolume->makeReadOnly())
                GTEST_SKIP() << "no read-only tmpfs: " << cacheVolume->why().toStdString();
        } else {
            ASSERT_TRUE(QDir().mkpath(cache));
            ASSERT_EQ(::chmod(QFile::encodeName(cache).constData(), 0555), 0);
        }
    }
    if (row == Env::ReadOnlyProgramFolder) {
        if (volume) {
            ASSERT_TRUE(volume->makeReadOnly()) << volume->why().toStdString();
        } else {
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        }
    }

    // The environment: a home and the runtime folder, but where the row
    // says otherwise.
    const bool noHome = row != Env::Usable && row != Env::TemporaryFolderMissing;
    env->set(kAppFolderVariable, QFile::encodeName(folder));
    if (noHome)
        env->unset("HOME");
    else
        env->set("HOME", QFile::encodeName(homeFolder));
    if (row == Env::ReadOnlyCache)
        env->set("XDG_CACHE_HOME", QFile::encodeName(cache));
    else
        env->unset("XDG_CACHE_HOME");
    if (row == Env::TemporaryFolderMissing) {
        env->set("TMPDIR", QFile::encodeName(root.path() + "/missing"));
        env->unset("XDG_RUNTIME_DIR");
    } else {
        env->set("TMPDIR", QFile::encodeName(tmp));
        env->set("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    // Where the row may make something: the program's folder, the data
    // folder, the cache folder and the runtime folder.
    const QString defaultData = (noHome ? folder : homeFolder) + "/pelorin";
    const QStringList allowed = {folder + "/",           defaultData + "/", defaultData,
                                 homeFolder + "/.cache", cache + "/",       runtime + "/"};
    auto atRoot = [] {
        QStringList out;
        for (const QString& entry :
             QDir(QStringLiteral("/"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (entry.contains(QStringLiteral("pelorin")) || entry == QStringLiteral(".cache")) out << entry;
        return out;
    };
    const QStringList rootBefore = atRoot();
    const hostile::Picture before = hostile::picture(root.path());

    Outcome outcome;
    {
        hostile::FifoGuard guard(nodes, std::chrono::seconds(20));
        // The start as the program's main makes it.
        SingleInstance instance(QStringLiteral("my_app_id"));
        EXPECT_FALSE(instance.isRunning());
        const QString lock = SingleInstance::lockPath(QStringLiteral("my_app_id"));
        EXPECT_TRUE(
            lock.startsWith(row == Env::TemporaryFolderMissing ? homeFolder + "/.cache/" : runtime + "/"))
            << lock.toStdString();
        settingsplace::removeLeftovers();
        open({0x5040});
        outcome.folders << ui()->lineEditSavePath->text() << ui()->lineEditSavePathCo->text()
                        << look::page<TTTRStartWnd>(window)->form()->lineEditSavePath->text()
                        << window->findChild<ITTRModeWnd*>()->form()->lineEditSavePath->text();
        // A threshold change of the device-parameter page.
        QLineEdit* threshold = window->findChild<DevParamWnd*>()->startRow()->findChild<QLineEdit*>(
            QStringLiteral("lineEditThre"));
        ASSERT_NE(threshold, nullptr);
        threshold->setText(QStringLiteral("480"));
        emit threshold->editingFinished();
        EXPECT_TRUE(plrn::test::settleDeviceCalls());
        // What the start and the change wrote, from the event loop.
        plrn::test::spinFor(50);
        outcome.deviceFile = bytesOf(folder + "/4242.ini");
        outcome.threshold = bytesOf(folder + "/AutoSave.ini").contains("[START_THRESHOLD]\nTHRESHOLD=480\n");
        {
            ScopedPrompter prompts;
            prompts.prompter.textAnswer = QStringLiteral("saved");
            trigger(QStringLiteral("保存配置"));
            for (size_t i = 1; i < prompts.prompter.boxes.size(); ++i)
                outcome.saveBoxes << prompts.prompter.boxes[i].text;
        }
        outcome.saved = bytesOf(folder + "/saved.ini").contains("[LeftParam]\n");
        {
            ScopedPrompter prompts;
            prompts.prompter.fileAnswer = folder + "/valid.ini";
            trigger(QStringLiteral("加载配置"));
            for (size_t i = 1; i < prompts.prompter.boxes.size(); ++i)
                outcome.loadBoxes << prompts.prompter.boxes[i].text;
        }
        outcome.stopTime = ui()->lineEditStopTime->value();
        close();
        EXPECT_TRUE(guard.done()) << "waited on a FIFO";
    }

    Outcome normal;
    normal.folders = QStringList{data + "/t1", data + "/co", defaultData, defaultData};
    // The groups in the order of their names, as the program writes them.
    const QByteArray d = QFile::encodeName(data);
    const QByteArray shown = QFile::encodeName(defaultData);
    normal.deviceFile = "[CO_PATH]\nPATH=" + d + "/co\n\n[ITTR_PATH]\nPATH=" + shown +
                        "\n\n[T1_PATH]\nPATH=" + d + "/t1\n\n[TTTR_PATH]\nPATH=" + shown + "\n";
    normal.threshold = true;
    normal.saved = true;
    normal.stopTime = 7;
    if (row == Env::ReadOnlyProgramFolder) {
        // Nothing can be written there: the box names the system's reason.
        normal.deviceFile = deviceFile;
        normal.threshold = false;
        normal.saved = false;
        normal.saveBoxes = QStringList{QStringLiteral("配置文件无法写入: ") + folder + "/saved.ini (" +
                                       QString::fromLocal8Bit(std::strerror(volume ? EROFS : EACCES)) + ")"};
    }
    EXPECT_EQ(outcome, normal);

    const QStringList changed = hostile::changes(
        before, hostile::picture(root.path()), [&](const QString& at, const hostile::Entry* now) {
            if (at == place && before.contains(place)) return now && now->type == before.value(place).type;
            for (const QString& prefix : allowed)
                if (at == prefix || at.startsWith(prefix))
                    return row != Env::ReadOnlyProgramFolder || !at.startsWith(folder);
            return false;
        });
    EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
    EXPECT_EQ(atRoot(), rootBefore);
    if (row == Env::ReadOnlyProgramFolder && !volume) ::chmod(QFile::encodeName(folder).constData(), 0700);
    if (row == Env::ReadOnlyCache && !cacheVolume) ::chmod(QFile::encodeName(cache).constData(), 0700);
}

INSTANTIATE_TEST_SUITE_P(Settings, Environment,
                         ::testing::Values(Env::Usable, Env::PlaceAFile, Env::PlaceAFifo,
                                           Env::PlaceOfAnotherUser, Env::ReadOnlyProgramFolder,
                                           Env::ReadOnlyCache, Env::NoHome, Env::TemporaryFolderMissing),
                         [](const ::testing::TestParamInfo<Env>& info) { return name(info.param); });

}  // namespace
