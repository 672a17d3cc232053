// The dialog's controls, its input checks, and Start / Stop / close with a
// scripted worker and with the real parser.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <limits>
#include <optional>

#include "../parser/test_fifo.h"
#include "tagsift_test_support.h"

namespace plrn::test {
namespace {

TEST(TagsiftDialog, StartsWithItsDefaults) {
    TestDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "Tagsifter 3.0.0.2");
    QStringList types;
    // Entries in list order; elsewhere the dialog's data type code is this index plus one.
    for (int i = 0; i < dlg.m_dataTypeCombo->count(); ++i) types << dlg.m_dataTypeCombo->itemText(i);
    EXPECT_EQ(types, QStringList({"T1", "T2", "T3", "ITTR_T", "ITTR_M"}));
    QStringList devices;
    for (int i = 0; i < dlg.m_deviceCombo->count(); ++i) devices << dlg.m_deviceCombo->itemText(i);
    EXPECT_EQ(devices, QStringList({"RQ50X0", "VN3820", "VN48"}));
    EXPECT_EQ(dlg.m_dataTypeCombo->currentText(), "T1");
    EXPECT_EQ(dlg.m_deviceCombo->currentText(), "VN48");
    EXPECT_EQ(dlg.m_percentText->text(), "0%");

    struct Check {
        QCheckBox* box;
        QString text;
        bool checked;
    };
    const Check checks[] = {{dlg.m_genParsedCheck, "Generate Parsed File", true},
                            {dlg.m_genReportCheck, "Generate Report", false},
                            {dlg.m_overflowCheck, "Output Overflow", false},
                            {dlg.m_packetInfoCheck, "Output Packet Info", false}};
    for (const Check& c : checks) {
        EXPECT_EQ(c.box->text(), c.text);
        EXPECT_EQ(c.box->isChecked(), c.checked) << c.text.toStdString();
        // Every box is visible at start, including Output Packet Info, which the auto-fill hides
        // for names that do not fill VN48.
        EXPECT_FALSE(c.box->isHidden()) << c.text.toStdString();
    }
    EXPECT_EQ(dlg.m_startButton->text(), "Start");
    EXPECT_EQ(dlg.m_stopButton->text(), "Stop");
    EXPECT_TRUE(dlg.m_startButton->isEnabled());
    // Stop is enabled even though no run is going.
    EXPECT_TRUE(dlg.m_stopButton->isEnabled());
    EXPECT_TRUE(dlg.m_resolutionEdit->isEnabled());

    // Every label of the form, Chinese ones included.
    QStringList labels;
    // findChildren also finds nested labels, so a label's place in the layout does not matter.
    for (const QLabel* l : dlg.findChildren<QLabel*>()) labels << l->text();
    for (const char* text : {"Input File", "Output Directory", "Data Type", "Resolution", "Device Type", "ps",
                             "解析第s", "~s", "个文件"}) {
        // Compared after fromUtf8, so the source file must stay UTF-8 encoded.
        EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
    }
}

struct ValidationCase {
    std::string name;
    QString input;
    QString output;
    bool genParsed;
    bool genReport;
    int dataType;  // index in the Data Type list
    QString resolution;
    QString message;  // empty: the run starts
    // Expected ParseSettings.resolution when the run starts; 0 for both ITTR types whatever the
    // box holds.
    int32_t resolutionValue;
};

TEST(TagsiftDialog, ValidationMessagesInOrder) {
    const QString in = "/data/run_s0.dat";
    const QString out = "/data/";
    const QString noInput = "Invalid Input File Path!";
    const QString noOutput = "Invalid Output Directory Path!";
    const QString noChoice = "Please Select \"Gen Parsed File\" or \"Gen Report\"!";
    const QString noResolution = "Resolution Not Specified!";
    const int32_t maxInt = std::numeric_limits<int32_t>::max();
    // Checks go in the order input, output, output choice, resolution, and a form with several
    // faults shows only the first message. ITTR types skip the resolution check, while a negative
    // "-5" fails it like a missing value.
    const std::vector<ValidationCase> cases = {
        {"all empty", "", "", true, false, 0, "", noInput, 0},
        {"input empty, rest filled", "", out, true, true, 1, "16", noInput, 0},
        {"input empty, no output choice", "", "", false, false, 1, "16", noInput, 0},
        {"output empty", in, "", true, true, 1, "16", noOutput, 0},
        {"output empty, no output choice", in, "", false, false, 1, "", noOutput, 0},
        {"no output choice", in, out, false, false, 1, "", noChoice, 0},
        {"t2 resolution ps", in, out, true, false, 1, "ps", noResolution, 0},
        {"t3 resolution empty", in, out, true, false, 2, "", noResolution, 0},
        {"t1 resolution negative", in, out, false, true, 0, "-5", noResolution, 0},
        {"t2 resolution 16ps", in, out, true, false, 1, "16ps", "", 16},
        {"t1 report only", in, out, false, true, 0, "4", "", 4},
        {"ittr_t without resolution", in, out, true, true, 3, "", "", 0},
        {"ittr_m with text resolution", in, out, true, false, 4, "abc", "", 0},
        {"t3 huge resolution saturates", in, out, true, false, 2, "99999999999", "", maxInt},
    };
    for (const ValidationCase& c : cases) {
        TestDlg dlg;
        // A fresh dialog per case; with UseNoWorker an accepted Start is seen only through starts
        // and the Start button.
        dlg.UseNoWorker();
        dlg.m_inputFileCtrl->setText(c.input);
        dlg.m_outputDirCtrl->setText(c.output);
        dlg.m_genParsedCheck->setChecked(c.genParsed);
        dlg.m_genReportCheck->setChecked(c.genReport);
        dlg.m_dataTypeCombo->setCurrentIndex(c.dataType);
        dlg.m_resolutionEdit->setText(c.resolution);
        dlg.m_rangeFirstEdit->setText("3");
        // The reversed range 3..1 raises no message here; it reaches the settings unchanged.
        dlg.m_rangeLastEdit->setText("1");
        dlg.m_overflowCheck->setChecked(true);
        // Index 1 is VN3820, checked below as kDeviceVn3820.
        dlg.m_deviceCombo->setCurrentIndex(1);
        dlg.m_startButton->click();
        if (!c.message.isEmpty()) {
            // Exactly one message: validation stops at the first failing check.
            EXPECT_EQ(dlg.messages, QStringList{c.message}) << c.name;
            EXPECT_TRUE(dlg.starts.empty()) << c.name;
            EXPECT_TRUE(dlg.m_startButton->isEnabled()) << c.name;
            continue;
        }
        EXPECT_TRUE(dlg.messages.isEmpty()) << c.name;
        ASSERT_EQ(dlg.starts.size(), 1u) << c.name;
        const ParseSettings& s = dlg.starts[0];
        EXPECT_EQ(s.inputPath, c.input.toStdString()) << c.name;
        EXPECT_EQ(s.outputDir, c.output.toStdString()) << c.name;
        EXPECT_EQ(s.genParsed, c.genParsed) << c.name;
        EXPECT_EQ(s.genReport, c.genReport) << c.name;
        EXPECT_TRUE(s.writeOverflow) << c.name;
        // Output Packet Info was never checked, so packetInfo stays false.
        EXPECT_FALSE(s.packetInfo) << c.name;
        // The code is the list index plus one: T1 is 1, ITTR_M is 5.
        EXPECT_EQ(s.dataType, c.dataType + 1) << c.name;
        EXPECT_EQ(s.device, tagsift::kDeviceVn3820) << c.name;
        // e.g. "16ps" gives 16 through ParseLeadingInt, and "99999999999" saturates to INT32_MAX.
        EXPECT_EQ(s.resolution, c.resolutionValue) << c.name;
        EXPECT_EQ(s.rangeFirst, 3) << c.name;
        EXPECT_EQ(s.rangeLast, 1) << c.name;
        // An accepted Start disables the button until the run ends.
        EXPECT_FALSE(dlg.m_startButton->isEnabled()) << c.name;
    }
}

// The smallest valid form: T2 with resolution 16; Generate Parsed File is checked by default, so
// the output-choice check passes.
void FillValidRun(TestDlg& dlg) {
    dlg.m_inputFileCtrl->setText("/data/run_s0.dat");
    dlg.m_outputDirCtrl->setText("/data/");
    dlg.m_dataTypeCombo->setCurrentIndex(1);
    dlg.m_resolutionEdit->setText("16");
}

TEST(TagsiftDialog, StartComesBackOnlyWithTheRunsEnd) {
    enum class End { Release, Stop };
    for (End end : {End::Release, End::Stop}) {
        const std::string name = end == End::Release ? "run ends by itself" : "run stopped";
        TestDlg dlg;
        // The scripted worker reports 100 %, one error message and a new input path, then keeps
        // running until Release or Stop.
        dlg.UseScriptedWorker();
        // Counts RunEnded emissions across both rounds.
        QSignalSpy ended(&dlg, &CTagsifterDlg::RunEnded);
        FillValidRun(dlg);
        // Two rounds check that the dialog resets after each end and can start again.
        for (int round = 0; round < 2; ++round) {
            // messages pile up across rounds, so they are cleared before each Start to keep the
            // size check at 1.
            dlg.messages.clear();
            dlg.m_startButton->click();
            ASSERT_EQ(dlg.starts.size(), size_t(round + 1)) << name;
            EXPECT_FALSE(dlg.m_startButton->isEnabled()) << name;
            // Progress goes back to 0 at each Start, even after the last round ended at 100.
            EXPECT_EQ(dlg.m_progressCtrl->value(), 0) << name;

            // 100 % and an error message arrive, yet the worker still runs.
            ASSERT_TRUE(WaitFor([&] {
                // The worker also rewrites the input box, so all three must have arrived before
                // the checks.
                return dlg.m_percentText->text() == "100%" && dlg.messages.size() == 1 &&
                       dlg.m_inputFileCtrl->text() == "/recordings/run_s0.dat";
            })) << name;
            EXPECT_EQ(dlg.m_progressCtrl->value(), 100) << name;
            EXPECT_EQ(dlg.messages[0], "No Data File Selected!") << name;
            EXPECT_FALSE(dlg.m_startButton->isEnabled()) << name;
            // Called directly because the disabled button cannot be clicked; the start count must
            // not grow.
            dlg.OnBnClickedStart();  // a second Start while the worker runs
            EXPECT_EQ(dlg.starts.size(), size_t(round + 1)) << name;

            if (end == End::Stop) {
                dlg.m_stopButton->click();
                // Stop only sets the request; Start stays disabled until the worker's end arrives.
                EXPECT_TRUE(dlg.StopRequested()) << name;
                EXPECT_FALSE(dlg.m_startButton->isEnabled()) << name;
            } else {
                dlg.Release();
            }
            ASSERT_TRUE(WaitFor([&] { return dlg.m_startButton->isEnabled(); })) << name;
            EXPECT_TRUE(dlg.WorkerEnded()) << name;
            EXPECT_FALSE(dlg.IsRunActive()) << name;
            // One RunEnded per run, whether it ended by itself or was stopped.
            EXPECT_EQ(ended.count(), round + 1) << name;
        }
    }
}

TEST(TagsiftDialog, ClosingMidRunStopsAndJoinsTheWorker) {
    enum class How { Escape, Enter, CloseBox, Reject };
    const std::pair<How, std::string> ways[] = {{How::Escape, "escape"},
                                                {How::Enter, "enter"},
                                                {How::CloseBox, "close box"},
                                                {How::Reject, "reject"}};
    // Each way of dismissing the dialog, Return included, must ask the worker to stop and wait for
    // it.
    for (const auto& [how, name] : ways) {
        TestDlg dlg;
        dlg.UseScriptedWorker();
        FillValidRun(dlg);
        dlg.show();
        dlg.m_startButton->click();
        ASSERT_TRUE(dlg.IsRunActive()) << name;
        switch (how) {
            case How::Escape:
                QTest::keyClick(&dlg, Qt::Key_Escape);
                break;
            case How::Enter:
                QTest::keyClick(&dlg, Qt::Key_Return);
                break;
            case How::CloseBox:
                dlg.close();
                break;
            case How::Reject:
                dlg.reject();
                break;
        }
        // Checked right after the call with no waiting, so the stop and join happen inside the
        // closing call itself.
        EXPECT_FALSE(dlg.isVisible()) << name;
        EXPECT_TRUE(dlg.StopRequested()) << name;
        EXPECT_TRUE(dlg.WorkerEnded()) << name;
    }
}

// A folder with a two-file T2 recording of the VN3820 family.
struct Recording {
    // Owns the temporary folder; each test declares its dialog after the Recording, so the dialog
    // is destroyed first.
    QTemporaryDir dir;
    QString first;
    QString last;
    // Two files of equal size, s0 and s1, so the auto-fill range is 0..1.
    explicit Recording(qint64 bytesPerFile) {
        const QString prefix = dir.path() + "/VN3820_T2_16ps_20240520_101010_123_s";
        first = prefix + "0.dat";
        last = prefix + "1.dat";
        WriteDataFile(first, bytesPerFile);
        WriteDataFile(last, bytesPerFile);
    }
    // Outputs are named after the first file's stem plus the suffix, e.g. "_parsed.txt".
    QString Output(const char* suffix) const {
        return dir.path() + "/VN3820_T2_16ps_20240520_101010_123_s0" + suffix;
    }
};

void PickFile(TestDlg& dlg, const QString& path) {
    // The chooser keeps its own copy of path.
    dlg.m_inputFileCtrl->setChooser([path](const QString&) { return path; });
    dlg.m_inputFileCtrl->browseButton()->click();
}

TEST(TagsiftDialog, RealRunWritesOutputsAndEnds) {
    Recording rec(256 * 1024);
    TestDlg dlg;
    QSignalSpy ended(&dlg, &CTagsifterDlg::RunEnded);
    PickFile(dlg, rec.first);
    // The auto-fill set the range 0..1, so the run reads both files.
    ASSERT_EQ(dlg.m_rangeLastEdit->text(), "1");
    dlg.m_genReportCheck->setChecked(true);
    dlg.m_startButton->click();
    ASSERT_FALSE(dlg.m_startButton->isEnabled());
    // Waits on RunEnded rather than on the button, so the end has been fully handled before the
    // checks.
    ASSERT_TRUE(WaitFor([&] { return ended.count() == 1; }));
    EXPECT_TRUE(dlg.m_startButton->isEnabled());
    EXPECT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();
    EXPECT_EQ(dlg.m_percentText->text(), "100%");
    EXPECT_EQ(dlg.m_progressCtrl->value(), 100);
    // The input box shows the file the run read last.
    EXPECT_EQ(dlg.m_inputFileCtrl->text(), rec.last);
    // Named after the first file only, though both files were read.
    EXPECT_TRUE(QFileInfo(rec.Output("_parsed.txt")).size() > 0);
    EXPECT_TRUE(QFileInfo(rec.Output("_report.txt")).size() > 0);
    // Leaving the input box after the run refills nothing.
    dlg.m_rangeFirstEdit->setText("1");
    emit dlg.m_inputFileCtrl->lineEdit()->editingFinished();
    // The run's own change to the box text must not count as a new pick, or this would go back to
    // "0".
    EXPECT_EQ(dlg.m_rangeFirstEdit->text(), "1");
}

TEST(TagsiftDialog, StopOfARealRunEnablesStartWithItsEnd) {
    // 4 MiB per file, much larger than the 256 KiB run, and Stop is clicked right after Start with
    // no wait.
    Recording rec(4 * 1024 * 1024);
    TestDlg dlg;
    QSignalSpy ended(&dlg, &CTagsifterDlg::RunEnded);
    PickFile(dlg, rec.first);
    dlg.m_genReportCheck->setChecked(true);
    dlg.m_startButton->click();
    dlg.m_stopButton->click();
    // Stop only asks; the run's end (queued) brings Start back.
    EXPECT_FALSE(dlg.m_startButton->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return ended.count() == 1; }));
    EXPECT_TRUE(dlg.m_startButton->isEnabled());
    // A stopped run shows no error message.
    EXPECT_TRUE(dlg.messages.isEmpty()) << dlg.messages.join('|').toStdString();
    // A stopped run still writes the report of what it read.
    EXPECT_TRUE(QFileInfo(rec.Output("_report.txt")).size() > 0);
    // And the next Start runs again.
    dlg.m_startButton->click();
    ASSERT_TRUE(WaitFor([&] { return ended.count() == 2; }));
    // The second run reaches 100 %, so the earlier stop request did not carry over.
    EXPECT_EQ(dlg.m_percentText->text(), "100%");
}

TEST(TagsiftDialog, RealRunErrorsShowTheirTextAndEnableStart) {
    struct Case {
        std::string name;
        std::function<void(TestDlg&, const Recording&)> change;
        QString messageStart;
        QString pipe{};  // a named pipe of this name is made in the recording's folder
    };
    const QString outputStem = "VN3820_T2_16ps_20240520_101010_123_s0";
    // An empty messageStart matches any text, so two cases only require that some message appears.
    const std::vector<Case> cases = {
        {"missing output folder",
         [](TestDlg& dlg, const Recording& rec) { dlg.m_outputDirCtrl->setText(rec.dir.path() + "/absent"); },
         "Could Not Open Output Directory :"},
        {"nothing in range",
         [](TestDlg& dlg, const Recording&) {
             dlg.m_rangeFirstEdit->setText("5");
             // First above last leaves no file to parse.
             dlg.m_rangeLastEdit->setText("1");
         },
         ""},
        {"resolution out of range",
         [](TestDlg& dlg, const Recording&) { dlg.m_resolutionEdit->setText("2000000"); }, ""},
        {"missing input file",
         [](TestDlg& dlg, const Recording& rec) {
             dlg.m_inputFileCtrl->setText(rec.dir.path() + "/gone_s0.dat");
         },
         "Could Not Create OutputFile: "},
        // Files that are not regular: refused at once, nobody need open the
        // other end of the pipe.
        {"input is a named pipe",
         [](TestDlg& dlg, const Recording& rec) {
             dlg.m_inputFileCtrl->setText(rec.dir.path() + "/pipe.dat");
         },
         "Could Not Create OutputFile: ", "pipe.dat"},
        {"parsed file is a named pipe", [](TestDlg&, const Recording&) {},
         "Could Not Open Output File: ", outputStem + "_parsed.txt"},
        {"report is a named pipe",
         [](TestDlg& dlg, const Recording&) { dlg.m_genReportCheck->setChecked(true); },
         "Could Not Open Output File: ", outputStem + "_report.txt"},
    };
    for (const Case& c : cases) {
        Recording rec(4096);
        // Only pipe cases create the pipe; it lives until the end of the iteration, after the
        // dialog that may use it.
        std::optional<plrn::test::TestFifo> pipe;
        if (!c.pipe.isEmpty()) pipe.emplace((rec.dir.path() + "/" + c.pipe).toStdString());
        TestDlg dlg;
        QSignalSpy ended(&dlg, &CTagsifterDlg::RunEnded);
        PickFile(dlg, rec.first);
        c.change(dlg, rec);
        dlg.m_startButton->click();
        // Validation passes; the errors come later from the worker, so no message is shown yet.
        ASSERT_TRUE(dlg.messages.isEmpty()) << c.name;
        // With a 30 s limit, a run blocked on the pipe is reported, and Release lets it finish
        // instead of hanging the suite.
        if (!QTest::qWaitFor([&] { return ended.count() == 1; }, 30000)) {
            ADD_FAILURE() << c.name << ": the run still waits";
            if (pipe) pipe->Release();
            ASSERT_TRUE(WaitFor([&] { return ended.count() == 1; })) << c.name;
        }
        // Exactly one message per failed run.
        ASSERT_EQ(dlg.messages.size(), 1) << c.name;
        EXPECT_FALSE(dlg.messages[0].isEmpty()) << c.name;
        EXPECT_TRUE(dlg.messages[0].startsWith(c.messageStart))
            << c.name << ": " << dlg.messages[0].toStdString();
        EXPECT_TRUE(dlg.m_startButton->isEnabled()) << c.name;
        // RunEnded's first argument is nonzero for every failing case.
        EXPECT_NE(ended.at(0).at(0).toInt(), 0) << c.name;
    }
}

TEST(TagsiftDialog, ClosingDuringARealRunJoinsTheWorker) {
    // 8 MiB per file, so the run is still active when reject is called.
    Recording rec(8 * 1024 * 1024);
    TestDlg dlg;
    PickFile(dlg, rec.first);
    dlg.m_genReportCheck->setChecked(true);
    dlg.show();
    dlg.m_startButton->click();
    ASSERT_TRUE(dlg.IsRunActive());
    // reject returns only after the worker has been joined.
    dlg.reject();
    EXPECT_FALSE(dlg.isVisible());
    // The worker has ended, so its report is complete on disk.
    EXPECT_TRUE(QFileInfo(rec.Output("_report.txt")).size() > 0);
}

TEST(TagsiftDialog, DrawsTheFormFilledFromACommandLine) {
    Recording rec(4096);
    TestDlg dlg({rec.first, "T2", "16", "VN3820"});
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QImage image = dlg.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // grab yields device pixels, so the image is the dialog size times the pixel ratio.
    EXPECT_EQ(image.size(), dlg.size() * image.devicePixelRatio());
    // Every control lies inside the dialog.
    for (const QWidget* w : dlg.findChildren<QWidget*>()) {
        // Only direct, visible children, because a nested widget's geometry is relative to its own
        // parent.
        if (w->parentWidget() == &dlg && !w->isHidden()) {
            EXPECT_TRUE(dlg.rect().contains(w->geometry())) << w->objectName().toStdString();
        }
    }
    // When TAGSIFT_SNAPSHOT names a file, the drawn form is also saved there.
    const QByteArray snapshot = qgetenv("TAGSIFT_SNAPSHOT");
    if (!snapshot.isEmpty()) {
        EXPECT_TRUE(image.save(QString::fromLocal8Bit(snapshot)));
    }
}

}  // namespace
}  // namespace plrn::test
