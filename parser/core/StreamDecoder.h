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

class TextPipeline;

class StreamDecoder {
public:
    StreamDecoder(ParseStatistics& statistics, TextSink& sink) : m_statistics(statistics), m_sink(sink) {}
    // Resets the statistics for a new stream.
    void Begin(const DecodeOptions& options);
    // True when the stream's record text comes piece by piece (T2, T3 and
    // ITTR streams with text wanted): a pipeline can format it.
    bool TextPerPiece() const;
    // From the first piece on, a running pipeline formats and writes the
    // record text when TextPerPiece(); the sink then takes none.
    void SetPipeline(TextPipeline* pipeline);
    const DecodeOptions& Options() const { return m_options; }
    // Decodes one piece; returns the text bytes it wrote to the sink.
    uint64_t Decode(const uint8_t* data, size_t length);
    // Writes the closing text; with a pipeline, also waits until all its
    // text is written. Returns the text bytes not yet returned by Decode.
    uint64_t End();
    // Report text with "\n" line ends.
    std::string Report() const;
    // Console lines of the stream's end (ParseStatistics::RunNotes).
    std::vector<std::string> Notes() const;

private:
    // Header of the parsed text (T2, T3) before the first piece.
    void WriteHeader(TextSink& sink) const;
    // Hands text written into a sink by write to the pipeline.
    template <class F>
    void SubmitText(F write);

    ParseStatistics& m_statistics;
    TextSink& m_sink;
    DecodeOptions m_options;
    TextPipeline* m_pipeline = nullptr;
    bool m_started = false;
};

}  // namespace tagsift
