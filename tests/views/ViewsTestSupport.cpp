/*
 * Builds the shared fixture for the window tests. SetUp makes a temporary folder and points HOME
 * and the application-folder variable into it. It then installs the fake library with a fixed
 * serial-number answer, plugs the recording prompter, opener and launcher into the application's
 * seams, and seeds one device record. TearDown withdraws these and fails the test if Qt logged any
 * message or if the fake saw a call on the GUI thread.
 */
#include "ViewsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/core/ModelTable.h"

using plrn::test::QtMessageCatcher;
using plrn::test::RecordingPrompter;

DevInfo deviceOf(int type, int boards) {
    DevInfo info;
    info.devIndex = 0;
    info.devType = type;
    info.boardCount = boards;
    // The channel count comes from the model table for the type, so it follows any change to the
    // table.
    info.channelCount = modelOf(type).channelsPerBoard;
    // One bit per board, lowest first: boards 2 gives 0b11, which is 3.
    info.presentBoards = std::uint8_t((1u << boards) - 1);
    info.serialNumber = QStringLiteral("1234");
    info.partNumber = QStringLiteral("5");
    info.devName = QStringLiteral("S1234");
    info.snPnText = QStringLiteral("SN/PN:1234/5");
    return info;
}

void ViewTest::SetUp() {
    m_dir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(m_dir->isValid());
    m_env = std::make_unique<ScopedEnv>();
    // The environment is redirected before the fake and the seams are installed, so anything that
    // reads these variables from then on sees the temporary folder.
    m_env->set("HOME", QFile::encodeName(folder(QStringLiteral("home"))));
    m_env->set(kAppFolderVariable, QFile::encodeName(folder(QStringLiteral("app"))));
    fake.install();
    FAKE_ON(fake, GetSerialNumber, [this](int) { return fake.text("1234"); });
    installPrompter(&prompts);
    installFolderOpener(&opener);
    installProgramLauncher(&launcher);
    devInfoList = {deviceOf(kTypeRq5040)};
    // The catcher is created last and collects Qt messages from here until TearDown.
    m_catcher = std::make_unique<QtMessageCatcher>();
}

void ViewTest::TearDown() {
    // The messages are read before the catcher is destroyed, because they are lost with it.
    const QStringList messages = m_catcher->messages();
    m_catcher.reset();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QStringLiteral("\n")).toStdString();
    installPrompter(nullptr);
    installFolderOpener(nullptr);
    installProgramLauncher(nullptr);
    m_env.reset();
    devInfoList.clear();
    // The windows' thread never calls the library.
    EXPECT_EQ(fake.callsOnGuiThread(), std::vector<std::string>{});
    // The fake is reset only after the GUI-thread check, which needs the calls recorded during the
    // test.
    fake.reset();
}

QString ViewTest::folder(const QString& name) const {
    const QString path = QDir(m_dir->path()).filePath(name);
    // mkpath succeeds whether or not the folder already exists, so repeated calls return the same
    // path.
    QDir().mkpath(path);
    return path;
}

QString ViewTest::touch(const QString& relative) const {
    const QString path = QDir(m_dir->path()).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Opening WriteOnly creates the file empty, or truncates it, and it is closed when the QFile
    // leaves scope.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    return path;
}

QStringList ViewTest::warnings() const {
    QStringList out;
    for (const RecordingPrompter::Box& box : prompts.boxes)
        if (box.kind == QLatin1String("warning")) out.append(box.title + QStringLiteral("|") + box.text);
    return out;
}
