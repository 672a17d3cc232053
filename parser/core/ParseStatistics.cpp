/*
 * Reset and overflow tracking of the parse statistics, and the choice of report text by data type.
 */
#include "ParseStatistics.h"

namespace tagsift {

ParseStatistics::ParseStatistics() = default;
ParseStatistics::~ParseStatistics() = default;

void ParseStatistics::ResetForRun() {
    m_state = DecoderState{};
    // Frees every T1 channel record, so the table starts empty.
    for (auto& r : m_t1Table) r.reset();
    ClearStatistics();
}

void ParseStatistics::ClearStatistics() {
    m_t1.Clear();
    m_tttr.Clear();
    m_ittr.Clear();
}

void ParseStatistics::AdvanceOverflow(int32_t v) {
    const int32_t old = m_state.lastOverflow;
    m_state.previousOverflow = old;
    m_state.lastOverflow = v;
    // A wrap counts only on 1023 followed by 0; 1023 followed by 5 leaves the wraps unchanged.
    if (old == 1023 && v == 0) ++m_state.overflowWraps;
}

void ParseStatistics::SyncOverflow(int32_t v) {
    AdvanceOverflow(v);
    m_tttr.CheckSyncPulseSeq(v);
}

void ParseStatistics::FormatReport(std::string& out, int32_t dataType) const {
    switch (dataType) {
        case 1:
            FormatT1Report(out);
            break;
        case 2:
        case 3:
            m_tttr.FormatTttrReport(out);
            break;
        case 4:
        case 5:
            m_ittr.FormatIttrReport(out);
            break;
        // Other codes append nothing.
        default:
            break;
    }
}

}  // namespace tagsift
