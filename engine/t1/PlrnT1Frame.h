// T1 histogram frames and the cumulative histogram of one channel.
//
// A frame answers the request EB 9b BA c0 (board b, c0 = 16 x channel) and
// starts with that word as its header; it ends with the trailer AA EE EE DD.
// Between them, in one of two layouts:
//  - pairs (every model but the VN48 family): 65,536 entries of a 16-bit
//    big-endian count followed by the 16-bit big-endian bin it adds to;
//  - sequential (VN48): one 32-bit big-endian count per bin, bin i in word i,
//    as many words as the instrument's T1 bin count. At resolution codes 0
//    and 1 the histogram is smoothed while the counts are added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PlrnStreamWords.h"

namespace plrn {

// The histogram array never holds fewer bins than this.
constexpr std::uint32_t kT1MinBins = 0x10000;
// Entries of a pair-layout frame.
constexpr std::uint32_t kT1PairEntries = 0x10000;

// Bytes a frame request asks for: bins x 4 + 8.
constexpr std::size_t T1FrameBytes(std::uint32_t bins) { return std::size_t(bins) * 4 + 8; }

// True when the four bytes at p are the frame trailer.
inline bool IsT1Trailer(const std::uint8_t* p) { return std::memcmp(p, stream::kT1TrailerBytes, 4) == 0; }

// True when the four bytes at p are the header of board `board`, channel
// `channel`: EB, 0x90 + board, BA, 16 x channel.
bool IsT1FrameHeader(const std::uint8_t* p, std::int32_t board, std::int32_t channel);

// Over USB a frame shares the input with the replies of register reads. A
// reply that came after its exchange had given up (8 bytes: the read form of
// its register, EB 9b B0 xx, then the value) stands before the next frame.
// The bytes of such whole replies at the start of `data` (`length` bytes).
std::size_t LeadingReplyBytes(const std::uint8_t* data, std::size_t length);

// True when the `length` bytes at `data` are the whole answer to a request
// for `want` bytes: all of them, or, in the sequential layout (a frame of
// fewer bins than asked for ends early), whole words that end with the
// trailer. Bytes short of that are a frame still coming.
bool IsWholeT1Frame(const std::uint8_t* data, std::size_t length, std::size_t want, bool sequential);

// What tells one round's frame of a channel from another round's: a
// fingerprint of all its bytes, and whether it holds any count (a frame of
// no counts looks the same in every round that counted nothing).
struct T1FrameMark {
    std::uint64_t hash = 0;
    bool counts = false;
};
T1FrameMark MarkT1Frame(const std::uint8_t* data, std::size_t length, bool sequential);

// One channel slot's accumulation over the rounds of a T1 run.
struct CT1ChannelStatus {
    // bins: the histogram length (callers pass at least kT1MinBins). The raw
    // array is only needed by the sequential layout; it is made on first use.
    CT1ChannelStatus(std::int32_t device, std::int32_t board, std::int32_t channel, std::uint32_t bins);

    std::int32_t device;
    std::int32_t board;
    std::int32_t channel;
    std::int32_t peakBin = 0;              // bin of the channel's highest count
    std::uint32_t topBin = 0;              // highest bin with a non-zero count
    std::uint64_t peak = 0;                // the channel's highest count
    bool enabled = false;                  // the channel took part in the run
    std::uint32_t bins;                    // length of both arrays
    std::vector<std::uint64_t> histogram;  // cumulative (smoothed at codes 0 and 1)
    std::vector<std::uint64_t> raw;        // cumulative unsmoothed (sequential layout only)
};

// Adds a pair-layout frame of `length` bytes. Refused (false, nothing
// changed) unless it starts with the header of (board, s.channel) and its
// last word is the trailer. Entries are read up to the trailer, at most
// 65,536; the top bin and the peak are then updated over the first 65,536
// bins (the first maximum wins).
bool AddPairFrame(CT1ChannelStatus& s, std::int32_t board, const std::uint8_t* data, std::size_t length);

// Adds a sequential-layout frame. A leading header word of (s.board,
// s.channel) is skipped; counts run until the trailer or s.bins words (a
// word past `length` counts 0). Resolution code 0 smooths over five bins,
// code 1 over three, any other code keeps plain sums. Refused only when
// there is no data.
bool AddSequentialFrame(CT1ChannelStatus& s, std::int32_t resolutionCode, const std::uint8_t* data,
                        std::size_t length);

}  // namespace plrn
