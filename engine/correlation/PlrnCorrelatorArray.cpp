#include "correlation/PlrnCorrelatorArray.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "PlrnRecords.h"
#include "SysInfo.h"
#include "correlation/PlrnPairLanes.h"
#include "correlation/PlrnWords.h"

namespace plrncrtn {

namespace {

// Items a worker handles per permit before it lets others work.
constexpr std::size_t kBlocksPerTurn = 4;

// The fewest correlators a group is made of (while there are enough): a
// group of pairs counted side by side costs about the same for two pairs as
// for eight, so those groups are made smaller, to count in parallel.
constexpr std::size_t kPerGroup = 3;
constexpr std::size_t kPairsPerGroup = 2;

// Workers that may work at once: the processors this process may run on
// (its affinity, not the machine's count), less the one the instrument's
// receive thread needs.
int WorkerCount() { return std::clamp(plrn::AvailableProcessors() - 1, 1, 1024); }

std::uint64_t ChannelsOf(const std::vector<Correlator*>& group) {
    std::uint64_t m = 0;
    for (const Correlator* c : group) m |= c->ChannelMask();
    return m;
}

// Groups of pairs of equal size, made by channels taken one correlator at a
// time, can end with one that holds more channels than it needs (it gets
// what is left). A group visits every event of its channels: swapping
// correlators between two groups while that lowers the larger of their
// channel counts (or, as much, their sum) evens out the work of the groups,
// so the slowest of them counts sooner, and lowers their total.
void BalancePairGroups(std::vector<std::vector<Correlator*>>& groups) {
    auto cost = [](const std::vector<Correlator*>& a, const std::vector<Correlator*>& b) {
        const int x = __builtin_popcountll(ChannelsOf(a)), y = __builtin_popcountll(ChannelsOf(b));
        return std::pair<int, int>(std::max(x, y), x + y);
    };
    // Each accepted swap makes the groups' channel counts, largest first,
    // smaller: this ends (the rounds are bounded besides).
    for (int round = 0; round < 64; ++round) {
        bool swapped = false;
        for (std::size_t x = 0; x < groups.size(); ++x) {
            for (std::size_t y = x + 1; y < groups.size(); ++y) {
                for (std::size_t i = 0; i < groups[x].size(); ++i) {
                    for (std::size_t j = 0; j < groups[y].size(); ++j) {
                        const auto before = cost(groups[x], groups[y]);
                        std::swap(groups[x][i], groups[y][j]);
                        if (cost(groups[x], groups[y]) < before) {
                            swapped = true;
                        } else {
                            std::swap(groups[x][i], groups[y][j]);
                        }
                    }
                }
            }
        }
        if (!swapped) break;
    }
}

}  // namespace

void GroupThreadProc(CorrelatorGroup& group, WorkerPool& pool) {
    BlockQueue& queue = group.Queue();
    while (queue.WaitForWork()) {
        // Done correlators take no more blocks; what came meanwhile goes.
        if (group.AllDone()) {
            queue.Clear();
            continue;
        }
        pool.Acquire();
        group.Process(kBlocksPerTurn);
        pool.Release();
    }
    if (!queue.IsAbandoned()) {  // what was queued before the stop
        pool.Acquire();
        group.Process();
        pool.Release();
    }
    if (group.AllDone()) queue.Clear();
    for (Correlator* c : group.Members()) c->MarkFinished();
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

WorkerPool::WorkerPool() : m_nPermits(WorkerCount()), m_nFree(m_nPermits) {}

void WorkerPool::Acquire() {
    std::unique_lock<std::mutex> lock(m_PermitMutex);
    m_PermitFreed.wait(lock, [this] { return m_nFree > 0; });
    --m_nFree;
}

void WorkerPool::Release() {
    {
        std::lock_guard<std::mutex> lock(m_PermitMutex);
        ++m_nFree;
    }
    m_PermitFreed.notify_one();
}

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
    MakeGroups();
    return placed;
}

void CorrelatorArray::MakeGroups() {
    m_Groups.clear();
    // Correlators that decode alike: T2, and T3 per resolution and period;
    // those of two channels apart from the others, as they are counted side
    // by side in groups of a few.
    std::vector<std::vector<Correlator*>> modes;
    for (const auto& c : m_Slots) {
        if (!c) continue;
        auto alike = [&](const std::vector<Correlator*>& m) {
            const Correlator* f = m.front();
            return f->Mode() == c->Mode() &&
                   (c->Mode() == 0 ||
                    (f->Resolution() == c->Resolution() && f->PeriodPs() == c->PeriodPs())) &&
                   (!PairLanes::Available() || PairLanes::IsPair(*f) == PairLanes::IsPair(*c));
        };
        auto it = std::find_if(modes.begin(), modes.end(), alike);
        if (it == modes.end()) it = modes.insert(modes.end(), std::vector<Correlator*>{});
        it->push_back(c.get());
    }
    // Groups of correlators of similar channels (so that a group's events
    // are few) and of about equal work (a correlator's work grows with its
    // channels): one per worker at most, of kPerGroup correlators at least
    // (kPairsPerGroup pairs); pairs eight to a group at most.
    // Every group reads every block, so fewer groups cost less processor
    // time and more count faster.
    auto sideBySide = [](const std::vector<Correlator*>& m) {
        return PairLanes::Available() && PairLanes::IsPair(*m.front());
    };
    auto most = [&](const std::vector<Correlator*>& m) {
        const std::size_t per = sideBySide(m) ? kPairsPerGroup : kPerGroup;
        return (m.size() + per - 1) / per;
    };
    std::size_t all = 0;  // groups, were there workers enough
    for (const auto& members : modes) all += most(members);
    const std::size_t wanted = std::min<std::size_t>(all, static_cast<std::size_t>(m_Workers.Permits()));
    for (auto& members : modes) {
        if (members.empty()) continue;
        const bool pairs = sideBySide(members);
        const std::size_t lanes = static_cast<std::size_t>(PairLanes::kLanes);
        const std::size_t fewest = pairs ? (members.size() + lanes - 1) / lanes : 1;
        const std::size_t groups =
            std::clamp<std::size_t>((wanted * most(members) + all / 2) / all, fewest, members.size());
        // Each group grows from the first correlator left by the one that
        // adds the fewest channels to it, until it has its share of the work.
        std::stable_sort(members.begin(), members.end(), [](const Correlator* a, const Correlator* b) {
            if (a->StartChannel() != b->StartChannel()) return a->StartChannel() < b->StartChannel();
            return a->ChannelMask() < b->ChannelMask();
        });
        std::size_t work = 0;
        for (const Correlator* c : members) work += static_cast<std::size_t>(c->ChannelCount());
        std::vector<Correlator*> left = members;
        std::vector<std::vector<Correlator*>> made;
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t share = work / (groups - g);
            std::vector<Correlator*> group;
            std::uint64_t channels = 0;
            std::size_t done = 0;
            // Leave at least one correlator for each group after this one.
            while (!left.empty() && (group.empty() || done < share) && left.size() > groups - g - 1 &&
                   (!pairs || group.size() < lanes)) {
                std::size_t best = 0;
                int added = kMaxChannels + 1;
                for (std::size_t k = 0; k < left.size() && !group.empty(); ++k) {
                    const int n = __builtin_popcountll(left[k]->ChannelMask() & ~channels);
                    if (n < added) {
                        added = n;
                        best = k;
                    }
                }
                Correlator* c = left[best];
                left.erase(left.begin() + static_cast<std::ptrdiff_t>(best));
                group.push_back(c);
                channels |= c->ChannelMask();
                done += static_cast<std::size_t>(c->ChannelCount());
            }
            if (g + 1 == groups) {
                group.insert(group.end(), left.begin(), left.end());
                left.clear();
            }
            work -= std::min(work, done);
            made.push_back(std::move(group));
        }
        if (pairs) BalancePairGroups(made);
        for (auto& group : made) m_Groups.push_back(std::make_unique<CorrelatorGroup>(std::move(group)));
    }
}

int CorrelatorArray::Dispatch(const std::uint8_t* data, std::int32_t length, DispatchWait wait,
                              std::shared_ptr<const void> owner, DispatchHold hold) {
    if (length < 0 || (data == nullptr && length > 0)) return -1;
    if (length >= 4 && IsStreamHead(data)) {
        data += 4;
        length -= 4;
    }
    if (length > 4 && IsEndWord(data + length - 4)) length -= 4;
    if (length > kMaxBlockBytes) return -1;
    // A done consumer takes no more blocks: nothing would read them.
    bool wanted = !m_Singles.IsDone();
    for (const auto& g : m_Groups) wanted = wanted || !g->AllDone();
    if (!wanted) {
        PushWaiting();
        return 0;
    }

    const std::size_t bound = BlockCostBound(length);
    if (!m_Budget->Take(bound, false)) {
        // What waits here holds part of the bound: it goes on first.
        PushWaiting();
        if (!m_Budget->Take(bound, wait == DispatchWait::Wait && m_Workers.Running())) return -2;
    }
    StreamBlock block;
    if (length > 0) {
        if (owner) {
            block.data = data;
            block.length = length;
            block.held = static_cast<std::size_t>(length);
            block.owner = std::move(owner);
        } else {
            try {
                plrn::BlockBuffer copy = plrn::AcquireBlockBuffer(static_cast<std::size_t>(length), false);
                std::memcpy(copy.get(), data, static_cast<std::size_t>(length));
                const plrn::BlockBufferRelease release = copy.get_deleter();
                block.held = release.capacity != 0 ? release.capacity : static_cast<std::size_t>(length);
                block.data = copy.get();
                block.owner = std::shared_ptr<const std::uint8_t>(copy.release(), release);
                block.length = length;
            } catch (const std::bad_alloc&) {
                // A block whose bytes could not be kept counts nothing anywhere.
                block = StreamBlock{};
            }
        }
        block.words = WordsOf(block.length);
    }
    std::size_t cost = block.held;
    if (!m_pWaiting) {
        try {
            m_pWaiting = std::make_shared<CorrelationBlock>();
        } catch (const std::bad_alloc&) {
            m_Budget->Give(bound);
            return -2;
        }
        m_pWaiting->budget = m_Budget;
        cost += sizeof(CorrelationBlock);
        if (hold == DispatchHold::Batch) m_WaitingSince = std::chrono::steady_clock::now();
    }
    // What the block holds of the bound: its own size, not the most it
    // could have taken.
    m_Budget->Give(bound - std::min(bound, cost));
    m_pWaiting->blocks[m_pWaiting->count++] = std::move(block);
    m_pWaiting->charged += std::min(bound, cost);
    if (hold == DispatchHold::None || m_pWaiting->count == CorrelationBlock::kMaxBlocks ||
        std::chrono::steady_clock::now() - m_WaitingSince >= kHoldTime)
        PushWaiting();
    return 0;
}

void CorrelatorArray::PushWaiting() {
    if (!m_pWaiting) return;
    const BlockPtr item = std::move(m_pWaiting);
    m_pWaiting.reset();
    if (item->count == 0 || m_Budget->Cancelled()) return;
    for (auto& g : m_Groups) {
        if (!g->AllDone()) g->Queue().Push(item);
    }
    if (!m_Singles.IsDone()) m_Singles.Queue().Push(item);
}

void CorrelatorArray::Flush() { PushWaiting(); }

int CorrelatorArray::StartWorkers() {
    std::vector<WorkerPool::Job> jobs;
    WorkerPool* pool = &m_Workers;
    jobs.push_back({&m_Singles.Queue(), [this, pool] { SinglesThreadProc(m_Singles, *pool); }});
    for (auto& g : m_Groups) {
        CorrelatorGroup* p = g.get();
        jobs.push_back({&p->Queue(), [p, pool] { GroupThreadProc(*p, *pool); }});
    }
    const int started = m_Workers.Start(std::move(jobs));
    if (started == 0) m_Budget->Rearm();
    return started;
}

void CorrelatorArray::StopWorkers() {
    PushWaiting();
    m_Workers.StopAll();
}

void CorrelatorArray::AbandonWorkers() {
    for (auto& g : m_Groups) g->Queue().Abandon();
    m_Singles.Queue().Abandon();
    m_Budget->Cancel();
    m_Workers.StopAll();
    for (auto& g : m_Groups) g->Queue().Clear();
    m_Singles.Queue().Clear();
}

void CorrelatorArray::Free() {
    m_Workers.StopAll();
    m_pWaiting.reset();
    m_Groups.clear();
    for (auto& c : m_Slots) c.reset();
    m_Singles.Queue().Clear();
}

void CorrelatorArray::ProcessQueued() {
    PushWaiting();
    for (auto& g : m_Groups) {
        g->Process();
        if (g->AllDone()) g->Queue().Clear();
    }
    m_Singles.Process();
}

void CorrelatorArray::DropQueued() {
    m_pWaiting.reset();
    for (auto& g : m_Groups) g->Queue().Clear();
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
