// Settings readers, text and mask helpers, progress percentages, the device
// record with its reader thread, the export table's coverage, the program's
// log, and the thread of the windows' library calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDialog>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "AppTestSupport.h"
#include "FakeKvtm.h"
#include "HostilePaths.h"
#include "app/core/AppLog.h"
#include "app/core/AppServices.h"
#include "app/core/DevInfo.h"
#include "app/core/DeviceCalls.h"
#include "app/core/IniFile.h"
#include "app/core/KvtmApi.h"
#include "app/core/Progress.h"
#include "app/core/SettingsHelpers.h"
#include "app/core/SyncPeriod.h"

namespace hostile = plrn::test::hostile;

using plrn::test::FakeKvtm;
using plrn::test::QtMessageCatcher;
using plrn::test::RecordingPrompter;

namespace {

// The program's log.txt gets its line when it is, or a link leads to, a
// regular file, and is made when missing; anything else at its place (a
// FIFO, a device, a folder, links to those or to nothing) is never opened
// and stays as it was: a line to the log never waits.
TEST(ProgramLog, ALineGoesOnlyToARegularFile) {
    using hostile::Kind;
    // Eight kinds of node are tried at the log's place. The loop below also makes one extra first
    // pass in which log.txt does not exist yet, giving nine passes in all.
    const Kind kinds[] = {Kind::Fifo,         Kind::Device,   Kind::Folder,       Kind::LinkToFifo,
                          Kind::LinkToDevice, Kind::LinkLoop, Kind::DanglingLink, Kind::LinkToRegular};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray savedFolder = qgetenv(kAppFolderVariable);
    // When k is -1 the pass is the missing-file case. Adding one to k names the roots case0 to
    // case8, so each pass works in a folder of its own and no node left by one kind can affect the
    // next.
    for (int k = -1; k < int(std::size(kinds)); ++k) {
        const bool missing = k < 0;  // first: no file yet
        const Kind kind = missing ? Kind::LinkToRegular : kinds[k];
        SCOPED_TRACE(missing ? "missing" : hostile::name(kind));
        // Kinds that hostile::needsRoot reports are skipped unless the effective user id is 0.
        if (!missing && hostile::needsRoot(kind) && ::geteuid() != 0) continue;
        const QString root = dir.filePath(QStringLiteral("case%1").arg(k + 1));
        ASSERT_TRUE(QDir().mkpath(root + "/app") && QDir().mkpath(root + "/elsewhere"));
        const QString log = root + "/app/log.txt";
        const QString target = root + "/elsewhere/log.txt.target";
        QStringList nodes;
        if (!missing) {
            // hostile::make puts a node of this kind at log.txt. It may use the elsewhere folder
            // and the text "earlier\n". The paths it lists in nodes are then watched for opens and
            // handed to the FIFO guard.
            ASSERT_TRUE(hostile::make(kind, log, root + "/elsewhere", "earlier\n", &nodes));
        }
        // This snapshot of the whole case folder is compared after the append. Any difference not
        // allowed by the filter at the changes call fails the pass.
        const hostile::Picture before = hostile::picture(root);
        hostile::OpenWatch watch;
        for (const QString& node : nodes) ASSERT_TRUE(watch.watch(node));
        // Pointing the folder variable at root/app makes appendAppLog aim at root/app/log.txt. The
        // saved value is put back right after the append, before any assertion can end the pass.
        qputenv(kAppFolderVariable, QFile::encodeName(root + "/app"));
        {
            // The guard's scope holds the append. done() must be true, meaning appendAppLog
            // returned rather than blocking on one of the listed nodes.
            hostile::FifoGuard guard(nodes, std::chrono::seconds(10));
            appendAppLog(QStringLiteral("a line"));
            EXPECT_TRUE(guard.done()) << "blocked on a FIFO";
        }
        qputenv(kAppFolderVariable, savedFolder);
        const QStringList opened = watch.opened();
        // No watched node may have been opened, even in the passes where the log is written.
        EXPECT_TRUE(opened.isEmpty()) << opened.join(' ').toStdString();
        // Only two passes expect a line. With no file, log.txt itself is created. With a link to a
        // regular file, the line lands in the link's target under elsewhere.
        const bool written = missing || kind == Kind::LinkToRegular;
        const QString file = missing ? log : target;
        if (written) {
            QFile in(file);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            const QByteArray bytes = in.readAll();
            // For the missing file the empty prefix always matches. For the link, "earlier\n" must
            // still lead, so the line is appended and the file is not truncated.
            EXPECT_TRUE(bytes.startsWith(missing ? QByteArray() : QByteArray("earlier\n")));
            EXPECT_TRUE(bytes.endsWith(":a line\n")) << bytes.toStdString();
        }
        // The only change allowed is the file that was written, and it must still be a regular
        // file. When it already existed it must keep its inode, so it was written in place and not
        // replaced. Every other node must stay as it was in the snapshot.
        const QStringList changed = hostile::changes(
            before, hostile::picture(root), [&](const QString& at, const hostile::Entry* now) {
                return written && at == file && now && now->type == S_IFREG &&
                       (missing || now->inode == before[at].inode);
            });
        EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
    }
}

// With no settings object the fallbacks differ from those for a missing key shown in the next
// test. Int gives -1 instead of 0, bool gives true instead of false, double gives -1.0 instead of
// 0.0, and the 64-bit reader gives its all-ones maximum instead of 0. Only the string reader gives
// empty in both cases.
TEST(SettingsReaders, NullSettingsGiveFixedFallbacks) {
    EXPECT_EQ(readIniInt(nullptr, "CoParam/CO_MODE"), -1);
    EXPECT_TRUE(readIniBool(nullptr, "AUTORECOVER/AUTO"));
    EXPECT_DOUBLE_EQ(readIniDouble(nullptr, "TTTRParam/TTTR_TIMES"), -1.0);
    EXPECT_EQ(readIniULongLong(nullptr, "TTTRParam/TTTR_EVENTS"), 18446744073709551615ull);
    EXPECT_TRUE(readIniString(nullptr, "TTTR_PATH/PATH").isEmpty());
}

TEST(SettingsReaders, ValuesFromAnIniFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/values.ini";
    {
        std::ofstream out(path.toStdString());
        // BIG is the largest unsigned 64-bit value, which checks that the reader does not
        // overflow. EMPTY has a key with no value.
        out << "[G]\nINT=42\nNEG=-7\nLETTERS=abc\nFRACTION=1.5\nBOOL=true\nBOOLNUM=1\nDOUBLE=2.25\n"
               "BIG=18446744073709551615\nTEXT=D:/pelorin\nEMPTY=\n";
    }
    // Opened as the program opens its files.
    std::unique_ptr<IniSettings> opened(inifile::open(path));
    IniSettings& settings = *opened;
    struct IntCase {
        const char* key;
        int value;
    };
    // Text that is not a whole number, such as abc or 1.5, reads as 0, the same as a missing key.
    for (const IntCase& c : {IntCase{"G/INT", 42}, IntCase{"G/NEG", -7}, IntCase{"G/LETTERS", 0},
                             IntCase{"G/FRACTION", 0}, IntCase{"G/MISSING", 0}}) {
        EXPECT_EQ(readIniInt(&settings, c.key), c.value) << c.key;
    }
    EXPECT_TRUE(readIniBool(&settings, "G/BOOL"));
    // A stored 1 counts as true, as does the word true.
    EXPECT_TRUE(readIniBool(&settings, "G/BOOLNUM"));
    EXPECT_FALSE(readIniBool(&settings, "G/MISSING"));
    EXPECT_DOUBLE_EQ(readIniDouble(&settings, "G/DOUBLE"), 2.25);
    // A non-numeric value gives 0.0 as a double, the same as a missing key.
    EXPECT_DOUBLE_EQ(readIniDouble(&settings, "G/LETTERS"), 0.0);
    EXPECT_DOUBLE_EQ(readIniDouble(&settings, "G/MISSING"), 0.0);
    EXPECT_EQ(readIniULongLong(&settings, "G/BIG"), 18446744073709551615ull);
    EXPECT_EQ(readIniULongLong(&settings, "G/INT"), 42u);
    EXPECT_EQ(readIniULongLong(&settings, "G/MISSING"), 0u);
    EXPECT_EQ(readIniString(&settings, "G/TEXT"), QStringLiteral("D:/pelorin"));
    EXPECT_TRUE(readIniString(&settings, "G/MISSING").isEmpty());
    // A key present with an empty value reads like a missing one.
    EXPECT_TRUE(readIniString(&settings, "G/EMPTY").isEmpty());
}

TEST(TextHelpers, GroupingBitsLettersAndModelNames) {
    struct Group {
        const char* in;
        const char* out;
    };
    // Commas go in every three characters counted from the right. For example, 1234567 becomes
    // 1,234,567. The minus sign is counted like a digit, so "-123" becomes "-,123".
    for (const Group& g : {Group{"", ""}, Group{"100", "100"}, Group{"1000", "1,000"},
                           Group{"12345", "12,345"}, Group{"1234567", "1,234,567"}, Group{"-123", "-,123"}}) {
        QString text = QString::fromLatin1(g.in);
        groupThousands(text);
        EXPECT_EQ(text, QString::fromLatin1(g.out)) << g.in;
    }
    // Channels 0 to 15 map to bits 0x0001 to 0x8000. Anything outside that range gives 0 and not a
    // shifted bit.
    EXPECT_EQ(channelBit(0), 0x0001);
    EXPECT_EQ(channelBit(15), 0x8000);
    EXPECT_EQ(channelBit(16), 0);
    EXPECT_EQ(channelBit(-1), 0);
    // Boards 0 to 7 are lettered A to H. Any other index gives the text "null".
    EXPECT_EQ(boardLetter(0), QStringLiteral("A"));
    EXPECT_EQ(boardLetter(7), QStringLiteral("H"));
    EXPECT_EQ(boardLetter(8), QStringLiteral("null"));
    EXPECT_EQ(boardLetter(-1), QStringLiteral("null"));
    struct Model {
        int type;
        bool series;
        const char* name;
    };
    // The series flag only changes the name for type 22, turning "VN48(16x)" into "VN48 Series".
    // For example, type 8 with the flag set is still "VN48(8x)". Unknown types give an empty name.
    for (const Model& m :
         {Model{1, false, "VN48(1x)"}, Model{4, false, "VN48(4x)"}, Model{8, true, "VN48(8x)"},
          Model{22, false, "VN48(16x)"}, Model{22, true, "VN48 Series"}, Model{0x5010, false, "RQ5010"},
          Model{0x5040, false, "RQ5040"}, Model{0x5080, false, "RQ5080"}, Model{0x3820, false, "VN3820"},
          Model{0x2C00, false, ""}, Model{0, true, ""}}) {
        EXPECT_EQ(deviceModelName(m.type, m.series), QString::fromLatin1(m.name)) << m.type;
    }
}

TEST(TextHelpers, EnsureDirMakesOneLevelOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    const std::string existing = base + "/existing";
    ASSERT_EQ(::mkdir(existing.c_str(), 0700), 0);
    const std::string marker = existing + "/keep.txt";
    std::ofstream(marker) << "x";
    // An existing folder counts as success and its contents stay. One missing level is created. A
    // path with two missing parents fails and creates nothing at all.
    EXPECT_TRUE(ensureDir(existing));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(marker)));  // untouched
    EXPECT_TRUE(ensureDir(base + "/new"));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(base + "/new")).isDir());
    EXPECT_FALSE(ensureDir(base + "/missing/twice/below"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(base + "/missing")));
    // A non-ASCII folder name in the local 8-bit (UTF-8) encoding.
    EXPECT_TRUE(ensureDir((dir.path() + QStringLiteral("/数据")).toLocal8Bit().toStdString()));
    EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/数据")).isDir());
}

// Each value is scaled by its unit to hertz as a float, and the period in nanoseconds is
// truncated. For example, 76 MHz gives 1e9/76e6 = 13.15, which becomes 13. 80 MHz gives 12.5,
// which becomes 12.
TEST(SyncPeriod, SinglePrecisionStepsTruncatedAndZeroWhenInvalid) {
    struct Case {
        double value;
        int unit;  // 0 MHZ, 1 KHZ, 2 HZ
        int ns;
    };
    // 0.5 Hz gives 2,000,000,000 ns, which still fits an int. 0.4 Hz would give 2.5e9, which is
    // past the int maximum, so the result is 0.
    const Case cases[] = {
        {80, 0, 12},
        {76, 0, 13},
        {12.5, 0, 80},
        {10, 0, 100},
        {100, 1, 10000},
        {1, 2, 1000000000},
        {0.5, 2, 2000000000},
        // No period: a zero, negative or tiny frequency whose period does not fit an int.
        {0, 0, 0},
        {-5, 1, 0},
        {0.4, 2, 0},
        {0, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(syncPeriodNs(syncFrequencyHz(c.value, c.unit)), c.ns) << c.value << " unit " << c.unit;
    // NaN and infinity also give 0 and do not produce an undefined conversion.
    EXPECT_EQ(syncPeriodNs(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(syncPeriodNs(std::numeric_limits<float>::infinity()), 0);
    EXPECT_FLOAT_EQ(syncFrequencyHz(2.5, 1), 2500.0f);
}

TEST(ProgressPercent, TruncatesClampsAndSurvivesZeroDivisors) {
    struct Case {
        float done, total;
        int percent;
        bool over;
    };
    // The percentage is truncated, so 999/1000 gives 99. Anything above the total is clamped to
    // 100 with over set. A total of zero or below, or a negative amount done, gives 0 with over
    // clear. 1e30/1e-30 overflows a float and still gives 100 with over set.
    for (const Case& c : {Case{500, 1000, 50, false}, Case{999, 1000, 99, false},
                          Case{1000, 1000, 100, false}, Case{1500, 1000, 100, true}, Case{5, 0, 0, false},
                          Case{5, -1, 0, false}, Case{-5, 1000, 0, false}, Case{1e30f, 1e-30f, 100, true}}) {
        const ProgressPercent p = progressPercent(c.done, c.total);
        EXPECT_EQ(p.percent, c.percent) << c.done << "/" << c.total;
        EXPECT_EQ(p.over, c.over) << c.done << "/" << c.total;
    }
}

// The identity reader against the fake library.
class DevInfoReader : public ::testing::Test {
protected:
    // devInfoList is the shared list that the reader appends to. It is cleared on both sides of
    // each test so no record leaks between tests.
    void SetUp() override {
        fake.install();
        devInfoList.clear();
    }
    void TearDown() override { devInfoList.clear(); }
    // A null serial or part makes the fake return nullptr in place of a text. Texts made by
    // fake.text are counted as outstanding until released, which RecordsPerModel checks at its
    // end.
    void identity(unsigned type, const char* serial, const char* part) {
        FAKE_ON(fake, GetDevType, [type](unsigned, unsigned* t) {
            *t = type;
            return 0;
        });
        FAKE_ON(fake, GetSerialNumber, [this, serial](int) { return serial ? fake.text(serial) : nullptr; });
        FAKE_ON(fake, GetPartNumber, [this, part](unsigned) { return part ? fake.text(part) : nullptr; });
    }
    // The reader runs on its own and is waited for with a bound of 10000. The test fails if the
    // reader has not finished by then.
    void runReader() {
        MyThreadDevInfo reader;
        reader.start();
        ASSERT_TRUE(reader.wait(10000));
    }
    FakeKvtm& fake = FakeKvtm::instance();
};

TEST_F(DevInfoReader, RecordsPerModel) {
    struct Case {
        unsigned type;
        int boards, channels;
        std::uint8_t mask;
    };
    // Every model here has one board with mask 0x01. Channels follow the type: 1, 4 and 8 keep
    // their number, type 22 has 16, and 0x5010, 0x5040 and 0x5080 give 1, 4 and 8.
    for (const Case& c :
         {Case{1, 1, 1, 0x01}, Case{4, 1, 4, 0x01}, Case{8, 1, 8, 0x01}, Case{22, 1, 16, 0x01},
          Case{0x5010, 1, 1, 0x01}, Case{0x5040, 1, 4, 0x01}, Case{0x5080, 1, 8, 0x01}}) {
        devInfoList.clear();
        identity(c.type, "90113", "42");
        runReader();
        ASSERT_EQ(devInfoList.size(), 1) << c.type;
        const DevInfo& info = devInfoList.first();
        EXPECT_EQ(info.devType, int(c.type));
        EXPECT_EQ(info.boardCount, c.boards) << c.type;
        EXPECT_EQ(info.channelCount, c.channels) << c.type;
        EXPECT_EQ(info.presentBoards, c.mask) << c.type;
        EXPECT_EQ(info.devIndex, 0);
        EXPECT_TRUE(info.valid);
        EXPECT_EQ(info.serialNumber, QStringLiteral("90113"));
        EXPECT_EQ(info.partNumber, QStringLiteral("42"));
        // The device name is "S" followed by the serial. The SN/PN text joins the serial and the
        // part with a slash.
        EXPECT_EQ(info.devName, QStringLiteral("S90113"));
        EXPECT_EQ(info.snPnText, QStringLiteral("SN/PN:90113/42"));
    }
    EXPECT_EQ(fake.outstandingTexts(), 0) << "identity texts released";
    // Type 0x3820 reports 64 channels here, yet the record in the next test holds 8. An unknown
    // type gives -1 for both channels and boards.
    EXPECT_EQ(channelsForType(0x3820), 64);
    EXPECT_EQ(channelsForType(0x2C00), -1);
    EXPECT_EQ(boardsForType(0x2C00), -1);
}

TEST_F(DevInfoReader, Vn3820CountsPresentBoardsAndKeepsTheirMask) {
    identity(0x3820, "7", "8");
    // Boards 0, 1 and 3 answer, so the mask is 0b1011 = 0x0B and the count is 3. Board 2 is
    // absent.
    FAKE_ON(fake, GetBoardConn, [](unsigned, int board) { return board == 0 || board == 1 || board == 3; });
    runReader();
    ASSERT_EQ(devInfoList.size(), 1);
    const DevInfo& info = devInfoList.first();
    EXPECT_EQ(info.boardCount, 3);
    EXPECT_EQ(info.channelCount, 8);
    EXPECT_EQ(info.presentBoards, 0x0B);
    EXPECT_EQ(info.presentBoardList(), (QList<int>{0, 1, 3}));
    EXPECT_FALSE(info.boardPresent(2));
    // The reader asks about boards 0 to 7 once each and does not stop at the first absent board.
    EXPECT_EQ(fake.count("GetBoardConn"), 8) << "each board asked once";
    EXPECT_EQ(boardsForType(0x3820), 3);
}

// When DevConnected answers 0, the reader stops before asking for the type and appends nothing.
TEST_F(DevInfoReader, NothingIsAppendedWithoutAReadyInstrument) {
    fake.script("DevConnected", {0});
    identity(22, "1", "2");
    runReader();
    EXPECT_TRUE(devInfoList.isEmpty());
    EXPECT_EQ(fake.count("GetDevType"), 0);

    fake.install();
    // Here the type call itself returns nonzero, with a type that has no board or channel count.
    // No record is made and no identity text is fetched.
    FAKE_ON(fake, GetDevType, [](unsigned, unsigned* t) {
        *t = 0x2C00;
        return 4119;
    });
    runReader();
    EXPECT_TRUE(devInfoList.isEmpty());
    EXPECT_EQ(fake.count("GetSerialNumber"), 0) << "no text fetched";
}

TEST_F(DevInfoReader, MissingTextsAndASecondRun) {
    // Absent texts leave serial and part empty, so the name is just "S" and the SN/PN text is
    // "SN/PN:/".
    identity(0x5010, nullptr, nullptr);
    runReader();
    ASSERT_EQ(devInfoList.size(), 1);
    EXPECT_EQ(devInfoList.first().devName, QStringLiteral("S"));
    EXPECT_EQ(devInfoList.first().snPnText, QStringLiteral("SN/PN:/"));
    // A second run appends a second record and does not replace the first.
    identity(0x5040, "5", "6");
    runReader();
    ASSERT_EQ(devInfoList.size(), 2);
    EXPECT_EQ(devInfoList.first().devType, 0x5010) << "readers use the first record";
}

// The table covers every export of the shared library, one entry per name.
TEST(ExportTable, CoversEveryExportOfTheLibrary) {
    std::set<std::string> exported;
    std::ifstream list(PLRN_SOURCE_DIR "/engine/include/plrnkvtm.exports");
    ASSERT_TRUE(list.good());
    for (std::string line; std::getline(list, line);) {
        // Only lines starting with a letter or an underscore are treated as names, which skips
        // blank and other lines. The cast to unsigned char keeps isalpha defined for bytes above
        // 127.
        if (!line.empty() && (std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_'))
            exported.insert(line);
    }
    int count = 0;
    const char* const* names = kvtmExportNames(&count);
    std::set<std::string> inTable(names, names + count);
    // If the set is smaller than the count, some name appears twice in the table.
    EXPECT_EQ(int(inTable.size()), count) << "a name twice in the table";
    EXPECT_EQ(inTable, exported);
}

// Until the program sets its default prompter, a box that no one installed a
// prompter for is answered as cancelled at once (a desktop box would wait
// for a click here for ever) and a warning names the box.
TEST(DefaultPrompter, UnsetAnswersEveryBoxCancelledAndNamesIt) {
    // With neither a default nor an installed prompter set, prompter() falls back to the
    // answer-cancelled behaviour tested here.
    setDefaultPrompter(nullptr);
    installPrompter(nullptr);
    struct Case {
        const char* box;   // what the warning calls it
        const char* name;  // the title, caption or text the warning repeats
        std::function<bool(Prompter&)> cancelled;
    };
    // Each lambda returns true when the box came back cancelled. For a text input that means
    // getText returns false and leaves the caller's text "kept". File and folder dialogs return a
    // null string, and the message box returns QDialog::Rejected.
    const Case cases[] = {
        {"warning box", "Disk full",
         [](Prompter& p) {
             p.warning(nullptr, "Disk full", "no room");
             return true;
         }},
        {"information box", "Saved",
         [](Prompter& p) {
             p.information(nullptr, "Saved", "done");
             return true;
         }},
        {"message box (kind 2)", "Stop the run?",
         [](Prompter& p) { return p.messageBox(nullptr, 2, "Stop the run?") == QDialog::Rejected; }},
        {"text input", "Strategy name",
         [](Prompter& p) {
             QString text = "kept";
             return !p.getText(nullptr, "Strategy name", "Name:", "s1", &text) && text == "kept";
         }},
        {"file dialog", "Open a configuration",
         [](Prompter& p) {
             return p.openFileName(nullptr, "Open a configuration", "/tmp", "*.ini").isNull();
         }},
        {"folder dialog", "Save folder",
         [](Prompter& p) { return p.existingFolder(nullptr, "Save folder", "/tmp").isNull(); }},
    };
    for (const Case& c : cases) {
        // A fresh catcher for each case means exactly one warning must come from each box. That
        // warning must name the box kind, its title or text, and the word "cancelled".
        QtMessageCatcher catcher;
        EXPECT_TRUE(c.cancelled(prompter())) << c.box;
        ASSERT_EQ(catcher.messages().size(), 1) << c.box;
        const QString warning = catcher.messages().first();
        EXPECT_TRUE(warning.contains(QLatin1String(c.box))) << qPrintable(warning);
        EXPECT_TRUE(warning.contains(QString::fromUtf8(c.name))) << qPrintable(warning);
        EXPECT_TRUE(warning.contains(QLatin1String("cancelled"))) << qPrintable(warning);
    }
}

// A set default answers until a test installs its own; installing nullptr
// gives the default back.
TEST(DefaultPrompter, InstalledPrompterGoesFirstAndNullptrRestoresTheDefault) {
    RecordingPrompter desktop;
    RecordingPrompter installed;
    // The default answers "a" and "c", and the installed prompter answers "b" only. The default is
    // cleared at the end so it does not leak into later tests.
    setDefaultPrompter(&desktop);
    installPrompter(nullptr);
    prompter().warning(nullptr, "a", "1");
    installPrompter(&installed);
    prompter().warning(nullptr, "b", "2");
    installPrompter(nullptr);
    prompter().warning(nullptr, "c", "3");
    setDefaultPrompter(nullptr);
    ASSERT_EQ(desktop.boxes.size(), 2u);
    EXPECT_EQ(desktop.boxes[0].title, QStringLiteral("a"));
    EXPECT_EQ(desktop.boxes[1].title, QStringLiteral("c"));
    ASSERT_EQ(installed.boxes.size(), 1u);
    EXPECT_EQ(installed.boxes[0].title, QStringLiteral("b"));
}

// The windows' calls: made in the order given, on one thread that is not
// the caller's; the answers reach the GUI thread in that order, and the
// answer of a window that is gone is dropped.
TEST(DeviceCallsTest, CallsInOrderOffTheCallersThreadAnswersInOrder) {
    FakeKvtm& fake = FakeKvtm::instance();
    fake.install();
    std::vector<std::thread::id> callThreads;
    std::mutex mutex;
    // The fake records the thread of each call under the mutex, since calls arrive off the test's
    // thread. It answers dev times 10, so the answers can be told apart.
    FAKE_ON(fake, GetGateDelay, [&](unsigned dev, int* value) {
        std::lock_guard<std::mutex> lock(mutex);
        callThreads.push_back(std::this_thread::get_id());
        *value = int(dev) * 10;
        return 0;
    });
    QObject receiver;
    auto gone = std::make_unique<QObject>();
    std::vector<int> answers;
    int goneAnswers = 0;
    for (unsigned dev = 0; dev < 6; ++dev) {
        // The send before device 3 has no answer. Its place in the library-call log shows that
        // sends and asks share one queue.
        if (dev == 3) deviceCalls().send([](const KvtmApi& api) { api.SetGateControl(3, 1); });
        deviceCalls().ask(
            dev == 4 ? gone.get() : &receiver,
            [dev](const KvtmApi& api) {
                int value = -1;
                api.GetGateDelay(dev, &value);
                return value;
            },
            [&, dev](int value) {
                if (dev == 4) ++goneAnswers;
                answers.push_back(value);
            });
    }
    gone.reset();
    // Settling must succeed before anything is checked. The answers must then be in ask order with
    // 40 missing.
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    EXPECT_EQ(answers, (std::vector<int>{0, 10, 20, 30, 50}));
    EXPECT_EQ(goneAnswers, 0);
    // The call for device 4 still reaches the library. Only its answer is dropped, after the
    // receiver is gone.
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"GetGateDelay(0,*)", "GetGateDelay(1,*)", "GetGateDelay(2,*)",
                                        "SetGateControl(3,1)", "GetGateDelay(3,*)", "GetGateDelay(4,*)",
                                        "GetGateDelay(5,*)"}));
    // The lock guards the list the worker wrote. Six entries, one per GetGateDelay, must all share
    // a single thread that is not the test's own.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(callThreads.size(), 6u);
    for (const std::thread::id& id : callThreads) {
        EXPECT_EQ(id, callThreads.front()) << "one thread";
        EXPECT_NE(id, std::this_thread::get_id()) << "not the caller's";
    }
    // No library call may have run on the GUI thread.
    EXPECT_TRUE(fake.callsOnGuiThread().empty());
}

}  // namespace
