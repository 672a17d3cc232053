/*
 * Counts singles per channel from the blocks queued for one counter. Process drains the queue
 * until it is empty, abandoned or at its bound, and counts each block's length and number even
 * after the counter is done. CountBlock sums into local counters and adds the non-zero ones to the
 * shared atomics at the end. With no record limit it tallies channels without decoding time; with
 * a limit it walks word by word, tracking time-base records (T2) or sync counts (T3) until the
 * limit is passed.
 */
#include "correlation/PlrnSinglesCounter.h"

#include <algorithm>

#include "correlation/PlrnCorrelator.h"
#include "correlation/PlrnWords.h"

namespace plrncrtn {

void SinglesCounter::Configure(std::int32_t mode, std::uint64_t recordLimit) {
    // Any mode other than 1 counts as T2.
    m_Mode = mode == 1 ? 1 : 0;
    m_RecordLimit = recordLimit;
}

std::size_t SinglesCounter::Process(std::size_t maxBlocks) {
    std::size_t handled = 0;
    // An abandoned queue is checked before each pop, so queued items are left where they are and
    // the count handled so far is answered.
    for (; handled < maxBlocks && !m_Queue.IsAbandoned(); ++handled) {
        const BlockPtr item = m_Queue.TryPop();
        if (!item) break;
        for (std::uint32_t k = 0; k < item->count; ++k) {
            const StreamBlock& block = item->blocks[k];
            m_Blocks.store(m_Blocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            m_Bytes.store(m_Bytes.load(std::memory_order_relaxed) +
                              static_cast<std::uint64_t>(std::max(0, block.length)),
                          std::memory_order_relaxed);
            // A done counter still takes each block, so the block and byte totals go on growing
            // while the channel counts stay fixed.
            if (IsDone()) continue;
            if (m_Mode == 1) {
                CountBlock<true>(block);
            } else {
                CountBlock<false>(block);
            }
        }
    }
    return handled;
}

template <bool T3>
void SinglesCounter::CountBlock(const StreamBlock& block) {
    const std::uint8_t* data = block.data;
    if (data == nullptr || block.length <= 0) return;
    const std::size_t n = block.words;
    std::uint64_t counts[kChannels] = {};
    const std::uint64_t limit = m_RecordLimit;
    // A word that is no event has bit 31 set, so ChannelOrAbove gives 64..127; the tables are 128
    // wide, and only the first 64 slots are added into counts.
    if (limit == 0) {
        // Counted by the channel, or by 64 and above for a word that is no
        // event. Two tables, so that words of one channel in a row do not
        // wait for each other.
        std::uint32_t a[2 * kChannels] = {}, b[2 * kChannels] = {};
        std::size_t i = 0;
        for (; i + 1 < n; i += 2) {
            ++a[CoWord::At(data, i).ChannelOrAbove()];
            ++b[CoWord::At(data, i + 1).ChannelOrAbove()];
        }
        // An odd word count leaves one last word for table a.
        if (i < n) ++a[CoWord::At(data, i).ChannelOrAbove()];
        for (int c = 0; c < kChannels; ++c) counts[c] = std::uint64_t(a[c]) + b[c];
    }
    for (std::size_t i = 0; limit != 0 && i < n; ++i) {
        // In T3 the test runs before each word. The event that carried the count past the limit is
        // counted, and the next word ends the block.
        if (T3 && PastLimit(limit, m_RecordCount)) {
            m_bDone.store(true, std::memory_order_release);
            break;
        }
        const CoWord w = CoWord::At(data, i);
        if (w.IsEvent()) {
            ++counts[w.Channel()];
            // T3 records count as syncs: a time base of 2 and a sync of 5 give 2 × 1024 + 5 =
            // 2053.
            if constexpr (T3) m_RecordCount = w.T3Syncs(m_TimeBase);
        } else if (w.IsTimeBase()) {
            if constexpr (T3) {
                m_TimeBase = m_TimeBaseCounter.Step(w.TimeBaseValue());
            } else {
                ++m_RecordCount;
            }
        }
        // In T2 each time-base record adds one, and the test runs after the word. With a limit of
        // 2, the third record stops the block, and events before it are counted.
        if (!T3 && PastLimit(limit, m_RecordCount)) {
            m_bDone.store(true, std::memory_order_release);
            break;
        }
    }
    // Only channels that changed are written. The load-then-store pair is not one atomic add, so
    // it adds correctly only while one thread writes the counts.
    for (int c = 0; c < kChannels; ++c) {
        if (counts[c] != 0)
            m_Counts[c].store(m_Counts[c].load(std::memory_order_relaxed) + counts[c],
                              std::memory_order_relaxed);
    }
}

}  // namespace plrncrtn
