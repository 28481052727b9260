/*
 * Writes a DeviceDescription into a ConfigStore as two records. The device record is patched over
 * whatever the store already holds, so bytes outside the written fields keep their old values. The
 * IP-channel record is rebuilt from zeros.
 */
#include "devsim/device_description.h"

#include <cstring>

namespace devsim {

namespace {

// Writes v big-endian (most significant byte first) into b[at..at+3]; b must already be at least
// that long.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

constexpr size_t kDeviceRecordSize = 180;
constexpr size_t kIpChannelRecordSize = 27696;
constexpr size_t kIpDeviceEntries = 28, kIpDeviceEntrySize = 176, kIpDeviceEntryCount = 64;

} // namespace

void SetDeviceDescription(ConfigStore& store, const DeviceDescription& d)
{
    std::vector<uint8_t> dev = store.Record(kCmdGetDeviceRecord);
    // Pads a short or missing stored record with zeros, or cuts a longer one, so every fixed
    // offset below is in range.
    dev.resize(kDeviceRecordSize);
    std::memset(dev.data() + 44, 0, 48);
    // The field is cleared first, so a shorter serial ends in zeros; a serial longer than 48 bytes
    // is cut.
    std::memcpy(dev.data() + 44, d.serial.data(), d.serial.size() < 48 ? d.serial.size() : 48);
    Put32(dev, 92, d.versionWord);
    Put32(dev, 96, d.buildDate);
    dev[122] = d.disks;
    dev[123] = d.type;
    dev[124] = d.analogChannels;
    dev[125] = d.firstAnalogChannel;
    dev[138] = static_cast<uint8_t>(d.wideType >> 8);
    dev[139] = static_cast<uint8_t>(d.wideType);
    store.SetRecord(kCmdGetDeviceRecord, kNoChannel, dev);

    // The IP-channel record is asked with a channel word; channel 0 is the
    // device's whole list.
    std::vector<uint8_t> ip(kIpChannelRecordSize, 0);
    Put32(ip, 0, static_cast<uint32_t>(kIpChannelRecordSize));
    Put32(ip, 12, d.ipChannels);
    Put32(ip, 16, static_cast<uint32_t>(d.firstIpChannel));
    // Entry i's flag byte sits at 28 + 176*i, e.g. entry 2 at 380; flags past the 64th are
    // ignored.
    for (size_t i = 0; i < d.ipEnabled.size() && i < kIpDeviceEntryCount; ++i)
        ip[kIpDeviceEntries + kIpDeviceEntrySize * i] = d.ipEnabled[i] ? 1 : 0;
    store.SetRecord(kCmdGetIpChannelRecord, 0, ip);
}

} // namespace devsim
