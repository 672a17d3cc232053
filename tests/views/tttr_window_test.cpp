// The TTTR acquisition window against the fake export table: the form as
// built, the entry limits, the per-model layout, the records it builds, its
// settings, the start check, progress and end of a run, and the parser launch.
#include <unistd.h>

#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "ViewsTestSupport.h"
#include "app/core/IniFile.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/recording/RecordingPanel.h"
#include "app/views/tttr/TTTRStartWnd.h"
#include "app/views/tttr/TTTRStartWndForm.h"
#include "app/views/widgets/QSimpleLed.h"

namespace {

// Each window is given a single device. mode is reset to -1 first, so a test can tell that the
// window wrote its run mode through the pointer. mode is a fixture member, so it lives as long as
// every window made here.
class TttrWindowTest : public ViewTest {
protected:
    std::unique_ptr<TTTRStartWnd> make(int type = kTypeRq5040, int boards = 1) {
        devInfoList = {deviceOf(type, boards)};
        mode = -1;
        return std::make_unique<TTTRStartWnd>(devInfoList, &mode);
    }
    // Points the window at a save folder of the temporary folder.
    QString useFolder(TTTRStartWnd& w, const QString& name = QStringLiteral("data")) {
        const QString path = folder(name);
        w.form()->lineEditSavePath->setText(path);
        return path;
    }
    // A run as the main window and the worker drive it: start check, records,
    // progress reports naming `files`, end.
    void run(TTTRStartWnd& w, int binResolution, const QStringList& files) {
        ASSERT_TRUE(w.checkBeforeStart());
        w.setBinResolution(binResolution);
        w.setChannelMask(0x3);
        w.buildTaskParams();
        int elapsed = 0;
        for (const QString& f : files) {
            elapsed += 5;
            w.onUpdateProgressSlot(elapsed, elapsed, f);
        }
        w.onUpdateProcessCompleted(QStringLiteral("采集完成"));
    }
    // A parser program in the application folder.
    QString installParser() {
        // The owner-execute bit is added to the placeholder file, so it is treated as the parser
        // program; ParseWarnsInsteadOfStartingOnNothing covers the case without one.
        const QString path = touch(QStringLiteral("app/Tagsift"));
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        return path;
    }

    int mode = -1;
};

TEST_F(TttrWindowTest, FormDefaults) {
    auto w = make();
    Ui::TTTRStartWnd* ui = w->form();
    // Constructing the window writes its default run mode of 2 through the pointer passed to it.
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(w->runMode(), 2);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("TTTR数据采集"));
    EXPECT_EQ(ui->fileSizecomboBox->currentText(), QStringLiteral("500M"));
    EXPECT_EQ(ui->comboBoxCutType->currentText(), QStringLiteral("文件长度"));
    EXPECT_DOUBLE_EQ(ui->lineEditStatisTime->value(), 1.0);
    EXPECT_DOUBLE_EQ(ui->spinBoxEditEvent->value(), 1000000.0);
    EXPECT_TRUE(ui->checkBoxT2->isChecked());
    EXPECT_FALSE(ui->checkBoxT3->isChecked());
    EXPECT_TRUE(ui->SavecheckBoxBin->isChecked());
    EXPECT_TRUE(ui->cutSavecheckBox->isChecked());
    EXPECT_TRUE(ui->timeStopcheckBox->isChecked());
    EXPECT_TRUE(ui->lineEditFileName->isReadOnly());
    EXPECT_EQ(ui->labelStatus->text(), QStringLiteral("未启动"));
    EXPECT_EQ(ui->pushButtonParse->text(), QStringLiteral("解析文件"));
    // The bin checkbox has a fixed geometry and groupBox_8 has no layout, so the widgets in that
    // box are placed by position.
    EXPECT_EQ(ui->SavecheckBoxBin->geometry(), QRect(10, 10, 150, 30));
    EXPECT_EQ(ui->groupBox_8->layout(), nullptr);
    EXPECT_EQ(w->panel().splitSizeMB, 500);
    EXPECT_DOUBLE_EQ(w->panel().splitTimeSpin->value(), 100.0);
    // The split-time entry stays hidden because the default split is by file size.
    EXPECT_FALSE(w->panel().splitTimeSpin->isVisibleTo(w.get()));
    // State 1 is the dark lamp; ProgressAndEnd shows that a detected overflow turns it to 0.
    EXPECT_EQ(w->panel().overflowLed->state(), 1);
    // The size combo is editable, so it shows its text in a line edit, but the line edit is
    // read-only, which leaves only the listed sizes to choose from.
    EXPECT_TRUE(ui->fileSizecomboBox->isEditable() && ui->fileSizecomboBox->lineEdit()->isReadOnly());
    // No stored folder: the default data folder, created, remembered per device.
    const QString home = QDir::homePath() + QStringLiteral("/pelorin");
    EXPECT_EQ(ui->lineEditSavePath->text(), home);
    EXPECT_TRUE(QFileInfo(home).isDir());
    // The window's own settings object holds what it has not written yet.
    const std::unique_ptr<IniSettings> device(inifile::open(dir() + QStringLiteral("/app/1234.ini")));
    EXPECT_EQ(readIniString(device.get(), QStringLiteral("TTTR_PATH/PATH")), home);
}

TEST_F(TttrWindowTest, EntryLimits) {
    auto w = make();
    Ui::TTTRStartWnd* ui = w->form();
    SpinBoxOver* split = w->panel().splitTimeSpin;
    // One entry typed into one box, whether editingFinished follows, and the value the box must
    // show afterwards.
    struct Case {
        QDoubleSpinBox* box;
        double typed;
        bool finish;  // editing finished, else only the value changed
        double shown;
    };
    const Case cases[] = {
        {ui->lineEditStatisTime, 700000, false, 604080},  // at once while typing
        {ui->lineEditStatisTime, 604080.5, true, 604080},
        {ui->lineEditStatisTime, 0.05, true, 0.1},
        {ui->lineEditStatisTime, 0, true, 0.1},
        {ui->lineEditStatisTime, 12.3, true, 12.3},
        {ui->spinBoxEditEvent, 100, true, 5000},
        {ui->spinBoxEditEvent, 5000000000.0, true, 4294967295.0},
        {ui->spinBoxEditEvent, 123456, true, 123456},
        {split, 50, true, 100},
        {split, 250, true, 250},
    };
    for (const Case& c : cases) {
        c.box->setValue(c.typed);
        // setValue alone does not emit editingFinished in Qt, so the test emits it to stand for
        // the user leaving the field.
        if (c.finish) emit c.box->editingFinished();
        EXPECT_DOUBLE_EQ(c.box->value(), c.shown) << c.box->objectName().toStdString() << " " << c.typed;
    }
}

TEST_F(TttrWindowTest, LayoutPerModel) {
    struct Case {
        int type;
        int boards;
        bool boardChoice;
        bool led;
        bool eventAndFormat;
    };
    // Only the VN3820 shows the board choice. Only the two VN48 models show the lamp, and they
    // hide the event stop and the file-format boxes.
    const Case cases[] = {
        {kTypeVn3820, 2, true, false, true},   {kTypeRq5010, 1, false, false, true},
        {kTypeRq5080, 1, false, false, true},  {kTypeVn48x4, 1, false, true, false},
        {kTypeVn48x16, 1, false, true, false},
    };
    for (const Case& c : cases) {
        auto w = make(c.type, c.boards);
        Ui::TTTRStartWnd* ui = w->form();
        SCOPED_TRACE(c.type);
        EXPECT_EQ(ui->groupBoxSelBoard->isVisibleTo(w.get()), c.boardChoice);
        EXPECT_EQ(ui->groupBoxSelBoard->isEnabled(), c.boardChoice);
        EXPECT_EQ(ui->widgetLed->isVisibleTo(w.get()), c.led);
        EXPECT_EQ(ui->label_5->isVisibleTo(w.get()), c.led);
        for (QWidget* x :
             {static_cast<QWidget*>(ui->eventStopcheckBox), static_cast<QWidget*>(ui->spinBoxEditEvent),
              static_cast<QWidget*>(ui->SavecheckBoxBin), static_cast<QWidget*>(ui->SavecheckBoxText)})
            EXPECT_EQ(x->isVisibleTo(w.get()), c.eventAndFormat) << x->objectName().toStdString();
        std::vector<int> expected;
        for (int b = 0; b < 8; ++b) {
            // Without a board choice, every one of the eight boxes stays checked and enabled. With
            // it, only the boxes below the board count do.
            const bool usable = !c.boardChoice || b < c.boards;
            EXPECT_EQ(ui->boardBox(b)->isChecked(), usable) << b;
            EXPECT_EQ(ui->boardBox(b)->isEnabledTo(ui->groupBoxSelBoard), usable) << b;
            if (usable) expected.push_back(b);
        }
        // Hidden boxes stay checked, so the records list every board there.
        EXPECT_EQ(w->buildTaskParams().value(0).subList, expected);
    }
}

TEST_F(TttrWindowTest, RecordsFollowTheInputs) {
    auto w = make(kTypeVn3820, 3);
    Ui::TTTRStartWnd* ui = w->form();
    const QString data = useFolder(*w);
    w->setChannelMask(0x00F0);

    // The record built from the untouched form: one record for the one device, with the mask set
    // above and every present board listed.
    TaskParamInfo r = w->buildTaskParams().value(0);
    EXPECT_EQ(r.subIndex, 0);
    EXPECT_FLOAT_EQ(r.statTimeSec, 1.0f);
    EXPECT_EQ(r.taskType, 2);
    EXPECT_EQ(r.endMode, 0);
    EXPECT_EQ(r.endValue, 0u);
    EXPECT_EQ(r.fileFormat, 1);
    EXPECT_EQ(r.fileModeFlag, 1);
    EXPECT_EQ(r.splitUnit, 1);
    EXPECT_EQ(r.splitTimeMs, 100);
    EXPECT_EQ(r.manualName, 0);
    EXPECT_EQ(r.fileName, QString());
    EXPECT_EQ(r.channelMask, 0x00F0);
    EXPECT_EQ(r.savePath, data);
    EXPECT_TRUE(r.splitOn);
    EXPECT_EQ(r.splitSizeMB, 500);
    EXPECT_EQ(r.subList, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(r.snPnText, QStringLiteral("SN/PN:1234/5"));
    EXPECT_EQ(r.devName, QStringLiteral("S1234"));
    EXPECT_EQ(r.devType, 0);
    EXPECT_EQ(r.ittrIntervalUs, 1000);

    ui->checkBoxT3->click();
    ui->eventStopcheckBox->setChecked(true);
    ui->spinBoxEditEvent->setValue(777777);
    ui->SavecheckBoxText->setChecked(true);
    ui->cutSavecheckBox->setChecked(false);
    // setCurrentIndex does not emit activated in Qt, so the slot for the cut type is driven by
    // emitting activated, and the index is set as well, so the box shows the same choice.
    ui->fileSizecomboBox->setCurrentIndex(2);  // while unsplit: the size becomes 512000
    emit ui->comboBoxCutType->activated(1);
    ui->comboBoxCutType->setCurrentIndex(1);
    w->panel().splitTimeSpin->setValue(250);
    // Clicking this box switches to a typed file name, so manualName becomes 1 and the name typed
    // next is used.
    ui->checkBoxAuto->click();
    ui->lineEditFileName->setText(QStringLiteral("run1"));
    ui->lineEditStatisTime->setValue(2.5);
    // All three board boxes are unchecked, and the record then falls back to board 0.
    ui->checkBoxA->setChecked(false);
    ui->checkBoxB->setChecked(false);
    ui->checkBoxC->setChecked(false);

    r = w->buildTaskParams().value(0);
    EXPECT_EQ(r.taskType, 3);
    EXPECT_EQ(r.endMode, 1);
    EXPECT_EQ(r.endValue, 777777u);
    EXPECT_EQ(r.fileFormat, 2);
    EXPECT_FALSE(r.splitOn);
    EXPECT_EQ(r.splitSizeMB, 512000);
    EXPECT_EQ(r.splitUnit, 2);
    EXPECT_EQ(r.splitTimeMs, 250);
    EXPECT_EQ(r.manualName, 1);
    EXPECT_EQ(r.fileName, QStringLiteral("run1"));
    EXPECT_FLOAT_EQ(r.statTimeSec, 2.5f);
    EXPECT_EQ(r.subList, std::vector<int>{0}) << "no board checked gives board 0";
    // Still one record per device, whatever the inputs.
    EXPECT_EQ(w->buildTaskParams().size(), 1);
}

TEST_F(TttrWindowTest, ModeAndPairedBoxes) {
    auto w = make();
    Ui::TTTRStartWnd* ui = w->form();
    QSignalSpy modes(w.get(), &TTTRStartWnd::MySelTaskType);
    ui->checkBoxT3->click();
    // A click on the checked mode box neither unchecks it nor emits again, so exactly one
    // MySelTaskType with 3 is expected.
    ui->checkBoxT3->click();  // already checked: nothing
    ASSERT_EQ(modes.count(), 1);
    EXPECT_EQ(modes.at(0).at(0).toInt(), 3);
    EXPECT_EQ(w->runMode(), 3);
    EXPECT_TRUE(ui->checkBoxT3->isChecked());

    // The format boxes are paired: unchecking binary checks text. The two stop boxes are exclusive
    // in the same way, and stopMode follows them.
    ui->SavecheckBoxBin->setChecked(false);
    EXPECT_TRUE(ui->SavecheckBoxText->isChecked());
    ui->eventStopcheckBox->setChecked(true);
    EXPECT_FALSE(ui->timeStopcheckBox->isChecked());
    EXPECT_EQ(w->stopMode(), 1);
    ui->eventStopcheckBox->setChecked(false);
    EXPECT_TRUE(ui->timeStopcheckBox->isChecked());
    EXPECT_EQ(w->stopMode(), 0);

    // The cut type swaps the size combo for the millisecond entry, and the label switches with it.
    emit ui->comboBoxCutType->activated(1);
    EXPECT_TRUE(w->panel().splitTimeSpin->isVisibleTo(w.get()));
    EXPECT_FALSE(ui->fileSizecomboBox->isVisibleTo(w.get()));
    EXPECT_EQ(ui->labelCutSize->text(), QStringLiteral("分割大小(ms)"));
    emit ui->comboBoxCutType->activated(0);
    EXPECT_FALSE(w->panel().splitTimeSpin->isVisibleTo(w.get()));
    EXPECT_TRUE(ui->fileSizecomboBox->isVisibleTo(w.get()));
    EXPECT_EQ(ui->labelCutSize->text(), QStringLiteral("分割大小"));

    ui->checkBoxAuto->click();
    EXPECT_FALSE(ui->lineEditFileName->isReadOnly());
    EXPECT_EQ(ui->lineEditFileName->placeholderText(), QStringLiteral("输入文件名，后缀默认为.dat"));
}

TEST_F(TttrWindowTest, SettingsRoundTrip) {
    auto w = make(kTypeVn3820, 4);
    const QString file = dir() + QStringLiteral("/app/DevConfig_1.ini");
    {
        // As the main window's configuration save writes the group.
        const std::unique_ptr<IniSettings> out(inifile::open(file));
        out->beginGroup(QStringLiteral("TTTRParam"));
        out->setValue(QStringLiteral("BRD_1"), 1);
        out->setValue(QStringLiteral("BRD_3"), 3);
        out->setValue(QStringLiteral("TTTR_RUNMODE"), 3);
        out->setValue(QStringLiteral("TTTR_PATH"), QStringLiteral("/data/x"));
        out->setValue(QStringLiteral("TTTR_AUTO_NAME"), 1);
        out->setValue(QStringLiteral("TTTR_FILENAME"), QStringLiteral("run7"));
        out->setValue(QStringLiteral("TTTR_SAVE_MODE"), 2);
        out->setValue(QStringLiteral("TTTR_CUT"), false);
        out->setValue(QStringLiteral("TTTR_CUT_SIZE"), 2048);
        out->setValue(QStringLiteral("TTTR_TIMES"), 3.5f);
        out->setValue(QStringLiteral("TTTR_EVENTS"), qulonglong(4200000000ULL));
    }
    // The writer's scope has ended before the file is opened again for reading.
    const std::unique_ptr<IniSettings> in(inifile::open(file));
    QSignalSpy modes(w.get(), &TTTRStartWnd::MySelTaskType);
    // Loading a stored run mode of 3 emits MySelTaskType once.
    w->loadSettings(in.get());
    Ui::TTTRStartWnd* ui = w->form();
    EXPECT_EQ(modes.count(), 1);
    const TaskParamInfo r = w->buildTaskParams().value(0);
    // BRD_1 and BRD_3 check boards 1 and 3 out of the four present.
    EXPECT_EQ(r.subList, (std::vector<int>{1, 3}));
    EXPECT_EQ(r.taskType, 3);
    EXPECT_EQ(r.savePath, QStringLiteral("/data/x"));
    EXPECT_EQ(r.manualName, 1);
    EXPECT_EQ(r.fileName, QStringLiteral("run7"));
    EXPECT_EQ(r.fileFormat, 2) << "a stored 2 restores the text format";
    EXPECT_FALSE(r.splitOn);
    // A stored cut size of 2048 selects the "2G" entry.
    EXPECT_EQ(ui->fileSizecomboBox->currentText(), QStringLiteral("2G"));
    EXPECT_FLOAT_EQ(r.statTimeSec, 3.5f);
    EXPECT_DOUBLE_EQ(ui->spinBoxEditEvent->value(), 4200000000.0);
    // The window's own settings object holds what it has not written yet.
    const std::unique_ptr<IniSettings> device(inifile::open(dir() + QStringLiteral("/app/1234.ini")));
    EXPECT_EQ(readIniString(device.get(), QStringLiteral("TTTR_PATH/PATH")), QStringLiteral("/data/x"));

    // A group with save mode 1, out-of-range numbers and no board keys.
    {
        const std::unique_ptr<IniSettings> out(inifile::open(file));
        // The whole group is removed first, so none of the keys from the first pass remain for the
        // second load.
        out->remove(QStringLiteral("TTTRParam"));
        out->setValue(QStringLiteral("TTTRParam/TTTR_RUNMODE"), 2);
        out->setValue(QStringLiteral("TTTRParam/TTTR_SAVE_MODE"), 1);
        out->setValue(QStringLiteral("TTTRParam/TTTR_CUT_SIZE"), 512000);
        out->setValue(QStringLiteral("TTTRParam/TTTR_EVENTS"), 10);
    }
    const std::unique_ptr<IniSettings> again(inifile::open(file));
    w->loadSettings(again.get());
    EXPECT_TRUE(ui->checkBoxT2->isChecked());
    EXPECT_TRUE(ui->SavecheckBoxBin->isChecked());
    // 512000 matches none of the listed sizes, so the combo keeps the "2G" from the previous load.
    EXPECT_EQ(ui->fileSizecomboBox->currentText(), QStringLiteral("2G")) << "other sizes are ignored";
    EXPECT_DOUBLE_EQ(ui->lineEditStatisTime->value(), 0.1) << "a missing time takes the smallest";
    // The stored 10 is raised to the 5000 minimum, the same as when it is typed in EntryLimits.
    EXPECT_DOUBLE_EQ(ui->spinBoxEditEvent->value(), 5000.0);
    EXPECT_EQ(w->buildTaskParams().value(0).subList, std::vector<int>{0}) << "no board key checks no box";

    // Without a save-mode key the format stays.
    ui->SavecheckBoxText->setChecked(true);
    // none.ini does not exist, so this load has no keys at all.
    const std::unique_ptr<IniSettings> empty(inifile::open(dir() + QStringLiteral("/app/none.ini")));
    w->loadSettings(empty.get());
    EXPECT_TRUE(ui->SavecheckBoxText->isChecked());
}

// A VN3820 board is checked exactly when its key is in the group and the
// instrument has it; the values of the keys do not matter.
TEST_F(TttrWindowTest, BoardKeysCheckExactlyTheirBoards) {
    struct Case {
        std::uint8_t present;
        QList<QPair<int, int>> keys;  // BRD_<first> = second
        std::vector<int> checked;
    };
    // In the last case, boards 1 and 6 are not present, so their keys are dropped. In the fourth
    // case, values that differ from the board number still check boards 3 and 4.
    const Case cases[] = {
        {0xFF, {{2, 2}, {5, 5}}, {2, 5}},
        {0xFF, {{0, 0}, {1, 1}, {2, 2}}, {0, 1, 2}},
        {0xFF, {{7, 7}}, {7}},
        {0xFF, {{3, 6}, {4, 9}}, {3, 4}},
        {0xFF, {}, {}},
        {0x2D, {{1, 1}, {2, 2}, {5, 5}, {6, 6}}, {2, 5}},  // boards 0, 2, 3, 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "present " << int(c.present) << " keys " << c.keys.size());
        DevInfo info = deviceOf(kTypeVn3820, 8);
        info.presentBoards = c.present;
        TTTRStartWnd w({info}, &mode);
        // Every enabled box is checked before the load, so the load itself must uncheck each board
        // that has no key.
        for (int b = 0; b < 8; ++b)
            if (w.form()->boardBox(b)->isEnabled()) w.form()->boardBox(b)->setChecked(true);
        const QString file = dir() + QStringLiteral("/boards.ini");
        // Removing the file keeps keys from the previous case out of this one.
        QFile::remove(file);
        {
            const std::unique_ptr<IniSettings> out(inifile::open(file));
            for (const auto& key : c.keys)
                out->setValue(QStringLiteral("TTTRParam/BRD_%1").arg(key.first), key.second);
        }
        const std::unique_ptr<IniSettings> in(inifile::open(file));
        w.loadSettings(in.get());
        std::vector<int> checked;
        for (int b = 0; b < 8; ++b)
            if (w.form()->boardBox(b)->isChecked()) checked.push_back(b);
        EXPECT_EQ(checked, c.checked);
    }
}

TEST_F(TttrWindowTest, StartCheck) {
    auto w = make(kTypeVn3820, 2);
    Ui::TTTRStartWnd* ui = w->form();
    const QString data = useFolder(*w);
    const QString plainFile = touch(QStringLiteral("file.dat"));
    const QString folderWarning = QStringLiteral("警告|文件目录不存在,请重新选择!");
    const QString nameWarning = QStringLiteral("警告|文件名称无效,请重新输入!");
    struct Case {
        QString path;
        bool manual;
        QString name;
        QString warning;  // empty: accepted
    };
    // Names are refused when they contain a slash, a backslash or a tab, are empty, or are exactly
    // "." or "..". A space and inner dots, as in "run 1.v2", are accepted. Folder errors are a
    // path that is missing or that is a plain file.
    std::vector<Case> cases = {
        {data + QStringLiteral("/missing"), false, QString(), folderWarning},
        {plainFile, false, QString(), folderWarning},
        {data, true, QStringLiteral("a/../b"), nameWarning},
        {data, true, QStringLiteral("/etc/x"), nameWarning},
        {data, true, QStringLiteral("a\\b"), nameWarning},
        {data, true, QString(), nameWarning},
        {data, true, QStringLiteral("."), nameWarning},
        {data, true, QStringLiteral(".."), nameWarning},
        {data, true, QStringLiteral("x\ty"), nameWarning},
        {data, true, QStringLiteral("run 1.v2"), QString()},
        {data, false, QString(), QString()},
    };
    // Only for a user other than root, because root ignores the permission bits and the read-only
    // folder would still be writable.
    if (::geteuid() != 0) {
        const QString locked = folder(QStringLiteral("locked"));
        // Read and execute for the owner but no write, so the folder exists but cannot take files.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        cases.push_back({locked, false, QString(), folderWarning});
    }
    for (const Case& c : cases) {
        prompts.boxes.clear();
        // An accepted case leaves the inputs locked for the run, so they are unlocked before the
        // next case edits them. They are then locked again, to show that a refused check unlocks
        // them.
        w->unlockInputs();
        ui->lineEditSavePath->setText(c.path);
        ui->checkBoxAuto->setChecked(c.manual);
        ui->lineEditFileName->setText(c.name);
        w->lockInputs();
        const bool ok = w->checkBeforeStart();
        SCOPED_TRACE(c.path.toStdString() + " " + c.name.toStdString());
        EXPECT_EQ(ok, c.warning.isEmpty());
        EXPECT_EQ(warnings(), c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        EXPECT_EQ(ui->lineEditSavePath->isEnabled(), !ok) << "locked for a run, unlocked when refused";
        EXPECT_EQ(ui->labelStatus->text(), ok ? QStringLiteral("采集中...") : QStringLiteral("采集结束"));
    }

    prompts.boxes.clear();
    w->unlockInputs();
    ui->checkBoxAuto->setChecked(false);
    // With both boards of the two-board VN3820 unchecked, the start is refused for the board
    // choice alone.
    ui->checkBoxA->setChecked(false);
    ui->checkBoxB->setChecked(false);
    EXPECT_FALSE(w->checkBeforeStart());
    EXPECT_EQ(warnings(), QStringList{QStringLiteral("警告|请选择要采集的板卡!")});
}

TEST_F(TttrWindowTest, ProgressAndEnd) {
    auto w = make(kTypeVn48x4);
    Ui::TTTRStartWnd* ui = w->form();
    useFolder(*w);
    ui->lineEditStatisTime->setValue(0.5);
    ASSERT_TRUE(w->checkBeforeStart());
    EXPECT_EQ(ui->labelStatus->styleSheet(), QStringLiteral("color:green;"));
    EXPECT_EQ(ui->lineEditThreryTime->text(), QStringLiteral("0"));
    w->onUpdateProgressSlot(250, 200, QStringLiteral("a_s0.dat"));
    // 250 ms of a 0.5 s statistic time is 50 %. The elapsed time is shown in seconds with one
    // decimal, so 250 ms shows as 0.3.
    EXPECT_EQ(ui->progressBar->value(), 50);
    EXPECT_EQ(ui->lineEditThreryTime->text(), QStringLiteral("0.5"));
    EXPECT_EQ(ui->ElaseTimeLineEdit->text(), QStringLiteral("0.3")) << "250 ms";
    EXPECT_EQ(ui->lineEditFileName->text(), QStringLiteral("a_s0.dat"));

    ui->lineEditStatisTime->setValue(10);
    w->onUpdateProgressSlot(2500, 2345, QString());
    // 2500 ms of 10 s is 25 %. Further on, 60000 ms of 10 s is held at 100 %.
    EXPECT_EQ(ui->progressBar->value(), 25);
    EXPECT_EQ(ui->lineEditThreryTime->text(), QStringLiteral("2.3"));
    EXPECT_EQ(ui->lineEditFileName->text(), QStringLiteral("a_s0.dat")) << "an empty name changes nothing";
    w->onUpdateProgressSlot(2600, 1000, QString());
    EXPECT_EQ(ui->lineEditThreryTime->text(), QStringLiteral("2.3")) << "the largest collection time";
    w->onUpdateProgressSlot(60000, 9000, QString());
    EXPECT_EQ(ui->progressBar->value(), 100);
    ui->lineEditStatisTime->setValue(0);  // a divisor of 0 gives 0 %
    w->onUpdateProgressSlot(60000, 9000, QString());
    EXPECT_EQ(ui->progressBar->value(), 0);

    // The fake reports an overflow flag of 1 with a return of 0, which is the case that lights the
    // lamp when the run ends.
    FAKE_ON(fake, GetTttrDataOverflow, [](int, int, int* flag) {
        *flag = 1;
        return 0;
    });
    w->onUpdateProcessCompleted(QStringLiteral("采集完成"));
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    EXPECT_EQ(ui->progressBar->value(), 100);
    EXPECT_EQ(ui->labelStatus->text(), QStringLiteral("采集结束"));
    EXPECT_TRUE(ui->lineEditSavePath->isEnabled());
    EXPECT_EQ(w->panel().overflowLed->state(), 0) << "lit";
    // The last call made to the fake must be the overflow query with arguments 0 and 0.
    EXPECT_EQ(fake.calls().back(), "GetTttrDataOverflow(0,0,*)");
    ASSERT_TRUE(w->checkBeforeStart());
    EXPECT_EQ(w->panel().overflowLed->state(), 1) << "dark again at the next start";

    // A refused query or a flag of 0 leaves the lamp dark.
    FAKE_ON(fake, GetTttrDataOverflow, [](int, int, int* flag) {
        *flag = 1;
        // A nonzero return counts as refused, so the lamp stays dark even though the flag is 1.
        return 4119;
    });
    w->onUpdateProcessCompleted(QString());
    EXPECT_EQ(w->panel().overflowLed->state(), 1);
}

TEST_F(TttrWindowTest, FoldersAreRememberedPerDevice) {
    const QString chosen = folder(QStringLiteral("chosen"));
    {
        auto w = make();
        // The prompter's folder answer stands for the user's choice in the folder dialog that
        // pushButtonSave opens.
        prompts.folderAnswer = chosen;
        w->form()->pushButtonSave->click();
        EXPECT_EQ(w->form()->lineEditSavePath->text(), chosen);
        w->form()->pushButton->click();
        w->form()->lineEditSavePath->setText(chosen + QStringLiteral("/typed"));
        // pushButton opens whatever the field shows, so the typed path is opened as well as the
        // chosen one.
        w->form()->pushButton->click();
        EXPECT_EQ(opener.opened, (QStringList{chosen, chosen + QStringLiteral("/typed")}))
            << "the folder the field shows, typed as well as chosen";
        // The field is set back to the chosen folder before the window is destroyed, and the next
        // window for the same device is expected to show it.
        w->form()->lineEditSavePath->setText(chosen);
    }
    auto again = make();
    EXPECT_EQ(again->form()->lineEditSavePath->text(), chosen);
    EXPECT_EQ(again->form()->lineEditSavePath->toolTip(), chosen);
}

TEST_F(TttrWindowTest, ParseStartsTheParserOnTheRunsFirstFile) {
    const QString parser = installParser();
    struct Case {
        int type;
        int mode;        // 2 or 3
        int cutType;     // 0 by size, 1 by time
        QString manual;  // typed name, empty: automatic names
        QStringList reported;
        QString expectedFile;  // relative to the save folder
        QStringList arguments;
    };
    // The expected file is the run's first segment: VN48 reports s2 and s3 but s0 is expected, and
    // a typed name with nothing reported expects seg_s0.dat. Cuts by time expect a subfolder named
    // after the typed name or the automatic prefix. The arguments are the mode followed by a
    // number and a family name per model.
    const Case cases[] = {
        {kTypeRq5010,
         2,
         0,
         QString(),
         {QString(), "RQ5010_S1234_T2_16ps_A_s0.dat", "RQ5010_S1234_T2_16ps_A_s1.dat"},
         "RQ5010_S1234_T2_16ps_A_s0.dat",
         {"T2", "16", "RQ50X0"}},
        {kTypeRq5080, 2, 0, QString(), {"RQ5080_x_s0.dat"}, "RQ5080_x_s0.dat", {"T2", "64", "RQ50X0"}},
        {kTypeVn48x4, 2, 0, QString(), {"VN_s2.dat", "VN_s3.dat"}, "VN_s0.dat", {"T2", "1", "VN48"}},
        {kTypeVn3820, 2, 0, QString(), {"V_s0.dat"}, "V_s0.dat", {"T2", "64", "VN3820"}},
        {kTypeRq5040, 3, 0, QString(), {"T3_s0.dat"}, "T3_s0.dat", {"T3", "16", "RQ50X0"}},
        {kTypeRq5040, 2, 0, "run", {"run.dat"}, "run.dat", {"T2", "16", "RQ50X0"}},
        {kTypeRq5040, 2, 0, "seg", {}, "seg_s0.dat", {"T2", "16", "RQ50X0"}},
        {kTypeRq5040, 2, 1, "ts", {"ts_s0.dat"}, "ts/ts_s0.dat", {"T2", "16", "RQ50X0"}},
        {kTypeRq5040,
         2,
         1,
         QString(),
         {"auto_s0.dat"},
         "RQ5040_S1234_T2_16ps_B/auto_s0.dat",
         {"T2", "16", "RQ50X0"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedFile.toStdString());
        // The VN3820 gets two boards, and the other models one.
        auto w = make(c.type, c.type == kTypeVn3820 ? 2 : 1);
        Ui::TTTRStartWnd* ui = w->form();
        const QString data = useFolder(*w, QStringLiteral("data%1").arg(++n));
        const QString file = touch(QStringLiteral("data%1/").arg(n) + c.expectedFile);
        // A second s0 file in the same folder, so the match must be the run's own file and not any
        // s0 file.
        touch(QStringLiteral("data%1/other_s0.dat").arg(n));
        if (c.mode == 3) ui->checkBoxT3->click();
        ui->comboBoxCutType->setCurrentIndex(c.cutType);
        emit ui->comboBoxCutType->activated(c.cutType);
        if (!c.manual.isEmpty()) {
            ui->checkBoxAuto->click();
            ui->lineEditFileName->setText(c.manual);
        }
        run(*w, 16, c.reported);
        // Inputs changed after the run do not change what is parsed.
        ui->comboBoxCutType->setCurrentIndex(1 - c.cutType);
        ui->lineEditFileName->setText(QStringLiteral("elsewhere"));
        launcher.launches.clear();
        ui->pushButtonParse->click();
        ASSERT_EQ(launcher.launches.size(), 1u) << warnings().join(' ').toStdString();
        EXPECT_EQ(launcher.launches[0].program, QDir::cleanPath(parser));
        // The program gets the native path of the file first, followed by the model's arguments.
        EXPECT_EQ(launcher.launches[0].arguments, QStringList{QDir::toNativeSeparators(file)} + c.arguments);
        Q_UNUSED(data);
    }
    EXPECT_TRUE(warnings().isEmpty());
}

TEST_F(TttrWindowTest, ParseWarnsInsteadOfStartingOnNothing) {
    auto w = make();
    Ui::TTTRStartWnd* ui = w->form();
    useFolder(*w);
    // Before any run with automatic names there is nothing to parse.
    ui->pushButtonParse->click();
    EXPECT_EQ(warnings(), QStringList{QStringLiteral("警告|数据文件不存在,无法解析!")});

    // A run whose file is gone.
    prompts.boxes.clear();
    // A run reporting a file that was never created.
    run(*w, 0, {QStringLiteral("gone_s0.dat")});
    ui->pushButtonParse->click();
    EXPECT_EQ(warnings(), QStringList{QStringLiteral("警告|数据文件不存在,无法解析!")});

    // The file exists but no parser program does.
    prompts.boxes.clear();
    // Creating the file gets past the existence check; this test has not installed a parser yet,
    // so the missing-program warning follows.
    touch(QStringLiteral("data/gone_s0.dat"));
    ui->pushButtonParse->click();
    EXPECT_EQ(warnings(), QStringList{QStringLiteral("警告|未找到解析程序Tagsift!")});
    EXPECT_TRUE(launcher.launches.empty());

    // Text recordings are not parsed.
    installParser();
    prompts.boxes.clear();
    // With the text format chosen, the click neither launches the parser nor warns.
    ui->SavecheckBoxText->setChecked(true);
    ui->pushButtonParse->click();
    EXPECT_TRUE(launcher.launches.empty());
    EXPECT_TRUE(warnings().isEmpty());
}

}  // namespace
