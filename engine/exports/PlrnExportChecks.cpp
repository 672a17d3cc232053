/*
 * Validates the arguments and library state of an exported call before the operation runs.
 * ExportCall::Check walks a caller-chosen list of checks in order and stops at the first non-OK
 * status. Some checks also fill the call's m, api, tasks and lock members, which later checks and
 * the operation use. So kNotVN3820, kBoard, kChannel and kInput rely on an earlier kManager or
 * kApi having set m, and kLock relies on api from kApi or kTasks. The free helpers answer failure,
 * busy and absent-board questions for devices and boards 0 to 7.
 */
#include "exports/PlrnExportChecks.h"

#include "PlrnApiContext.h"
#include "PlrnModels.h"
#include "model/PlrnDeviceManager.h"
#include "runtime/PlrnTaskManager.h"

namespace plrn {

namespace {

// The board (and channel) must lie within the connected instrument's boards
// and channel slots, on a board that is there; a missing device is left to
// the operation.
int GeometryStatus(CPlrnDeviceManager* m, const ExportCall& c, bool withChannel, int boardCode,
                   int channelCode) {
    const std::int32_t boards = m->GetBoardCount(c.Dev());
    // A board count of zero or less means the geometry is unknown, so the check passes and the
    // operation decides.
    if (boards <= 0) return PLRN_OK;
    // With 4 boards, board index 4 fails with boardCode, and indexes 0 to 3 go on.
    if (c.board >= static_cast<std::uint32_t>(boards)) return boardCode;
    if (m->IsBoardAbsent(c.Dev(), c.Board())) return PLRN_E_BOARD_INDEX;
    if (withChannel) {
        const std::int32_t slots = m->GetChannelSlots(c.Dev());
        // The channel bound applies only when the slot count is positive.
        if (slots > 0 && c.channel >= static_cast<std::uint32_t>(slots)) return channelCode;
    }
    return PLRN_OK;
}

std::mutex* ApiMutex() {
    CPlrnApiContext* ctx = CPlrnApiContext::GetInstance();
    return ctx != nullptr ? &ctx->ApiMutex : nullptr;
}

}  // namespace

bool InstrumentFailed(std::uint32_t dev) {
    CPlrnDeviceManager* m = CPlrnDeviceManager::PeekInstance();
    // Devices above 7 are never reported as failed, and neither is any device while the manager is
    // absent.
    return dev <= 7u && m != nullptr && m->IsInstrumentFailed(static_cast<std::int32_t>(dev));
}

bool TaskBusy() {
    CPlrnTaskManager* tm = CPlrnTaskManager::GetInstance();
    return tm != nullptr && tm->IsBusy();
}

int AbsentBoardStatus(std::uint32_t dev, std::uint32_t board) {
    // Indexes out of range are left to the index checks, so they give PLRN_OK here.
    if (dev > 7u || board > 7u) return PLRN_OK;
    CPlrnDeviceManager* m = CPlrnDeviceManager::GetInstance();
    const bool absent =
        m != nullptr && m->IsBoardAbsent(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board));
    return absent ? PLRN_E_BOARD_INDEX : PLRN_OK;
}

// Order matters: checks that read m, api or the indexes must come after the checks that set or
// bound them.
int ExportCall::Check(std::initializer_list<ExportCheck> order) {
    for (const ExportCheck check : order) {
        int status = PLRN_OK;
        switch (check) {
            case kOutput:
                if (!output) status = PLRN_E_NULL_OUTPUT;
                break;
            case kDevice:
                if (dev > 7u) status = PLRN_E_DEVICE_INDEX;
                break;
            case kManager:
                m = CPlrnDeviceManager::GetInstance();
                if (m == nullptr) {
                    status = PLRN_E_INIT;
                } else if (dev <= 7u && m->IsInstrumentFailed(Dev())) {
                    status = PLRN_E_NOT_READY;
                }
                break;
            case kApi: {
                m = CPlrnDeviceManager::GetInstance();
                api = ApiMutex();
                if (m == nullptr || api == nullptr) {
                    status = PLRN_E_INIT;
                } else if (dev <= 7u && m->IsInstrumentFailed(Dev())) {
                    status = PLRN_E_NOT_READY;
                }
                break;
            }
            case kTasks: {
                tasks = CPlrnTaskManager::GetInstance();
                api = ApiMutex();
                if (tasks == nullptr || api == nullptr) status = PLRN_E_INIT;
                break;
            }
            case kNotVN3820:
                if (dev <= 7u && IsVN3820Type(m->CachedDeviceType(Dev()))) status = PLRN_E_NOT_ON_VN3820;
                break;
            case kBoardIndex:
                if (board > 7u) status = PLRN_E_BOARD_INDEX;
                break;
            case kChannelIndex:
                // Channels 0 to 16 pass, so 17 values are accepted.
                if (channel > 16u) status = PLRN_E_CHANNEL_INDEX;
                break;
            case kInputIndex:
                if (board > 7u || channel > 16u) status = PLRN_E_CHANNEL_INDEX;
                break;
            case kRange:
                if (!inRange) status = PLRN_E_RANGE;
                break;
            case kBoard:
                status = GeometryStatus(m, *this, false, PLRN_E_BOARD_INDEX, PLRN_E_BOARD_INDEX);
                break;
            case kChannel:
                status = GeometryStatus(m, *this, true, PLRN_E_BOARD_INDEX, PLRN_E_CHANNEL_INDEX);
                break;
            case kInput:
                status = GeometryStatus(m, *this, true, PLRN_E_CHANNEL_INDEX, PLRN_E_CHANNEL_INDEX);
                break;
            case kLock:
                // The mutex stays held while this call object keeps the lock, so the operation
                // runs under it.
                lock = std::unique_lock<std::mutex>(*api);
                break;
            case kIdle:
                // The status for a busy task manager is the caller's busy value, not a fixed code.
                if (TaskBusy()) status = busy;
                break;
        }
        if (status != PLRN_OK) return status;
    }
    return PLRN_OK;
}

}  // namespace plrn
