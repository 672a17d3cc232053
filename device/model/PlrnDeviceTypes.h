// Model type codes, instrument geometry and the register identifiers that the
// model objects and the device manager use.
#pragma once

#include <cstdint>

#include "PlrnDeviceDriver.h"

namespace plrn {

// Device type codes as the model register 0xEB90B0F0 answers them.
enum PlrnDeviceTypeCode : std::int32_t {
    kTypeVN48x1 = 1,
    kTypeVN48x4 = 4,
    kTypeVN48x8 = 8,
    kTypeVN48x16 = 22,
    kTypeRQ5010 = 0x5010,
    kTypeRQ5040 = 0x5040,
    kTypeRQ5080 = 0x5080,
    kTypeVN3820 = 0x3820,
    kType2C00 = 0x2C00,  // known to the model loader, not a supported model
};

// The fixed value that the identity register (0xEB90B0F1) of every present
// board answers. Discovery, model identification and the board-connection
// query compare with it; the emulator answers it.
constexpr std::uint32_t kBoardIdentityValue = 0x4B56544Du;

constexpr bool IsVN48Type(std::int32_t type) {
    return type == kTypeVN48x1 || type == kTypeVN48x4 || type == kTypeVN48x8 || type == kTypeVN48x16;
}
constexpr bool IsRQ50X0Type(std::int32_t type) {
    return type == kTypeRQ5010 || type == kTypeRQ5040 || type == kTypeRQ5080;
}
// One of the eight supported models.
constexpr bool IsKnownModelType(std::int32_t type) {
    return IsVN48Type(type) || IsRQ50X0Type(type) || type == kTypeVN3820;
}

// Boards, stop channels of the whole instrument, channel slots per board and
// the channel-mask width per board of a type code.
struct DeviceGeometry {
    std::uint64_t boards;
    std::uint64_t channels;
    std::uint64_t slots;
    std::uint64_t maskWidth;
};

// Channel slots per board: 2, 4, 8 or 16.
constexpr std::uint64_t ChannelSlots(std::int32_t type) {
    switch (type) {
        case kTypeVN48x1:
        case kTypeRQ5010:
            return 2;
        case kTypeVN48x4:
        case kTypeRQ5040:
            return 4;
        case kTypeVN48x8:
        case kTypeRQ5080:
        case kTypeVN3820:
            return 8;
        default:
            return 16;
    }
}

constexpr DeviceGeometry GeometryOf(std::int32_t type) {
    switch (type) {
        case kTypeVN48x1:
            return {1, 1, 2, 0x3};
        case kTypeVN48x4:
            return {1, 4, 4, 0xF};
        case kTypeVN48x8:
            return {1, 8, 8, 0xFF};
        case kTypeVN48x16:
            return {1, 16, 16, 0xFFFF};
        case kTypeRQ5010:
            return {1, 1, 2, 0x3};
        case kTypeRQ5040:
            return {1, 4, 4, 0xF};
        case kTypeRQ5080:
            return {1, 8, 8, 0xFF};
        case kTypeVN3820:
            return {8, 64, 8, 0xFF};
        case kType2C00:
            return {1, 0, 16, 0};
        default:
            return {0, 0, 16, 0};
    }
}

// Register and command identifiers used by the model objects and the device
// manager.
struct DevReg {
    static constexpr RegisterId SignalStatus = 0xEB90B008;
    static constexpr RegisterId StopThreshold = 0xEB90B009;
    static constexpr RegisterId StopDelay = 0xEB90B00A;
    static constexpr RegisterId StopImpedance = 0xEB90B006;
    static constexpr RegisterId StopEdge = 0xEB90B00E;
    // Second bank of the VN48 family (channels 8 to 15).
    static constexpr RegisterId SignalStatusBank2 = 0xEB90B000;
    static constexpr RegisterId StopThresholdBank2 = 0xEB90B001;
    static constexpr RegisterId StopDelayBank2 = 0xEB90B002;
    static constexpr RegisterId StopImpedanceBank2 = 0xEB90B003;
    static constexpr RegisterId StopEdgeBank2 = 0xEB90B004;

    static constexpr RegisterId T1Start = 0xEB90B080;
    static constexpr RegisterId T1Ready = 0xEB90B081;
    static constexpr RegisterId TimeWindowRes = 0xEB90B082;
    static constexpr RegisterId T1Interval = 0xEB90B083;
    static constexpr RegisterId ResolutionCode = 0xEB90B084;
    static constexpr RegisterId T1StartParam = 0xEB90B085;
    static constexpr RegisterId StartImpedance = 0xEB90B086;
    static constexpr RegisterId BlockedWindow = 0xEB90B087;
    static constexpr RegisterId SyncStatus = 0xEB90B088;
    static constexpr RegisterId StartThreshold = 0xEB90B089;
    static constexpr RegisterId StartDelay = 0xEB90B08A;
    static constexpr RegisterId TttrChannelEnable = 0xEB90B08B;
    static constexpr RegisterId StartEdge = 0xEB90B08E;
    static constexpr RegisterId ChannelMapping = 0xEB90B090;
    static constexpr RegisterId ChannelMapAux = 0xEB90B091;
    static constexpr RegisterId DataInterface = 0xEB90B092;
    static constexpr RegisterId WindowBack = 0xEB90B093;
    static constexpr RegisterId T1BinSize = 0xEB90B095;
    static constexpr RegisterId ReadyFlag = 0xEB90B097;
    static constexpr RegisterId TttrDataOverflow = 0xEB90B0CA;
    static constexpr RegisterId IttrDataOverflow = 0xEB90B0CB;
    static constexpr RegisterId StartFreqDiv = 0xEB90B0D1;
    static constexpr RegisterId PulseCycle = 0xEB90B0D2;
    static constexpr RegisterId GateHLWidth = 0xEB90B0D3;
    static constexpr RegisterId GateDelay = 0xEB90B0D4;
    static constexpr RegisterId GateControl = 0xEB90B0D5;
    static constexpr RegisterId SaveConfig = 0xEB90B0E0;
    static constexpr RegisterId DeviceType = 0xEB90B0F0;
    static constexpr RegisterId BoardIdentity = 0xEB90B0F1;
    static constexpr RegisterId AuxWord = 0xEB90B0F2;
    static constexpr RegisterId PartNumber = 0xEB90B0F3;
    static constexpr RegisterId SerialNumber = 0xEB90B0F4;
    static constexpr RegisterId AuxFlag = 0xEB90B0F5;
    static constexpr RegisterId FirmwareWordB = 0xEB90B0FB;
    static constexpr RegisterId FirmwareWordE = 0xEB90B0FE;
    static constexpr RegisterId FirmwareWordF = 0xEB90B0FF;

    static constexpr RegisterId T2StartCmd = 0xEB90B712;
    static constexpr RegisterId T2StopCmd = 0xEB90B702;
    static constexpr RegisterId T3StartCmd = 0xEB90B713;
    static constexpr RegisterId T3StopCmd = 0xEB90B703;
    static constexpr RegisterId VN3820T2StartCmd = 0xEB9FB712;
    static constexpr RegisterId VN3820T2StopCmd = 0xEB9FB702;
    static constexpr RegisterId VN3820T3StartCmd = 0xEB9FB713;
    static constexpr RegisterId VN3820T3StopCmd = 0xEB9FB703;
    static constexpr RegisterId IttrTStopCmd = 0xEB90B100;
    static constexpr RegisterId IttrMStopCmd = 0xEB90B101;
};

}  // namespace plrn
