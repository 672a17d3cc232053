/*
 * Shared helpers for the recording tasks: device lookup, a snapshot of instrument facts for text
 * headers, a 100 ns clock and the drain of a stopped instrument's stream. DrainStream runs after a
 * refused block; it drops blocks until an end word and then always empties the queue.
 */
#include "recording/PlrnRecordingCommon.h"

#include <chrono>

#include "PlrnDeviceDriver.h"
#include "SysInfo.h"
#include "model/PlrnDevice.h"
#include "model/PlrnDeviceManager.h"
#include "recording/PlrnDataWords.h"

namespace plrn {

std::shared_ptr<CPlrnDevice> LookupDevice(std::int32_t index) {
    // Only peeks: answers null when no manager exists, rather than creating one.
    CPlrnDeviceManager* manager = CPlrnDeviceManager::PeekInstance();
    if (manager == nullptr) return nullptr;
    return manager->GetDevice(index);
}

TextHeaderSource HeaderSourceFromDevice(CPlrnDevice& device) {
    TextHeaderSource s;
    s.deviceName = device.GetDeviceName();
    s.firmware = device.Firmware(0);
    s.deviceType = device.GetDeviceType();
    // Capped at 8 because blockedWindow below holds eight boards.
    s.boardCount = static_cast<std::uint32_t>(device.BoardCount() > 8 ? 8 : device.BoardCount());
    // A device reporting 0 slots is taken as 16.
    s.channelSlots = static_cast<std::uint32_t>(device.ChannelSlots() == 0 ? 16 : device.ChannelSlots());
    s.tttrChannelMask = device.TttrChannelMask();
    s.resolutionPs = device.GetResolution();
    s.startFreqDiv = device.GetStartFreqDiv(0);
    s.timeWindowRes = device.GetTimeWindowRes(0);
    s.pulseCycle = device.GetPulseCycle(0);
    s.startThreshold = device.GetStartThreshold(0);
    s.stopThreshold = device.GetStopThreshold(0, 0);
    for (std::int32_t b = 0; b < 8; ++b) s.blockedWindow[b] = device.GetBlockedWindow(b);
    for (std::uint32_t b = 0; b < s.boardCount; ++b) {
        for (std::uint32_t j = 0; j < s.channelSlots; ++j) {
            const std::uint32_t i = b * s.channelSlots + j;
            // Slots past 64 are skipped: with 8 boards × 16 slots only boards 0–3 fit.
            if (i < 64)
                s.stopDelay[i] =
                    device.GetStopDelay(static_cast<std::int32_t>(b), static_cast<std::int32_t>(j));
        }
    }
    return s;
}

// Callers divide by 10000 to get milliseconds.
std::int64_t NowTicks() { return static_cast<std::int64_t>(SystemTimeTicks100ns()); }

bool DrainStream(CPlrnDeviceDriver& driver, std::uint32_t limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        KvtmDataPtr block;
        if (!driver.PopBlock(block)) {
            if (!driver.IsRecving()) break;
            // A pop that times out loops back to recheck the deadline.
            if (!driver.PopBlock(block, kBlockWait)) continue;
        }
        if (block && words::BlockEndsWithEndWord(block->data.get(), block->length)) {
            ended = true;
            break;
        }
    }
    // Runs whether or not the end word came, so leftovers never reach a later run.
    driver.ClearBlocks();
    return ended;
}

}  // namespace plrn
