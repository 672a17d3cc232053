// Pieces shared by the recording tasks: the instrument facts their file
// names and text headers show, the device lookup, the wait for a stream's end
// after a refused block, and the end-word bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "PlrnRecords.h"
#include "recording/PlrnDataFiles.h"
#include "recording/PlrnTextFormat.h"

namespace plrn {

class CPlrnDevice;
class CPlrnDeviceDriver;

// Overdue ticks (100 ms each) after which a stopped recording stops waiting
// for the instrument's end word.
constexpr std::uint32_t kEndWordOverdueTicks = 200;
// How long a recording waits for a block when its transport's queue is
// empty (a queued block ends the wait at once).
constexpr std::chrono::milliseconds kBlockWait{2};
// How long a recording that refused a block drains the stream of the
// instrument it stopped.
constexpr std::uint32_t kDrainLimitMs = 5000;
// A stream that has brought nothing for this long: the recording asks the
// instrument whether it still answers (where the link allows it while the
// stream flows), and again after as long once it answered.
constexpr std::uint32_t kQuietAskMs = 1000;

// The device of a slot from the process's device manager (null when none).
std::shared_ptr<CPlrnDevice> LookupDevice(std::int32_t index);

// What the text headers show of an instrument.
TextHeaderSource HeaderSourceFromDevice(CPlrnDevice& device);

// System time in 100 ns ticks.
std::int64_t NowTicks();

// After a refused block: takes and drops the transport's blocks until one
// ends with the end word, the transport stops receiving, or `limitMs`
// passes; then empties the queue. Answers whether the end word was seen.
bool DrainStream(CPlrnDeviceDriver& driver, std::uint32_t limitMs);

}  // namespace plrn
