// One decode pass over a stream given in pieces: picks the decoder for the
// data type and device family, writes the header of the parsed text before
// the first piece and the closing text (T1 histogram) at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ParseStatistics.h"
#include "TextSink.h"

namespace tagsift {

// Family name printed in the parsed files: 1, 4 and 8 give "RQ50X0", 64
// "VN3820", 3 "VN2C48", anything else "Unknown Type".
const char* DeviceTypeName(int32_t device);

struct DecodeOptions {
    int32_t dataType = -1;     // 1 T1, 2 T2, 3 T3, 4 ITTR_T, 5 ITTR_M
    int32_t device = -1;       // 1/4/8 RQ50X0, 64 VN3820, 3 VN48 package stream
    uint32_t resolution = 1;   // ps
    bool writeRecords = true;  // parsed text wanted
    bool writeOverflow = false;
    bool packetInfo = false;
};

// Runs the decoder of the data type and family over one piece of a stream.
void DecodeWords(ParseStatistics& statistics, const DecodeOptions& options, const uint8_t* data,
                 size_t length, TextSink& sink);

class StreamDecoder {
public:
    StreamDecoder(ParseStatistics& statistics, TextSink& sink) : m_statistics(statistics), m_sink(sink) {}
    // Resets the statistics for a new stream.
    void Begin(const DecodeOptions& options);
    // Decodes one piece; returns the text bytes it produced.
    uint64_t Decode(const uint8_t* data, size_t length);
    // Writes the closing text; returns its bytes.
    uint64_t End();
    // Report text with "\n" line ends.
    std::string Report() const;
    // Console lines of the stream's end (ParseStatistics::RunNotes).
    std::vector<std::string> Notes() const;

private:
    ParseStatistics& m_statistics;
    TextSink& m_sink;
    DecodeOptions m_options;
    bool m_started = false;
};

}  // namespace tagsift
