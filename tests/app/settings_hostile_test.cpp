// Settings files that are hostile to the main window: files that cannot be
// written or read, configurations that are no configuration or hold values
// in serialized forms, and settings paths that are no regular files.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <iostream>

#include "HostilePaths.h"
#include "SettingsWindow.h"

namespace hostile = plrn::test::hostile;

using plrn::test::spinFor;

namespace {

TEST_F(Settings, FilesThatCannotBeWrittenOrReadAreReported) {
    open({0x5040});
    // A folder where the file would go.
    ASSERT_TRUE(QDir(app.path()).mkdir("blocked.ini"));
    {
        ScopedPrompter prompts;
        prompts.prompter.textAnswer = "blocked";
        trigger(QStringLiteral("保存配置"));
        ASSERT_EQ(prompts.prompter.boxes.size(), 2u);
        EXPECT_EQ(prompts.prompter.boxes[1].kind, QStringLiteral("warning"));
        // The file and the reason, in the box and in the log.
        EXPECT_EQ(prompts.prompter.boxes[1].text,
                  QStringLiteral("配置文件无法写入: ") + app.path() + "/blocked.ini (it is a folder)");
        QFile log(app.path() + "/log.txt");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains(QFile::encodeName(app.path()) +
                                           "/blocked.ini not written: it is a folder"));
    }
    for (const QString& file : {app.path() + "/blocked.ini", app.path() + "/missing.ini"}) {
        load(file);
        ASSERT_EQ(warnings.size(), 1) << file.toStdString();
        EXPECT_TRUE(warnings[0].contains(file));
        EXPECT_EQ(fake.count("SetStopDelay"), 0) << "nothing applied";
    }
    // Cancelled dialogs do nothing.
    {
        ScopedPrompter prompts;
        trigger(QStringLiteral("保存配置"));
        trigger(QStringLiteral("加载配置"));
        EXPECT_EQ(prompts.prompter.boxes.size(), 2u);
    }
    EXPECT_EQ(QDir(app.path()).entryList(QStringList{"DevConfig_*"}, QDir::Files).size(), 0);
}

// What a load finds in a file it refuses or reads: a file that is no
// configuration (none of its groups, too large, a folder) is refused with
// the box and stays as it was; in one that is, a line Qt's reader skips is
// skipped, and a value in a serialized form reads as missing, whatever it
// claims to hold.
TEST_F(Settings, HostileConfigurationsAreRefusedOrReadAsMissing) {
    // Serialized values as Qt's INI writer escapes them, each with a count
    // or length its bytes do not hold.
    const QByteArray hugeList = R"(@Variant(\0\0\0\v\x7f\xff\xff\xff))";
    const QByteArray hugeText = R"(@Variant(\0\0\0\n\x7f\xff\xff\xfe))";
    const QByteArray hugeBytes = R"(@Variant(\0\0\0\f\x7f\xff\xff\xfe))";
    auto randomBytes = [](int size) {
        QRandomGenerator random(11);
        QByteArray bytes(size, '\0');
        for (char& b : bytes) b = char(random.bounded(256));
        return bytes;
    };
    auto hundredMegabytes = [] {
        QByteArray bytes = "[LeftParam]\nTAB_INDEX=1\n[Padding]\n";
        const QByteArray line = "KEY=" + QByteArray(1000, 'x') + "\n";
        while (bytes.size() < 100 * 1024 * 1024) bytes += line;
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray bytes;  // the file's contents; null: a folder of that name
        bool refused;
        std::function<void()> check;  // of a file read
    };
    Ui::MainPageWnd* f = nullptr;
    const Case cases[] = {
        {"huge lists",
         "[LeftParam]\nTAB_INDEX=1\nBIN_NUM=" + hugeList +
             "\nT1_TOTAL_TIME=7\n[CoParam]\nCO_STRATEGY_NUM=2\n"
             "[CoStrategy]\nSTRATEGY_1=0, 2\nSTRATEGY_2=" +
             hugeList + "\n",
         false,
         [&] {
             EXPECT_EQ(f->spinBoxTotalBin->value(), 65536) << "as a missing value";
             EXPECT_EQ(f->lineEditStopTime->value(), 7);
             const QMap<int, QVector<int>> strategies = savedStrategies();
             EXPECT_EQ(strategies.value(1), (QVector<int>{0, 2}));
             EXPECT_EQ(strategies.value(2), QVector<int>{});
             EXPECT_TRUE(strategies.contains(2)) << "an entry for each strategy read";
         }},
        {"other serialized values",
         "[LeftParam]\nT1_TOTAL_TIME=" + hugeText + "\nT1_SAVE_PATH=" + hugeBytes +
             "\nT1_MAX_VALUE=@ByteArray(9)\nT1_AUTO_LOOP=@Variant(\\0\\0\\0\\x1\\x1)\nGATE_SEL=@Invalid()\n"
             "[CoParam]\nCO_SAVE_PATH=@String(/tmp)\nCO_WINDOW_WIDTH=@Rect(1 2 3 4)\n",
         false,
         [&] {
             EXPECT_DOUBLE_EQ(f->lineEditStopTime->value(), 0.1) << "the least time, as for a missing one";
             EXPECT_EQ(f->lineEditSavePath->text(), QString());
             EXPECT_EQ(f->lineEditMaxCounter->value(), f->lineEditMaxCounter->minimum());
             EXPECT_FALSE(f->checkBoxAutoTask->isChecked());
             EXPECT_EQ(f->comboBoxGateCtrl->currentIndex(), 0);
             EXPECT_EQ(f->lineEditSavePathCo->text(), QString());
             EXPECT_EQ(f->spinBoxCoWinWidth->value(), 0);
         }},
        {"the device-parameter groups alone", "[START_THRESHOLD]\nTHRESHOLD=480\n", false,
         [&] { EXPECT_EQ(fake.count("SetStartThreshold"), 2) << "the load, then the parameter button"; }},
        {"random bytes", randomBytes(4096), true, {}},
        {"empty", QByteArray(""), true, {}},
        {"groups of another program", "[Window]\nGeometry=1\n", true, {}},
        {"a line that is no key",
         "[LeftParam]\n# a note\nTAB_INDEX=1\nGATE_SEL 2\nT1_TOTAL_TIME=9\n[CoParam\nCO_WINDOW_WIDTH=30\n",
         false,
         [&] {
             EXPECT_EQ(f->lineEditStopTime->value(), 9);
             EXPECT_EQ(f->comboBoxGateCtrl->currentIndex(), 0) << "as a missing value";
             EXPECT_EQ(f->spinBoxCoWinWidth->value(), 30) << "the group named without its ]";
         }},
        {"not a number",
         "[LeftParam]\nT1_X_NUM=true\nT1_X_MAX=nan\nT1_X_MIN=inf\nT1_LOOP_TIME=-inf\nCH1_DELAY=nan\n"
         "[CoParam]\nCO_TOTAL_TIMES=nan\nCO_SYNC_FREQ=inf\n",
         false,
         [&] {
             for (QDoubleSpinBox* box :
                  {static_cast<QDoubleSpinBox*>(f->spinBoxXMax), static_cast<QDoubleSpinBox*>(f->spinBoxXMin),
                   static_cast<QDoubleSpinBox*>(f->doubleSpinBoxInterval),
                   static_cast<QDoubleSpinBox*>(f->delaySpinBoxes[0]),
                   static_cast<QDoubleSpinBox*>(f->spinBoxTotalTimeCo),
                   static_cast<QDoubleSpinBox*>(f->spinBoxCoFreq)})
                 EXPECT_TRUE(std::isfinite(box->value())) << box->objectName().toStdString();
         }},
        {"100 MB of keys", hundredMegabytes(), true, {}},
        {"a folder", QByteArray(), true, {}},
    };
    open({0x5040});
    f = ui();
    // A file of its own per case: a file loaded is the device-parameter
    // window's working file from then on.
    QString path;
    auto fingerprint = [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return QByteArray("no file");
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&file);
        return hash.result() + QByteArray::number(QFileInfo(path).lastModified().toMSecsSinceEpoch());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        path = app.path() + "/hostile" + QString::number(&c - cases) + ".ini";
        if (c.bytes.isNull()) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        }
        const QByteArray before = fingerprint();
        load(path);
        if (c.refused) {
            EXPECT_EQ(warnings, QStringList{QStringLiteral("配置文件无法读取: ") + path});
            for (const std::string& call : fake.calls())
                EXPECT_NE(call.rfind("Set", 0), 0u) << "applied: " << call;
            spinFor(50);  // the settings objects write on the event loop
            EXPECT_EQ(fingerprint(), before) << "the file was changed";
        } else {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
            c.check();
        }
    }
}

// Settings paths that are no regular files, at start (the instrument's file
// and the device-parameter working file) and through 加载配置: the window
// comes up and the load is refused without waiting on any of them (a guard
// would have to set a FIFO's opener free), none of them is opened, and
// afterwards every file and link target outside the program's own files
// is as it was: bytes, type and inode. A link to a regular file is read and
// written through (the link stays, a new file replaces the target); a file
// over the read limit is kept as "<name>.unreadable", the same file, when
// the program writes its own.
TEST_F(Settings, PathsThatAreNoRegularFilesAreLeftAlone) {
    using hostile::Kind;
    // (Sockets, links to FIFOs and loops of links: IniFileTest.)
    const Kind kinds[] = {Kind::Fifo,         Kind::Device, Kind::LinkToRegular, Kind::LinkToDevice,
                          Kind::DanglingLink, Kind::Folder, Kind::TooLarge};
    QTemporaryDir cases;
    ASSERT_TRUE(cases.isValid());
    for (const Kind kind : kinds) {
        SCOPED_TRACE(hostile::name(kind));
        if (hostile::needsRoot(kind) && ::geteuid() != 0) {
            std::cout << "not checked without root: " << hostile::name(kind) << "\n";
            continue;
        }
        const QString root = cases.filePath(QString::number(int(kind)));
        const QString folder = root + "/app";
        const QString elsewhere = root + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
        const QString device = folder + "/4242.ini";
        const QString autoSave = folder + "/AutoSave.ini";
        const QString config = folder + "/config.ini";
        const QString t1 = root + "/t1";
        QStringList nodes;
        ASSERT_TRUE(hostile::make(kind, device, elsewhere, "[T1_PATH]\nPATH=" + t1.toUtf8() + "\n", &nodes));
        ASSERT_TRUE(hostile::make(kind, autoSave, elsewhere, "[START_THRESHOLD]\nTHRESHOLD=321\n", &nodes));
        ASSERT_TRUE(hostile::make(kind, config, elsewhere, "[LeftParam]\nT1_TOTAL_TIME=7\n", &nodes));
        const hostile::Picture before = hostile::picture(root);
        hostile::OpenWatch watch;
        for (const QString& node : nodes) ASSERT_TRUE(watch.watch(node));
        env->set(kAppFolderVariable, QFile::encodeName(folder));

        QString shownFolder;
        double stopTime = 0;
        std::vector<RecordingPrompter::Box> boxes;
        {
            // Generous: it only has to tell a wait from none.
            hostile::FifoGuard guard(nodes, std::chrono::seconds(20));
            open({0x5040});
            shownFolder = ui()->lineEditSavePath->text();
            ui()->lineEditStopTime->setValue(1);
            ScopedPrompter prompts;
            prompts.prompter.fileAnswer = config;
            trigger(QStringLiteral("加载配置"));
            boxes = prompts.prompter.boxes;
            stopTime = ui()->lineEditStopTime->value();
            close();  // every settings object writes what it holds
            EXPECT_TRUE(guard.done()) << "waited on a FIFO";
        }
        const QStringList opened = watch.opened();
        EXPECT_TRUE(opened.isEmpty()) << "opened: " << opened.join(' ').toStdString();

        const bool through = kind == Kind::LinkToRegular;
        EXPECT_EQ(shownFolder, through ? t1 : home.path() + "/pelorin") << "the window came up";
        ASSERT_GE(boxes.size(), 1u);
        if (through) {
            EXPECT_EQ(boxes.size(), 1u) << "the configuration was loaded";
            EXPECT_EQ(stopTime, 7);
        } else {
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].text, QStringLiteral("配置文件无法读取: ") + config);
            EXPECT_EQ(stopTime, 1) << "nothing of it applied";
        }
        // The instrument's file is written at start (the save folders): a
        // refused write says so in the program's log.
        QFile log(folder + "/log.txt");
        const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        const bool refused = !through && kind != Kind::TooLarge;
        EXPECT_EQ(logged.contains(QFile::encodeName(device) + " not written"), refused)
            << logged.toStdString();

        const hostile::Picture after = hostile::picture(root);
        if (kind == Kind::TooLarge) {
            const QString kept = device + ".unreadable";
            EXPECT_TRUE(after.value(kept) == before.value(device)) << "kept as it was, the same file";
            EXPECT_TRUE(logged.contains(QFile::encodeName(kept))) << logged.toStdString();
        }
        const QStringList changed =
            hostile::changes(before, after, [&](const QString& at, const hostile::Entry* now) {
                const bool regular = now && now->type == S_IFREG;
                if (regular && at.startsWith(folder + "/") && !before.contains(at)) return true;  // its own
                if (at.startsWith(folder + "/.pelorin-settings")) return true;  // its private place
                if (through) return regular && at.startsWith(elsewhere + "/");
                return kind == Kind::TooLarge && regular && (at == device || at == autoSave);
            });
        EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
    }
}

}  // namespace
