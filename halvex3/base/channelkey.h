// The key of a camera, "device:channel", that the stores, the pane records
// and the logs use, and the label an operator sees for a camera.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

// "device:channel" of a device identifier and a channel number.
std::string ChannelKey(int32_t device, int32_t channel);
// The same of a device and a channel given as text.
QString ChannelKey(const QString& device, const QString& channel);

// Splits "device:channel" at the first ":"; -1 (outputs unchanged) for an
// empty key or one without a device part.
int SplitDevChannelKey(const QString& key, QString* dev, QString* channel);
// The numbers of "device:channel" (each read as atoi reads it); false
// (outputs unchanged) for a key without a device part.
bool SplitChannelKey(const std::string& key, int32_t* device, int32_t* channel);
// True when `key` is a key of a channel of `device`.
bool KeyBelongsToDevice(const std::string& key, int32_t device);

// "name:number": a camera as the operator sees it, its channel counted from 1.
QString CameraLabel(const QString& deviceName, int64_t channel);
// "name:" then the kind of input and its number as shown (an alarm input:
// "Gate:Alarm input 2"); the texts are taken as they are, a "%" in a name
// included.
QString SourceLabel(const QString& deviceName, const QString& kind, const QString& number);
