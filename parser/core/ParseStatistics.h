// Decoder state and statistics of one parse run, the word decoders of every
// stream kind, their record text and the statistics reports.
//
// A chunk is read as 32-bit words, most significant byte first; a trailing
// part of fewer than 4 bytes is ignored. All state lives here, so a stream
// cut at any word boundary (chunks, segment files) decodes as one piece.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TextSink.h"

namespace tagsift {

// Decimal digits of v at p, no sign, no terminator; returns the count.
// p must have room for 24 bytes: the digits may be stored in wider pieces.
size_t AppendInt32(char* p, uint32_t v);
size_t AppendUInt64(char* p, uint64_t v);
// Lower-case hexadecimal, no leading zeros.
size_t AppendHex(char* p, uint64_t v);
// Signed decimal.
size_t AppendSigned(char* p, int64_t v);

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
    uint64_t outsideWords = 0;  // words before the first head, non-zero words after a trailer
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

struct IttrStatistics {
    int32_t version = 0;
    int32_t statisticsNumber = 0;
    int32_t period = 0;
    uint32_t maskLow = 0;
    uint32_t maskHigh = 0;
    int32_t zeroUpdate = 0;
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

// Layout of T1 frame entries.
enum class T1Layout {
    kPairs,       // 16-bit count, 16-bit bin (RQ50X0, VN3820)
    kSequential,  // one 32-bit count per bin, from bin 0 (VN48)
};

class ParseStatistics {
public:
    ParseStatistics();
    ~ParseStatistics();
    ParseStatistics(const ParseStatistics&) = delete;
    ParseStatistics& operator=(const ParseStatistics&) = delete;

    // Output switches of the run.
    bool writeRecords = false;   // "Generate Parsed File"
    bool writeOverflow = false;  // "Output Overflow"

    // Resets every decoder state and statistic (start of a run).
    void ResetForRun();

    // Plain T2/T3 streams (RQ50X0, VN3820). Return the text bytes written.
    uint64_t WriteT2Records(const uint8_t* data, size_t length, TextSink& sink, uint32_t resolution);
    uint64_t WriteT3Records(const uint8_t* data, size_t length, TextSink& sink, uint32_t resolution);
    // VN48 package streams.
    uint64_t WritePackageT2Records(const uint8_t* data, size_t length, TextSink& sink, uint32_t resolution,
                                   bool packetInfo);
    uint64_t WritePackageT3Records(const uint8_t* data, size_t length, TextSink& sink, uint32_t resolution,
                                   bool packetInfo);
    // T1 frames: accumulates, writes nothing.
    void ParseT1Chunk(const uint8_t* data, size_t length, T1Layout layout);
    // ITTR_T / ITTR_M streams.
    uint64_t ParseIttrChunk(const uint8_t* data, size_t length, TextSink& sink);
    // Ends a text row left open at the end of the stream (ITTR).
    void FinishRecords(TextSink& sink);

    // Headers of the parsed text.
    void FormatT2Header(TextSink& sink, uint32_t resolution, const char* deviceName) const;
    void FormatT3Header(TextSink& sink, uint32_t resolution, const char* deviceName) const;
    void FormatT1Header(TextSink& sink, uint32_t resolution, const char* deviceName) const;
    // Header and one block per channel that received count words.
    void FormatT1Histogram(TextSink& sink, uint32_t resolution, const char* deviceName) const;

    // Report text ("\n" line ends) for the data type code 1..5; empty else.
    void FormatReport(std::string& out, int32_t dataType) const;
    void FormatT1Report(std::string& out) const;

    const T1Statistics& T1() const { return m_t1; }
    const TttrStatistics& Tttr() const { return m_tttr; }
    const IttrStatistics& Ittr() const { return m_ittr; }
    // Channel record of the T1 table, null until its first frame.
    const T1ChannelStatus* T1Channel(int board, int channel) const;
    uint64_t OverflowWraps() const { return m_overflowWraps; }
    int32_t LastOverflow() const { return m_lastOverflow; }
    uint64_t PackageSerialWraps() const { return m_packageSerialWraps; }

private:
    template <bool kT3>
    uint64_t RunPlain(const uint8_t* data, size_t length, TextSink& sink, uint64_t resolution);
    template <bool kT3, bool kWrite>
    uint64_t RunPlainWords(const uint8_t* data, size_t words, TextSink& sink, uint64_t resolution);
    template <bool kT3>
    uint64_t RunPackage(const uint8_t* data, size_t length, TextSink& sink, uint64_t resolution,
                        bool packetInfo);
    template <bool kT3, bool kWrite>
    uint64_t RunPackageWords(const uint8_t* data, size_t length, TextSink& sink, uint64_t resolution,
                             bool packetInfo);
    template <bool kT3>
    void DecodePackageWord(uint32_t w, TextSink& sink, bool packetInfo, uint32_t headWord, bool write);
    // Overflow value v: keeps the last one and counts the wraps.
    void AdvanceOverflow(int32_t v);
    // Overflow wraps * 1024 + the last overflow value.
    uint64_t OverflowSerial() const { return m_overflowWraps * 1024 + static_cast<uint32_t>(m_lastOverflow); }
    // Sync-overflow word of value v (plain and package streams).
    void SyncOverflow(int32_t v);
    // Section chain; returns the kind (7..16).
    int SectionWord(uint32_t w, bool start);
    // Section word w of a plain stream; writes the section text once complete.
    void SectionRecord(uint32_t w, TextSink& sink, bool write);
    void FormatIttrHeader(TextSink& sink) const;
    void IttrLine(TextSink& sink, const char* text, size_t n);
    T1ChannelStatus& T1Record(int board, int channel);
    void T1Count(uint32_t count, uint32_t bin);

    // Sync overflow.
    int32_t m_lastOverflow = 0;
    int32_t m_previousOverflow = 0;
    uint64_t m_overflowWraps = 0;
    // Section text.
    int32_t m_digitState = 0;
    char m_headerText[64] = {};
    int32_t m_headerTextLength = 0;
    // Package stream.
    int32_t m_packageState = 0;
    int32_t m_previousPackageState = 0;
    uint64_t m_packageSerialWraps = 0;
    int32_t m_lastEventChannel = 0;
    // ITTR.
    int32_t m_ittrState = 16;
    uint32_t m_ittrHead = 0;
    int32_t m_ittrVersion = 0;
    int32_t m_ittrNumber = 0;
    int32_t m_ittrPeriod = 0;
    uint32_t m_ittrMaskLow = 0;
    uint32_t m_ittrMaskHigh = 0;
    int32_t m_ittrZeroUpdate = 0;
    int32_t m_ittrExpected = 0;
    bool m_ittrRowOpen = false;
    // T1.
    std::array<std::unique_ptr<T1ChannelStatus>, kBoards * kT1Channels> m_t1Table;
    int32_t m_t1Board = 0;
    int32_t m_t1Channel = 0;
    uint32_t m_t1Bin = 0;
    int32_t m_t1FrameState = 0;  // 0 before any head, 1 inside a frame, 2 after its tail
    // Common.
    int32_t m_board = 0;

    T1Statistics m_t1;
    TttrStatistics m_tttr;
    IttrStatistics m_ittr;
};

}  // namespace tagsift
