/* Plain types shared across the plrnkvtm library boundary. */
#ifndef PLRNKVTM_TYPES_H
#define PLRNKVTM_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A copy of one recorded block, handed out by GetMemoryData and given back
   through ReleaseMemoryData. */
typedef struct MemoryData {
    int32_t origin; /* 0 stream block, 1 T1 frame */
    int32_t length; /* bytes at data */
    uint8_t* data;  /* heap copy owned by the library's allocator */
} MemoryData;

#ifdef __cplusplus
}
#endif

#endif
