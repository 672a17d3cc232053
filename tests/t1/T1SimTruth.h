// The emulator's T1 ground truth (--t1-truth-out records: board, channel,
// round, bins, then the counts; 32-bit little-endian each) and what a T1
// run that fetched those frames in that order must report, worked out from
// the rules: cumulative sums per channel; per channel the peak moves only to
// a strictly higher count (bins scanned upwards, so the first maximum wins);
// the overall peak moves only when a channel's peak passes it; the top bin
// is the highest non-empty bin.
#pragma once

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

}  // namespace t1test
