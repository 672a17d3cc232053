// The channel histograms of one T1 run and the run's overall peak. The task
// thread adds frames; client threads copy histograms and the status at any
// time: every access takes the table's lock, so a copy never mixes two
// rounds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "t1/PlrnT1Frame.h"

namespace plrn {

class CT1Histograms {
public:
    // One status per board (below `boards`) and channel slot (below `slots`),
    // key board x slots + slot, each of max(bins, kT1MinBins) bins; a slot
    // whose bit is set in `enabledMask` (bit board x slots + slot) is
    // enabled. sequential: VN48 frames (sequential layout, key of the
    // histogram copy board x 16 + channel instead of board x 8 + channel).
    CT1Histograms(std::int32_t device, std::int32_t boards, std::int32_t slots, std::uint32_t bins,
                  std::uint64_t enabledMask, bool sequential);

    std::uint32_t Bins() const { return m_nBins; }
    bool Sequential() const { return m_bSequential; }

    // Adds one frame of (board, channel). False when there is no status for
    // it or the frame was refused; nothing changes then. resolutionCode: the
    // smoothing selector of the sequential layout.
    bool AddFrame(std::int32_t board, std::int32_t channel, std::int32_t resolutionCode,
                  const std::uint8_t* data, std::size_t length);

    // Copies Bins() counts of (board, channel) into `out`; false when there
    // is no such channel.
    bool CopyHistogram(std::int32_t board, std::int32_t channel, std::uint64_t* out) const;

    struct Summary {
        std::uint64_t peak = 0;     // highest bin count over all channels
        std::uint32_t peakBin = 0;  // its bin
        std::uint32_t topBin = 0;   // highest non-empty bin over all channels
    };
    Summary GetSummary() const;
    // The overall peak without the lock (end test of every round).
    std::uint64_t OverallPeak() const { return m_nPeak.load(std::memory_order_acquire); }

    // Peak bin and channel slot of the status with the largest peak, the
    // first in table order on ties; both 0 when every peak is 0.
    struct PeakChannel {
        std::int32_t peakBin = 0;
        std::int32_t channel = 0;
    };
    PeakChannel FindOverallPeak() const;

    // Calls fn for every enabled status in table order, under the lock.
    void ForEachEnabled(const std::function<bool(const CT1ChannelStatus&)>& fn) const;

private:
    CT1ChannelStatus* Find(std::int32_t key) const;

    const std::int32_t m_nSlots;
    const std::uint32_t m_nBins;
    const bool m_bSequential;
    mutable std::mutex m_Mutex;
    std::vector<std::unique_ptr<CT1ChannelStatus>> m_Table;  // by key
    std::atomic<std::uint64_t> m_nPeak{0};
    std::uint32_t m_nPeakBin = 0;
    std::uint32_t m_nTopBin = 0;
};

}  // namespace plrn
