// Farwire: DDNS client. A program logs in to a DDNS server and asks it for
// the addresses of a device registered under an ID. Every request is answered
// asynchronously through the one callback given to Farwire_Init; callbacks
// run on the reporting client's worker thread and must not call back into
// the library.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(FARWIRE_BUILDING)
#define FARWIRE_API __attribute__((visibility("default")))
#else
#define FARWIRE_API
#endif

// The device record a successful query delivers: 284 bytes, little-endian,
// texts NUL-terminated. Valid only during the callback.
typedef struct FarwireDeviceInfo {
    char devid[64];
    char trueip[32];
    char lanip[32];
    uint32_t webport;
    uint32_t mediaport;
    uint32_t mobileport;
    uint32_t webupnpport;
    uint32_t mediaupnpport;
    uint32_t mobileupnpport;
    char username[64];
    char userpsw[64];
    uint32_t status;
} FarwireDeviceInfo;

#ifdef __cplusplus
static_assert(sizeof(FarwireDeviceInfo) == 284, "device record is 284 bytes");
#endif

// Event kinds.
enum { FARWIRE_EVENT_LOGIN = 0, FARWIRE_EVENT_QUERY = 1, FARWIRE_EVENT_CLOSED = 3 };

// (handle, kind, code, found, info, user): found and info are set for query
// answers only; *found is 1 when info holds a filled record.
typedef void (*FarwireCallback)(int handle, int kind, int code, int* found,
                                FarwireDeviceInfo* info, void* user);

FARWIRE_API bool Farwire_Init(FarwireCallback callback, void* context);
FARWIRE_API int Farwire_AcquireClientHandle(void);
FARWIRE_API int Farwire_Login(int clientHandle, const char* serverHost, int serverPort,
                              const char* loginName, const char* loginPassword, const char* userId);
FARWIRE_API int Farwire_QueryDevByID(int clientHandle, const char* deviceId);
FARWIRE_API int Farwire_QueryDevByType(int clientHandle, int type);
FARWIRE_API int Farwire_Logout(int clientHandle);
FARWIRE_API int Farwire_ReleaseClientHandle(int clientHandle);
FARWIRE_API void Farwire_Uninit(void);

#ifdef __cplusplus
}
#endif
