// The program over the Ethernet link while the instrument at its address is
// replaced within a second, with no drop the link check could see: by
// another instrument of its model (another serial number), then by another
// model. The window shows the instrument that is there (model, serial and
// part number), keeps its choices in that instrument's own settings file,
// and its recordings are named after it.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <cstdio>
#include <string>
#include <vector>

#include "ProgramAgainstEmulator.h"
#include "app/views/tttr/TTTRStartWnd.h"
#include "app/views/tttr/TTTRStartWndForm.h"

using plrn::test::ScopedPrompter;

namespace {

constexpr int kTttrTab = 2;

// An instrument the test puts at the address, and how the window shows it.
struct Instrument {
    const char* model;   // the emulator's model text
    const char* status;  // the status label once it is set up
    const char* serial;  // the serial number as the window shows it
    const char* part;
    const char* fileName;  // the start of its recordings' names
};

class InstrumentReplacedAtItsAddress : public ProgramAgainstEmulator {
protected:
    void report(const char* what, qint64 value, const char* unit = "ms") {
        std::printf("%s: %lld %s\n", what, static_cast<long long>(value), unit);
        RecordProperty(what, static_cast<int>(value));
    }
    bool shows(const Instrument& i) {
        return ui()->labelStatus->text() == QString::fromUtf8(i.status) &&
               ui()->pushButtonStart->isEnabled() &&
               ui()->labelDevName->text() == QStringLiteral("SN/PN:%1/%2").arg(i.serial, i.part);
    }
    QString iniText(const char* serial) const {
        QFile file(QString::fromStdString(m_dir) + QStringLiteral("/%1.ini").arg(serial));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The TTTR folder chosen for the instrument shown (a folder of its own),
    // then a T2 recording of half a second into it; the files it made.
    QStringList chooseFolderAndRecord(const Instrument& i) {
        ui()->tabWidget->setCurrentIndex(kTttrTab);
        auto* page = look::page<TTTRStartWnd>(m_window);
        const QString folder = QString::fromStdString(m_dir) + QStringLiteral("/data-%1").arg(i.serial);
        EXPECT_TRUE(QDir().mkpath(folder));
        {
            ScopedPrompter prompts;
            prompts.prompter.folderAnswer = folder;
            page->form()->pushButtonSave->click();
        }
        EXPECT_EQ(page->form()->lineEditSavePath->text(), folder);
        page->form()->checkBoxT2->setChecked(true);
        page->form()->lineEditStatisTime->setValue(0.5);
        ui()->pushButtonStart->click();
        EXPECT_TRUE(spinUntil([&] { return look::running(m_window); }, 30000)) << "no run";
        EXPECT_TRUE(spinUntil([&] { return look::idle(m_window); }, 60000)) << "the run did not end";
        // Its own settings file holds the folder (written off the window's
        // thread).
        EXPECT_TRUE(spinUntil([&] { return iniText(i.serial).contains(folder); }, 15000))
            << i.serial << ".ini: " << iniText(i.serial).toStdString();
        return QDir(folder).entryList(QDir::Files);
    }
};

TEST_F(InstrumentReplacedAtItsAddress, TheWindowSettingsAndRecordingsNameTheOneThatIsThere) {
    const Instrument instruments[] = {
        {"RQ5040,serial=5A,part=1", "RQ5040设备已连接", "90", "1", "RQ5040_S5a"},
        // Another of its model: only the serial number tells them apart.
        {"RQ5040,serial=6B,part=2", "RQ5040设备已连接", "107", "2", "RQ5040_S6b"},
        {"RQ5080,serial=7C,part=3", "RQ5080设备已连接", "124", "3", "RQ5080_S7c"},
    };
    ASSERT_NO_FATAL_FAILURE(startOverUdp({"--model", instruments[0].model, "--log", m_log},
                                         QString::fromUtf8(instruments[0].status)));
    const std::string address = "127.0.0.1:" + std::to_string(m_sim.UdpPort());
    ASSERT_TRUE(shows(instruments[0])) << ui()->labelDevName->text().toStdString();
    const QStringList first = chooseFolderAndRecord(instruments[0]);
    ASSERT_EQ(first.size(), 1) << first.join(' ').toStdString();
    EXPECT_TRUE(first[0].startsWith(QLatin1String(instruments[0].fileName))) << first[0].toStdString();

    for (std::size_t n = 1; n < std::size(instruments); ++n) {
        const Instrument& was = instruments[n - 1];
        const Instrument& now = instruments[n];
        SCOPED_TRACE(now.model);
        // The instrument at the address goes and another answers there
        // within a second, before any wait on it could end.
        QElapsedTimer sinceChange;
        sinceChange.start();
        ASSERT_EQ(::kill(m_sim.Pid(), SIGKILL), 0);
        m_sim.Stop();
        std::string error;
        ASSERT_TRUE(m_sim.Start({"--udp", address, "--model", now.model, "--log", m_log}, &error)) << error;
        report("the other instrument answered after", sinceChange.elapsed());
        ASSERT_TRUE(spinUntil([&] { return shows(now); }, 60000))
            << ui()->labelStatus->text().toStdString() << " " << ui()->labelDevName->text().toStdString();
        report("the window showed it after", sinceChange.elapsed());

        const QStringList files = chooseFolderAndRecord(now);
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
        EXPECT_TRUE(files[0].startsWith(QLatin1String(now.fileName))) << files[0].toStdString();
        EXPECT_FALSE(iniText(was.serial).contains(QStringLiteral("data-%1").arg(now.serial)))
            << "the choice for " << now.serial << " went into " << was.serial << ".ini";
    }
}

}  // namespace
