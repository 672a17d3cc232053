// What the coincidence engine queues for its consumers: one or more data
// blocks of the stream, in stream order, made once by the producer and
// shared read-only by every consumer. Each block keeps its own bounds (the
// counting rules look back across one block boundary). Its bytes are those
// of the block the producer was given, shared (a live stream's received
// block is never copied), or a copy taken from the process's block pool.
// Nothing else is kept per block: each consumer finds the events it needs
// itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "correlation/PlrnWords.h"

namespace plrncrtn {

class BlockBudget;

// One data block of the stream.
struct StreamBlock {
    const std::uint8_t* data = nullptr;  // null (length 0) when there are no bytes
    std::int32_t length = 0;
    std::uint32_t words = 0;            // words handled: at most 65536
    std::size_t held = 0;               // bytes of memory the bytes take
    std::shared_ptr<const void> owner;  // keeps the bytes

    std::uint32_t Word(std::uint32_t i) const { return LoadWord(data + 4 * std::size_t(i)); }
};

struct CorrelationBlock {
    // Blocks of a live stream that come faster than they are counted travel
    // together, so that the consumers are woken once for several.
    static constexpr std::uint32_t kMaxBlocks = 16;
    StreamBlock blocks[kMaxBlocks];
    std::uint32_t count = 0;

    // The first block's bytes (what a consumer of single blocks reads).
    const std::uint8_t* Data() const { return count != 0 ? blocks[0].data : nullptr; }

    // What the queued blocks hold of their engine's queue bound, given back
    // when the last consumer lets them go.
    std::shared_ptr<BlockBudget> budget;
    std::size_t charged = 0;

    CorrelationBlock() = default;
    CorrelationBlock(const CorrelationBlock&) = delete;
    CorrelationBlock& operator=(const CorrelationBlock&) = delete;
    ~CorrelationBlock();
};

using BlockPtr = std::shared_ptr<const CorrelationBlock>;

// The number of words of a block that the consumers read.
constexpr std::uint32_t WordsOf(std::int32_t length) {
    const std::uint32_t n = length > 0 ? static_cast<std::uint32_t>(length) / 4 : 0;
    return n < 65536u ? n : 65536u;
}

// The bound of the blocks an engine holds at once (bytes of memory).
class BlockBudget {
public:
    explicit BlockBudget(std::size_t bound) : m_Bound(bound) {}

    // Takes `bytes` of the bound. While that would pass the bound (and
    // something is held), waits for blocks to be let go when `wait` is set,
    // else answers false at once. Answers false when cancelled.
    bool Take(std::size_t bytes, bool wait);
    void Give(std::size_t bytes);
    // Wakes and refuses every Take until Rearm.
    void Cancel();
    void Rearm();
    bool Cancelled() const;
    std::size_t Held() const;
    std::size_t Bound() const { return m_Bound; }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::size_t m_Held = 0;
    const std::size_t m_Bound;
    bool m_bCancelled = false;
};

// The memory one block of `length` bytes takes in a queue at most (its bytes
// in a pooled buffer of up to twice their size, and its share of the record
// that carries it).
constexpr std::size_t BlockCostBound(std::int32_t length) {
    const std::size_t bytes = length > 0 ? static_cast<std::size_t>(length) : 0;
    return sizeof(CorrelationBlock) + 2 * bytes;
}

}  // namespace plrncrtn
