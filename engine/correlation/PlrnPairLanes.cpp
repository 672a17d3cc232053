#include "correlation/PlrnPairLanes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PLRN_LANES_X86 1
#endif

#include <atomic>

#include "correlation/PlrnWords.h"

// The vectors never cross a call that is not inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace plrncrtn {

namespace {
std::atomic<bool> g_bAllowed{true};
}  // namespace

void PairLanes::Allow(bool allowed) { g_bAllowed.store(allowed); }

bool PairLanes::Available() {
#ifdef PLRN_LANES_X86
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    }();
    return wide && g_bAllowed.load();
#else
    return false;
#endif
}

bool PairLanes::IsPair(const Correlator& c) { return c.m_bPair; }

bool PairLanes::Fits(const std::vector<Correlator*>& members) {
    if (!Available() || members.empty() || members.size() > static_cast<std::size_t>(kLanes)) return false;
    for (const Correlator* c : members)
        if (!IsPair(*c)) return false;
    return true;
}

PairLanes::PairLanes(const std::vector<Correlator*>& members) {
    m_nLanes = static_cast<int>(members.size());
    for (int k = 0; k < m_nLanes; ++k) {
        Correlator* c = members[static_cast<std::size_t>(k)];
        m_Members[k] = c;
        m_Start[k] = static_cast<std::uint8_t>(c->StartChannel());
        m_Other[k] = static_cast<std::uint8_t>(__builtin_ctzll(c->OtherMask()));
        m_StartLanes[m_Start[k]] |= static_cast<std::uint8_t>(1u << k);
        m_OtherLanes[m_Other[k]] |= static_cast<std::uint8_t>(1u << k);
        m_State.half[k] = c->m_Half;
        m_State.recordLimit[k] = c->RecordLimit();
        if (c->RecordLimit() != 0) m_State.limited |= 1u << k;
    }
    m_State.otherAt = PairLanes::S{} - 1;
}

void PairLanes::Begin(std::uint64_t begun, std::uint32_t words, std::uint64_t records, bool t3) {
    State& st = m_State;
    m_nWords = words;
    st.otherAt = PairLanes::S{} - 1;  // the events of the block at hand
    for (std::uint64_t m = begun; m != 0; m &= m - 1) {
        const int k = __builtin_ctzll(m);
        const unsigned bit = 1u << k;
        st.prevFloor[k] = st.curFloor[k];
        st.curFloor[k] = 0;
        st.counting |= bit;
        st.doneAtEnd &= ~bit;
        // T3: a start event that passed the limit ends the counting before
        // the next word; T2: the time-base record that passes it does.
        if (t3 && words > 0 && PastLimit(st.recordLimit[k], st.recordCount[k])) {
            m_Members[k]->m_bDone.store(true, std::memory_order_release);
            st.counting &= ~bit;
        } else if (!t3 && PastLimit(st.recordLimit[k], records)) {
            st.counting &= ~bit;
            st.doneAtEnd |= bit;
        }
    }
}

void PairLanes::End(std::uint64_t begun, bool abandoned) {
    State& st = m_State;
    for (std::uint64_t m = begun; m != 0; m &= m - 1) {
        const int k = __builtin_ctzll(m);
        if ((st.doneAtEnd >> k & 1) != 0 && !abandoned)
            m_Members[k]->m_bDone.store(true, std::memory_order_release);
    }
    st.counting &= ~static_cast<unsigned>(begun);
    st.scanPrevious |= static_cast<unsigned>(begun);
    for (int k = 0; k < m_nLanes; ++k) {
        Correlator* c = m_Members[k];
        c->m_Coincidences.store(st.count[k], std::memory_order_relaxed);
        if ((st.started >> k & 1) != 0) c->m_LastStart.store(st.lastStart[k], std::memory_order_relaxed);
    }
}

// Correlator's scans back, on the marks of lane k.
Correlator::ScanMarks PairLanes::Marks(int k) const {
    const State& st = m_State;
    const std::uint64_t other = std::uint64_t(1) << m_Other[k];
    return {st.curFloor[k], st.prevFloor[k], (st.found >> k & 1) != 0 ? other : 0,
            (st.scanPrevious >> k & 1) != 0};
}

void PairLanes::SetMarks(int k, const Correlator::ScanMarks& marks) {
    State& st = m_State;
    const unsigned bit = 1u << k;
    st.curFloor[k] = marks.curFloor;
    st.prevFloor[k] = marks.prevFloor;
    st.found = marks.found != 0 ? st.found | bit : st.found & ~bit;
    st.scanPrevious = marks.scanPrevious ? st.scanPrevious | bit : st.scanPrevious & ~bit;
}

void PairLanes::ScanBack(int k, std::uint32_t i, std::uint64_t lo, const BlockView& b) {
    Correlator::ScanMarks marks = Marks(k);
    const std::uint64_t other = std::uint64_t(1) << m_Other[k];
    Correlator::ScanBackOver(other | std::uint64_t(1) << m_Start[k], other, m_Start[k], i, lo,
                             {b.cur, b.prev}, marks);
    SetMarks(k, marks);
}

void PairLanes::ScanPrevious(int k, std::uint64_t lo, const BlockView& b) {
    Correlator::ScanMarks marks = Marks(k);
    const std::uint64_t other = std::uint64_t(1) << m_Other[k];
    Correlator::ScanPreviousOver(other | std::uint64_t(1) << m_Start[k], other, lo, {b.cur, b.prev}, marks);
    SetMarks(k, marks);
}

void PairLanes::FirstStart(int k, std::uint64_t kept) {
    m_Members[k]->m_FirstStart.store(kept, std::memory_order_relaxed);
}

void PairLanes::PassedLimit(int k) {
    m_Members[k]->m_bDone.store(true, std::memory_order_release);
    m_State.counting &= ~(1u << k);
}

namespace {

using V = PairLanes::V;
using S = PairLanes::S;
#define PLRN_LANES_INLINE inline __attribute__((always_inline))

#ifdef PLRN_LANES_X86
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,avx512bw")
namespace wide {

// Lane operations on 512-bit vectors; masks are the bits of a byte.
PLRN_LANES_INLINE V Broadcast(std::uint64_t x) {
    return reinterpret_cast<V>(_mm512_set1_epi64(static_cast<long long>(x)));
}
PLRN_LANES_INLINE unsigned LessU(V a, V b) {
    return _mm512_cmplt_epu64_mask(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b));
}
PLRN_LANES_INLINE unsigned GreaterS(S a, S b) {
    return _mm512_cmpgt_epi64_mask(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b));
}
PLRN_LANES_INLINE unsigned NotNegative(S a) {
    return _mm512_cmpge_epi64_mask(reinterpret_cast<__m512i>(a), _mm512_setzero_si512());
}
// The lanes of `m` from a, the others from b.
PLRN_LANES_INLINE V Pick(unsigned m, V a, V b) {
    return reinterpret_cast<V>(_mm512_mask_blend_epi64(static_cast<__mmask8>(m), reinterpret_cast<__m512i>(b),
                                                       reinterpret_cast<__m512i>(a)));
}
PLRN_LANES_INLINE S AtLeastZero(S a) {
    const __m512i zero = _mm512_setzero_si512();
    return reinterpret_cast<S>(_mm512_mask_max_epi64(zero, 0xFF, reinterpret_cast<__m512i>(a), zero));
}

// The counting loop. Everything below is inlined into Count, so nothing
// built for the wider vectors is shared with other code.

PLRN_LANES_INLINE S Signed(V a) { return reinterpret_cast<S>(a); }
PLRN_LANES_INLINE V Unsigned(S a) { return reinterpret_cast<V>(a); }

// What the loop changes, held apart from the lanes' state so that it can
// stay in registers (the events written to the channels could be anywhere).
struct Regs {
    V curHi, prevHi, curFloor, count, lastStart, lastOtherSequence, recordCount, otherTime;
    S otherAt;
    unsigned open, found, scanPrevious, counting, started;
    // Fixed.
    S half;
    V recordLimit;
    unsigned limited;
};

PLRN_LANES_INLINE void Load(Regs& r, const PairLanes::State& st) {
    r.curHi = st.curHi;
    r.prevHi = st.prevHi;
    r.curFloor = st.curFloor;
    r.count = st.count;
    r.lastStart = st.lastStart;
    r.lastOtherSequence = st.lastOtherSequence;
    r.recordCount = st.recordCount;
    r.otherTime = st.otherTime;
    r.otherAt = st.otherAt;
    r.open = st.open;
    r.found = st.found;
    r.scanPrevious = st.scanPrevious;
    r.counting = st.counting;
    r.started = st.started;
    r.half = st.half;
    r.recordLimit = st.recordLimit;
    r.limited = st.limited;
}

PLRN_LANES_INLINE void Save(const Regs& r, PairLanes::State& st) {
    st.curHi = r.curHi;
    st.prevHi = r.prevHi;
    st.curFloor = r.curFloor;
    st.count = r.count;
    st.lastStart = r.lastStart;
    st.lastOtherSequence = r.lastOtherSequence;
    st.recordCount = r.recordCount;
    st.otherTime = r.otherTime;
    st.otherAt = r.otherAt;
    st.open = r.open;
    st.found = r.found;
    st.scanPrevious = r.scanPrevious;
    st.counting = r.counting;
    st.started = r.started;
}

// A start event for the lanes it starts (`starts`): Correlator's OnStart
// lane by lane.
template <bool T3>
PLRN_LANES_INLINE void Starts(PairLanes& L, Regs& st, unsigned starts, std::uint32_t ch, CoWord w,
                              std::uint32_t i, std::uint64_t timeBase, V tv, const PairLanes::BlockView& b) {
    // The window moves here.
    const std::uint64_t kept = T3 ? w.T3Syncs(timeBase) : tv[0];
    const unsigned first = starts & ~st.started;
    st.started |= starts;
    st.lastStart = Pick(starts, Broadcast(kept), st.lastStart);
    if constexpr (T3)
        st.recordCount =
            Pick(starts, Broadcast(timeBase * kSyncsPerBase) + st.lastOtherSequence, st.recordCount);
    const V olderHi = st.prevHi;
    V prevHi = Pick(starts, st.curHi, st.prevHi);
    V curHi = Pick(starts, tv + Unsigned(st.half), st.curHi);
    // A complete window still open: this start joins it, or it is counted
    // and a new one opens here.
    const unsigned complete = starts & st.open & st.found;
    V floor = Pick(complete, Broadcast(i + 1), st.curFloor);
    const unsigned absorbed = complete & LessU(tv, prevHi);
    st.curHi = Pick(absorbed, prevHi, curHi);
    st.prevHi = Pick(absorbed, olderHi, prevHi);
    const unsigned counted = complete & ~absorbed;
    st.count = Pick(counted, st.count + Broadcast(1), st.count);
    unsigned found = st.found & ~counted;
    unsigned scanPrevious = st.scanPrevious & ~counted;
    // The others open a window, or start an incomplete one again from here.
    const unsigned opening = starts & ~complete;
    st.open |= opening;
    found &= ~opening;
    const V lo = Unsigned(AtLeastZero(Signed(tv) - st.half));
    // The later of the two channels' latest events in the block (a missing
    // one counts as word -1) decides most starts at once: below the window
    // and above the floor, nothing of the block is inside the window; an
    // other channel's event inside it completes the window; none above the
    // floor leaves only the previous block to look at. Only a start event
    // inside the window needs the scan back.
    const S startAt = Signed(Broadcast(static_cast<std::uint64_t>(b.cur[ch].LastAt())));
    const unsigned laterIsOther = GreaterS(st.otherAt, startAt);
    const V lastAt = Pick(laterIsOther, Unsigned(st.otherAt), Unsigned(startAt));
    const V lastTime = Pick(laterIsOther, st.otherTime, Broadcast(b.cur[ch].LastTime()));
    const unsigned above = NotNegative(Signed(lastAt)) & ~LessU(lastAt, floor);
    const unsigned early = LessU(lastTime, lo);
    const unsigned quick = opening & above & early;
    const unsigned seen = opening & above & ~early & laterIsOther;
    const unsigned none = opening & ~above;
    floor = Pick(quick, lastAt + Broadcast(1), floor);
    st.curFloor = Pick(seen, Broadcast(i + 1), floor);
    st.found = found | seen;
    st.scanPrevious = scanPrevious & ~((quick & laterIsOther) | seen);
    const unsigned scan = opening & above & ~early & ~laterIsOther;
    const unsigned previous = (quick | none) & st.scanPrevious;
    unsigned seldom = first | scan | previous;
    unsigned past = 0;
    if constexpr (T3) {
        if (i + 1 < L.m_nWords) {
            past = starts & st.limited & LessU(st.recordLimit, st.recordCount);
            seldom |= past;
        }
    }
    if (seldom != 0) [[unlikely]] {
        Save(st, L.m_State);
        for (unsigned m = seldom; m != 0; m &= m - 1) {
            const int k = __builtin_ctz(m);
            const unsigned bit = 1u << k;
            if ((first & bit) != 0) L.FirstStart(k, kept);
            if ((scan & bit) != 0) {
                L.ScanBack(k, i, lo[k], b);
            } else if ((previous & bit) != 0) {
                L.ScanPrevious(k, lo[k], b);
            }
            if ((past & bit) != 0) L.PassedLimit(k);
        }
        Load(st, L.m_State);
    }
}

// An event of the other channel of the lanes `others`: inside the window it
// is seen, past it the window closes (and counts when complete); Correlator's
// OnOther lane by lane.
template <bool T3>
PLRN_LANES_INLINE void Others(Regs& st, unsigned others, CoWord w, std::uint32_t i, V tv) {
    const unsigned inside = LessU(tv, st.curHi);
    const unsigned watching = others & st.open;
    const unsigned closes = watching & ~inside & st.found;
    st.count = Pick(closes, st.count + Broadcast(1), st.count);
    st.curFloor = Pick(closes, Broadcast(i), st.curFloor);
    st.scanPrevious &= ~closes;
    if constexpr (T3) st.lastOtherSequence = Pick(watching, Broadcast(w.T3Sync()), st.lastOtherSequence);
    st.found = (st.found & ~watching) | (watching & inside);
    st.open &= ~(watching & ~inside);
}

// One event for every lane it concerns, before it joins the events of its
// channel (no lane has the event's channel both as its start and as its
// other channel).
template <bool T3>
PLRN_LANES_INLINE void Visit(PairLanes& L, Regs& st, std::uint32_t ch, CoWord w, std::uint32_t i,
                             std::uint64_t timeBase, std::uint64_t t, const PairLanes::BlockView& b) {
    const V tv = Broadcast(t);
    if (const unsigned starts = L.m_StartLanes[ch] & st.counting; starts != 0)
        Starts<T3>(L, st, starts, ch, w, i, timeBase, tv, b);
    if (const unsigned mine = L.m_OtherLanes[ch]; mine != 0) {
        if (const unsigned others = mine & st.counting; others != 0) Others<T3>(st, others, w, i, tv);
        // This event is now the latest of its channel.
        st.otherAt = Signed(Pick(mine, Broadcast(i), Unsigned(st.otherAt)));
        st.otherTime = Pick(mine, tv, st.otherTime);
    }
}

// Count's loop over the gathered words of one block.
template <bool T3>
bool Count(PairLanes& L, const PairLanes::BlockView& b) {
    Regs st;
    Load(st, L.m_State);
    EventClock<T3> clock{0, b.resolution, b.period};
    clock.Rebase(*b.stamp);
    for (std::uint32_t j = 0; j < b.kept; ++j) {
        if ((j & 0xFFF) == 0xFFF && b.queue->IsAbandoned()) {
            Save(st, L.m_State);
            return false;
        }
        const std::uint32_t i = b.gathered[j];
        const CoWord w = CoWord::At(b.data, i);
        if (!w.IsEvent()) {
            *b.stamp = b.counter->Step(w.TimeBaseValue());
            const std::uint64_t records = ++*b.records;
            clock.Rebase(*b.stamp);
            if (!T3 && b.limits) {
                for (int k = 0; k < L.m_nLanes; ++k) {
                    if ((st.counting >> k & 1) != 0 && PastLimit(st.recordLimit[k], records)) {
                        st.counting &= ~(1u << k);
                        L.m_State.doneAtEnd |= 1u << k;
                    }
                }
            }
            continue;
        }
        const std::uint32_t ch = w.Channel();
        const std::uint64_t t = clock.Time(w);
        Visit<T3>(L, st, ch, w, i, clock.timeBase, t, b);
        b.cur[ch].Push(t, i);
    }
    Save(st, L.m_State);
    return true;
}
}  // namespace wide
#pragma GCC pop_options
#endif

#undef PLRN_LANES_INLINE

}  // namespace

bool PairLanes::Count(const BlockView& b, bool t3) {
#ifdef PLRN_LANES_X86
    return t3 ? wide::Count<true>(*this, b) : wide::Count<false>(*this, b);
#else
    (void)b;
    (void)t3;
    return false;  // never made where there are no lanes (Available)
#endif
}

}  // namespace plrncrtn
