// Stored measurement settings and the per-type, per-device task
// configurations copied into every task when it is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "correlation/PlrnStrategy.h"

namespace plrn {

// Task types (also the run modes of the task manager).
enum TaskType : std::int32_t {
    TT_T1 = 1,
    TT_T2 = 2,
    TT_T3 = 3,
    TT_CO = 4,
    TT_COUNT = 5,
    TT_ITTR_T = 6,
    TT_ITTR_M = 7,
    TT_G2 = 8,
    TT_IDLE = 16,
};

// Coincidence strategies, as values: each task or analysis builds its own
// correlators from them.
using StrategyList = std::vector<plrncrtn::StrategySpec>;

// One configuration per (task type, device index). A task's id is `index`.
struct TaskConfig {
    std::int32_t index = -1;
    std::uint64_t maxFileSize = 0;  // bytes
    std::int32_t splitValue = 0;    // ms when cutMode is 2
    std::int32_t collectTimeMs = 0;
    std::int32_t fileMode = 0;  // 0 none, 1 ".dat", 2 ".txt", 3 accepted
    std::int32_t t1TextFlag = 1;
    std::int32_t cutMode = 0;  // 2 split by time, otherwise by size
    std::string directory;
    std::string baseName;
    std::int32_t namedFile = 0;
    bool memoryData = false;
    bool enabled = false;  // takes part in the next start
    std::uint32_t maxBarValue = 0;
    std::int32_t t1Bins = -1;
    std::int32_t tttrEndMode = 0;  // 0 by time, 1 by event count
    std::uint64_t eventLimit = 0;
    std::int32_t ittrEndMode = 0;
    std::int32_t ittrEndValue = 0;
    std::int32_t coBoard = 0;
    std::int32_t coMode = 0;
    StrategyList strategies;
    std::int32_t g2Window = 0;  // low 32 bits of the stored window (ns)
    std::uint32_t g2MaxValue = 0;
};

// Configurations of one task type, keyed by device index.
using TaskConfigMap = std::unordered_map<std::int32_t, TaskConfig>;

// The settings written by the setter exports while the library is idle.
struct TaskSettings {
    std::unordered_map<std::int32_t, std::int32_t> m_mapFileMode;     // type -> file mode
    std::unordered_map<std::int32_t, std::int32_t> m_mapCollectTime;  // type -> ms
    std::uint32_t m_nMaxBarValue = 0;
    std::uint32_t m_nG2MaxValue = 0;
    std::int32_t m_nTttrEndMode = 0;
    std::uint64_t m_nEventLimit = 0;
    std::int32_t m_nCutMode = 0;
    std::int32_t m_nIttrEndMode = 0;
    std::int32_t m_nIttrEndValue = 0;
    bool m_bMemoryData = false;
    std::uint64_t m_nMaxFileSize = 0x20000000;  // 512 MiB
    std::int32_t m_nSplitValue = 100;
    std::int32_t m_nCoBoard = 0;
    StrategyList m_vecStrategies;
    std::int32_t m_nDmtchMode = 0;
    std::uint64_t m_nG2Window = 0;  // ns

    std::int32_t FileMode(std::int32_t type) const;
    std::int32_t CollectTime(std::int32_t type) const;

    // The start condition of a task type.
    bool IsReady(std::int32_t type) const;
    // Copies the stored settings of `type` into a configuration.
    void ApplyTo(TaskConfig& config, std::int32_t type) const;
};

}  // namespace plrn
