#include "correlation/PlrnCorrelatorArray.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "SysInfo.h"
#include "correlation/PlrnWords.h"

namespace plrncrtn {

namespace {

// Blocks a worker handles per permit before it lets others work.
constexpr std::size_t kBlocksPerTurn = 4;

// Workers that may work at once: the processors this process may run on
// (its affinity, not the machine's count), less the one the instrument's
// receive thread needs.
int WorkerCount() { return std::clamp(plrn::AvailableProcessors() - 1, 1, 1024); }

}  // namespace

void CorrelatorThreadProc(Correlator& correlator, WorkerPool& pool) {
    BlockQueue& queue = correlator.Queue();
    while (queue.WaitForWork()) {
        // A done correlator takes no more blocks; what came meanwhile goes.
        if (correlator.IsDone()) {
            queue.Clear();
            continue;
        }
        pool.Acquire();
        correlator.Process(kBlocksPerTurn);
        pool.Release();
    }
    if (!queue.IsAbandoned()) {  // what was queued before the stop
        pool.Acquire();
        correlator.Process();
        pool.Release();
    }
    if (correlator.IsDone()) queue.Clear();
    correlator.MarkFinished();
}

void SinglesThreadProc(SinglesCounter& singles, WorkerPool& pool) {
    BlockQueue& queue = singles.Queue();
    while (queue.WaitForWork()) {
        pool.Acquire();
        singles.Process(kBlocksPerTurn);
        pool.Release();
    }
    if (!queue.IsAbandoned()) {
        pool.Acquire();
        singles.Process();
        pool.Release();
    }
}

WorkerPool::WorkerPool() : m_nPermits(WorkerCount()), m_Permits(m_nPermits) {}

int WorkerPool::Start(std::vector<Job> jobs) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Threads.empty()) return -1;
    m_bRunning.store(true, std::memory_order_release);
    for (Job& job : jobs) {
        job.queue->Rearm();
        m_Queues.push_back(job.queue);
        m_Threads.emplace_back(std::move(job.body));
    }
    return 0;
}

void WorkerPool::StopAll() {
    m_bRunning.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (BlockQueue* q : m_Queues) q->RequestStop();
    for (std::thread& t : m_Threads) {
        if (t.joinable()) t.join();
    }
    m_Threads.clear();
    m_Queues.clear();
}

std::size_t WorkerPool::ThreadCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Threads.size();
}

CorrelatorArray::CorrelatorArray(std::size_t queueBound)
    : m_Budget(std::make_shared<BlockBudget>(queueBound)) {}

int CorrelatorArray::Build(const std::vector<StrategySpec>& strategies) {
    int placed = 0;
    for (const StrategySpec& s : strategies) {
        if (s.id < 0 || s.id >= kSlots) continue;
        std::unique_ptr<Correlator> c;
        try {
            c = std::make_unique<Correlator>(s);
        } catch (const IvalidParameterException&) {
            continue;
        }
        // The singles counter follows the strategy set up last.
        m_Singles.Configure(c->Mode(), c->RecordLimit());
        auto& slot = m_Slots[static_cast<std::size_t>(s.id)];
        if (slot) continue;
        slot = std::move(c);
        ++placed;
    }
    return placed;
}

int CorrelatorArray::Dispatch(const std::uint8_t* data, std::int32_t length, DispatchWait wait) {
    if (length < 0 || (data == nullptr && length > 0)) return -1;
    if (length >= 4 && IsStreamHead(data)) {
        data += 4;
        length -= 4;
    }
    if (length > 4 && IsEndWord(data + length - 4)) length -= 4;
    if (length > kMaxBlockBytes) return -1;
    // A done consumer takes no more blocks: nothing would read them.
    bool wanted = !m_Singles.IsDone();
    for (const auto& c : m_Slots) wanted = wanted || (c && !c->IsDone());
    if (!wanted) return 0;

    const std::size_t bound = BlockCostBound(length);
    if (!m_Budget->Take(bound, wait == DispatchWait::Wait && m_Workers.Running())) return -2;
    std::shared_ptr<CorrelationBlock> block;
    try {
        block = std::make_shared<CorrelationBlock>();
        if (length > 0) {
            block->data = m_Pool->Take(static_cast<std::size_t>(length), &block->capacity);
            if (block->data) {
                std::memcpy(block->data.get(), data, static_cast<std::size_t>(length));
                block->length = length;
                block->pool = m_Pool;
            }
        }
        // A block whose bytes could not be kept counts nothing anywhere.
        m_Splitter.Split(*block, m_Pool);
    } catch (const std::bad_alloc&) {
        m_Budget->Give(bound);
        return -2;
    }
    // What the block holds of the bound: its own size, not the most it
    // could have taken.
    const std::size_t cost = BlockCost(*block);
    if (cost < bound) {
        m_Budget->Give(bound - cost);
    } else if (cost > bound) {
        m_Budget->Add(cost - bound);
    }
    block->charged = cost;
    block->budget = m_Budget;
    const BlockPtr shared = std::move(block);
    for (auto& c : m_Slots) {
        if (c && !c->IsDone()) c->Queue().Push(shared);
    }
    if (!m_Singles.IsDone()) m_Singles.Queue().Push(shared);
    return 0;
}

int CorrelatorArray::StartWorkers() {
    std::vector<WorkerPool::Job> jobs;
    WorkerPool* pool = &m_Workers;
    jobs.push_back({&m_Singles.Queue(), [this, pool] { SinglesThreadProc(m_Singles, *pool); }});
    for (auto& c : m_Slots) {
        if (!c) continue;
        Correlator* p = c.get();
        jobs.push_back({&p->Queue(), [p, pool] { CorrelatorThreadProc(*p, *pool); }});
    }
    const int started = m_Workers.Start(std::move(jobs));
    if (started == 0) m_Budget->Rearm();
    return started;
}

void CorrelatorArray::AbandonWorkers() {
    for (auto& c : m_Slots)
        if (c) c->Queue().Abandon();
    m_Singles.Queue().Abandon();
    m_Budget->Cancel();
    m_Workers.StopAll();
    for (auto& c : m_Slots)
        if (c) c->Queue().Clear();
    m_Singles.Queue().Clear();
}

void CorrelatorArray::Free() {
    m_Workers.StopAll();
    for (auto& c : m_Slots) c.reset();
    m_Singles.Queue().Clear();
}

bool CorrelatorArray::AllDone() const {
    for (const auto& c : m_Slots)
        if (c && !c->IsDone()) return false;
    return m_Singles.IsDone();
}

int CorrelatorArray::Placed() const {
    int n = 0;
    for (const auto& c : m_Slots) n += c ? 1 : 0;
    return n;
}

}  // namespace plrncrtn
