// Counts every event per channel number (0..63) of the blocks queued for it,
// strategy channel or not; decodes T2 or T3 words only as far as its record
// limit needs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "correlation/PlrnBlockQueue.h"
#include "correlation/PlrnWords.h"

namespace plrncrtn {

class SinglesCounter {
public:
    static constexpr int kChannels = 64;

    // Decoding mode (0 T2, 1 T3) and record limit (0: none); set before the
    // worker starts.
    void Configure(std::int32_t mode, std::uint64_t recordLimit);

    // Handles queued blocks until the queue is empty (with a bound: at most
    // that many; answers the number handled); a done counter still takes and
    // lets go of every block.
    void Process() { Process(SIZE_MAX); }
    std::size_t Process(std::size_t maxBlocks);

    BlockQueue& Queue() { return m_Queue; }
    std::uint64_t Count(int channel) const { return m_Counts[channel].load(std::memory_order_relaxed); }
    std::uint64_t Blocks() const { return m_Blocks.load(std::memory_order_relaxed); }
    std::uint64_t Bytes() const { return m_Bytes.load(std::memory_order_relaxed); }
    bool IsDone() const { return m_bDone.load(std::memory_order_acquire); }
    std::int32_t Mode() const { return m_Mode; }

private:
    template <bool T3>
    void CountBlock(const StreamBlock& block);

    std::atomic<std::uint64_t> m_Counts[kChannels] = {};
    BlockQueue m_Queue;
    std::uint64_t m_TimeBase = 0;
    TimeBaseCounter m_TimeBaseCounter;
    std::atomic<std::uint64_t> m_Blocks{0};
    std::atomic<std::uint64_t> m_Bytes{0};
    std::uint64_t m_RecordCount = 0;
    std::uint64_t m_RecordLimit = 0;
    std::int32_t m_Mode = 0;
    std::atomic<bool> m_bDone{false};
};

}  // namespace plrncrtn
