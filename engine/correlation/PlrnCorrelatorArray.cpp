#include "correlation/PlrnCorrelatorArray.h"

#include <cstring>
#include <new>

#include "correlation/PlrnWords.h"

namespace plrncrtn {

namespace {

RawDataPtr CopyOf(const std::shared_ptr<BlockPool>& pool, const std::uint8_t* data, std::int32_t length) {
    auto raw = std::make_unique<CorrelationRawData>();
    if (length > 0) {
        raw->data = pool->Take(static_cast<std::size_t>(length), &raw->capacity);
        if (raw->data) {
            std::memcpy(raw->data.get(), data, static_cast<std::size_t>(length));
            raw->length = length;
            raw->pool = pool;
        }
    }
    return raw;
}

}  // namespace

void CorrelatorThreadProc(Correlator& correlator) {
    BlockQueue& queue = correlator.Queue();
    while (queue.WaitForWork()) correlator.Process();
    correlator.Process();  // what was queued before the stop
    correlator.MarkFinished();
}

void SinglesThreadProc(SinglesCounter& singles) {
    BlockQueue& queue = singles.Queue();
    while (queue.WaitForWork()) singles.Process();
    singles.Process();
}

int WorkerPool::Start(std::vector<Job> jobs) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Threads.empty()) return -1;
    for (Job& job : jobs) {
        job.queue->Rearm();
        m_Queues.push_back(job.queue);
        m_Threads.emplace_back(std::move(job.body));
    }
    return 0;
}

void WorkerPool::StopAll() {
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

int CorrelatorArray::Dispatch(const std::uint8_t* data, std::int32_t length) {
    if (length < 0 || (data == nullptr && length > 0)) return -1;
    if (length >= 4 && IsStreamHead(data)) {
        data += 4;
        length -= 4;
    }
    if (length > 4 && IsEndWord(data + length - 4)) length -= 4;
    if (length > kMaxBlockBytes) return -1;
    for (auto& c : m_Slots) {
        // A done correlator takes no more blocks: nothing would read them.
        if (c && !c->IsDone()) c->Queue().Push(CopyOf(m_Pool, data, length));
    }
    if (!m_Singles.IsDone()) m_Singles.Queue().Push(CopyOf(m_Pool, data, length));
    return 0;
}

int CorrelatorArray::StartWorkers() {
    std::vector<WorkerPool::Job> jobs;
    jobs.push_back({&m_Singles.Queue(), [this] { SinglesThreadProc(m_Singles); }});
    for (auto& c : m_Slots) {
        if (!c) continue;
        Correlator* p = c.get();
        jobs.push_back({&p->Queue(), [p] { CorrelatorThreadProc(*p); }});
    }
    return m_Workers.Start(std::move(jobs));
}

void CorrelatorArray::AbandonWorkers() {
    for (auto& c : m_Slots)
        if (c) c->Queue().Abandon();
    m_Singles.Queue().Abandon();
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
