// The coincidence section of the left panel: what each mode shows, the
// local data file and its type, the small fields' limits, and the results
// drawn on the page.
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "ModelWindow.h"

using plrn::test::ScopedPrompter;

namespace {

using CoincidencePanel = ModelWindow;

TEST_F(CoincidencePanel, ModeTable) {
    open({0x5040});
    // The prompter stands in for the window's dialogs and records each box; its fileAnswer is what
    // the file dialog returns.
    ScopedPrompter seam;
    // A file that exists: a start from the local-file mode refuses only a
    // missing one.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString file = data.filePath(QStringLiteral("run.dat"));
    // The file is left empty, since only its existence counts for a start.
    QFile(file).open(QIODevice::WriteOnly);
    seam.prompter.fileAnswer = file;
    selectTab(4);
    window->on_pushButtonOpenFileCo_clicked();
    ASSERT_EQ(ui()->lineEditShowPathCo->text(), file);
    // A strategy a start accepts.
    look::coCell(window, 1)->findChild<QPushButton*>(QStringLiteral("addstrategy"))->click();
    for (const char* name : {"1___0", "1___1"})
        look::coCell(window, 1)->findChild<QCheckBox*>(QString::fromLatin1(name))->setChecked(true);

    struct Case {
        int mode;
        bool local;
        bool saveRawEnabled;
        bool analysisEnabled;
        const char* analysisBorder;
        int panelHeight;
        bool bar;
    };
    // Record then analyse records first: its analysis bar is grey and off.
    const Case cases[] = {{2, true, false, true, "rgba(0, 176, 80, 255)", 750, false},
                          {1, false, false, false, "rgb(130, 130, 130)", 1270, true},
                          {0, false, true, true, "rgba(0, 176, 80, 255)", 1270, true},
                          {7, true, false, true, "rgba(0, 176, 80, 255)", 750, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Ui::MainPageWnd* f = ui();
        // Save-raw unchecked and auto-task checked before each switch, so the mode's own changes
        // show: local modes clear auto-task, and mode 1 checks save-raw.
        f->checkBoxSaveCoOn->setChecked(false);
        f->checkBoxAutoTaskCo->setChecked(true);
        // The slot is called directly with the index, as a user choice would.
        window->on_comboBoxCo_activated(c.mode);
        // These widgets of the local-file mode are hidden exactly when the mode is not local.
        for (QWidget* w : std::initializer_list<QWidget*>{f->labelCoDataType, f->comboBoxCoDateType,
                                                          f->labelCoFreq, f->spinBoxCoFreq, f->comboBoxCoFreq,
                                                          f->labelOpenFile, f->pushButtonOpenFileCo,
                                                          f->groupBoxLocalFileTime, f->widgetBaseParam})
            EXPECT_EQ(hidden(w), !c.local) << w->objectName().toStdString();
        // The acquisition widgets follow the opposite rule: hidden only in the local-file modes.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 f->widgetDelay, f->labelTotalTime, f->spinBoxTotalTimeCo, f->checkBoxSaveCoOn,
                 f->labelOnStatus, f->progressBarCo, f->labelSavePathCo, f->pushButtonSaveCo,
                 f->lineEditSavePathCo, f->checkBoxCoManual, f->labelSaveNameCo_2, f->pushButtonOpenSaveCo})
            EXPECT_EQ(hidden(w), c.local) << w->objectName().toStdString();
        if (c.local) {
            // The base parameters shrink to a fixed 70 here, leaving only the resolution row.
            EXPECT_EQ(fixedHeight(f->widgetBaseParam), 70);
            for (QWidget* w : std::initializer_list<QWidget*>{f->labelTotalBin, f->spinBoxTotalBin,
                                                              f->labelWinBack, f->spinBoxWinBack})
                EXPECT_TRUE(hidden(w)) << "only the resolution row remains";
            EXPECT_FALSE(f->checkBoxAutoTaskCo->isChecked());
            EXPECT_EQ(f->lineEditShowPathCo->text(), file) << "kept";
        } else {
            EXPECT_EQ(enabled(f->checkBoxSaveCoOn), c.saveRawEnabled);
            EXPECT_EQ(f->checkBoxSaveCoOn->isChecked(), c.mode == 1) << "record then analyse keeps its data";
            EXPECT_TRUE(enabled(f->spinBoxTotalTimeCo));
            EXPECT_EQ(f->labelOnStatus->text(), QStringLiteral("采集状态"));
        }
        EXPECT_EQ(enabled(f->progressBarCoStatus), c.analysisEnabled);
        EXPECT_EQ(enabled(f->labelOffStatus), c.analysisEnabled);
        // The analysis bar's border colour tells its state: green while enabled, grey in record
        // then analyse.
        EXPECT_TRUE(f->progressBarCoStatus->styleSheet().contains(QString::fromLatin1(c.analysisBorder)));
        EXPECT_EQ(panelHeight(), c.panelHeight);
        EXPECT_EQ(barShown(), c.bar);
        // The coincidence area keeps its fixed 600 in every mode; only the panel height changes.
        EXPECT_EQ(fixedHeight(f->WidgetCo), 600);
        if (!c.local) {
            // The file is forgotten: a start from the local-file mode finds none.
            seam.prompter.boxes.clear();
            // Index 2 is selected only for this start and then restored, so the case's mode stays
            // shown for the next checks.
            const int shown = f->comboBoxCo->currentIndex();
            f->comboBoxCo->setCurrentIndex(2);
            window->on_pushButtonStart_clicked();
            f->comboBoxCo->setCurrentIndex(shown);
            // One box, the missing-file one, shows that switching to a non-local mode emptied the
            // chosen path.
            ASSERT_EQ(seam.prompter.boxes.size(), 1u) << "emptied";
            EXPECT_EQ(seam.prompter.boxes[0].text, QStringLiteral("文件不存在   ，请重新选择!")) << "emptied";
        }
        // Reopening the file puts the path back, since a non-local mode has just emptied it.
        window->on_pushButtonOpenFileCo_clicked();  // the next case starts from the same file
    }
}

TEST_F(CoincidencePanel, LocalFileTypeFromItsName) {
    open({0x5080});
    ScopedPrompter seam;
    selectTab(4);
    // Mode 2 is a local-file mode, so the data type and frequency widgets are in play.
    window->on_comboBoxCo_activated(2);
    struct Case {
        const char* path;
        int type;
        bool frequencyShown;
        bool typeEnabled;
    };
    // The type follows the file name: one with T2 gives T2 (index 0), one with t3 gives T3 (index
    // 1) and shows the frequency, and any other name or an empty one gives None (index 2) with the
    // type left for the user to choose.
    for (const Case& c :
         {Case{"/data/S17_T2_16ps_s0.dat", 0, false, false}, Case{"/data/run_t3.dat", 1, true, false},
          Case{"/data/plain.dat", 2, false, true}, Case{"", 2, false, true}}) {
        SCOPED_TRACE(c.path);
        Ui::MainPageWnd* f = ui();
        // Disabled beforehand, so the check below sees what the slot sets: enabled only for None.
        f->comboBoxCoDateType->setEnabled(false);
        seam.prompter.boxes.clear();
        seam.prompter.fileAnswer = QString::fromUtf8(c.path);
        window->on_pushButtonOpenFileCo_clicked();
        // One box per click: the file dialog, recorded with its start folder and the .dat filter
        // joined by "|" in its text.
        ASSERT_EQ(seam.prompter.boxes.size(), 1u);
        EXPECT_EQ(seam.prompter.boxes[0].title, QStringLiteral("选择文件"));
        EXPECT_EQ(seam.prompter.boxes[0].text, QStringLiteral("/home|Binary Files(*.dat*)"));
        EXPECT_EQ(f->comboBoxCoDateType->currentIndex(), c.type);
        EXPECT_EQ(f->comboBoxCoDateType->currentText(), QStringList({"T2", "T3", "None"})[c.type]);
        for (QWidget* w :
             std::initializer_list<QWidget*>{f->labelCoFreq, f->spinBoxCoFreq, f->comboBoxCoFreq})
            EXPECT_EQ(hidden(w), !c.frequencyShown);
        EXPECT_EQ(enabled(f->comboBoxCoDateType), c.typeEnabled);
        EXPECT_EQ(f->lineEditShowPathCo->text(), QString::fromUtf8(c.path));
        // The tooltip repeats the path, so a long one can still be read in full.
        EXPECT_EQ(f->lineEditShowPathCo->toolTip(), QString::fromUtf8(c.path));
    }
    // Choosing the type by hand shows the frequency only for T3.
    window->on_comboBoxCoDateType_activated(1);
    EXPECT_FALSE(hidden(ui()->spinBoxCoFreq));
    window->on_comboBoxCoDateType_activated(0);
    EXPECT_TRUE(hidden(ui()->spinBoxCoFreq));
}

TEST_F(CoincidencePanel, SmallFieldLimits) {
    open({0x5040});
    Ui::MainPageWnd* f = ui();
    struct Case {
        QDoubleSpinBox* box;
        double typed, shown;
    };
    // Typed values are clamped: the interval to 0.1 to 100, e.g. 250 becomes 100, and the total
    // time to 0.1 to 604080, e.g. 700000 becomes 604080; values inside the range stay as typed.
    const Case cases[] = {
        {f->doubleSpinBoxIntervalCo, 0.01, 0.1}, {f->doubleSpinBoxIntervalCo, 250, 100},
        {f->doubleSpinBoxIntervalCo, 5, 5},      {f->spinBoxTotalTimeCo, 700000, 604080},
        {f->spinBoxTotalTimeCo, 0.05, 0.1},      {f->spinBoxTotalTimeCo, 3600, 3600},
    };
    for (const Case& c : cases) {
        enter(c.box, c.typed);
        EXPECT_DOUBLE_EQ(c.box->value(), c.shown) << c.box->objectName().toStdString() << " " << c.typed;
    }

    // The repeat switch: the interval field follows it and the worker hears it.
    QSignalSpy loop(window, &MainPageWnd::SigTaskLoopCo);
    // The interval is set before the switch, so the one emission carries 2.5 and true.
    enter(f->doubleSpinBoxIntervalCo, 2.5);
    f->checkBoxAutoTaskCo->setChecked(true);
    EXPECT_TRUE(enabled(f->doubleSpinBoxIntervalCo));
    ASSERT_EQ(loop.size(), 1);
    EXPECT_EQ(loop[0][0].toBool(), true);
    EXPECT_FLOAT_EQ(loop[0][1].toFloat(), 2.5f);
    f->checkBoxAutoTaskCo->setChecked(false);
    EXPECT_FALSE(enabled(f->doubleSpinBoxIntervalCo));
    // The other page's auto-task switch enables its own interval field, separately from the
    // coincidence one.
    f->checkBoxAutoTask->setChecked(true);
    EXPECT_TRUE(enabled(f->doubleSpinBoxInterval));

    // Whole file or a given time of the local file.
    f->radioButtonCoTime->setChecked(true);
    EXPECT_TRUE(enabled(f->spinBoxTotalTimeCoLocal));
    f->spinBoxTotalTimeCoLocal->setValue(12);
    f->radioButtonCoAll->setChecked(true);
    EXPECT_FALSE(enabled(f->spinBoxTotalTimeCoLocal));
    // Going back to the whole file disables the time field and resets it from 12 to 0.
    EXPECT_EQ(f->spinBoxTotalTimeCoLocal->value(), 0);

    // A manual name is typed into the name field.
    f->lineEditShowPathCo->setText(QStringLiteral("old"));
    // Checking manual clears the old text and makes the field editable, with a hint about the
    // default suffix.
    f->checkBoxCoManual->setChecked(true);
    EXPECT_TRUE(f->lineEditShowPathCo->text().isEmpty());
    EXPECT_FALSE(f->lineEditShowPathCo->isReadOnly());
    EXPECT_EQ(f->lineEditShowPathCo->placeholderText(), QStringLiteral("请输入文件名，后缀默认为.dat"));
    f->checkBoxCoManual->setChecked(false);
    // Unchecking makes the field read-only again and removes the hint.
    EXPECT_TRUE(f->lineEditShowPathCo->isReadOnly());
    EXPECT_TRUE(f->lineEditShowPathCo->placeholderText().isEmpty());

    // The save folder: the dialog starts at the field, or at "./" when it is empty.
    ScopedPrompter seam;
    f->lineEditSavePathCo->clear();
    // No folderAnswer is set yet, so the dialog returns nothing and the field stays empty.
    window->on_pushButtonSaveCo_clicked();
    EXPECT_TRUE(f->lineEditSavePathCo->text().isEmpty()) << "cancelled";
    seam.prompter.folderAnswer = QStringLiteral("/tmp/co");
    window->on_pushButtonSaveCo_clicked();
    // Both clicks were recorded; the first one, with the field empty, started the dialog at "./".
    ASSERT_EQ(seam.prompter.boxes.size(), 2u);
    EXPECT_EQ(seam.prompter.boxes[0].title, QStringLiteral("选择一个目录"));
    EXPECT_EQ(seam.prompter.boxes[0].text, QStringLiteral("./"));
    EXPECT_EQ(f->lineEditSavePathCo->text(), QStringLiteral("/tmp/co"));
    // Kept for the next start of the program.
    EXPECT_EQ(deviceSetting("CO_PATH/PATH"), QStringLiteral("/tmp/co"));
}

}  // namespace
