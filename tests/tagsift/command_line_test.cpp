// Pre-filling the dialog from the four command-line arguments, and the
// auto-fill from the recorder's file names.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "TagsiftText.h"
#include "tagsift_test_support.h"

namespace plrn::test {
namespace {

// Series prefix without the segment number and extension; MakeSeries appends 0, 1, ... and ".dat"
// to it, so the first file ends in "_s0.dat".
const char kVn48Name[] = "VN48(4x)_S12_T2_1ps_20240520_101010_123_s";

// A recording folder with `count` segment files <prefix>0.dat ... .
QString MakeSeries(const QString& folder, const QString& prefix, int count) {
    // mkpath also creates missing parent folders and succeeds when the folder already exists.
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        // Each segment gets 16 bytes through WriteDataFile; only the count of files matters to the
        // range, which the tests expect to run from 0 to count - 1 (3 files give 0..2).
        WriteDataFile(folder + "/" + prefix + QString::number(i) + ".dat", 16);
    }
    // Returns the first segment's path, which the tests pass on as the input file.
    return folder + "/" + prefix + "0.dat";
}

// Snapshot of every dialog field the command line or the auto-fill may write, compared member by
// member in ExpectFields.
struct Fields {
    QString input;
    QString output;
    QString rangeFirst;
    QString rangeLast;
    QString device;
    QString dataType;
    QString resolution;
    // Copy of the dialog's m_fromCommandLine; the cases expect it true only when four arguments
    // naming an existing file were accepted.
    bool fromCommandLine;
};

// Combos are read by their shown text rather than their index, so the expectations name the entry
// as the user sees it.
Fields Read(const CTagsifterDlg& dlg) {
    return {dlg.m_inputFileCtrl->text(),      dlg.m_outputDirCtrl->text(),
            dlg.m_rangeFirstEdit->text(),     dlg.m_rangeLastEdit->text(),
            dlg.m_deviceCombo->currentText(), dlg.m_dataTypeCombo->currentText(),
            dlg.m_resolutionEdit->text(),     dlg.m_fromCommandLine};
}

// EXPECT rather than ASSERT, so one case reports every field that differs; name tags each failure
// with its case.
void ExpectFields(const Fields& got, const Fields& want, const std::string& name) {
    EXPECT_EQ(got.input, want.input) << name;
    EXPECT_EQ(got.output, want.output) << name;
    EXPECT_EQ(got.rangeFirst, want.rangeFirst) << name;
    EXPECT_EQ(got.rangeLast, want.rangeLast) << name;
    EXPECT_EQ(got.device, want.device) << name;
    EXPECT_EQ(got.dataType, want.dataType) << name;
    EXPECT_EQ(got.resolution, want.resolution) << name;
    EXPECT_EQ(got.fromCommandLine, want.fromCommandLine) << name;
}

TEST(TagsiftCommandLine, FourArgumentsPreFillTheDialog) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.path() + "/rec";
    // Three segments, so each accepted case expects the range 0..2.
    const QString first = MakeSeries(folder, kVn48Name, 3);
    // A blank in the folder name checks that such a path arrives as one argument.
    const QString blankFolder = tmp.path() + "/my recordings";
    // Two segments here, so the blank-path case expects the range 0..1.
    const QString blankFirst = MakeSeries(blankFolder, kVn48Name, 2);
    // Never created: a missing input file leaves the whole dialog at its defaults.
    const QString missing = folder + "/absent_s0.dat";
    // The dialog's defaults: empty boxes, device VN48, data type T1 and the flag false; expected
    // wherever the arguments are refused.
    const Fields untouched{"", "", "", "", "VN48", "T1", "", false};

    struct Case {
        std::string name;
        QStringList args;
        Fields want;
    };
    // Argument order is input, data type, resolution, device. Unknown device text such as "foo"
    // falls to RQ50X0. The mode ITTR_T and the lowercase "t2" both leave type T1 and an empty
    // resolution, yet the file, folder and range are still filled and the flag is set. Any
    // argument count other than four, or a missing file, changes nothing at all.
    const std::vector<Case> cases = {
        {"t2 vn48", {first, "T2", "1", "VN48"}, {first, folder + "/", "0", "2", "VN48", "T2", "1", true}},
        {"t3 vn3820",
         {first, "T3", "250", "VN3820"},
         {first, folder + "/", "0", "2", "VN3820", "T3", "250", true}},
        {"t1 rq family",
         {first, "T1", "4", "RQ50X0"},
         {first, folder + "/", "0", "2", "RQ50X0", "T1", "4", true}},
        {"unknown family foo",
         {first, "T2", "8", "foo"},
         {first, folder + "/", "0", "2", "RQ50X0", "T2", "8", true}},
        {"mode ITTR_T keeps type and resolution",
         {first, "ITTR_T", "8", "VN48"},
         {first, folder + "/", "0", "2", "VN48", "T1", "", true}},
        {"mode compared case-sensitively",
         {first, "t2", "8", "vn48"},
         {first, folder + "/", "0", "2", "RQ50X0", "T1", "", true}},
        {"path with blanks stays one argument",
         {blankFirst, "T2", "1", "VN48"},
         {blankFirst, blankFolder + "/", "0", "1", "VN48", "T2", "1", true}},
        {"three arguments", {first, "T2", "1"}, untouched},
        {"five arguments", {first, "T2", "1", "VN48", "extra"}, untouched},
        {"no arguments", {}, untouched},
        {"missing file", {missing, "T2", "1", "VN48"}, untouched},
    };
    for (const Case& c : cases) {
        // TestDlg takes the list as its command line; each case builds a fresh dialog, so no state
        // leaks between cases.
        TestDlg dlg(c.args);
        ExpectFields(Read(dlg), c.want, c.name);
        // The command line leaves the packet-info box and the resolution box's
        // enabled state as they were, and starts nothing.
        EXPECT_FALSE(dlg.m_packetInfoCheck->isHidden()) << c.name;
        EXPECT_TRUE(dlg.m_resolutionEdit->isEnabled()) << c.name;
        // starts records each run request; the arguments only pre-fill, so it must stay empty.
        EXPECT_TRUE(dlg.starts.empty()) << c.name;
        // Start stays enabled, so the user can begin the run from the filled form.
        EXPECT_TRUE(dlg.m_startButton->isEnabled()) << c.name;
    }
}

// After a command-line fill, a later browse sets only the input box; the folder, device and type
// keep the values from the arguments.
TEST(TagsiftCommandLine, FilledDialogIgnoresLaterFilePicks) {
    QTemporaryDir tmp;
    const QString first = MakeSeries(tmp.path(), kVn48Name, 1);
    // A different device, type and folder in this name, so any re-fill would show up as VN3820, T3
    // or a "/b/" output folder.
    const QString other = MakeSeries(tmp.path() + "/b", "VN3820_T3_16ps_20240520_101010_123_s", 1);
    TestDlg dlg({first, "T2", "1", "VN48"});
    // setChooser replaces the file picker with a callback returning the path, so the browse click
    // needs no user.
    dlg.m_inputFileCtrl->setChooser([&](const QString&) { return other; });
    dlg.m_inputFileCtrl->browseButton()->click();
    EXPECT_EQ(dlg.m_inputFileCtrl->text(), other);
    // Still the folder of the first file, not the "/b/" folder of the picked one.
    EXPECT_EQ(dlg.m_outputDirCtrl->text(), tmp.path() + "/");
    EXPECT_EQ(dlg.m_deviceCombo->currentText(), "VN48");
    EXPECT_EQ(dlg.m_dataTypeCombo->currentText(), "T2");
}

// What one picked file name fills in.
struct AutoFillCase {
    std::string name;
    QString file;      // file name inside the recording folder
    int seriesLength;  // files of the series in the folder
    QString device;
    QString dataType;
    QString resolution;
    // Whether Output Packet Info is visible after the fill; the cases expect it shown only for
    // names that fill VN48.
    bool packetInfoShown;
    // Expected enabled state of the resolution box; across these cases it is enabled only when the
    // device becomes VN3820.
    bool resolutionEnabled;
};

// Function-local static, built on the first call and shared by every later call.
const std::vector<AutoFillCase>& AutoFillCases() {
    // RQ5040 and RQ5080 both map to RQ50X0. A name with an extra token before the date fills the
    // device but leaves type T1 and an empty resolution; a plain name and the short "VN3" name
    // leave type T1 as well but fill device VN3820. Folder and range are filled in every case.
    static const std::vector<AutoFillCase> cases = {
        {"vn48 t2", "VN48(4x)_S12_T2_1ps_20240520_101010_123_s0.dat", 3, "VN48", "T2", "1", true, false},
        {"vn3820 t2", "VN3820_T2_16ps_20240520_101010_123_s0.dat", 2, "VN3820", "T2", "16", false, true},
        {"rq5040 t1", "RQ5040_S77_T1_4ps_20240520_101010_123_s0.dat", 1, "RQ50X0", "T1", "4", false, false},
        {"vn48 ittr m", "VN48(8x)_S5_ITTR_M_20240520_101010_123_s0.dat", 2, "VN48", "ITTR_M", "", true,
         false},
        {"vn48 ittr t", "VN48(1x)_S5_ITTR_T_20240520_101010_123_s0.dat", 1, "VN48", "ITTR_T", "", true,
         false},
        {"rq t3 with extra token", "RQ5080_S1_T3_8ps_x_20240520_101010_123_s0.dat", 1, "RQ50X0", "T1", "",
         false, false},
        {"plain data file", "data.dat", 1, "VN3820", "T1", "", false, true},
        {"short name VN3", "VN3_T2_16ps_a_b_c_s0.dat", 1, "VN3820", "T1", "", false, true},
    };
    return cases;
}

// Picks the case's file either by typing it and leaving the box (typed) or through the browse
// button, and expects the same fill both ways.
void CheckAutoFill(const AutoFillCase& c, bool typed) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.path();
    QString path = folder + "/" + c.file;
    // A series needs files numbered s0, s1, ...; a single file is written under its exact name, so
    // names like "data.dat" need no numeric suffix.
    if (c.seriesLength > 1) {
        // Strips the 5 characters of "0.dat": "..._s0.dat" becomes "..._s", which MakeSeries
        // numbers again from 0, so path still names the first file.
        const QString prefix = c.file.left(c.file.size() - QStringLiteral("0.dat").size());
        MakeSeries(folder, prefix, c.seriesLength);
    } else {
        WriteDataFile(path, 16);
    }
    const std::string name = c.name + (typed ? " (typed)" : " (browsed)");

    // No arguments, so m_fromCommandLine stays false and any filled value comes from the pick
    // alone.
    TestDlg dlg;
    if (typed) {
        dlg.m_inputFileCtrl->setText(path);
        // setText alone sends no editingFinished; emitting it stands in for the user leaving the
        // box.
        emit dlg.m_inputFileCtrl->lineEdit()->editingFinished();
    } else {
        dlg.m_inputFileCtrl->setChooser([&](const QString&) { return path; });
        dlg.m_inputFileCtrl->browseButton()->click();
    }
    EXPECT_EQ(dlg.m_inputFileCtrl->text(), path) << name;
    EXPECT_EQ(dlg.m_outputDirCtrl->text(), folder + "/") << name;
    EXPECT_EQ(dlg.m_rangeFirstEdit->text(), "0") << name;
    // e.g. seriesLength 3 expects "2"; a single file expects "0".
    EXPECT_EQ(dlg.m_rangeLastEdit->text(), QString::number(c.seriesLength - 1)) << name;
    EXPECT_EQ(dlg.m_deviceCombo->currentText(), c.device) << name;
    EXPECT_EQ(dlg.m_dataTypeCombo->currentText(), c.dataType) << name;
    EXPECT_EQ(dlg.m_resolutionEdit->text(), c.resolution) << name;
    EXPECT_EQ(!dlg.m_packetInfoCheck->isHidden(), c.packetInfoShown) << name;
    EXPECT_EQ(dlg.m_resolutionEdit->isEnabled(), c.resolutionEnabled) << name;
    EXPECT_FALSE(dlg.m_fromCommandLine) << name;
}

TEST(TagsiftAutoFill, PickedFileNameFillsTheDialog) {
    for (const AutoFillCase& c : AutoFillCases()) {
        CheckAutoFill(c, false);
        CheckAutoFill(c, true);
    }
}

TEST(TagsiftAutoFill, UserChoicesAfterTheFillSurviveRepaintsAndRefocus) {
    QTemporaryDir tmp;
    const QString first = MakeSeries(tmp.path(), "VN3820_T2_16ps_20240520_101010_123_s", 3);
    TestDlg dlg;
    // Shown, so the repaint and processEvents below act on a visible window.
    dlg.show();
    dlg.m_inputFileCtrl->setChooser([&](const QString&) { return first; });
    dlg.m_inputFileCtrl->browseButton()->click();
    // Three files give "2": the fill has run before the user's changes are applied.
    ASSERT_EQ(dlg.m_rangeLastEdit->text(), "2");

    // The user's own choices after the fill.
    dlg.m_outputDirCtrl->setText(tmp.path() + "/out");
    dlg.m_rangeFirstEdit->setText("1");
    dlg.m_rangeLastEdit->setText("1");
    // Index 0 of the devices is RQ50X0 and index 2 of the types is T3, as the checks below read
    // back.
    dlg.m_deviceCombo->setCurrentIndex(0);
    dlg.m_dataTypeCombo->setCurrentIndex(2);
    dlg.m_resolutionEdit->setText("33");

    // Repaints, and leaving the unchanged input box, fill nothing again.
    dlg.repaint();
    QApplication::processEvents();
    // The box text is unchanged, so this editingFinished must not count as a new pick.
    emit dlg.m_inputFileCtrl->lineEdit()->editingFinished();
    EXPECT_EQ(dlg.m_outputDirCtrl->text(), tmp.path() + "/out");
    EXPECT_EQ(dlg.m_rangeFirstEdit->text(), "1");
    EXPECT_EQ(dlg.m_rangeLastEdit->text(), "1");
    EXPECT_EQ(dlg.m_deviceCombo->currentText(), "RQ50X0");
    EXPECT_EQ(dlg.m_dataTypeCombo->currentText(), "T3");
    EXPECT_EQ(dlg.m_resolutionEdit->text(), "33");

    // Picking the file again is a new choice: the fill runs again.
    dlg.m_inputFileCtrl->browseButton()->click();
    EXPECT_EQ(dlg.m_outputDirCtrl->text(), tmp.path() + "/");
    EXPECT_EQ(dlg.m_rangeLastEdit->text(), "2");
    EXPECT_EQ(dlg.m_deviceCombo->currentText(), "VN3820");
    EXPECT_EQ(dlg.m_dataTypeCombo->currentText(), "T2");
    EXPECT_EQ(dlg.m_resolutionEdit->text(), "16");
}

TEST(TagsiftAutoFill, DataTypeSelectionSwitchesTheResolutionBox) {
    QTemporaryDir tmp;
    // An RQ name with T1; after this pick the resolution box is disabled.
    const QString path = tmp.path() + "/RQ5040_S77_T1_4ps_20240520_101010_123_s0.dat";
    WriteDataFile(path, 16);
    TestDlg dlg;
    dlg.m_inputFileCtrl->setChooser([&](const QString&) { return path; });
    dlg.m_inputFileCtrl->browseButton()->click();
    ASSERT_FALSE(dlg.m_resolutionEdit->isEnabled());

    struct Step {
        int index;
        bool enabled;
    };
    // Indices into T1, T2, T3, ITTR_T, ITTR_M: enabled for T1, T2 and T3, disabled for both ITTR
    // types. Index 0 (T1) enables the box even though the fill with T1 had disabled it.
    const Step steps[] = {{1, true}, {3, false}, {4, false}, {0, true}, {4, false}, {2, true}};
    for (const Step& s : steps) {
        dlg.m_dataTypeCombo->setCurrentIndex(s.index);
        // setCurrentIndex does not emit activated, which Qt sends only for a user's choice;
        // emitting it by hand stands in for that choice.
        emit dlg.m_dataTypeCombo->activated(s.index);
        EXPECT_EQ(dlg.m_resolutionEdit->isEnabled(), s.enabled) << s.index;
    }
}

// ParseLeadingInt skips leading blanks, takes an optional sign and digits, stops at the first
// other character, returns 0 when no digit follows, and clamps to the int32 range instead of
// wrapping.
TEST(TagsiftText, LeadingNumbersSaturate) {
    struct Case {
        QString text;
        int32_t value;
    };
    // e.g. "2147483648" is one past INT32_MAX and reads as 2147483647; "- 5" gives 0 because the
    // blank after the sign ends the number; "1 2" stops at the blank.
    const Case cases[] = {
        {"16ps", 16},
        {"ps", 0},
        {"", 0},
        {"  42", 42},
        {"-7x", -7},
        {"+3", 3},
        {"0016", 16},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999", -2147483647 - 1},
        {"- 5", 0},
        {"1 2", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tagsift::ui::ParseLeadingInt(c.text), c.value) << c.text.toStdString();
    }
}

TEST(TagsiftText, SplitFolderAndStem) {
    using tagsift::ui::FolderOf;
    using tagsift::ui::SplitString;
    using tagsift::ui::StemOf;
    // Empty pieces from repeated, leading and trailing separators are dropped.
    EXPECT_EQ(SplitString("__a__b_c_", '_'), QStringList({"a", "b", "c"}));
    EXPECT_EQ(SplitString("  /x/y.dat   T2  ", ' '), QStringList({"/x/y.dat", "T2"}));
    // The dot in the folder name is not an extension; the folder keeps its trailing slash.
    EXPECT_EQ(FolderOf("/rec/a.b/run_s0.dat"), "/rec/a.b/");
    // A bare file name has no folder: the result is empty.
    EXPECT_EQ(FolderOf("run_s0.dat"), "");
    EXPECT_EQ(StemOf("/rec/a.b/run_s0.dat"), "run_s0");
    EXPECT_EQ(StemOf("/rec/a.b/noext"), "noext");
    // Only the last extension is removed.
    EXPECT_EQ(StemOf("/rec/x.tar.dat"), "x.tar");
}

}  // namespace
}  // namespace plrn::test
