/*
 * Runs posted tasks on a pool of worker threads that share one State through a shared_ptr, so a
 * detached worker keeps the mutex, queue and counters alive after the pool object is gone. Post
 * queues a task and starts another thread when fewer workers wait than tasks are queued, up to 64
 * threads. Each worker takes tasks from the front of the queue and runs them outside the lock.
 * Shutdown sets stopping, waits for live to reach zero within its limit, then joins the threads
 * or, if some are still busy, detaches them.
 */
#include "runtime/PlrnTaskScheduler.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "PlrnLog.h"
#include "runtime/PlrnTask.h"

namespace plrn {

namespace {
constexpr std::size_t kMaxThreads = 64;
}

struct CPlrnTaskScheduler::State {
    std::mutex mutex;
    std::condition_variable cvWork;  // work queued or stopping
    std::condition_variable cvIdle;  // a worker left
    std::deque<std::shared_ptr<CPlrnTask>> queue;
    std::vector<std::thread> threads;
    std::size_t idle = 0;  // workers waiting for work
    std::size_t live = 0;  // workers not yet returned
    bool stopping = false;
    bool shutDown = false;  // Shutdown ran once: later calls do not wait
};

std::size_t CPlrnTaskScheduler::DefaultThreadCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 4 : n;
}

CPlrnTaskScheduler::CPlrnTaskScheduler(std::size_t threads) : m_ptrState(std::make_shared<State>()) {
    // A request for zero threads still starts one, and the loop starts at most kMaxThreads.
    if (threads == 0) threads = 1;
    std::lock_guard<std::mutex> lock(m_ptrState->mutex);
    // The state lock is held because AddWorker reads and changes the shared thread list and
    // counters.
    for (std::size_t i = 0; i < threads && i < kMaxThreads; ++i) AddWorker();
}

CPlrnTaskScheduler::~CPlrnTaskScheduler() { Shutdown(); }

void CPlrnTaskScheduler::AddWorker() {
    // Called with the state lock held.
    try {
        m_ptrState->threads.emplace_back(&CPlrnTaskScheduler::WorkerLoop, m_ptrState);
        // A worker is counted as live only once its thread exists, so a failed start cannot keep
        // Shutdown waiting.
        ++m_ptrState->live;
    } catch (const std::system_error& e) {
        WriteLogF("CPlrnTaskScheduler: worker not started: %s", e.what());
    }
}

void CPlrnTaskScheduler::WorkerLoop(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        ++state->idle;
        state->cvWork.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        --state->idle;
        // Stopping alone does not end a worker: it keeps draining queued tasks and leaves only
        // when the queue is empty.
        if (state->queue.empty()) break;  // stopping and nothing left
        std::shared_ptr<CPlrnTask> task = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        if (task) task->Execute();
        task.reset();  // drop the reference before taking the next one
        lock.lock();
    }
    --state->live;
    state->cvIdle.notify_all();
}

bool CPlrnTaskScheduler::Post(std::shared_ptr<CPlrnTask> task) {
    if (!task) return false;
    {
        std::lock_guard<std::mutex> lock(m_ptrState->mutex);
        if (m_ptrState->stopping) return false;
        m_ptrState->queue.push_back(std::move(task));
        // Idle workers are compared with queued tasks: with 2 waiting workers and a third task
        // queued, 2 < 3 starts one more thread.
        if (m_ptrState->idle < m_ptrState->queue.size() && m_ptrState->threads.size() < kMaxThreads)
            AddWorker();
    }
    m_ptrState->cvWork.notify_one();
    return true;
}

bool CPlrnTaskScheduler::Shutdown(std::chrono::milliseconds limit) {
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::mutex> lock(m_ptrState->mutex);
        m_ptrState->stopping = true;
        m_ptrState->cvWork.notify_all();
        // A repeated Shutdown does not wait again; it only collects whatever threads remain.
        if (m_ptrState->shutDown) limit = std::chrono::milliseconds(0);
        m_ptrState->shutDown = true;
        // True only when every worker has left its loop within the limit.
        const bool allLeft = m_ptrState->cvIdle.wait_for(lock, limit, [&] { return m_ptrState->live == 0; });
        threads.swap(m_ptrState->threads);
        if (!allLeft && !threads.empty()) {
            WriteLogF(
                "CPlrnTaskScheduler: %zu task thread(s) still busy at shutdown; left to end on their own",
                m_ptrState->live);
        }
        if (allLeft) {
            lock.unlock();
            for (auto& t : threads) {
                if (t.joinable()) t.join();
            }
            return true;
        }
    }
    // Busy workers keep the shared state alive; they are detached.
    for (auto& t : threads) {
        if (t.joinable()) t.detach();
    }
    return false;
}

std::size_t CPlrnTaskScheduler::ThreadCount() const {
    std::lock_guard<std::mutex> lock(m_ptrState->mutex);
    return m_ptrState->threads.size();
}

}  // namespace plrn
