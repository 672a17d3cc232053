/*
 * Runs one decode pass over a stream that arrives in pieces. Begin stores the options and resets
 * the statistics; it also drops any pipeline, so it must come before SetPipeline. Decode is then
 * called once per piece and End once, after which Report and Notes read the statistics. Without a
 * pipeline, the record text goes to the shared sink and each call returns the bytes it added. With
 * a pipeline, the pipeline formats and writes the text while this decoder only counts.
 */
#include "StreamDecoder.h"

#include "TextPipeline.h"

namespace tagsift {

const char* DeviceTypeName(int32_t device) {
    switch (device) {
        case 1:
        case 4:
        case 8:
            return "RQ50X0";
        case 64:
            return "VN3820";
        case 3:
            return "VN2C48";
        default:
            return "Unknown Type";
    }
}

void StreamDecoder::Begin(const DecodeOptions& options) {
    m_options = options;
    m_started = false;
    m_pipeline = nullptr;
    m_statistics.ResetForRun();
    m_statistics.writeRecords = options.writeRecords;
    m_statistics.writeOverflow = options.writeOverflow;
}

bool StreamDecoder::TextPerPiece() const {
    const int32_t type = m_options.dataType;
    // Only types 2 to 5 write record text piece by piece; T1's text is a histogram written at End.
    return m_options.writeRecords && type >= 2 && type <= 5;
}

void StreamDecoder::SetPipeline(TextPipeline* pipeline) {
    // When the pipeline isn't running, or the stream has no per-piece text, the sink path stays in
    // use.
    m_pipeline = pipeline != nullptr && pipeline->Running() && TextPerPiece() ? pipeline : nullptr;
}

void DecodeWords(ParseStatistics& statistics, const DecodeOptions& o, const uint8_t* data, size_t length,
                 TextSink& sink) {
    // Device 3 streams are packaged; this selects sequential T1 words and the package variants of
    // the T2 and T3 writers.
    const bool package = o.device == 3;
    const bool t3 = o.dataType == 3;
    switch (o.dataType) {
        case 1:
            statistics.ParseT1Chunk(data, length, package ? T1Layout::kSequential : T1Layout::kPairs);
            break;
        case 2:
        case 3:
            if (package) {
                auto writer =
                    t3 ? &ParseStatistics::WritePackageT3Records : &ParseStatistics::WritePackageT2Records;
                (statistics.*writer)(data, length, sink, o.resolution, o.packetInfo);
            } else {
                auto writer = t3 ? &ParseStatistics::WriteT3Records : &ParseStatistics::WriteT2Records;
                (statistics.*writer)(data, length, sink, o.resolution);
            }
            break;
        case 4:
        case 5:
            statistics.ParseIttrChunk(data, length, sink);
            break;
        default:
            break;
    }
}

void StreamDecoder::WriteHeader(TextSink& sink) const {
    const DecodeOptions& o = m_options;
    // Only T2 and T3 have a header; T1 and ITTR text begin without one.
    if (o.writeRecords && o.dataType == 2)
        m_statistics.FormatT2Header(sink, o.resolution, DeviceTypeName(o.device));
    if (o.writeRecords && o.dataType == 3)
        m_statistics.FormatT3Header(sink, o.resolution, DeviceTypeName(o.device));
}

template <class F>
void StreamDecoder::SubmitText(F write) {
    StringTextOutput out;
    TextSink sink(TextSink::kMaxReserve);
    sink.Attach(&out);
    write(sink);
    // Flush moves everything still buffered into out.text before the handover; empty text is not
    // submitted.
    sink.Flush();
    if (!out.text.empty()) m_pipeline->SubmitText(std::move(out.text));
}

uint64_t StreamDecoder::Decode(const uint8_t* data, size_t length) {
    if (m_pipeline != nullptr) {
        if (!m_started) {
            m_started = true;
            SubmitText([this](TextSink& sink) { WriteHeader(sink); });
        }
        // The pipeline writes the text; here the words are only counted.
        m_pipeline->SubmitWords(data, length, m_statistics.State());
        // SubmitWords got the state from before this piece is decoded. Record writing is then
        // switched off so the decode only counts, and set back to true because a pipeline is used
        // only when writeRecords is on.
        m_statistics.writeRecords = false;
        DecodeWords(m_statistics, m_options, data, length, m_sink);
        m_statistics.writeRecords = true;
        return 0;
    }
    const uint64_t before = m_sink.Produced();
    if (!m_started) {
        m_started = true;
        WriteHeader(m_sink);
    }
    DecodeWords(m_statistics, m_options, data, length, m_sink);
    return m_sink.Produced() - before;
}

uint64_t StreamDecoder::End() {
    if (m_pipeline != nullptr) {
        SubmitText([this](TextSink& sink) { m_statistics.FinishRecords(sink); });
        m_pipeline->Finish();
        // Written covers all the text the pipeline wrote, since Decode returned 0 on this path.
        return m_pipeline->Written();
    }
    const uint64_t before = m_sink.Produced();
    // With no text wanted, nothing closing is written; only T1 adds its histogram before
    // FinishRecords.
    if (m_options.writeRecords) {
        if (m_options.dataType == 1) {
            m_statistics.FormatT1Histogram(m_sink, m_options.resolution, DeviceTypeName(m_options.device));
        }
        m_statistics.FinishRecords(m_sink);
    }
    return m_sink.Produced() - before;
}

std::string StreamDecoder::Report() const {
    std::string out;
    m_statistics.FormatReport(out, m_options.dataType);
    return out;
}

std::vector<std::string> StreamDecoder::Notes() const { return m_statistics.RunNotes(m_options.dataType); }

}  // namespace tagsift
