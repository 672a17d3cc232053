// Up to eight correlators of two channels (a start and one other), counted
// side by side: their state is kept lane by lane in vectors of eight, and an
// event updates every correlator it concerns at once, with the lanes of its
// channel picked by masks instead of a branch per correlator. The rules are
// those of Correlator, lane by lane; what is seldom needed (a scan back over
// the events of the block, the first start, a record limit passed) is done
// for the lanes that need it one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "correlation/PlrnCorrelator.h"

namespace plrncrtn {

class PairLanes {
public:
    static constexpr int kLanes = 8;
    using V = std::uint64_t __attribute__((vector_size(64)));
    using S = std::int64_t __attribute__((vector_size(64)));

    // A start and one other channel (a channel named twice counts once).
    static bool IsPair(const Correlator& c);
    // Lanes are used where the processor has 512-bit vectors (with narrower
    // ones the correlators count faster one by one) and while allowed: tests
    // count both ways.
    static bool Available();
    static void Allow(bool allowed);
    // Lanes are available and `members` are pairs, at most kLanes, all of
    // one decoding; they are not owned.
    static bool Fits(const std::vector<Correlator*>& members);
    explicit PairLanes(const std::vector<Correlator*>& members);

    // What a block needs of its group: its words, the indexes gathered, the
    // events of each channel, the stream's time-base state.
    struct BlockView {
        const std::uint8_t* data;
        const std::uint16_t* gathered;
        std::uint32_t kept;
        std::uint32_t words;
        ChannelEvents* cur;
        ChannelEvents* prev;
        TimeBaseCounter* counter;
        std::uint64_t* stamp;
        std::uint64_t* records;
        std::uint64_t resolution, period;
        bool limits;
        const BlockQueue* queue;  // looked at for an abandon now and then
    };

    // The steps of one block, as the group drives them: Begin for the lanes
    // in `begun` (members not done), then Count over the gathered words
    // (false when given up because the queue was abandoned), then End.
    void Begin(std::uint64_t begun, std::uint32_t words, std::uint64_t records, bool t3);
    bool Count(const BlockView& b, bool t3);
    void End(std::uint64_t begun, bool abandoned);

    // Per lane: 64-bit values in vectors of eight, yes-or-no in the bits of
    // a byte (bit k: lane k).
    struct alignas(64) State {
        V curHi{}, prevHi{}, curFloor{}, prevFloor{};
        V count{}, lastStart{}, lastOtherSequence{}, recordCount{};
        // The latest event of each lane's other channel in the block at hand
        // (word index, -1 when none, and time).
        S otherAt{};
        V otherTime{};
        // Fixed per lane.
        S half{};
        V recordLimit{};
        unsigned open = 0, found = 0, scanPrevious = 0, counting = 0, started = 0;
        unsigned limited = 0;    // the lane has a record limit
        unsigned doneAtEnd = 0;  // T2: the lane passed its limit in the block at hand
    };

    // What the counting loop works on (built for 512-bit vectors, apart from
    // the rest of the library).
    State m_State;
    // Per channel: the lanes it starts, the lanes it is the other channel of.
    std::uint8_t m_StartLanes[kMaxChannels] = {};
    std::uint8_t m_OtherLanes[kMaxChannels] = {};
    Correlator* m_Members[kLanes] = {};
    std::uint8_t m_Start[kLanes] = {}, m_Other[kLanes] = {};
    int m_nLanes = 0;
    std::uint32_t m_nWords = 0;  // of the block at hand

    // Correlator's scans back, for lane k; what a start, a first start or a
    // passed limit seldom needs beyond the vectors.
    void ScanBack(int k, std::uint32_t i, std::uint64_t lo, const BlockView& b);
    void ScanPrevious(int k, std::uint64_t lo, const BlockView& b);
    Correlator::ScanMarks Marks(int k) const;
    void SetMarks(int k, const Correlator::ScanMarks& marks);
    void FirstStart(int k, std::uint64_t kept);
    void PassedLimit(int k);
};

}  // namespace plrncrtn
