#include "correlation/PlrnPairLanes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PLRN_LANES_X86 1
#endif

#include <algorithm>
#include <atomic>

#include "correlation/PlrnWords.h"

// The vectors never cross a call that is not inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace plrncrtn {

namespace {
std::atomic<bool> g_bWideAllowed{true};
}  // namespace

void PairLanes::AllowWideVectors(bool allowed) { g_bWideAllowed.store(allowed); }

bool PairLanes::IsPair(const Correlator& c) {
    const std::uint64_t o = c.OtherMask();
    return o != 0 && (o & (o - 1)) == 0;
}

bool PairLanes::Fits(const std::vector<Correlator*>& members) {
    if (members.empty() || members.size() > static_cast<std::size_t>(kLanes)) return false;
    for (const Correlator* c : members)
        if (!IsPair(*c)) return false;
    return true;
}

PairLanes::PairLanes(const std::vector<Correlator*>& members) {
#ifdef PLRN_LANES_X86
    __builtin_cpu_init();
    m_bAvx512 = g_bWideAllowed.load() && __builtin_cpu_supports("avx512f") &&
                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                __builtin_cpu_supports("avx512bw");
#endif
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

// The scan back from a start event at word i of lane k, as Correlator's for
// its two channels.
void PairLanes::ScanBack(int k, std::uint32_t i, std::uint64_t lo, const BlockView& b) {
    State& st = m_State;
    const int s = m_Start[k], o = m_Other[k];
    const ChannelEvents::Event* below = b.cur[s].LatestBefore(lo);
    bool belowIsOther = false;
    if (const ChannelEvents::Event* e = b.cur[o].LatestBefore(lo);
        e != nullptr && (below == nullptr || e->at > below->at)) {
        below = e;
        belowIsOther = true;
    }
    if (below != nullptr && below->at < st.curFloor[k]) below = nullptr;
    const std::int64_t from = below != nullptr ? static_cast<std::int64_t>(below->at) + 1
                                               : static_cast<std::int64_t>(st.curFloor[k]);
    const unsigned bit = 1u << k;
    if (b.cur[o].LastAt() >= from) {
        st.found |= bit;
        st.curFloor[k] = i + 1;
        st.scanPrevious &= ~bit;
        return;
    }
    if (below != nullptr) {
        st.curFloor[k] = below->at + 1;
        if (belowIsOther) st.scanPrevious &= ~bit;
    }
    if ((st.scanPrevious & bit) != 0) ScanPrevious(k, lo, b);
}

void PairLanes::ScanPrevious(int k, std::uint64_t lo, const BlockView& b) {
    State& st = m_State;
    const int s = m_Start[k], o = m_Other[k];
    const ChannelEvents::Event* below = b.prev[s].LatestBefore(lo);
    if (const ChannelEvents::Event* e = b.prev[o].LatestBefore(lo);
        e != nullptr && (below == nullptr || e->at > below->at))
        below = e;
    if (below != nullptr && below->at < st.prevFloor[k]) below = nullptr;
    const std::int64_t from = below != nullptr ? static_cast<std::int64_t>(below->at) + 1
                                               : static_cast<std::int64_t>(st.prevFloor[k]);
    if (b.prev[o].LastAt() >= from) {
        st.found |= 1u << k;
        st.scanPrevious &= ~(1u << k);
        return;
    }
    if (below != nullptr) st.prevFloor[k] = std::max<std::uint64_t>(st.prevFloor[k], below->at + 1);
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

#include "correlation/PlrnPairLanesCount.inc"
}  // namespace wide
#pragma GCC pop_options
#endif

namespace narrow {

// The same, lane by lane.
PLRN_LANES_INLINE V Broadcast(std::uint64_t x) { return V{x, x, x, x, x, x, x, x}; }
PLRN_LANES_INLINE unsigned LessU(V a, V b) {
    unsigned r = 0;
    for (int k = 0; k < PairLanes::kLanes; ++k) r |= static_cast<unsigned>(a[k] < b[k]) << k;
    return r;
}
PLRN_LANES_INLINE unsigned GreaterS(S a, S b) {
    unsigned r = 0;
    for (int k = 0; k < PairLanes::kLanes; ++k) r |= static_cast<unsigned>(a[k] > b[k]) << k;
    return r;
}
PLRN_LANES_INLINE unsigned NotNegative(S a) {
    unsigned r = 0;
    for (int k = 0; k < PairLanes::kLanes; ++k) r |= static_cast<unsigned>(a[k] >= 0) << k;
    return r;
}
PLRN_LANES_INLINE V Pick(unsigned m, V a, V b) {
    V r;
    for (int k = 0; k < PairLanes::kLanes; ++k) r[k] = (m >> k & 1) != 0 ? a[k] : b[k];
    return r;
}
PLRN_LANES_INLINE S AtLeastZero(S a) {
    S r;
    for (int k = 0; k < PairLanes::kLanes; ++k) r[k] = a[k] > 0 ? a[k] : 0;
    return r;
}

#include "correlation/PlrnPairLanesCount.inc"
}  // namespace narrow

#undef PLRN_LANES_INLINE

}  // namespace

bool PairLanes::Count(const BlockView& b, bool t3) {
#ifdef PLRN_LANES_X86
    if (m_bAvx512) return t3 ? wide::Count<true>(*this, b) : wide::Count<false>(*this, b);
#endif
    return t3 ? narrow::Count<true>(*this, b) : narrow::Count<false>(*this, b);
}

}  // namespace plrncrtn
