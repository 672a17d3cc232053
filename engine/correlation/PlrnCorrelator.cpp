#include "correlation/PlrnCorrelator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "correlation/PlrnWords.h"

namespace plrncrtn {

namespace {

constexpr std::size_t kTimeBaseEntries = kMaxBlockWords + 2;

std::unique_ptr<std::uint64_t[]> ZeroedTimeBases() {
    auto p = std::make_unique<std::uint64_t[]>(kTimeBaseEntries);
    std::memset(p.get(), 0, kTimeBaseEntries * sizeof(std::uint64_t));
    return p;
}

}  // namespace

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
    m_TimeBaseCur = ZeroedTimeBases();
    m_TimeBasePrev = ZeroedTimeBases();
}

Correlator::Correlator(const StrategySpec& s)
    : Correlator(s.id, s.channels.data(), static_cast<std::int32_t>(s.channels.size()), s.window,
                 s.resolution, s.timeLimitS, s.coarsePeriod, s.mode) {}

Correlator::~Correlator() = default;

void Correlator::Process() {
    while (!IsDone()) {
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
    m_Current = std::move(block);
    std::swap(m_TimeBaseCur, m_TimeBasePrev);
    m_PrevFloor = m_CurFloor;
    m_CurFloor = 0;
    const std::uint8_t* data = m_Current->data.get();
    const std::size_t n =
        data != nullptr && m_Current->length > 0
            ? std::min<std::size_t>(static_cast<std::size_t>(m_Current->length) / 4, kMaxBlockWords)
            : 0;
    m_CurWords = n;

    std::uint64_t* const tb = m_TimeBaseCur.get();
    const std::uint64_t mask = m_ChannelMask;
    const std::uint64_t limit = m_RecordLimit;
    const std::uint32_t start = static_cast<std::uint32_t>(m_StartChannel);
    std::uint64_t timeBase = m_TimeBase;
    for (std::size_t i = 0; i < n; ++i) {
        if (T3 && PastLimit(limit, m_RecordCount)) {
            m_bDone.store(true, std::memory_order_release);
            break;
        }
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
        tb[i] = timeBase;
        const std::uint32_t ch = (w >> 25) & 63;
        if (((mask >> ch) & 1) == 0) continue;
        const std::uint64_t t = TimeOf<T3>(w, timeBase);
        if (ch == start) {
            m_TimeBase = timeBase;
            OnStart<T3>(i, t, w);
        } else if (m_bOpen) {
            OnOther<T3>(i, t, ch, w);
        }
    }
    m_TimeBase = timeBase;
    m_Previous = std::move(m_Current);
    m_PrevWords = m_CurWords;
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
        ScanBack<T3>(i);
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
        ScanBack<T3>(i);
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

template <bool T3>
void Correlator::ScanBack(std::size_t i) {
    const std::uint64_t lo = m_CurWindow.lo;
    const std::uint32_t start = static_cast<std::uint32_t>(m_StartChannel);
    const std::uint8_t* data = m_Current->data.get();
    const std::uint64_t* tb = m_TimeBaseCur.get();
    for (std::size_t k = i; k-- > m_CurFloor;) {
        const std::uint32_t w = LoadWord(data + 4 * k);
        if ((w & 0x80000000u) != 0) continue;
        const std::uint32_t ch = (w >> 25) & 63;
        if (((m_ChannelMask >> ch) & 1) == 0) continue;
        const std::uint64_t tk = TimeOf<T3>(w, tb[k]);
        if (ch != start) {
            if (tk < lo) {
                m_CurFloor = k + 1;
                m_bScanPrevious = false;
                return;
            }
            m_Found |= std::uint64_t(1) << ch;
            if (m_Found == m_OtherMask) {
                m_CurFloor = i + 1;
                m_bScanPrevious = false;
                return;
            }
        } else if (tk < lo) {
            m_CurFloor = k + 1;
            break;
        }
    }
    if (!m_bScanPrevious || !m_Previous) return;
    const std::uint8_t* prev = m_Previous->data.get();
    const std::uint64_t* ptb = m_TimeBasePrev.get();
    for (std::size_t k = m_PrevWords; k-- > m_PrevFloor;) {
        const std::uint32_t w = LoadWord(prev + 4 * k);
        if ((w & 0x80000000u) != 0) continue;
        const std::uint32_t ch = (w >> 25) & 63;
        if (((m_ChannelMask >> ch) & 1) == 0) continue;
        if (TimeOf<T3>(w, ptb[k]) < lo) {
            m_PrevFloor = std::max(m_PrevFloor, k + 1);
            return;
        }
        if (ch != start) {
            m_Found |= std::uint64_t(1) << ch;
            if (m_Found == m_OtherMask) {
                m_bScanPrevious = false;
                return;
            }
        }
    }
}

}  // namespace plrncrtn
