// The instrument's own file "<serial>.ini" as people and other editors leave
// it, read by the window as Qt's reader reads it: with a "#" note, a stray
// line, a group's name without its "]", or the UTF-8 byte-order mark and
// Chinese folders, every folder (and the auto-recover entry) shows what
// Qt reads, after a change made in the window and at a second start too;
// the file written is what Qt reads as before but for the key changed, and
// keeps its mark. Only a file that cannot be read at all is kept aside, and
// the window says so once.
#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>

#include "SettingsWindow.h"
#include "app/core/IniFile.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/tttr/TTTRStartWndForm.h"

namespace {

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

const QByteArray kMark = "\xef\xbb\xbf";

const char* const kFolderKeys[] = {"T1_PATH/PATH", "CO_PATH/PATH", "TTTR_PATH/PATH", "ITTR_PATH/PATH"};

class SettingsRead : public Settings {
protected:
    // What Qt's reader reads of the bytes: every key and its text (from a
    // path of its own: Qt keeps what it read of a path).
    QMap<QString, QString> qtRead(const QByteArray& bytes) {
        const QString path = scratch.filePath(QStringLiteral("qt%1.ini").arg(next++));
        EXPECT_TRUE(writeBytes(path, bytes));
        QSettings qt(path, QSettings::IniFormat);
        QMap<QString, QString> out;
        for (const QString& key : qt.allKeys()) out.insert(key, qt.value(key).toString());
        return out;
    }
    // The folders the windows show (T1, coincidence, TTTR, ITTR), by the
    // keys they are kept under, and the auto-recover entry's state.
    QMap<QString, QString> shown() const {
        return {{QLatin1String(kFolderKeys[0]), ui()->lineEditSavePath->text()},
                {QLatin1String(kFolderKeys[1]), ui()->lineEditSavePathCo->text()},
                {QLatin1String(kFolderKeys[2]),
                 look::page<TTTRStartWnd>(window)->form()->lineEditSavePath->text()},
                {QLatin1String(kFolderKeys[3]),
                 window->findChild<ITTRModeWnd*>()->form()->lineEditSavePath->text()},
                {QStringLiteral("AUTORECOVER/AUTO"), paramAction(QStringLiteral("自动恢复"))->isChecked()
                                                         ? QStringLiteral("1")
                                                         : QStringLiteral("0")}};
    }
    // A start of the program after the file was written by another: the
    // file is read again from the disk, as a new process reads it (its
    // times moved on).
    void startAgainAfterAnotherProgram(const QString& path) {
        close();
        static long second = std::time(nullptr) + 1000;
        const struct timespec times[2] = {{++second, 0}, {second, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        open({0x5040});
    }

    QTemporaryDir scratch;
    int next = 0;
};

TEST_F(SettingsRead, TheInstrumentsFileIsReadAsQtReadsIt) {
    const QByteArray data = QFile::encodeName(app.path() + "/data");
    const QByteArray chinese = data + "/\xe4\xb8\xad\xe6\x96\x87\xe6\x95\xb0\xe6\x8d\xae";  // .../中文数据
    const auto folders = [](const QByteArray& base) {
        return "[T1_PATH]\nPATH=" + base + "/t1\n[CO_PATH]\nPATH=" + base + "/co\n[TTTR_PATH]\nPATH=" + base +
               "/tttr\n[ITTR_PATH]\nPATH=" + base + "/ittr\n[AUTORECOVER]\nAUTO=0\n";
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"a # line", "# my settings\n" + folders(data).replace("[CO_PATH]\n", "[CO_PATH]\n# for the lab\n")},
        {"a stray line", folders(data).replace("[ITTR_PATH]\n", "[ITTR_PATH]\nnote without a value\n")},
        {"a group without ]", folders(data).replace("[CO_PATH]", "[CO_PATH")},
        {"the mark and Chinese folders", kMark + folders(chinese)},
        {"the mark, Chinese folders and every line Qt skips",
         kMark + "# my settings\n" +
             folders(chinese).replace("[CO_PATH]", "[CO_PATH").replace("AUTO=0\n", "AUTO=0\nstray\n")},
    };
    const QString path = app.path() + "/4242.ini";
    const QString chosen = QStringLiteral("%1/选的/tttr").arg(app.path());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeBytes(path, row.bytes));
        const QMap<QString, QString> before = qtRead(row.bytes);
        for (const char* key : kFolderKeys) ASSERT_FALSE(before.value(QLatin1String(key)).isEmpty()) << key;
        ScopedPrompter prompts;
        open({0x5040});
        EXPECT_EQ(shown(), before);

        // A folder chosen in the window is written into the file.
        prompts.prompter.folderAnswer = chosen;
        look::page<TTTRStartWnd>(window)->form()->pushButtonSave->click();
        ASSERT_TRUE(spinUntil([] { return inifile::writesDone(); }, 30000));
        QMap<QString, QString> expected = before;
        expected.insert(QStringLiteral("TTTR_PATH/PATH"), chosen);
        ASSERT_NO_FATAL_FAILURE(startAgainAfterAnotherProgram(path));
        EXPECT_EQ(shown(), expected);
        close();

        const QByteArray written = bytesOf(path);
        EXPECT_EQ(qtRead(written), expected) << written.toStdString();
        EXPECT_EQ(written.startsWith(kMark), row.bytes.startsWith(kMark)) << "the mark kept";
        EXPECT_FALSE(QFileInfo::exists(path + ".unreadable"));
        const auto boxes = prompts.prompter.boxes;
        EXPECT_EQ(
            std::count_if(boxes.begin(), boxes.end(), [](const auto& b) { return b.kind == "warning"; }), 0);
        ASSERT_TRUE(QFile::remove(path));
    }
}

// A file over the read limit cannot be read: the windows show their
// defaults, the file is kept aside as "<name>.unreadable" when the window
// writes its own, and the window says so once, with where it lies, however
// often it writes the file after.
TEST_F(SettingsRead, AFileThatCannotBeReadIsKeptAsideAndSaidOnce) {
    const QString path = app.path() + "/4242.ini";
    QByteArray tooLarge = "[T1_PATH]\nPATH=/data/t1\n[PADDING]\n";
    while (tooLarge.size() <= inifile::kMaxFileBytes) tooLarge += "KEY=" + QByteArray(1000, 'x') + "\n";
    ASSERT_TRUE(writeBytes(path, tooLarge));
    ScopedPrompter prompts;
    open({0x5040});
    EXPECT_EQ(ui()->lineEditSavePath->text(), home.path() + "/pelorin");
    for (const QString& folder : {app.path() + "/first", app.path() + "/second"}) {
        prompts.prompter.folderAnswer = folder;
        look::page<TTTRStartWnd>(window)->form()->pushButtonSave->click();
        ASSERT_TRUE(spinUntil([] { return inifile::writesDone(); }, 30000));
        plrn::test::spinFor(50);  // (the window is told on its event loop)
    }
    close();
    const QString said =
        QStringLiteral("配置文件无法读取: %1 (larger than %2 bytes), 已另存为: %1.unreadable")
            .arg(path)
            .arg(inifile::kMaxFileBytes);
    QStringList warnings;
    for (const auto& box : prompts.prompter.boxes)
        if (box.kind == QStringLiteral("warning")) warnings << box.text;
    EXPECT_EQ(warnings, QStringList{said});
    EXPECT_TRUE(bytesOf(path + ".unreadable") == tooLarge);
    EXPECT_TRUE(bytesOf(path).contains("[TTTR_PATH]\nPATH=" + QFile::encodeName(app.path()) + "/second\n"));
}

}  // namespace
