// Helpers of the worker tests: a probe that records every signal of a worker
// (connected directly, so it runs on the worker's thread), and a run helper.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "FakeKvtm.h"
#include "app/core/AppServices.h"
#include "app/views/worker/MyWorkThread.h"

using plrn::test::FakeKvtm;

// One SendT1DataSig emission as the probe stores it: the variant already turned into doubles by
// doubleVectorFromVariant on the worker's thread, and position, channel and peak count exactly as
// they were passed.
struct DeliveredHistogram {
    QVector<double> values;
    int position = 0;
    int channel = 0;
    quint64 peakCount = 0;
};

class WorkerProbe {
public:
    // Each handler takes the worker as its context object and a direct connection, so it runs
    // inside the emit on whatever thread emits. That is why every write takes m_mutex, and why the
    // test thread reads only through the locking getters below.
    explicit WorkerProbe(MyWorkThread* worker) {
        // Records the signal's name in emission order under its own lock. Handlers call it before
        // taking the lock themselves, because std::mutex is not recursive and locking twice would
        // deadlock.
        auto note = [this](const char* name) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signals.emplace_back(name);
        };
        // With a direct connection a record exists as soon as the emit returns. After runWorker
        // returns true, the worker's thread has ended and every record is in.
        const auto direct = Qt::DirectConnection;
        QObject::connect(
            worker, &MyWorkThread::WorkThrUpdateSig, worker,
            [=, this](int elapsedMs, qulonglong collect, const QString& name) {
                note("WorkThrUpdateSig");
                std::lock_guard<std::mutex> lock(m_mutex);
                // m_progress and m_elapsed grow together, so index i of progress() and of
                // elapsed() belong to the same report.
                m_progress.push_back({collect, name});
                m_elapsed.push_back(elapsedMs);
            },
            direct);
        QObject::connect(
            worker, &MyWorkThread::TaskFinishedSig, worker,
            [=, this](const QString& text) {
                note("TaskFinishedSig");
                std::lock_guard<std::mutex> lock(m_mutex);
                // TaskFinishedSig and CoTaskFinished both append here, so texts() cannot tell them
                // apart. signalNames() keeps the order and the signal's name.
                m_texts << text;
            },
            direct);
        QObject::connect(
            worker, &MyWorkThread::CoTaskFinished, worker,
            [=, this](const QString& text) {
                note("CoTaskFinished");
                std::lock_guard<std::mutex> lock(m_mutex);
                m_texts << text;
            },
            direct);
        QObject::connect(
            worker, &MyWorkThread::SendT1DataSig, worker,
            [=, this](const QVariant& v, int position, int channel, qulonglong peak) {
                note("SendT1DataSig");
                std::lock_guard<std::mutex> lock(m_mutex);
                m_histograms.push_back({doubleVectorFromVariant(v), position, channel, peak});
            },
            direct);
        QObject::connect(
            worker, &MyWorkThread::SendT1StatusSig, worker,
            [=, this](const QVariant& v) {
                note("SendT1StatusSig");
                std::lock_guard<std::mutex> lock(m_mutex);
                m_statuses.push_back(t1StatusFromVariant(v));
            },
            direct);
        // These signals carry no arguments, so only their names are recorded.
        QObject::connect(
            worker, &MyWorkThread::ClearCustomPlot, worker, [=, this] { note("ClearCustomPlot"); }, direct);
        QObject::connect(
            worker, &MyWorkThread::SendT1Finished, worker, [=, this] { note("SendT1Finished"); }, direct);
        QObject::connect(
            worker, &MyWorkThread::T1ElaspedTime, worker, [=, this] { note("T1ElaspedTime"); }, direct);
        QObject::connect(
            worker, &MyWorkThread::RunFailed, worker,
            [=, this](const QString& text, bool lost, int dataEndMs) {
                note("RunFailed");
                std::lock_guard<std::mutex> lock(m_mutex);
                // For example, text "x" with lost set is stored as "x|lost", and with lost clear
                // as "x".
                m_failures << text + (lost ? QStringLiteral("|lost") : QString());
                m_dataEnds.push_back(dataEndMs);
            },
            direct);
    }

    // Each getter copies its member under the lock, so the caller holds a snapshot that later
    // emissions do not change.
    std::vector<std::string> signalNames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_signals;
    }
    int count(const std::string& name) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counts exact matches of the name. A signal that was never emitted gives 0.
        return int(std::count(m_signals.begin(), m_signals.end(), name));
    }
    QStringList texts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    // The texts of RunFailed, "|lost" appended for a lost instrument.
    QStringList failures() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    std::vector<DeliveredHistogram> histograms() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_histograms;
    }
    std::vector<T1StatusInfo> statuses() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }
    std::vector<std::pair<qulonglong, QString>> progress() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }
    // The elapsed times of the progress reports, and the data ends of RunFailed.
    std::vector<int> elapsed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_elapsed;
    }
    std::vector<int> dataEnds() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dataEnds;
    }

private:
    // The mutex is mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_signals;
    QStringList m_texts;
    QStringList m_failures;
    std::vector<DeliveredHistogram> m_histograms;
    std::vector<T1StatusInfo> m_statuses;
    std::vector<std::pair<qulonglong, QString>> m_progress;
    std::vector<int> m_elapsed;
    std::vector<int> m_dataEnds;
};

// Starts the worker and waits (bounded) for its thread to end.
inline bool runWorker(MyWorkThread& worker, unsigned long limitMs = 20000) {
    worker.start();
    // Returns false if the thread has not ended within limitMs. The worker may still be running
    // and emitting then.
    return worker.wait(limitMs);
}

// The calls of the fake from the first call named `from` on.
inline std::vector<std::string> callsFrom(const std::string& from) {
    const std::vector<std::string> all = FakeKvtm::instance().calls();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // rfind(…, 0) == 0 is a prefix test on from + "(": "a" matches "a(1)" but not "ab(1)".
        // With no match the result is empty.
        if (all[i].rfind(from + "(", 0) == 0) return {all.begin() + std::ptrdiff_t(i), all.end()};
    }
    return {};
}

// Tests of a worker: a fresh fake library and an application folder of
// their own (log.txt, the temporary folder).
class WorkerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp ends the test before the body runs.
        ASSERT_TRUE(m_appFolder.isValid());
        // The application folder variable points at this test's temporary folder. It stays set
        // until TearDown resets m_env.
        m_env = std::make_unique<plrn::test::ScopedEnv>(kAppFolderVariable, m_appFolder.path().toLocal8Bit());
        FakeKvtm::instance().install();
    }
    void TearDown() override { m_env.reset(); }

    QString logText() const {
        QFile log(m_appFolder.filePath("log.txt"));
        // Returns an empty string when log.txt is missing or cannot be opened.
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    QTemporaryDir m_appFolder;
    // Declared after m_appFolder, so it is destroyed before the folder, even without TearDown.
    std::unique_ptr<plrn::test::ScopedEnv> m_env;
};
