/*
 * Builds and splits the "device:channel" camera keys in std::string and QString forms, and builds
 * the labels an operator sees. Both splitters cut at the first colon.
 */
#include "base/channelkey.h"

#include <cstdlib>

std::string ChannelKey(int32_t device, int32_t channel)
{
    return std::to_string(device) + ":" + std::to_string(channel);
}

QString ChannelKey(const QString& device, const QString& channel)
{
    return device + QLatin1Char(':') + channel;
}

int SplitDevChannelKey(const QString& key, QString* dev, QString* channel)
{
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    // colon <= 0 covers both a missing colon (-1) and an empty device part such as ":3".
    if (key.isEmpty() || colon <= 0)
        return -1;
    if (dev)
        *dev = key.left(colon);
    if (channel)
        *channel = key.mid(colon + 1);
    return 0;
}

bool SplitChannelKey(const std::string& key, int32_t* device, int32_t* channel)
{
    const auto colon = key.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    if (device)
        *device = std::atoi(key.c_str());
    if (channel)
        *channel = std::atoi(key.c_str() + colon + 1);
    return true;
}

bool KeyBelongsToDevice(const std::string& key, int32_t device)
{
    const auto colon = key.find(':');
    // The whole device part is compared, so device 1 does not match "12:0".
    return colon != std::string::npos && key.compare(0, colon, std::to_string(device)) == 0;
}

QString CameraLabel(const QString& deviceName, int64_t channel)
{
    // Channel 0 of "Gate" shows as "Gate:1".
    return SourceLabel(deviceName, QString(), QString::number(channel + 1));
}

QString SourceLabel(const QString& deviceName, const QString& kind, const QString& number)
{
    return deviceName + QLatin1Char(':') + kind + number;
}
