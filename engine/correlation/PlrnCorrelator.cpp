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
    m_CurMarks.Reset(m_OtherMask, 0);
    m_PrevMarks.Reset(m_OtherMask, 0);
}

Correlator::Correlator(const StrategySpec& s)
    : Correlator(s.id, s.channels.data(), static_cast<std::int32_t>(s.channels.size()), s.window,
                 s.resolution, s.timeLimitS, s.coarsePeriod, s.mode) {}

Correlator::~Correlator() = default;

std::size_t Correlator::Process(std::size_t maxBlocks) {
    std::size_t handled = 0;
    while (handled < maxBlocks && !IsDone() && !m_Queue.IsAbandoned()) {
        BlockPtr block = m_Queue.TryPop();
        if (!block) break;
        if (m_Mode == 1) {
            ProcessBlock<true>(*block);
        } else {
            ProcessBlock<false>(*block);
        }
        ++handled;
    }
    return handled;
}

namespace {

// The events of a strategy's channels in one block, in word order, handed
// out a batch at a time: one run, two runs merged, the block's words walked
// (when most of them are the strategy's), or the events of a few of many
// channels marked at their word indexes and the marks walked.
class OwnEvents {
public:
    OwnEvents(const CorrelationBlock& block, std::uint64_t channelMask,
              std::unique_ptr<std::uint64_t[]>& bits)
        : m_Block(block), m_At(block.EventAt()), m_Words(block.EventWords()), m_Mask(channelMask) {
        std::uint32_t channels[kMaxChannels];
        int k = 0;
        std::uint32_t own = 0;
        for (std::uint64_t m = channelMask; m != 0; m &= m - 1) {
            const int c = __builtin_ctzll(m);
            if (block.begin[c + 1] > block.begin[c]) {
                channels[k++] = static_cast<std::uint32_t>(c);
                own += block.begin[c + 1] - block.begin[c];
            }
        }
        if (k >= 1) {
            m_A = block.begin[channels[0]];
            m_AEnd = block.begin[channels[0] + 1];
        }
        if (k >= 2) {
            m_B = block.begin[channels[1]];
            m_BEnd = block.begin[channels[1] + 1];
        }
        if (k <= 2) {
            m_Kind = k;
        } else if (own * 4 >= block.words) {
            m_Kind = kWalk;
        } else {
            m_Kind = kMarks;
            if (!bits) bits = std::make_unique<std::uint64_t[]>(kMaxBlockWords / 64);
            m_Bits = bits.get();
            for (int n = 0; n < k; ++n) {
                for (std::uint32_t j = block.begin[channels[n]]; j < block.begin[channels[n] + 1]; ++j)
                    m_Bits[m_At[j] >> 6] |= std::uint64_t(1) << (m_At[j] & 63);
            }
            m_Used = (block.words + 63) / 64;
        }
    }
    OwnEvents(const OwnEvents&) = delete;
    OwnEvents& operator=(const OwnEvents&) = delete;
    // Marks not handed out are cleared for the next block.
    ~OwnEvents() {
        if (m_Kind != kMarks) return;
        for (std::uint32_t word = m_Pos; word < m_Used; ++word) m_Bits[word] = 0;
    }

    // Up to `room` more events (word index and word); 0 at the end.
    std::size_t Next(std::uint32_t* at, std::uint32_t* words, std::size_t room) {
        std::size_t n = 0;
        switch (m_Kind) {
            case 1:
                for (; n < room && m_A != m_AEnd; ++n, ++m_A) {
                    at[n] = m_At[m_A];
                    words[n] = m_Words[m_A];
                }
                break;
            case 2:
                for (; n < room; ++n) {
                    std::uint32_t j;
                    if (m_A != m_AEnd && (m_B == m_BEnd || m_At[m_A] < m_At[m_B])) {
                        j = m_A++;
                    } else if (m_B != m_BEnd) {
                        j = m_B++;
                    } else {
                        break;
                    }
                    at[n] = m_At[j];
                    words[n] = m_Words[j];
                }
                break;
            case kWalk:
                for (; n < room && m_Pos < m_Block.words; ++m_Pos) {
                    const std::uint32_t w = m_Block.Word(m_Pos);
                    if ((w & 0x80000000u) == 0 && ((m_Mask >> ((w >> 25) & 63)) & 1) != 0) {
                        at[n] = m_Pos;
                        words[n++] = w;
                    }
                }
                break;
            case kMarks:
                while (n < room && m_Pos < m_Used) {
                    if (m_Current == 0) {
                        m_Current = m_Bits[m_Pos];
                        m_Bits[m_Pos] = 0;
                        if (m_Current == 0) {
                            ++m_Pos;
                            continue;
                        }
                    }
                    for (; n < room && m_Current != 0; m_Current &= m_Current - 1) {
                        const std::uint32_t i =
                            m_Pos * 64 + static_cast<std::uint32_t>(__builtin_ctzll(m_Current));
                        at[n] = i;
                        words[n++] = m_Block.Word(i);
                    }
                    if (m_Current == 0) ++m_Pos;
                }
                break;
            default:
                break;
        }
        return n;
    }

private:
    static constexpr int kWalk = 3;
    static constexpr int kMarks = 4;
    const CorrelationBlock& m_Block;
    const std::uint16_t* m_At;
    const std::uint32_t* m_Words;
    const std::uint64_t m_Mask;
    int m_Kind = 0;
    std::uint32_t m_A = 0, m_AEnd = 0, m_B = 0, m_BEnd = 0;
    std::uint32_t m_Pos = 0;  // walk: next word; marks: current mark word
    std::uint64_t* m_Bits = nullptr;
    std::uint64_t m_Current = 0;  // marks of m_Pos not handed out yet
    std::uint32_t m_Used = 0;
};

constexpr std::size_t kBatch = 256;

}  // namespace

void Correlator::BlockMarks::Reset(std::uint64_t channels, std::size_t events) {
    count = 0;
    if (capacity < events) {
        capacity = std::max(events, 2 * capacity);
        rising = std::make_unique<Mark[]>(capacity);
    }
    for (std::uint64_t m = channels; m != 0; m &= m - 1) lastAt[__builtin_ctzll(m)] = -1;
    lastOther = -1;
}

const Correlator::Mark* Correlator::BlockMarks::LatestBefore(std::uint64_t lo) const {
    // Times rise towards the end: search from there, widening the step, then
    // halve it (the latest marks are the likely ones).
    std::size_t hi = count;  // marks at hi and above are >= lo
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

template <bool T3>
void Correlator::ProcessBlock(const CorrelationBlock& block) {
    std::swap(m_CurMarks, m_PrevMarks);
    std::uint32_t own = 0;
    for (std::uint64_t m = m_ChannelMask; m != 0; m &= m - 1) {
        const int c = __builtin_ctzll(m);
        own += block.begin[c + 1] - block.begin[c];
    }
    m_CurMarks.Reset(m_OtherMask, own);
    m_PrevFloor = m_CurFloor;
    m_CurFloor = 0;
    m_bHavePrevious = true;
    const std::uint32_t n = block.words;
    const std::uint64_t limit = m_RecordLimit;
    // T3: the limit is looked at before every word, so a start event that
    // passed it ends the counting at the next word, also the first of this
    // block. T2: the time-base record that passes the limit ends it.
    if (T3 && n > 0 && PastLimit(limit, m_RecordCount)) {
        m_bDone.store(true, std::memory_order_release);
        m_bScanPrevious = true;
        return;
    }
    std::uint32_t end = n;
    bool doneAtEnd = false;
    if (!T3 && limit != 0) {
        const std::uint64_t before = block.recordsBefore;
        if (before + block.recordAt.size() > limit) {
            end = before > limit ? 0 : block.recordAt[static_cast<std::size_t>(limit - before)];
            doneAtEnd = true;
        }
    }

    // The worker's state, in locals while the block is handled.
    const std::uint64_t other = m_OtherMask;
    const std::uint32_t start = static_cast<std::uint32_t>(m_StartChannel);
    const std::int64_t half = m_Half;
    const std::uint64_t resolution = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_Resolution));
    std::uint64_t found = m_Found;
    bool open = m_bOpen;
    Window cur = m_CurWindow, prev = m_PrevWindow;
    std::size_t curFloor = 0, prevFloor = m_PrevFloor;
    bool scanPrevious = m_bScanPrevious;
    std::uint64_t coincidences = m_Coincidences.load(std::memory_order_relaxed);
    std::int32_t starts = m_StartEvents.load(std::memory_order_relaxed);
    std::uint64_t firstStart = m_FirstStart.load(std::memory_order_relaxed);
    std::uint64_t lastStart = m_LastStart.load(std::memory_order_relaxed);
    std::uint64_t timeBaseOfStart = m_TimeBase;
    std::uint64_t recordCount = m_RecordCount;
    std::uint64_t lastOtherSequence = m_LastOtherSequence;
    BlockMarks& marks = m_CurMarks;
    const BlockMarks& prevMarks = m_PrevMarks;
    Mark* rising = marks.rising.get();
    std::size_t risingCount = 0;

    // The scan back from a start event at word i: the latest strategy event
    // earlier than lo bounds what the window can still contain; every other
    // channel with an event above that bound (and the floor) is inside it.
    auto scanBack = [&](std::size_t i) {
        const std::uint64_t lo = cur.lo;
        marks.count = risingCount;
        const Mark* below = marks.LatestBefore(lo);
        if (below != nullptr && below->at < curFloor) below = nullptr;
        std::uint64_t seen = marks.ChannelsFrom(
            other, below != nullptr ? std::int64_t(below->at) + 1 : std::int64_t(curFloor));
        found |= seen;
        if (seen != 0 && found == other) {
            curFloor = i + 1;
            scanPrevious = false;
            return;
        }
        if (below != nullptr) {
            curFloor = below->at + 1;
            if (below->other != 0) {
                scanPrevious = false;
                return;
            }
        }
        if (!scanPrevious) return;
        below = prevMarks.LatestBefore(lo);
        if (below != nullptr && below->at < prevFloor) below = nullptr;
        seen = prevMarks.ChannelsFrom(
            other, below != nullptr ? std::int64_t(below->at) + 1 : std::int64_t(prevFloor));
        found |= seen;
        if (seen != 0 && found == other) {
            scanPrevious = false;
            return;
        }
        if (below != nullptr) prevFloor = std::max<std::size_t>(prevFloor, below->at + 1);
    };

    const std::uint64_t* stamps = block.stamp.data();
    const std::uint32_t* records = block.recordAt.data();
    const std::uint32_t recordsInBlock = static_cast<std::uint32_t>(block.recordAt.size());
    std::uint32_t record = 0;  // records of the block before the event
    std::uint32_t handled = 0;
    bool abandoned = false;
    OwnEvents events(block, m_ChannelMask, m_OrderBits);
    std::uint32_t batchAt[kBatch], batchWords[kBatch];
    bool going = true;
    while (going) {
        const std::size_t count = events.Next(batchAt, batchWords, kBatch);
        if (count == 0) break;
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint32_t i = batchAt[j];
            const std::uint32_t w = batchWords[j];
            if (i >= end) {
                going = false;
                break;
            }
            if ((++handled & 0xFFF) == 0 && m_Queue.IsAbandoned()) {
                abandoned = true;
                going = false;
                break;
            }
            while (record < recordsInBlock && records[record] < i) ++record;
            // T3: the sync periods (1024 syncs each); T2: the time units
            // before the time field (2^25 a period).
            const std::uint64_t stamp = stamps[record];
            const std::uint64_t timeBase = T3 ? stamp : stamp << 25;
            const std::uint32_t ch = (w >> 25) & 63;
            std::uint64_t t;
            if constexpr (T3) {
                t = ((w >> 10) & 0x7FFF) * resolution + (timeBase * 1024 + (w & 0x3FF)) * m_PeriodPs;
            } else {
                t = timeBase + (w & 0x1FFFFFF);
            }
            if (ch == start) {
                timeBaseOfStart = timeBase;
                const Window older = prev;
                prev = cur;
                std::uint64_t ns;
                if constexpr (T3) {
                    ns = (timeBase * 1024 + (w & 0x3FF)) * m_CoarsePeriodNs;
                    recordCount = timeBase * 1024 + lastOtherSequence;
                } else {
                    ns = resolution * t / 1000;
                }
                if (starts == 0) firstStart = ns;
                lastStart = ns;
                if (starts < 0x7FFFFFFF) ++starts;
                const std::int64_t lo = static_cast<std::int64_t>(t) - half;
                cur.lo = lo > 0 ? static_cast<std::uint64_t>(lo) : 0;
                cur.centre = t;
                cur.hi = t + static_cast<std::uint64_t>(half);
                if (!open) {
                    open = true;
                    found = 0;
                    scanBack(i);
                } else if (found == other) {
                    curFloor = i + 1;
                    if (t < prev.hi) {
                        // Absorbed into the complete window that is still open.
                        cur = prev;
                        prev = older;
                    } else {
                        ++coincidences;
                        found = 0;
                        scanPrevious = false;
                    }
                } else {
                    found = 0;
                    scanBack(i);
                }
            } else {
                if (open) {
                    if constexpr (T3) lastOtherSequence = w & 0x3FF;
                    if (t < cur.hi) {
                        found |= std::uint64_t(1) << ch;
                    } else {
                        open = false;
                        if (found == other) {
                            ++coincidences;
                            curFloor = i;
                            scanPrevious = false;
                        }
                        found = 0;
                    }
                }
                marks.lastAt[ch] = i;
                marks.lastOther = i;
            }
            while (risingCount != 0 && rising[risingCount - 1].time >= t) --risingCount;
            rising[risingCount++] = {t, i, ch != start ? 1u : 0u};
            if (T3 && ch == start && i + 1 < n && PastLimit(limit, recordCount)) {
                m_bDone.store(true, std::memory_order_release);
                going = false;
                break;
            }
            if ((handled & 0xFF) == 0) {
                // Readers see the counts grow while a long block is handled.
                m_Coincidences.store(coincidences, std::memory_order_relaxed);
            }
        }
    }
    marks.count = risingCount;
    m_Found = found;
    m_bOpen = open;
    m_CurWindow = cur;
    m_PrevWindow = prev;
    m_CurFloor = curFloor;
    m_PrevFloor = prevFloor;
    m_TimeBase = timeBaseOfStart;
    m_RecordCount = recordCount;
    m_LastOtherSequence = lastOtherSequence;
    m_StartEvents.store(starts, std::memory_order_relaxed);
    m_FirstStart.store(firstStart, std::memory_order_relaxed);
    m_LastStart.store(lastStart, std::memory_order_relaxed);
    m_Coincidences.store(coincidences, std::memory_order_relaxed);
    if (doneAtEnd && !abandoned) m_bDone.store(true, std::memory_order_release);
    m_bScanPrevious = true;
}

}  // namespace plrncrtn
