// The fixture of the settings-file tests of the main window: a window with
// its own program folder and home, and the "设备参数" submenu's save and
// load driven through the prompter, with the panels' values set by hand.
#pragma once

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVector>
#include <memory>

#include "ModelWindow.h"
#include "app/core/IniFile.h"

namespace look = plrn::test::look;

using plrn::test::ScopedEnv;

// The channels of the strategies the coincidence panel is given.
const QVector<int> kStrategyChannels[] = {{}, {4}, {0, 2, 7}};

class Settings : public ModelWindow {
protected:
    void SetUp() override {
        ModelWindow::SetUp();
        ASSERT_TRUE(app.isValid());
        ASSERT_TRUE(home.isValid());
        env = std::make_unique<ScopedEnv>();
        env->set(kAppFolderVariable, QFile::encodeName(app.path()));
        env->set("HOME", QFile::encodeName(home.path()));
    }
    void TearDown() override {
        ModelWindow::TearDown();
        // The test process's own folder (set by its main) comes back: later
        // windows must not write into the build tree.
        env.reset();
    }
    // A settings file opened as the program opens its files.
    static std::unique_ptr<IniSettings> ini(const QString& path) {
        return std::unique_ptr<IniSettings>(inifile::open(path));
    }
    // The configuration "name.ini" saved through the menu.
    QString save(const QString& name) {
        ScopedPrompter prompts;
        prompts.prompter.textAnswer = name;
        trigger(QStringLiteral("保存配置"));
        EXPECT_EQ(prompts.prompter.boxes.at(0).title, QStringLiteral("保存配置文件"));
        EXPECT_TRUE(prompts.prompter.boxes.at(0).text.startsWith(QStringLiteral("保存文件名:|DevConfig_")));
        return app.path() + "/" + name + ".ini";
    }
    // The T1 panel's values set by hand (the resolution by its index), the
    // histogram picture saved too when `saveImage`.
    void fillT1Panel(int resolutionIndex, bool saveImage) {
        Ui::MainPageWnd* f = ui();
        f->comboBoxRes->setCurrentIndex(resolutionIndex);
        f->comboBoxRes->activated(resolutionIndex);
        enter(f->spinBoxTotalBin, 131072);
        enter(f->spinBoxWinBack, 400);
        enter(f->doubleSpinBox, 0.5);
        enter(f->lineEditStopTime, 12.5);
        enter(f->lineEditMaxCounter, 1000);
        f->checkBoxAutoTask->setChecked(true);
        enter(f->doubleSpinBoxInterval, 3.5);
        f->checkBoxXAuto->setChecked(false);
        f->radioButtonNum->setChecked(true);
        enter(f->spinBoxXMax, 5000);
        enter(f->spinBoxXMin, 100);
        f->checkBoxYAuto->setChecked(false);
        enter(f->spinBoxYMax, 9000);
        enter(f->spinBoxYMin, 10);
        f->radioButtonLog->setChecked(true);
        f->checkBoxSave->setChecked(true);
        if (saveImage) f->checkBox->setChecked(true);
        f->lineEditSavePath->setText(app.path() + "/runs");
        f->comboBoxGateCtrl->setCurrentIndex(2);
        f->comboBoxGateCtrl->activated(2);
        enter(f->SpinBoxGateWidth, 800);
        enter(f->spinBoxGateDelay, 160);
        for (int n = 1; n <= 16; ++n) f->delaySpinBoxes[n - 1]->setValue(n * 1.5 - 10);
    }
    // The coincidence panel's values set by hand, with strategies of no,
    // one and three channels.
    void fillCoincidencePanel() {
        Ui::MainPageWnd* f = ui();
        f->comboBoxCo->setCurrentIndex(1);
        f->comboBoxCo->activated(1);
        f->lineEditSavePathCo->setText(app.path() + "/co");
        f->checkBoxCoManual->setChecked(true);
        f->lineEditShowPathCo->setText("named");
        f->spinBoxCoWinWidth->setValue(250);
        enter(f->spinBoxTotalTimeCo, 7.5);
        f->checkBoxAutoTaskCo->setChecked(true);
        enter(f->doubleSpinBoxIntervalCo, 2.5);
        f->spinBoxCoFreq->setValue(40);
        f->comboBoxCoFreq->setCurrentIndex(1);
        f->radioButtonCoTime->setChecked(true);
        for (int i = 0; i < 3; ++i) window->AddStrategyFromConfig(i, {});
        for (int k = 1; k <= 3; ++k)
            for (int c : kStrategyChannels[k - 1])
                look::coCell(window, k)
                    ->findChild<QCheckBox*>(QStringLiteral("%1___%2").arg(k).arg(c))
                    ->setChecked(true);
    }
    void load(const QString& file) {
        ScopedPrompter prompts;
        prompts.prompter.fileAnswer = file;
        fake.clearCalls();
        trigger(QStringLiteral("加载配置"));
        ASSERT_GE(prompts.prompter.boxes.size(), 1u);
        EXPECT_EQ(prompts.prompter.boxes[0].title, QStringLiteral("选择文件"));
        EXPECT_EQ(prompts.prompter.boxes[0].text, app.path() + QStringLiteral("|INI Files(*.ini)"));
        warnings.clear();
        for (size_t i = 1; i < prompts.prompter.boxes.size(); ++i) warnings << prompts.prompter.boxes[i].text;
    }
    // A configuration written by hand: LeftParam keys and values.
    QString handWritten(const QList<QPair<QString, QVariant>>& values) {
        const QString path = app.path() + "/hand.ini";
        QFile::remove(path);
        const auto file = ini(path);
        for (const auto& v : values) file->setValue("LeftParam/" + v.first, v.second);
        file->sync();
        return path;
    }

    QTemporaryDir app;
    QTemporaryDir home;
    std::unique_ptr<ScopedEnv> env;
    QStringList warnings;
};
