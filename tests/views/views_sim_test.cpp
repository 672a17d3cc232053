// The measurement windows with the real library against plrnsim (USB face),
// one case per process: recordings built from the TTTR and ITTR windows'
// records, the overflow lamps, and the device-parameter window's rows,
// sending, recording and playback as the emulator sees them.
//
// Until the measurement worker exists, RunRecords below drives the library
// with the windows' records the way the worker's TTTR and ITTR runs do, and
// reports to the windows' slots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <chrono>
#include <functional>
#include <thread>

#include "AppTestSupport.h"
#include "SimFixture.h"
#include "ViewsTestSupport.h"
#include "app/KvtmLibrary.h"
#include "app/core/DevInfo.h"
#include "app/core/IniSettings.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/devparam/DevParamWnd.h"
#include "app/views/devparam/DevParamWndForm.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/recording/RecordingPanel.h"
#include "app/views/tttr/TTTRStartWnd.h"
#include "app/views/tttr/TTTRStartWndForm.h"
#include "app/views/widgets/QSimpleLed.h"

using plrn::test::QtMessageCatcher;
using plrn::test::RecordingPrompter;

using plrn::test::ReadFileBytes;
using plrn::test::ReadLines;

namespace {

// The worker's TTTR or ITTR run over the records of a window: settings,
// channels, end mode and start, then progress reports every 5 ms until the
// library is idle, then the end. `during` runs between reports with the
// elapsed milliseconds. Answers the progress shown just before the end.
template <class Window>
int RunRecords(Window& window, const QMap<int, TaskParamInfo>& params, bool ittr,
               const std::function<void(int)>& during = {}) {
    // Each record is one task: its settings go to the library in the order the worker uses, the
    // task is started, and the loop below polls it to the end before the next record begins.
    const KvtmApi& api = kvtm();
    for (const TaskParamInfo& r : params) {
        const int t = r.taskType;
        const QByteArray name = r.fileName.toLocal8Bit();
        const QByteArray path = r.savePath.toLocal8Bit();
        EXPECT_EQ(api.SetStatisticsTime(t, r.statTimeSec), 0);
        EXPECT_EQ(api.SetFileMode(t, r.fileFormat, r.fileModeFlag), 0);
        if (ittr) {
            // Task type 7 always gets an interval of 1000000 here; every other type takes the
            // record's own ittrIntervalUs.
            EXPECT_EQ(api.SetITTRInterval(r.devIndex, r.subIndex, t == 7 ? 1000000 : r.ittrIntervalUs), 0);
        }
        EXPECT_EQ(api.SetFileName(r.devIndex, t, r.manualName, name.constData()), 0);
        EXPECT_EQ(api.SetFilePath(r.devIndex, t, path.constData()), 0);
        // With splitting off, the library still gets a size limit: fixed unit and size values plus
        // the record's time limit, rather than the record's split settings.
        EXPECT_EQ(r.splitOn ? api.SetMaxFileSize(t, r.splitUnit, r.splitSizeMB, r.splitTimeMs)
                            : api.SetMaxFileSize(t, 1, 819200, r.splitTimeMs),
                  0);
        if (ittr) {
            EXPECT_EQ(api.EnableITTR(r.devIndex, r.subIndex, r.channelMask), 0);
            // An end mode of 0 always sends an end value of 0, whatever the record holds; the ITTR
            // call takes the value as an int, the TTTR call below takes it unconverted.
            EXPECT_EQ(api.SetITTREndMode(r.endMode, r.endMode ? int(r.endValue) : 0), 0);
        } else {
            EXPECT_EQ(api.EnableTTTR(r.devIndex, 0, r.channelMask), 0);
            EXPECT_EQ(api.SetTTTREndMode(r.endMode, r.endMode ? r.endValue : 0), 0);
        }
        EXPECT_EQ(api.StartTask(t), 0);
        QElapsedTimer clock;
        clock.start();
        // A nonzero IsTaskCompleted means the task still runs; the 180 s cap keeps a stuck run
        // from hanging the case, and the expectation after the loop reports it.
        while (api.IsTaskCompleted() != 0 && clock.elapsed() < 180000) {
            std::uint64_t collected = 0;
            api.GetCollectTimes(r.devIndex, &collected);
            // The name string comes from the library and goes back through its own release call
            // once it has been copied into a QString.
            char* file = api.GetFileName(r.devIndex);
            window.onUpdateProgressSlot(int(clock.elapsed()), qlonglong(collected),
                                        file ? QString::fromLocal8Bit(file) : QString());
            api.FreeFileNameStr(file);
            if (during) during(int(clock.elapsed()));
            // Processing events lets the progress slot repaint, and lets queued window work run
            // between reports.
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A timed-out record fails here but the loop still moves on to the next record.
        EXPECT_EQ(api.IsTaskCompleted(), 0) << "the run did not end";
    }
    // The bar is read before the completion slot runs, so callers can check the last progress
    // report apart from the window's final state; the TTTR case expects 100.
    const int shown = window.form()->progressBar->value();
    window.onUpdateProcessCompleted(QStringLiteral("采集完成"));
    EXPECT_TRUE(plrn::test::settleDeviceCalls());
    return shown;
}

// Runs every case in its own process with the emulator, a working folder, an app subfolder and a
// home folder; it swaps the program's prompter, launcher and folder opener for recorders so the
// windows' dialogs and launches can be checked.
class ViewsAgainstEmulator : public plrn::test::SimFixture {
protected:
    // The library lives once per process: one case per process (as ctest
    // runs them); its log goes to the test's folder, the program's files to
    // app/ in it, the home folder is the test's folder.
    ViewsAgainstEmulator()
        : SimFixture({.prefix = "plrn-views-sim",
                      .ownProcess = true,
                      .workIn = true,
                      .appFolder = "app",
                      .home = true}) {}
    // The app folder is the one the fixture was given as appFolder; data is the save target the
    // windows write their recordings to.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        if (IsSkipped()) return;
        m_app = QString::fromStdString(m_dir) + QStringLiteral("/app");
        m_data = QString::fromStdString(m_dir) + QStringLiteral("/data");
        QDir().mkpath(m_data);
        // devInfoList is a global; clearing it makes Connect's count of exactly one record refer
        // to this case's instrument only.
        devInfoList.clear();
        installKvtm(libraryKvtm());
        installPrompter(&m_prompts);
        installProgramLauncher(&m_launcher);
        installFolderOpener(&m_opener);
    }
    void TearDown() override {
        if (m_dir.empty()) return;  // skipped
        // Only a case that got past InitDll tears the library down: a still running task is
        // stopped first, then UnInitDll.
        if (m_connected) {
            EXPECT_TRUE(plrn::test::settleDeviceCalls());
            if (kvtm().IsTaskCompleted() != 0) kvtm().StopTask();
            kvtm().UnInitDll();
        }
        // Any Qt message the catcher collected fails the case, with all of them listed.
        EXPECT_TRUE(m_catcher.messages().isEmpty()) << m_catcher.messages().join("\n").toStdString();
        SimFixture::TearDown();
        // The recorders are uninstalled only after the base teardown, so nothing reaches a
        // destroyed member.
        installPrompter(nullptr);
        installProgramLauncher(nullptr);
        installFolderOpener(nullptr);
        devInfoList.clear();
    }

    // Starts the emulator with one USB instrument and connects the library to
    // it as the main window does; devInfoList then holds its record.
    void Connect(const std::string& model, std::vector<std::string> extra = {}) {
        // The emulator logs every request to requests.log and writes every streamed byte to
        // stream.bin; the recordings are compared against that file and the logged requests with
        // Requests.
        std::vector<std::string> args = {"--model",      model,    "--log",  log(),
                                         "--stream-out", stream(), "--seed", "7"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_NO_FATAL_FAILURE(StartSim(true, std::move(args)));
        const KvtmApi& api = kvtm();
        // InitDll is retried until it answers 0 or 60 s pass, since the emulator may still be
        // starting.
        ASSERT_TRUE(plrn::test::WaitUntil([&] { return api.InitDll() == 0; }, std::chrono::seconds(60)));
        // Set right after InitDll succeeds, so TearDown calls UnInitDll even if InitDev fails
        // below.
        m_connected = true;
        ASSERT_TRUE(plrn::test::WaitUntil([&] { return api.InitDev() == 0; }, std::chrono::seconds(120)));
        ASSERT_TRUE(
            plrn::test::WaitUntil([&] { return api.IsTaskCompleted() == 0; }, std::chrono::seconds(60)));
        // The device-info thread fills devInfoList the way the main window's does; the windows are
        // built from that record.
        MyThreadDevInfo reader;
        reader.start();
        ASSERT_TRUE(reader.wait(30000));
        ASSERT_EQ(devInfoList.size(), 1);
    }
    std::string log() const { return m_dir + "/requests.log"; }
    std::string stream() const { return m_dir + "/stream.bin"; }
    // Requests the emulator logged whose bytes start with `prefix` ("EB 90 A0 19").
    std::vector<std::string> Requests(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : ReadLines(log())) {
            // The line is kept from the prefix onward, so any leading log text is dropped and the
            // hex bytes start at index 0.
            const auto at = line.find(prefix);
            if (at != std::string::npos) out.push_back(line.substr(at));
        }
        return out;
    }
    // Joins the bytes of every file in folder in the order the comparator below gives, for
    // comparing with the emulator's stream file.
    std::vector<std::uint8_t> Concatenated(const QString& folder) const {
        std::vector<std::uint8_t> all;
        QStringList files = QDir(folder).entryList(QDir::Files);
        std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
            auto index = [](const QString& s) {
                return s.mid(s.lastIndexOf(QStringLiteral("_s")) + 2).toInt();
            };
            return index(a) < index(b);
        });
        for (const QString& f : files) {
            const auto bytes = ReadFileBytes(QDir(folder).filePath(f).toStdString());
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    }
    // setAutoRecover must come before initParams: the AutoSave case shows it decides whether
    // values stored in AutoSave.ini are played back to the instrument.
    std::unique_ptr<DevParamWnd> DevParam(bool autoRecover = true) {
        auto w = std::make_unique<DevParamWnd>(devInfoList.first());
        w->setAutoRecover(autoRecover);
        w->initParams(QStringLiteral("AutoSave"));
        EXPECT_TRUE(plrn::test::settleDeviceCalls());
        return w;
    }

    QString m_app;
    QString m_data;
    bool m_connected = false;
    RecordingPrompter m_prompts;
    RecordingLauncher m_launcher;
    RecordingOpener m_opener;
    QtMessageCatcher m_catcher;
};

QLineEdit* Field(QWidget* row) { return row->findChild<QLineEdit*>(QStringLiteral("lineEditThre")); }

// Takes the first direct-child label with text that is not the trigger caption containing 触发; a
// row without such a label gives an empty string.
QString RowTitle(QWidget* row) {
    for (QLabel* l : row->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (!l->text().isEmpty() && !l->text().contains(QStringLiteral("触发"))) return l->text();
    return QString();
}

// Commits a threshold the way a user does: type it, press Return.
void TypeThreshold(QWidget* row, const QString& text) {
    QLineEdit* f = Field(row);
    // Selecting all first makes the typed text replace the field instead of adding to it.
    f->selectAll();
    QTest::keyClicks(f, text);
    QTest::keyClick(f, Qt::Key_Return);
    EXPECT_TRUE(plrn::test::settleDeviceCalls());
}

TEST_F(ViewsAgainstEmulator, TttrRunFromTheWindowRecordsTheStreamAndParsesItsFirstFile) {
    // Stream rate 4 makes the emulator send stream data during the run, so a recording file is
    // written.
    ASSERT_NO_FATAL_FAILURE(Connect("RQ5040,serial=1a2b", {"--stream-rate", "4"}));
    int mode = 0;
    TTTRStartWnd w(devInfoList, &mode);
    Ui::TTTRStartWnd* ui = w.form();
    ui->lineEditSavePath->setText(m_data);
    ui->lineEditStatisTime->setValue(0.5);
    ASSERT_TRUE(w.checkBeforeStart());
    w.setBinResolution(16);
    w.setChannelMask(0xF);
    const int before = RunRecords(w, w.buildTaskParams(), false);
    EXPECT_EQ(before, 100);
    EXPECT_EQ(ui->progressBar->value(), 100);
    EXPECT_EQ(ui->labelStatus->text(), QStringLiteral("采集结束"));
    EXPECT_TRUE(ui->lineEditSavePath->isEnabled());
    // State 1 is the dark lamp, state 0 the lit one, as the overflow case shows.
    EXPECT_EQ(w.panel().overflowLed->state(), 1);
    m_sim.Stop();  // the stream file is complete once the emulator has ended

    const QStringList files = QDir(m_data).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("RQ5040_S")) &&
                files[0].endsWith(QStringLiteral("_s0.dat")));
    const auto sent = ReadFileBytes(stream());
    ASSERT_GT(sent.size(), 8u);
    // The recording must match the emulator's stream byte for byte, with no header or gap.
    EXPECT_TRUE(Concatenated(m_data) == sent);

    // An empty file with owner execute permission is enough for the parse button to accept the
    // parser; the recording launcher keeps the launch instead of running it.
    const QString parser = m_app + QStringLiteral("/Tagsift");
    QFile exe(parser);
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.close();
    QFile::setPermissions(parser, QFile::permissions(parser) | QFileDevice::ExeOwner);
    ui->pushButtonParse->click();
    // On failure the count of recorded prompts is printed, since a prompt instead of a launch is
    // the likely cause.
    ASSERT_EQ(m_launcher.launches.size(), 1u) << m_prompts.boxes.size();
    EXPECT_EQ(m_launcher.launches[0].program, parser);
    // The 16 comes from setBinResolution above; the first argument is the single recording just
    // checked.
    EXPECT_EQ(m_launcher.launches[0].arguments,
              (QStringList{QDir(m_data).filePath(files[0]), "T2", "16", "RQ50X0"}));
}

TEST_F(ViewsAgainstEmulator, TttrOverflowLampLightsWhenTheInstrumentReportsAnOverflow) {
    ASSERT_NO_FATAL_FAILURE(Connect("VN48-4,serial=48", {"--stream-rate", "4"}));
    int mode = 0;
    TTTRStartWnd w(devInfoList, &mode);
    w.form()->lineEditSavePath->setText(m_data);
    w.form()->lineEditStatisTime->setValue(0.3);
    ASSERT_TRUE(w.checkBeforeStart());
    w.setChannelMask(0xF);
    // The poke sets the register named after the serial on instance 48; the reply must confirm it
    // before the run begins.
    ASSERT_TRUE(m_sim.WriteLine("poke 48 EB90B0CA 1"));
    std::string reply;
    ASSERT_TRUE(m_sim.ReadLine(&reply));
    ASSERT_EQ(reply, "poke set 00000048");
    RunRecords(w, w.buildTaskParams(), false);
    EXPECT_EQ(w.panel().overflowLed->state(), 0) << "lit";
    // The lamp must come from the library reading that register, so the register must show up in
    // the request log.
    EXPECT_FALSE(Requests("EB 90 B0 CA").empty());

    // The next accepted start darkens it; a run without an overflow leaves it dark.
    ASSERT_TRUE(m_sim.WriteLine("poke 48 EB90B0CA 0"));
    ASSERT_TRUE(m_sim.ReadLine(&reply));
    // The new check is what darkens the lamp, before any run starts.
    ASSERT_TRUE(w.checkBeforeStart());
    EXPECT_EQ(w.panel().overflowLed->state(), 1);
    RunRecords(w, w.buildTaskParams(), false);
    EXPECT_EQ(w.panel().overflowLed->state(), 1);
}

// A statistics time of 60 s keeps the run going until the callback stops it; the file name seg
// gives segment files seg_s0.dat and seg_s1.dat.
TEST_F(ViewsAgainstEmulator, IttrRunWithPauseAndResumeWritesItsSegments) {
    ASSERT_NO_FATAL_FAILURE(Connect("RQ5040,serial=1a2b", {"--stream-rate", "1"}));
    ITTRModeWnd w(devInfoList);
    Ui::ITTRModeWnd* ui = w.form();
    ui->lineEditSavePath->setText(m_data);
    ui->lineEditStatisTime->setValue(60);
    ui->checkBoxAuto->click();
    ui->lineEditFileName->setText(QStringLiteral("seg"));
    ASSERT_TRUE(w.checkBeforeStart());
    w.setChannelMask(0xF);
    // Sets the ITTR overflow register the lamp should report at the end.
    ASSERT_TRUE(m_sim.WriteLine("poke 1a2b EB90B0CB 1"));
    std::string reply;
    ASSERT_TRUE(m_sim.ReadLine(&reply));

    const KvtmApi& api = kvtm();
    // The callback steps through these in order: pause once the first segment has data, resume
    // after 300 ms, stop once the second segment has data.
    enum { Recording, Paused, Resumed, Stopped } step = Recording;
    auto fileSize = [&](const char* name) { return QFileInfo(QDir(m_data).filePath(name)).size(); };
    QElapsedTimer pausedFor;
    RunRecords(w, w.buildTaskParams(), true, [&](int) {
        if (step == Recording && fileSize("seg_s0.dat") > 0) {
            ASSERT_EQ(api.PauseTask(), 0);
            pausedFor.start();
            step = Paused;
        } else if (step == Paused && pausedFor.elapsed() > 300) {
            // Pausing must not end the task; RunRecords' loop goes on only while IsTaskCompleted
            // is nonzero.
            EXPECT_NE(api.IsTaskCompleted(), 0) << "a paused run goes on";
            ASSERT_EQ(api.ResumeTask(), 0);
            step = Resumed;
        } else if (step == Resumed && fileSize("seg_s1.dat") > 0) {
            ASSERT_EQ(api.StopTask(), 0);
            step = Stopped;
        }
    });
    EXPECT_EQ(step, Stopped);
    EXPECT_EQ(ui->labelStatus->text(), QStringLiteral("采集结束!"));
    EXPECT_EQ(w.panel().overflowLed->state(), 0) << "the ITTR overflow flag was read";
    EXPECT_FALSE(Requests("EB 90 B0 CB").empty());
    // An ITTR run must never read the TTTR overflow register.
    EXPECT_TRUE(Requests("EB 90 B0 CA").empty());
    m_sim.Stop();
    // Exactly two segments: pause and resume start the second file and the stop leaves no third.
    EXPECT_EQ(QDir(m_data).entryList(QDir::Files), (QStringList{"seg_s0.dat", "seg_s1.dat"}));
    EXPECT_TRUE(Concatenated(m_data) == ReadFileBytes(stream()));
}

TEST_F(ViewsAgainstEmulator, DevParamRowsOfAnRq5010) {
    ASSERT_NO_FATAL_FAILURE(Connect("RQ5010,serial=51"));
    auto w = DevParam();
    ASSERT_NE(w->startRow(), nullptr);
    // The single stop row of this model is CH2; no stop row 1 exists.
    EXPECT_EQ(RowTitle(w->startRow()), QStringLiteral("Sync(CH1)"));
    ASSERT_NE(w->stopRow(0), nullptr);
    EXPECT_EQ(RowTitle(w->stopRow(0)), QStringLiteral("CH2"));
    EXPECT_EQ(w->stopRow(1), nullptr);
    EXPECT_TRUE(w->findChildren<QPushButton*>().isEmpty()) << "no copy buttons";
}

TEST_F(ViewsAgainstEmulator, DevParamRowsOfA16ChannelVn48Scroll) {
    ASSERT_NO_FATAL_FAILURE(Connect("VN48-16,serial=16"));
    auto w = DevParam();
    // The window is shown at a fixed size so that the layout runs and the 16 rows overflow the
    // scroll area.
    w->resize(755, 750);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    ASSERT_NE(w->stopRow(15), nullptr);
    // The trailing space is part of the title as the window builds it.
    EXPECT_EQ(RowTitle(w->stopRow(15)), QStringLiteral("CH16 "));
    EXPECT_GT(w->form()->scrollAreaStopChl->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(w->form()->scrollAreaStopChl->verticalScrollBar()->isVisible());
}

TEST_F(ViewsAgainstEmulator, DevParamShowsTheNoticeOnAVn3820) {
    ASSERT_NO_FATAL_FAILURE(Connect("VN3820,serial=38,boards=0+1"));
    // Counts logged lines containing A0, the byte every write request in these cases carries in
    // third place.
    auto writes = [&] {
        std::size_t n = 0;
        for (const std::string& line : ReadLines(log())) n += line.find(" A0 ") != std::string::npos ? 1 : 0;
        return n;
    };
    const std::size_t before = writes();
    auto w = DevParam();
    // On this model the start row is a notice label in place of a threshold row.
    auto* notice = qobject_cast<QLabel*>(w->startRow());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("输入信号阻抗/电平标准: 高阻/LVTTL"));
    EXPECT_TRUE(w->findChildren<QLineEdit*>(QStringLiteral("lineEditThre")).isEmpty());
    w->applyAllRows();
    // applyAllRows must send nothing when the window has no threshold fields.
    EXPECT_EQ(writes(), before) << "nothing written for the rows";
}

TEST_F(ViewsAgainstEmulator, DevParamSendsRecordsAndPlaysBackOnAVn48) {
    ASSERT_NO_FATAL_FAILURE(Connect("VN48-4,serial=48", {"--stream-rate", "4"}));
    const QString autoSave = m_app + QStringLiteral("/AutoSave.ini");
    {
        QSettings s(autoSave, QSettings::IniFormat);
        s.setValue(QStringLiteral("STOP3_THRESHOLD/CHANNEL_NUM"), 3);
        s.setValue(QStringLiteral("STOP3_THRESHOLD/THRESHOLD"), 700);
    }
    // 700 mV is code 287 (0x11F) in the stop-threshold register of channel 3.
    const std::string write700 = "EB 90 A0 39 00 00 01 1F";
    auto off = DevParam(false);
    EXPECT_TRUE(Requests(write700).empty()) << "auto-recover off: nothing played back";
    // The first window is destroyed before the second is built.
    off.reset();
    auto w = DevParam(true);
    // Exactly one write: the single stored channel played back once.
    EXPECT_EQ(Requests(write700).size(), 1u);
    EXPECT_EQ(Field(w->stopRow(3))->text(), QStringLiteral("700")) << "the rows show the restored value";
    // Four channels fit without scrolling, so the bar stays off; the first stop row carries three
    // buttons.
    EXPECT_TRUE(w->form()->scrollAreaStopChl->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w->stopRow(0)->findChildren<QPushButton*>().size(), 3);

    // "5000" and Return: 3000 shown, sent (code 1229, 0x4CD), read back, recorded.
    TypeThreshold(w->stopRow(1), QStringLiteral("5000"));
    EXPECT_EQ(Field(w->stopRow(1))->text(), QStringLiteral("3000"));
    EXPECT_EQ(Requests("EB 90 A0 19 00 00 04 CD").size(), 2u);
    int start = 0, stop = 0;
    // The library reads channel 1's stop threshold back as the clamped 3000.
    ASSERT_EQ(kvtm().GetStartStopThreshold(0, 0, 1, &start, &stop), 0);
    EXPECT_EQ(stop, 3000);
    EXPECT_TRUE(plrn::test::settleDeviceCalls());  // the accepted values recorded
    // The window's settings object is synced so the separate QSettings below reads from the file.
    w->workingSettings()->sync();
    EXPECT_EQ(
        QSettings(autoSave, QSettings::IniFormat).value(QStringLiteral("STOP1_THRESHOLD/THRESHOLD")).toInt(),
        3000);

    // While a task runs the library refuses: nothing reaches the instrument or the file.
    const KvtmApi& api = kvtm();
    const QByteArray data = m_data.toLocal8Bit();
    // A 30 s TTTR task on type 2 keeps the library busy while the window is edited below.
    ASSERT_EQ(api.SetStatisticsTime(2, 30.0f), 0);
    ASSERT_EQ(api.SetFilePath(0, 2, data.constData()), 0);
    ASSERT_EQ(api.EnableTTTR(0, 0, 0xF), 0);
    ASSERT_EQ(api.SetTTTREndMode(0, 0), 0);
    ASSERT_EQ(api.StartTask(2), 0);
    // Typed edit, copy button and applyAllRows all run while the task is busy, so every write they
    // try should be refused.
    TypeThreshold(w->stopRow(2), QStringLiteral("-1000"));
    w->stopRow(0)->findChildren<QPushButton*>().at(0)->click();  // copy the edge to all channels
    w->applyAllRows();
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    ASSERT_EQ(api.StopTask(), 0);
    ASSERT_TRUE(plrn::test::WaitUntil([&] { return api.IsTaskCompleted() == 0; }, std::chrono::seconds(120)));
    // By the pattern of 19 for channel 1 and 39 for channel 3, A0 29 is the channel 2 write; it
    // must never reach the log.
    EXPECT_TRUE(Requests("EB 90 A0 29").empty());
    EXPECT_TRUE(plrn::test::settleDeviceCalls());  // the accepted values recorded
    w->workingSettings()->sync();
    QSettings file(autoSave, QSettings::IniFormat);
    // Only the two accepted values are in the file: the refused -1000 for channel 2 was never
    // recorded.
    EXPECT_EQ(file.childGroups(), (QStringList{"STOP1_THRESHOLD", "STOP3_THRESHOLD"}));
}

TEST_F(ViewsAgainstEmulator, DevParamLoadsAFourChannelFileOnAnEightChannelVn48) {
    ASSERT_NO_FATAL_FAILURE(Connect("VN48-8,serial=88"));
    const QString config = m_app + QStringLiteral("/DevConfig_four.ini");
    {
        QSettings s(config, QSettings::IniFormat);
        // Channels 0 to 3 store thresholds 100 to 103, so each written value is told apart by its
        // channel.
        for (int n = 0; n < 4; ++n) {
            s.setValue(QStringLiteral("STOP%1_THRESHOLD/CHANNEL_NUM").arg(n), n);
            s.setValue(QStringLiteral("STOP%1_THRESHOLD/THRESHOLD").arg(n), 100 + n);
        }
    }
    auto w = DevParam();
    const std::size_t before = Requests("EB 90 A0").size();
    w->loadFromIni(config);
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    std::vector<std::string> writes = Requests("EB 90 A0");
    // Writes from before the load are dropped, so only the file's own writes are counted.
    writes.erase(writes.begin(), writes.begin() + before);
    EXPECT_EQ(writes.size(), 4u);
    for (const std::string& r : writes) {
        // In "EB 90 A0 39 ..." index 9 is '3', the channel digit, and index 10 is '9'.
        EXPECT_EQ(r[10], '9') << r;     // the stop-threshold register
        EXPECT_LT(r[9] - '0', 4) << r;  // of channels 0-3 only
    }
    for (int n = 0; n < 8; ++n) {
        int start = 0, stop = 0;
        ASSERT_EQ(kvtm().GetStartStopThreshold(0, 0, n, &start, &stop), 0);
        if (n < 4) {
            // The value goes through the register code and back, so up to 3 of difference is
            // allowed; the field still shows the exact file value.
            EXPECT_NEAR(stop, 100 + n, 3) << n;
            EXPECT_EQ(Field(w->stopRow(n))->text(), QString::number(100 + n));
        } else {
            // Channels 4 to 7 are not in the file, so their fields show whatever the instrument
            // reports.
            EXPECT_EQ(Field(w->stopRow(n))->text(), QString::number(stop)) << "unchanged " << n;
        }
    }
}

}  // namespace
