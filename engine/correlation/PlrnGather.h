// The first look of a correlator group at a block: the word indexes of its
// time-base records and of the events of the group's channels, in word order.
// Every group reads every word of every block, so this is done with vector
// instructions where the processor has them.
#pragma once

#include <cstdint>
#include <vector>

namespace plrncrtn {

// Room `out` needs past the indexes of a block's words (a vector store may
// write that many entries past the last index kept).
constexpr std::uint32_t kGatherSlack = 32;

// Writes to `out` the index of every word of `data` (n big-endian words,
// n <= 65536) that is a time-base record (first byte 0xFE) or an event
// (bit 31 clear) whose channel ((word >> 25) & 63) is in `channels`; answers
// how many. `out` holds n + kGatherSlack entries.
using GatherFn = std::uint32_t (*)(const std::uint8_t* data, std::uint32_t n, std::uint64_t channels,
                                   std::uint16_t* out);

// The fastest way this processor has.
GatherFn Gather();

// Every way this processor has, named (for tests and benchmarks).
struct GatherWay {
    const char* name;
    GatherFn fn;
};
std::vector<GatherWay> GatherWays();

}  // namespace plrncrtn
