// Tideguard: the QoS library that the device library loads by name
// (libTideguard.so). This one is a pass-through: every packet a client is
// given goes straight, unchanged and on the caller's thread, to the client's
// raw-data callback. Nothing is reordered, held back or asked again.
//
// Results: 0 (or a client index) for success, a negative VARN_QOS_E_* code
// for failure.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VARN_QOS_API __attribute__((visibility("default")))

#define VARN_QOS_E_OK 0
#define VARN_QOS_E_FAILED (-1)       /* qos error */
#define VARN_QOS_E_INVALID_ARG (-2)  /* invalid arguments */
#define VARN_QOS_E_NO_SESSION (-3)   /* no such client */
#define VARN_QOS_E_NOT_INIT (-4)     /* library not initialised */
#define VARN_QOS_E_NO_MEMORY (-5)    /* out of memory, or no free client */

#define VARN_QOS_MAX_CLIENTS 512

#define VARN_QOS_MODE_PASS 0
#define VARN_QOS_MODE_RECEIVE 1

#define VARN_QOS_VERSION 0x01000000u /* 1.0.0.0 */

/* Asks the sender again for lost packets; the pass-through never calls it. */
typedef void (*VARN_QOS_PACKET_CB)(int32_t index, const uint8_t* data, uint32_t len, void* context);
/* Receives the stream packets of a client. */
typedef void (*VARN_QOS_RAW_CB)(int32_t index, uint8_t* data, uint32_t len, void* user);

typedef struct VARN_QOS_CLIENT_PARAM {
    VARN_QOS_PACKET_CB packetCallback;
    void* context;
    uint32_t reorderDepth; /* packets held for reordering (8); 0..1024 */
    uint32_t resendLimit;  /* resend requests per packet (10); 0..1024 */
    uint32_t reserved;     /* 0 */
} VARN_QOS_CLIENT_PARAM;

typedef struct VARN_QOS_INFO {
    uint64_t packets;   /* packets handed in */
    uint64_t bytes;
    uint64_t delivered; /* packets given to the raw-data callback */
    uint32_t lost;      /* always 0 here */
    uint32_t mode;
} VARN_QOS_INFO;

VARN_QOS_API int32_t varn_qos_lib_init(void);
VARN_QOS_API int32_t varn_qos_lib_fini(void);
VARN_QOS_API int32_t varn_qos_client_create(const VARN_QOS_CLIENT_PARAM* param);
VARN_QOS_API int32_t varn_qos_client_destroy(int32_t index);
VARN_QOS_API int32_t varn_qos_client_add_pacekt(int32_t index, const uint8_t* data, uint32_t len);
VARN_QOS_API int32_t varn_qos_client_set_cb_for_raw_data(int32_t index, VARN_QOS_RAW_CB cb, void* user);
VARN_QOS_API int32_t varn_qos_client_set_mode(int32_t index, int32_t mode);
VARN_QOS_API int32_t varn_qos_get_qos_info(int32_t index, VARN_QOS_INFO* info);
VARN_QOS_API const char* varn_qos_get_err_string(int32_t err);
VARN_QOS_API uint32_t varn_qos_lib_get_version(void);

#ifdef __cplusplus
}
#endif
