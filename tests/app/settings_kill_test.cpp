// A save of a settings file killed between the write of its new file and
// the rename (a process of its own, tools/settings_save_child.cpp), over a
// plain file, a link to a file, a file with another hard link and an
// unreadable file on a nearly full disk, or killed right after its new file
// was made, before anything was written into it: the path reads as its old
// content afterwards, the next start removes what the save left (its new
// file, whole or empty, the killed process's folder) and nothing else, and
// a save after that writes the file. On a disk without any room the save of
// the unreadable file fails, says why and changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "AppTestSupport.h"
#include "HostilePaths.h"
#include "SmallVolume.h"
#include "app/core/AppServices.h"
#include "app/core/IniFile.h"
#include "app/core/SettingsPlace.h"

namespace hostile = plrn::test::hostile;

using plrn::test::ScopedEnv;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The child saves "G/k=new" into path with `app` as the program's folder;
// true when it was killed where asked ("made", "rename").
bool killedSave(const QString& app, const QString& path, const char* at, QString* output) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kAppFolderVariable), app);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(SETTINGS_SAVE_CHILD),
                {path, QStringLiteral("G/k"), QStringLiteral("new"), QString::fromLatin1(at)});
    const bool finished = child.waitForFinished(60000);
    if (!finished) child.kill();
    child.waitForFinished(10000);
    *output = QString::fromLocal8Bit(child.readAll()) + QStringLiteral(" exit %1").arg(child.exitCode());
    return finished && child.exitStatus() == QProcess::CrashExit;
}

// A save as the program makes it.
QSettings::Status save(const QString& path, QString* error = nullptr) {
    std::unique_ptr<IniSettings> settings(inifile::open(path));
    settings->setValue(QStringLiteral("G/k"), QStringLiteral("new"));
    settings->sync();
    if (error) *error = inifile::error(settings.get());
    return settings->status();
}

TEST(SettingsSave, AKillDuringASaveLeavesTheOldFileAndTheNextStartNothingOfIt) {
    enum class Shape { Plain, Link, HardLink, UnreadableOnAFullDisk };
    const struct {
        const char* name;
        Shape shape;
        const char* at;  // where the save is killed
    } rows[] = {{"a plain file", Shape::Plain, "rename"},
                {"a link to a file", Shape::Link, "rename"},
                {"a file with another hard link", Shape::HardLink, "rename"},
                {"an unreadable file on a full disk", Shape::UnreadableOnAFullDisk, "rename"},
                {"a plain file, its new file just made", Shape::Plain, "made"},
                {"a link to a file, its new file just made", Shape::Link, "made"}};
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool made = std::strcmp(row.at, "made") == 0;
        const QString app = root.filePath(QString::number(&row - rows));
        std::unique_ptr<SmallVolume> volume;
        if (row.shape == Shape::UnreadableOnAFullDisk) {
            volume = std::make_unique<SmallVolume>(app, "24m");
            if (!volume->mounted()) {
                std::cout << "not checked, no tmpfs could be mounted: " << volume->why().toStdString()
                          << "\n";
                continue;
            }
        }
        ASSERT_TRUE(QDir().mkpath(app + "/elsewhere"));
        const QString path = app + "/s.ini";
        const QString other = app + "/elsewhere/other.ini";
        QString target = path;  // the regular file a save replaces
        QByteArray old = "[G]\nk=old\n";
        switch (row.shape) {
            case Shape::Plain:
                ASSERT_TRUE(hostile::writeBytes(path, old));
                break;
            case Shape::Link:
                target = app + "/elsewhere/target.ini";
                ASSERT_TRUE(hostile::writeBytes(target, old));
                ASSERT_EQ(
                    ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
                break;
            case Shape::HardLink:
                ASSERT_TRUE(hostile::writeBytes(path, old));
                ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                          0);
                break;
            case Shape::UnreadableOnAFullDisk: {
                // Over the read limit: a file that cannot be read.
                old = QByteArray(int(inifile::kMaxFileBytes) + 1, '\x01');
                ASSERT_TRUE(hostile::writeBytes(path, old));
                const QString filler = app + "/elsewhere/filler";
                ASSERT_TRUE(SmallVolume::fill(filler));
                // No room at all: the save fails with the system's reason
                // and changes nothing (no copy, the file at its name).
                {
                    ScopedEnv env(kAppFolderVariable, QFile::encodeName(app));
                    const hostile::Picture full = hostile::picture(app);
                    QString error;
                    EXPECT_EQ(save(path, &error), QSettings::AccessError);
                    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(ENOSPC)));
                    const QStringList changed = hostile::changes(
                        full, hostile::picture(app), [&](const QString& at, const hostile::Entry*) {
                            return at.startsWith(app + "/.pelorin-settings") || at == app + "/log.txt";
                        });
                    EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
                    // (The settings object's end tried again, off this thread.)
                    EXPECT_TRUE(plrn::test::spinUntil([] { return inifile::writesDone(); }, 30000));
                }
                // Room for the new file, none for a copy of the old one.
                ASSERT_EQ(
                    ::truncate(QFile::encodeName(filler).constData(), QFileInfo(filler).size() - 128 * 1024),
                    0);
                break;
            }
        }
        const hostile::Picture before = hostile::picture(app);

        QString output;
        ASSERT_TRUE(killedSave(app, path, row.at, &output)) << output.toStdString();
        EXPECT_TRUE(bytesOf(path) == old) << "the old content";
        if (row.shape == Shape::Link) {
            EXPECT_TRUE(QFileInfo(path).isSymLink());
        }
        if (row.shape == Shape::HardLink) {
            EXPECT_TRUE(bytesOf(other) == old);
        }
        // What the kill left: the save's new file beside the file it
        // replaces, whole and flushed (or empty, just made), and the killed
        // process's folder.
        const QFileInfo replaced(target);
        const QStringList newFiles =
            QDir(replaced.path())
                .entryList({replaced.fileName() + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(newFiles.size(), 1) << newFiles.join(' ').toStdString();
        EXPECT_EQ(bytesOf(replaced.path() + '/' + newFiles[0]),
                  made ? QByteArray() : QByteArray("[G]\nk=new\n"));
        // (On the full disk beside this process's own.)
        EXPECT_EQ(QDir(app + "/.pelorin-settings").entryList({QStringLiteral("run.*")}, QDir::Dirs).size(),
                  row.shape == Shape::UnreadableOnAFullDisk ? 2 : 1);

        // The next start: the killed process's folder goes with the save's
        // new file. Only the copy of an unreadable file is new, the old
        // file itself.
        {
            ScopedEnv env(kAppFolderVariable, QFile::encodeName(app));
            EXPECT_EQ(settingsplace::removeLeftovers(), 1);
        }
        const QStringList changed = hostile::changes(
            before, hostile::picture(app), [&](const QString& at, const hostile::Entry* now) {
                if (at == app + "/.pelorin-settings") return now && now->type == S_IFDIR;
                return row.shape == Shape::UnreadableOnAFullDisk && at == path + ".unreadable" && now &&
                       now->inode == before[path].inode;
            });
        EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();

        // A save after it writes the file; the link stays a link.
        {
            ScopedEnv env(kAppFolderVariable, QFile::encodeName(app));
            EXPECT_EQ(save(path), QSettings::NoError);
        }
        EXPECT_EQ(bytesOf(path), QByteArray("[G]\nk=new\n"));
        EXPECT_EQ(QFileInfo(path).isSymLink(), row.shape == Shape::Link);
        if (row.shape == Shape::HardLink) {
            EXPECT_TRUE(bytesOf(other) == old) << "the other name keeps the old content";
        }
        if (row.shape == Shape::UnreadableOnAFullDisk) {
            EXPECT_TRUE(bytesOf(path + ".unreadable") == old);
        }
    }
}

}  // namespace
