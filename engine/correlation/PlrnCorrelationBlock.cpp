#include "correlation/PlrnCorrelationBlock.h"

#include <algorithm>
#include <new>

namespace plrncrtn {

namespace {
constexpr std::uint32_t kMaxWords = 65536;
}  // namespace

CorrelationBlock::~CorrelationBlock() {
    // Taken bytes first, events second: given back the other way round.
    if (eventPool) {
        if (eventAt) eventPool->Give(std::move(eventAt), eventAtCapacity);
        if (eventWords) eventPool->Give(std::move(eventWords), eventWordsCapacity);
    }
    if (pool && data) pool->Give(std::move(data), capacity);
    if (budget) budget->Give(charged);
}

std::size_t BlockCost(const CorrelationBlock& b) {
    return sizeof(CorrelationBlock) + (b.data ? b.capacity : 0) + (b.eventWords ? b.eventWordsCapacity : 0) +
           (b.eventAt ? b.eventAtCapacity : 0) + b.recordAt.capacity() * sizeof(std::uint32_t) +
           b.stamp.capacity() * sizeof(std::uint64_t);
}

void BlockSplitter::Split(CorrelationBlock& out, const std::shared_ptr<BlockPool>& pool) {
    const std::uint8_t* data = out.data.get();
    const std::uint32_t n =
        data != nullptr && out.length > 0
            ? std::min<std::uint32_t>(static_cast<std::uint32_t>(out.length) / 4, kMaxWords)
            : 0;
    out.words = n;
    out.recordsBefore = m_Records;
    out.recordAt.clear();
    out.stamp.assign(1, m_Stamp);
    // First pass: events per channel, the time-base records.
    std::uint32_t counts[64] = {};
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t w = LoadWord(data + 4 * i);
        if ((w & 0x80000000u) == 0) {
            ++counts[(w >> 25) & 63];
        } else if ((w >> 24) == kTimeBaseByte) {
            m_Stamp = m_Counter.Step(w & 0x3FF);
            out.recordAt.push_back(i);
            out.stamp.push_back(m_Stamp);
        }
    }
    m_Records += out.recordAt.size();
    std::uint32_t events = 0;
    for (int c = 0; c < 64; ++c) {
        out.begin[c] = events;
        events += counts[c];
    }
    out.begin[64] = events;
    if (events == 0) return;
    out.eventPool = pool;
    out.eventWords = pool->Take(std::size_t(events) * sizeof(std::uint32_t), &out.eventWordsCapacity);
    out.eventAt = pool->Take(std::size_t(events) * sizeof(std::uint16_t), &out.eventAtCapacity);
    if (!out.eventWords || !out.eventAt) throw std::bad_alloc();
    // Second pass: each event into its channel's run.
    std::uint32_t next[64];
    std::copy(out.begin, out.begin + 64, next);
    std::uint32_t* eventWords = reinterpret_cast<std::uint32_t*>(out.eventWords.get());
    std::uint16_t* eventAt = reinterpret_cast<std::uint16_t*>(out.eventAt.get());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t w = LoadWord(data + 4 * i);
        if ((w & 0x80000000u) == 0) {
            const std::uint32_t j = next[(w >> 25) & 63]++;
            eventWords[j] = w;
            eventAt[j] = static_cast<std::uint16_t>(i);
        }
    }
}

bool BlockBudget::Take(std::size_t bytes, bool wait) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    auto fits = [&] { return m_Held == 0 || m_Held + bytes <= m_Bound; };
    if (m_bCancelled) return false;
    if (!fits()) {
        if (!wait) return false;
        m_Cv.wait(lock, [&] { return m_bCancelled || fits(); });
        if (m_bCancelled) return false;
    }
    m_Held += bytes;
    return true;
}

void BlockBudget::Give(std::size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held -= std::min(bytes, m_Held);
    }
    m_Cv.notify_all();
}

void BlockBudget::Add(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Held += bytes;
}

void BlockBudget::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bCancelled = true;
    }
    m_Cv.notify_all();
}

void BlockBudget::Rearm() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bCancelled = false;
}

std::size_t BlockBudget::Held() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Held;
}

}  // namespace plrncrtn
