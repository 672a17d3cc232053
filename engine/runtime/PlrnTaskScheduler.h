// The task thread pool: each measurement task's body runs on one of its
// threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace plrn {

class CPlrnTask;

class CPlrnTaskScheduler {
public:
    // Threads: one per processor, 4 when the count reads 0. The pool adds a
    // thread when a task is posted while every thread is busy, so every task
    // of a run starts at once (a task body occupies its thread until it ends).
    static std::size_t DefaultThreadCount();

    explicit CPlrnTaskScheduler(std::size_t threads = DefaultThreadCount());
    CPlrnTaskScheduler(const CPlrnTaskScheduler&) = delete;
    CPlrnTaskScheduler& operator=(const CPlrnTaskScheduler&) = delete;
    // Stops the pool and waits for its threads (see Shutdown).
    virtual ~CPlrnTaskScheduler();

    // Runs task->Execute() on a pool thread; the pool holds a reference to
    // the task until the body returned. False once the pool is shut down.
    bool Post(std::shared_ptr<CPlrnTask> task);

    // Refuses new work, lets queued and running bodies end, and joins the
    // threads, waiting at most `limit` in total; threads still busy then are
    // left to end on their own (logged). True when every thread was joined.
    bool Shutdown(std::chrono::milliseconds limit = std::chrono::seconds(10));

    std::size_t ThreadCount() const;

private:
    struct State;
    void AddWorker();
    static void WorkerLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> m_ptrState;
};

}  // namespace plrn
