// Plain alarm messages pushed to a listen server: one message per
// connection, [u32 length][0xFF/keep-alive byte][byte][type][device head]
// [records]. The message is decoded by its type, each record converted into
// its caller form and delivered behind a ZXR_ALARMER naming the command and
// the device, to the listen callback or else to the message callback.
#pragma once

#include <cstdint>

#include "ZANSDK.h"
#include "lux_addr.h"

inline constexpr uint32_t kListenMessageStart = 7;
inline constexpr uint32_t kListenShortHead = 4;
inline constexpr uint32_t kListenLongHead = 125;

// Who receives a server's messages.
struct ListenTarget {
    int32_t mode = 0;                        // 0 listen server, 1 push server
    ZXR_LISTEN_CALLBACK callback = nullptr;  // used in mode 0 when set
    void* user = nullptr;
};

// Decodes one message of `length` bytes and delivers its records. 0 when
// the message was handled (or was of a type that delivers nothing), -1 when
// it was dropped: empty, shorter than its head, or records that run past
// the message.
int ProcessListenMessage(const ListenTarget& target, char* data, uint32_t length, const LUX_ADDR_T* peer,
                         int socket);

// The 3712-byte video-analysis table a device pushes as message type 40,
// device form to caller form by the configuration unit's converter of the
// same record: a size word that must be 3712 (error 6).
inline constexpr uint32_t kVcaCfg3712Size = 3712;
inline constexpr uint32_t kVcaCfgCode3712 = 20585;
int ConvertListenVcaCfg3712(const uint8_t* wire, uint8_t* zxr);
