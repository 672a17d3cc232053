// One coincidence strategy: a start channel and 1 to 63 other channels that
// must all show an event inside a time window centred on a start event.
// A correlator decodes T2 words (mode 0) or T3 words (mode 1) and counts the
// coincidences; a start event looks back for the other channels across the
// current block and the one before it.
//
// Correlators are counted in groups (CorrelatorGroup): a group walks each
// block once, decodes the times of the events of its correlators' channels
// and hands each event to the correlators it concerns, so that the words are
// read and the times decoded once for all of them. What a backward scan
// needs, the events of each channel in the current and the previous block,
// the group keeps once per channel for all its correlators. A correlator on
// its own (its own queue and Process) is a group of one.
//
// Resolution, decoding mode and record limit belong to each correlator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "PlrnRecords.h"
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

// The events of one channel in one block, in word order, as a backward scan
// looks at them. A scan looks for the latest event earlier than a time:
// mostly one of the last few. Should it have to look further, the events so
// far are folded into those that no later event undercuts (times strictly
// rising, word indexes rising), searched instead of walked, so runs of
// events at one time cost no more than other data.
class ChannelEvents {
public:
    struct Event {
        std::uint64_t time;
        std::uint64_t at;  // word index
    };

    void Reset() {
        m_Count = 0;
        m_Risen = 0;
        m_Folded = 0;
        m_LastAt = -1;
    }
    void Push(std::uint64_t t, std::uint32_t i) {
        if (m_Count == m_Capacity) Grow();
        m_Log[m_Count++] = {t, i};
        m_LastTime = t;
        m_LastAt = i;
    }
    std::size_t Count() const { return m_Count; }
    // Word index of the latest event; -1 when there is none.
    std::int64_t LastAt() const { return m_LastAt; }
    // Time of the latest event (when there is one).
    std::uint64_t LastTime() const { return m_LastTime; }
    // The latest event earlier than `lo`, or null.
    const Event* LatestBefore(std::uint64_t lo) {
        constexpr std::size_t kSteps = 8;
        std::size_t k = m_Count;
        const std::size_t stop = k > m_Folded + kSteps ? k - kSteps : m_Folded;
        while (k > stop) {
            --k;
            if (m_Log[k].time < lo) return &m_Log[k];
        }
        if (k > m_Folded) Fold();
        return SearchBefore(lo);
    }

private:
    void Grow();
    void Fold();
    const Event* SearchBefore(std::uint64_t lo) const;

    // The latest event, also in the log: what most looks at, at hand.
    std::int64_t m_LastAt = -1;
    std::uint64_t m_LastTime = 0;
    Event* m_Log = nullptr;
    std::size_t m_Count = 0;
    std::size_t m_Capacity = 0;
    Event* m_Rising = nullptr;  // of m_Log[0 .. m_Folded)
    std::size_t m_Risen = 0;
    std::size_t m_Folded = 0;
    std::size_t m_RisingCapacity = 0;
    plrn::BlockBuffer m_LogBuffer, m_RisingBuffer;
};

class CorrelatorGroup;
class PairLanes;

class Correlator {
public:
    Correlator(std::int32_t id, const std::int32_t* channels, std::int32_t count, std::int32_t window,
               std::int32_t resolution, float timeLimitS, float coarsePeriod, std::int32_t mode);
    explicit Correlator(const StrategySpec& spec);
    ~Correlator();
    Correlator(const Correlator&) = delete;
    Correlator& operator=(const Correlator&) = delete;

    // On its own: handles the blocks of its own queue until the queue is
    // empty or the record limit is passed (then the correlator is done and
    // takes no more blocks); ends at once when its queue is abandoned. With a
    // bound: at most that many queued items; answers the number handled.
    void Process() { Process(SIZE_MAX); }
    std::size_t Process(std::size_t maxBlocks);
    BlockQueue& Queue();

    std::int32_t Id() const { return m_Id; }
    std::int32_t Mode() const { return m_Mode; }
    std::uint64_t ChannelMask() const { return m_ChannelMask; }
    std::uint64_t OtherMask() const { return m_OtherMask; }
    std::int32_t StartChannel() const { return m_StartChannel; }
    std::int32_t ChannelCount() const { return m_ChannelCount; }
    std::uint64_t RecordLimit() const { return m_RecordLimit; }
    // The decoding of T3 times (resolution and coarse period in ps): groups
    // hold correlators that decode alike.
    std::uint64_t Resolution() const { return m_nResolutionU; }
    std::uint64_t PeriodPs() const { return m_PeriodPs; }
    // Results, readable from any thread while the worker runs.
    std::uint64_t Coincidences() const { return m_Coincidences.load(std::memory_order_relaxed); }
    // Times of the first and the latest start event, ns.
    std::uint64_t FirstStart() const { return StartNs(m_FirstStart.load(std::memory_order_relaxed)); }
    std::uint64_t LastStart() const { return StartNs(m_LastStart.load(std::memory_order_relaxed)); }
    bool IsDone() const { return m_bDone.load(std::memory_order_acquire); }
    bool IsFinished() const { return m_bFinished.load(std::memory_order_acquire); }
    void MarkFinished() { m_bFinished.store(true, std::memory_order_release); }

private:
    friend class CorrelatorGroup;
    friend class PairLanes;

    // The events of each channel in the current and the previous block.
    struct Scan {
        ChannelEvents* cur;
        ChannelEvents* prev;
    };

    // The steps of one block, driven by a group. BeginBlock before its first
    // word (records: time-base records of the stream before the block);
    // then, in word order, OnStart and OnOther for each event of the
    // correlator's channels (the scan holds the events before it) and
    // PassRecord after every time-base record (T2); EndBlock after its last
    // word, or after the group gave up on it.
    template <bool T3>
    void BeginBlock(std::uint32_t words, std::uint64_t records);
    template <bool T3>
    void OnStart(std::uint32_t i, CoWord w, std::uint64_t timeBase, std::uint64_t t, const Scan& scan);
    template <bool T3>
    void OnOther(std::uint32_t ch, CoWord w, std::uint64_t t, std::uint32_t i);
    void PassRecord(std::uint64_t records) {
        if (m_bCounting && m_RecordLimit != 0 && records > m_RecordLimit) {
            m_bCounting = false;
            m_bDoneAtEnd = true;
        }
    }
    void EndBlock(bool abandoned);
    // What the scans back read and move: the lowest words they may visit in
    // the current and the previous block, the other channels found for the
    // open window, whether the previous block is still to be looked at.
    struct ScanMarks {
        std::uint64_t curFloor, prevFloor, found;
        bool scanPrevious;
    };
    // The scan back from a start event at word i whose window begins at lo,
    // over the events of `channels` (start channel `start`, the others
    // `other`); ScanPreviousOver its part in the previous block.
    static void ScanBackOver(std::uint64_t channels, std::uint64_t other, int start, std::uint32_t i,
                             std::uint64_t lo, const Scan& scan, ScanMarks& marks);
    static void ScanPreviousOver(std::uint64_t channels, std::uint64_t other, std::uint64_t lo,
                                 const Scan& scan, ScanMarks& marks);
    // The same on this correlator's own marks.
    void ScanBack(std::uint32_t i, std::uint64_t lo, const Scan& scan);
    void ScanPrevious(std::uint64_t lo, const Scan& scan);
    void AddCoincidence() {
        m_Coincidences.store(m_Coincidences.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // A start event's time in ns from what is kept of it: T2 its time, T3
    // its sync period number.
    std::uint64_t StartNs(std::uint64_t kept) const {
        return m_Mode == 1 ? kept * m_CoarsePeriodNs : m_nResolutionU * kept / 1000;
    }

    // What every event of the correlator's channels touches, first, on one
    // cache line; what a start event or a block touches on the next.
    alignas(64) bool m_bCounting = false;  // the events of the block at hand are still handled
    bool m_bOpen = false;                  // a window is open
    bool m_bScanPrevious = false;
    bool m_bStarted = false;           // a start event was seen
    bool m_bDoneAtEnd = false;         // T2: the record limit was passed in the block at hand
    bool m_bPair = false;              // two channels: a start and one other
    std::uint8_t m_nStart = 0;         // the start channel
    std::uint8_t m_nOtherChannel = 0;  // the other channel of a correlator of two channels
    std::uint32_t m_nWords = 0;        // of the block at hand
    std::uint64_t m_Found = 0;         // other channels seen for the open window
    std::uint64_t m_OtherMask = 0;
    std::int64_t m_Half = 0;  // window / 2, truncated
    // The high ends of the windows of the latest start event and of the two
    // before it (a start that an earlier complete window absorbs brings the
    // earlier window back); the low end matters only to the scan at a start.
    std::uint64_t m_CurHi = 0, m_PrevHi = 0;
    std::uint64_t m_CurFloor = 0;  // lowest word a backward scan may visit

    // Results. Start events are kept as their time (T2) or sync period
    // number (T3) and read in ns.
    std::atomic<std::uint64_t> m_LastStart{0};
    std::atomic<std::uint64_t> m_Coincidences{0};
    std::atomic<std::uint64_t> m_FirstStart{0};
    std::uint64_t m_PrevFloor = 0;  // the lowest word a backward scan may visit in the previous block
    std::uint64_t m_LastOtherSequence = 0;
    std::uint64_t m_RecordCount = 0;  // T3: sync periods reached
    std::uint64_t m_RecordLimit = 0;
    std::uint64_t m_nResolutionU = 1;  // the resolution as a sign-extended unsigned factor
    std::uint64_t m_PeriodPs = 0;      // coarse period in ps, truncated
    std::atomic<bool> m_bDone{false};
    std::atomic<bool> m_bFinished{false};

    const std::int32_t m_Id;
    std::uint64_t m_ChannelMask = 0;
    std::int32_t m_Channels[kMaxChannels] = {};
    std::int32_t m_ChannelCount = 0;
    std::int32_t m_StartChannel = 0;
    std::int32_t m_Window = 0;
    std::int32_t m_Resolution = 1;
    std::int32_t m_Mode = 0;
    std::uint64_t m_CoarsePeriodNs = 0;  // truncated

    std::unique_ptr<CorrelatorGroup> m_pSolo;  // this correlator on its own
};

// Correlators of one decoding counted together. The group keeps the
// time-base state of the stream, the events of its channels in the current
// and the previous block, and its own queue. Each block is walked once:
// first the word indexes of its time-base records and of the events of the
// group's channels are gathered, then each of those events goes to the
// correlators it concerns (as start channel or as another channel) and then
// into the events of its channel. A group of a few correlators of two
// channels counts them side by side instead (PairLanes), where the
// processor allows.
class CorrelatorGroup {
public:
    // `members` (at most 64) are not owned; all of one mode (and, T3, of one
    // resolution and period).
    explicit CorrelatorGroup(std::vector<Correlator*> members);
    ~CorrelatorGroup();
    CorrelatorGroup(const CorrelatorGroup&) = delete;
    CorrelatorGroup& operator=(const CorrelatorGroup&) = delete;

    // Handles queued items until the queue is empty or every member is done;
    // ends at once when the queue is abandoned. With a bound: at most that
    // many items; answers the number handled.
    void Process() { Process(SIZE_MAX); }
    std::size_t Process(std::size_t maxItems);

    BlockQueue& Queue() { return m_Queue; }
    const std::vector<Correlator*>& Members() const { return m_Members; }
    std::uint64_t ChannelMask() const { return m_UnionMask; }
    // Every member is done: further blocks would count nothing.
    bool AllDone() const;

private:
    // One block for every member not done; false when it was given up
    // (abandoned).
    template <bool T3>
    bool HandleBlock(const StreamBlock& block);

    std::vector<Correlator*> m_Members;
    std::int32_t m_Mode = 0;
    std::uint64_t m_Resolution = 1, m_PeriodPs = 0;  // T3 decoding
    std::uint64_t m_UnionMask = 0;
    bool m_bLimits = false;  // T2: a member has a record limit
    // Per channel, the members for which it is the start channel at
    // m_Starts[startBegin .. startEnd), those for which it is another
    // channel at m_Others[otherBegin .. otherEnd).
    struct Route {
        std::uint16_t startBegin, startEnd, otherBegin, otherEnd;
    };
    std::vector<Correlator*> m_Starts, m_Others;
    Route m_Routes[kMaxChannels] = {};
    // The events of each channel in two blocks; m_nCurrent picks the current.
    ChannelEvents m_Events[2][kMaxChannels];
    int m_nCurrent = 0;
    // Stream state: the time-base records seen and the latest one.
    TimeBaseCounter m_Counter;
    std::uint64_t m_Stamp = 0;  // wraps x 1024 + value of the latest record (0 before the first)
    std::uint64_t m_Records = 0;
    plrn::BlockBuffer m_Gathered;  // word indexes of one block (16 bits each)
    BlockQueue m_Queue;
    // Groups of a few correlators of two channels count them side by side.
    std::unique_ptr<PairLanes> m_pLanes;
};

}  // namespace plrncrtn
