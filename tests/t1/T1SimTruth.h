// The emulator's T1 ground truth (--t1-truth-out records: board, channel,
// round, bins, then the counts; 32-bit little-endian each) and what a T1
// run that fetched those frames in that order must report, worked out from
// the rules: cumulative sums per channel; per channel the peak moves only to
// a strictly higher count (bins scanned upwards, so the first maximum wins);
// the overall peak moves only when a channel's peak passes it; the top bin
// is the highest non-empty bin.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace t1test {

struct TruthFrame {
    int board = 0;
    int channel = 0;
    std::uint64_t round = 0;
    std::vector<std::uint32_t> counts;
};

inline std::vector<TruthFrame> ReadTruth(const std::string& path) {
    std::vector<TruthFrame> frames;
    std::ifstream in(path, std::ios::binary);
    auto get = [&in](std::uint32_t* v) {
        std::uint8_t b[4];
        if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
        *v = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
             (std::uint32_t(b[3]) << 24);
        return true;
    };
    std::uint32_t board = 0, channel = 0, round = 0, bins = 0;
    while (get(&board) && get(&channel) && get(&round) && get(&bins)) {
        TruthFrame f;
        f.board = static_cast<int>(board);
        f.channel = static_cast<int>(channel);
        f.round = round;
        f.counts.resize(bins);
        for (std::uint32_t& c : f.counts)
            if (!get(&c)) return frames;
        frames.push_back(std::move(f));
    }
    return frames;
}

struct ExpectedRun {
    std::map<std::pair<int, int>, std::vector<std::uint64_t>> sums;  // (board, channel) -> histogram
    std::uint64_t peak = 0;
    std::uint32_t peakBin = 0;
    std::uint32_t topBin = 0;
    std::uint64_t rounds = 0;  // rounds of the first board seen
};

// Frames of plain sums (pair layout, or the sequential layout at a
// resolution code without smoothing), histograms of `bins` bins.
inline ExpectedRun ExpectedFromTruth(const std::vector<TruthFrame>& frames, std::size_t bins) {
    ExpectedRun e;
    std::map<std::pair<int, int>, std::pair<std::uint64_t, std::uint32_t>> peaks;
    for (const TruthFrame& f : frames) {
        auto& h = e.sums[{f.board, f.channel}];
        if (h.empty()) h.assign(bins, 0);
        auto& [peak, peakBin] = peaks[{f.board, f.channel}];
        for (std::size_t i = 0; i < f.counts.size() && i < bins; ++i) h[i] += f.counts[i];
        for (std::size_t i = 0; i < bins; ++i) {
            if (h[i] > peak) {
                peak = h[i];
                peakBin = static_cast<std::uint32_t>(i);
            }
            if (h[i] != 0 && e.topBin < i) e.topBin = static_cast<std::uint32_t>(i);
        }
        if (e.peak < peak) {
            e.peak = peak;
            e.peakBin = peakBin;
        }
        if (f.board == frames.front().board && f.channel == frames.front().channel) ++e.rounds;
    }
    return e;
}

// What a channel's histogram of the sequential layout holds after its last
// frame, from the cumulative counts `raw` (arrayBins entries) of frames of
// frameBins bins each. Code 0: bin k holds the mean of raw k-2 .. k+2, with
// shorter windows at the edges: bin 0 the mean of raw 0..2, bin 1 of raw
// 0..3, and when the frames fill the whole array, bin arrayBins-4 of raw
// arrayBins-6 .. arrayBins-3 and bin arrayBins-3 of raw arrayBins-5 ..
// arrayBins-3. Code 1: bin k the mean of raw k-1 .. k+1, bin 0 of raw 0..1,
// and when the frames fill the array, bin arrayBins-2 of raw arrayBins-3 ..
// arrayBins-2. A bin is smoothed once the bins its window reaches into have
// arrived: the last two bins of a frame (the last one at code 1) keep their
// plain sums, as do all bins at other codes. Truncating integer means.
inline std::vector<std::uint64_t> SmoothedHistogram(const std::vector<std::uint64_t>& raw,
                                                    std::size_t frameBins, int code) {
    const std::size_t n = std::min(frameBins, raw.size());
    const std::size_t last = raw.size() - 1;  // of the array
    auto sum = [&raw](std::size_t from, std::size_t to) {
        std::uint64_t s = 0;
        for (std::size_t i = from; i <= to; ++i) s += raw[i];
        return s;
    };
    std::vector<std::uint64_t> h = raw;
    if (code == 0) {
        if (n >= 3) h[0] = sum(0, 2) / 3;
        if (n >= 4) h[1] = sum(0, 3) / 4;
        for (std::size_t k = 2; k + 2 < n; ++k) {
            const std::size_t newest = k + 2;  // the bin whose arrival smooths bin k
            if (newest == last)
                h[k] = sum(k - 2, k) / 3;
            else if (newest == last - 1)
                h[k] = sum(k - 2, k + 1) / 4;
            else
                h[k] = sum(k - 2, k + 2) / 5;
        }
    } else if (code == 1) {
        if (n >= 2) h[0] = sum(0, 1) / 2;
        for (std::size_t k = 1; k + 1 < n; ++k)
            h[k] = k + 1 == last ? sum(k - 1, k) / 2 : sum(k - 1, k + 1) / 3;
    }
    return h;
}

}  // namespace t1test
