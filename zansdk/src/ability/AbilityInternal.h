// Shared pieces of the ability family parsers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "AbilityLib.h"
#include "AbilityTypes.h"
#include "LocalXml.h"
#include "XmlDoc.h"
#include "XmlMerge.h"

namespace ability {

// The loaded device list of the local ability files.
const CXmlDoc& DeviceList();

// The answer as text, at most `length` bytes and never past its first NUL.
std::string AnswerText(const char* answer, uint32_t length);
// "default" when `name` contains "DEFAULT", else "local".
const char* LocalXmlType(const std::string& name);
// From the root, through each named element in turn (stepping into every
// one but the last); false when one is missing.
bool GoTo(CXmlDoc& doc, std::initializer_list<const char*> path);
int PrintSection(const CXmlDoc& doc, char* out, uint32_t size);

// Returns a clean copy of the local document loaded for `path`; false when
// it cannot be loaded.
inline bool LoadLocal(CXmlDoc& doc, const std::string& path)
{
    return !path.empty() && LoadLocalXmlZip(doc, path);
}

int ParseSoftHardware(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& answer, char* out,
                      uint32_t size);
int ParseNetwork(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& answer, char* out,
                 uint32_t size);
int ParseRaid(const ABILITY_DEVICE_INFO* info, uint32_t status, char* out, uint32_t size);
int ParseFrontParamV20(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& answer, char* out,
                       uint32_t size);
int ParseFrontParamV10(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& answer, char* out,
                       uint32_t size);
int ParseLocalSection(const ABILITY_DEVICE_INFO* info, uint32_t status, char* out, uint32_t size,
                      const char* prefix, const char* section);
int ParseVideoPicAbility(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& input, char* out,
                         uint32_t size);
int ParseEncodeAllV20(const ABILITY_DEVICE_INFO* info, uint32_t status, const char* answer, uint32_t answerLen,
                      char* out, uint32_t size, const std::string& input, bool structFlag);
int ParseEncodeAllV10(const ABILITY_DEVICE_INFO* info, uint32_t status, const char* answer, uint32_t answerLen,
                      char* out, uint32_t size, const std::string& input);
int ParseEncodeCurrent(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& answer, char* out,
                       uint32_t size);
int ParseDecoderAbility(const ABILITY_DEVICE_INFO* info, uint32_t status, const char* answer, uint32_t answerLen,
                        const std::string& input, char* out, uint32_t size, bool structFlag);
int ParseVideoPlatformAbility(const ABILITY_DEVICE_INFO* info, uint32_t status, const char* answer,
                              uint32_t answerLen, const char* input, uint32_t inputLen, char* out, uint32_t size,
                              bool structFlag);

// Encode conversions.
void ConvertAudioToV20(CXmlDoc& doc);
void ConvertVideoToV20(CXmlDoc& doc);
void ConvertAudioToV10(CXmlDoc& source, CXmlDoc& target);
void ConvertVideoToV10(CXmlDoc& source, CXmlDoc& target, uint32_t status);
// The channel list of a compression request: the input's VideoChannelNumber,
// "0xff" expanded to every analog channel and every enabled IP channel.
std::string ExpandChannelList(const std::string& input, const ABILITY_DEVICE_INFO* info);
void CompressAbilityToXml(CXmlDoc& target, const uint8_t* records, uint32_t length, const std::string& input,
                          const ABILITY_DEVICE_INFO* info);
bool ConvertFrontParamToV20(CXmlDoc& doc);
// Merges the device's camera parameters into the local "CAMERAPARA",
// channel entry by channel entry, and prints it.
int MergeFrontParam(CXmlDoc& local, CXmlDoc& dev, char* out, uint32_t size);

} // namespace ability
