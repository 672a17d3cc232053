// The coincidence runs of the main window with the real library against
// plrnsim count the emulator's correlated events, and runs that the library
// ends early show the failure.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "CoincidenceTruth.h"
#include "ProgramAgainstEmulator.h"
#include "app/core/SettingsHelpers.h"

using plrn::test::ScopedPrompter;
using plrn::test::spinFor;
using plrn::test::TruthEvent;

namespace {

// An RQ5040 with correlated pairs and triples on channels 1 to 3 and
// uncorrelated events on channel 4; the emulator names every emission in
// its ground truth.
class CoincidenceAgainstEmulator : public ProgramAgainstEmulator {
protected:
    void startCoincidence() {
        ASSERT_NO_FATAL_FAILURE(startOverUsb(
            {"--model", "RQ5040,serial=c0c0", "--seed", "11", "--rate", "0", "--rate", "3=150000", "--triple",
             "0:1:2:1000:2000:1500", "--pair", "0:1:1500:1000", "--truth-out", m_dir + "/truth.txt"},
            QStringLiteral("RQ5040设备已连接")));
        ui()->tabWidget->setCurrentIndex(4);
        for (const std::vector<int>& boxes : kStrategies) {
            const int k = look::coStrategyCount(m_window) + 1;
            look::coCell(m_window, k)->findChild<QPushButton*>(QStringLiteral("addstrategy"))->click();
            for (int c : boxes)
                look::coCell(m_window, k)
                    ->findChild<QCheckBox*>(QStringLiteral("%1___%2").arg(k).arg(c))
                    ->setChecked(true);
        }
        ui()->spinBoxCoWinWidth->setValue(10);  // the members of an emission lie within 2 ns
        ui()->spinBoxTotalTimeCo->setValue(1);
    }
    // Presses the start button and waits until the run has ended.
    void run() {
        ui()->pushButtonStart->click();
        ASSERT_TRUE(look::running(m_window));
        ASSERT_TRUE(spinUntil([&] { return look::idle(m_window); }, 120000));
    }
    std::vector<std::uint64_t> strategyCounts() const {
        std::vector<std::uint64_t> out;
        const QVector<double> values = look::barValues(m_window, 1);
        for (std::size_t i = 0; i < kStrategies.size(); ++i)
            out.push_back(std::uint64_t(values.value(int(i))));
        return out;
    }
    QString readout(int k) const {
        return look::coCell(m_window, k)->findChild<QLineEdit*>(QStringLiteral("lineEdit"))->text();
    }

    const std::vector<std::vector<int>> kStrategies = {{0, 1}, {0, 1, 2}, {0, 2}, {1, 2}};
};

TEST_F(CoincidenceAgainstEmulator, OnlineCountsEqualTheGroundTruth) {
    ASSERT_NO_FATAL_FAILURE(startCoincidence());
    ui()->checkBoxSaveCoOn->setChecked(false);
    ASSERT_NO_FATAL_FAILURE(run());
    const std::vector<std::uint64_t> counts = strategyCounts();
    const QVector<double> singles = look::barValues(m_window, 0);
    ASSERT_EQ(singles.size(), 4);

    // The events the run took: the emulator's events in stream order, as
    // many as the singles counted.
    m_sim.Stop();
    const std::vector<TruthEvent> all = plrn::test::ReadTruth(m_dir + "/truth.txt");
    std::uint64_t taken = 0;
    for (double s : singles) taken += std::uint64_t(s);
    ASSERT_LE(taken, all.size());
    ASSERT_GT(taken, 3000u);
    // The run's time limit (its length) was met at its end, not before.
    EXPECT_GT(taken, all.size() * 8 / 10) << "counted " << taken << " of " << all.size() << " events";
    const std::vector<TruthEvent> truth = plrn::test::TruthPrefix(all, taken);
    ASSERT_TRUE(plrn::test::EmissionsApart(truth, 40000));
    std::uint64_t perChannel[4] = {};
    for (const TruthEvent& e : truth) ++perChannel[e.channel];
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(std::uint64_t(singles[ch]), perChannel[ch]) << "channel " << ch;
    for (std::size_t i = 0; i < kStrategies.size(); ++i) {
        const std::uint64_t expected = plrn::test::ExpectedCoincidences(truth, kStrategies[i]);
        EXPECT_GT(expected, 100u) << i;
        EXPECT_EQ(counts[i], expected) << "strategy " << i + 1;
        QString grouped = QString::number(expected);
        groupThousands(grouped);
        EXPECT_EQ(readout(int(i) + 1), grouped);
    }
}

// Coincidence runs that the library ends early: record then analyse whose
// recording cannot make its file, a local file without data, and online
// with failing transfers (the instrument's transfers fail from then on). The panel shows the failure in red
// with its reason; the progress stays below 100 %.
TEST_F(CoincidenceAgainstEmulator, RunsThatTheLibraryEndsEarlyShowTheFailure) {
    ASSERT_NO_FATAL_FAILURE(startCoincidence());
    ScopedPrompter prompter;  // the disk-full box of a failed data file
    auto* status = m_window->findChild<QLabel*>(QStringLiteral("labelCoRunStatus"));
    ASSERT_NE(status, nullptr);
    auto expectFailure = [&](const QString& text, QProgressBar* progress) {
        spinFor(100);  // the queued reports of the worker's end
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->text(), text);
        EXPECT_TRUE(status->styleSheet().contains(QStringLiteral("red")));
        EXPECT_LT(progress->value(), 100);
    };

    {
        SCOPED_TRACE("record then analyse, its file cannot be made");
        QString folder = QString::fromStdString(m_dir) + QStringLiteral("/data_T2");
        ASSERT_TRUE(QDir().mkpath(folder));
        while (folder.size() < 4090) {
            folder +=
                QStringLiteral("/") + QString(std::min(200, 4090 - int(folder.size()) - 1), QLatin1Char('d'));
            ASSERT_TRUE(QDir().mkdir(folder));
        }
        ui()->comboBoxCo->setCurrentIndex(1);
        m_window->on_comboBoxCo_activated(1);
        ui()->checkBoxSaveCoOn->setChecked(true);
        ui()->lineEditSavePathCo->setText(folder);
        ui()->spinBoxTotalTimeCo->setValue(1);
        ASSERT_NO_FATAL_FAILURE(run());
        expectFailure(QStringLiteral("采集失败 (数据文件写入失败)"), ui()->progressBarCoStatus);
    }
    {
        SCOPED_TRACE("local file without data");
        const QString empty = QString::fromStdString(m_dir) + QStringLiteral("/empty_T2_s0.dat");
        QFile file(empty);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        prompter.prompter.fileAnswer = empty;
        ui()->comboBoxCo->setCurrentIndex(2);
        m_window->on_comboBoxCo_activated(2);
        m_window->on_pushButtonOpenFileCo_clicked();
        ui()->radioButtonCoAll->setChecked(true);
        ASSERT_NO_FATAL_FAILURE(run());
        expectFailure(QStringLiteral("采集失败 (文件中没有数据)"), ui()->progressBarCoStatus);
    }
    {
        SCOPED_TRACE("online, transfers failing");
        ui()->comboBoxCo->setCurrentIndex(0);
        m_window->on_comboBoxCo_activated(0);
        ui()->checkBoxSaveCoOn->setChecked(false);
        ui()->spinBoxTotalTimeCo->setValue(60);
        ui()->pushButtonStart->click();
        ASSERT_TRUE(look::running(m_window));
        ASSERT_TRUE(spinUntil([&] { return ui()->progressBarCo->value() >= 1; }, 60000));
        ASSERT_TRUE(m_sim.WriteLine("usb-fault c0c0 stall"));
        ASSERT_TRUE(spinUntil([&] { return look::idle(m_window); }, 120000));
        expectFailure(QStringLiteral("采集失败 (数据传输失败)"), ui()->progressBarCo);
    }
}

// Record then analyse counts the first file of its recording; the same
// file analysed as a local file reaches 100 %, shows the time the file
// covers and counts the emulator's ground truth of the recorded events.
TEST_F(CoincidenceAgainstEmulator, RecordThenAnalyseAndTheLocalFileCountTheRecordedFile) {
    ASSERT_NO_FATAL_FAILURE(startCoincidence());
    // "T2" in the folder's name gives the file its type in the local-file mode.
    const QString data = QString::fromStdString(m_dir) + QStringLiteral("/data_T2");
    ASSERT_TRUE(QDir().mkpath(data));
    ui()->comboBoxCo->setCurrentIndex(1);
    m_window->on_comboBoxCo_activated(1);
    ui()->lineEditSavePathCo->setText(data);
    ASSERT_NO_FATAL_FAILURE(run());
    const std::vector<std::uint64_t> recorded = strategyCounts();
    const QStringList files = QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(ui()->lineEditShowPathCo->text().endsWith(files.first()))
        << ui()->lineEditShowPathCo->text().toStdString();
    EXPECT_EQ(ui()->progressBarCoStatus->value(), 100);

    ScopedPrompter prompter;
    prompter.prompter.fileAnswer = data + QStringLiteral("/") + files.first();
    ui()->comboBoxCo->setCurrentIndex(2);
    m_window->on_comboBoxCo_activated(2);
    m_window->on_pushButtonOpenFileCo_clicked();
    EXPECT_EQ(ui()->comboBoxCoDateType->currentText(), QStringLiteral("T2"));
    ui()->radioButtonCoAll->setChecked(true);
    ui()->progressBarCoStatus->setValue(0);
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(ui()->progressBarCoStatus->value(), 100);
    // The time the 1 s recording covers, in s.
    EXPECT_GT(ui()->spinBoxTotalTimeCoLocal->value(), 0.9);
    EXPECT_LT(ui()->spinBoxTotalTimeCoLocal->value(), 1.5);
    const std::vector<std::uint64_t> local = strategyCounts();
    for (std::size_t i = 0; i < local.size(); ++i) {
        EXPECT_GT(recorded[i], 100u) << "strategy " << i + 1;
        EXPECT_LE(recorded[i], local[i]) << "strategy " << i + 1;
    }

    // The file holds the first events of the emulator's stream.
    const QVector<double> singles = look::barValues(m_window, 0);
    m_sim.Stop();
    std::uint64_t taken = 0;
    for (double s : singles) taken += std::uint64_t(s);
    const std::vector<TruthEvent> truth =
        plrn::test::TruthPrefix(plrn::test::ReadTruth(m_dir + "/truth.txt"), taken);
    ASSERT_TRUE(plrn::test::EmissionsApart(truth, 40000));
    for (std::size_t i = 0; i < kStrategies.size(); ++i)
        EXPECT_EQ(local[i], plrn::test::ExpectedCoincidences(truth, kStrategies[i])) << "strategy " << i + 1;
}

}  // namespace
