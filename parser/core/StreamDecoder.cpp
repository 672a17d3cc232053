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

uint64_t StreamDecoder::Decode(const uint8_t* data, size_t length) {
    const uint64_t before = m_sink.Produced();
    const DecodeOptions& o = m_options;
    const bool package = o.device == 3;
    if (!m_started) {
        m_started = true;
        if (o.writeRecords && o.dataType == 2)
            m_statistics.FormatT2Header(m_sink, o.resolution, DeviceTypeName(o.device));
        if (o.writeRecords && o.dataType == 3)
            m_statistics.FormatT3Header(m_sink, o.resolution, DeviceTypeName(o.device));
    }
    switch (o.dataType) {
        case 1:
            m_statistics.ParseT1Chunk(data, length, package ? T1Layout::kSequential : T1Layout::kPairs);
            break;
        case 2:
            if (package) {
                m_statistics.WritePackageT2Records(data, length, m_sink, o.resolution, o.packetInfo);
            } else {
                m_statistics.WriteT2Records(data, length, m_sink, o.resolution);
            }
            break;
        case 3:
            if (package) {
                m_statistics.WritePackageT3Records(data, length, m_sink, o.resolution, o.packetInfo);
            } else {
                m_statistics.WriteT3Records(data, length, m_sink, o.resolution);
            }
            break;
        case 4:
        case 5:
            m_statistics.ParseIttrChunk(data, length, m_sink);
            break;
        default:
            break;
    }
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

}  // namespace tagsift
