// Encode abilities: all compression abilities in version 2.0 (type 8) and
// 1.0 (type 3), and the current compression settings (type 4).
#include <cstring>

#include "AbilityInternal.h"

using tinyxml2::XMLElement;

namespace ability {
namespace {

// Keeps only the local resolution entries whose first child's text also keys a device entry, then
// copies the device values into each kept entry. The detailed form copies name, resolution, frame
// rate and bitrate; the short form copies only frame-rate range and bitrate. Example: local keys
// 1, 2, 3 against device keys 1 and 3 deletes local entry 2. An entry without a first child or
// text has key "" and matches a device entry keyed the same way.
void MergeResolutionList(CXmlDoc& local, CXmlDoc& dev, bool detailed)
{
    if (!local.FindElem("VideoResolutionList") || !dev.FindElem("VideoResolutionList"))
        return;
    XMLElement* localList = local.Pos();
    XMLElement* devList = dev.Pos();
    XMLElement* entry = localList->FirstChildElement();
    while (entry != nullptr) {
        // Taken before DeleteChild can remove the entry.
        XMLElement* next = entry->NextSiblingElement();
        const XMLElement* keyElement = entry->FirstChildElement();
        const std::string key = keyElement != nullptr && keyElement->GetText() != nullptr ? keyElement->GetText() : "";
        XMLElement* match = nullptr;
        for (XMLElement* d = devList->FirstChildElement(); d != nullptr; d = d->NextSiblingElement()) {
            const XMLElement* dk = d->FirstChildElement();
            const std::string dkey = dk != nullptr && dk->GetText() != nullptr ? dk->GetText() : "";
            if (dkey == key) {
                match = d;
                break;
            }
        }
        if (match == nullptr) {
            localList->DeleteChild(entry);
        } else if (entry->FirstChildElement() != nullptr && match->FirstChildElement() != nullptr) {
            // Both documents are positioned on the first child of the matched pair so that the
            // named copies below work inside those entries.
            local.SetPos(entry->FirstChildElement());
            dev.SetPos(match->FirstChildElement());
            if (detailed) {
                CopyElemData(local, dev, "Name");
                CopyElemData(local, dev, "Resolution");
                CopyElemData(local, dev, "VideoFrameRate");
                CopyChildData(local, dev, "VideoBitrate", "Min", "Max", "Range");
            } else {
                CopyChildData(local, dev, "VideoFrameRate", "Range");
                CopyChildData(local, dev, "VideoBitrate", "Min", "Max", "Range");
            }
        }
        entry = next;
    }
    // Leaves both positions on the lists so that the caller's next lookups start from a known
    // place.
    local.SetPos(localList);
    dev.SetPos(devList);
}

// Inside a stream element (or a sub-channel entry) on both sides.
void MergeStreamBody(CXmlDoc& local, CXmlDoc& dev, bool subEntry)
{
    // Only sub-channel entries carry an index; main and event streams do not.
    if (subEntry)
        CopyElemData(local, dev, "index");
    CopyChildData(local, dev, "VideoEncodeType", "Range");
    MergeChildData(local, dev, "VideoEncodeEfficiency", "Range");
    MergeElemData(local, dev, "VideoCabac");
    MergeResolutionList(local, dev, true);
    CopyChildData(local, dev, "IntervalBPFrame", "Range");
    CopyElemData(local, dev, "Eframe");
}

// A stream the device also has is merged field by field, and both positions return to the stream
// elements. A stream that only the local side has is removed from the local answer.
void MergeVideoStream(CXmlDoc& local, CXmlDoc& dev, const char* name)
{
    if (!local.FindElem(name))
        return;
    XMLElement* l = local.Pos();
    if (dev.FindElem(name)) {
        XMLElement* d = dev.Pos();
        if (IntoBoth(local, dev)) {
            MergeStreamBody(local, dev, false);
            local.SetPos(l);
            dev.SetPos(d);
        }
        return;
    }
    // Taken before RemoveElem; IntoElem then runs only when the removed stream had an element
    // parent.
    XMLElement* entry = l->Parent()->ToElement();
    local.RemoveElem();
    if (entry != nullptr)
        local.IntoElem();
}

void MergeSubChannelList(CXmlDoc& local, CXmlDoc& dev)
{
    if (!local.FindElem("SubChannelList"))
        return;
    XMLElement* l = local.Pos();
    // Without a device sub-channel list, the local one is dropped. Otherwise only the first
    // SubChannelEntry on each side is merged.
    if (!dev.FindElem("SubChannelList")) {
        local.RemoveElem();
        local.IntoElem();
        return;
    }
    XMLElement* d = dev.Pos();
    if (IntoBoth(local, dev)) {
        if (local.FindElem("SubChannelEntry") && dev.FindElem("SubChannelEntry") && IntoBoth(local, dev))
            MergeStreamBody(local, dev, true);
        local.SetPos(l);
        dev.SetPos(d);
    }
}

// Counts the device list's children and gives the local list one entry per
// device channel. Returns 0 when the path is incomplete on either side.
int ExpandList(CXmlDoc& local, CXmlDoc& dev, XMLElement* localSection, const char* middle, const char* list)
{
    // localSection: the local "AudioVideoCompressInfo" (or null).
    if (localSection == nullptr)
        return 0;
    // Reads the device side from the current position, so the caller must set dev to the device
    // section before each call.
    XMLElement* devRoot = dev.Pos();
    if (devRoot == nullptr)
        return 0;
    XMLElement* l = localSection;
    XMLElement* d = devRoot;
    if (middle != nullptr) {
        l = l->FirstChildElement("AudioCompressInfo");
        d = d->FirstChildElement("AudioCompressInfo");
        if (l == nullptr || d == nullptr)
            return 0;
        XMLElement* lm = l->FirstChildElement(middle);
        XMLElement* dm = d->FirstChildElement(middle);
        // A local audio or voice-talk block that the device lacks is deleted outright, and its
        // list counts as 0.
        if (lm != nullptr && dm == nullptr) {
            l->DeleteChild(lm);
            return 0;
        }
        l = lm;
        d = dm;
    } else {
        l = l->FirstChildElement("VideoCompressInfo");
        d = d->FirstChildElement("VideoCompressInfo");
    }
    if (l == nullptr || d == nullptr)
        return 0;
    l = l->FirstChildElement(list);
    d = d->FirstChildElement(list);
    if (l == nullptr || d == nullptr)
        return 0;
    // count is the number of device entries, whatever their names.
    int count = 0;
    for (XMLElement* e = d->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
        ++count;
    // The first local entry is serialised into scratch and appended count-1 times. Example: 4
    // device entries and 1 local entry give 3 copies, so 4 entries; local entries already present
    // beyond the first are kept.
    XMLElement* first = l->FirstChildElement();
    if (first != nullptr) {
        local.SetPos(first);
        CXmlDoc scratch;
        const std::string text = local.GetSubDoc();
        scratch.SetDoc(text.c_str());
        if (scratch.ResetPos()) {
            for (int i = 1; i < count; ++i) {
                local.SetPos(l);
                local.AddChildSubDoc(scratch);
            }
        }
    }
    return count;
}

// Follows first children by name. A null start or any missing step gives null.
XMLElement* ChildPath(XMLElement* e, std::initializer_list<const char*> path)
{
    for (const char* name : path) {
        if (e == nullptr)
            return nullptr;
        e = e->FirstChildElement(name);
    }
    return e;
}

// Marks the entry's channel number as 0xff, the same value the all-channels request uses. An entry
// without ChannelNumber is left unchanged.
void SetFirstChannelNumber(CXmlDoc& doc, XMLElement* entry)
{
    if (entry == nullptr)
        return;
    XMLElement* number = entry->FirstChildElement("ChannelNumber");
    if (number == nullptr)
        return;
    doc.SetPos(number);
    doc.SetElemData("ChannelNumber", "0xff");
}

// Pairs the nth local child with the nth device child for at most count steps, stopping early when
// either side runs out of siblings. Each step finds a ChannelEntry on both sides and runs body
// inside the pair. It then puts both positions back on the entries so that NextElem moves to the
// following sibling. A count of 0 runs nothing.
template <typename Body>
void MergeChannels(CXmlDoc& local, CXmlDoc& dev, XMLElement* localList, XMLElement* devList, int count, Body body)
{
    if (localList == nullptr || devList == nullptr || localList->FirstChildElement() == nullptr ||
        devList->FirstChildElement() == nullptr)
        return;
    local.SetPos(localList->FirstChildElement());
    dev.SetPos(devList->FirstChildElement());
    for (int i = 0; i < count; ++i) {
        XMLElement* l = local.Pos();
        XMLElement* d = dev.Pos();
        if (local.FindElem("ChannelEntry") && dev.FindElem("ChannelEntry")) {
            XMLElement* le = local.Pos();
            XMLElement* de = dev.Pos();
            if (IntoBoth(local, dev))
                body();
            local.SetPos(le);
            dev.SetPos(de);
        } else {
            local.SetPos(l);
            dev.SetPos(d);
        }
        if (!local.NextElem() || !dev.NextElem())
            break;
    }
}

int MergeEncodeAll(CXmlDoc& local, CXmlDoc& dev, char* out, uint32_t size)
{
    if (!GoTo(local, {"DecviceAbility"}))
        return kAbilityNodeError;
    XMLElement* root = local.Pos();
    XMLElement* localSection = root->FirstChildElement("AudioVideoCompressInfo");
    XMLElement* devSection = nullptr;
    // Only a device document rooted at AudioVideoCompressInfo contributes. Otherwise every count
    // stays 0, and the local section is printed with its first audio and voice-talk entries marked
    // 0xff.
    if (dev.ResetPos() && std::strcmp(dev.Pos()->Name(), "AudioVideoCompressInfo") == 0)
        devSection = dev.Pos();
    int nA = 0, nV = 0, nC = 0;
    if (devSection != nullptr) {
        // ExpandList reads dev.Pos(), so the device position is reset before every call.
        dev.SetPos(devSection);
        nA = ExpandList(local, dev, localSection, "Audio", "ChannelList");
        dev.SetPos(devSection);
        nV = ExpandList(local, dev, localSection, "VoiceTalk", "ChannelList");
        dev.SetPos(devSection);
        nC = ExpandList(local, dev, localSection, nullptr, "ChannelList");
    }
    // Looked up after expansion, so a block that ExpandList deleted yields null here and its merge
    // is skipped.
    XMLElement* la = ChildPath(localSection, {"AudioCompressInfo", "Audio", "ChannelList"});
    XMLElement* lv = ChildPath(localSection, {"AudioCompressInfo", "VoiceTalk", "ChannelList"});
    XMLElement* lc = ChildPath(localSection, {"VideoCompressInfo", "ChannelList"});
    XMLElement* da = ChildPath(devSection, {"AudioCompressInfo", "Audio", "ChannelList"});
    XMLElement* dv = ChildPath(devSection, {"AudioCompressInfo", "VoiceTalk", "ChannelList"});
    XMLElement* dc = ChildPath(devSection, {"VideoCompressInfo", "ChannelList"});

    // With no device audio channels, the first local entry stands for all channels. The video list
    // gets no such marking.
    if (nA == 0 && la != nullptr)
        SetFirstChannelNumber(local, la->FirstChildElement("ChannelEntry"));
    MergeChannels(local, dev, la, da, nA, [&] {
        CopyElemData(local, dev, "ChannelNumber");
        MergeChildData(local, dev, "MainAudioEncodeType", "Range");
        MergeChildData(local, dev, "SubAudioEncodeType", "Range");
        MergeChildData(local, dev, "EventAudioEncodeType", "Range");
        MergeChildData(local, dev, "AudioInType", "Range");
        MergeChildData(local, dev, "AudioInVolume", "Min", "Max");
    });
    if (nV == 0 && lv != nullptr)
        SetFirstChannelNumber(local, lv->FirstChildElement("ChannelEntry"));
    MergeChannels(local, dev, lv, dv, nV, [&] {
        CopyElemData(local, dev, "ChannelNumber");
        MergeChildData(local, dev, "VoiceTalkEncodeType", "Range");
        MergeChildData(local, dev, "VoiceTalkInType", "Range");
    });
    MergeChannels(local, dev, lc, dc, nC, [&] {
        CopyElemData(local, dev, "ChannelNumber");
        MergeVideoStream(local, dev, "MainChannel");
        MergeSubChannelList(local, dev);
        MergeVideoStream(local, dev, "EventChannel");
    });

    local.SetPos(root);
    // The section is tagged "mix" because it combines local and device data. If the section is
    // gone, the output is cleared and a node error returned.
    if (local.IntoElem() && local.FindElem("AudioVideoCompressInfo")) {
        local.SetAttrib("xmlType", "mix");
        return PrintSection(local, out, size);
    }
    if (out != nullptr)
        std::memset(out, 0, size);
    return kAbilityNodeError;
}

// Used when the device does not support the request: the first entry of each of the three lists is
// marked as all channels.
void SetAllChannelNumbers(CXmlDoc& local, XMLElement* root)
{
    XMLElement* section = root->FirstChildElement("AudioVideoCompressInfo");
    SetFirstChannelNumber(local, ChildPath(section, {"AudioCompressInfo", "Audio", "ChannelList", "ChannelEntry"}));
    SetFirstChannelNumber(local,
                          ChildPath(section, {"AudioCompressInfo", "VoiceTalk", "ChannelList", "ChannelEntry"}));
    SetFirstChannelNumber(local, ChildPath(section, {"VideoCompressInfo", "ChannelList", "ChannelEntry"}));
}

} // namespace

int ParseEncodeAllV20(const ABILITY_DEVICE_INFO* info, uint32_t status, const char* answer, uint32_t answerLen,
                      char* out, uint32_t size, const std::string& input, bool structFlag)
{
    const std::string path = FindLocalXmlFile(info, DeviceList());
    AbilityLog(3, "EncodeAllV20--local xml path %s", path.c_str());
    const bool unsupported = status == static_cast<uint32_t>(kAbilityNotSupported);
    // A missing or unloadable local file only fails the call when the device reported not
    // supported. With a device answer the code continues even if local stayed empty.
    if (path.empty() && unsupported)
        return kAbilityNotSupported;
    CXmlDoc local;
    const bool loaded = LoadLocal(local, path);
    if (!loaded && unsupported)
        return kAbilityLocalLoadError;
    if (unsupported) {
        if (!GoTo(local, {"DecviceAbility"}))
            return kAbilityNotSupported;
        XMLElement* root = local.Pos();
        SetAllChannelNumbers(local, root);
        local.SetPos(root);
        if (!local.IntoElem() || !local.FindElem("AudioVideoCompressInfo"))
            return kAbilityNotSupported;
        // The xmlType comes from the local file's base name rather than "mix", since no device
        // data was merged.
        local.SetAttrib("xmlType", LocalXmlType(BaseName(path)));
        AbilityLog(3, "EncodeAllV20--device not support, return local xml with ChannelNumber 0xff");
        return PrintSection(local, out, size);
    }
    CXmlDoc dev;
    // A struct answer is converted to XML and merged with the local file. An XML answer rooted at
    // AudioVideoCompressInfo is returned on its own, after conversion to 2.0 when the section's
    // first attribute is not "2.0".
    if (structFlag) {
        AbilityLog(3, "EncodeAllV20--device suppot struct format, convert struct to xml");
        CompressAbilityToXml(dev, reinterpret_cast<const uint8_t*>(answer), answer != nullptr ? answerLen : 0, input,
                             info);
    } else {
        const std::string text = AnswerText(answer, answerLen);
        dev.SetDoc(text.data(), text.size());
        if (GoTo(dev, {"AudioVideoCompressInfo"})) {
            if (dev.GetFirstAttrib() != "2.0") {
                AbilityLog(3, "EncodeAllV20--device suppot EncodeAllV10, change the format");
                XMLElement* section = dev.Pos();
                ConvertAudioToV20(dev);
                // Each conversion starts from the section element, so the position is reset
                // between them and again before the version is set.
                dev.SetPos(section);
                ConvertVideoToV20(dev);
                dev.SetPos(section);
                dev.SetAttrib("version", "2.0");
            }
            AbilityLog(3, "EncodeAllV20--device support, return device data without parse");
            return PrintSection(dev, out, size);
        }
    }
    AbilityLog(3, "EncodeAllV20--parse over");
    // Reached for struct answers and for XML answers rooted elsewhere.
    return MergeEncodeAll(local, dev, out, size);
}

int ParseEncodeAllV10(const ABILITY_DEVICE_INFO* info, uint32_t status, const char* answer, uint32_t answerLen,
                      char* out, uint32_t size, const std::string& input)
{
    AbilityLog(3, "EncodeAllV10-- process as encode all v10 first");
    // The 1.0 form is derived from the 2.0 result, and any failure there is returned unchanged.
    // structFlag is false, so the answer is taken as text.
    const int result = ParseEncodeAllV20(info, status, answer, answerLen, out, size, input, false);
    if (result != kAbilityOk)
        return result;
    AbilityLog(3, "EncodeAllV10-- process as encode all v10 succ");
    CXmlDoc source;
    // The 2.0 text is re-parsed from out, bounded by size, before out is overwritten with the 1.0
    // section.
    source.SetDoc(out, strnlen(out, size));
    CXmlDoc target;
    target.AddElem("AudioVideoCompressInfo");
    target.SetAttrib("version", "1.0");
    XMLElement* root = target.Pos();
    // Audio and then video are converted, each starting from the first child of the 2.0 section;
    // video also receives the device status. If the 2.0 text has no such section, the target stays
    // an empty 1.0 root.
    if (GoTo(source, {"AudioVideoCompressInfo"}) && source.IntoElem()) {
        XMLElement* start = source.Pos();
        ConvertAudioToV10(source, target);
        source.SetPos(start);
        target.SetPos(root);
        ConvertVideoToV10(source, target, status);
    }
    // Cleared so that a shorter 1.0 text leaves none of the 2.0 text behind.
    std::memset(out, 0, size);
    target.SetPos(root);
    target.SetAttrib("xmlType", "mix");
    AbilityLog(3, "EncodeAllV10--parse over");
    return PrintSection(target, out, size);
}

int ParseEncodeCurrent(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& answer, char* out,
                       uint32_t size)
{
    const std::string path = FindLocalXmlFile(info, DeviceList());
    AbilityLog(3, "EncodeCurrent--local xml path %s", path.c_str());
    // The local file is required even when the device failed, so its absence or a load failure is
    // reported before the device status.
    if (path.empty())
        return kAbilityNoLocalFile;
    CXmlDoc local;
    if (!LoadLocal(local, path))
        return kAbilityLocalLoadError;
    // A non-zero status is the device's error and is returned as it is.
    if (status != 0)
        return static_cast<int>(status);
    CXmlDoc dev;
    dev.SetDoc(answer.data(), answer.size());
    AbilityLog(3, "EncodeCurrent--parse over");

    if (!GoTo(local, {"DecviceAbility"}))
        return kAbilityNodeError;
    XMLElement* root = local.Pos();
    local.IntoElem();
    if (local.FindElem("CurrentCompressInfo") && dev.ResetPos() && dev.FindElem("CurrentCompressInfo")) {
        XMLElement* l = local.Pos();
        XMLElement* d = dev.Pos();
        if (IntoBoth(local, dev)) {
            CopyElemData(local, dev, "ChannelNumber");
            CopyElemData(local, dev, "VideoEncodeType");
            CopyElemData(local, dev, "VideoResolution");
            CopyChildData(local, dev, "VideoFrameRate", "Range");
            CopyChildData(local, dev, "VideoBitrate", "Min", "Max", "Range");
            // Only the first sub-channel entry is merged, using the short resolution merge of
            // frame-rate range and bitrate.
            if (local.FindElem("SubChannelList") && dev.FindElem("SubChannelList") && IntoBoth(local, dev)) {
                if (local.FindElem("SubChannelEntry") && dev.FindElem("SubChannelEntry") && IntoBoth(local, dev)) {
                    CopyElemData(local, dev, "index");
                    MergeResolutionList(local, dev, false);
                }
            }
        }
        local.SetPos(l);
        dev.SetPos(d);
    }
    local.SetPos(root);
    if (local.IntoElem() && local.FindElem("CurrentCompressInfo")) {
        local.SetAttrib("xmlType", "mix");
        return PrintSection(local, out, size);
    }
    std::memset(out, 0, size);
    return kAbilityNodeError;
}

} // namespace ability
