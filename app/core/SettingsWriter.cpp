#include "app/core/SettingsWriter.h"

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace settingswriter {
namespace {

// Set on the writers' threads.
thread_local bool t_onWriter = false;

// How long a writer with nothing to do waits for another file's saves
// before it ends: one stays at hand while a file of the window is being
// changed, so a small file's save does not wait for a thread to start (on
// a busy machine a new thread may wait long for its first turn).
constexpr std::chrono::seconds kIdleEnd{30};

class Writer {
public:
    // Never destroyed: the program's end finishes it (its post routine).
    static Writer& instance() {
        static Writer* const writer = new Writer;
        return *writer;
    }

    void hand(const QString& path, Save save, bool wait, bool ends) {
        reap();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_ending || !QCoreApplication::instance() || t_onWriter) {
            lock.unlock();
            save(false, Overtaken());
            return;
        }
        if (!m_routine) {
            // Before the private place goes at the end (routines run in the
            // reverse order of their adding): what was handed over is written.
            qAddPostRoutine(&Writer::finish);
            m_routine = true;
        }
        Lane& lane = m_lanes[path];  // (a lane stays for the process's life)
        const quint64 number = ++lane.handed;
        ++m_pending;
        lane.saves.push_back({number, std::move(save), wait, wait || ends});
        if (!lane.taken && !lane.ready) {
            lane.ready = true;
            m_ready.push_back(&lane);
            // A writer waiting for each file that waits, or a new one.
            if (int(m_ready.size()) <= m_idle) {
                m_wake.notify_one();
            } else {
                std::thread thread([this] { work(); });
                const std::thread::id id = thread.get_id();
                m_threads.emplace(id, std::move(thread));
            }
        }
        if (wait) m_done.wait(lock, [&] { return lane.made >= number; });
    }

    void waitForSaves(const QString& path) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto it = m_lanes.find(path);
        if (it == m_lanes.end() || t_onWriter) return;
        const Lane& lane = it->second;
        const quint64 number = lane.handed;
        m_done.wait(lock, [&] { return lane.made >= number; });
    }

    bool idle() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pending == 0;
    }

private:
    struct Queued {
        quint64 number;
        Save save;
        bool waited;
        bool overtakes;  // the save on its way may leave the writing to it
    };
    // The saves of one file, made one after another by one writer at a time.
    struct Lane {
        std::deque<Queued> saves;
        quint64 handed = 0;
        quint64 made = 0;
        bool ready = false;  // waits for a writer
        bool taken = false;  // a writer makes its saves
    };

    // A writer's thread: takes a file whose saves wait and makes them all,
    // then the next; ends after a while without any, or at the program's
    // end.
    void work() {
        t_onWriter = true;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ++m_idle;
            const bool some =
                m_wake.wait_for(lock, kIdleEnd, [this] { return !m_ready.empty() || m_ending; });
            --m_idle;
            if (!some || m_ready.empty()) break;
            Lane& lane = *m_ready.front();
            m_ready.pop_front();
            lane.ready = false;
            lane.taken = true;
            while (!lane.saves.empty()) {
                Queued next = std::move(lane.saves.front());
                lane.saves.pop_front();
                const bool superseded = !next.waited && !lane.saves.empty();
                lock.unlock();
                // (One waited for is made whole: its waiter counts on it.)
                Overtaken probe;
                if (!next.waited) probe = [this, &lane] { return overtaken(lane); };
                next.save(superseded, probe);
                next.save = Save();  // what it holds goes before it counts as made
                lock.lock();
                lane.made = next.number;
                --m_pending;
                m_done.notify_all();
            }
            lane.taken = false;
        }
        m_ended.push_back(std::this_thread::get_id());
        m_done.notify_all();
    }

    bool overtaken(const Lane& lane) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Queued& later : lane.saves)
            if (later.overtakes) return true;
        return false;
    }

    // Joins the threads of writers that ended.
    void reap() {
        std::vector<std::thread> ended;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const std::thread::id id : m_ended) {
                const auto it = m_threads.find(id);
                if (it == m_threads.end()) continue;
                ended.push_back(std::move(it->second));
                m_threads.erase(it);
            }
            m_ended.clear();
        }
        for (std::thread& thread : ended) thread.join();
    }

    // Every file's saves made, the writers ended; from now on saves run at
    // once.
    static void finish() {
        Writer& self = instance();
        {
            std::unique_lock<std::mutex> lock(self.m_mutex);
            self.m_ending = true;
            self.m_wake.notify_all();
            self.m_done.wait(lock, [&self] { return self.m_threads.size() == self.m_ended.size(); });
        }
        self.reap();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;  // a file's saves wait for a writer
    std::condition_variable m_done;  // a save was made, or a writer ended
    std::map<QString, Lane> m_lanes;
    std::deque<Lane*> m_ready;  // lanes with saves and no writer, in the order they came
    std::map<std::thread::id, std::thread> m_threads;
    std::vector<std::thread::id> m_ended;  // of threads not yet joined
    int m_idle = 0;                        // writers waiting for a lane
    quint64 m_pending = 0;                 // saves handed and not yet made
    bool m_routine = false;
    bool m_ending = false;  // the program ends: saves run at once from now on
};

}  // namespace

void hand(const QString& path, Save save, bool wait, bool ends) {
    Writer::instance().hand(path, std::move(save), wait, ends);
}

void waitForSaves(const QString& path) { Writer::instance().waitForSaves(path); }

bool idle() { return Writer::instance().idle(); }

}  // namespace settingswriter
