// The marks of the instrument's data streams, for the links that receive
// them and the tasks that store and decode them. Each mark is four bytes in
// stream order; the data words read them big-endian, the Ethernet link's
// datagram scan little-endian (both readings follow from the bytes).
#pragma once

#include <cstdint>

#include "PlrnRegisters.h"

namespace plrn::stream {

// The end of a T2, T3 or ITTR stream.
constexpr std::uint8_t kEndOfDataBytes[4] = {0xEE, 0xEE, 0xDD, 0xDD};
// The mark that frames a command reply or a stream head in a datagram.
constexpr std::uint8_t kFrameMarkBytes[4] = {0xAA, 0xAA, 0xBB, 0xBB};
// The end of a T1 histogram frame.
constexpr std::uint8_t kT1TrailerBytes[4] = {0xAA, 0xEE, 0xEE, 0xDD};

constexpr std::uint32_t BigEndianWord(const std::uint8_t (&b)[4]) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}
constexpr std::uint32_t LittleEndianWord(const std::uint8_t (&b)[4]) {
    return (std::uint32_t(b[3]) << 24) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) |
           std::uint32_t(b[0]);
}

// The end word as a data word.
constexpr std::uint32_t kEndOfData = BigEndianWord(kEndOfDataBytes);
// The instrument's storage ran over: the identifier of the TTTR overflow
// register, a value word follows.
constexpr std::uint32_t kStorageOverflowMark = regid::kTttrOverflow;
// The head word of a stream block is the command that starts the mode
// (board 0; a board adds to byte 1).
constexpr std::uint32_t kT2HeadWord = regid::kT2Start;
constexpr std::uint32_t kT3HeadWord = regid::kT3Start;
constexpr std::uint32_t kIttrTHeadWord = regid::kIttrTStart;
constexpr std::uint32_t kIttrMHeadWord = regid::kIttrMStart;

static_assert(kEndOfData == 0xEEEEDDDDU && LittleEndianWord(kEndOfDataBytes) == 0xDDDDEEEEU);

}  // namespace plrn::stream
