#include "StreamDecoder.h"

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
    m_statistics.ResetForRun();
    m_statistics.writeRecords = options.writeRecords;
    m_statistics.writeOverflow = options.writeOverflow;
}

void DecodeWords(ParseStatistics& statistics, const DecodeOptions& o, const uint8_t* data, size_t length,
                 TextSink& sink) {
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

uint64_t StreamDecoder::Decode(const uint8_t* data, size_t length) {
    const uint64_t before = m_sink.Produced();
    const DecodeOptions& o = m_options;
    if (!m_started) {
        m_started = true;
        if (o.writeRecords && o.dataType == 2)
            m_statistics.FormatT2Header(m_sink, o.resolution, DeviceTypeName(o.device));
        if (o.writeRecords && o.dataType == 3)
            m_statistics.FormatT3Header(m_sink, o.resolution, DeviceTypeName(o.device));
    }
    DecodeWords(m_statistics, o, data, length, m_sink);
    return m_sink.Produced() - before;
}

uint64_t StreamDecoder::End() {
    const uint64_t before = m_sink.Produced();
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
