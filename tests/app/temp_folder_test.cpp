// The temporary folder of T1 runs: a folder of the user's own, emptied
// without following links and without touching its parents; a folder that
// cannot be emptied is reported.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "AppTestSupport.h"
#include "app/core/AppServices.h"
#include "app/core/SettingsPlace.h"
#include "app/core/TempFolder.h"
using plrn::test::ScopedEnv;

using plrn::test::QtMessageCatcher;

namespace {

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        env = std::make_unique<ScopedEnv>(kAppFolderVariable, QFile::encodeName(dir.path() + "/app"));
    }
    // The test process's own folder (set by its main) comes back: later
    // windows must not write into the build tree.
    void TearDown() override { env.reset(); }
    QTemporaryDir dir;
    std::unique_ptr<ScopedEnv> env;
};

TEST_F(TempFolder, EmptiedWithoutFollowingLinksOrRemovingParents) {
    // Beside the folder: data a link inside it points at.
    const QString outside = dir.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside + "/keep"));
    touch(outside + "/data.dat");
    touch(outside + "/keep/more.dat");

    const QString temp = t1TempFolder();
    EXPECT_EQ(temp, dir.path() + "/app/temp");
    ASSERT_TRUE(prepareTempFolder()) << "created when missing";
    ASSERT_TRUE(QDir(temp).exists());
    ASSERT_TRUE(QDir().mkpath(temp + "/run/sub"));
    touch(temp + "/a_s0.dat");
    touch(temp + "/.hidden");
    touch(temp + "/run/sub/b.dat");
    ASSERT_TRUE(QFile::link(outside, temp + "/linkToFolder"));
    ASSERT_TRUE(QFile::link(outside + "/data.dat", temp + "/linkToFile"));

    QString failed;
    EXPECT_TRUE(prepareTempFolder(&failed)) << failed.toStdString();
    EXPECT_TRUE(QDir(temp).exists()) << "the folder itself stays";
    EXPECT_TRUE(QDir(temp)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_TRUE(QFile::exists(outside + "/data.dat")) << "links are removed, not followed";
    EXPECT_TRUE(QFile::exists(outside + "/keep/more.dat"));
    EXPECT_TRUE(QDir(dir.path() + "/app").exists());
}

// An entry that cannot be removed is reported by its path, once, and the
// others still go. A remover that refuses one name stands for the system's
// refusal, so this runs as root too; the permission row needs a user that
// permissions bind.
TEST_F(TempFolder, AFolderThatCannotBeEmptiedIsReported) {
    const auto refusing = [](const QString& name) -> TempEntryRemover {
        return [name](const QFileInfo& entry) { return entry.fileName() != name && removeTempEntry(entry); };
    };
    const struct {
        const char* what;
        TempEntryRemover remover;
        bool permissions;  // the locked folder is made read-only
        const char* failed;
    } cases[] = {
        {"a file the system refuses", refusing("a.dat"), false, "locked/a.dat"},
        {"a folder the system refuses", refusing("locked"), false, "locked"},
        {"a folder without write permission", removeTempEntry, true, "locked/a.dat"},
    };
    const QString temp = t1TempFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.permissions && ::geteuid() == 0) continue;  // permissions do not bind root
        ASSERT_TRUE(QDir().mkpath(temp + "/locked"));
        ASSERT_TRUE(QDir().mkpath(temp + "/other"));
        touch(temp + "/locked/a.dat");
        touch(temp + "/b.dat");
        touch(temp + "/other/c.dat");
        if (c.permissions) ::chmod(QFile::encodeName(temp + "/locked").constData(), 0500);
        QString failed;
        QtMessageCatcher catcher;
        EXPECT_FALSE(prepareTempFolder(&failed, c.remover));
        EXPECT_EQ(failed.toStdString(), (temp + "/" + c.failed).toStdString());
        EXPECT_EQ(catcher.messages().size(), 1);
        EXPECT_FALSE(QFile::exists(temp + "/b.dat")) << "the others still go";
        EXPECT_FALSE(QFileInfo::exists(temp + "/other"));
        if (c.permissions) ::chmod(QFile::encodeName(temp + "/locked").constData(), 0700);
        ASSERT_TRUE(prepareTempFolder()) << "emptied once nothing refuses";
    }
}

TEST_F(TempFolder, ALinkOrAFileInPlaceOfTheFolderIsRefused) {
    const QString target = dir.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(target));
    touch(target + "/precious.dat");
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/app"));
    for (bool link : {true, false}) {
        QFile::remove(t1TempFolder());
        if (link) {
            ASSERT_TRUE(QFile::link(target, t1TempFolder()));
        } else {
            touch(t1TempFolder());
        }
        QString failed;
        QtMessageCatcher catcher;
        EXPECT_FALSE(prepareTempFolder(&failed)) << link;
        EXPECT_EQ(failed, t1TempFolder());
        EXPECT_EQ(catcher.messages().size(), 1);
        EXPECT_TRUE(QFile::exists(target + "/precious.dat"));
    }
}

// The folders the program makes for a user, with a home, with a cache
// folder of the user's own, and without either (no $HOME, or a home at the
// file system's root, a relative one or one that does not exist): the default data folder is in
// the home, or else beside the settings in the application folder; the T1
// temporary folder and the settings' private place in the cache folder,
// or else in the application folder. None of them is at the root.
TEST(ProgramFolders, NoneIsAtTheRootForAUserWithoutAHome) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString app = dir.path() + "/app";
    const QString home = dir.path() + "/home";
    const QString cache = dir.path() + "/cache";
    ASSERT_TRUE(QDir().mkpath(home));
    const QString missing = dir.path() + "/missing";
    const struct {
        const char* name;
        QByteArray home;   // null: unset
        QByteArray cache;  // XDG_CACHE_HOME; null: unset
        QString data;
        QString cacheFolder;  // empty: none
    } rows[] = {
        {"a home", QFile::encodeName(home), QByteArray(), home + "/pelorin", home + "/.cache"},
        {"a home and a cache folder", QFile::encodeName(home), QFile::encodeName(cache), home + "/pelorin",
         cache},
        {"a cache folder only", QByteArray(), QFile::encodeName(cache), app + "/pelorin", cache},
        {"no home", QByteArray(), QByteArray(), app + "/pelorin", QString()},
        {"the root as the home", QByteArray("/"), QByteArray(), app + "/pelorin", QString()},
        {"a relative home and cache folder", QByteArray("home"), QByteArray("cache"), app + "/pelorin",
         QString()},
        {"a home that does not exist", QFile::encodeName(missing), QByteArray(), app + "/pelorin", QString()},
        {"a cache folder two levels from anything", QFile::encodeName(home),
         QFile::encodeName(missing + "/cache"), home + "/pelorin", home + "/.cache"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedEnv env(kAppFolderVariable, QFile::encodeName(app));
        for (const auto& [name, value] :
             {std::pair{"HOME", row.home}, std::pair{"XDG_CACHE_HOME", row.cache}}) {
            if (value.isNull())
                env.unset(name);
            else
                env.set(name, value);
        }
        EXPECT_EQ(userCacheFolder().toStdString(), row.cacheFolder.toStdString());
        EXPECT_EQ(defaultDataFolder().toStdString(), row.data.toStdString());
        QStringList places{app + "/.pelorin-settings"};
        if (!row.cacheFolder.isEmpty()) places << row.cacheFolder + "/pelorin-settings";
        EXPECT_EQ(settingsplace::places().join(' ').toStdString(), places.join(' ').toStdString());
        // The program's own folder (without the variable: its folder in the
        // cache folder, or the program's folder).
        env.unset(kAppFolderVariable);
        const QString temp = t1TempFolder();
        if (row.cacheFolder.isEmpty()) {
            EXPECT_EQ(temp.toStdString(), (appFolder() + "/temp").toStdString());
        } else {
            EXPECT_TRUE(temp.startsWith(row.cacheFolder + "/")) << temp.toStdString();
            EXPECT_TRUE(temp.endsWith("/temp")) << temp.toStdString();
        }
    }
}

}  // namespace
