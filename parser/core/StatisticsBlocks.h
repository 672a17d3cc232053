// Statistics blocks of a parse run: what the decoders count and check, and
// what the reports print.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tagsift {

inline constexpr int kBoards = 16;      // board nibble of head words
inline constexpr int kChannels = 64;    // channel field of event words
inline constexpr int kT1Channels = 16;  // channel nibble of T1 frame heads
inline constexpr uint32_t kT1MaxBins = 0x100000;
// Error texts kept per list; further ones are only counted.
inline constexpr size_t kMaxErrorTexts = 100000;
// Storage serial values kept for the report; further ones are only counted.
inline constexpr size_t kMaxStorageSerials = 1000000;

// A list of error texts with a bounded number of kept entries.
struct ErrorList {
    std::vector<std::string> texts;
    uint64_t dropped = 0;
    void Add(std::string text);
    bool Empty() const { return texts.empty() && dropped == 0; }
    void Clear() {
        texts.clear();
        dropped = 0;
    }
};

// Board x channel table of 64-bit counts; a cell exists once counted.
struct ChannelTable {
    std::array<std::array<uint64_t, kChannels>, kBoards> counts{};
    void Clear() { counts = {}; }
    // "board\tchannel\tcount\n" for every counted cell in ascending order.
    void Format(std::string& out) const;
};

struct T1ChannelStatus {
    int32_t board = 0;
    int32_t channel = 0;
    int32_t peakBin = 0;
    uint64_t peakCount = 0;
    std::vector<uint64_t> bins;  // grows on demand up to kT1MaxBins
    int32_t highestBin = 0;      // highest bin that received a count word
    // Per-run statistics of the channel.
    uint64_t countWords = 0;  // count words read (also beyond the table)
    int32_t statPeakBin = 0;  // first bin whose total reached the peak
    uint64_t statPeakCount = 0;
    bool statPeakSet = false;
};

struct T1Statistics {
    uint64_t headCount = 0;
    uint64_t tailCount = 0;
    uint64_t outsideWords = 0;  // words before the first frame head
    void Clear() { *this = T1Statistics{}; }
};

struct TttrStatistics {
    ChannelTable events;
    uint64_t syncOverflowCount = 0;
    int32_t previousSync = 0;
    ErrorList syncErrors;
    std::vector<uint32_t> storageSerials;
    uint64_t storageOverflowCount = 0;
    std::array<uint64_t, 16> markers{};
    uint64_t packageHeadCount = 0;
    uint64_t packageTailCount = 0;
    uint64_t dataHeadCount = 0;
    uint64_t dataTailCount = 0;
    int32_t previousPackageSerial = -1;
    uint64_t packageOverflowCount = 0;
    ErrorList packageSerialErrors;
    int64_t expectedPackageLength = 0;
    int64_t wordCounter = 0;
    int32_t plainStream = 0;
    ErrorList errors;
    uint64_t noClassWords = 0;  // words that carry no record

    void Clear() { *this = TttrStatistics{}; }
    void CountChannelEvent(int board, int channel) {
        ++events.counts[board & (kBoards - 1)][channel & (kChannels - 1)];
        ++wordCounter;
    }
    void CheckSyncPulseSeq(int32_t value);
    void CheckPackageSerial(int32_t length, int32_t serial);
    void CheckPackageLength();
    void CountMarker(uint32_t bits) {
        ++markers[bits & 15];
        ++wordCounter;
    }
    void FormatTttrReport(std::string& out) const;
};

// Values of the header words of an ITTR stream.
struct IttrHeader {
    int32_t version = 0;           // word 1, bits 31..24
    int32_t statisticsNumber = 0;  // word 1, bits 23..0
    int32_t period = 0;            // word 2, in us; 0: set by markers
    uint32_t maskLow = 0;          // word 3: channels 0..31
    uint32_t maskHigh = 0;         // word 4: channels 32..63
    int32_t zeroUpdate = 0;        // word 5
    uint64_t Mask() const { return (static_cast<uint64_t>(maskHigh) << 32) | maskLow; }
};

struct IttrStatistics {
    IttrHeader header;  // of the last head word
    ChannelTable intensity;
    int32_t previousStatisticsSerial = 0;
    int32_t currentBoard = 0;
    int32_t currentChannel = 0;
    uint64_t calculatedOverflowCount = 0;
    uint32_t previousOverflowValue = 0;
    uint64_t overflowWrapCount = 0;
    uint64_t overflowWordCount = 0;
    uint64_t packageHeadCount = 0;
    uint64_t packageTailCount = 0;
    int32_t previousPackageSerial = -1;
    uint64_t packageSerialWrapCount = 0;
    ErrorList errors;
    uint64_t noClassWords = 0;

    void Clear() { *this = IttrStatistics{}; }
    void CheckStatisticsLead(int32_t board, int32_t channel, int32_t serial);
    void CheckStatisticsOverflow(uint32_t value);
    void CheckIttrPackageSerial(int32_t serial);
    void CountIttrChannelEvent() {
        ++intensity.counts[currentBoard & (kBoards - 1)][currentChannel & (kChannels - 1)];
    }
    void FormatIttrReport(std::string& out) const;
};

}  // namespace tagsift
