// The recordings' instrument: an RQ50X0 model over the scripted transport
// of tests/support, opened from its registers like a real one.
#pragma once

#include <cstdint>
#include <memory>

#include "FakeDriver.h"
#include "PlrnRegisters.h"
#include "model/PlrnDevice.h"

namespace plrn::test {

// A connected RQ50X0-family model with the caches the recordings read:
// serial 1a2b, firmware "1a2b3c4d", resolution 16 ps, start frequency
// division 2, window resolution code 3, start threshold 0x0F0, stop
// threshold 0xF10, blocked window 10, stop delays on channels 0 to 2, pulse
// cycle 1000, TTTR and ITTR channels 0 and 2. The transport's log is empty
// afterwards.
inline std::shared_ptr<plrn::CPlrnDevice> MakeRq(std::shared_ptr<FakeDriver> driver,
                                                 std::int32_t type = 0x5040) {
    namespace reg = plrn::regid;
    FakeDriver& f = *driver;
    f.Set(Word(reg::kModelType), static_cast<std::uint32_t>(type));
    f.Set(Word(reg::kSerialNumber), 0x1A2B);
    f.Set(Word(reg::kResolutionCode), 4);
    f.Set(Word(reg::kBoardIdentity), plrn::kBoardIdentityValue);
    f.Set(Word(reg::kFirmwareFF), 0x1A2B);
    f.Set(Word(reg::kFirmwareFE), 0x3C4D);
    f.Set(Word(reg::kStartFreqDiv), 2);
    f.Set(Word(reg::kTimeWindowRes), 3);
    f.Set(Word(reg::kStartThreshold), 0x0F0);
    f.Set(Word(reg::kStopThreshold, 0, 0), 0xF10);
    f.Set(Word(reg::kBlockedWindow), 10);
    f.Set(Word(reg::kStopDelay, 0, 0), 3 | (7 << 8));
    f.Set(Word(reg::kStopDelay, 0, 1), 9);
    f.Set(Word(reg::kStopDelay, 0, 2), 1 | (500 << 8));
    auto dev = std::make_shared<plrn::CPlrnDeviceRQ50X0>(0, driver);
    dev->Open();
    dev->SetPulseCycle(0, 1000);
    dev->SetTttrChannelEnable(0, 0x5);
    dev->SetIttrChannelEnable(0, 0x5);
    f.ClearLog();
    return dev;
}

}  // namespace plrn::test
