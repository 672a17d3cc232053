// Shared pieces of the Tagsift dialog tests: a dialog whose message boxes are
// recorded instead of shown, an optional scripted worker in place of the
// parser, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "TagsifterDlg.h"

namespace plrn::test {

using tagsift::ParseCallbacks;
using tagsift::ParseSettings;
using tagsift::ui::CTagsifterDlg;

// Writes `bytes` bytes of data (a repeating word pattern) to path.
inline void WriteDataFile(const QString& path, qint64 bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    QByteArray block(64 * 1024, '\0');
    for (int i = 0; i < block.size(); i += 4) {
        const uint32_t word = 0x01000000u | static_cast<uint32_t>(i * 37);
        block[i] = static_cast<char>(word >> 24);
        block[i + 1] = static_cast<char>(word >> 16);
        block[i + 2] = static_cast<char>(word >> 8);
        block[i + 3] = static_cast<char>(word);
    }
    while (bytes > 0) {
        const qint64 n = std::min<qint64>(bytes, block.size());
        ASSERT_EQ(file.write(block.constData(), n), n);
        bytes -= n;
    }
}

// Waits (spinning the event loop) until cond holds; generous time-out.
template <typename Cond>
bool WaitFor(Cond cond) {
    return QTest::qWaitFor(cond, 120000);
}

class TestDlg : public CTagsifterDlg {
public:
    explicit TestDlg(const QStringList& arguments = {}) : CTagsifterDlg(arguments) {}
    ~TestDlg() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_cv.notify_all();
        if (m_fake.joinable()) m_fake.join();
    }

    // Message boxes shown so far.
    QStringList messages;
    // Settings handed to the worker by every Start.
    std::vector<ParseSettings> starts;

    // With a scripted worker, Start runs a thread that announces a file,
    // reports 100 %, reports status 7, then waits until Release() or Stop and
    // only then sends its end notification.
    void UseScriptedWorker() { m_scripted = true; }
    // Start only records the settings; no worker runs and no end follows.
    void UseNoWorker() { m_noWorker = true; }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_cv.notify_all();
    }
    bool StopRequested() const { return m_stopRequested; }
    bool WorkerEnded() const { return m_workerEnded; }

protected:
    void ShowMessage(const QString& text) override { messages << text; }

    bool StartParser(const ParseSettings& settings, const ParseCallbacks& callbacks) override {
        starts.push_back(settings);
        if (m_noWorker) {
            return true;
        }
        if (!m_scripted) {
            return CTagsifterDlg::StartParser(settings, callbacks);
        }
        if (m_fake.joinable()) m_fake.join();
        m_release = false;
        m_stopRequested = false;
        m_workerEnded = false;
        m_fake = std::thread([this, callbacks] {
            callbacks.onFile("/recordings/run_s0.dat");
            callbacks.onProgress(100);
            callbacks.onStatus(7);
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cv.wait(lock, [this] { return m_release || m_stopRequested; });
            }
            m_workerEnded = true;
            callbacks.onFinished(7);
        });
        return true;
    }
    void StopParser() override {
        if (m_noWorker) {
            return;
        }
        if (!m_scripted) {
            CTagsifterDlg::StopParser();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopRequested = true;
        }
        m_cv.notify_all();
    }
    void WaitParser() override {
        if (m_noWorker) {
            return;
        }
        if (!m_scripted) {
            CTagsifterDlg::WaitParser();
            return;
        }
        if (m_fake.joinable()) m_fake.join();
    }

private:
    bool m_scripted = false;
    bool m_noWorker = false;
    std::thread m_fake;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_release = false;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_workerEnded{false};
};

}  // namespace plrn::test
