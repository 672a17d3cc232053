#include "correlation/PlrnCorrelator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "correlation/PlrnGather.h"
#include "correlation/PlrnPairLanes.h"
#include "correlation/PlrnWords.h"

namespace plrncrtn {

std::uint64_t ComputeRecordLimit(float timeLimitS, std::int32_t resolution, float coarsePeriod,
                                 std::int32_t mode) {
    // Single precision throughout, as the stored limits have always been.
    if (mode == 1) {
        const float ps = static_cast<float>(static_cast<double>(timeLimitS) * 1e12);
        return SaturatingU64(std::ceil(ps / (coarsePeriod * 1000.0f)));
    }
    const float h = static_cast<float>(static_cast<double>(timeLimitS) * 1e6) / 33.554432f;
    if (resolution == 1) return SaturatingU64(std::ceil(h));
    return SaturatingU64(h / static_cast<float>(resolution));
}

Correlator::Correlator(std::int32_t id, const std::int32_t* channels, std::int32_t count, std::int32_t window,
                       std::int32_t resolution, float timeLimitS, float coarsePeriod, std::int32_t mode)
    : m_Id(id) {
    if (channels == nullptr || count < 2 || count > kMaxChannels) throw IvalidParameterException();
    for (std::int32_t k = 0; k < count; ++k) {
        m_Channels[k] = channels[k];
        m_ChannelMask |= std::uint64_t(1) << (channels[k] & 63);
    }
    m_ChannelCount = count;
    m_StartChannel = channels[0] & 63;
    m_nStart = static_cast<std::uint8_t>(m_StartChannel);
    m_OtherMask = m_ChannelMask & ~(std::uint64_t(1) << m_StartChannel);
    m_bPair = m_OtherMask != 0 && (m_OtherMask & (m_OtherMask - 1)) == 0;
    m_nOtherChannel = m_bPair ? static_cast<std::uint8_t>(__builtin_ctzll(m_OtherMask)) : 0;
    m_Window = window;
    m_Half = window / 2;
    m_Resolution = resolution;
    m_nResolutionU = static_cast<std::uint64_t>(static_cast<std::int64_t>(resolution));
    m_Mode = mode == 1 ? 1 : 0;
    m_CoarsePeriodNs = SaturatingU64(coarsePeriod);
    m_PeriodPs = SaturatingU64(coarsePeriod * 1000.0f);
    m_RecordLimit = ComputeRecordLimit(timeLimitS, resolution, coarsePeriod, m_Mode);
}

Correlator::Correlator(const StrategySpec& s)
    : Correlator(s.id, s.channels.data(), static_cast<std::int32_t>(s.channels.size()), s.window,
                 s.resolution, s.timeLimitS, s.coarsePeriod, s.mode) {}

Correlator::~Correlator() = default;

BlockQueue& Correlator::Queue() {
    if (!m_pSolo) m_pSolo = std::make_unique<CorrelatorGroup>(std::vector<Correlator*>{this});
    return m_pSolo->Queue();
}

std::size_t Correlator::Process(std::size_t maxBlocks) {
    Queue();
    return m_pSolo->Process(maxBlocks);
}

// ---- the events of one channel ---------------------------------------------------

namespace {
// A buffer of `n` events at least, keeping the first `keep` of `buffer`.
ChannelEvents::Event* Regrow(plrn::BlockBuffer& buffer, std::size_t n, std::size_t keep) {
    plrn::BlockBuffer bigger = plrn::AcquireBlockBuffer(n * sizeof(ChannelEvents::Event), false);
    if (keep != 0) std::memcpy(bigger.get(), buffer.get(), keep * sizeof(ChannelEvents::Event));
    buffer = std::move(bigger);
    return reinterpret_cast<ChannelEvents::Event*>(buffer.get());
}
}  // namespace

void ChannelEvents::Grow() {
    // At most one event per word of a block.
    const std::size_t more = std::max<std::size_t>(512, 2 * m_Capacity);
    m_Log = Regrow(m_LogBuffer, more, m_Count);
    m_Capacity = more;
}

void ChannelEvents::Fold() {
    if (m_RisingCapacity < m_Count) {
        const std::size_t more = std::max<std::size_t>({512, 2 * m_RisingCapacity, m_Count});
        m_Rising = Regrow(m_RisingBuffer, more, m_Risen);
        m_RisingCapacity = more;
    }
    for (; m_Folded < m_Count; ++m_Folded) {
        const Event& e = m_Log[m_Folded];
        while (m_Risen != 0 && m_Rising[m_Risen - 1].time >= e.time) --m_Risen;
        m_Rising[m_Risen++] = e;
    }
}

const ChannelEvents::Event* ChannelEvents::SearchBefore(std::uint64_t lo) const {
    // Times rise towards the end: search from there, widening the step, then
    // halve it (the latest events are the likely ones).
    std::size_t hi = m_Risen;  // events at hi and above are >= lo
    std::size_t step = 1;
    while (hi > 0) {
        const std::size_t probe = hi >= step ? hi - step : 0;
        if (m_Rising[probe].time < lo) {
            std::size_t low = probe;  // m_Rising[low] < lo
            while (hi - low > 1) {
                const std::size_t mid = low + (hi - low) / 2;
                if (m_Rising[mid].time < lo) {
                    low = mid;
                } else {
                    hi = mid;
                }
            }
            return &m_Rising[low];
        }
        hi = probe;
        step *= 2;
    }
    return nullptr;
}

// ---- the steps of one block ----------------------------------------------------

template <bool T3>
void Correlator::BeginBlock(std::uint32_t words, std::uint64_t records) {
    m_PrevFloor = m_CurFloor;
    m_CurFloor = 0;
    m_nWords = words;
    m_bCounting = true;
    m_bDoneAtEnd = false;
    // T3: the limit is looked at before every word, so a start event that
    // passed it ends the counting at the next word, also the first of this
    // block. T2: the time-base record that passes the limit ends it.
    if (T3 && words > 0 && PastLimit(m_RecordLimit, m_RecordCount)) {
        m_bDone.store(true, std::memory_order_release);
        m_bCounting = false;
    } else if (!T3 && PastLimit(m_RecordLimit, records)) {
        m_bCounting = false;
        m_bDoneAtEnd = true;
    }
}

template <bool T3>
void Correlator::OnStart(std::uint32_t i, CoWord w, std::uint64_t timeBase, std::uint64_t t,
                         const Scan& scan) {
    if (!m_bCounting) return;
    const std::uint64_t kept = T3 ? w.T3Syncs(timeBase) : t;
    if (!m_bStarted) {
        m_bStarted = true;
        m_FirstStart.store(kept, std::memory_order_relaxed);
    }
    m_LastStart.store(kept, std::memory_order_relaxed);
    if constexpr (T3) m_RecordCount = timeBase * kSyncsPerBase + m_LastOtherSequence;
    const std::uint64_t olderHi = m_PrevHi;
    m_PrevHi = m_CurHi;
    m_CurHi = t + static_cast<std::uint64_t>(m_Half);
    if (m_bOpen & (m_Found == m_OtherMask)) [[unlikely]] {
        m_CurFloor = i + 1;
        if (t < m_PrevHi) {
            // Absorbed into the complete window that is still open.
            m_CurHi = m_PrevHi;
            m_PrevHi = olderHi;
        } else {
            AddCoincidence();
            m_Found = 0;
            m_bScanPrevious = false;
        }
    } else {
        // A window opens, or an incomplete one starts again from here.
        m_bOpen = true;
        m_Found = 0;
        const std::int64_t low = static_cast<std::int64_t>(t) - m_Half;
        const std::uint64_t lo = low > 0 ? static_cast<std::uint64_t>(low) : 0;
        // Most often the latest event of the correlator's channels lies
        // below the window and above the floor: nothing of the block is
        // inside the window.
        std::int64_t lastAt = -1;
        std::uint64_t lastTime = 0;
        bool lastIsOther = false;
        if (m_bPair) {
            // The later of the two channels' latest events (an absent one
            // counts as word -1).
            const ChannelEvents& s = scan.cur[m_nStart];
            const ChannelEvents& a = scan.cur[m_nOtherChannel];
            lastIsOther = a.LastAt() > s.LastAt();
            const ChannelEvents& last = lastIsOther ? a : s;
            lastAt = last.LastAt();
            lastTime = last.LastTime();
        }
        if (lastAt >= 0 && (lastTime < lo) & (static_cast<std::uint64_t>(lastAt) >= m_CurFloor)) {
            m_CurFloor = static_cast<std::uint64_t>(lastAt) + 1;
            m_bScanPrevious = m_bScanPrevious & !lastIsOther;
            if (m_bScanPrevious) [[unlikely]]
                ScanPrevious(lo, scan);
        } else {
            ScanBack(i, lo, scan);
        }
    }
    if (T3 && i + 1 < m_nWords && PastLimit(m_RecordLimit, m_RecordCount)) {
        m_bDone.store(true, std::memory_order_release);
        m_bCounting = false;
    }
}

template <bool T3>
void Correlator::OnOther(std::uint32_t ch, CoWord w, std::uint64_t t, std::uint32_t i) {
    if (!m_bCounting) return;
    // Without a branch on the window: inside it the channel is seen, past
    // it the window closes (and counts when complete).
    const bool open = m_bOpen;
    const bool inside = t < m_CurHi;
    if (open & !inside & (m_Found == m_OtherMask)) [[unlikely]] {
        AddCoincidence();
        m_CurFloor = i;
        m_bScanPrevious = false;
    }
    if constexpr (T3) m_LastOtherSequence = open ? w.T3Sync() : m_LastOtherSequence;
    const std::uint64_t in = static_cast<std::uint64_t>(open & inside);
    const std::uint64_t closes = static_cast<std::uint64_t>(open & !inside);
    m_Found = (m_Found | ((std::uint64_t(1) << ch) & (0 - in))) & (closes - 1);
    m_bOpen = open & inside;
}

void Correlator::EndBlock(bool abandoned) {
    if (m_bDoneAtEnd && !abandoned) m_bDone.store(true, std::memory_order_release);
    m_bCounting = false;
    m_bScanPrevious = true;
}

// The scan back from a start event at word i: the latest event of the
// correlator's channels earlier than the window's low end bounds what the
// window can still contain; every other channel with an event above that
// bound (and the floor) is inside it.
void Correlator::ScanBackOver(std::uint64_t channels, std::uint64_t other, int start, std::uint32_t i,
                              std::uint64_t lo, const Scan& scan, ScanMarks& marks) {
    const ChannelEvents::Event* below = nullptr;
    bool belowIsOther = false;
    for (std::uint64_t m = channels; m != 0; m &= m - 1) {
        const int c = __builtin_ctzll(m);
        const ChannelEvents::Event* e = scan.cur[c].LatestBefore(lo);
        if (e != nullptr && (below == nullptr || e->at > below->at)) {
            below = e;
            belowIsOther = c != start;
        }
    }
    if (below != nullptr && below->at < marks.curFloor) below = nullptr;
    const std::int64_t from = below != nullptr ? static_cast<std::int64_t>(below->at) + 1
                                               : static_cast<std::int64_t>(marks.curFloor);
    std::uint64_t seen = 0;
    for (std::uint64_t m = other; m != 0; m &= m - 1) {
        const int c = __builtin_ctzll(m);
        if (scan.cur[c].LastAt() >= from) seen |= std::uint64_t(1) << c;
    }
    marks.found |= seen;
    if (seen != 0 && marks.found == other) {
        marks.curFloor = i + 1;
        marks.scanPrevious = false;
        return;
    }
    if (below != nullptr) {
        // An other channel's event below the window ends the scan; a start
        // event's leaves the previous block to look at.
        marks.curFloor = below->at + 1;
        marks.scanPrevious = marks.scanPrevious && !belowIsOther;
    }
    if (marks.scanPrevious) ScanPreviousOver(channels, other, lo, scan, marks);
}

// The part of the scan back in the block before the current one.
void Correlator::ScanPreviousOver(std::uint64_t channels, std::uint64_t other, std::uint64_t lo,
                                  const Scan& scan, ScanMarks& marks) {
    const ChannelEvents::Event* below = nullptr;
    for (std::uint64_t m = channels; m != 0; m &= m - 1) {
        const ChannelEvents::Event* e = scan.prev[__builtin_ctzll(m)].LatestBefore(lo);
        if (e != nullptr && (below == nullptr || e->at > below->at)) below = e;
    }
    if (below != nullptr && below->at < marks.prevFloor) below = nullptr;
    const std::int64_t from = below != nullptr ? static_cast<std::int64_t>(below->at) + 1
                                               : static_cast<std::int64_t>(marks.prevFloor);
    std::uint64_t seen = 0;
    for (std::uint64_t m = other; m != 0; m &= m - 1) {
        const int c = __builtin_ctzll(m);
        if (scan.prev[c].LastAt() >= from) seen |= std::uint64_t(1) << c;
    }
    marks.found |= seen;
    if (seen != 0 && marks.found == other) {
        marks.scanPrevious = false;
        return;
    }
    if (below != nullptr) marks.prevFloor = std::max<std::uint64_t>(marks.prevFloor, below->at + 1);
}

void Correlator::ScanBack(std::uint32_t i, std::uint64_t lo, const Scan& scan) {
    ScanMarks marks{m_CurFloor, m_PrevFloor, m_Found, m_bScanPrevious};
    ScanBackOver(m_ChannelMask, m_OtherMask, m_StartChannel, i, lo, scan, marks);
    m_CurFloor = marks.curFloor;
    m_PrevFloor = marks.prevFloor;
    m_Found = marks.found;
    m_bScanPrevious = marks.scanPrevious;
}

void Correlator::ScanPrevious(std::uint64_t lo, const Scan& scan) {
    ScanMarks marks{m_CurFloor, m_PrevFloor, m_Found, m_bScanPrevious};
    ScanPreviousOver(m_ChannelMask, m_OtherMask, lo, scan, marks);
    m_PrevFloor = marks.prevFloor;
    m_Found = marks.found;
    m_bScanPrevious = marks.scanPrevious;
}

// ---- groups ----------------------------------------------------------------------

CorrelatorGroup::CorrelatorGroup(std::vector<Correlator*> members) : m_Members(std::move(members)) {
    if (!m_Members.empty()) {
        m_Mode = m_Members.front()->Mode();
        m_Resolution = m_Members.front()->Resolution();
        m_PeriodPs = m_Members.front()->PeriodPs();
    }
    std::vector<Correlator*> starts[kMaxChannels], others[kMaxChannels];
    for (Correlator* c : m_Members) {
        m_UnionMask |= c->ChannelMask();
        m_bLimits = m_bLimits || c->RecordLimit() != 0;
        starts[c->StartChannel()].push_back(c);
        for (std::uint64_t m = c->OtherMask(); m != 0; m &= m - 1) others[__builtin_ctzll(m)].push_back(c);
    }
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        Route& r = m_Routes[ch];
        r.startBegin = static_cast<std::uint16_t>(m_Starts.size());
        m_Starts.insert(m_Starts.end(), starts[ch].begin(), starts[ch].end());
        r.startEnd = static_cast<std::uint16_t>(m_Starts.size());
        r.otherBegin = static_cast<std::uint16_t>(m_Others.size());
        m_Others.insert(m_Others.end(), others[ch].begin(), others[ch].end());
        r.otherEnd = static_cast<std::uint16_t>(m_Others.size());
    }
    if (PairLanes::Fits(m_Members)) m_pLanes = std::make_unique<PairLanes>(m_Members);
}

CorrelatorGroup::~CorrelatorGroup() = default;

bool CorrelatorGroup::AllDone() const {
    for (const Correlator* c : m_Members)
        if (!c->IsDone()) return false;
    return true;
}

std::size_t CorrelatorGroup::Process(std::size_t maxItems) {
    std::size_t handled = 0;
    while (handled < maxItems && !m_Queue.IsAbandoned() && !AllDone()) {
        const BlockPtr item = m_Queue.TryPop();
        if (!item) break;
        for (std::uint32_t k = 0; k < item->count; ++k) {
            const bool whole =
                m_Mode == 1 ? HandleBlock<true>(item->blocks[k]) : HandleBlock<false>(item->blocks[k]);
            if (!whole) return handled;
        }
        ++handled;
    }
    return handled;
}

template <bool T3>
bool CorrelatorGroup::HandleBlock(const StreamBlock& block) {
    const std::uint32_t n = block.data != nullptr ? block.words : 0;
    std::uint64_t begun = 0;  // bit k: member k takes this block
    for (std::size_t k = 0; k < m_Members.size(); ++k) {
        // A done correlator takes no more blocks.
        if (m_Members[k]->IsDone()) continue;
        if (!m_pLanes) m_Members[k]->BeginBlock<T3>(n, m_Records);
        begun |= std::uint64_t(1) << k;
    }
    if (begun == 0) return true;
    if (m_pLanes) m_pLanes->Begin(begun, n, m_Records, T3);
    // This block's events become the current ones, the last block's the
    // previous ones.
    m_nCurrent ^= 1;
    ChannelEvents* events = m_Events[m_nCurrent];
    for (std::uint64_t m = m_UnionMask; m != 0; m &= m - 1) events[__builtin_ctzll(m)].Reset();
    const Correlator::Scan scan{events, m_Events[m_nCurrent ^ 1]};

    // The word indexes of the time-base records and of the events of the
    // group's channels, gathered without a branch per word.
    if (n != 0 && !m_Gathered)
        m_Gathered = plrn::AcquireBlockBuffer((kMaxBlockWords + kGatherSlack) * sizeof(std::uint16_t), false);
    std::uint16_t* gathered = reinterpret_cast<std::uint16_t*>(m_Gathered.get());
    const std::uint8_t* data = block.data;
    static const GatherFn gather = Gather();
    const std::uint32_t kept = n != 0 ? gather(data, n, m_UnionMask, gathered) : 0;

    if (m_pLanes) {
        const PairLanes::BlockView view{data,       gathered,   kept,     n,          events,
                                        scan.prev,  &m_Counter, &m_Stamp, &m_Records, m_Resolution,
                                        m_PeriodPs, m_bLimits,  &m_Queue};
        const bool whole = m_pLanes->Count(view, T3);
        m_pLanes->End(begun, !whole);
        return whole;
    }

    // Each of them in word order: records move the time base, events go to
    // the correlators of their channel, then into the events of the channel.
    Correlator* const* starts = m_Starts.data();
    Correlator* const* others = m_Others.data();
    EventClock<T3> clock{0, m_Resolution, m_PeriodPs};
    clock.Rebase(m_Stamp);
    bool abandoned = false;
    for (std::uint32_t j = 0; j < kept; ++j) {
        if ((j & 0xFFF) == 0xFFF && m_Queue.IsAbandoned()) {
            abandoned = true;
            break;
        }
        const std::uint32_t i = gathered[j];
        const CoWord w = CoWord::At(data, i);
        if (!w.IsEvent()) {
            m_Stamp = m_Counter.Step(w.TimeBaseValue());
            ++m_Records;
            clock.Rebase(m_Stamp);
            if (!T3 && m_bLimits)
                for (Correlator* c : m_Members) c->PassRecord(m_Records);
            continue;
        }
        const std::uint32_t ch = w.Channel();
        const std::uint64_t t = clock.Time(w);
        const Route r = m_Routes[ch];
        for (std::uint32_t k = r.startBegin; k < r.startEnd; ++k)
            starts[k]->OnStart<T3>(i, w, clock.timeBase, t, scan);
        for (std::uint32_t k = r.otherBegin; k < r.otherEnd; ++k) others[k]->OnOther<T3>(ch, w, t, i);
        events[ch].Push(t, i);
    }
    // After an abandon the rest of the block goes uncounted (nothing is
    // counted after it).
    for (std::uint64_t m = begun; m != 0; m &= m - 1) m_Members[__builtin_ctzll(m)]->EndBlock(abandoned);
    return !abandoned;
}

template bool CorrelatorGroup::HandleBlock<false>(const StreamBlock&);
template bool CorrelatorGroup::HandleBlock<true>(const StreamBlock&);

}  // namespace plrncrtn
