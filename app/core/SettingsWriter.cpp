#include "app/core/SettingsWriter.h"

#include <QCoreApplication>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace settingswriter {
namespace {

class Writer {
public:
    // Never destroyed: the program's end finishes it (its post routine).
    static Writer& instance() {
        static Writer* const writer = new Writer;
        return *writer;
    }

    void hand(const QString& path, Save save, bool wait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // (On the writer's thread a save waited for would wait for itself.)
        if (m_ending || !QCoreApplication::instance() || std::this_thread::get_id() == m_thread.get_id()) {
            lock.unlock();
            save(false);
            return;
        }
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { run(); });
            // Before the private place goes at the end (routines run in the
            // reverse order of their adding): what was handed over is written.
            qAddPostRoutine(&Writer::finish);
        }
        const quint64 number = ++m_handed;
        m_saves.push_back({number, path, std::move(save), wait});
        m_wake.notify_one();
        if (wait) m_done.wait(lock, [&] { return m_made >= number; });
    }

    bool idle() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_made == m_handed;
    }

private:
    struct Queued {
        quint64 number;
        QString path;
        Save save;
        bool waited;
    };

    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_saves.empty() || m_ending; });
            if (m_saves.empty()) return;
            Queued next = std::move(m_saves.front());
            m_saves.pop_front();
            bool superseded = false;
            if (!next.waited && !next.path.isEmpty())
                for (const Queued& later : m_saves) superseded = superseded || later.path == next.path;
            lock.unlock();
            next.save(superseded);
            next.save = Save();  // what it holds goes before it counts as made
            lock.lock();
            m_made = next.number;
            m_done.notify_all();
        }
    }

    static void finish() {
        Writer& self = instance();
        {
            std::lock_guard<std::mutex> lock(self.m_mutex);
            self.m_ending = true;
        }
        self.m_wake.notify_all();
        if (self.m_thread.joinable()) self.m_thread.join();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Queued> m_saves;
    quint64 m_handed = 0;
    quint64 m_made = 0;
    bool m_ending = false;  // the program ends: saves run at once from now on
    std::thread m_thread;
};

}  // namespace

void hand(const QString& path, Save save, bool wait) { Writer::instance().hand(path, std::move(save), wait); }

// A save of no file: it supersedes none.
void waitForSaves() {
    Writer::instance().hand(
        QString(), [](bool) {}, true);
}

bool idle() { return Writer::instance().idle(); }

}  // namespace settingswriter
