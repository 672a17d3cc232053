#include "correlation/PlrnSinglesCounter.h"

#include <algorithm>

#include "correlation/PlrnCorrelator.h"
#include "correlation/PlrnWords.h"

namespace plrncrtn {

void SinglesCounter::Configure(std::int32_t mode, std::uint64_t recordLimit) {
    m_Mode = mode == 1 ? 1 : 0;
    m_RecordLimit = recordLimit;
}

std::size_t SinglesCounter::Process(std::size_t maxBlocks) {
    std::size_t handled = 0;
    for (; handled < maxBlocks && !m_Queue.IsAbandoned(); ++handled) {
        BlockPtr block = m_Queue.TryPop();
        if (!block) break;
        m_Blocks.store(m_Blocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        m_Bytes.store(
            m_Bytes.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(std::max(0, block->length)),
            std::memory_order_relaxed);
        if (IsDone()) continue;
        if (m_Mode == 1) {
            CountBlock<true>(*block);
        } else {
            CountBlock<false>(*block);
        }
    }
    return handled;
}

template <bool T3>
void SinglesCounter::CountBlock(const CorrelationBlock& block) {
    const std::uint8_t* data = block.data.get();
    if (data == nullptr || block.length <= 0) return;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(block.length) / 4, kMaxBlockWords);
    std::uint64_t counts[kChannels] = {};
    const std::uint64_t limit = m_RecordLimit;
    if (limit == 0) {
        // Without a limit the split of the block has the counts already.
        for (int c = 0; c < kChannels; ++c) counts[c] = block.begin[c + 1] - block.begin[c];
    }
    for (std::size_t i = 0; limit != 0 && i < n; ++i) {
        if (T3 && PastLimit(limit, m_RecordCount)) {
            m_bDone.store(true, std::memory_order_release);
            break;
        }
        const std::uint32_t w = LoadWord(data + 4 * i);
        if ((w & 0x80000000u) == 0) {
            ++counts[(w >> 25) & 63];
            if constexpr (T3) m_RecordCount = m_TimeBase * 1024 + (w & 0x3FF);
        } else if ((w >> 24) == kTimeBaseByte) {
            if constexpr (T3) {
                m_TimeBase = m_TimeBaseCounter.Step(w & 0x3FF);
            } else {
                ++m_RecordCount;
            }
        }
        if (!T3 && PastLimit(limit, m_RecordCount)) {
            m_bDone.store(true, std::memory_order_release);
            break;
        }
    }
    for (int c = 0; c < kChannels; ++c) {
        if (counts[c] != 0)
            m_Counts[c].store(m_Counts[c].load(std::memory_order_relaxed) + counts[c],
                              std::memory_order_relaxed);
    }
}

}  // namespace plrncrtn
