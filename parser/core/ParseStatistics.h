// Decoder state and statistics of one parse run, the word decoders of every
// stream kind, their record text and the statistics reports.
//
// A chunk is read as 32-bit words, most significant byte first; a trailing
// part of fewer than 4 bytes is ignored. All state lives here, so a stream
// cut at any word boundary (chunks, segment files) decodes as one piece.
//
// The decoders are split by stream kind: plain T2/T3 (PlainDecoder.cpp),
// VN48 package streams (PackageDecoder.cpp), T1 frames (T1Decoder.cpp) and
// ITTR streams (IttrDecoder.cpp); the statistics blocks and the reports are
// in StatisticsReport.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NumberText.h"
#include "StatisticsBlocks.h"
#include "TextSink.h"

namespace tagsift {

// What a decoder remembers from one word to the next: everything the record
// text of the following words depends on. It evolves the same whether or
// not record text is written, so a decode that only counts can hand it to a
// decode of the same words that writes their text.
struct DecoderState {
    // Sync overflow.
    int32_t lastOverflow = 0;
    int32_t previousOverflow = 0;
    uint64_t overflowWraps = 0;
    // Section text.
    int32_t digitState = 0;
    int32_t headerTextLength = 0;
    char headerText[64] = {};
    // Package stream.
    int32_t packageState = 0;
    int32_t previousPackageState = 0;
    uint64_t packageSerialWraps = 0;
    int32_t lastEventChannel = 0;
    // ITTR.
    int32_t ittrState = 16;
    uint32_t ittrHead = 0;
    IttrHeader ittrHeader;
    int32_t ittrExpected = 0;
    bool ittrRowOpen = false;  // a statistics row waits for its intensity words
    // T1.
    int32_t t1Board = 0;
    int32_t t1Channel = 0;
    uint32_t t1Bin = 0;
    int32_t t1FrameState = 0;  // 0 before any head, 1 inside a frame, 2 after its tail
    // Board of the last head word.
    int32_t board = 0;

    // Overflow wraps * 1024 + the last overflow value.
    uint64_t OverflowSerial() const { return overflowWraps * 1024 + static_cast<uint32_t>(lastOverflow); }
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
    // Console lines of the decoders; off for a decode of words whose
    // statistics are counted elsewhere.
    bool writeConsole = true;

    // Resets every decoder state and statistic (start of a run).
    void ResetForRun();
    // Clears the statistics blocks and keeps the decoder state.
    void ClearStatistics();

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
    // Header (listing the channels whose highest bin is above 0) and one
    // block per channel with a count above zero.
    void FormatT1Histogram(TextSink& sink, uint32_t resolution, const char* deviceName) const;

    // Report text ("\n" line ends) for the data type code 1..5; empty else.
    void FormatReport(std::string& out, int32_t dataType) const;
    void FormatT1Report(std::string& out) const;
    // Counts worth a console line at the end of a run that the report has
    // no line for (words without class, texts not listed); one text per line.
    std::vector<std::string> RunNotes(int32_t dataType) const;

    // Calls f(record) for every record of the T1 table, board by board and
    // channel by channel in ascending order.
    template <class F>
    void ForEachT1Record(F f) const {
        for (const auto& r : m_t1Table) {
            if (r) f(*r);
        }
    }

    const DecoderState& State() const { return m_state; }
    void SetState(const DecoderState& state) { m_state = state; }
    const T1Statistics& T1() const { return m_t1; }
    const TttrStatistics& Tttr() const { return m_tttr; }
    const IttrStatistics& Ittr() const { return m_ittr; }
    // Channel record of the T1 table, null until its first frame.
    const T1ChannelStatus* T1Channel(int board, int channel) const;
    uint64_t PackageSerialWraps() const { return m_state.packageSerialWraps; }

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
    // Sync-overflow word of value v (plain and package streams).
    void SyncOverflow(int32_t v);
    // Section chain; returns the kind (7..16).
    int SectionWord(uint32_t w, bool start);
    // Section word w of a plain stream; writes the section text once complete.
    void SectionRecord(uint32_t w, TextSink& sink, bool write);
    void IttrHeaderWord(uint32_t w);
    void FormatIttrHeader(TextSink& sink) const;
    void CloseIttrRow(TextSink& sink, bool write);
    T1ChannelStatus& T1Record(int board, int channel);
    void T1Count(uint32_t count, uint32_t bin);

    DecoderState m_state;
    std::array<std::unique_ptr<T1ChannelStatus>, kBoards * kT1Channels> m_t1Table;
    T1Statistics m_t1;
    TttrStatistics m_tttr;
    IttrStatistics m_ittr;
};

}  // namespace tagsift
