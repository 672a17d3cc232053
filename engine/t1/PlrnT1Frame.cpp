/*
 * Checks and reads T1 histogram frames and adds them to one channel's cumulative status. The free
 * checks tell a frame's header and trailer apart from other input and decide whether a read is
 * whole. They also skip stale register replies and fingerprint a frame so rounds can be told
 * apart. AddPairFrame and AddSequentialFrame then fold the counts into the histogram. Both keep
 * topBin and the peak current as they go. The sequential path can smooth through the raw array
 * while it adds.
 */
#include "t1/PlrnT1Frame.h"

#include <algorithm>

namespace plrn {

namespace {

// Big-endian word. For example, bytes 00 00 01 02 give 258.
inline std::uint32_t LoadBE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Top bin and peak after bin i received its count.
inline void NoteBin(CT1ChannelStatus& s, std::uint32_t i) {
    // topBin only ever rises. The peak moves only on a strictly higher count, so the earliest bin
    // keeps a tie.
    const std::uint64_t h = s.histogram[i];
    if (h != 0 && s.topBin < i) s.topBin = i;
    if (h > s.peak) {
        s.peak = h;
        s.peakBin = static_cast<std::int32_t>(i);
    }
}

// Resolution code 0: bin i - 2 becomes the mean of up to five raw bins once
// bin i has arrived (first, second and the last two bins use shorter
// windows).
inline void SmoothCode0(CT1ChannelStatus& s, std::uint32_t i) {
    const std::uint64_t* r = s.raw.data();
    std::uint64_t* h = s.histogram.data();
    if (i < 2) return;
    if (i == 2) {
        h[0] = (r[0] + r[1] + r[2]) / 3;
        return;
    }
    // Smoothing trails the input by two bins, because bin k needs raw k+2. For example, at i = 5
    // bin 3 becomes (r1+…+r5)/5, with integer division, so raw 1,2,3,4,5 gives 3.
    const std::uint32_t k = i - 2;
    if (i == 3)
        h[k] = (r[k - 1] + r[k] + r[k + 1] + r[k + 2]) / 4;
    else if (i == s.bins - 1)
        h[k] = (r[k - 2] + r[k - 1] + r[k]) / 3;
    else if (i == s.bins - 2)
        h[k] = (r[k - 2] + r[k - 1] + r[k] + r[k + 1]) / 4;
    else
        h[k] = (r[k - 2] + r[k - 1] + r[k] + r[k + 1] + r[k + 2]) / 5;
}

// Resolution code 1: bin i - 1 becomes the mean of up to three raw bins.
inline void SmoothCode1(CT1ChannelStatus& s, std::uint32_t i) {
    const std::uint64_t* r = s.raw.data();
    std::uint64_t* h = s.histogram.data();
    if (i < 1) return;
    if (i == 1) {
        h[0] = (r[0] + r[1]) / 2;
        return;
    }
    const std::uint32_t k = i - 1;
    if (i == s.bins - 1)
        h[k] = (r[k - 1] + r[k]) / 2;
    else
        h[k] = (r[k - 1] + r[k] + r[k + 1]) / 3;
}

template <int kCode>
void AddSequential(CT1ChannelStatus& s, const std::uint8_t* words, std::size_t available) {
    for (std::uint32_t i = 0; i < s.bins; ++i) {
        std::uint32_t v = 0;
        // Words beyond what was received count 0, but bins still run through smoothing and NoteBin
        // up to s.bins.
        if (i < available) {
            const std::uint8_t* w = words + std::size_t(i) * 4;
            // A trailer ends the frame. The bins after it get nothing this round.
            if (IsT1Trailer(w)) return;
            v = LoadBE32(w);
        }
        if constexpr (kCode == 0 || kCode == 1) {
            // raw keeps the unsmoothed cumulative sums. histogram[i] holds the plain sum only
            // until the smoothing of a later bin overwrites it with the mean over raw.
            s.raw[i] += v;
            s.histogram[i] += v;
            if constexpr (kCode == 0)
                SmoothCode0(s, i);
            else
                SmoothCode1(s, i);
        } else {
            s.histogram[i] += v;
        }
        NoteBin(s, i);
    }
}

}  // namespace

bool IsT1FrameHeader(const std::uint8_t* p, std::int32_t board, std::int32_t channel) {
    // For example, board 2 and channel 3 give EB 92 BA 30. The board and channel bytes wrap
    // through uint8_t.
    return p[0] == 0xEB && p[1] == static_cast<std::uint8_t>(0x90 + board) && p[2] == 0xBA &&
           p[3] == static_cast<std::uint8_t>(16 * channel);
}

std::size_t LeadingReplyBytes(const std::uint8_t* data, std::size_t length) {
    std::size_t at = 0;
    // The loop skips only whole 8-byte replies at the very start. It stops at the first word that
    // is not one, or when fewer than 8 bytes remain.
    while (length - at >= 8 && data[at] == 0xEB && data[at + 1] >= 0x90 && data[at + 1] < 0x98 &&
           data[at + 2] == 0xB0)
        at += 8;
    return at;
}

T1FrameMark MarkT1Frame(const std::uint8_t* data, std::size_t length, bool sequential) {
    T1FrameMark m;
    if (data == nullptr) return m;
    // A 64-bit mix of the bytes, eight at a time.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    }
    for (; i < length; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
    m.hash = h ^ (h >> 32);
    // Counts: the first two bytes of each pair, or each word of the
    // sequential layout, between the header and the trailer.
    std::size_t at = length >= 4 && data[0] == 0xEB && data[2] == 0xBA ? 4 : 0;
    for (; at + 4 <= length && !IsT1Trailer(data + at); at += 4) {
        // In the pair layout only the 16-bit count half of each entry is tested, so an entry that
        // names a bin with count 0 is no count.
        if (data[at] != 0 || data[at + 1] != 0 || (sequential && (data[at + 2] != 0 || data[at + 3] != 0))) {
            m.counts = true;
            break;
        }
    }
    return m;
}

bool IsWholeT1Frame(const std::uint8_t* data, std::size_t length, std::size_t want, bool sequential) {
    if (length >= want) return true;
    // For example, a sequential frame of 1000 bins with header and trailer is 4008 bytes. That is
    // whole although 262152 were asked for.
    return sequential && length >= 4 && length % 4 == 0 && IsT1Trailer(data + length - 4);
}

CT1ChannelStatus::CT1ChannelStatus(std::int32_t device_, std::int32_t board_, std::int32_t channel_,
                                   std::uint32_t bins_)
    : device(device_), board(board_), channel(channel_), bins(bins_), histogram(bins_, 0) {}

bool AddPairFrame(CT1ChannelStatus& s, std::int32_t board, const std::uint8_t* data, std::size_t length) {
    // Nothing is touched before both checks pass, so a refused frame leaves the status unchanged.
    if (data == nullptr || length < 8 || s.bins < kT1PairEntries) return false;
    if (!IsT1FrameHeader(data, board, s.channel) || !IsT1Trailer(data + length - 4)) return false;
    // Entries stand between the header and the trailer.
    const std::size_t entries = std::min<std::size_t>(kT1PairEntries, (length - 8) / 4);
    std::uint64_t* h = s.histogram.data();
    const std::uint8_t* p = data + 4;
    std::uint32_t i = 0;
    for (; i < entries; ++i, p += 4) {
        const std::uint32_t count = (std::uint32_t(p[0]) << 8) | p[1];
        const std::uint32_t bin = (std::uint32_t(p[2]) << 8) | p[3];
        // The bin is a 16-bit value, below 65536, and the histogram has at least kT1MinBins bins,
        // so the index stays in range.
        h[bin] += count;
        if (h[i] != 0 && s.topBin < i) s.topBin = i;
    }
    for (; i < kT1PairEntries; ++i)
        if (h[i] != 0 && s.topBin < i) s.topBin = i;
    for (std::uint32_t j = 0; j < kT1PairEntries; ++j) {
        if (h[j] > s.peak) {
            s.peak = h[j];
            s.peakBin = static_cast<std::int32_t>(j);
        }
    }
    return true;
}

bool AddSequentialFrame(CT1ChannelStatus& s, std::int32_t resolutionCode, const std::uint8_t* data,
                        std::size_t length) {
    if (data == nullptr || length == 0) return false;
    const std::uint8_t* words = data;
    // Trailing bytes that do not make a whole word are ignored.
    std::size_t available = length / 4;
    if (length >= 4 && IsT1FrameHeader(data, s.board, s.channel)) {
        words += 4;
        --available;
    }
    // raw is made, or remade, only when a smoothing code needs it and its size is not s.bins.
    if ((resolutionCode == 0 || resolutionCode == 1) && s.raw.size() != s.bins) s.raw.assign(s.bins, 0);
    switch (resolutionCode) {
        case 0:
            AddSequential<0>(s, words, available);
            break;
        case 1:
            AddSequential<1>(s, words, available);
            break;
        default:
            AddSequential<2>(s, words, available);
            break;
    }
    return true;
}

}  // namespace plrn
