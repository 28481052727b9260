// Families that answer from the device text or the local section: software
// and hardware (1), network (2, 13), RAID (7), front-end camera parameters
// (9, 5) and the local-only sections (12, 14, 15, 16).
#include <cstring>

#include "AbilityInternal.h"
#include "localxml/KeepChannelFiles.h"

using tinyxml2::XMLElement;

namespace ability {

// strnlen stops at the first zero or at length, whichever comes first. For the bytes "ab", zero,
// "cd" with length 5 the result is "ab", and for "abcd" with length 2 it is also "ab".
std::string AnswerText(const char* answer, uint32_t length)
{
    if (answer == nullptr)
        return {};
    return std::string(answer, strnlen(answer, length));
}

// A plain case-sensitive substring test: "X_DEFAULT.xml" gives "default", while "x_default.xml"
// gives "local".
const char* LocalXmlType(const std::string& name)
{
    return name.find("DEFAULT") != std::string::npos ? "default" : "local";
}

// Each name after the first is looked for among the children of the element found before it. On
// success the cursor rests on the last element found, not inside it, so callers call IntoElem to
// reach its children. An empty path only resets the position.
bool GoTo(CXmlDoc& doc, std::initializer_list<const char*> path)
{
    if (!doc.ResetPos())
        return false;
    size_t i = 0;
    for (const char* name : path) {
        if (i > 0 && !doc.IntoElem())
            return false;
        if (!doc.FindElem(name))
            return false;
        ++i;
    }
    return true;
}

int PrintSection(const CXmlDoc& doc, char* out, uint32_t size)
{
    // The printed length is discarded; the result is GetDoc's own return code, passed on as the
    // parser's result.
    uint32_t length = 0;
    return doc.GetDoc(out, size, &length);
}

namespace {

bool IsKeepChannelFile(const std::string& name)
{
    // Exact, case-sensitive comparison of the file's base name against each entry of
    // kKeepChannelFiles.
    for (const char* file : kKeepChannelFiles) {
        if (name == file)
            return true;
    }
    return false;
}

// ---- Software and hardware ----

void MergeHardwareCapability(CXmlDoc& local, CXmlDoc& dev, bool corrected)
{
    // Each listed element is carried from the device's HardwareCapability into the local one
    // through CopyElemDataOrRemoveZero, in the order of these lists.
    static const char* const kBefore[] = {"HardwareVersion", "AlarmInPortNum", "AlarmOutPortNum", "RS232Num",
                                          "RS485Num", "NetworkPortNum", "USBNum", "FlashSize", "RamSize",
                                          "USBVersion", "SDNum", "SATANum", "eSATANum", "miniSASNum"};
    static const char* const kMiddle[] = {"VideoOutNum", "AudioOutNum", "AudioTalkNum", "SDSupport", "WiFiSupport",
                                          "POESupport", "IRSupport", "VideoOutSupport", "ResetSupport"};
    static const char* const kAfter[] = {"IPChannelNum", "MultiNetworkCard", "NetworkCardNumber", "BondingSupport",
                                         "VGANumber", "HDMINumber", "CVBSNumber", "AuxoutNumber", "RAIDType"};
    for (const char* name : kBefore)
        CopyElemDataOrRemoveZero(local, dev, name);
    // Skipped when ParseSoftHardware already wrote these counts from the device configuration, so
    // the answer cannot overwrite them.
    if (!corrected) {
        CopyElemDataOrRemoveZero(local, dev, "VideoInNum");
        CopyElemDataOrRemoveZero(local, dev, "AudioInNum");
    }
    for (const char* name : kMiddle)
        CopyElemDataOrRemoveZero(local, dev, name);
    if (!corrected)
        CopyElemDataOrRemoveZero(local, dev, "AnalogChannelNum");
    for (const char* name : kAfter)
        CopyElemDataOrRemoveZero(local, dev, name);
}

void MergeNeedReboot(CXmlDoc& local, CXmlDoc& dev)
{
    // Unlike the capability lists, these reboot entries go through CopyElemData rather than the
    // remove-zero variant.
    static const char* const kNames[] = {
        "ImportConfigurationFileReboot", "EsataUseageChange", "AlarmInTypeChange", "AnalogChanEnableChange",
        "RestoreConfig", "RS232workModeChange", "NetPortChange", "RtspPortChange", "DhcpEnableChange",
        "HttpPortChange", "PPPoEChange", "NetMultiCastIPChange", "HardDiskParamChange", "RecordTimeChange",
        "VideoEncodeTypeChange", "AudioEncodeTypeChange", "StandardTypeChange", "DehazeEnableChange",
        "LineCodingEnableChange", "LocalOutputEnableChange", "LocalMainVoutTypeChange"};
    for (const char* name : kNames)
        CopyElemData(local, dev, name);
}

void MergeSoftwareCapability(CXmlDoc& local, CXmlDoc& dev)
{
    static const char* const kFirst[] = {
        "NewHdNo", "MaxNetworkHDNum", "NasSupport", "NasNumber", "ShowStringNumber", "MotionDetectAlarmSupport",
        "VILostAlarmSupport", "HideAlarmSupport", "ShelterSupport", "RtspSupport", "RtpoverRtspSupport",
        "RtspoverHttpSupport", "NtpSupport", "EptzSupport", "PtzSupport", "DDNSSupport", "DDNSHostType",
        "SNMPSupport", "SNMPVersion", "UPNPSupport", "iSCSISupport", "iSCSINum", "Ipv6Support", "VCASupport",
        "MultipleStreamSupport", "SubStreamSupport", "EmailSupport"};
    static const char* const kSecond[] = {
        "ZeroChanNumber", "BackupSupport", "FindFileByEventSupport", "SmartSearchSupport", "ATMSupport",
        "FileLockSupport", "BitrateLimitSupport", "MaxLoginNum", "MaxPreviewNum", "MaxPlayBackNum",
        "MaxChanLinkNum", "ShutDownSupport", "FrameFreezeSupport", "HDgroupConfig", "RS232Config", "PPPoEConfig",
        "RedundancyRecord", "VideoOutScaleConfig", "GuestUser", "UploadFTP", "NotSupportDiskQuota"};
    for (const char* name : kFirst)
        CopyElemDataOrRemoveZero(local, dev, name);
    // ScryVersion alone among the software entries uses CopyElemData.
    CopyElemData(local, dev, "ScryVersion");
    for (const char* name : kSecond)
        CopyElemDataOrRemoveZero(local, dev, name);
    // Both cursors are saved before stepping into LocalVout and put back afterwards, so the
    // searches for SingleStorageMaxCap and the rest continue at the SoftwareCapability child
    // level.
    if (local.FindElem("LocalVout") && dev.FindElem("LocalVout")) {
        XMLElement* l = local.Pos();
        XMLElement* d = dev.Pos();
        if (IntoBoth(local, dev)) {
            // The first attribute read from the device document after stepping in becomes the
            // local "opt" attribute.
            const std::string opt = dev.GetFirstAttrib();
            local.SetAttrib("opt", opt.c_str());
            local.SetPos(l);
            dev.SetPos(d);
        }
    }
    CopyElemDataOrRemoveZero(local, dev, "SingleStorageMaxCap");
    CopyElemDataOrRemoveZero(local, dev, "IPCPlug");
    if (local.FindElem("NeedReboot") && dev.FindElem("NeedReboot")) {
        XMLElement* l = local.Pos();
        XMLElement* d = dev.Pos();
        if (IntoBoth(local, dev)) {
            MergeNeedReboot(local, dev);
            local.SetPos(l);
            dev.SetPos(d);
        }
    }
}

int MergeSoftHardware(CXmlDoc& local, CXmlDoc& dev, char* out, uint32_t size, bool corrected)
{
    // Fails when the local file has no DecviceAbility root. The device answer's BasicCapability is
    // searched at its top level after ResetPos, the local one among DecviceAbility's children.
    if (!GoTo(local, {"DecviceAbility"}))
        return kAbilityNodeError;
    XMLElement* root = local.Pos();
    local.IntoElem();
    dev.ResetPos();
    // Each level is merged only when both documents have the element; if either side lacks it,
    // that part of the local file stays as loaded.
    if (local.FindElem("BasicCapability") && dev.FindElem("BasicCapability")) {
        XMLElement* lb = local.Pos();
        XMLElement* db = dev.Pos();
        if (IntoBoth(local, dev)) {
            if (local.FindElem("HardwareCapability") && dev.FindElem("HardwareCapability")) {
                XMLElement* l = local.Pos();
                XMLElement* d = dev.Pos();
                if (IntoBoth(local, dev)) {
                    MergeHardwareCapability(local, dev, corrected);
                    local.SetPos(l);
                    dev.SetPos(d);
                }
            }
            if (local.FindElem("SoftwareCapability") && dev.FindElem("SoftwareCapability")) {
                XMLElement* l = local.Pos();
                XMLElement* d = dev.Pos();
                if (IntoBoth(local, dev)) {
                    MergeSoftwareCapability(local, dev);
                    local.SetPos(l);
                    dev.SetPos(d);
                }
            }
            local.SetPos(lb);
            dev.SetPos(db);
        }
    }
    // BasicCapability is searched again from the root, so the cursor is on it whatever position
    // the merge left.
    local.SetPos(root);
    if (local.IntoElem() && local.FindElem("BasicCapability")) {
        // "mix" marks a section built from both the local file and the device answer, against
        // "default" or "local" for a purely local section.
        local.SetAttrib("xmlType", "mix");
        return PrintSection(local, out, size);
    }
    // On failure the whole output buffer is zeroed, so no earlier text such as the device answer
    // is left in it.
    if (out != nullptr)
        std::memset(out, 0, size);
    return kAbilityNodeError;
}

} // namespace

int ParseSoftHardware(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& answer, char* out,
                      uint32_t size)
{
    const std::string path = FindLocalXmlFile(info, DeviceList());
    AbilityLog(3, "SoftHardware--local xml path %s", path.c_str());
    // No local file for this device: the device status is returned unchanged and nothing is
    // written.
    if (path.empty())
        return static_cast<int>(status);
    CXmlDoc local;
    if (!LoadLocal(local, path))
        return kAbilityLocalLoadError;
    const std::string fileName = BaseName(path);
    const uint8_t* cfg = info->struDeviceCfg;

    bool corrected = false;
    // Files in the keep-channel list keep their own channel counts. For any other file, the analog
    // channel count from the device configuration replaces them: a count of 8 writes "8" into
    // VideoInNum, AudioInNum and AnalogChannelNum, and a count of 0 removes all three.
    if (!IsKeepChannelFile(fileName)) {
        AbilityLog(3, "SoftHardware--change VideoInNum,AudioInNum and AnalogChannelNum");
        // Set even when HardwareCapability is missing from the file, so the merge still skips the
        // three counts.
        corrected = true;
        if (GoTo(local, {"DecviceAbility", "BasicCapability", "HardwareCapability"})) {
            const unsigned count = cfg[devcfg::kAnalogChanNum];
            if (count != 0) {
                const std::string text = std::to_string(count);
                if (local.IntoElem()) {
                    for (const char* name : {"VideoInNum", "AudioInNum", "AnalogChannelNum"})
                        local.SetElemData(name, text.c_str());
                }
            } else {
                for (const char* name : {"VideoInNum", "AudioInNum", "AnalogChannelNum"})
                    local.RemoveChildElem(name);
            }
        }
    }
    // The disk count is applied to every file alike: nonzero sets HardDiskNum to it, zero removes
    // the element.
    if (GoTo(local, {"DecviceAbility", "BasicCapability", "HardwareCapability"})) {
        const unsigned disks = cfg[devcfg::kDiskNum];
        if (disks != 0) {
            AbilityLog(3, "SoftHardware--change HardDiskNum");
            if (local.IntoElem())
                local.SetElemData("HardDiskNum", std::to_string(disks).c_str());
        } else {
            AbilityLog(3, "SoftHardware--remove HardDiskNum");
            local.RemoveChildElem("HardDiskNum");
        }
    }

    // With 'not supported' the corrected local BasicCapability is printed as it stands, typed from
    // the file name, and no merge happens.
    if (status == static_cast<uint32_t>(kAbilityNotSupported)) {
        if (!GoTo(local, {"DecviceAbility", "BasicCapability"}))
            return kAbilityNotSupported;
        local.SetAttrib("xmlType", LocalXmlType(fileName));
        AbilityLog(3, "SoftHardware--device not support, return local xml immediately");
        return PrintSection(local, out, size);
    }
    CXmlDoc dev;
    // Any other status, 0 included, merges the answer text into the corrected local section.
    dev.SetDoc(answer.data(), answer.size());
    AbilityLog(3, "SoftHardware--parse over");
    return MergeSoftHardware(local, dev, out, size, corrected);
}

// ---- Network and RAID ----

int ParseNetwork(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& answer, char* out,
                 uint32_t size)
{
    // Status 0 means the device answered. Its text is passed through compacted, and no local file
    // is read.
    if (status == 0) {
        if (answer.empty()) {
            AbilityLog(1, "Network--device data error");
            return kAbilityAnswerError;
        }
        std::string compact;
        compact.reserve(answer.size());
        for (size_t i = 0; i < answer.size(); ++i) {
            const char c = answer[i];
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
            // The first 70 characters are kept as they are; after that, every whitespace character
            // is dropped. A 100-character answer with 10 spaces past position 70 becomes 90
            // characters.
            if (i < 70 || !space)
                compact.push_back(c);
        }
        // The compacted text and its zero must fit: 90 characters need a size of at least 91.
        if (out == nullptr || compact.size() + 1 > size)
            return kAbilityBufferTooSmall;
        AbilityLog(3, "Network--device support");
        std::memcpy(out, compact.data(), compact.size());
        out[compact.size()] = '\0';
        return kAbilityOk;
    }
    const std::string path = FindLocalXmlFile(info, DeviceList());
    AbilityLog(3, "Network--local xml path %s", path.c_str());
    if (path.empty())
        return status == static_cast<uint32_t>(kAbilityNotSupported) ? kAbilityNotSupported : kAbilityNoLocalFile;
    CXmlDoc local;
    if (!LoadLocal(local, path))
        return kAbilityLocalLoadError;
    // Only 'not supported' falls back to the local NetworkSetting section. Here the type is judged
    // on the whole path rather than on its base name.
    if (status == static_cast<uint32_t>(kAbilityNotSupported) && GoTo(local, {"DecviceAbility", "NetworkSetting"})) {
        local.SetAttrib("xmlType", LocalXmlType(path));
        AbilityLog(3, "Network--device not support, return local xml immediately");
        return PrintSection(local, out, size);
    }
    // Other nonzero statuses, and a local file without NetworkSetting, return the device status
    // unchanged.
    return static_cast<int>(status);
}

int ParseRaid(const ABILITY_DEVICE_INFO* info, uint32_t status, char* out, uint32_t size)
{
    // A device that answered keeps its answer in the buffer; nothing is written.
    if (status == 0)
        return kAbilityOk;
    const std::string path = FindLocalXmlFile(info, DeviceList());
    AbilityLog(3, "Raid--local xml path %s", path.c_str());
    if (path.empty())
        return static_cast<int>(status);
    CXmlDoc local;
    if (!LoadLocal(local, path))
        return kAbilityLocalLoadError;
    // Unlike ParseNetwork, any nonzero status falls back to the local RAID section when the file
    // has one.
    if (GoTo(local, {"DecviceAbility", "RAID"})) {
        local.SetAttrib("xmlType", LocalXmlType(path));
        AbilityLog(3, "Raid--device not support, return local xml immediately");
        return PrintSection(local, out, size);
    }
    return static_cast<int>(status);
}

// ---- Local-only sections ----

int ParseLocalSection(const ABILITY_DEVICE_INFO* info, uint32_t status, char* out, uint32_t size, const char* prefix,
                      const char* section)
{
    // Serves types 12, 15 and 16. The prefix only labels the log lines, and section names the
    // child of DecviceAbility to print; a file without it returns the status unchanged.
    const std::string path = FindLocalXmlFile(info, DeviceList());
    AbilityLog(3, "%slocal xml path %s", prefix, path.c_str());
    if (path.empty())
        return static_cast<int>(status);
    CXmlDoc local;
    if (!LoadLocal(local, path))
        return kAbilityLocalLoadError;
    if (!GoTo(local, {"DecviceAbility", section}))
        return static_cast<int>(status);
    local.SetAttrib("xmlType", LocalXmlType(BaseName(path)));
    AbilityLog(3, "%sdevice not support, return local xml immediately", prefix);
    return PrintSection(local, out, size);
}

int ParseVideoPicAbility(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& input, char* out,
                         uint32_t size)
{
    const std::string path = FindLocalXmlFile(info, DeviceList());
    AbilityLog(3, "VideoPic--local xml path %s", path.c_str());
    if (path.empty())
        return static_cast<int>(status);
    std::string channel;
    {
        // Parsed in its own scope, so the request is released before the local file is loaded. A
        // request without VideoPicAbility/channelNO leaves channel empty.
        CXmlDoc request;
        request.SetDoc(input.data(), input.size());
        if (GoTo(request, {"VideoPicAbility", "channelNO"}))
            channel = request.GetData();
    }
    CXmlDoc local;
    if (!LoadLocal(local, path))
        return kAbilityLocalLoadError;
    if (!GoTo(local, {"DecviceAbility", "VideoPicAbility"}))
        return static_cast<int>(status);
    XMLElement* section = local.Pos();
    if (!local.IntoElem())
        return static_cast<int>(status);
    // A missing channel is reported only after the local section was found; without a local file
    // or section, the status is returned instead.
    if (channel.empty()) {
        AbilityLog(1, "VideoPic--channel is null");
        return kAbilityNoInput;
    }
    // The local channelNO takes the requested value, so a request for channel 3 prints channelNO
    // 3. If it cannot be set, the status is returned.
    if (!local.SetElemData("channelNO", channel.c_str()))
        return static_cast<int>(status);
    // Back on VideoPicAbility, so the xmlType attribute lands on the section element rather than
    // on channelNO.
    local.SetPos(section);
    local.SetAttrib("xmlType", LocalXmlType(BaseName(path)));
    AbilityLog(3, "VideoPic--return the special channel[%s] ability", channel.c_str());
    return PrintSection(local, out, size);
}

} // namespace ability
