// The coincidence family: strategies, live and offline counting, results.
#include <cstdint>
#include <mutex>
#include <string>

#include "PlrnApiContext.h"
#include "PlrnExportFrame.h"
#include "exports/PlrnExportChecks.h"
#include "plrnkvtm.h"
#include "runtime/PlrnDeviceAccess.h"
#include "runtime/PlrnTaskManager.h"

using plrn::AbsentBoardStatus;
using plrn::CPlrnApiContext;
using plrn::CPlrnTaskManager;
using plrn::ExportCall;
using plrn::kLock;
using plrn::kRange;
using plrn::kTasks;

namespace {

// The index limits below are inclusive, and the channel bounds give 2 to 64 channels per strategy.
constexpr unsigned kMaxDeviceIndex = 7;
constexpr unsigned kMaxBoardIndex = 7;
constexpr unsigned kMaxStrategyId = 63;
constexpr unsigned kMinChannels = 2;
constexpr unsigned kMaxChannels = 64;

using ApiLock = std::lock_guard<std::mutex>;

// Both singletons are fetched on construction; ok() is false when either is missing.
struct Objects {
    CPlrnApiContext* ctx = CPlrnApiContext::GetInstance();
    CPlrnTaskManager* tasks = CPlrnTaskManager::GetInstance();
    bool ok() const { return ctx != nullptr && tasks != nullptr; }
};

// The window in the engine's units: ps, shifted to the T2 unit of device 0's
// model unless mode 1; -1 when it does not fit a 32-bit int.
std::int64_t EngineWindow(std::uint64_t windowNs, unsigned mode, CPlrnTaskManager& tasks) {
    // Checked before the ×1000, so the product cannot overflow a signed 64-bit value.
    if (windowNs > static_cast<std::uint64_t>(INT64_MAX) / 1000) return -1;
    std::uint64_t w = windowNs * 1000;
    // For T2 the ps value is shifted right by the unit's trailing zero bits. With a 4 ps unit the
    // shift is 2, so 5 ns = 5000 ps gives 1250 units.
    if (mode != 1)
        w >>=
            __builtin_ctz(static_cast<unsigned>(plrn::CoincidenceUnitPs(tasks.Devices()->DeviceTypeCode(0))));
    // A window above INT32_MAX answers -1, and DmtchAddStrategy treats that as out of range.
    return w > static_cast<std::uint64_t>(INT32_MAX) ? -1 : static_cast<std::int64_t>(w);
}

}  // namespace

// Indexes are checked before the absent-board test, and both come before the task and lock checks.
int DmtchInitialize(int dev, int board) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        ExportCall c(static_cast<unsigned>(dev), static_cast<unsigned>(board));
        c.inRange = c.dev <= kMaxDeviceIndex && c.board <= kMaxBoardIndex;
        if (int s = c.Check({kRange})) return s;
        // A board beyond the model's boards is kept (for an analysis of
        // recorded files); one the instrument reported absent is refused.
        if (int s = AbsentBoardStatus(c.dev, c.board)) return s;
        if (int s = c.Check({kTasks, kLock})) return s;
        return c.tasks->DmtchInitialize(dev, board);
    });
}

// A negative mode cast to unsigned exceeds 1, so only 0 and 1 pass.
int DmtchModeSelection(int dev, int mode) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        ExportCall c(static_cast<unsigned>(dev));
        c.inRange = c.dev <= kMaxDeviceIndex && static_cast<unsigned>(mode) <= 1;
        if (int s = c.Check({kRange, kTasks, kLock})) return s;
        return c.tasks->DmtchModeSelection(dev, mode);
    });
}

// The window is derived only after the range and task checks, because EngineWindow reads device
// 0's type from the task manager. A failed derivation is reported as a range error.
int DmtchAddStrategy(unsigned int id, int* channels, unsigned int count, uint64_t windowNs, float timeLimitS,
                     int resolution, float coarsePeriod, unsigned int mode) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        ExportCall c(0);
        c.inRange =
            id <= kMaxStrategyId && count >= kMinChannels && count <= kMaxChannels && channels != nullptr;
        if (int s = c.Check({kRange, kTasks})) return s;
        const std::int64_t window = EngineWindow(windowNs, mode, *c.tasks);
        c.inRange = window >= 0;
        if (int s = c.Check({kRange, kLock})) return s;
        const std::int32_t decoding = mode > 1 ? 0 : static_cast<std::int32_t>(mode);
        return c.tasks->DmtchAddStrategy(static_cast<std::int32_t>(id), channels,
                                         static_cast<std::int32_t>(count), static_cast<std::int32_t>(window),
                                         timeLimitS, resolution, coarsePeriod, decoding);
    });
}

// An id that does not fit an int32 answers the range status code in place of a count.
uint64_t DmtchGetStratgyCount(unsigned int id) {
    return plrn::GuardedCall<std::uint64_t>(__func__, 0, [&]() -> std::uint64_t {
        if (id > 0x7FFFFFFFu) return PLRN_E_RANGE;
        Objects o;
        if (!o.ok()) return 0;
        return o.tasks->DmtchStrategyCount(id);
    });
}

int DmtchGetChlCount(uint64_t* counts) {
    return PLRN_GUARD(PLRN_E_RANGE, {
        if (counts == nullptr) return PLRN_E_NULL_OUTPUT;
        Objects o;
        if (!o.ok()) return PLRN_E_RANGE;
        return o.tasks->DmtchChannelCounts(counts);
    });
}

uint64_t DmtchGetTotalTime(int id) {
    return plrn::GuardedCall<std::uint64_t>(__func__, 0, [&]() -> std::uint64_t {
        Objects o;
        if (!o.ok()) return 0;
        return o.tasks->DmtchTotalTime(id);
    });
}

int DmtchStartOffLine(const char* name) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        ExportCall c(0);
        c.inRange = name != nullptr;
        if (int s = c.Check({kRange, kTasks, kLock})) return s;
        return c.tasks->DmtchStartOffLine(name);
    });
}

// *progress is read in and written back, so the task manager sees the caller's last value.
int IsDmtchCompleted(int* progress) {
    return PLRN_GUARD(0, {
        if (progress == nullptr) return PLRN_E_NULL_OUTPUT;
        Objects o;
        if (!o.ok()) return 0;
        ApiLock lock(o.ctx->ApiMutex);
        std::int32_t p = *progress;
        const bool done = o.tasks->DmtchOfflineCompleted(&p);
        *progress = p;
        return done ? 1 : 0;
    });
}

// Unlike the other exports it never fails: a missing singleton still answers PLRN_OK.
int DmtchStopOffLine(void) {
    return PLRN_GUARD(PLRN_OK, {
        Objects o;
        if (!o.ok()) return PLRN_OK;
        // Without the API lock: the stop waits for the analysis's threads.
        o.tasks->DmtchStopOffLine();
        return PLRN_OK;
    });
}
