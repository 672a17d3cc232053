/*
 * Holds one CT1ChannelStatus per board and channel slot for a T1 run, plus the run's overall peak,
 * peak bin and top bin. AddFrame picks the status by board × slots + channel and hands the frame
 * to the layout's adder. It then raises the overall figures. Readers take the same mutex.
 * OverallPeak alone reads the atomic peak without it.
 */
#include "t1/PlrnT1Histograms.h"

#include <algorithm>
#include <cstring>

namespace plrn {

CT1Histograms::CT1Histograms(std::int32_t device, std::int32_t boards, std::int32_t slots, std::uint32_t bins,
                             std::uint64_t enabledMask, bool sequential)
    : m_nSlots(std::max(slots, 1)), m_nBins(std::max(bins, kT1MinBins)), m_bSequential(sequential) {
    // At most 8 boards are kept, slots are at least 1 and bins at least kT1MinBins. A negative
    // board count gives an empty table.
    const std::int32_t b = std::clamp(boards, 0, 8);
    m_Table.resize(static_cast<std::size_t>(b * m_nSlots));
    for (std::int32_t board = 0; board < b; ++board) {
        for (std::int32_t slot = 0; slot < m_nSlots; ++slot) {
            const std::int32_t key = board * m_nSlots + slot;
            auto s = std::make_unique<CT1ChannelStatus>(device, board, slot, m_nBins);
            // For example, with 16 slots, board 1 slot 2 is key 18 and enabled when bit 18 of the
            // mask is set. Keys from 64 up are never enabled.
            s->enabled = key < 64 && ((enabledMask >> key) & 1u) != 0;
            m_Table[static_cast<std::size_t>(key)] = std::move(s);
        }
    }
}

CT1ChannelStatus* CT1Histograms::Find(std::int32_t key) const {
    // An out-of-range key gives null, so callers refuse the frame or the copy.
    if (key < 0 || static_cast<std::size_t>(key) >= m_Table.size()) return nullptr;
    return m_Table[static_cast<std::size_t>(key)].get();
}

bool CT1Histograms::AddFrame(std::int32_t board, std::int32_t channel, std::int32_t resolutionCode,
                             const std::uint8_t* data, std::size_t length) {
    // A channel outside the slot range would land on another board's key, so it is refused before
    // the lookup.
    if (channel < 0 || channel >= m_nSlots) return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    CT1ChannelStatus* s = Find(board * m_nSlots + channel);
    if (s == nullptr) return false;
    const bool ok = m_bSequential ? AddSequentialFrame(*s, resolutionCode, data, length)
                                  : AddPairFrame(*s, board, data, length);
    if (!ok) return false;
    // The peak bin is written before the release store of the peak. The overall figures only grow,
    // and the first channel to reach a peak keeps it on ties.
    if (m_nPeak.load(std::memory_order_relaxed) < s->peak) {
        m_nPeakBin = static_cast<std::uint32_t>(s->peakBin);
        m_nPeak.store(s->peak, std::memory_order_release);
    }
    m_nTopBin = std::max(m_nTopBin, s->topBin);
    return true;
}

bool CT1Histograms::CopyHistogram(std::int32_t board, std::int32_t channel, std::uint64_t* out) const {
    if (out == nullptr) return false;
    // The copy key uses a fixed 16 or 8 per board, not m_nSlots.
    const std::int32_t key = channel + board * (m_bSequential ? 16 : 8);
    std::lock_guard<std::mutex> lock(m_Mutex);
    const CT1ChannelStatus* s = Find(key);
    if (s == nullptr) return false;
    std::memcpy(out, s->histogram.data(), s->histogram.size() * sizeof(std::uint64_t));
    return true;
}

CT1Histograms::Summary CT1Histograms::GetSummary() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return {m_nPeak.load(std::memory_order_relaxed), m_nPeakBin, m_nTopBin};
}

CT1Histograms::PeakChannel CT1Histograms::FindOverallPeak() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const CT1ChannelStatus* best = nullptr;
    for (const auto& s : m_Table)
        if (s && s->peak > 0 && (best == nullptr || s->peak > best->peak)) best = s.get();
    if (best == nullptr) return {};
    return {best->peakBin, best->channel};
}

void CT1Histograms::ForEachEnabled(const std::function<bool(const CT1ChannelStatus&)>& fn) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& s : m_Table)
        if (s && s->enabled && !fn(*s)) return;
}

}  // namespace plrn
