// Up to 64 correlators (slot = strategy id), the singles counter and the
// worker threads that run them. The producer hands each data block to
// Dispatch, which gives every consumer its own copy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "correlation/PlrnCorrelator.h"
#include "correlation/PlrnSinglesCounter.h"

namespace plrncrtn {

// The worker threads of one array. Each worker waits on its own queue.
class WorkerPool {
public:
    struct Job {
        BlockQueue* queue = nullptr;
        std::function<void()> body;  // runs until its queue is told to stop
    };

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { StopAll(); }

    // 0, or -1 when the pool already holds threads (nothing started).
    int Start(std::vector<Job> jobs);
    // Ends every worker after it has handled its queued blocks, and joins
    // it. Returns at once when no worker runs.
    void StopAll();
    std::size_t ThreadCount() const;

private:
    mutable std::mutex m_Mutex;
    std::vector<std::thread> m_Threads;
    std::vector<BlockQueue*> m_Queues;
};

class CorrelatorArray {
public:
    static constexpr int kSlots = 64;

    CorrelatorArray() = default;
    CorrelatorArray(const CorrelatorArray&) = delete;
    CorrelatorArray& operator=(const CorrelatorArray&) = delete;
    ~CorrelatorArray() { Free(); }

    // Builds one correlator per strategy and places it in slot = id when
    // that slot is still empty (the first strategy of an id wins); ids
    // outside 0..63 and invalid strategies are skipped. The singles counter
    // decodes like the last strategy of the list. Answers the number placed.
    int Build(const std::vector<StrategySpec>& strategies);

    // Queues one private copy of a block for every consumer that still takes
    // blocks: 0, or -1 when the block is too large (nothing queued).
    int Dispatch(const std::uint8_t* data, std::int32_t length);

    // The singles thread and one thread per placed correlator.
    int StartWorkers();
    // Ends the workers after they handled every queued block.
    void StopWorkers() { m_Workers.StopAll(); }
    // Ends the workers as soon as each looks (at least once per 4096 words),
    // without handling what is queued, and drops the queued blocks. From any
    // thread, also while another one stops the workers.
    void AbandonWorkers();
    // Stops the workers and deletes every correlator.
    void Free();

    Correlator* Slot(int id) const {
        return id >= 0 && id < kSlots ? m_Slots[static_cast<std::size_t>(id)].get() : nullptr;
    }
    SinglesCounter& Singles() { return m_Singles; }
    const SinglesCounter& Singles() const { return m_Singles; }
    const WorkerPool& Pool() const { return m_Workers; }
    int Placed() const;
    // Every placed correlator and the singles counter passed its record
    // limit: further blocks would count nothing.
    bool AllDone() const;

private:
    std::shared_ptr<BlockPool> m_Pool = std::make_shared<BlockPool>();
    std::array<std::unique_ptr<Correlator>, kSlots> m_Slots;
    SinglesCounter m_Singles;
    WorkerPool m_Workers;  // last: its threads end before the consumers go
};

// The bodies of the worker threads: wait for blocks, handle them, and after
// the stop request handle what is still queued.
void CorrelatorThreadProc(Correlator& correlator);
void SinglesThreadProc(SinglesCounter& singles);

}  // namespace plrncrtn
