// The instrument's register and command identifiers. A request adds the
// board to byte 1 and sixteen times the channel to byte 3 of the identifier
// (see regform in PlrnDeviceDriver.h); which model has which identifier is
// the command table's business (PlrnCommandTable.h).
#pragma once

#include <cstdint>

namespace plrn {

using RegisterId = std::uint32_t;

namespace regid {
// Per channel: input status and stop stage.
constexpr RegisterId kStopImpedance = 0xEB90B006;
constexpr RegisterId kSignalStatus = 0xEB90B008;
constexpr RegisterId kStopThreshold = 0xEB90B009;
constexpr RegisterId kStopDelay = 0xEB90B00A;
constexpr RegisterId kStopEdge = 0xEB90B00E;
// The same for channels 8 to 15 of the VN48 family (second bank).
constexpr RegisterId kBank2SignalStatus = 0xEB90B000;
constexpr RegisterId kBank2StopThreshold = 0xEB90B001;
constexpr RegisterId kBank2StopDelay = 0xEB90B002;
constexpr RegisterId kBank2StopImpedance = 0xEB90B003;
constexpr RegisterId kBank2StopEdge = 0xEB90B004;

// Per board: T1, timing, start stage, mode settings.
constexpr RegisterId kT1Start = 0xEB90B080;
constexpr RegisterId kT1Ready = 0xEB90B081;
constexpr RegisterId kTimeWindowRes = 0xEB90B082;
constexpr RegisterId kT1Interval = 0xEB90B083;
constexpr RegisterId kResolutionCode = 0xEB90B084;
constexpr RegisterId kT1StartParam = 0xEB90B085;
constexpr RegisterId kStartImpedance = 0xEB90B086;
constexpr RegisterId kBlockedWindow = 0xEB90B087;
constexpr RegisterId kSyncStatus = 0xEB90B088;
constexpr RegisterId kStartThreshold = 0xEB90B089;
constexpr RegisterId kStartDelay = 0xEB90B08A;
constexpr RegisterId kTttrChannelEnable = 0xEB90B08B;
constexpr RegisterId kIttrChannelEnable = 0xEB90B08C;
constexpr RegisterId kIttrEndCount = 0xEB90B08D;
constexpr RegisterId kStartEdge = 0xEB90B08E;
constexpr RegisterId kRqUnused8F = 0xEB90B08F;
constexpr RegisterId kChannelMapping = 0xEB90B090;
constexpr RegisterId kChannelMappingAux = 0xEB90B091;
constexpr RegisterId kDataInterface = 0xEB90B092;
constexpr RegisterId kT1T3WindowBack = 0xEB90B093;
constexpr RegisterId kUnused94 = 0xEB90B094;
constexpr RegisterId kT1BinSize = 0xEB90B095;
constexpr RegisterId kReadyFlag = 0xEB90B097;
constexpr RegisterId kTttrOverflow = 0xEB90B0CA;
constexpr RegisterId kIttrOverflow = 0xEB90B0CB;
constexpr RegisterId kTttrBoardEnable = 0xEB90B0D0;
constexpr RegisterId kStartFreqDiv = 0xEB90B0D1;
constexpr RegisterId kPulseCycle = 0xEB90B0D2;
constexpr RegisterId kGateWidth = 0xEB90B0D3;
constexpr RegisterId kGateDelay = 0xEB90B0D4;
constexpr RegisterId kGateControl = 0xEB90B0D5;
constexpr RegisterId kSaveConfig = 0xEB90B0E0;

// Identity.
constexpr RegisterId kModelType = 0xEB90B0F0;
constexpr RegisterId kBoardIdentity = 0xEB90B0F1;
constexpr RegisterId kRqAuxWord = 0xEB90B0F2;
constexpr RegisterId kPartNumber = 0xEB90B0F3;
constexpr RegisterId kSerialNumber = 0xEB90B0F4;
constexpr RegisterId kRqAuxFlag = 0xEB90B0F5;
constexpr RegisterId kFirmwareFB = 0xEB90B0FB;
constexpr RegisterId kFirmwareFE = 0xEB90B0FE;
constexpr RegisterId kFirmwareFF = 0xEB90B0FF;

// Commands: start and stop of the modes, T1 histogram request.
constexpr RegisterId kT2Start = 0xEB90B712;
constexpr RegisterId kT3Start = 0xEB90B713;
constexpr RegisterId kT2Stop = 0xEB90B702;
constexpr RegisterId kT3Stop = 0xEB90B703;
constexpr RegisterId kVN3820T2Start = 0xEB9FB712;
constexpr RegisterId kVN3820T3Start = 0xEB9FB713;
constexpr RegisterId kVN3820T2Stop = 0xEB9FB702;
constexpr RegisterId kVN3820T3Stop = 0xEB9FB703;
constexpr RegisterId kIttrTStart = 0xEB90B110;
constexpr RegisterId kIttrMStart = 0xEB90B111;
constexpr RegisterId kIttrTStop = 0xEB90B100;
constexpr RegisterId kIttrMStop = 0xEB90B101;
constexpr RegisterId kT1HistogramRequest = 0xEB90BA00;
}  // namespace regid

// The value that the identity register of every present board answers.
// Discovery, model identification and the board-connection query compare
// with it; the emulator answers it.
constexpr std::uint32_t kBoardIdentityValue = 0x4B56544Du;

}  // namespace plrn
