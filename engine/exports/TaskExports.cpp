// Task control, progress, file and data settings, memory data.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "PlrnApiContext.h"
#include "PlrnLog.h"
#include "PlrnModels.h"
#include "PlrnRecords.h"
#include "PlrnText.h"
#include "exports/PlrnExportChecks.h"
#include "exports/PlrnExportFrame.h"
#include "plrnkvtm.h"
#include "runtime/PlrnTaskManager.h"
#include "runtime/PlrnTaskResults.h"

using plrn::CPlrnApiContext;
using plrn::CPlrnTaskManager;

namespace {

// Indices arrive as signed or unsigned ints and are compared after a cast to unsigned, so a
// negative index such as -1 becomes 4294967295 and fails the same test as 8.
constexpr unsigned kMaxDeviceIndex = 7;
constexpr unsigned kMaxBoardIndex = 7;
constexpr unsigned kMaxChannelIndex = 16;
constexpr float kMaxStatisticsSeconds = 604800.0f;  // 7 days

// The process objects every export gets before its work.
struct Objects {
    // Both pointers come from the process-wide instances; ok() needs both, and every export that
    // calls GetObjects tests it before touching either, answering its own fallback value when it
    // fails.
    CPlrnApiContext* ctx = nullptr;
    CPlrnTaskManager* tasks = nullptr;
    bool ok() const { return ctx != nullptr && tasks != nullptr; }
};

Objects GetObjects() {
    Objects o;
    o.ctx = CPlrnApiContext::GetInstance();
    o.tasks = CPlrnTaskManager::GetInstance();
    return o;
}

using ApiLock = std::lock_guard<std::mutex>;

// The folder exists, or was made now (one level).
bool EnsureFolder(const char* path) {
    // A null or empty path is refused before any file-system call.
    if (path == nullptr || path[0] == '\0') return false;
    struct stat st {};
    // An existing entry is accepted only when it is a directory.
    if (::stat(path, &st) == 0) return S_ISDIR(st.st_mode);  // a file cannot hold data files
    // Only the last path component is created, so a missing parent makes mkdir fail with ENOENT
    // and the answer is false; the 0777 mode is narrowed by the process umask.
    if (::mkdir(path, 0777) == 0) return true;
    // EEXIST here means the entry appeared between the stat and the mkdir, so it is checked again
    // and accepted only if it is now a directory.
    return errno == EEXIST && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A base name must name a file inside the chosen folder.
bool IsPlainFileName(const char* name) {
    // A null name counts as plain.
    if (name == nullptr) return true;
    // Any forward or back slash is refused, so "a/b" and "..\\x" both fail; the empty string
    // passes.
    if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) return false;
    // "." and ".." are refused only as whole names; "..x" passes since it holds no separator.
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Shared body of the Enable exports, checking in order the device index (4119), the board index
// (4128), a failed instrument (4116), a board the instrument reported absent, then the process
// objects (4115), and only then calling the chosen task-manager member with the mask; dev 3 with
// board 9 answers 4128 without consulting the instrument state.
int EnableChannels(const char* exportName, int dev, int board, int mask,
                   bool (CPlrnTaskManager::*enable)(std::int32_t, std::int32_t, std::int32_t), bool apiLock) {
    if (static_cast<unsigned>(dev) > kMaxDeviceIndex) return PLRN_E_DEVICE_INDEX;
    if (static_cast<unsigned>(board) > kMaxBoardIndex) return PLRN_E_BOARD_INDEX;
    if (plrn::InstrumentFailed(static_cast<unsigned>(dev))) return PLRN_E_NOT_READY;
    if (int s = plrn::AbsentBoardStatus(static_cast<unsigned>(dev), static_cast<unsigned>(board))) return s;
    Objects o = GetObjects();
    if (!o.ok()) return PLRN_E_INIT;
    // The lock starts deferred so one path serves both callers: with apiLock false the API mutex
    // is never taken, with true it is held until return, covering the member call.
    std::unique_lock<std::mutex> lock(o.ctx->ApiMutex, std::defer_lock);
    if (apiLock) lock.lock();
    // The member's false answer is logged and mapped to 4097; the mask itself is not inspected
    // here.
    if (!(o.tasks->*enable)(dev, board, mask)) {
        plrn::WriteLogF("%s refused (dev %d, board %d)", exportName, dev, board);
        return PLRN_E_DEVICE_BUSY;
    }
    return PLRN_OK;
}

// Clamps, truncates and range-checks an interval before storing it in whole milliseconds: 0.0257 s
// gives 25.7 and then 25 ms, while 0.001 s or any negative value is raised to 0.01 s and gives 10
// ms.
int SetIntervalBody(float seconds) {
    if (std::isnan(seconds)) return PLRN_E_RANGE;
    const float s = seconds < 0.01f ? 0.01f : seconds;
    const double msf = std::trunc(static_cast<double>(s * 1000.0f));
    // The negated test also refuses a NaN product, and +infinity gives an infinite value above
    // 2147483647 that is refused, so the int32 cast below never overflows.
    if (!(msf >= 10.0) || msf > 2147483647.0) return PLRN_E_RANGE;
    const auto ms = static_cast<std::int32_t>(msf);
    Objects o = GetObjects();
    if (!o.ok()) return PLRN_E_INIT;
    ApiLock lock(o.ctx->ApiMutex);
    // A refusal by SetInterval answers 4097, the device-busy status, while the settings setters
    // below answer 4098.
    return o.tasks->SetInterval(ms) ? PLRN_OK : PLRN_E_DEVICE_BUSY;
}

// 4294967295 is still stored; 4294967296 answers 4099.
int SetMaxBarBody(std::uint64_t value) {
    if (value >= (std::uint64_t(1) << 32)) return PLRN_E_RANGE;
    Objects o = GetObjects();
    if (!o.ok()) return PLRN_E_INIT;
    ApiLock lock(o.ctx->ApiMutex);
    // StartTask also takes the API mutex, so no start through it can come between this test and
    // the write.
    if (o.tasks->IsBusy()) return PLRN_E_TASK_BUSY;
    // The value from LockSettings is kept in a named variable so it lives until return, around the
    // Settings() writes; wherever both are taken in this file, the API mutex comes first.
    auto settings = o.tasks->LockSettings();
    // Both limits receive the same value.
    o.tasks->Settings().m_nMaxBarValue = static_cast<std::uint32_t>(value);
    o.tasks->Settings().m_nG2MaxValue = static_cast<std::uint32_t>(value);
    return PLRN_OK;
}

// An unsigned task type as the signed type of the maps; -1 (no map) when it
// does not fit.
std::int32_t TypeArg(unsigned int type) { return type > 0x7FFFFFFFu ? -1 : static_cast<std::int32_t>(type); }

// Failure paths of the text getters still hand out a library-allocated text, so callers get text
// to release rather than null.
char* EmptyLongText() { return plrn::AllocLibraryText(std::string(), plrn::kLongTextBytes); }

}  // namespace

/* ---- Task control ------------------------------------------------------ */

int StartTask(unsigned int type) {
    // Types above 0x7FFFFFFF are refused under the lock before the signed cast; an exception also
    // answers 4098, the same as a refused start.
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        if (type > 0x7FFFFFFFu) {
            plrn::WriteLog("CPlrnTaskManager::StartTask 222222");
            return PLRN_E_TASK_BUSY;
        }
        return o.tasks->StartTask(static_cast<std::int32_t>(type)) ? PLRN_OK : PLRN_E_TASK_BUSY;
    });
}

int StopTask(void) {
    // Answers 0 in every case, including missing process objects and an exception.
    return PLRN_GUARD(PLRN_OK, {
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_OK;
        ApiLock lock(o.ctx->ApiMutex);
        o.tasks->StopTask();
        return PLRN_OK;
    });
}

int PauseTask(void) {
    // A refusal by the task manager and an escaping exception both answer 4098; ResumeTask below
    // follows the same pattern.
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        return o.tasks->PauseTask() ? PLRN_OK : PLRN_E_TASK_BUSY;
    });
}

int ResumeTask(void) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        return o.tasks->ResumeTask() ? PLRN_OK : PLRN_E_TASK_BUSY;
    });
}

int IsTaskCompleted(void) {
    // No API mutex is taken, so polling does not wait behind another export that holds it; 4098
    // means a task still runs.
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_OK;  // nothing can run any more
        return o.tasks->IsTaskCompleted() ? PLRN_OK : PLRN_E_TASK_BUSY;
    });
}

int IsOutOfDiskSpace(void) {
    // Answers a flag, 1 or 0, rather than a status; 0 also on missing objects or an exception.
    return PLRN_GUARD(0, {
        Objects o = GetObjects();
        if (!o.ok()) return 0;
        ApiLock lock(o.ctx->ApiMutex);
        return o.tasks->IsOutOfDiskSpace() ? 1 : 0;
    });
}

// Ties each public end-reason number to the runtime enum, so the cast in GetRunEndReason passes
// the runtime value through unchanged; changing either numbering breaks the build.
static_assert(PLRN_RUN_END_NONE == static_cast<int>(plrn::RunEnd::None) &&
                  PLRN_RUN_END_CONDITION == static_cast<int>(plrn::RunEnd::Condition) &&
                  PLRN_RUN_END_USER_STOP == static_cast<int>(plrn::RunEnd::UserStop) &&
                  PLRN_RUN_END_WRITE_FAILED == static_cast<int>(plrn::RunEnd::WriteFailed) &&
                  PLRN_RUN_END_DISK_FULL == static_cast<int>(plrn::RunEnd::DiskFull) &&
                  PLRN_RUN_END_INSTRUMENT_LOST == static_cast<int>(plrn::RunEnd::InstrumentLost) &&
                  PLRN_RUN_END_NOT_READY == static_cast<int>(plrn::RunEnd::NotReady) &&
                  PLRN_RUN_END_TRANSFER_FAILED == static_cast<int>(plrn::RunEnd::TransferFailed) &&
                  PLRN_RUN_END_NOT_COUNTED == static_cast<int>(plrn::RunEnd::NotCounted) &&
                  PLRN_RUN_END_NO_DATA == static_cast<int>(plrn::RunEnd::NoData) &&
                  PLRN_RUN_END_FAILED == static_cast<int>(plrn::RunEnd::Failed),
              "the public end reasons are the runtime's");

int GetRunEndReason(int* reason, uint64_t* detail) {
    // The outputs are reset to PLRN_RUN_END_NONE and 0 before anything else can fail, so a caller
    // reading them after a 4115 or 4098 answer sees no earlier reason.
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        if (reason == nullptr) return PLRN_E_NULL_OUTPUT;
        *reason = PLRN_RUN_END_NONE;
        if (detail != nullptr) *detail = 0;
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        plrn::CRunEndRecord::Value end;
        if (!o.tasks->RunEndReason(&end)) return PLRN_E_TASK_BUSY;
        *reason = static_cast<int>(end.reason);
        if (detail != nullptr) *detail = end.detail;
        return PLRN_OK;
    });
}

int GetRunMode(int* mode) {
    // Only the five listed modes are passed out; any other value answers 4112 and leaves *mode as
    // the caller set it.
    return PLRN_GUARD(PLRN_E_UNSUPPORTED, {
        if (mode == nullptr) return PLRN_E_NULL_OUTPUT;
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        const std::int32_t m = o.tasks->GetRunMode();
        if (m == plrn::RM_T1 || m == plrn::RM_T2 || m == plrn::RM_T3 || m == plrn::RM_CO ||
            m == plrn::RM_IDLE) {
            *mode = m;
            return PLRN_OK;
        }
        return PLRN_E_UNSUPPORTED;
    });
}

/* ---- Task and file settings --------------------------------------------- */

int SetStatisticsTime(int type, float seconds) {
    // The switch sets the lower bound per type before the common checks, and the upper bound of
    // 604800 s gives 604800000 ms, inside int32; type 1 with 1.5 s stores 1500 ms, with 0.05 s it
    // answers 4099.
    return PLRN_GUARD(PLRN_E_RANGE, {
        switch (type) {
            case 1:
            case 5:
            case 8:
                // A NaN passes these lower-bound tests, since comparisons with it are false, and
                // is caught by the isnan test after the switch.
                if (seconds < 0.1f) return PLRN_E_RANGE;
                break;
            case 2:
            case 3:
            case 4:
            case 6:
            case 7:
                if (seconds < 0.0f) return PLRN_E_RANGE;
                break;
            default:
                return PLRN_E_UNSUPPORTED;
        }
        if (std::isnan(seconds) || seconds > kMaxStatisticsSeconds) return PLRN_E_RANGE;
        const auto ms = static_cast<std::int32_t>(seconds * 1000.0f);
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        if (o.tasks->IsBusy()) return PLRN_E_TASK_BUSY;
        auto settings = o.tasks->LockSettings();
        o.tasks->Settings().m_mapCollectTime[type] = ms;
        return PLRN_OK;
    });
}

int SetFileMode(int type, int mode, int flag) {
    // Mode must be 0 to 3 and flag 0 or 1; flag is only range-checked, and type is not checked, so
    // the mode is stored under whatever key type holds.
    return PLRN_GUARD(PLRN_E_RANGE, {
        if (static_cast<unsigned>(mode) > 3u || static_cast<unsigned>(flag) > 1u) return PLRN_E_RANGE;
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        if (o.tasks->IsBusy()) return PLRN_E_TASK_BUSY;
        auto settings = o.tasks->LockSettings();
        o.tasks->Settings().m_mapFileMode[type] = mode;
        return PLRN_OK;
    });
}

int SetMaxFileSize(int unused, int cutMode, int mib, int split) {
    (void)unused;
    // The split is checked only for cut mode 2, and other cut modes store it unchecked: cut mode 2
    // with 50 answers 4099, cut mode 1 with 50 is stored. The size is read as unsigned and shifted
    // into bytes, 100 MiB giving 104857600.
    return PLRN_GUARD(PLRN_E_RANGE, {
        // A time split is whole milliseconds, 100 or more; a negative one
        // would split after every block.
        if (cutMode == 2 && split < 100) {
            plrn::WriteLog("SetMaxFileSize Param Error");
            return PLRN_E_RANGE;
        }
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        if (o.tasks->IsBusy()) {
            // A busy refusal here answers 4114 rather than the 4098 of the other setters.
            plrn::WriteLog("SetMaxFileSize333333");
            return PLRN_E_FILE_SIZE_BUSY;
        }
        auto settings = o.tasks->LockSettings();
        plrn::TaskSettings& s = o.tasks->Settings();
        s.m_nMaxFileSize = static_cast<std::uint64_t>(static_cast<unsigned>(mib)) << 20;
        s.m_nCutMode = cutMode;
        s.m_nSplitValue = split;
        return PLRN_OK;
    });
}

int SetFilePath(unsigned int dev, unsigned int type, const char* path) {
    // The index and folder are checked, and the folder made, before the objects, the lock and the
    // busy test, so a call answered 4098 or ignored may still leave the folder created.
    return PLRN_GUARD(PLRN_E_PATH, {
        if (dev > kMaxDeviceIndex) return PLRN_E_DEVICE_INDEX;
        if (!EnsureFolder(path)) {
            plrn::WriteLogF("SetFilePath: folder rejected: %s", path == nullptr ? "(null)" : path);
            return PLRN_E_PATH;
        }
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        if (o.tasks->IsBusy()) return PLRN_E_TASK_BUSY;
        const auto index = static_cast<std::int32_t>(dev);
        if (!o.tasks->Devices()->IsDeviceConnected(index)) return PLRN_OK;
        auto settings = o.tasks->LockSettings();
        if (plrn::TaskConfigMap* map = o.tasks->GetTypeConfigMap(TypeArg(type))) {
            // The entry is created when missing; this is reached only for a connected device and a
            // type that has a map, and the other cases answer 0 with nothing stored.
            plrn::TaskConfig& c = (*map)[index];
            c.directory = path;
            c.index = index;
        }
        return PLRN_OK;
    });
}

int SetFileName(int dev, int type, int namedFile, const char* name) {
    // As in SetFilePath, an unconnected device or a type without a map answers 0 and stores
    // nothing; here type reaches GetTypeConfigMap unconverted and no folder is touched.
    return PLRN_GUARD(PLRN_E_RANGE, {
        if (static_cast<unsigned>(dev) > kMaxDeviceIndex) return PLRN_E_DEVICE_INDEX;
        if (!IsPlainFileName(name)) {
            plrn::WriteLogF("SetFileName: name rejected: %s", name);
            return PLRN_E_RANGE;
        }
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        if (o.tasks->IsBusy()) return PLRN_E_TASK_BUSY;
        if (!o.tasks->Devices()->IsDeviceConnected(dev)) return PLRN_OK;
        auto settings = o.tasks->LockSettings();
        if (plrn::TaskConfigMap* map = o.tasks->GetTypeConfigMap(type)) {
            plrn::TaskConfig& c = (*map)[dev];
            // A null name is stored as an empty base name.
            c.baseName = name == nullptr ? std::string() : std::string(name);
            c.index = dev;
            c.namedFile = namedFile;
        }
        return PLRN_OK;
    });
}

// SetMaxBarBody range-checks and stores; an escaping exception answers 4099.
int SetMaxBarValue(uint64_t value) {
    return PLRN_GUARD(PLRN_E_RANGE, { return SetMaxBarBody(value); });
}

int SetG2MaxValue(uint64_t value) {
    return PLRN_GUARD(PLRN_E_RANGE, { return SetMaxBarBody(value); });
}

// An escaping exception answers 4097, the same status as a refusal by SetInterval.
int SetT1Interval(float seconds) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, { return SetIntervalBody(seconds); });
}

int SetG2Interval(float seconds) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, { return SetIntervalBody(seconds); });
}

// The signed dev and board go to the helper as they are, whose unsigned casts reject negatives;
// the API mutex is held across the enable.
int EnableT1(int dev, int board, int mask) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        return EnableChannels("EnableT1", dev, board, mask, &CPlrnTaskManager::EnableT1, true);
    });
}

int EnableTTTR(int dev, int board, int mask) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        return EnableChannels("EnableTTTR", dev, board, mask, &CPlrnTaskManager::EnableTTTR, true);
    });
}

int EnableG2(int dev, int board, int mask) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        return EnableChannels("EnableG2", dev, board, mask, &CPlrnTaskManager::EnableTTTR, true);
    });
}

// The unsigned arguments are range-checked before the cast to int, so the helper sees only 0 to 7,
// and it is told not to take the API mutex.
int EnableITTR(unsigned int dev, unsigned int board, int mask) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (dev > kMaxDeviceIndex) return PLRN_E_DEVICE_INDEX;
        if (board > kMaxBoardIndex) return PLRN_E_BOARD_INDEX;
        return EnableChannels("EnableITTR", static_cast<int>(dev), static_cast<int>(board), mask,
                              &CPlrnTaskManager::EnableITTR, false);
    });
}

int SetTTTREndMode(unsigned int mode, uint64_t limit) {
    // The limit is written only for mode 1, so mode 0 leaves an earlier limit in place; the model
    // is read from device index 0 only, and a model that does not count events stores 0, so mode 1
    // with 5000 stores 5000 or 0.
    return PLRN_GUARD(PLRN_E_RANGE, {
        if (mode > 1u) return PLRN_E_RANGE;
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        if (o.tasks->IsBusy()) return PLRN_E_TASK_BUSY;
        // The event limit counts only on models that count events.
        const bool counts = plrn::ModelOf(o.tasks->Devices()->DeviceTypeCode(0)).countsEvents;
        auto settings = o.tasks->LockSettings();
        plrn::TaskSettings& s = o.tasks->Settings();
        s.m_nTttrEndMode = static_cast<std::int32_t>(mode);
        if (mode == 1) s.m_nEventLimit = counts ? limit : 0;
        return PLRN_OK;
    });
}

int SetITTREndMode(int mode, int value) {
    // The same pattern as SetTTTREndMode: mode -1 becomes a large unsigned value and is refused,
    // and value is written only for mode 1.
    return PLRN_GUARD(PLRN_E_RANGE, {
        if (static_cast<unsigned>(mode) > 1u) return PLRN_E_RANGE;
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        if (o.tasks->IsBusy()) return PLRN_E_TASK_BUSY;
        auto settings = o.tasks->LockSettings();
        plrn::TaskSettings& s = o.tasks->Settings();
        s.m_nIttrEndMode = mode;
        if (mode == 1) s.m_nIttrEndValue = value;
        return PLRN_OK;
    });
}

int SetMemoryDataMode(int enable) {
    // Any non-zero value turns memory data on; 2 counts like 1.
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        if (o.tasks->IsBusy()) return PLRN_E_TASK_BUSY;
        auto settings = o.tasks->LockSettings();
        o.tasks->Settings().m_bMemoryData = enable != 0;
        return PLRN_OK;
    });
}

bool MemoryDataModeEnabled(void) {
    // Read under the settings guard only, without the API mutex; false also comes from missing
    // objects or an exception, which a caller cannot tell apart from a disabled mode.
    return plrn::GuardedCall<bool>(__func__, false, [&]() -> bool {
        Objects o = GetObjects();
        if (!o.ok()) return false;
        auto settings = o.tasks->LockSettings();
        return o.tasks->Settings().m_bMemoryData;
    });
}

int SetG2WindowWidth(float us) {
    // The bound applies to the truncated microseconds while the stored nanoseconds use the full
    // value: 2.9 passes as 2 and stores 2900 ns, 1.99 truncates to 1 and answers 4099.
    return PLRN_GUARD(PLRN_E_RANGE, {
        if (std::isnan(us)) return PLRN_E_RANGE;
        const float whole = std::trunc(us);
        if (whole < 2.0f || whole > 34602.0f) return PLRN_E_RANGE;
        const auto ns = static_cast<std::uint64_t>(us * 1000.0f);
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_INIT;
        ApiLock lock(o.ctx->ApiMutex);
        if (o.tasks->IsBusy()) return PLRN_E_TASK_BUSY;
        auto settings = o.tasks->LockSettings();
        o.tasks->Settings().m_nG2Window = ns;
        return PLRN_OK;
    });
}

/* ---- Progress and data ------------------------------------------------- */

int GetCollectTimes(int dev, uint64_t* ms) {
    // The index is checked before the pointer; *ms is zeroed before the objects are tested and
    // stays 0 with no objects or no running task, and the answer is 0 in those cases and on an
    // exception.
    return PLRN_GUARD(PLRN_OK, {
        if (static_cast<unsigned>(dev) > kMaxDeviceIndex) return PLRN_E_DEVICE_INDEX;
        if (ms == nullptr) return PLRN_E_NULL_OUTPUT;
        Objects o = GetObjects();
        *ms = 0;
        if (!o.ok()) return PLRN_OK;
        bool held = false;
        if (auto task = o.tasks->TryRunningTask(dev, &held)) *ms = task->GetCollectTimes();
        return PLRN_OK;
    });
}

char* GetFileName(int dev) {
    return plrn::GuardedCall<char*>(__func__, nullptr, [&]() -> char* {
        Objects o = GetObjects();
        // An out-of-range index or missing objects give an empty library text, not null; null
        // comes only from an exception.
        if (!o.ok() || static_cast<unsigned>(dev) > kMaxDeviceIndex) return EmptyLongText();
        bool held = false;
        auto task = o.tasks->TryRunningTask(dev, &held);
        return plrn::AllocLibraryText(task ? task->GetFileName() : std::string(), plrn::kLongTextBytes);
    });
}

char* GetFilePath(unsigned int dev, unsigned int type) {
    return plrn::GuardedCall<char*>(__func__, nullptr, [&]() -> char* {
        Objects o = GetObjects();
        if (!o.ok() || dev > kMaxDeviceIndex) return EmptyLongText();
        const auto index = static_cast<std::int32_t>(dev);
        std::string folder;
        // The API mutex and then the settings guard are taken, the same order as the setters, and
        // find is used so a lookup never adds an entry.
        ApiLock lock(o.ctx->ApiMutex);
        // An unconnected device, a type without a map (including any above 0x7FFFFFFF, through
        // TypeArg) or a device with no entry gives an empty text.
        if (o.tasks->Devices()->IsDeviceConnected(index)) {
            auto settings = o.tasks->LockSettings();
            if (plrn::TaskConfigMap* map = o.tasks->GetTypeConfigMap(TypeArg(type))) {
                const auto it = map->find(index);
                if (it != map->end()) folder = it->second.directory;
            }
        }
        return plrn::AllocLibraryText(folder, plrn::kLongTextBytes);
    });
}

int GetT1Data(unsigned int board, unsigned int ch, uint64_t* buffer) {
    // Board and channel are checked together and both answer 4121, so board 9 gives 4121 here
    // where EnableT1 answers 4128; missing objects or no T1 result task answer 4100, and a board
    // the results mark absent answers 4128.
    return PLRN_GUARD(PLRN_E_NO_DATA, {
        if (board > kMaxBoardIndex || ch > kMaxChannelIndex) return PLRN_E_CHANNEL_INDEX;
        if (buffer == nullptr) return PLRN_E_NULL_OUTPUT;
        Objects o = GetObjects();
        if (!o.ok()) return PLRN_E_NO_DATA;
        auto task = o.tasks->FindResultTask(plrn::RM_T1);
        auto* results = dynamic_cast<plrn::CPlrnT1Results*>(task.get());
        if (results == nullptr) return PLRN_E_NO_DATA;
        if (results->IsBoardAbsent(static_cast<int>(board))) return PLRN_E_BOARD_INDEX;
        return results->CopyHistogram(static_cast<int>(board), static_cast<int>(ch), buffer) ? PLRN_OK
                                                                                             : PLRN_E_NO_DATA;
    });
}

int GetT1Status(int* peakBin, int* lastBin, uint64_t* peakCount, int* rounds, char* strFileName) {
    // *rounds is set to 0 before the objects are fetched, so with no objects or no T1 results the
    // answer is 0 with rounds 0 and the other outputs untouched.
    return PLRN_GUARD(PLRN_E_NULL_OUTPUT, {
        if (peakBin == nullptr || peakCount == nullptr || rounds == nullptr) return PLRN_E_NULL_OUTPUT;
        Objects o = GetObjects();
        *rounds = 0;
        if (!o.ok()) return PLRN_OK;
        auto task = o.tasks->FindResultTask(plrn::RM_T1);
        auto* results = dynamic_cast<plrn::CPlrnT1Results*>(task.get());
        if (results == nullptr) return PLRN_OK;
        const plrn::T1Status st = results->GetT1Status();
        *rounds = st.rounds;
        *peakBin = st.peakBin;
        if (lastBin != nullptr) *lastBin = st.lastBin;
        *peakCount = st.peakCount;
        if (strFileName == nullptr) {
            plrn::WriteLog("strFileName is nullpoint");
        } else {
            // The caller's buffer holds 256 bytes.
            const std::size_t n = std::min(st.fileName.size(), plrn::kLongTextBytes - 1);
            // The name is cut to one byte under kLongTextBytes so the terminator always fits;
            // shorter names copy only their own bytes.
            std::memcpy(strFileName, st.fileName.data(), n);
            strFileName[n] = '\0';
        }
        return PLRN_OK;
    });
}

MemoryData* GetMemoryData(unsigned int dev) {
    return plrn::GuardedCall<MemoryData*>(__func__, nullptr, [&]() -> MemoryData* {
        // An index above 7, missing objects, no task from TryMemoryDataTask and an exception all
        // answer null.
        if (dev > kMaxDeviceIndex) return nullptr;
        Objects o = GetObjects();
        if (!o.ok()) return nullptr;
        auto task = o.tasks->TryMemoryDataTask(static_cast<std::int32_t>(dev));
        return task ? task->GetMemoryData() : nullptr;
    });
}

int GetG2Data(unsigned int dev, unsigned int ch) {
    return PLRN_GUARD(PLRN_E_NO_DATA, {
        if (dev > kMaxDeviceIndex || ch > kMaxChannelIndex) return PLRN_E_CHANNEL_INDEX;
        Objects o = GetObjects();
        if (o.ok()) (void)o.tasks->FindResultTask(plrn::RM_G2);  // no histogram is kept
        return PLRN_E_NO_DATA;
    });
}

int GetG2Status(void* p, int unused, void* q, int* status) {
    (void)unused;
    return PLRN_GUARD(PLRN_E_NULL_OUTPUT, {
        if (p == nullptr || q == nullptr || status == nullptr) return PLRN_E_NULL_OUTPUT;
        *status = 0;
        Objects o = GetObjects();
        if (o.ok()) (void)o.tasks->FindResultTask(plrn::RM_G2);
        return PLRN_OK;
    });
}
