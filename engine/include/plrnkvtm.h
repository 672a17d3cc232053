/* plrnkvtm: device library for multi-channel time-to-digital converters.
   Flat C interface: plain values, caller-owned buffers, library-owned texts
   that go back through the matching release function. */
#ifndef PLRNKVTM_H
#define PLRNKVTM_H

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

/* ---- Task control, progress, file and data settings -------------------- */

/* ---- Memory data ------------------------------------------------------- */
PLRN_API int ReleaseMemoryData(MemoryData* record);

/* ---- Coincidence and g2 ------------------------------------------------ */

#endif
