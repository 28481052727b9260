/*
 * Tovrin: a push reader of Matroska streams carrying H.264 video and G.711 or
 * PCM audio. Bytes go in cut anywhere (Tovrin_Feed); whole frames come out
 * one at a time (Tovrin_NextFrame). No network, no files; the memory a reader
 * holds is bounded whatever it is fed.
 */
#ifndef TOVRIN_H
#define TOVRIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define TOVRIN_API __attribute__((visibility("default")))
#else
#define TOVRIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { TOVRIN_KIND_VIDEO = 1, TOVRIN_KIND_AUDIO = 2 };
enum { TOVRIN_VIDEO_KEY = 0, TOVRIN_VIDEO_OTHER = 1 };
/* Audio code A: the player library's codec byte. Code B is always 2. */
enum { TOVRIN_AUDIO_PCM = 7, TOVRIN_AUDIO_MULAW = 10, TOVRIN_AUDIO_ALAW = 14, TOVRIN_AUDIO_CODE_B = 2 };

/* One frame; valid until the next Tovrin_NextFrame or Tovrin_Destroy on the
 * same reader. Field order is fixed; the data pointer makes the record 80
 * bytes on 32-bit targets and 88 bytes on 64-bit ones (every field after the
 * pointer moves by 8 there: length @20, kind @24, ... audio code B @84). */
typedef struct TOVRIN_FRAME {
    int32_t track;          /* @0  track number in the container */
    const uint8_t* data;    /* @4  (64-bit: @8) */
    int32_t sequence;       /* @8  frames handed out before this one */
    uint32_t length;        /* @12 */
    int32_t kind;           /* @16 TOVRIN_KIND_* */
    int32_t subtype;        /* @20 TOVRIN_VIDEO_* (video only) */
    int32_t audioCodeA;     /* @24 one byte used */
    int32_t year;           /* @28 local date and time of the frame */
    int32_t month;          /* @32 1-12 */
    int32_t day;            /* @36 */
    int32_t hour;           /* @40 */
    int32_t minute;         /* @44 */
    int32_t second;         /* @48 */
    int32_t millisecond;    /* @52 */
    int32_t frameRate;      /* @56 one byte used (video) */
    int32_t width;          /* @60 */
    int32_t height;         /* @64 */
    int32_t sampleRate;     /* @68 (audio) */
    int32_t timeMs;         /* @72 frame time in the stream, ms */
    int32_t audioCodeB;     /* @76 one byte used */
} TOVRIN_FRAME;

#if UINTPTR_MAX > 0xFFFFFFFFu
#define TOVRIN_FRAME_SIZE 88
#else
#define TOVRIN_FRAME_SIZE 80
#endif

/* Entry 7: a new reader (both arguments must be 0), or null. */
TOVRIN_API void* Tovrin_Create(int reserved1, int reserved2);
/* Entry 1: frees the reader; null is ignored. */
TOVRIN_API void Tovrin_Destroy(void* reader);
/* Entry 2: appends bytes. 0 on success; -1 for a null reader or data, a
 * negative length, or when the bytes would exceed the reader's bound (the
 * caller takes frames out first). */
TOVRIN_API int Tovrin_Feed(void* reader, const uint8_t* data, int length);
/* Entry 4: the next whole frame, or null when more bytes are needed. */
TOVRIN_API const TOVRIN_FRAME* Tovrin_NextFrame(void* reader);

typedef void* (*PFN_Tovrin_Create)(int, int);
typedef void (*PFN_Tovrin_Destroy)(void*);
typedef int (*PFN_Tovrin_Feed)(void*, const uint8_t*, int);
typedef const TOVRIN_FRAME* (*PFN_Tovrin_NextFrame)(void*);

#ifdef __cplusplus
}
static_assert(sizeof(TOVRIN_FRAME) == TOVRIN_FRAME_SIZE, "TOVRIN_FRAME size");
static_assert(offsetof(TOVRIN_FRAME, kind) == (sizeof(void*) == 8 ? 24 : 16), "TOVRIN_FRAME kind");
static_assert(offsetof(TOVRIN_FRAME, audioCodeB) == (sizeof(void*) == 8 ? 84 : 76), "TOVRIN_FRAME code B");
#endif

#endif /* TOVRIN_H */
