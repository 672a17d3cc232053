#include "runtime/PlrnTaskSettings.h"

namespace plrn {

// An unset type reads 0, which IsReady treats as not configured.
std::int32_t TaskSettings::FileMode(std::int32_t type) const {
    const auto it = m_mapFileMode.find(type);
    return it == m_mapFileMode.end() ? 0 : it->second;
}

std::int32_t TaskSettings::CollectTime(std::int32_t type) const {
    const auto it = m_mapCollectTime.find(type);
    return it == m_mapCollectTime.end() ? 0 : it->second;
}

bool TaskSettings::IsReady(std::int32_t type) const {
    switch (type) {
        case TT_T1:
            return m_nMaxBarValue != 0 && CollectTime(TT_T1) != 0;
        case TT_T2:
        case TT_T3:
            // End mode 0 needs a nonzero collect time, and mode 1 needs a nonzero event limit; any
            // other end mode is never ready.
            return m_nTttrEndMode == 0 ? CollectTime(type) != 0 : (m_nTttrEndMode == 1 && m_nEventLimit != 0);
        case TT_CO:
            // A coincidence run also needs at least one stored strategy.
            return CollectTime(TT_CO) != 0 && !m_vecStrategies.empty();
        case TT_ITTR_T:
        case TT_ITTR_M:
            return m_nIttrEndMode == 0 ? CollectTime(type) != 0
                                       : (m_nIttrEndMode == 1 && m_nIttrEndValue != 0);
        case TT_G2:
            return CollectTime(TT_G2) != 0;
        default:
            return false;
    }
}

void TaskSettings::ApplyTo(TaskConfig& config, std::int32_t type) const {
    // These common fields are set for every type, even one the switch below does not know.
    config.maxFileSize = m_nMaxFileSize;
    config.splitValue = m_nSplitValue;
    config.cutMode = m_nCutMode;
    config.fileMode = FileMode(type);
    config.collectTimeMs = CollectTime(type);
    switch (type) {
        case TT_T1:
            config.maxBarValue = m_nMaxBarValue;
            config.memoryData = m_bMemoryData;
            break;
        case TT_T2:
        case TT_T3:
            config.tttrEndMode = m_nTttrEndMode;
            config.eventLimit = m_nEventLimit;
            config.memoryData = m_bMemoryData;
            break;
        case TT_CO:
            config.tttrEndMode = m_nTttrEndMode;
            config.eventLimit = m_nEventLimit;
            config.memoryData = m_bMemoryData;
            // The stored strategies are copied into the configuration, so later changes to the
            // settings do not reach it.
            config.strategies = m_vecStrategies;
            config.coBoard = m_nCoBoard;
            config.coMode = m_nDmtchMode;
            break;
        case TT_ITTR_T:
        case TT_ITTR_M:
            config.memoryData = m_bMemoryData;
            config.ittrEndMode = m_nIttrEndMode;
            config.ittrEndValue = m_nIttrEndValue;
            break;
        case TT_G2:
            config.g2MaxValue = m_nG2MaxValue;
            // Only the low 32 bits of the window are kept, and they are reinterpreted as a signed
            // 32-bit value.
            config.g2Window =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(m_nG2Window & 0xFFFFFFFFu));
            config.memoryData = m_bMemoryData;
            break;
        default:
            break;
    }
}

}  // namespace plrn
