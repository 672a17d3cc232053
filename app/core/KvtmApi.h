// The program's one door to the device library: a table of function pointers
// over the exports of plrnkvtm.h. The program fills it from the library (see
// KvtmLibrary.h); tests fill it with a fake that scripts answers and logs
// calls. Every library call of the program (app/) goes through kvtm().
//
// Adding an export: add one X(Name) line below; the table, the program's
// filling and the test fake follow from the list.
#pragma once

#include "engine/include/plrnkvtm.h"

// clang-format off
#define PLRN_KVTM_EXPORTS(X)                                                                         \
    /* library set-up and texts */                                                                   \
    X(InitDll) X(UnInitDll) X(GetDllVersion)                                                         \
    X(FreeFPGAString) X(FreeSerialNumberStr) X(FreePartNumString) X(FreeFilePathStr)                 \
    X(FreeFileNameStr)                                                                               \
    /* device set-up, identity and status */                                                         \
    X(InitDev) X(GetConnectionMode) X(GetFPGAVersion) X(DevConnected) X(GetBoardConn)                \
    X(GetDevType) X(GetSerialNumber) X(GetPartNumber) X(GetSyncStatus) X(GetStopStatus)              \
    X(GetSignalStatus)                                                                               \
    /* input stages */                                                                               \
    X(SetStartThreshold) X(SetStopThreshold) X(SetStartDelay) X(SetStopDelay) X(GetStopDelay)        \
    X(GetStartStopThreshold) X(SetStartImpedence) X(GetStartImpedence) X(SetStopImpedence)           \
    X(GetStopImpedence) X(SetStartEdge) X(GetStartEdge) X(SetStopEdge) X(GetStopEdge)                \
    X(SetStartFreqDiv) X(GetStartFreqDiv)                                                            \
    /* gate and timing */                                                                            \
    X(SetGateHLWidth) X(GetGateHLWidth) X(SetGateDelay) X(GetGateDelay) X(SetGateControl)            \
    X(GetGateControl) X(SetTimeWindowRes) X(GetTimeWindowRes) X(SetBlockedWindow)                    \
    X(SetT1T3WindowBack) X(GetT1T3WindowBack) X(SetPulseCycle) X(SetITTRInterval) X(SetBinSize)      \
    X(SetG2BinSize) X(GetTttrDataOverflow) X(GetIttrDataOverflow) X(StartChannelMapping)             \
    X(SaveConfigParam)                                                                               \
    /* task control, progress, file and data settings */                                             \
    X(StartTask) X(StopTask) X(PauseTask) X(ResumeTask) X(IsTaskCompleted) X(IsOutOfDiskSpace)       \
    X(GetRunEndReason) X(GetRunMode) X(SetStatisticsTime) X(SetFileMode) X(SetMaxFileSize) X(SetFilePath)               \
    X(SetFileName) X(SetMaxBarValue) X(SetG2MaxValue) X(SetT1Interval) X(SetG2Interval)              \
    X(EnableT1) X(EnableTTTR) X(EnableG2) X(EnableITTR) X(SetTTTREndMode) X(SetITTREndMode)          \
    X(SetMemoryDataMode) X(MemoryDataModeEnabled) X(SetG2WindowWidth) X(GetCollectTimes)             \
    X(GetFileName) X(GetFilePath) X(GetT1Data) X(GetT1Status) X(GetG2Data) X(GetG2Status)            \
    /* memory data */                                                                                \
    X(GetMemoryData) X(ReleaseMemoryData)                                                            \
    /* coincidence */                                                                                \
    X(DmtchInitialize) X(DmtchModeSelection) X(DmtchAddStrategy) X(DmtchGetStratgyCount)             \
    X(DmtchGetChlCount) X(DmtchGetTotalTime) X(DmtchStartOffLine) X(IsDmtchCompleted)                \
    X(DmtchStopOffLine)
// clang-format on

struct KvtmApi {
#define PLRN_KVTM_FIELD(name) decltype(&::name) name = nullptr;
    PLRN_KVTM_EXPORTS(PLRN_KVTM_FIELD)
#undef PLRN_KVTM_FIELD
};

// The table in use. Installed once at start-up, before any thread that calls
// the library exists; a call before installation aborts with a message.
const KvtmApi& kvtm();
void installKvtm(const KvtmApi& table);
bool kvtmInstalled();

// The export names in table order (for checks and call logs).
const char* const* kvtmExportNames(int* count);
