// The settings files of the program in Qt's INI layout: what the reader
// takes from a file is what Qt's INI reader takes for every value in a plain
// text form, and a serialized form reads as missing; what the writer writes
// Qt reads back as the same values, in plain text forms; what the reader
// could not use stays in the file as it was.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "HostilePaths.h"
#include "SmallVolume.h"
#include "app/core/AppServices.h"
#include "app/core/IniFile.h"
#include "app/core/SettingsHelpers.h"

namespace hostile = plrn::test::hostile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // A file of its own for every use: Qt keeps what it read of a path for
    // every settings object on that path, whatever its format.
    QString file(const QByteArray& bytes) {
        const QString path = m_dir.filePath(QStringLiteral("f%1.ini").arg(m_next++));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    static QByteArray bytesOf(const QString& path) {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    // The lines of the program's log that name path.
    static QStringList logLinesNaming(const QString& path) {
        QStringList out;
        for (const QString& line : QString::fromUtf8(bytesOf(appFolder() + "/log.txt")).split('\n'))
            if (line.contains(path + QLatin1Char(' '))) out << line;
        return out;
    }

    QTemporaryDir m_dir;
    int m_next = 0;
};

// Values in plain text forms, as a person or Qt's writer spells them, in a
// file without and with the UTF-8 byte-order mark (its values are UTF-8
// then, Latin-1 without it).
TEST_F(IniFileTest, PlainValuesReadAsQtReadsThem) {
    const QByteArray values[] = {
        "plain",
        "  blanks around  ",
        "inner  blanks",
        "\"quoted, with comma\"",
        "\" quoted blanks \"",
        "a, b ,c",
        "\"a\" , \"b\"",
        "1, ",
        ", 2",
        "x\\ty\\nz\\\\w\\\"q\\'\\?",
        "\\a\\b\\f\\v\\r",
        "\\x41\\x42z",
        "\\x41 \\x",
        "\\x4g",
        "\\101\\102\\0",
        "\\q\\%",
        "D:/\\x6570\\x636e/\\xfc",
        "@@at",
        "a@b",
        "",
        "\"\"",
        "ends in \\",
        "blank then escape \\x41  ",
        "\"a\"b c  ",
        "caf\xe9",
        "utf8 \xe6\x95\xb0",
        "12345678901234567890",
        "-7",
        "2.5",
        "1e+33",
        "true",
        "\"semi;colon\"",
        "\"line\nbreak\"",
        "continued \\\n line",
        "eq=uals",
        "tab\tinside",
        "\xe4\xb8\xad\xe6\x96\x87, \xe6\x95\xb0\\x41\xe6\x8d\xae",
        "\"\xe4\xb8\xad,\" \xef\xbb\xbfmark",
        "\xef\xbb\xbf",
        "cut \xe4\xb8",
        "\xff\xfe not UTF-8 \xc0\xaf",
    };
    for (const QByteArray& value : values)
        for (const QByteArray& mark : {QByteArray(), QByteArray("\xef\xbb\xbf")}) {
            SCOPED_TRACE(value.toStdString() + (mark.isEmpty() ? "" : " after the mark"));
            const QByteArray bytes = mark + "[G]\nbefore=1\nk=" + value + "\n";
            QSettings qt(file(bytes), QSettings::IniFormat);
            const QVariant expected = qt.value(QStringLiteral("G/k"));
            std::unique_ptr<IniSettings> ours(inifile::open(file(bytes)));
            if (expected.userType() == QMetaType::QStringList) {
                EXPECT_EQ(inifile::list(ours.get(), QStringLiteral("G/k")), expected.toStringList());
                EXPECT_EQ(inifile::text(ours.get(), QStringLiteral("G/k")), std::nullopt)
                    << "a list is no text";
            } else {
                ASSERT_EQ(expected.userType(), QMetaType::QString);
                EXPECT_EQ(inifile::text(ours.get(), QStringLiteral("G/k")), expected.toString());
                EXPECT_EQ(inifile::list(ours.get(), QStringLiteral("G/k")), QStringList{expected.toString()});
            }
            EXPECT_EQ(inifile::text(ours.get(), QStringLiteral("G/before")), QStringLiteral("1"));
            EXPECT_FALSE(inifile::unreadable(ours.get()));
        }
}

// The layout of a file: groups, comments, the top level, escaped names,
// line ends of every kind, a byte-order mark.
TEST_F(IniFileTest, FilesReadAsQtReadsThem) {
    const QByteArray files[] = {
        "\xef\xbb\xbf[G]\nk=1\n",
        "top=1\n[General]\nalso=2\n[%General]\ng=3\n[general]\nlow=4\n",
        "; comment\n  ;indented comment\n[G] \nk = 1 ; trailing "
        "comment\n#hash=5\n",
        "[G]\r\nk=1\r\nl=2\r\n\r\n[H]\rm=3\r",
        "[Grp%20Name]\nkey%20with%20space=1\nsub\\key=2\n%U6570=3\n%zz=4\n%4=5\n",
        "[G]\nk=1\nk=2\n",
        "[G]]\nk=1\n",
        "[ A ]\n  indented = x  \n\n\n[B]\nquote=\"a\nb\"\nafter=1\n",
        "[G]\nk=\"unterminated\nl=2\n",
        "[G]\nk=a\\\r\n b\n",
    };
    for (const QByteArray& bytes : files) {
        SCOPED_TRACE(bytes.toStdString());
        QSettings qt(file(bytes), QSettings::IniFormat);
        std::unique_ptr<IniSettings> ours(inifile::open(file(bytes)));
        QStringList ourKeys = ours->allKeys();
        QStringList qtKeys = qt.allKeys();
        ourKeys.sort();
        qtKeys.sort();
        EXPECT_EQ(ourKeys, qtKeys);
        for (const QString& key : qt.allKeys())
            EXPECT_EQ(inifile::text(ours.get(), key), qt.value(key).toString()) << key.toStdString();
        EXPECT_FALSE(inifile::unreadable(ours.get()));
    }
}

// Files as people and other editors leave them: a "#" note, a stray line
// without "=", a group's name without its "]", the UTF-8 byte-order mark
// with Chinese values (Qt's reader takes a marked file's values as UTF-8,
// its keys and an unmarked file's bytes as Latin-1). The lines Qt's reader
// skips are skipped and every other value reads as Qt reads it, the file
// counts as read (nothing kept aside, nothing in the log); after a change
// written by a settings object Qt reads the file as before but for the key
// changed, and a marked file keeps its mark.
TEST_F(IniFileTest, FilesAsEditorsLeaveThemReadAsQtReadsThem) {
    const QByteArray mark = "\xef\xbb\xbf";
    const QByteArray chinese = "D:/\xe4\xb8\xad\xe6\x96\x87\xe6\x95\xb0\xe6\x8d\xae";  // D:/中文数据
    const QByteArray values = "[T1_PATH]\nPATH=" + chinese + "/t1\n[G]\nk=old\nlist=" + chinese +
                              ", \xe6\x95\xb0\nquoted=\"\xe4\xb8\xad, "
                              "\xe6\x96\x87\" \nescaped=\\x6570\n" +
                              "\xe4\xb8\xad=a Chinese key\n[\xe6\x95\xb0]\nx=1\n";
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"a # line", "[G]\n# my note\nk=1\nl=2\n[H]\nh=3\n"},
        {"a # line with =", "[G]\n# a note = it holds\nk=1\n"},
        {"a stray line", "[G]\nk=1\nstray line\nl=2\n[H]\nh=3\n"},
        {"a group without ]", "[G]\nk=1\n[H\nh=3\n[I]\ni=4\n"},
        {"a group without ] at the end", "[G]\nk=1\n[H"},
        {"the mark with Chinese values", mark + values},
        {"the mark and every line Qt skips",
         mark + "# my note\n" + values + "stray line\n[H\nh=\xe4\xb8\xad\n# another\n"},
        {"Chinese values without the mark", values},
        {"the mark not at the start", "[G]\n\xef\xbb\xbfk=1\nl=\xef\xbb\xbf" + chinese + "\n"},
    };
    // Qt's reading of the bytes (a path of its own: Qt keeps what it read
    // of a path).
    const auto qtRead = [this](const QByteArray& bytes) {
        QSettings qt(file(bytes), QSettings::IniFormat);
        QMap<QString, QVariant> out;
        for (const QString& key : qt.allKeys()) out.insert(key, qt.value(key));
        return out;
    };
    const QString changed = QStringLiteral("新的值, 2");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QMap<QString, QVariant> before = qtRead(row.bytes);
        ASSERT_FALSE(before.isEmpty());
        const QString path = file(row.bytes);
        {
            std::unique_ptr<IniSettings> ours(inifile::open(path));
            EXPECT_FALSE(inifile::unreadable(ours.get()));
            EXPECT_EQ(ours->allKeys(), QStringList(before.keys()));
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (it->userType() == QMetaType::QStringList) {
                    EXPECT_EQ(inifile::list(ours.get(), it.key()), it->toStringList())
                        << it.key().toStdString();
                } else {
                    EXPECT_EQ(inifile::text(ours.get(), it.key()), it->toString()) << it.key().toStdString();
                }
            }
            ours->setValue(QStringLiteral("G/k"), changed);
            ours->sync();
            EXPECT_EQ(ours->status(), QSettings::NoError);
        }
        const QByteArray written = bytesOf(path);
        EXPECT_EQ(written.startsWith(mark), row.bytes.startsWith(mark)) << written.toStdString();
        QMap<QString, QVariant> expected = before;
        expected.insert(QStringLiteral("G/k"), changed);
        EXPECT_EQ(qtRead(written), expected) << written.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path + ".unreadable"));
        EXPECT_TRUE(logLinesNaming(path).isEmpty()) << logLinesNaming(path).join('\n').toStdString();
    }
}

// What Qt's reader would turn into an object (and abort on, for a length
// the bytes do not hold) reads as missing; the other values of the file
// still read.
TEST_F(IniFileTest, SerializedValuesReadAsMissing) {
    const QByteArray values[] = {
        R"(@Variant(\0\0\0\v\x7f\xff\xff\xff))",  // a list of 2^31-1 texts
        R"(@Variant(\0\0\0\x2\0\0\0\x5))",        // the number 5
        "@ByteArray(12)",
        "@String(12)",
        "@Invalid()",
        "@Rect(1 2 3 4)",
        "@DateTime(\\0)",
        "@x",
    };
    for (const QByteArray& value : values) {
        SCOPED_TRACE(value.toStdString());
        const QString path = file("[G]\nk=" + value + "\nl=1, " + value + ", 2\nafter=1\n");
        std::unique_ptr<IniSettings> ours(inifile::open(path));
        EXPECT_EQ(inifile::text(ours.get(), QStringLiteral("G/k")), std::nullopt);
        EXPECT_EQ(inifile::list(ours.get(), QStringLiteral("G/k")), QStringList());
        EXPECT_EQ(inifile::list(ours.get(), QStringLiteral("G/l")), (QStringList{"1", "2"}));
        EXPECT_EQ(readIniInt(ours.get(), QStringLiteral("G/k")), 0);
        EXPECT_FALSE(readIniBool(ours.get(), QStringLiteral("G/k")));
        EXPECT_EQ(readIniDouble(ours.get(), QStringLiteral("G/k")), 0.0);
        EXPECT_EQ(readIniULongLong(ours.get(), QStringLiteral("G/k")), 0u);
        EXPECT_EQ(readIniString(ours.get(), QStringLiteral("G/k")), QString());
        EXPECT_EQ(readIniInt(ours.get(), QStringLiteral("G/after")), 1);
        EXPECT_FALSE(inifile::unreadable(ours.get()));
    }
}

// Only a file that cannot be read at all is: one over the read limit. One
// with lines Qt's reader skips, or nothing but such lines, is read.
TEST_F(IniFileTest, OnlyFilesThatCannotBeReadAtAllAreUnreadable) {
    const struct {
        QByteArray bytes;
        bool unreadable;
    } files[] = {
        {QByteArray(inifile::kMaxFileBytes + 1, '\n'), true},
        {"[G]\nk=1\na line without a value\n", false},
        {"[G\nk=1\n", false},
        {"\x01\x02 not a settings file\n\xff\xfe", false},
        {"; only a comment\n\n", false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.bytes.left(40).toStdString());
        std::unique_ptr<IniSettings> ours(inifile::open(file(f.bytes)));
        EXPECT_EQ(inifile::unreadable(ours.get()), f.unreadable);
        EXPECT_EQ(ours->status(), f.unreadable ? QSettings::FormatError : QSettings::NoError);
    }
}

// A settings path that is no regular file is never opened, so nothing
// waits on a FIFO and no device is touched: it reads as missing (and as a
// file that is no settings file when something is there), and a write to it
// is refused with one log line while the values stay in memory. A link to a
// regular file is read and written through: the link stays a link, the file
// it leads to is replaced by a new regular file.
TEST_F(IniFileTest, OnlyRegularFilesAreOpened) {
    using hostile::Kind;
    const QByteArray content = "[G]\nk=v\n";
    const Kind kinds[] = {Kind::Fifo,       Kind::Device,       Kind::Socket,       Kind::Folder,
                          Kind::LinkToFifo, Kind::LinkToDevice, Kind::DanglingLink, Kind::LinkLoop,
                          Kind::TooLarge,   Kind::LinkToRegular};
    for (const Kind kind : kinds) {
        SCOPED_TRACE(hostile::name(kind));
        if (hostile::needsRoot(kind) && ::geteuid() != 0) {
            std::cout << "not checked without root: " << hostile::name(kind) << "\n";
            continue;
        }
        const QString root = m_dir.filePath(QStringLiteral("case%1").arg(int(kind)));
        ASSERT_TRUE(QDir().mkpath(root + "/app") && QDir().mkpath(root + "/elsewhere"));
        const QString path = root + "/app/s.ini";
        const QString target = root + "/elsewhere/s.ini.target";
        QStringList nodes;
        ASSERT_TRUE(hostile::make(kind, path, root + "/elsewhere", content, &nodes));
        const hostile::Picture before = hostile::picture(root);
        hostile::OpenWatch watch;
        for (const QString& node : nodes) ASSERT_TRUE(watch.watch(node));
        // What a write makes of a file over the read limit is shown below.
        const bool write = kind != Kind::TooLarge;

        hostile::FifoGuard guard(nodes, std::chrono::seconds(10));
        std::unique_ptr<IniSettings> settings(inifile::open(path));
        const std::optional<QString> value = inifile::text(settings.get(), QStringLiteral("G/k"));
        const bool unreadable = inifile::unreadable(settings.get());
        for (int n : {7, 8}) {
            if (!write) break;
            settings->setValue(QStringLiteral("G/n"), n);
            settings->sync();
        }
        const QSettings::Status status = settings->status();
        const std::optional<QString> kept = inifile::text(settings.get(), QStringLiteral("G/n"));
        settings.reset();
        EXPECT_TRUE(guard.done()) << "blocked on a FIFO";
        const QStringList opened = watch.opened();
        EXPECT_TRUE(opened.isEmpty()) << "opened " << opened.join(' ').toStdString();

        const bool through = kind == Kind::LinkToRegular;
        EXPECT_EQ(value, through ? std::optional<QString>(QStringLiteral("v")) : std::nullopt);
        EXPECT_EQ(unreadable, !through && kind != Kind::DanglingLink);
        if (write) {
            EXPECT_EQ(kept, QStringLiteral("8")) << "in memory";
            EXPECT_EQ(status, through ? QSettings::NoError : QSettings::AccessError);
            EXPECT_EQ(logLinesNaming(path).size(), through ? 0 : 1)
                << logLinesNaming(path).join('\n').toStdString();
        }
        if (through) {
            EXPECT_TRUE(bytesOf(target).contains("n=8\n")) << bytesOf(target).toStdString();
        }
        const QStringList changed = hostile::changes(
            before, hostile::picture(root), [&](const QString& at, const hostile::Entry* now) {
                return through && at == target && now && now->type == S_IFREG;
            });
        EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
    }
}

// A regular file is written whole: it is replaced by a new file that keeps
// its mode; under a name of a file with other hard links that is a file of
// its own then, and the other names keep the old content; a missing one is
// made. Nothing else is left in the folder.
TEST_F(IniFileTest, RegularFilesAreWrittenWhole) {
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        bool otherName;
    };
    const QString other = m_dir.filePath(QStringLiteral("other-name.ini"));
    const Case cases[] = {
        {"missing", [](const QString&) {}, false},
        {"a file of its own",
         [](const QString& path) {
             ASSERT_TRUE(hostile::writeBytes(path, "[G]\nk=v\n[Old]\nx=1\n"));
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
         },
         false},
        {"a file with another name",
         [&](const QString& path) {
             ASSERT_TRUE(hostile::writeBytes(path, "[G]\nk=v\n[Old]\nx=1\n"));
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
             ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = m_dir.filePath(QStringLiteral("regular%1").arg(&c - cases));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/s.ini";
        ASSERT_NO_FATAL_FAILURE(c.make(path));
        struct stat before {};
        const bool existed = ::stat(QFile::encodeName(path).constData(), &before) == 0;
        {
            std::unique_ptr<IniSettings> settings(inifile::open(path));
            settings->remove(QStringLiteral("Old"));
            settings->setValue(QStringLiteral("G/n"), 3);
            settings->sync();
            EXPECT_EQ(settings->status(), QSettings::NoError);
        }
        EXPECT_EQ(bytesOf(path), existed ? QByteArray("[G]\nk=v\nn=3\n") : QByteArray("[G]\nn=3\n"));
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        if (existed) {
            EXPECT_EQ(after.st_mode & 07777, 0640u);
        }
        if (existed) {
            EXPECT_NE(after.st_ino, before.st_ino) << "a new file in its place";
        }
        if (c.otherName) {
            EXPECT_EQ(bytesOf(other), QByteArray("[G]\nk=v\n[Old]\nx=1\n")) << "the other name keeps it";
        }
        EXPECT_EQ(
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("s.ini")});
    }
}

// A settings file that could not be read (over the read limit) gives none
// of its keys, and is kept beside itself as "<name>.unreadable" when it is
// written, with one line in the log, and the kept-aside notice is told once
// where it lies and why; one copy: an earlier one is replaced. A file with
// lines Qt's reader skips was read, and is not kept.
// The copy is the old file itself under a second name (no room needed), and
// a new file takes its place; through a link the copy goes beside the
// link's name and the new file replaces the target. When the copy's name is
// taken by something else, the file is left as it was.
TEST_F(IniFileTest, AFileThatCouldNotBeReadIsKeptBeforeItIsWritten) {
    struct Case {
        const char* name;
        QByteArray bytes;  // of the file; null: over the read limit
        enum { Own, Link, LinkAcross, HardLink, CopyNameTaken } shape;
        bool kept;
    };
    const Case cases[] = {
        {"over the read limit", QByteArray(), Case::Own, true},
        {"nothing but junk", QByteArray("\x01\x02 not a settings file\n\xff\xfe"), Case::Own, false},
        {"one line that is no key", "[G]\nk=v\nGATE_SEL 2\n", Case::Own, false},
        {"over the limit through a link", QByteArray(), Case::Link, true},
        {"over the limit through a link to another file system", QByteArray(), Case::LinkAcross, true},
        {"over the limit with another name", QByteArray(), Case::HardLink, true},
        {"over the limit, the copy's name a folder", QByteArray(), Case::CopyNameTaken, false},
        {"a settings file", "[G]\nk=v\n", Case::Own, false},
    };
    struct Told {
        QString path, keptAs, reason;
        bool operator==(const Told& o) const {
            return path == o.path && keptAs == o.keptAs && reason == o.reason;
        }
    };
    std::vector<Told> told;
    inifile::setKeptAsideNotice([&told](const QString& path, const QString& keptAs, const QString& reason) {
        told.push_back({path, keptAs, reason});
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = m_dir.filePath(QStringLiteral("kept%1").arg(&c - cases));
        ASSERT_TRUE(QDir().mkpath(folder + "/elsewhere"));
        // The link's target on a file system of its own: no second name of
        // it can go beside the link, a copy does.
        std::unique_ptr<SmallVolume> volume;
        if (c.shape == Case::LinkAcross) {
            volume = std::make_unique<SmallVolume>(folder + "/elsewhere", "40m");
            if (!volume->mounted()) {
                std::cout << "not checked, no tmpfs could be mounted: " << volume->why().toStdString()
                          << "\n";
                continue;
            }
        }
        const bool link = c.shape == Case::Link || c.shape == Case::LinkAcross;
        const QString path = folder + "/s.ini";
        const QString file = link ? folder + "/elsewhere/target.ini" : path;
        const QString copy = path + ".unreadable";
        QByteArray original = c.bytes;
        if (original.isNull()) original = "[G]\nk=v\n" + QByteArray(int(inifile::kMaxFileBytes), '\n');
        ASSERT_TRUE(hostile::writeBytes(file, original));
        // An earlier copy, replaced; or the copy's name taken.
        ASSERT_TRUE(hostile::writeBytes(copy, "an earlier copy"));
        if (c.shape == Case::CopyNameTaken) {
            ASSERT_TRUE(QFile::remove(copy) && QDir().mkpath(copy));
        }
        if (link) {
            ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(path).constData()), 0);
        }
        if (c.shape == Case::HardLink) {
            ASSERT_EQ(::link(QFile::encodeName(file).constData(),
                             QFile::encodeName(folder + "/elsewhere/other.ini").constData()),
                      0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
        told.clear();

        for (int n : {1, 2}) {
            std::unique_ptr<IniSettings> settings(inifile::open(path));
            settings->setValue(QStringLiteral("G/n"), n);
            settings->sync();
            EXPECT_EQ(settings->status(),
                      c.shape == Case::CopyNameTaken ? QSettings::AccessError : QSettings::NoError);
            EXPECT_EQ(inifile::text(settings.get(), QStringLiteral("G/n")), QString::number(n));
        }
        const QStringList log = logLinesNaming(path);
        EXPECT_EQ(log.size(), c.kept || c.shape == Case::CopyNameTaken ? 1 : 0)
            << log.join('\n').toStdString();
        QCoreApplication::processEvents();  // (the notice is told on the event loop)
        const std::vector<Told> once = {
            {path, copy, QStringLiteral("larger than %1 bytes").arg(inifile::kMaxFileBytes)}};
        EXPECT_TRUE(told == (c.kept ? once : std::vector<Told>{})) << told.size();
        if (c.kept) {
            EXPECT_TRUE(bytesOf(copy) == original) << "the copy holds the file as it was";
            EXPECT_TRUE(log.value(0).contains(copy)) << log.value(0).toStdString();
            std::unique_ptr<IniSettings> again(inifile::open(path));
            EXPECT_FALSE(inifile::unreadable(again.get()));
            EXPECT_EQ(inifile::text(again.get(), QStringLiteral("G/n")), QStringLiteral("2"));
            // Nothing of the file that could not be read: the settings
            // started from their defaults.
            EXPECT_EQ(inifile::text(again.get(), QStringLiteral("G/k")), std::nullopt);
        } else if (c.shape == Case::CopyNameTaken) {
            EXPECT_TRUE(bytesOf(file) == original) << "left as it was";
            EXPECT_TRUE(QFileInfo(copy).isDir());
        } else {
            EXPECT_EQ(bytesOf(copy), QByteArray("an earlier copy"));
            // What it held was read: its keys stay beside the change.
            std::unique_ptr<IniSettings> again(inifile::open(path));
            EXPECT_EQ(inifile::text(again.get(), QStringLiteral("G/k")),
                      original.contains("k=v") ? std::optional<QString>(QStringLiteral("v")) : std::nullopt);
        }
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        if (c.kept) {
            struct stat kept {};
            ASSERT_EQ(::lstat(QFile::encodeName(copy).constData(), &kept), 0);
            if (c.shape != Case::LinkAcross) {
                EXPECT_EQ(kept.st_ino, before.st_ino) << "the old file itself is the copy";
            }
            EXPECT_NE(after.st_ino, before.st_ino) << "a new file in its place";
        } else if (c.shape == Case::CopyNameTaken) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "left as it was";
        }
        if (c.shape == Case::HardLink) {
            EXPECT_TRUE(bytesOf(folder + "/elsewhere/other.ini") == original) << "the other name keeps it";
        }
        if (link) {
            EXPECT_TRUE(QFileInfo(path).isSymLink());
        }
        // Nothing but the files is left beside them.
        EXPECT_EQ(
            QDir(QFileInfo(file).path()).entryList({QStringLiteral("*.??????")}, QDir::Files | QDir::Hidden),
            QStringList());
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.??????")}, QDir::Files | QDir::Hidden),
                  QStringList());
    }
    inifile::setKeptAsideNotice({});
}

// What was written into the file beside the program after a settings object
// read it stays when that object writes: only the keys set or removed
// through it change, as Qt does with a file changed on disk.
TEST_F(IniFileTest, ChangesMadeBesideTheProgramStayWhenItWrites) {
    const QString path = file("[G]\nkept=1\nedited=1\nremoved=1\nmine=1\n");
    std::unique_ptr<IniSettings> settings(inifile::open(path));
    ASSERT_EQ(inifile::text(settings.get(), QStringLiteral("G/kept")), QStringLiteral("1"));
    ASSERT_TRUE(hostile::writeBytes(path, "[G]\nkept=1\nedited=2\nremoved=1\nmine=1\n[Other]\nadded=3\n"));
    settings->setValue(QStringLiteral("G/mine"), 2);
    settings->remove(QStringLiteral("G/removed"));
    settings->sync();
    EXPECT_EQ(bytesOf(path).toStdString(), "[G]\nedited=2\nkept=1\nmine=2\n\n[Other]\nadded=3\n");
    // And a write after that one keeps them too.
    settings->setValue(QStringLiteral("G/mine"), 3);
    settings->sync();
    EXPECT_EQ(bytesOf(path).toStdString(), "[G]\nedited=2\nkept=1\nmine=3\n\n[Other]\nadded=3\n");
}

// Every value the program writes, in the text form Qt reads back as the
// same value; no serialized form.
TEST_F(IniFileTest, WrittenValuesAreQtsPlainTextForms) {
    struct Case {
        const char* key;
        QVariant value;
        QByteArray line;    // as written
        QVariant readByQt;  // what Qt's reader answers
    };
    const Case cases[] = {
        {"G/int", 42, "int=42", QStringLiteral("42")},
        {"G/negative", -7, "negative=-7", QStringLiteral("-7")},
        {"G/big", qulonglong(18446744073709551615ull), "big=18446744073709551615",
         QStringLiteral("18446744073709551615")},
        {"G/double", 2.5, "double=2.5", QStringLiteral("2.5")},
        {"G/million", 1e6, "million=1000000", QStringLiteral("1000000")},  // Qt writes "1e+06"
        {"G/huge", 1e33, "huge=1e+33", QStringLiteral("1e+33")},
        {"G/floatMillion", 1e6f, "floatMillion=1000000", QStringLiteral("1000000")},
        {"G/float", 0.1f, "float=0.1", QStringLiteral("0.1")},
        {"G/floatBig", 604080.0f, "floatBig=604080", QStringLiteral("604080")},
        {"G/bool", true, "bool=true", QStringLiteral("true")},
        {"G/text", QStringLiteral("D:/pelorin"), "text=D:/pelorin", QStringLiteral("D:/pelorin")},
        {"G/chinese", QStringLiteral("D:/数据"), "chinese=D:/\\x6570\\x636e", QStringLiteral("D:/数据")},
        {"G/at", QStringLiteral("@Variant(x)"), "at=@@Variant(x)", QStringLiteral("@Variant(x)")},
        {"G/special", QStringLiteral("a,b;c=d"), "special=\"a,b;c=d\"", QStringLiteral("a,b;c=d")},
        {"G/blank", QStringLiteral(" lead"), "blank=\" lead\"", QStringLiteral(" lead")},
        {"G/controls",
         QStringLiteral("a\tb\nc\"d\\e\x01"
                        "f"),
         "controls=a\\tb\\nc\\\"d\\\\e\\x1\\x66",
         QStringLiteral("a\tb\nc\"d\\e\x01"
                        "f")},
        {"G/empty", QString(), "empty=", QString()},
        {"G/none", QVariantList{}, "none=@Invalid()", QVariant()},
        {"G/one", QVariantList{4}, "one=4", QStringLiteral("4")},
        {"G/three", QVariantList{0, 2, 7}, "three=0, 2, 7", QStringList{"0", "2", "7"}},
        {"G/sub/key", 5, "sub\\key=5", QStringLiteral("5")},
        {"Grp Name/key with space", 6, "key%20with%20space=6", QStringLiteral("6")},
        {"General/x", 1, "x=1", QStringLiteral("1")},
    };
    const QString path = m_dir.filePath(QStringLiteral("written.ini"));
    {
        std::unique_ptr<IniSettings> ours(inifile::open(path));
        for (const Case& c : cases) ours->setValue(QLatin1String(c.key), c.value);
        // Read back in the same process, as the text the file holds.
        for (const Case& c : cases) {
            if (c.value.userType() == QMetaType::QVariantList) continue;
            EXPECT_EQ(inifile::text(ours.get(), QLatin1String(c.key)), c.readByQt.toString()) << c.key;
        }
        ours->sync();
        EXPECT_EQ(ours->status(), QSettings::NoError);
    }
    const QByteArray written = bytesOf(path);
    EXPECT_FALSE(written.contains("=@Variant")) << written.toStdString();
    const QList<QByteArray> lines = written.split('\n');
    EXPECT_TRUE(lines.contains("[Grp%20Name]"));
    EXPECT_TRUE(lines.contains("[%General]"));
    QSettings qt(file(written), QSettings::IniFormat);
    std::unique_ptr<IniSettings> again(inifile::open(file(written)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_TRUE(lines.contains(c.line)) << written.toStdString();
        EXPECT_EQ(qt.value(QLatin1String(c.key)), c.readByQt);
        if (c.readByQt.userType() == QMetaType::QString) {
            EXPECT_EQ(inifile::text(again.get(), QLatin1String(c.key)), c.readByQt.toString());
        }
    }
    EXPECT_EQ(inifile::list(again.get(), QStringLiteral("G/three")), (QStringList{"0", "2", "7"}));
    EXPECT_EQ(inifile::list(again.get(), QStringLiteral("G/one")), QStringList{"4"});
    EXPECT_EQ(inifile::list(again.get(), QStringLiteral("G/none")), QStringList());
}

// A value the reader does not use, and a line it cannot read, are kept as
// they were when the file is written again.
TEST_F(IniFileTest, WhatCannotBeUsedIsWrittenBackUnchanged) {
    const QByteArray hostile = R"(@Variant(\0\0\0\v\x7f\xff\xff\xff))";
    const QString path = file("[T1_PATH]\nPATH=" + hostile + "\n[Odd]\nkey=\"a\nb\" , c\n");
    {
        std::unique_ptr<IniSettings> ours(inifile::open(path));
        ours->setValue(QStringLiteral("CO_PATH/PATH"), QStringLiteral("/data"));
    }
    const QByteArray written = bytesOf(path);
    EXPECT_TRUE(written.contains("PATH=" + hostile + "\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("key=\"a\nb\" , c\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("[CO_PATH]\nPATH=/data\n")) << written.toStdString();
}

// A value whose open quote or final backslash runs to the end of the file
// keeps what Qt reads of it, and takes in none of the lines written after
// it when the file is written again (groups are written in order of name).
TEST_F(IniFileTest, AValueOpenToTheEndOfTheFileStaysOnItsLine) {
    const QByteArray endings[] = {"\"open quote\nstill=quoted\n", "ends in \\"};
    for (const QByteArray& ending : endings) {
        SCOPED_TRACE(ending.toStdString());
        const QString path = file("[B]\nb=1\n[A]\na=" + ending);
        std::optional<QString> before;
        {
            std::unique_ptr<IniSettings> ours(inifile::open(path));
            before = inifile::text(ours.get(), QStringLiteral("A/a"));
            ours->setValue(QStringLiteral("C/c"), 3);
        }
        const QString written = file(bytesOf(path));
        std::unique_ptr<IniSettings> again(inifile::open(written));
        EXPECT_EQ(inifile::text(again.get(), QStringLiteral("A/a")), before);
        EXPECT_EQ(inifile::text(again.get(), QStringLiteral("B/b")), QStringLiteral("1"));
        EXPECT_EQ(inifile::text(again.get(), QStringLiteral("C/c")), QStringLiteral("3"));
    }
}

}  // namespace
