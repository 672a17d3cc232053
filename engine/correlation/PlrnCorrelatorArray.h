// Up to 64 correlators (slot = strategy id), the singles counter and the
// worker threads that run them. The correlators are counted in groups (each
// walks a block once for all its correlators), one per processor at most,
// or as many as the correlators of two channels need (eight to a group).
// The producer hands each data block to Dispatch, which queues the same
// read-only block for every group and the singles counter: a live stream's
// block is shared as it came, any other is copied once into a buffer of the
// process's block pool. What the queued blocks hold is bounded (the queue
// bound); at most as many workers work at once as the process has
// processors, less one.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "correlation/PlrnCorrelationBlock.h"
#include "correlation/PlrnCorrelator.h"
#include "correlation/PlrnSinglesCounter.h"

namespace plrncrtn {

// The worker threads of one array. Each worker waits on its own queue and
// works only while it holds one of the pool's permits: one per processor the
// process may run on, less one for the instrument's receive thread.
class WorkerPool {
public:
    struct Job {
        BlockQueue* queue = nullptr;
        std::function<void()> body;  // runs until its queue is told to stop
    };

    WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { StopAll(); }

    // 0, or -1 when the pool already holds threads (nothing started).
    int Start(std::vector<Job> jobs);
    // Ends every worker after it has handled its queued blocks, and joins
    // it. Returns at once when no worker runs.
    void StopAll();
    std::size_t ThreadCount() const;
    // Workers were started and are not being stopped.
    bool Running() const { return m_bRunning.load(std::memory_order_acquire); }

    // Around each piece of a worker's work: waits for a free permit, gives
    // it back. (A mutex and a condition: std::counting_semaphore of the
    // standard library we build with can miss a release under contention and
    // leave a worker asleep for good, and with it the stop that joins it.)
    void Acquire();
    void Release();
    int Permits() const { return m_nPermits; }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::thread> m_Threads;
    std::vector<BlockQueue*> m_Queues;
    std::atomic<bool> m_bRunning{false};
    const int m_nPermits;
    std::mutex m_PermitMutex;
    std::condition_variable m_PermitFreed;
    int m_nFree;  // permits not held
};

// Whether a block may wait in the array for the next ones, so that the
// workers are woken once for several blocks of a stream that comes in small
// blocks.
enum class DispatchHold {
    None,   // handed on at once (with those that wait)
    Batch,  // may wait for the next blocks, at most kHoldTime after the first that waits
};

// Whether Dispatch may wait for room under the queue bound.
enum class DispatchWait {
    Wait,    // while the workers run: the producer is held back until there is room
    NoWait,  // never: a block that finds no room is not queued
};

class CorrelatorArray {
public:
    static constexpr int kSlots = 64;
    // The memory queued blocks may hold at once by default: enough to keep
    // the workers busy; a live stream that comes faster waits in its
    // transport (and the instrument) instead.
    static constexpr std::size_t kDefaultQueueBound = std::size_t(128) << 20;

    explicit CorrelatorArray(std::size_t queueBound = kDefaultQueueBound);
    CorrelatorArray(const CorrelatorArray&) = delete;
    CorrelatorArray& operator=(const CorrelatorArray&) = delete;
    ~CorrelatorArray() { Free(); }

    // Builds one correlator per strategy and places it in slot = id when
    // that slot is still empty (the first strategy of an id wins); ids
    // outside 0..63 and invalid strategies are skipped. The singles counter
    // decodes like the last strategy of the list. Answers the number placed.
    // Not while workers run.
    int Build(const std::vector<StrategySpec>& strategies);

    // Queues the block for every consumer that still takes blocks (one block
    // shared by all): 0 (also when no consumer takes blocks any more), -1
    // when the block is too large, -2 when it found no room under the queue
    // bound (NoWait) or the workers were abandoned; nothing is queued then.
    // `owner`: the bytes stay valid and unchanged while it is held; the
    // block then shares them instead of copying them. `hold`: see
    // DispatchHold; Flush, StopWorkers or a block not held hand on what
    // waits.
    int Dispatch(const std::uint8_t* data, std::int32_t length, DispatchWait wait = DispatchWait::Wait,
                 std::shared_ptr<const void> owner = nullptr, DispatchHold hold = DispatchHold::None);
    // The longest a held block waits for the next ones.
    static constexpr std::chrono::microseconds kHoldTime{2000};
    // Hands on the blocks that wait (the producer's thread).
    void Flush();

    // The singles thread and one thread per group of correlators.
    int StartWorkers();
    // Ends the workers after they handled every queued block (the
    // producer's thread, or when no producer runs).
    void StopWorkers();
    // Ends the workers as soon as each looks (at least once per 4096 events),
    // without handling what is queued, drops the queued blocks and wakes a
    // Dispatch waiting for room. From any thread, also while another one
    // stops the workers.
    void AbandonWorkers();
    // Stops the workers and deletes every correlator.
    void Free();
    // Handles every queued block on the calling thread (no workers running).
    void ProcessQueued();
    // Drops every queued block (no workers running).
    void DropQueued();

    Correlator* Slot(int id) const {
        return id >= 0 && id < kSlots ? m_Slots[static_cast<std::size_t>(id)].get() : nullptr;
    }
    SinglesCounter& Singles() { return m_Singles; }
    const SinglesCounter& Singles() const { return m_Singles; }
    const WorkerPool& Pool() const { return m_Workers; }
    WorkerPool& Pool() { return m_Workers; }
    const BlockBudget& Budget() const { return *m_Budget; }
    int Placed() const;
    std::size_t GroupCount() const { return m_Groups.size(); }
    const CorrelatorGroup& Group(std::size_t k) const { return *m_Groups[k]; }
    CorrelatorGroup& Group(std::size_t k) { return *m_Groups[k]; }
    // Every placed correlator and the singles counter passed its record
    // limit: further blocks would count nothing.
    bool AllDone() const;

private:
    void MakeGroups();
    // Queues what waits (drops it once the workers were abandoned).
    void PushWaiting();

    std::shared_ptr<BlockBudget> m_Budget;
    std::array<std::unique_ptr<Correlator>, kSlots> m_Slots;
    std::vector<std::unique_ptr<CorrelatorGroup>> m_Groups;
    SinglesCounter m_Singles;
    std::shared_ptr<CorrelationBlock> m_pWaiting;  // the producer's blocks not handed on yet
    std::chrono::steady_clock::time_point m_WaitingSince;
    WorkerPool m_Workers;  // last: its threads end before the consumers go
};

// The bodies of the worker threads: wait for blocks, handle them a few at a
// time while holding a permit of the pool, and after the stop request handle
// what is still queued (unless abandoned).
void GroupThreadProc(CorrelatorGroup& group, WorkerPool& pool);
void SinglesThreadProc(SinglesCounter& singles, WorkerPool& pool);

}  // namespace plrncrtn
