// One data block as the coincidence engine hands it on: made once by the
// producer and shared read-only by every consumer. It keeps the block's
// bytes (the singles counter reads every word) and the block split by
// channel in one pass (a correlator reads only the events of its own
// channels), with what the time decoding needs of the block's time-base
// records.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "correlation/PlrnBlockPool.h"
#include "correlation/PlrnWords.h"

namespace plrncrtn {

class BlockBudget;

struct CorrelationBlock {
    // The bytes (absent, with length 0, when they could not be kept).
    std::unique_ptr<std::uint8_t[]> data;
    std::int32_t length = 0;
    std::size_t capacity = 0;
    std::shared_ptr<BlockPool> pool;  // where the bytes go back to

    // The split: words handled (at most 65536), the time-base records of the
    // stream before the block and the word index of each of the block's own,
    // the time-base stamp in force after j records of the block (stamp[0] at
    // its start): the periods of the time field since the stream began,
    // wraps x 1024 + value of the latest record (0 before the stream's
    // first record), and the events by channel, their words and word indexes
    // in two runs side by side: those of channel c are at [begin[c],
    // begin[c + 1]) of both, in word order.
    std::uint32_t words = 0;
    std::uint64_t recordsBefore = 0;
    std::vector<std::uint32_t> recordAt;
    std::vector<std::uint64_t> stamp;
    std::uint32_t begin[65] = {};
    std::unique_ptr<std::uint8_t[]> eventWords;  // 32 bits each
    std::unique_ptr<std::uint8_t[]> eventAt;     // 16 bits each
    std::size_t eventWordsCapacity = 0, eventAtCapacity = 0;
    std::shared_ptr<BlockPool> eventPool;

    const std::uint32_t* EventWords() const {
        return reinterpret_cast<const std::uint32_t*>(eventWords.get());
    }
    const std::uint16_t* EventAt() const { return reinterpret_cast<const std::uint16_t*>(eventAt.get()); }
    std::uint32_t Word(std::uint32_t i) const { return LoadWord(data.get() + 4 * std::size_t(i)); }

    // What the block holds of its engine's queue bound, given back when the
    // last consumer lets it go.
    std::shared_ptr<BlockBudget> budget;
    std::size_t charged = 0;

    CorrelationBlock() = default;
    CorrelationBlock(const CorrelationBlock&) = delete;
    CorrelationBlock& operator=(const CorrelationBlock&) = delete;
    ~CorrelationBlock();
};

using BlockPtr = std::shared_ptr<const CorrelationBlock>;

// The time-base state of one stream, carried from block to block; splits
// each block by channel.
class BlockSplitter {
public:
    // Fills the split of `out` from its own bytes (at most 65536 words are
    // read; none when it has no bytes); the event buffers come from `pool`.
    // Throws std::bad_alloc when they cannot be had.
    void Split(CorrelationBlock& out, const std::shared_ptr<BlockPool>& pool);

private:
    TimeBaseCounter m_Counter;
    std::uint64_t m_Stamp = 0;
    std::uint64_t m_Records = 0;
};

// The bound of the blocks an engine holds at once (bytes of memory).
class BlockBudget {
public:
    explicit BlockBudget(std::size_t bound) : m_Bound(bound) {}

    // Takes `bytes` of the bound. While that would pass the bound (and
    // something is held), waits for blocks to be let go when `wait` is set,
    // else answers false at once. Answers false when cancelled.
    bool Take(std::size_t bytes, bool wait);
    void Give(std::size_t bytes);
    // Takes `bytes` whether or not they fit.
    void Add(std::size_t bytes);
    // Wakes and refuses every Take until Rearm.
    void Cancel();
    void Rearm();
    std::size_t Held() const;
    std::size_t Bound() const { return m_Bound; }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::size_t m_Held = 0;
    const std::size_t m_Bound;
    bool m_bCancelled = false;
};

// The most memory a block of `length` bytes can take once split (bytes and
// indexes in buffers of at most twice their size, every word an event or a
// time-base record).
constexpr std::size_t BlockCostBound(std::int32_t length) {
    const std::size_t bytes = length > 0 ? static_cast<std::size_t>(length) : 0;
    const std::size_t words = bytes / 4;
    return sizeof(CorrelationBlock) + 2 * bytes + 2 * (6 * words) +
           2 * words * (sizeof(std::uint32_t) + sizeof(std::uint64_t)) + 64;
}

// The memory a block takes.
std::size_t BlockCost(const CorrelationBlock& block);

}  // namespace plrncrtn
