// Previews a device opens towards the client: the device connects to the
// push server, which hands the connection, the stream header and the stream
// settings to the preview engine.
#pragma once

#include <cstdint>

// Filled by the request dispatcher.
struct PUSH_PREVIEW_REQUEST {
    int32_t userId;
    int32_t channel;
    int32_t mode;            // 0 TCP (0x30000), 1 UDP (0x30001)
    int32_t streamType;
    int32_t socket;          // the session's own descriptor of the connection
    int32_t headerLength;    // 1..100
    uint8_t header[100];     // bytes 8-9 (client byte order): the stream kind
    uint16_t udpPort;
    int32_t reconnect;       // non-zero: resume the handle given with it
    uint8_t qos;
    uint32_t key;
    uint8_t pushCommand;
};

// Stream kind of framed RTP over the device's connection.
inline constexpr uint32_t kPushStreamKindRtp = 4;
