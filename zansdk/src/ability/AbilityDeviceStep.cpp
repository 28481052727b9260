/*
 * Decides whether the device-ability export's merge step applies to a request, then gathers a
 * device description and whatever answer material is available before handing both to
 * GetAbilityXml. The description comes from configuration command 1100 and, for types 3 and 8,
 * from 1062; a part whose fetch fails is zeroed. For types 3 and 8 without a device answer, the
 * step first asks for the other encode form and then falls back to per-channel compression
 * records. Types 609 and 17 try to build a binary record. Answer, status and buffers travel
 * together in one ABILITY_PARAM, and a successful result must leave a terminating NUL in the
 * output.
 */
#include "AbilityDeviceStep.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "AbilityInternal.h"
#include "globalctrl/GlobalCtrl.h"

namespace {

constexpr uint32_t kDeviceConfigCommand = 1100;
constexpr uint32_t kIpChannelCommand = 1062;
// With no device answer, this last error makes the step leave the export's result alone.
constexpr uint32_t kErrorNoInput = 17;

bool HandledType(uint32_t type)
{
    // Example: 6, 10, 11 and 18 through 608 give false, so the export keeps its own result for
    // those types.
    return (type >= 1 && type <= 5) || (type >= 7 && type <= 9) || (type >= 12 && type <= 17) || type == 609;
}

// The encode request for every channel of the device.
const char kAllChannels[] =
    "<AudioVideoCompressInfo><VideoChannelNumber>0xff</VideoChannelNumber></AudioVideoCompressInfo>";

// The entries of a comma-separated channel list.
size_t ChannelCount(const std::string& list)
{
    // Counts commas plus one, so "3,5,7" gives 3 and "3,,5" also gives 3; only the empty string
    // gives 0.
    if (list.empty())
        return 0;
    size_t n = 1;
    for (char c : list)
        n += c == ',';
    return n;
}

// Analog and IP channels as the device describes itself; a description that
// could not be fetched names none, and the largest its records can hold is
// allowed then.
uint32_t DeviceChannels(const ABILITY_DEVICE_INFO& info)
{
    // The number of IP channels the 1062 record can describe: the space from the first enable
    // field to the record's end, in channel strides, plus one. The reported IP count is clamped to
    // it.
    constexpr uint32_t kIpChannelsInRecord =
        uint32_t((kIpParaCfgSize - ippara::kEnableBase) / ippara::kChannelStride) + 1;
    const uint32_t analog = info.struDeviceCfg[devcfg::kAnalogChanNum];
    uint32_t ip = info.struIpParaCfg[ippara::kIpChanNum];
    if (ip > kIpChannelsInRecord)
        ip = kIpChannelsInRecord;
    // When both counts are zero, as after zeroed fetches, the limit becomes 255 plus the record's
    // IP capacity. This keeps a channel list from being rejected against an empty description.
    if (analog + ip == 0)
        return 255 + kIpChannelsInRecord;
    return analog + ip;
}

} // namespace

bool AbilityMergeSwitchedOn()
{
    GlobalCtrl* gc = GetGlobalCtrl();
    if (gc == nullptr)
        return false;
    // Zero-initialised, so byte 0 reads as off unless GetLocalCfgBlock sets it.
    uint8_t block[kLocalCfgBlockSize] = {};
    gc->GetLocalCfgBlock(block);
    return block[0] != 0;
}

int RunAbilityDeviceStep(uint32_t type, const char* inBuf, uint32_t inLen, char* outBuf, uint32_t outSize,
                         bool answered, uint32_t answerLen, uint32_t lastError, const AbilityExchange& exchange)
{
    // The checks run in order: merge switch, then type, then the no-input error, which only counts
    // when the device did not answer.
    if (!AbilityMergeSwitchedOn() || !HandledType(type) || (!answered && lastError == kErrorNoInput))
        return kAbilityStepNotRun;
    const std::string input = ability::AnswerText(inBuf, inBuf != nullptr ? inLen : 0);
    // A video-platform request whose root names decode or code subsystem entries is left to the
    // export. Only the root's direct children are inspected.
    if (type == 17) {
        CXmlDoc request;
        request.SetDoc(input.data(), input.size());
        if (ability::GoTo(request, {"VideoPlatformAbility"})) {
            tinyxml2::XMLElement* root = request.Pos();
            if (root->FirstChildElement("DecodeSubSystemEntry") != nullptr ||
                root->FirstChildElement("CodeSubSystemEntry") != nullptr)
                return kAbilityStepNotRun;
        }
    }

    // The device description; a part that cannot be fetched stays zero, so
    // only an index entry valid for every device can match.
    std::unique_ptr<ABILITY_DEVICE_INFO> info(new (std::nothrow) ABILITY_DEVICE_INFO());
    // An allocation failure is reported with the same code as an unterminated output.
    if (!info)
        return kAbilityBufferTooSmall;
    uint32_t error = 0;
    if (!exchange.getConfig ||
        !exchange.getConfig(kDeviceConfigCommand, info->struDeviceCfg, sizeof(info->struDeviceCfg), &error)) {
        AbilityLog(1, "device config [%u] not fetched[%u], go on without it", kDeviceConfigCommand, error);
        std::memset(info->struDeviceCfg, 0, sizeof(info->struDeviceCfg));
    }
    // The IP channel record is only fetched for the encode types, where DeviceChannels reads it.
    // For other types it stays zero from value-initialisation.
    if ((type == 8 || type == 3) &&
        (!exchange.getConfig ||
         !exchange.getConfig(kIpChannelCommand, info->struIpParaCfg, sizeof(info->struIpParaCfg), &error))) {
        AbilityLog(1, "device config [%u] not fetched[%u], go on without it", kIpChannelCommand, error);
        std::memset(info->struIpParaCfg, 0, sizeof(info->struIpParaCfg));
    }

    ABILITY_PARAM param;
    param.dwAbilityType = type;
    param.dwStatus = answered ? 0 : lastError;
    // Any device answer already sits in outBuf, so GetAbilityXml reads it from the same buffer it
    // writes the section into, unless pDevAnswer is repointed at records below.
    param.pDevAnswer = outBuf;
    param.pOutBuf = outBuf;
    param.pInBuf = inBuf;
    param.dwInBufLen = inBuf != nullptr ? inLen : 0;
    param.dwOutBufSize = outSize;
    param.dwAnswerLen = answered ? answerLen : 0;
    // Declared outside the branches because pDevAnswer may point into it until GetAbilityXml
    // returns.
    std::vector<char> records;

    if (type == 8 || type == 3) {
        if (!answered) {
            // Without an answer, type 8 retries as type 3 with the caller's input, and type 3
            // retries as type 8 for all channels. The length passed includes kAllChannels'
            // terminating NUL. On success the other form's answer is in outBuf and counts as
            // answered.
            const uint32_t other = type == 8 ? 3 : 8;
            const char* otherInput = type == 8 ? inBuf : kAllChannels;
            const uint32_t otherLen = type == 8 ? param.dwInBufLen : static_cast<uint32_t>(sizeof(kAllChannels));
            uint32_t length = 0;
            if (exchange.askXml && exchange.askXml(other, otherInput, otherLen, outBuf, outSize, &length, &error)) {
                param.dwStatus = 0;
                param.dwAnswerLen = length;
            } else {
                // Neither form answered: the compression records, one per
                // channel of the request, in list order. Each record is
                // 160232 bytes, so the caller's list may name no more
                // channels than the device has.
                const std::string channels = ability::ExpandChannelList(type == 8 ? input : "", info.get());
                // Example: "1,2,3" against a device reporting 2 analog and 0 IP channels gives 3 >
                // 2, so the step fails with kAbilityNoInput before any record is fetched.
                if (ChannelCount(channels) > DeviceChannels(*info)) {
                    AbilityLog(1, "EncodeAll--channel list longer than the device's %u channels",
                               DeviceChannels(*info));
                    return kAbilityNoInput;
                }
                bool complete = exchange.fetchCompress != nullptr;
                size_t start = 0;
                // Each token appends one zero-filled kCompressAbilitySize block and fetches into
                // it. The first failed fetch stops the loop, and the whole set is then reported as
                // not supported rather than passed on partially.
                while (complete) {
                    const size_t comma = channels.find(',', start);
                    const std::string token =
                        channels.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                    const size_t at = records.size();
                    records.resize(at + kCompressAbilitySize);
                    const int32_t channel = static_cast<int32_t>(std::strtol(token.c_str(), nullptr, 10));
                    if (!exchange.fetchCompress(channel, records.data() + at, &error))
                        complete = false;
                    if (comma == std::string::npos)
                        break;
                    start = comma + 1;
                }
                if (complete && !records.empty()) {
                    param.dwStatus = 0;
                    param.byStructFlag = 1;
                    param.pDevAnswer = records.data();
                    param.dwAnswerLen = static_cast<uint32_t>(records.size());
                } else {
                    param.dwStatus = kAbilityNotSupported;
                    param.dwAnswerLen = 0;
                }
            }
        }
    } else if (type == 609 || type == 17) {
        const size_t size = type == 609 ? kDecoderAbilitySize : kVideoPlatformAbilitySize;
        records.assign(size, 0);
        // Runs whether or not the device answered. A built record therefore replaces any XML
        // answer in outBuf as the source, and a failed build clears the answer length.
        const auto& build = type == 609 ? exchange.buildDecoder : exchange.buildVideoPlatform;
        error = 0;
        const bool built = build && build(records.data(), &error);
        // The decoder's second request failed for another reason than "not
        // supported": the section is not built from anything else.
        if (!built && type == 609 && error != 0 && error != kAbilityNotSupported) {
            AbilityLog(1, "Decoder--record request failed[%u]", error);
            return static_cast<int>(error);
        }
        if (built) {
            param.byStructFlag = 1;
            param.pDevAnswer = records.data();
            param.dwAnswerLen = static_cast<uint32_t>(size);
            // A built video-platform record still carries the not-supported status, while a built
            // decoder record reports success.
            param.dwStatus = type == 609 ? 0 : kAbilityNotSupported;
        } else {
            param.dwStatus = kAbilityNotSupported;
            param.dwAnswerLen = 0;
        }
    }

    const int result = GetAbilityXml(info.get(), &param);
    // A zero result becomes a failure when outBuf holds no NUL within outSize bytes, because the
    // export hands the buffer back as a terminated string.
    if (result == 0 && outBuf != nullptr && outSize > 0 && std::memchr(outBuf, '\0', outSize) == nullptr)
        return kAbilityBufferTooSmall;
    return result;
}
