// Why a run ended. The library keeps one reason for the last run (a start of
// StartTask, or an offline coincidence analysis) and GetRunEndReason reports
// it; the values are those of the public header's PLRN_RUN_END_* names.
//
// The reason of a run is its first failure; without a failure, the first of
// its end condition and the user's stop. Whoever ends a run (a task, its
// transport or writer, the task manager) notes why, through CPlrnTask::NoteEnd
// or the manager, before the run reports its end.
#pragma once

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace plrn {

enum class RunEnd : std::int32_t {
    None = 0,            // no run has ended yet (or one is still going on)
    Condition = 1,       // its time, count, event or round limit was met
    UserStop = 2,        // StopTask, DmtchStopOffLine, the library's shutdown
    WriteFailed = 3,     // a data file could not be created or written
    DiskFull = 4,        // the disk rule, or the volume had no room for a data file
    InstrumentLost = 5,  // the instrument went away
    NotReady = 6,        // the instrument did not report ready in time (T1)
    TransferFailed = 7,  // the instrument's data did not come through
    NotCounted = 8,      // live coincidence: data recorded but not counted
    NoData = 9,          // offline coincidence: the file holds no data
    Failed = 10,         // another failure of the run (log.txt says which)
};

inline bool IsFailure(RunEnd r) {
    return static_cast<std::int32_t>(r) >= static_cast<std::int32_t>(RunEnd::WriteFailed);
}

// The reason of a data file that the system refused with `error` (an errno):
// a full volume or quota is a full disk, anything else a write failure.
inline RunEnd DataFileEnd(int error) {
    return error == ENOSPC || error == EDQUOT ? RunEnd::DiskFull : RunEnd::WriteFailed;
}

// The end of one run; thread-safe.
class CRunEndRecord {
public:
    struct Value {
        RunEnd reason = RunEnd::None;
        std::uint64_t detail = 0;
    };

    void Reset() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Value = Value{};
    }
    // Keeps `reason` when the record has none, or when it is a failure and
    // the record holds none; true when it was kept.
    bool Note(RunEnd reason, std::uint64_t detail) {
        if (reason == RunEnd::None) return false;
        std::lock_guard<std::mutex> lock(m_Mutex);
        const bool take = m_Value.reason == RunEnd::None || (IsFailure(reason) && !IsFailure(m_Value.reason));
        if (take) m_Value = Value{reason, detail};
        return take;
    }
    Value Get() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Value;
    }
    RunEnd Reason() const { return Get().reason; }

private:
    mutable std::mutex m_Mutex;
    Value m_Value;
};

}  // namespace plrn
