// What the simulated device says of itself in its configuration records:
// the 180-byte device record (0x1110C2) and the 27696-byte IP-channel record
// (0x110154), written in the device's byte order into a configuration store.
// Fields not named here keep the store's seeded bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devsim/config_store.h"

namespace devsim {

inline constexpr uint32_t kCmdGetDeviceRecord = 0x1110C2;
inline constexpr uint32_t kCmdGetIpChannelRecord = 0x110154;
// The login's device type that has the IP-channel record served directly.
inline constexpr uint8_t kIpChannelRecordType = 179;

struct DeviceDescription {
    uint8_t type = 0;           // 0: the 16-bit type below names it
    uint16_t wideType = 0;
    // Major and minor in bits 16-23 and 0-7 (top byte 0), or in bits 24-31
    // and 16-23.
    uint32_t versionWord = 0;
    uint32_t buildDate = 0;     // 0x00YYMMDD
    std::string serial;         // at most 48 bytes
    uint8_t disks = 0;
    uint8_t analogChannels = 0;
    uint8_t firstAnalogChannel = 0;
    uint8_t ipChannels = 0;
    int32_t firstIpChannel = 0;
    std::vector<bool> ipEnabled;   // at most 64
};

void SetDeviceDescription(ConfigStore& store, const DeviceDescription& description);

} // namespace devsim
