#include "correlation/PlrnCorrelator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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
    m_OtherMask = m_ChannelMask & ~(std::uint64_t(1) << m_StartChannel);
    m_Window = window;
    m_Half = window / 2;
    m_Resolution = resolution;
    m_Mode = mode == 1 ? 1 : 0;
    m_CoarsePeriodPs = coarsePeriod * 1000.0f;
    m_CoarsePeriodNs = SaturatingU64(coarsePeriod);
    m_PeriodPs = SaturatingU64(m_CoarsePeriodPs);
    m_RecordLimit = ComputeRecordLimit(timeLimitS, resolution, coarsePeriod, m_Mode);
    m_CurMarks.Reset(m_OtherMask);
    m_PrevMarks.Reset(m_OtherMask);
}

Correlator::Correlator(const StrategySpec& s)
    : Correlator(s.id, s.channels.data(), static_cast<std::int32_t>(s.channels.size()), s.window,
                 s.resolution, s.timeLimitS, s.coarsePeriod, s.mode) {}

Correlator::~Correlator() = default;

void Correlator::Process() {
    while (!IsDone() && !m_Queue.IsAbandoned()) {
        RawDataPtr block = m_Queue.TryPop();
        if (!block) return;
        if (m_Mode == 1) {
            ProcessBlock<true>(std::move(block));
        } else {
            ProcessBlock<false>(std::move(block));
        }
    }
}

template <bool T3>
std::uint64_t Correlator::TimeOf(std::uint32_t w, std::uint64_t timeBase) const {
    if constexpr (T3) {
        const std::uint64_t res = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_Resolution));
        return ((w >> 10) & 0x7FFF) * res + (timeBase * 1024 + (w & 0x3FF)) * m_PeriodPs;
    } else {
        return timeBase + (w & 0x1FFFFFF);
    }
}

template <bool T3>
void Correlator::ProcessBlock(RawDataPtr block) {
    std::swap(m_CurMarks, m_PrevMarks);
    m_CurMarks.Reset(m_OtherMask);
    m_PrevFloor = m_CurFloor;
    m_CurFloor = 0;
    const std::uint8_t* data = block->data.get();
    const std::size_t n =
        data != nullptr && block->length > 0
            ? std::min<std::size_t>(static_cast<std::size_t>(block->length) / 4, kMaxBlockWords)
            : 0;

    const std::uint64_t mask = m_ChannelMask;
    const std::uint64_t limit = m_RecordLimit;
    const std::uint32_t start = static_cast<std::uint32_t>(m_StartChannel);
    std::uint64_t timeBase = m_TimeBase;
    for (std::size_t i = 0; i < n; ++i) {
        if (T3 && PastLimit(limit, m_RecordCount)) {
            m_bDone.store(true, std::memory_order_release);
            break;
        }
        if ((i & 0xFFF) == 0 && m_Queue.IsAbandoned()) break;
        const std::uint32_t w = LoadWord(data + 4 * i);
        if ((w & 0x80000000u) != 0) {
            if ((w >> 24) != kTimeBaseByte) continue;  // skipped or ignored word
            const std::uint64_t records = m_TimeBaseCounter.Step(w & 0x3FF);
            if constexpr (T3) {
                timeBase = records;
            } else {
                timeBase = ((records + 1) << 25) + 1;
                ++m_RecordCount;
                if (PastLimit(limit, m_RecordCount)) {
                    m_bDone.store(true, std::memory_order_release);
                    break;
                }
            }
            continue;
        }
        const std::uint32_t ch = (w >> 25) & 63;
        if (((mask >> ch) & 1) == 0) continue;
        const std::uint64_t t = TimeOf<T3>(w, timeBase);
        if (ch == start) {
            m_TimeBase = timeBase;
            OnStart<T3>(i, t, w);
        } else {
            if (m_bOpen) OnOther<T3>(i, t, ch, w);
            m_CurMarks.lastAt[ch] = static_cast<std::int64_t>(i);
        }
        m_CurMarks.Add(t, static_cast<std::uint32_t>(i), ch != start);
    }
    m_TimeBase = timeBase;
    m_bHavePrevious = true;
    m_bScanPrevious = true;
}

template <bool T3>
void Correlator::OnStart(std::size_t i, std::uint64_t t, std::uint32_t w) {
    const Window older = m_PrevWindow;
    m_PrevWindow = m_CurWindow;
    const std::int32_t starts = m_StartEvents.load(std::memory_order_relaxed);
    if (starts < 0x7FFFFFFF) m_StartEvents.store(starts + 1, std::memory_order_relaxed);
    std::uint64_t ns;
    if constexpr (T3) {
        const std::uint64_t sync = m_TimeBase * 1024 + (w & 0x3FF);
        ns = sync * m_CoarsePeriodNs;
        m_RecordCount = m_TimeBase * 1024 + m_LastOtherSequence;
    } else {
        ns = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_Resolution)) * t / 1000;
    }
    if (starts == 0) m_FirstStart.store(ns, std::memory_order_relaxed);
    m_LastStart.store(ns, std::memory_order_relaxed);

    const std::int64_t lo = static_cast<std::int64_t>(t) - m_Half;
    m_CurWindow.lo = lo > 0 ? static_cast<std::uint64_t>(lo) : 0;
    m_CurWindow.centre = t;
    m_CurWindow.hi = t + static_cast<std::uint64_t>(m_Half);

    if (!m_bOpen) {
        m_bOpen = true;
        m_Found = 0;
        ScanBack(i);
    } else if (m_Found == m_OtherMask) {
        m_CurFloor = i + 1;
        if (t < m_PrevWindow.hi) {
            // Absorbed into the complete window that is still open.
            m_CurWindow = m_PrevWindow;
            m_PrevWindow = older;
        } else {
            m_Coincidences.store(m_Coincidences.load(std::memory_order_relaxed) + 1,
                                 std::memory_order_relaxed);
            m_Found = 0;
            m_bScanPrevious = false;
        }
    } else {
        m_Found = 0;
        ScanBack(i);
    }
}

template <bool T3>
void Correlator::OnOther(std::size_t i, std::uint64_t t, std::uint32_t channel, std::uint32_t w) {
    if constexpr (T3) m_LastOtherSequence = w & 0x3FF;
    if (t < m_CurWindow.hi) {
        m_Found |= std::uint64_t(1) << channel;
        return;
    }
    m_bOpen = false;
    if (m_Found == m_OtherMask) {
        m_Coincidences.store(m_Coincidences.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        m_CurFloor = i;
        m_bScanPrevious = false;
    }
    m_Found = 0;
}

const Correlator::Mark* Correlator::BlockMarks::LatestBefore(std::uint64_t lo) const {
    // Times rise towards the end: search from there, widening the step, then
    // halve it (the latest marks are the likely ones).
    std::size_t hi = rising.size();  // marks at hi and above are >= lo
    std::size_t step = 1;
    while (hi > 0) {
        const std::size_t probe = hi >= step ? hi - step : 0;
        if (rising[probe].time < lo) {
            std::size_t low = probe;  // rising[low] < lo
            while (hi - low > 1) {
                const std::size_t mid = low + (hi - low) / 2;
                if (rising[mid].time < lo) {
                    low = mid;
                } else {
                    hi = mid;
                }
            }
            return &rising[low];
        }
        hi = probe;
        step *= 2;
    }
    return nullptr;
}

// The events a scan walks past (strategy events at or above the floor, down
// to the first one earlier than the window) are found by a search: the
// latest event earlier than lo bounds the part of the block the window can
// still contain, and every other channel with an event above that bound is
// inside the window.
void Correlator::ScanBack(std::size_t i) {
    const std::uint64_t lo = m_CurWindow.lo;
    const std::uint64_t other = m_OtherMask;
    const Mark* below = m_CurMarks.LatestBefore(lo);
    if (below != nullptr && below->at < m_CurFloor) below = nullptr;
    std::uint64_t seen = m_CurMarks.ChannelsFrom(
        other, below != nullptr ? std::int64_t(below->at) + 1 : std::int64_t(m_CurFloor));
    m_Found |= seen;
    if (seen != 0 && m_Found == other) {
        m_CurFloor = i + 1;
        m_bScanPrevious = false;
        return;
    }
    if (below != nullptr) {
        m_CurFloor = below->at + 1;
        if (below->other != 0) {
            m_bScanPrevious = false;
            return;
        }
    }
    if (!m_bScanPrevious || !m_bHavePrevious) return;
    below = m_PrevMarks.LatestBefore(lo);
    if (below != nullptr && below->at < m_PrevFloor) below = nullptr;
    seen = m_PrevMarks.ChannelsFrom(
        other, below != nullptr ? std::int64_t(below->at) + 1 : std::int64_t(m_PrevFloor));
    m_Found |= seen;
    if (seen != 0 && m_Found == other) {
        m_bScanPrevious = false;
        return;
    }
    if (below != nullptr) m_PrevFloor = std::max<std::size_t>(m_PrevFloor, below->at + 1);
}

}  // namespace plrncrtn
