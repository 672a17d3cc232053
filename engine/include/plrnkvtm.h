/* plrnkvtm: device library for multi-channel time-to-digital converters.
   Flat C interface: plain values, caller-owned buffers, library-owned texts
   that go back through the matching release function. */
#ifndef PLRNKVTM_H
#define PLRNKVTM_H

#include <stdbool.h>
#include <stdint.h>

#include "plrnkvtm_types.h"

#ifdef __cplusplus
#define PLRN_EXTERN_C extern "C"
#else
#define PLRN_EXTERN_C
#endif

#if defined(PLRN_BUILDING_LIBRARY)
#define PLRN_API PLRN_EXTERN_C __attribute__((visibility("default")))
#else
#define PLRN_API PLRN_EXTERN_C
#endif

/* ---- Library set-up ---------------------------------------------------- */
PLRN_API int InitDll(void);
PLRN_API int UnInitDll(void);
PLRN_API const char* GetDllVersion(void);

/* ---- Texts handed out by the library and their release ----------------- */
PLRN_API int FreeFPGAString(char* text);
PLRN_API int FreeSerialNumberStr(char* text);
PLRN_API int FreePartNumString(char* text);
PLRN_API int FreeFilePathStr(char* text);
PLRN_API int FreeFileNameStr(char* text);

/* ---- Device family: set-up, identity, status, input stages, gate ------ */
PLRN_API int InitDev(void);
PLRN_API int GetConnectionMode(int dev, int* mode);
PLRN_API char* GetFPGAVersion(unsigned int dev, unsigned int board); /* release with FreeFPGAString */
PLRN_API bool DevConnected(unsigned int dev);
PLRN_API bool GetBoardConn(unsigned int dev, int board);
PLRN_API int GetDevType(unsigned int dev, unsigned int* type);
PLRN_API char* GetSerialNumber(int dev);        /* release with FreeSerialNumberStr */
PLRN_API char* GetPartNumber(unsigned int dev); /* release with FreePartNumString */
PLRN_API int GetSyncStatus(unsigned int dev, int board);
PLRN_API int GetStopStatus(unsigned int dev, unsigned int board, unsigned int ch);
PLRN_API int GetSignalStatus(unsigned int dev, unsigned int board, unsigned int ch, int* sync, int* stop);
PLRN_API int SetStartThreshold(unsigned int dev, unsigned int board, int mV);
PLRN_API int SetStopThreshold(unsigned int dev, unsigned int board, unsigned int ch, int mV);
PLRN_API int SetStartDelay(unsigned int dev, unsigned int board, float ns);
PLRN_API int SetStopDelay(unsigned int dev, unsigned int board, unsigned int ch, float ns);
PLRN_API int GetStopDelay(unsigned int dev, unsigned int board, unsigned int ch, float* ns);
PLRN_API int GetStartStopThreshold(int dev, int board, int ch, int* startMv, int* stopMv);
PLRN_API int SetStartImpedence(unsigned int dev, unsigned int z);
PLRN_API int GetStartImpedence(unsigned int dev, int board, int* z);
PLRN_API int SetStopImpedence(unsigned int dev, unsigned int board, unsigned int ch, unsigned int z);
PLRN_API int GetStopImpedence(unsigned int dev, int board, int ch, int* z);
PLRN_API int SetStartEdge(unsigned int dev, unsigned int edge);
PLRN_API int GetStartEdge(unsigned int dev, int board, int* edge);
PLRN_API int SetStopEdge(unsigned int dev, unsigned int board, unsigned int ch, unsigned int edge);
PLRN_API int GetStopEdge(unsigned int dev, int board, int ch, int* edge);
PLRN_API int SetStartFreqDiv(unsigned int dev, unsigned int div);
PLRN_API int GetStartFreqDiv(unsigned int dev, int board, int* div);
PLRN_API int SetGateHLWidth(unsigned int dev, int ns);
PLRN_API int GetGateHLWidth(unsigned int dev, int* value);
PLRN_API int SetGateDelay(unsigned int dev, int ns);
PLRN_API int GetGateDelay(unsigned int dev, int* value);
PLRN_API int SetGateControl(unsigned int dev, unsigned int mode);
PLRN_API int GetGateControl(unsigned int dev, int* mode);
PLRN_API int SetTimeWindowRes(int dev, int code);
PLRN_API int GetTimeWindowRes(int dev, int board, int* code);
PLRN_API int SetBlockedWindow(unsigned int dev, float ns);
PLRN_API int SetT1T3WindowBack(int dev, int board, int value);
PLRN_API int GetT1T3WindowBack(int dev, int unused, int* value);
PLRN_API int SetPulseCycle(unsigned int dev, unsigned int board, unsigned int us);
PLRN_API int SetITTRInterval(unsigned int dev, unsigned int board, int value);
PLRN_API int SetBinSize(unsigned int dev, unsigned int bins);
PLRN_API int SetG2BinSize(unsigned int dev, unsigned int bins);
PLRN_API int GetTttrDataOverflow(int dev, int board, int* value);
PLRN_API int GetIttrDataOverflow(unsigned int dev, unsigned int board, int* value);
PLRN_API int StartChannelMapping(int dev, int board, int flag);
PLRN_API int SaveConfigParam(int dev, int board, int value);

/* ---- Task control, progress, file and data settings --------------------
   Task types (the `type` of StartTask and of the task and file setters):
     1 T1 histograms, 2 T2 recording, 3 T3 recording, 4 live coincidence,
     6 ITTR-T recording, 7 ITTR-M recording, 8 g2 (second-order correlation).
   GetRunMode reports 1, 2, 3 or 4 for those runs and 16 while only the
   library's idle counting runs (status 4112 during types 6, 7 and 8).
   File modes (SetFileMode): 0 no data file, 1 raw data (".dat"), 2 text
     (".txt"; T2, T3 and g2 runs of VN48 instruments store raw data in any
     mode but 0), 3 a file without extension that receives nothing.
   Cut modes (SetMaxFileSize): 2 a new file every splitMs milliseconds
     (100 or more); any other value a new file after sizeMiB MiB. */
/* Status codes: every export that answers an int status answers 0 or one
   of these (the yes/no queries answer a bool, the text getters a text). */
enum PlrnStatus {
    PLRN_OK = 0,                  /* success */
    PLRN_E_DEVICE_BUSY = 4097,    /* a device setting refused while a task runs, or the write failed */
    PLRN_E_TASK_BUSY = 4098,      /* a task, file or coincidence operation refused while a task runs,
                                     or failed; IsTaskCompleted: a task still runs */
    PLRN_E_RANGE = 4099,          /* a parameter out of range */
    PLRN_E_NO_DATA = 4100,        /* no data available */
    PLRN_E_PATH = 4102,           /* the data-file folder rejected (SetFilePath) */
    PLRN_E_UNSUPPORTED = 4112,    /* an unsupported kind or run mode */
    PLRN_E_FILE_SIZE_BUSY = 4114, /* the maximum file size changed while a task runs */
    PLRN_E_INIT = 4115,           /* the library or the device initialisation failed (InitDev: no
                                     instrument found yet) */
    PLRN_E_NOT_READY = 4116,      /* the device is not ready, or its instrument stopped answering */
    PLRN_E_NULL_OUTPUT = 4118,    /* a required output pointer is null */
    PLRN_E_DEVICE_INDEX = 4119,   /* a device index above 7, or a model not recognised */
    PLRN_E_NOT_ON_VN3820 = 4120,  /* a function not available on the VN3820 */
    PLRN_E_CHANNEL_INDEX = 4121,  /* a channel index above 16 */
    PLRN_E_BOARD_INDEX = 4128     /* a board index above 7, beyond the instrument's boards, or a board
                                     the instrument reported absent */
};

/* Why a run ended (GetRunEndReason): the last start of StartTask, or the
   last offline coincidence analysis (DmtchStartOffLine). A run's reason is
   its first failure; without one, the first of its end condition and the
   client's stop. While the run goes on GetRunEndReason answers 4098 with
   PLRN_RUN_END_NONE; `detail` may be null. */
enum PlrnRunEndReason {
    PLRN_RUN_END_NONE = 0,            /* no run has ended yet */
    PLRN_RUN_END_CONDITION = 1,       /* its time, count, event or round limit was met */
    PLRN_RUN_END_USER_STOP = 2,       /* StopTask, DmtchStopOffLine or UnInitDll */
    PLRN_RUN_END_WRITE_FAILED = 3,    /* a data file could not be created or written; detail: errno */
    PLRN_RUN_END_DISK_FULL = 4,       /* under 10 MiB free, or no room for a data file; detail: errno or 0 */
    PLRN_RUN_END_INSTRUMENT_LOST = 5, /* the instrument went away; detail: device index */
    PLRN_RUN_END_NOT_READY = 6,       /* T1: a board did not report ready in time; detail: board */
    PLRN_RUN_END_TRANSFER_FAILED = 7, /* the instrument's data did not come through; detail: device index */
    PLRN_RUN_END_NOT_COUNTED = 8,     /* live coincidence: data recorded but not counted; detail: events */
    PLRN_RUN_END_NO_DATA = 9,         /* offline coincidence: the file holds no data */
    PLRN_RUN_END_FAILED = 10          /* another failure of the run; log.txt says which */
};

PLRN_API int StartTask(unsigned int type);
PLRN_API int StopTask(void);
PLRN_API int PauseTask(void);
PLRN_API int ResumeTask(void);
PLRN_API int IsTaskCompleted(void);
PLRN_API int IsOutOfDiskSpace(void);
PLRN_API int GetRunEndReason(int* reason, uint64_t* detail);
PLRN_API int GetRunMode(int* mode);
PLRN_API int SetStatisticsTime(int type, float seconds);
PLRN_API int SetFileMode(int type, int mode, int flag);
PLRN_API int SetMaxFileSize(int type, int cutMode, int sizeMiB, int splitMs);
PLRN_API int SetFilePath(unsigned int dev, unsigned int type, const char* path);
PLRN_API int SetFileName(int dev, int type, int namedFile, const char* name);
PLRN_API int SetMaxBarValue(uint64_t value);
PLRN_API int SetG2MaxValue(uint64_t value);
PLRN_API int SetT1Interval(float seconds);
PLRN_API int SetG2Interval(float seconds);
PLRN_API int EnableT1(int dev, int board, int mask);
PLRN_API int EnableTTTR(int dev, int board, int mask);
PLRN_API int EnableG2(int dev, int board, int mask);
PLRN_API int EnableITTR(unsigned int dev, unsigned int board, int mask);
PLRN_API int SetTTTREndMode(unsigned int mode, uint64_t limit);
PLRN_API int SetITTREndMode(int mode, int value);
PLRN_API int SetMemoryDataMode(int enable);
PLRN_API bool MemoryDataModeEnabled(void);
PLRN_API int SetG2WindowWidth(float us);
PLRN_API int GetCollectTimes(int dev, uint64_t* ms);
PLRN_API char* GetFileName(int dev);                             /* release with FreeFileNameStr */
PLRN_API char* GetFilePath(unsigned int dev, unsigned int type); /* release with FreeFilePathStr */
PLRN_API int GetT1Data(unsigned int board, unsigned int ch, uint64_t* buffer);
PLRN_API int GetT1Status(int* peakBin, int* lastBin, uint64_t* peakCount, int* rounds, char* strFileName);
PLRN_API int GetG2Data(unsigned int dev, unsigned int ch);
PLRN_API int GetG2Status(void* p, int unused, void* q, int* status);

/* ---- Memory data ------------------------------------------------------- */
PLRN_API MemoryData* GetMemoryData(unsigned int dev); /* release with ReleaseMemoryData */
PLRN_API int ReleaseMemoryData(MemoryData* record);

/* ---- Coincidence ------------------------------------------------------- */
PLRN_API int DmtchInitialize(int dev, int board);
PLRN_API int DmtchModeSelection(int dev, int mode);
PLRN_API int DmtchAddStrategy(unsigned int id, int* channels, unsigned int count, uint64_t windowNs,
                              float timeLimitS, int resolution, float coarsePeriod, unsigned int mode);
PLRN_API uint64_t DmtchGetStratgyCount(unsigned int id);
PLRN_API int DmtchGetChlCount(uint64_t* counts); /* counts[16] */
PLRN_API uint64_t DmtchGetTotalTime(int id);
PLRN_API int DmtchStartOffLine(const char* name);
PLRN_API int IsDmtchCompleted(int* progress);
PLRN_API int DmtchStopOffLine(void);

#endif
