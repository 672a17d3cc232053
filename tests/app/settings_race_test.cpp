// What a save meets on its way and what a re-read meets: a FIFO or a link
// put at the path while a save is made (the unlinked file's inode number
// may go to it) stays as it is, and nothing made from the file that was
// there reaches what a new link leads to; a re-read that overlaps a save
// never puts back what the file held before it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "HostilePaths.h"
#include "app/core/AppServices.h"
#include "app/core/IniFile.h"
#include "app/core/RegularFile.h"

namespace hostile = plrn::test::hostile;

using plrn::test::ScopedEnv;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

mode_t kindAt(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The file at path taken away and `put` made in its place, once, right
// after a save's new file was made (the save on its way: its bytes were
// made from the file that was there).
class SwapOnItsWay {
public:
    SwapOnItsWay(const QString& path, std::function<void()> put) {
        regularfile::setAfterMade([this, path, put](const QString&, const QString&) {
            if (m_done) return;
            m_done = true;
            ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
            put();
        });
    }
    ~SwapOnItsWay() { regularfile::setAfterMade({}); }
    bool done() const { return m_done; }

private:
    bool m_done = false;
};

// The rows start from a regular file, or a link to one, that holds
// "[G]\nk=v\n"; a save of G/n is on its way when the row puts something
// else at the path. A FIFO stays a FIFO (the save is refused, the value
// stays in memory); a link stays a link, and the file it leads to gets its
// own keys with the change on top, never "k=v" of the file that was there
// (nor a file that was replaced under the same name); the file the path
// led to before is left as it was.
TEST(SettingsSave, WhatIsPutAtThePathWhileASaveIsOnItsWayStays) {
    enum class Put { Fifo, LinkToAnother, AnotherFile, LinkSwapped };
    const struct {
        const char* name;
        bool startsAsLink;
        Put put;
    } rows[] = {
        {"a FIFO where the file was", false, Put::Fifo},
        {"a FIFO where a link was", true, Put::Fifo},
        {"a link to another file where the file was", false, Put::LinkToAnother},
        {"a link to another file where a link was", true, Put::LinkSwapped},
        {"another file renamed where the file was", false, Put::AnotherFile},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = dir.filePath(QString::number(&row - rows));
        ASSERT_TRUE(QDir().mkpath(folder + "/elsewhere"));
        ScopedEnv env(kAppFolderVariable, QFile::encodeName(folder));
        const QString path = folder + "/s.ini";
        const QString first = folder + "/elsewhere/first.ini";
        const QString other = folder + "/elsewhere/other.ini";
        const QByteArray original = "[G]\nk=v\n";
        const QByteArray others = "[Other]\no=1\n";
        ASSERT_TRUE(hostile::writeBytes(row.startsAsLink ? first : path, original));
        if (row.startsAsLink) {
            ASSERT_EQ(::symlink(QFile::encodeName(first).constData(), QFile::encodeName(path).constData()),
                      0);
        }
        ASSERT_TRUE(hostile::writeBytes(other, others));
        const ino_t firstInode = inodeOf(first);

        std::unique_ptr<IniSettings> settings(inifile::open(path));
        ASSERT_EQ(inifile::text(settings.get(), QStringLiteral("G/k")), QStringLiteral("v"));
        SwapOnItsWay swap(path, [&] {
            const QByteArray p = QFile::encodeName(path);
            switch (row.put) {
                case Put::Fifo:
                    ASSERT_EQ(::mkfifo(p.constData(), 0600), 0);
                    break;
                case Put::LinkToAnother:
                case Put::LinkSwapped:
                    ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), p.constData()), 0);
                    break;
                case Put::AnotherFile:
                    ASSERT_TRUE(hostile::writeBytes(path + ".new", others));
                    ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), p.constData()), 0);
                    break;
            }
        });
        hostile::FifoGuard guard({path}, std::chrono::seconds(10));
        settings->setValue(QStringLiteral("G/n"), 1);
        const bool written = inifile::sync(settings.get());
        EXPECT_TRUE(swap.done());
        EXPECT_TRUE(guard.done()) << "blocked on the FIFO";

        EXPECT_EQ(inifile::text(settings.get(), QStringLiteral("G/n")), QStringLiteral("1")) << "in memory";
        if (row.put == Put::Fifo) {
            EXPECT_FALSE(written);
            EXPECT_EQ(inifile::error(settings.get()), QStringLiteral("it is a FIFO"));
            EXPECT_EQ(kindAt(path), mode_t(S_IFIFO));
        } else {
            EXPECT_TRUE(written) << inifile::error(settings.get()).toStdString();
            const bool link = row.put != Put::AnotherFile;
            EXPECT_EQ(kindAt(path), mode_t(link ? S_IFLNK : S_IFREG));
            if (link) {
                EXPECT_EQ(QFileInfo(path).symLinkTarget(), other);
            }
            EXPECT_EQ(bytesOf(path), "[G]\nn=1\n\n" + others) << "what it leads to now, with the change";
            EXPECT_EQ(kindAt(other), mode_t(S_IFREG));
        }
        if (row.startsAsLink) {
            EXPECT_EQ(bytesOf(first), original) << "the file the link led to before";
            EXPECT_EQ(inodeOf(first), firstInode);
        }
        // Nothing of the save left beside the files.
        for (const QString& at : {folder, folder + "/elsewhere"})
            EXPECT_EQ(QDir(at).entryList({QStringLiteral("*.??????")}, QDir::Files | QDir::Hidden),
                      QStringList());
        settings.reset();
        EXPECT_TRUE(plrn::test::spinUntil([] { return inifile::writesDone(); }, 20000));
    }
}

// A re-read on another thread (a file read ahead) read the file as it was
// changed beside the program, and is held right after its read while a
// save of a change is made and ends: it does not put back what it read,
// which the save merged and wrote over.
TEST(SettingsSave, AReadOverlappingASaveNeverPutsBackWhatWasBeforeIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnv env(kAppFolderVariable, QFile::encodeName(dir.path()));
    const QString path = dir.path() + "/s.ini";
    ASSERT_TRUE(hostile::writeBytes(path, "[G]\nk=1\n"));
    std::unique_ptr<IniSettings> settings(inifile::open(path));
    ASSERT_TRUE(hostile::writeBytes(path, "[G]\nk=2\nedited=1\n"));

    std::mutex mutex;
    std::condition_variable changed;
    bool read = false;
    bool free = false;
    std::thread::id reader;
    regularfile::setAfterRead([&](const QString&) {
        std::unique_lock<std::mutex> lock(mutex);
        if (std::this_thread::get_id() != reader) return;
        read = true;
        changed.notify_all();
        changed.wait(lock, [&] { return free; });
    });
    std::thread ahead;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ahead = std::thread([&] { inifile::preload(path); });
        reader = ahead.get_id();
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return read; }));
    }
    settings->setValue(QStringLiteral("G/k"), 3);
    EXPECT_TRUE(inifile::sync(settings.get()));
    {
        std::lock_guard<std::mutex> lock(mutex);
        free = true;
        changed.notify_all();
    }
    ahead.join();
    regularfile::setAfterRead({});

    EXPECT_EQ(bytesOf(path), QByteArray("[G]\nedited=1\nk=3\n"));
    EXPECT_EQ(inifile::text(settings.get(), QStringLiteral("G/k")), QStringLiteral("3"));
    std::unique_ptr<IniSettings> again(inifile::open(path));
    EXPECT_EQ(inifile::text(again.get(), QStringLiteral("G/k")), QStringLiteral("3"));
    EXPECT_EQ(inifile::text(again.get(), QStringLiteral("G/edited")), QStringLiteral("1"));
}

}  // namespace
