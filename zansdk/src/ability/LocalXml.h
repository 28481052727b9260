// Local ability files: the archive "LocalXml.zip" in the library directory,
// its index "DeviceList.xml", and the texts derived from a device's
// configuration record to look a device up in it.
#pragma once

#include <cstdint>
#include <string>

#include "AbilityTypes.h"
#include "XmlDoc.h"

// The largest entry read from the archive.
inline constexpr uint32_t kLocalEntryMax = 1048576;

// The last component of a '/'-separated path.
std::string BaseName(const std::string& path);

// Loads the archive entry named by the last component of `path` from
// "LocalXml.zip" in the directory part of `path`. An empty path or a path
// with no directory part loads nothing.
bool LoadLocalXmlZip(CXmlDoc& doc, const std::string& path);
// The full path of the device's local file, or "" when the index names none.
std::string FindLocalXmlFile(const ABILITY_DEVICE_INFO* info, const CXmlDoc& list);
// The same against an explicit library directory (without the final '/').
std::string FindLocalXmlFileIn(const ABILITY_DEVICE_INFO* info, const CXmlDoc& list, const std::string& directory);

// "v<major><minor>" in decimal; `out` holds at least 16 bytes.
void FormatVersionText(uint32_t version, char* out);
// "yymmdd" from 0x00YYMMDD; `out` holds at least 16 bytes.
void FormatBuildDateText(uint32_t buildDate, char* out);
// Writes the name of a display-resolution code into `out` (14 bytes) and
// returns its length.
int GetResolutionName(uint32_t code, char* out);
