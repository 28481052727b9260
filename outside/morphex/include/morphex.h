// Morphex: the stream conversion library that the device library loads by
// name (libMorphex.so). It takes a device stream (H.264 as RTP packets, one
// per call, or as a raw Annex-B byte stream) and writes it into a standard
// container, to a file or block by block to an output callback.
//
// Call order: MORVEX_Create, MORVEX_Start, (callback mode)
// MORVEX_RegisterOutputDataCallBack, MORVEX_InputData..., MORVEX_Stop,
// MORVEX_Release. Every entry answers 0 for success or a MORVEX_ERR_* code.
//
// Target formats: 1 MPEG-2 program stream, 2 MPEG-2 transport stream,
// 5 MP4 (fragmented when written to the callback). Only the video is
// carried; G.711 audio in the input is counted and left out.
//
// In callback mode the first output record (type MORVEX_DATA_HEADER) is a
// 40-byte header: "MVXS", version 1, the format code, video codec 1 (H.264),
// audio 0, all little-endian 32-bit, then zeros. The container bytes follow
// as MORVEX_DATA_STREAM records. Output is produced inside MORVEX_InputData
// and MORVEX_Stop, on the caller's thread; the callback must not call back
// into the same converter.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MORVEX_API __attribute__((visibility("default")))

#define MORVEX_FORMAT_PS 1
#define MORVEX_FORMAT_TS 2
#define MORVEX_FORMAT_MP4 5

#define MORVEX_DATA_HEADER 1
#define MORVEX_DATA_STREAM 2

#define MORVEX_OK 0
#define MORVEX_ERR_PARAM ((int32_t)0x80000001)   /* bad argument */
#define MORVEX_ERR_HANDLE ((int32_t)0x80000002)  /* not a live converter */
#define MORVEX_ERR_ORDER ((int32_t)0x80000003)   /* call out of order */
#define MORVEX_ERR_FORMAT ((int32_t)0x80000004)  /* target format or input not supported */
#define MORVEX_ERR_OPEN ((int32_t)0x80000005)    /* target file cannot be written */
#define MORVEX_ERR_MUX ((int32_t)0x80000006)     /* the container writer failed */
#define MORVEX_ERR_MEMORY ((int32_t)0x80000007)

/* Largest block one MORVEX_InputData call takes. */
#define MORVEX_MAX_INPUT (16 * 1024 * 1024)

typedef struct MORVEX_CREATE_PARAM {
    const uint8_t* header; /* the source stream's header, may be null */
    uint32_t headerLen;    /* 40 */
    uint32_t targetFormat; /* MORVEX_FORMAT_* */
    uint32_t reserved;     /* 0 */
} MORVEX_CREATE_PARAM;

typedef struct MORVEX_OUTPUT_DATA {
    uint8_t* data;
    uint32_t len;
    uint32_t type; /* MORVEX_DATA_HEADER or MORVEX_DATA_STREAM */
} MORVEX_OUTPUT_DATA;

typedef void (*MORVEX_OUTPUT_CB)(MORVEX_OUTPUT_DATA* out, void* user);

MORVEX_API int32_t MORVEX_Create(void** handle, const MORVEX_CREATE_PARAM* param);
/* sourceFile must be null (the source is what MORVEX_InputData brings);
   targetFile null selects the output callback. */
MORVEX_API int32_t MORVEX_Start(void* handle, const char* sourceFile, const char* targetFile);
MORVEX_API int32_t MORVEX_RegisterOutputDataCallBack(void* handle, MORVEX_OUTPUT_CB cb, void* user);
/* dataType 0: stream data. */
MORVEX_API int32_t MORVEX_InputData(void* handle, uint32_t dataType, const uint8_t* data, uint32_t len);
/* File mode only: the recording goes on into targetFile without stopping.
   The current file ends before the next picture that carries the stream's
   parameter sets, and the new file begins with it. */
MORVEX_API int32_t MORVEX_ManualSwitch(void* handle, const char* targetFile);
/* Switching by size or time is not offered: MORVEX_ERR_FORMAT for a live
   converter (MORVEX_ERR_HANDLE otherwise). */
MORVEX_API int32_t MORVEX_AutoSwitch(void* handle, uint32_t mode, uint32_t value);
MORVEX_API int32_t MORVEX_Stop(void* handle);
MORVEX_API int32_t MORVEX_Release(void* handle);

#ifdef __cplusplus
}
#endif
