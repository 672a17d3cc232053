// The text file of a T1 run (file mode 2), written once when the run ends:
//
//   Device Type: <name>
//   Firmware Version: <board 0>
//   Data For Channels:
//   	brd A : CH1 CH3 ...            one line per board with enabled channels
//   Start Freqency Division: <n>
//   Window Resolution: <2^code>ps
//   Mask Window: <register value> ns
//   Start Threshold: <mV>mV
//   Stop Threshold: <mV>mV
//   (two empty lines)
//   MAX(For All Channels) @<ps> ps on CHANNEL:CH<n>
//   (empty line)
// then for every enabled channel "The histogram from brd A CH<n>:" (VN48:
// "The histogram from CH<n>:"), one "<ps>\t<count>" row per bin and two
// line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "t1/PlrnT1Histograms.h"

namespace plrn {

struct T1TextSource {
    std::string deviceName;
    std::string firmware;  // board 0
    std::int32_t boardCount = 0;
    std::int32_t slots = 8;           // channel slots per board
    std::uint64_t channelMask = 0;    // T1 enables: board b from bit b x slots
    std::int32_t startFreqDiv = 0;    // board 0
    std::int32_t timeWindowRes = 0;   // board 0's code: "Window Resolution" is 2^code ps
    std::int32_t blockedWindow = 0;   // board 0, as the register holds it
    std::int32_t startThreshold = 0;  // board 0, register code
    std::int32_t stopThreshold = 0;   // board 0 channel 0, register code
    std::int32_t binCode = 0;         // bin width 2^code ps of the rows and the MAX line
    std::uint32_t rows = 0x10000;     // rows per channel section
};

// The header and the MAX line.
std::string T1TextHeader(const T1TextSource& source, const CT1Histograms& histograms);
// One channel's section.
std::string T1TextSection(const T1TextSource& source, const CT1ChannelStatus& status, bool sequential);

// Writes the header and the MAX line in one write, then one write per
// enabled channel's section. Stops at the first failed write (what was
// written stays). *bytes gets the bytes written.
bool WriteT1Text(const T1TextSource& source, const CT1Histograms& histograms,
                 const std::function<bool(const char*, std::size_t)>& write, std::uint64_t* bytes);

}  // namespace plrn
