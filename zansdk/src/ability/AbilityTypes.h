// The request record and device description that the SDK's ability export
// hands to GetAbilityXml, the binary records it may pass as the answer, and
// the result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr int kAbilityOk = 0;
inline constexpr int kAbilityNoInput = 17;
inline constexpr int kAbilityNotSupported = 23;
inline constexpr int kAbilityBufferTooSmall = 1001;
inline constexpr int kAbilityNoLocalFile = 1002;
inline constexpr int kAbilityLocalLoadError = 1003;
inline constexpr int kAbilityAnswerError = 1004;
inline constexpr int kAbilityTypeError = 1005;
inline constexpr int kAbilityNodeError = 1006;

// Record sizes; the records hold no pointer and are read field by field at
// their byte offsets, host byte order.
inline constexpr size_t kDeviceCfgSize = 180;
inline constexpr size_t kIpParaCfgSize = 50792;
inline constexpr size_t kDecoderAbilitySize = 1184;
inline constexpr size_t kVideoPlatformAbilitySize = 25624;
inline constexpr size_t kCompressAbilitySize = 160232;
inline constexpr size_t kCompressAbilityEntrySize = 13352;
inline constexpr size_t kAbilityNodeSize = 52;
inline constexpr size_t kSubSystemItemSize = 208;

// Field offsets of the device configuration record (command 1100).
namespace devcfg {
inline constexpr size_t kSerial = 44;
inline constexpr size_t kSerialLen = 48;
inline constexpr size_t kSoftwareVersion = 92;
inline constexpr size_t kBuildDate = 96;
inline constexpr size_t kDiskNum = 122;
inline constexpr size_t kDevTypeByte = 123;
inline constexpr size_t kAnalogChanNum = 124;
inline constexpr size_t kFirstAnalogChan = 125;
inline constexpr size_t kDevTypeWord = 138;
} // namespace devcfg

// Field offsets of the IP-channel record (command 1062).
namespace ippara {
inline constexpr size_t kIpChanNum = 12;
inline constexpr size_t kFirstIpChan = 16;
inline constexpr size_t kEnableBase = 84;
inline constexpr size_t kChannelStride = 296;
} // namespace ippara

struct ABILITY_DEVICE_INFO {
    uint8_t struDeviceCfg[kDeviceCfgSize];
    uint8_t struIpParaCfg[kIpParaCfgSize];
};
static_assert(sizeof(ABILITY_DEVICE_INFO) == kDeviceCfgSize + kIpParaCfgSize);

// Internal between the SDK and the library: a natural struct. For XML
// answers pDevAnswer and pOutBuf are one buffer.
struct ABILITY_PARAM {
    uint32_t dwAbilityType = 0;
    uint32_t dwStatus = 0;
    char* pDevAnswer = nullptr;
    char* pOutBuf = nullptr;
    const char* pInBuf = nullptr;
    uint8_t byStructFlag = 0;
    uint32_t dwAnswerLen = 0;
    uint32_t dwOutBufSize = 0;
    uint32_t dwInBufLen = 0;
};

template <typename T>
inline T ReadField(const uint8_t* record, size_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
}
