// The counts that the coincidence queries read: per strategy id its
// coincidences (and, offline, its total time), per channel number its
// singles. Copied from the correlators at each refresh; the live task and
// the offline analysis each keep one.
#pragma once

#include <cstdint>

namespace plrncrtn {

class CorrelatorArray;

class CoincidenceResultTable {
public:
    static constexpr int kSlots = 64;

    // Copies the counts of every slot (0 for an empty one) and the singles;
    // with `totals`, also last start minus first start per slot. Answers
    // whether any correlator is done. The caller serialises refreshes and
    // reads.
    bool Refresh(const CorrelatorArray& array, bool totals);

    // 0 for ids and channels out of range.
    std::uint64_t StrategyCount(std::uint32_t id) const { return id < kSlots ? m_Strategy[id] : 0; }
    std::uint64_t Singles(std::uint32_t channel) const { return channel < kSlots ? m_Singles[channel] : 0; }
    std::uint64_t TotalTime(std::uint32_t id) const { return id < kSlots ? m_Total[id] : 0; }

private:
    std::uint64_t m_Strategy[kSlots] = {};
    std::uint64_t m_Singles[kSlots] = {};
    std::uint64_t m_Total[kSlots] = {};
};

// What the coincidence queries ask of a live task or an offline analysis.
class ICoincidenceSource {
public:
    virtual ~ICoincidenceSource() = default;
    virtual void RefreshResults() = 0;
    virtual const CoincidenceResultTable& Results() const = 0;
    // The board whose channels the singles query reports, and how many
    // channels a board has in the singles table.
    virtual std::int32_t CoincidenceBoard() const = 0;
    virtual std::int32_t ChannelsPerBoard() const = 0;
};

}  // namespace plrncrtn
