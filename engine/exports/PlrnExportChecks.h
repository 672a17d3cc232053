// The argument checks of the device exports as data: each export lists its
// checks in its own (specified) order, and the first that fails gives the
// export's answer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "plrnkvtm.h"

namespace plrn {

class CPlrnDeviceManager;
class CPlrnTaskManager;

enum ExportCheck : std::uint8_t {
    kOutput,        // a required output pointer is null: 4118
    kDevice,        // device index above 7 (compared unsigned): 4119
    kManager,       // no device manager: 4115; an instrument that stopped answering: 4116
    kApi,           // no device manager or API lock: 4115; as kManager: 4116
    kTasks,         // no task manager or API lock: 4115
    kNotVN3820,     // the instrument is a VN3820: 4120
    kBoardIndex,    // board above 7: 4128
    kChannelIndex,  // channel above 16: 4121
    kInputIndex,    // board above 7 or channel above 16: 4121
    kRange,         // the value is out of range: 4099
    kBoard,         // board outside the connected instrument: 4128
    kChannel,       // board / channel outside the instrument: 4128 / 4121
    kInput,         // board or channel outside the instrument: 4121
                    // (these three: a board the instrument reported absent, 4128)
    kLock,          // takes the API lock for the rest of the export
    kIdle,          // a task runs: the export's busy status
};

// One export call: its arguments, what the checks found, the API lock.
struct ExportCall {
    ExportCall(std::uint32_t dev, std::uint32_t board = 0, std::uint32_t channel = 0)
        : dev(dev), board(board), channel(channel) {}

    // Runs the checks in order; 0 when all pass, else the failing one's status.
    int Check(std::initializer_list<ExportCheck> order);

    std::int32_t Dev() const { return static_cast<std::int32_t>(dev); }
    std::int32_t Board() const { return static_cast<std::int32_t>(board); }
    std::int32_t Channel() const { return static_cast<std::int32_t>(channel); }

    std::uint32_t dev;
    std::uint32_t board;
    std::uint32_t channel;
    bool output = true;                 // kOutput
    bool inRange = true;                // kRange
    int busy = PLRN_E_DEVICE_BUSY;      // kIdle
    CPlrnDeviceManager* m = nullptr;    // set by kManager and kApi
    CPlrnTaskManager* tasks = nullptr;  // set by kTasks
    std::mutex* api = nullptr;          // set by kApi and kTasks
    std::unique_lock<std::mutex> lock;  // taken by kLock
};

// The busy rule: a measurement runs (or is being started).
bool TaskBusy();

// A board that the connected instrument of `dev` reported absent when it was
// identified: every export naming it answers this at once, over either link
// and whatever runs, and nothing is sent; 0 for any other board.
int AbsentBoardStatus(std::uint32_t dev, std::uint32_t board);

// The instrument of device index `dev` stopped answering: the exports that
// name it answer 4116 at once, without touching it, until a discovery
// (InitDev) finds it again.
bool InstrumentFailed(std::uint32_t dev);

// The answer of an operation: 0 when it succeeded, else `failure`.
inline int Outcome(bool ok, int failure) { return ok ? PLRN_OK : failure; }

}  // namespace plrn
