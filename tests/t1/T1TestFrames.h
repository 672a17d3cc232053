// Small T1 frames for the tests: header EB 9b BA c0, counts, trailer.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace t1test {

constexpr std::uint32_t kTrailer = 0xAAEEEEDDu;

inline void PutWord(std::vector<std::uint8_t>* out, std::uint32_t w) {
    out->push_back(static_cast<std::uint8_t>(w >> 24));
    out->push_back(static_cast<std::uint8_t>(w >> 16));
    out->push_back(static_cast<std::uint8_t>(w >> 8));
    out->push_back(static_cast<std::uint8_t>(w));
}

inline std::uint32_t Header(int board, int channel) {
    return 0xEB00BA00u | (std::uint32_t(0x90 + board) << 16) | std::uint32_t(16 * channel);
}

// A sequential frame: optional header, the counts, optional trailer.
inline std::vector<std::uint8_t> SeqFrame(const std::vector<std::uint32_t>& counts, bool header, bool trailer,
                                          int channel = 2, int board = 0) {
    std::vector<std::uint8_t> f;
    if (header) PutWord(&f, Header(board, channel));
    for (std::uint32_t c : counts) PutWord(&f, c);
    if (trailer) PutWord(&f, kTrailer);
    return f;
}

// Entry index -> (count, bin).
using PairEntries = std::map<std::uint32_t, std::pair<std::uint16_t, std::uint16_t>>;

// A pair frame of 65,536 entries: entry i adds 0 to bin i unless `entries`
// says otherwise.
inline std::vector<std::uint8_t> PairFrame(int board, int channel, const PairEntries& entries,
                                           bool trailer = true) {
    std::vector<std::uint8_t> f;
    PutWord(&f, Header(board, channel));
    for (std::uint32_t i = 0; i < 0x10000; ++i) {
        std::uint32_t count = 0, bin = i;
        auto it = entries.find(i);
        if (it != entries.end()) {
            count = it->second.first;
            bin = it->second.second;
        }
        PutWord(&f, (count << 16) | bin);
    }
    PutWord(&f, trailer ? kTrailer : 0u);
    return f;
}

}  // namespace t1test
