// The ITTR acquisition window against the fake export table: defaults, entry
// limits, the period cut to the stop time, the progress target, the mode
// boxes, settings, the start check and the end of a run.
#include <QTest>
#include <memory>

#include "ViewsTestSupport.h"
#include "app/core/IniFile.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/recording/RecordingPanel.h"
#include "app/views/widgets/QSimpleLed.h"

namespace {

class IttrWindowTest : public ViewTest {
protected:
    // Each call replaces the shared devInfoList with a single record of the given type and builds
    // the window on that list. The default model is the one whose LED widgets the first test
    // expects to see.
    std::unique_ptr<ITTRModeWnd> make(int type = kTypeVn48x4) {
        devInfoList = {deviceOf(type)};
        return std::make_unique<ITTRModeWnd>(devInfoList);
    }
};

TEST_F(IttrWindowTest, FormDefaultsAndLayoutPerModel) {
    auto w = make();
    Ui::ITTRModeWnd* ui = w->form();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("ITTR数据采集"));
    // Mode 6 goes with checkBoxTime. The tests below read 7 once checkBoxMarker is clicked, and 6
    // again after checkBoxTime is clicked back.
    EXPECT_EQ(w->runMode(), 6);
    EXPECT_TRUE(ui->checkBoxTime->isChecked());
    EXPECT_TRUE(ui->timeStopcheckBox->isChecked());
    EXPECT_DOUBLE_EQ(ui->spinBoxEditEvent->value(), 100.0);
    EXPECT_DOUBLE_EQ(ui->spinBoxCycleTime->value(), 1000.0);
    EXPECT_EQ(ui->fileSizecomboBox->currentText(), QStringLiteral("500M"));
    EXPECT_FALSE(ui->comboBoxCutType->isEditable());
    EXPECT_EQ(ui->labelStatus->text(), QStringLiteral("未启动"));
    EXPECT_EQ(ui->label_13->text(), QStringLiteral("已运行(s)"));
    // The window is never shown here, so plain isVisible() would be false for every widget.
    // isVisibleTo() asks whether the widget would be visible if the window were shown.
    EXPECT_TRUE(ui->widgetLed->isVisibleTo(w.get()));
    for (int type : {kTypeRq5010, kTypeRq5080, kTypeVn3820}) {
        auto other = make(type);
        EXPECT_FALSE(other->form()->widgetLed->isVisibleTo(other.get())) << type;
        EXPECT_FALSE(other->form()->labelLed->isVisibleTo(other.get())) << type;
    }
}

TEST_F(IttrWindowTest, EntryLimits) {
    auto w = make();
    Ui::ITTRModeWnd* ui = w->form();
    struct Case {
        QDoubleSpinBox* box;
        double typed;
        double shown;
    };
    // Each case puts a value into a box and states what the box shows after editing ends. 12.7
    // turns into 12, with the fraction dropped rather than rounded up to 13, and values past a
    // box's ceiling are held at that ceiling.
    const Case cases[] = {
        {ui->spinBoxEditEvent, 0, 1},
        {ui->spinBoxEditEvent, 12.7, 12},
        {ui->spinBoxEditEvent, 16777216, 16777215},
        {ui->spinBoxEditEvent, 999999999, 16777215},
        {ui->spinBoxCycleTime, 0, 1},
        {ui->spinBoxCycleTime, 5000000000.0, 4294967295.0},
        {ui->lineEditStatisTime, 0, 0.1},
        {w->panel().splitTimeSpin, 50, 100},
    };
    // setValue alone is not a finished edit. Emitting editingFinished runs the window's
    // end-of-edit handling, which is where these limits are checked.
    for (const Case& c : cases) {
        c.box->setValue(c.typed);
        emit c.box->editingFinished();
        EXPECT_DOUBLE_EQ(c.box->value(), c.shown) << c.box->objectName().toStdString() << " " << c.typed;
    }
    // Unlike the cases above, the stop-time cap of 604080 applies on setValue itself, with no
    // editingFinished.
    ui->lineEditStatisTime->setValue(900000);
    EXPECT_DOUBLE_EQ(ui->lineEditStatisTime->value(), 604080.0) << "at once while typing";
}

TEST_F(IttrWindowTest, PeriodIsCutToTheStopTime) {
    auto w = make();
    Ui::ITTRModeWnd* ui = w->form();
    struct Case {
        double stopSec;
        double period;
        int recorded;
    };
    // The period is cut to the stop time taken in microseconds. A 1 s stop allows 1,000,000, so
    // 5,000,000 falls to 1,000,000 while 999 stays. A 0.1 s stop allows 0.1 × 1,000,000 = 100,000.
    const Case cases[] = {
        {1.0, 5000000, 1000000},
        {1.0, 1000000, 1000000},
        {1.0, 999, 999},
        {0.1, 2000000, 100000},
        // Above the largest 32-bit value a record can hold: clamped, and shown.
        {604080, 4294967295.0, 2147483647},
        {604080, 3000000000.0, 2147483647},
    };
    // buildTaskParams clamps the recorded interval and also writes the clamped value back into the
    // period box, so both checks must agree.
    for (const Case& c : cases) {
        ui->lineEditStatisTime->setValue(c.stopSec);
        ui->spinBoxCycleTime->setValue(c.period);
        // value(0) returns a default-constructed record if the list comes back empty, so the
        // checks then fail instead of reading past the end.
        const TaskParamInfo r = w->buildTaskParams().value(0);
        EXPECT_EQ(r.ittrIntervalUs, c.recorded) << c.stopSec << " " << c.period;
        EXPECT_DOUBLE_EQ(ui->spinBoxCycleTime->value(), c.recorded);
    }
}

TEST_F(IttrWindowTest, RecordsFollowTheInputs) {
    auto w = make();
    Ui::ITTRModeWnd* ui = w->form();
    const QString data = folder(QStringLiteral("data"));
    ui->lineEditSavePath->setText(data);
    // The mask set here should come back unchanged in the record as channelMask.
    w->setChannelMask(0x000F);
    TaskParamInfo r = w->buildTaskParams().value(0);
    EXPECT_EQ(r.taskType, 6);
    EXPECT_EQ(r.endMode, 0);
    EXPECT_EQ(r.endValue, 100u) << "the cycle count goes in also when stopping by time";
    EXPECT_EQ(r.channelMask, 0x000F);
    EXPECT_EQ(r.ittrIntervalUs, 1000);
    EXPECT_EQ(r.fileFormat, 1);
    EXPECT_EQ(r.savePath, data);
    EXPECT_TRUE(r.subList.empty());
    EXPECT_EQ(r.subIndex, 0);
    // Split unit 1 goes with a size split; the 500 MB is the default "500M" entry of
    // fileSizecomboBox.
    EXPECT_EQ(r.splitUnit, 1);
    EXPECT_EQ(r.splitSizeMB, 500);
    EXPECT_EQ(r.devName, QStringLiteral("S1234"));

    // Marker mode takes the period box out of use, and the record's task type becomes 7.
    ui->checkBoxMarker->click();
    EXPECT_FALSE(ui->spinBoxCycleTime->isEnabled());
    ui->cycleStopcheckBox->setChecked(true);
    ui->SavecheckBoxText->setChecked(true);
    ui->checkBoxAuto->click();
    EXPECT_EQ(ui->lineEditFileName->placeholderText(), QStringLiteral("请输入文件名，后缀默认为.dat"));
    ui->lineEditFileName->setText(QStringLiteral("seg"));
    // setCurrentIndex does not emit activated, which a user's choice would emit, so the signal is
    // sent by hand to make the window switch to a time split.
    ui->comboBoxCutType->setCurrentIndex(1);
    emit ui->comboBoxCutType->activated(1);
    r = w->buildTaskParams().value(0);
    EXPECT_EQ(r.taskType, 7);
    EXPECT_EQ(r.endMode, 1);
    EXPECT_EQ(r.fileFormat, 2);
    EXPECT_EQ(r.manualName, 1);
    EXPECT_EQ(r.fileName, QStringLiteral("seg"));
    EXPECT_EQ(r.splitUnit, 2);
    // 100 ms is also the floor that the split-time box enforces in EntryLimits.
    EXPECT_EQ(r.splitTimeMs, 100);

    // Clicking checkBoxTime leaves marker mode: the period box is usable again and the run mode is
    // back to 6.
    ui->checkBoxTime->click();
    EXPECT_TRUE(ui->spinBoxCycleTime->isEnabled());
    EXPECT_EQ(w->runMode(), 6);
}

TEST_F(IttrWindowTest, ProgressFollowsTheStopCondition) {
    auto w = make();
    Ui::ITTRModeWnd* ui = w->form();
    ui->lineEditSavePath->setText(folder(QStringLiteral("data")));
    ui->lineEditStatisTime->setValue(10);
    ui->cycleStopcheckBox->setChecked(true);
    ui->spinBoxEditEvent->setValue(100);
    ui->spinBoxCycleTime->setValue(1000);
    // A passing start check also sets the status label to the running text.
    ASSERT_TRUE(w->checkBeforeStart());
    EXPECT_EQ(ui->labelStatus->text(), QStringLiteral("采集中..."));
    // With cycle stop, the target is events × period = 100 × 1000 µs = 0.1 s. An elapsed 50 ms
    // therefore reads 50 %, and the time field shows the 0.1 s target whatever the second argument
    // is.
    w->onUpdateProgressSlot(50, 40, QStringLiteral("x_s0.dat"));
    EXPECT_EQ(ui->progressBar->value(), 50);
    EXPECT_EQ(ui->lineEditThreryTime->text(), QStringLiteral("0.1"));
    EXPECT_EQ(ui->lineEditFileName->text(), QStringLiteral("x_s0.dat"));
    w->onUpdateProgressSlot(100, 90, QString());
    EXPECT_EQ(ui->progressBar->value(), 100);
    EXPECT_EQ(ui->lineEditThreryTime->text(), QStringLiteral("0.1"));

    // With time stop, the target is the 10 s stop time. Elapsed 2500 ms gives 2500 / 10000 = 25 %,
    // and the second argument, 2345, is shown as 2.3 s.
    ui->timeStopcheckBox->setChecked(true);
    w->onUpdateProgressSlot(2500, 2345, QString());
    EXPECT_EQ(ui->progressBar->value(), 25);
    EXPECT_EQ(ui->lineEditThreryTime->text(), QStringLiteral("2.3"));

    // A cycle product of 0 gives 0 %.
    ui->cycleStopcheckBox->setChecked(true);
    ui->spinBoxEditEvent->setValue(0);
    w->onUpdateProgressSlot(2500, 2345, QString());
    EXPECT_EQ(ui->progressBar->value(), 0);

    FAKE_ON(fake, GetIttrDataOverflow, [](unsigned, unsigned, int* flag) {
        *flag = 1;
        return 0;
    });
    // The completion handler asks the library about ITTR overflow. settleDeviceCalls lets that
    // queued query finish and its answer reach the window before the label, LED and call log are
    // checked.
    w->onUpdateProcessCompleted(QStringLiteral("采集完成"));
    ASSERT_TRUE(plrn::test::settleDeviceCalls());
    EXPECT_EQ(ui->labelStatus->text(), QStringLiteral("采集结束!"));
    EXPECT_EQ(ui->labelStatus->styleSheet(), QStringLiteral("color:green;"));
    EXPECT_EQ(ui->progressBar->value(), 100);
    EXPECT_EQ(w->panel().overflowLed->state(), 0);
    // The overflow query names device 0 and board 0 and is the last call made; the TTTR variant is
    // never called.
    EXPECT_EQ(fake.calls().back(), "GetIttrDataOverflow(0,0,*)");
    EXPECT_EQ(fake.count("GetTttrDataOverflow"), 0);
    EXPECT_TRUE(ui->spinBoxEditEvent->isEnabled());
}

TEST_F(IttrWindowTest, LockingAndTheStartCheck) {
    auto w = make();
    Ui::ITTRModeWnd* ui = w->form();
    const QList<QWidget*> locked = {ui->checkBoxTime,       ui->checkBoxMarker,   ui->lineEditSavePath,
                                    ui->pushButtonSave,     ui->cutSavecheckBox,  ui->fileSizecomboBox,
                                    ui->lineEditStatisTime, ui->timeStopcheckBox, ui->cycleStopcheckBox,
                                    ui->spinBoxEditEvent,   ui->spinBoxCycleTime, ui->pushButton};
    // Locking disables the listed inputs but leaves the naming, split-type and binary-format
    // controls usable. It also leaves the time field empty.
    w->lockInputs();
    for (QWidget* x : locked) EXPECT_FALSE(x->isEnabled()) << x->objectName().toStdString();
    for (QWidget* x : {static_cast<QWidget*>(ui->checkBoxAuto), static_cast<QWidget*>(ui->comboBoxCutType),
                       static_cast<QWidget*>(ui->SavecheckBoxBin)})
        EXPECT_TRUE(x->isEnabled()) << x->objectName().toStdString();
    EXPECT_TRUE(ui->lineEditThreryTime->text().isEmpty());

    // A save folder that does not exist fails the start check with one warning, and the inputs
    // that the check locks are enabled again.
    ui->lineEditSavePath->setText(dir() + QStringLiteral("/missing"));
    EXPECT_FALSE(w->checkBeforeStart());
    EXPECT_EQ(warnings(), QStringList{QStringLiteral("警告|文件目录不存在,请重新选择!")});
    for (QWidget* x : locked) EXPECT_TRUE(x->isEnabled()) << x->objectName().toStdString();

    // The prompts are cleared first so that warnings() holds only what the next check reports.
    prompts.boxes.clear();
    ui->lineEditSavePath->setText(folder(QStringLiteral("data")));
    ui->checkBoxAuto->setChecked(true);
    // A name containing a parent-folder step is rejected as a file name, even though the folder
    // itself exists.
    ui->lineEditFileName->setText(QStringLiteral("../up"));
    EXPECT_FALSE(w->checkBeforeStart());
    EXPECT_EQ(warnings(), QStringList{QStringLiteral("警告|文件名称无效,请重新输入!")});

    // In marker mode the period stays off after a run.
    ui->checkBoxMarker->click();
    w->lockInputs();
    w->unlockInputs();
    EXPECT_FALSE(ui->spinBoxCycleTime->isEnabled());
}

TEST_F(IttrWindowTest, SettingsRoundTrip) {
    auto w = make();
    Ui::ITTRModeWnd* ui = w->form();
    const QString file = dir() + QStringLiteral("/app/DevConfig_2.ini");
    {
        // The writer lives only inside this block, so it is gone before the reader opens the same
        // file below.
        const std::unique_ptr<IniSettings> out(inifile::open(file));
        out->beginGroup(QStringLiteral("ITTRParam"));
        out->setValue(QStringLiteral("ITTR_RUNMODE"), 7);
        out->setValue(QStringLiteral("ITTR_PATH"), QStringLiteral("/data/i"));
        out->setValue(QStringLiteral("ITTR_AUTO_NAME"), 1);
        out->setValue(QStringLiteral("ITTR_FILENAME"), QStringLiteral("it"));
        out->setValue(QStringLiteral("ITTR_SAVE_MODE"), 2);
        out->setValue(QStringLiteral("ITTR_CUT"), true);
        out->setValue(QStringLiteral("ITTR_CUT_SIZE"), 100);
        out->setValue(QStringLiteral("ITTR_TIMES"), 2.5f);
        out->setValue(QStringLiteral("ITTR_EVENTS"), qulonglong(20000000));
        out->setValue(QStringLiteral("ITTR_CYCLE"), 2500.9);
    }
    const std::unique_ptr<IniSettings> in(inifile::open(file));
    // A stored run mode of 7 restores marker mode, so the period box comes back disabled, as it
    // does after a click.
    w->loadSettings(in.get());
    EXPECT_TRUE(ui->checkBoxMarker->isChecked());
    EXPECT_FALSE(ui->spinBoxCycleTime->isEnabled());
    EXPECT_EQ(w->runMode(), 7);
    const TaskParamInfo r = w->buildTaskParams().value(0);
    EXPECT_EQ(r.taskType, 7);
    EXPECT_EQ(r.savePath, QStringLiteral("/data/i"));
    EXPECT_EQ(r.manualName, 1);
    EXPECT_EQ(r.fileName, QStringLiteral("it"));
    EXPECT_EQ(r.fileFormat, 2);
    EXPECT_TRUE(r.splitOn);
    EXPECT_EQ(r.splitSizeMB, 100);
    EXPECT_FLOAT_EQ(r.statTimeSec, 2.5f);
    // The stored 20,000,000 events are held to 16,777,215, and the stored period of 2500.9 is
    // recorded as 2500, with the fraction dropped.
    EXPECT_EQ(r.endValue, 16777215u) << "held to the largest cycle count";
    EXPECT_EQ(r.ittrIntervalUs, 2500);
    // "Open folder" opens the loaded folder, the one the field shows.
    ui->pushButton->click();
    EXPECT_EQ(opener.opened, QStringList{QStringLiteral("/data/i")});
    // The window's own settings object holds what it has not written yet.
    const std::unique_ptr<IniSettings> device(inifile::open(dir() + QStringLiteral("/app/1234.ini")));
    // The device's own file, named after the serial in devName, already carries the loaded path
    // under ITTR_PATH/PATH.
    EXPECT_EQ(readIniString(device.get(), QStringLiteral("ITTR_PATH/PATH")), QStringLiteral("/data/i"));
}

}  // namespace
