// A fixture for the measurement windows against the fake export table: a
// temporary application folder and home (so nothing is written outside it),
// one device record, and recording seams for boxes, folders and launches.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <ostream>

#include "AppTestSupport.h"
#include "FakeKvtm.h"
#include "app/core/AppServices.h"
#include "app/core/DevInfo.h"

using plrn::test::FakeKvtm;
using plrn::test::QtMessageCatcher;
using plrn::test::RecordingPrompter;
using plrn::test::ScopedEnv;

// Readable texts in test messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

class RecordingOpener : public FolderOpener {
public:
    bool openFolder(const QString& path) override {
        opened.append(path);
        return true;
    }
    QStringList opened;
};

class RecordingLauncher : public ProgramLauncher {
public:
    struct Launch {
        QString program;
        QStringList arguments;
    };
    bool startDetached(const QString& program, const QStringList& arguments) override {
        launches.push_back({program, arguments});
        return answer;
    }
    std::vector<Launch> launches;
    bool answer = true;
};

// A device record as the identity reader makes it, serial number 1234.
DevInfo deviceOf(int type, int boards = 1);

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString dir() const { return m_dir->path(); }
    // A folder under the temporary folder, created.
    QString folder(const QString& name) const;
    // An empty file (and its folders) under the temporary folder.
    QString touch(const QString& relative) const;
    // The warnings shown so far, as "title|text".
    QStringList warnings() const;

    FakeKvtm& fake = FakeKvtm::instance();
    RecordingPrompter prompts;
    RecordingOpener opener;
    RecordingLauncher launcher;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScopedEnv> m_env;
    std::unique_ptr<QtMessageCatcher> m_catcher;
};
