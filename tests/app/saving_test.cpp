// Saving the results of a T1 run: the folder chosen or typed, the picture
// box, the files of unsaved runs moved from the temporary folder, and the
// folders opened through the folder opener.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ModelWindow.h"
#include "app/core/AppServices.h"
#include "app/core/TempFolder.h"
using plrn::test::ScopedEnv;

using plrn::test::ScopedPrompter;

namespace {

class RecordingOpener : public FolderOpener {
public:
    bool openFolder(const QString& path) override {
        opened << path;
        return true;
    }
    QStringList opened;
};

class Saving : public ModelWindow {
protected:
    void SetUp() override {
        ModelWindow::SetUp();
        ASSERT_TRUE(dir.isValid());
        env = std::make_unique<ScopedEnv>(kAppFolderVariable, QFile::encodeName(dir.path()));
        installFolderOpener(&opener);
    }
    void TearDown() override {
        installFolderOpener(nullptr);
        // The test process's own folder (set by its main) comes back: later
        // windows must not write into the build tree.
        env.reset();
        ModelWindow::TearDown();
    }
    static void touch(const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    RecordingOpener opener;
    std::unique_ptr<ScopedEnv> env;
};

TEST_F(Saving, ChosenOrTypedFolderIsTheOneUsed) {
    ScopedPrompter prompts;
    open({0x5040});
    ui()->lineEditSavePath->clear();  // the set-up shows the default folder
    prompts.prompter.folderAnswer = dir.path();
    ui()->pushButtonSave->click();
    ASSERT_EQ(prompts.prompter.boxes.size(), 1u);
    EXPECT_EQ(prompts.prompter.boxes[0].title, QStringLiteral("选择一个目录"));
    EXPECT_EQ(prompts.prompter.boxes[0].text, QStringLiteral("./")) << "an empty field starts at ./";
    EXPECT_EQ(ui()->lineEditSavePath->text(), dir.path());
    EXPECT_EQ(ui()->lineEditSavePath->toolTip(), dir.path());
    EXPECT_EQ(keptT1Folder(), dir.path());

    // A cancelled dialog changes nothing.
    prompts.prompter.folderAnswer.clear();
    ui()->pushButtonSave->click();
    EXPECT_EQ(prompts.prompter.boxes[1].text, dir.path());
    EXPECT_EQ(ui()->lineEditSavePath->text(), dir.path());
    EXPECT_EQ(keptT1Folder(), dir.path());

    // Typing a folder: the one the start uses follows when editing ends.
    const QString typed = dir.path() + "/typed";
    ui()->lineEditSavePath->setText(typed);
    emit ui()->lineEditSavePath->editingFinished();
    EXPECT_EQ(keptT1Folder(), typed);
}

TEST_F(Saving, KeepingTheDataMovesTheTemporaryFilesWithoutReplacingAny) {
    open({22});
    const QString save = dir.path() + "/save";
    ASSERT_TRUE(QDir().mkpath(save));
    ASSERT_TRUE(prepareTempFolder());
    const QString temp = t1TempFolder();
    touch(temp + "/a_s0.dat", "new a");
    touch(temp + "/b_s0.dat", "new b");
    ASSERT_TRUE(QDir().mkpath(temp + "/sub"));
    touch(save + "/b_s0.dat", "old b");
    ui()->lineEditSavePath->setText(save);

    ui()->checkBox->setChecked(true);  // "保存图像" also keeps the data
    EXPECT_TRUE(ui()->checkBoxSave->isChecked());
    EXPECT_EQ(read(save + "/a_s0.dat"), "new a");
    EXPECT_EQ(read(save + "/b_s0.dat"), "old b") << "an existing file is not replaced";
    EXPECT_TRUE(QFile::exists(temp + "/b_s0.dat"));
    EXPECT_FALSE(QFile::exists(temp + "/a_s0.dat"));
    EXPECT_TRUE(QDir(temp + "/sub").exists()) << "files only";

    // A missing save folder moves nothing.
    ui()->checkBoxSave->setChecked(false);
    ui()->lineEditSavePath->setText(dir.path() + "/missing");
    ui()->checkBoxSave->setChecked(true);
    EXPECT_TRUE(QFile::exists(temp + "/b_s0.dat"));
}

TEST_F(Saving, FoldersOpenThroughTheFolderOpener) {
    open({0x5040});
    ui()->lineEditSavePath->setText("/data/run 1");
    ui()->BtnOpenPath->click();
    ui()->lineEditSavePathCo->setText("/data/co");
    window->on_pushButtonOpenSaveCo_clicked();
    EXPECT_EQ(opener.opened, (QStringList{"/data/run 1", "/data/co"}));
    EXPECT_EQ(keptT1Folder(), QStringLiteral("/data/run 1"));
    EXPECT_EQ(ui()->lineEditSavePathCo->text(), QStringLiteral("/data/co"));
}

}  // namespace
