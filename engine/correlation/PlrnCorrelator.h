// One coincidence strategy: a start channel and 1 to 63 other channels that
// must all show an event inside a time window centred on a start event.
// A correlator decodes T2 words (mode 0) or T3 words (mode 1) of the blocks
// queued for it and counts the coincidences. It reads only the events of its
// own channels (the block comes split by channel) and keeps what it saw of
// the block before the current one so that a start event can look back
// across a block boundary. A backward scan costs a search, not a walk over
// the events it passes, so runs of events at one time cost no more than
// other data.
//
// Resolution, decoding mode and record limit belong to each correlator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "correlation/PlrnBlockQueue.h"
#include "correlation/PlrnStrategy.h"
#include "correlation/PlrnWords.h"

namespace plrncrtn {

// Thrown by the Correlator constructor for a channel count outside 2..64.
class IvalidParameterException : public std::exception {
public:
    ~IvalidParameterException() override = default;
    const char* what() const noexcept override { return "invalid correlator parameter"; }
};

// Records after which a strategy is done (0: no limit). T2: time-base
// records; T3: sync periods.
std::uint64_t ComputeRecordLimit(float timeLimitS, std::int32_t resolution, float coarsePeriod,
                                 std::int32_t mode);

// A block holds at most this many words (see CorrelatorArray::Dispatch).
constexpr std::size_t kMaxBlockWords = 65536;
constexpr std::int32_t kMaxBlockBytes = 0x40000;
constexpr int kMaxChannels = 64;

class Correlator {
public:
    Correlator(std::int32_t id, const std::int32_t* channels, std::int32_t count, std::int32_t window,
               std::int32_t resolution, float timeLimitS, float coarsePeriod, std::int32_t mode);
    explicit Correlator(const StrategySpec& spec);
    ~Correlator();
    Correlator(const Correlator&) = delete;
    Correlator& operator=(const Correlator&) = delete;

    // Handles queued blocks until the queue is empty or the record limit is
    // passed (then the correlator is done and takes no more blocks); ends at
    // once when its queue is abandoned. With a bound: at most that many
    // blocks; answers the number handled.
    void Process() { Process(SIZE_MAX); }
    std::size_t Process(std::size_t maxBlocks);

    BlockQueue& Queue() { return m_Queue; }

    std::int32_t Id() const { return m_Id; }
    std::int32_t Mode() const { return m_Mode; }
    std::uint64_t ChannelMask() const { return m_ChannelMask; }
    std::uint64_t RecordLimit() const { return m_RecordLimit; }
    // Results, readable from any thread while the worker runs.
    std::uint64_t Coincidences() const { return m_Coincidences.load(std::memory_order_relaxed); }
    std::uint64_t FirstStart() const { return m_FirstStart.load(std::memory_order_relaxed); }
    std::uint64_t LastStart() const { return m_LastStart.load(std::memory_order_relaxed); }
    std::int32_t StartEvents() const { return m_StartEvents.load(std::memory_order_relaxed); }
    bool IsDone() const { return m_bDone.load(std::memory_order_acquire); }
    bool IsFinished() const { return m_bFinished.load(std::memory_order_acquire); }
    void MarkFinished() { m_bFinished.store(true, std::memory_order_release); }

private:
    struct Window {
        std::uint64_t lo = 0, centre = 0, hi = 0;
    };
    // What a backward scan needs of one block, kept as its events are
    // handled: the block's strategy events whose times no later event of the
    // block undercuts (times strictly rising, word indexes rising), so the
    // latest event earlier than a time is found by a search instead of a
    // walk; per other channel the word index of its latest event, and the
    // latest of those.
    struct Mark {
        std::uint64_t time;
        std::uint32_t at;     // word index
        std::uint32_t other;  // 1: another channel; 0: the start channel
    };
    struct BlockMarks {
        std::unique_ptr<Mark[]> rising;
        std::size_t count = 0;
        std::size_t capacity = 0;
        std::int64_t lastAt[kMaxChannels];  // -1: no event of that channel
        std::int64_t lastOther = -1;
        // Empties the marks, with room for `events` of them.
        void Reset(std::uint64_t channels, std::size_t events);
        // The latest mark earlier than `lo`, or null.
        const Mark* LatestBefore(std::uint64_t lo) const;
        // The other channels (of `channels`) with an event at or after word `from`.
        std::uint64_t ChannelsFrom(std::uint64_t channels, std::int64_t from) const {
            if (lastOther < from) return 0;
            std::uint64_t found = 0;
            for (std::uint64_t m = channels; m != 0; m &= m - 1) {
                const int c = __builtin_ctzll(m);
                if (lastAt[c] >= from) found |= std::uint64_t(1) << c;
            }
            return found;
        }
    };

    template <bool T3>
    void ProcessBlock(const CorrelationBlock& block);

    const std::int32_t m_Id;
    std::uint64_t m_ChannelMask = 0;
    std::uint64_t m_OtherMask = 0;
    std::int32_t m_Channels[kMaxChannels] = {};
    std::int32_t m_ChannelCount = 0;
    std::int32_t m_StartChannel = 0;
    std::int32_t m_Window = 0;
    std::int64_t m_Half = 0;  // window / 2, truncated
    std::int32_t m_Resolution = 1;
    std::int32_t m_Mode = 0;
    std::uint64_t m_RecordLimit = 0;

    std::uint64_t m_Found = 0;
    std::atomic<std::uint64_t> m_Coincidences{0};
    std::atomic<std::uint64_t> m_FirstStart{0};
    std::atomic<std::uint64_t> m_LastStart{0};
    std::atomic<std::int32_t> m_StartEvents{0};

    // The current block and the one before it, as the backward scans see
    // them. The worker's state below is kept in locals while a block is
    // handled, and written back at its end.
    BlockMarks m_CurMarks, m_PrevMarks;
    bool m_bHavePrevious = false;  // a block was handled before the current one
    Window m_CurWindow, m_PrevWindow;
    std::size_t m_CurFloor = 0;   // lowest word a backward scan may visit
    std::size_t m_PrevFloor = 0;  // the same in the previous block
    bool m_bScanPrevious = false;

    // Decoding state.
    std::uint64_t m_TimeBase = 0;  // of the latest start event
    float m_CoarsePeriodPs = 0;
    std::uint64_t m_CoarsePeriodNs = 0;  // truncated
    std::uint64_t m_PeriodPs = 0;        // coarse period in ps, truncated
    std::uint64_t m_LastOtherSequence = 0;
    bool m_bOpen = false;
    std::uint64_t m_RecordCount = 0;  // T3: sync periods reached

    // Events of more than two channels put in word order (made on first use).
    std::unique_ptr<std::uint64_t[]> m_OrderBits;

    std::atomic<bool> m_bDone{false};
    std::atomic<bool> m_bFinished{false};
    BlockQueue m_Queue;
};

}  // namespace plrncrtn
