// Version conversions of the compression abilities, and the per-channel
// compression-ability records turned into a version 2.0 document.
#include <cstring>
#include <vector>

#include "AbilityInternal.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace ability {
namespace {

// Appends a deep copy of `source` as the last child of `parent`.
XMLElement* AppendCopy(XMLElement* parent, const XMLElement* source)
{
    // A null parent or source appends nothing and yields null, so callers can pass
    // FirstChildElement lookups that may have missed without checking them first.
    if (parent == nullptr || source == nullptr)
        return nullptr;
    // tinyxml2 only inserts nodes owned by the same document, so the clone is made in the parent's
    // document rather than the source's.
    tinyxml2::XMLNode* copy = source->DeepClone(parent->GetDocument());
    parent->InsertEndChild(copy);
    return copy->ToElement();
}

// Adds a new last child called `name`, with `text` as its content when given. `parent` must not be
// null. The returned element lets calls be chained to build nested paths such as
// Audio/ChannelList/ChannelEntry in one line.
XMLElement* Append(XMLElement* parent, const char* name, const char* text = nullptr)
{
    XMLElement* e = parent->InsertNewChildElement(name);
    if (text != nullptr)
        e->InsertNewText(text);
    return e;
}

// A detached copy of an element, kept in its own document.
struct Remembered {
    XMLDocument doc;
    bool present = false;
    // Each call replaces the earlier copy. A null element clears it and sets `present` false, so
    // Get then returns null. The clone belongs to `doc`, so it stays valid after the source
    // element is deleted from its own document.
    void Take(const XMLElement* e)
    {
        doc.Clear();
        present = e != nullptr;
        if (present)
            doc.InsertEndChild(e->DeepClone(&doc));
    }
    const XMLElement* Get() const { return present ? doc.RootElement() : nullptr; }
};

// Writes the remembered rates into every VideoResolutionEntry of `stream`. The text of the frame
// rate's first child element becomes the entry's own VideoFrameRate text, and the bit rate element
// is copied whole. For example, <VideoFrameRate><Range>1,5</Range></VideoFrameRate> gives each
// entry <VideoFrameRate>1,5</VideoFrameRate>.
void MoveRatesIntoResolutions(XMLElement* stream, const Remembered& frameRate, const Remembered& bitrate)
{
    const XMLElement* fr = frameRate.Get();
    std::string value;
    // A frame rate without a first child element, or without text, still yields a VideoFrameRate
    // in each entry, with empty text.
    if (fr != nullptr && fr->FirstChildElement() != nullptr && fr->FirstChildElement()->GetText() != nullptr)
        value = fr->FirstChildElement()->GetText();
    XMLElement* list = stream->FirstChildElement("VideoResolutionList");
    if (list == nullptr)
        return;
    for (XMLElement* e = list->FirstChildElement("VideoResolutionEntry"); e != nullptr;
         e = e->NextSiblingElement("VideoResolutionEntry")) {
        if (fr != nullptr)
            Append(e, "VideoFrameRate", value.c_str());
        if (bitrate.Get() != nullptr)
            AppendCopy(e, bitrate.Get());
    }
}

} // namespace

// Rebuilds the AudioCompressInfo child of the current element in version 2.0 form. Nothing changes
// when there is no current element or no such child.
void ConvertAudioToV20(CXmlDoc& doc)
{
    XMLElement* root = doc.Pos();
    if (root == nullptr)
        return;
    XMLElement* audio = root->FirstChildElement("AudioCompressInfo");
    if (audio == nullptr)
        return;
    // The pieces are copied out before DeleteChild frees the originals. Only the Range inside
    // AudioEncodeType is kept. Only a VideoCompressInfo that follows the audio element is moved.
    Remembered a, i, ve, vi, v;
    if (XMLElement* type = audio->FirstChildElement("AudioEncodeType"))
        a.Take(type->FirstChildElement("Range"));
    i.Take(audio->FirstChildElement("AudioInType"));
    ve.Take(audio->FirstChildElement("VoiceTalkEncodeType"));
    vi.Take(audio->FirstChildElement("VoiceTalkInType"));
    if (XMLElement* video = audio->NextSiblingElement("VideoCompressInfo")) {
        v.Take(video);
        root->DeleteChild(video);
    }
    // The new audio element is appended at the end, and the video copy after it, so the two keep
    // their audio-then-video order.
    root->DeleteChild(audio);
    XMLElement* fresh = Append(root, "AudioCompressInfo");
    if (a.present || i.present) {
        // Version 2.0 holds the audio abilities in one channel entry numbered 1. The single Range
        // is copied under each of the three encode types, so one AudioEncodeType Range becomes
        // MainAudioEncodeType, SubAudioEncodeType and EventAudioEncodeType, each holding that
        // Range.
        XMLElement* entry = Append(Append(Append(fresh, "Audio"), "ChannelList"), "ChannelEntry");
        Append(entry, "ChannelNumber", "1");
        if (a.present) {
            for (const char* name : {"MainAudioEncodeType", "SubAudioEncodeType", "EventAudioEncodeType"})
                AppendCopy(Append(entry, name), a.Get());
        }
        if (i.present)
            AppendCopy(entry, i.Get());
    }
    if (ve.present || vi.present) {
        // The voice talk entry gets no ChannelNumber, unlike the audio entry above.
        XMLElement* entry = Append(Append(Append(fresh, "VoiceTalk"), "ChannelList"), "ChannelEntry");
        if (ve.present)
            AppendCopy(entry, ve.Get());
        if (vi.present)
            AppendCopy(entry, vi.Get());
    }
    if (v.present)
        AppendCopy(root, v.Get());
}

// Moves VideoFrameRate and VideoBitrate from the stream level down into each resolution entry.
// This is done for the first ChannelEntry only: its MainChannel, its first SubChannelEntry and its
// EventChannel, in that order.
void ConvertVideoToV20(CXmlDoc& doc)
{
    XMLElement* root = doc.Pos();
    if (root == nullptr)
        return;
    XMLElement* list = root->FirstChildElement("VideoCompressInfo");
    list = list != nullptr ? list->FirstChildElement("ChannelList") : nullptr;
    XMLElement* entry = list != nullptr ? list->FirstChildElement("ChannelEntry") : nullptr;
    if (entry == nullptr)
        return;
    // The remembered values live across the loop, so a stream lacking its own frame rate or bit
    // rate reuses the last one found in an earlier stream. For example, a SubChannelEntry without
    // VideoBitrate gets MainChannel's.
    Remembered frameRate, bitrate;
    std::vector<XMLElement*> streams;
    streams.push_back(entry->FirstChildElement("MainChannel"));
    XMLElement* sub = entry->FirstChildElement("SubChannelList");
    streams.push_back(sub != nullptr ? sub->FirstChildElement("SubChannelEntry") : nullptr);
    streams.push_back(entry->FirstChildElement("EventChannel"));
    for (XMLElement* stream : streams) {
        if (stream == nullptr)
            continue;
        if (XMLElement* fr = stream->FirstChildElement("VideoFrameRate")) {
            frameRate.Take(fr);
            stream->DeleteChild(fr);
        }
        if (XMLElement* br = stream->FirstChildElement("VideoBitrate")) {
            bitrate.Take(br);
            stream->DeleteChild(br);
        }
        MoveRatesIntoResolutions(stream, frameRate, bitrate);
    }
}

// Builds the version 1.0 audio layout under `target`'s current element. The current element of
// `source` and its following siblings are searched for AudioCompressInfo, and the first
// ChannelEntry of Audio and of VoiceTalk supplies the children.
void ConvertAudioToV10(CXmlDoc& source, CXmlDoc& target)
{
    XMLElement* level = source.Pos();
    XMLElement* root = target.Pos();
    if (level == nullptr || root == nullptr)
        return;
    XMLElement* audio = nullptr;
    for (XMLElement* e = level; e != nullptr; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Name(), "AudioCompressInfo") == 0) {
            audio = e;
            break;
        }
    }
    if (audio == nullptr)
        return;
    // The output AudioCompressInfo is added as soon as the source has one, even if it stays empty
    // because Audio or VoiceTalk is missing.
    XMLElement* out = Append(root, "AudioCompressInfo");
    XMLElement* list = audio->FirstChildElement("Audio");
    list = list != nullptr ? list->FirstChildElement("ChannelList") : nullptr;
    if (XMLElement* entry = list != nullptr ? list->FirstChildElement("ChannelEntry") : nullptr) {
        XMLElement* main = entry->FirstChildElement("MainAudioEncodeType");
        // Only the Main encode type's Range is kept, placed back under AudioEncodeType. The Sub
        // and Event encode types are dropped.
        if (main != nullptr && main->FirstChildElement("Range") != nullptr)
            AppendCopy(Append(out, "AudioEncodeType"), main->FirstChildElement("Range"));
        AppendCopy(out, entry->FirstChildElement("AudioInType"));
    }
    list = audio->FirstChildElement("VoiceTalk");
    list = list != nullptr ? list->FirstChildElement("ChannelList") : nullptr;
    if (XMLElement* entry = list != nullptr ? list->FirstChildElement("ChannelEntry") : nullptr) {
        AppendCopy(out, entry->FirstChildElement("VoiceTalkEncodeType"));
        AppendCopy(out, entry->FirstChildElement("VoiceTalkInType"));
    }
}

namespace {

// One stream of version 1.0; the remembered frame rate and bit rate carry
// over from earlier streams when a list's first entry lacks them.
void StreamToV10(const XMLElement* src, XMLElement* dst, std::string& frameRate, bool& haveFrameRate,
                 Remembered& bitrate)
{
    // Children are written in a fixed order, whatever their order in `src`: VideoEncodeType,
    // VideoEncodeEfficiency, the resolution list followed by the rates, then IntervalBPFrame and
    // Eframe. AppendCopy skips any that are absent.
    AppendCopy(dst, src->FirstChildElement("VideoEncodeType"));
    AppendCopy(dst, src->FirstChildElement("VideoEncodeEfficiency"));
    if (const XMLElement* list = src->FirstChildElement("VideoResolutionList")) {
        XMLElement* outList = Append(dst, "VideoResolutionList");
        bool first = true;
        for (const XMLElement* e = list->FirstChildElement("VideoResolutionEntry"); e != nullptr;
             e = e->NextSiblingElement("VideoResolutionEntry")) {
            XMLElement* outEntry = Append(outList, "VideoResolutionEntry");
            // Each resolution entry keeps only Index, Name and Resolution. Its per-entry frame
            // rate and bit rate are dropped, and only the first entry's are taken as the
            // stream-wide values.
            for (const char* name : {"Index", "Name", "Resolution"})
                AppendCopy(outEntry, e->FirstChildElement(name));
            if (first) {
                if (const XMLElement* fr = e->FirstChildElement("VideoFrameRate")) {
                    // A VideoFrameRate without text still counts as present and yields an empty
                    // Range.
                    frameRate = fr->GetText() != nullptr ? fr->GetText() : "";
                    haveFrameRate = true;
                }
                if (const XMLElement* br = e->FirstChildElement("VideoBitrate"))
                    bitrate.Take(br);
                first = false;
            }
        }
        // `haveFrameRate` and `bitrate` outlive this call, so a stream whose first entry lacks
        // them still gets the values from an earlier stream or channel entry. Before any is found,
        // neither element is written.
        if (haveFrameRate)
            Append(Append(dst, "VideoFrameRate"), "Range", frameRate.c_str());
        if (bitrate.Get() != nullptr)
            AppendCopy(dst, bitrate.Get());
    }
    AppendCopy(dst, src->FirstChildElement("IntervalBPFrame"));
    AppendCopy(dst, src->FirstChildElement("Eframe"));
}

} // namespace

// Builds the version 1.0 video layout in `target` for every ChannelEntry, each with its
// MainChannel and first SubChannelEntry. EventChannel is not carried over.
void ConvertVideoToV10(CXmlDoc& source, CXmlDoc& target, uint32_t status)
{
    XMLElement* level = source.Pos();
    XMLElement* root = target.Pos();
    if (level == nullptr || root == nullptr)
        return;
    XMLElement* video = nullptr;
    for (XMLElement* e = level; e != nullptr; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Name(), "VideoCompressInfo") == 0) {
            video = e;
            break;
        }
    }
    if (video == nullptr)
        return;
    XMLElement* outVideo = Append(root, "VideoCompressInfo");
    XMLElement* list = video->FirstChildElement("ChannelList");
    // With no ChannelList, the output VideoCompressInfo stays empty.
    if (list == nullptr)
        return;
    XMLElement* outList = Append(outVideo, "ChannelList");
    // These are shared by all channel entries and streams, in document order, through StreamToV10.
    std::string frameRate;
    bool haveFrameRate = false;
    Remembered bitrate;
    for (XMLElement* entry = list->FirstChildElement("ChannelEntry"); entry != nullptr;
         entry = entry->NextSiblingElement("ChannelEntry")) {
        XMLElement* outEntry = Append(outList, "ChannelEntry");
        // When the status is kAbilityNotSupported, each entry's number is written as 1 instead of
        // being copied.
        if (status == static_cast<uint32_t>(kAbilityNotSupported))
            Append(outEntry, "ChannelNumber", "1");
        else
            AppendCopy(outEntry, entry->FirstChildElement("ChannelNumber"));
        if (const XMLElement* main = entry->FirstChildElement("MainChannel"))
            StreamToV10(main, Append(outEntry, "MainChannel"), frameRate, haveFrameRate, bitrate);
        if (const XMLElement* sub = entry->FirstChildElement("SubChannelList")) {
            XMLElement* outSub = Append(outEntry, "SubChannelList");
            if (const XMLElement* subEntry = sub->FirstChildElement("SubChannelEntry")) {
                XMLElement* outSubEntry = Append(outSub, "SubChannelEntry");
                // The sub entry's lowercase `index` child is what gets copied.
                AppendCopy(outSubEntry, subEntry->FirstChildElement("index"));
                StreamToV10(subEntry, outSubEntry, frameRate, haveFrameRate, bitrate);
            }
        }
    }
}

// Returns the request's AudioVideoCompressInfo/VideoChannelNumber as it stands, unless it is
// missing, empty or "0xff". In those cases the list is built from the device records as
// comma-separated numbers, or is empty when `info` is null.
std::string ExpandChannelList(const std::string& input, const ABILITY_DEVICE_INFO* info)
{
    std::string list;
    {
        CXmlDoc request;
        request.SetDoc(input.data(), input.size());
        if (GoTo(request, {"AudioVideoCompressInfo", "VideoChannelNumber"}))
            list = request.GetData();
    }
    if (list.empty())
        list = "0xff";
    if (list != "0xff")
        return list;
    std::string expanded;
    if (info == nullptr)
        return expanded;
    // Analog channels are numbered consecutively from the first analog number. IP channels are
    // listed only when their enable byte is non-zero, numbered from the first IP number by slot.
    // For example, 2 analog channels from 1, plus 3 IP slots from 33 with enable bytes 1,0,1, give
    // "1,2,33,35".
    const uint8_t* cfg = info->struDeviceCfg;
    const unsigned analog = cfg[devcfg::kAnalogChanNum];
    const unsigned firstAnalog = cfg[devcfg::kFirstAnalogChan];
    for (unsigned i = 0; i < analog; ++i)
        expanded += std::to_string(firstAnalog + i) + ",";
    const uint8_t* ip = info->struIpParaCfg;
    const unsigned ipCount = ip[ippara::kIpChanNum];
    const int32_t firstIp = ReadField<int32_t>(ip, ippara::kFirstIpChan);
    // The count byte may name more channels than the record holds.
    for (unsigned i = 0; i < ipCount && ippara::kEnableBase + ippara::kChannelStride * i < kIpParaCfgSize; ++i) {
        if (ip[ippara::kEnableBase + ippara::kChannelStride * i] != 0)
            expanded += std::to_string(static_cast<int64_t>(firstIp) + i) + ",";
    }
    // Drops the trailing comma that every added number leaves.
    if (!expanded.empty())
        expanded.pop_back();
    return expanded;
}

namespace {

// Record layout as read here. Channel entries start at byte 8 of a record: 12 entries of
// kCompressAbilityEntrySize each. An entry holds its type as uint32_t at 0, a node count at 36 and
// nodes from 40. Each node is an int32_t index at 0 and a name of up to 32 bytes at 4.
constexpr size_t kEntriesOffset = 8;
constexpr int kEntryCount = 12;
constexpr size_t kNodeCountOffset = 36;
constexpr size_t kNodesOffset = 40;
constexpr uint32_t kMaxNodes = 256;
constexpr size_t kNodeNameOffset = 4;
constexpr size_t kNodeNameSize = 32;

struct Node {
    int32_t index;
    std::string name;
};

std::vector<Node> ReadNodes(const uint8_t* entry)
{
    // The count is capped at kMaxNodes, so an oversized count walks at most 256 nodes. Names are
    // cut at 32 bytes when no terminator comes first.
    uint32_t count = ReadField<uint32_t>(entry, kNodeCountOffset);
    if (count > kMaxNodes)
        count = kMaxNodes;
    std::vector<Node> nodes;
    nodes.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* node = entry + kNodesOffset + i * kAbilityNodeSize;
        const char* name = reinterpret_cast<const char*>(node + kNodeNameOffset);
        nodes.push_back({ReadField<int32_t>(node, 0), std::string(name, strnlen(name, kNodeNameSize))});
    }
    return nodes;
}

// For example, indices 1, 5 and 10 give "1,5,10"; no nodes give an empty string.
std::string JoinIndices(const std::vector<Node>& nodes)
{
    std::string text;
    for (const Node& n : nodes) {
        if (!text.empty())
            text += ",";
        text += std::to_string(n.index);
    }
    return text;
}

// Keeps the text before the first 'k', then before the first 'K'. For example, "512Kbps" gives
// "512", and "2048" stays whole.
std::string CutAtK(std::string text)
{
    size_t at = text.find('k');
    if (at != std::string::npos)
        text.resize(at);
    at = text.find('K');
    if (at != std::string::npos)
        text.resize(at);
    return text;
}

// Writes one VideoResolutionEntry per node of the first entry whose type equals `type`, all
// sharing the same frame-rate list and bit rate. The bit rate is written as Min/Max when `minText`
// is set, else as a Range of indices. With no matching entry, the list stays empty.
void WriteResolutions(XMLElement* list, const uint8_t* record, uint32_t type, const std::string& frameRates,
                      const std::string& minText, const std::string& maxText, const std::string& rates)
{
    for (int i = 0; i < kEntryCount; ++i) {
        const uint8_t* entry = record + kEntriesOffset + i * kCompressAbilityEntrySize;
        if (ReadField<uint32_t>(entry, 0) != type)
            continue;
        for (const Node& node : ReadNodes(entry)) {
            XMLElement* e = Append(list, "VideoResolutionEntry");
            Append(e, "Index", std::to_string(node.index).c_str());
            Append(e, "Name", node.name.c_str());
            Append(e, "VideoFrameRate", frameRates.c_str());
            XMLElement* bitrate = Append(e, "VideoBitrate");
            if (!minText.empty()) {
                Append(bitrate, "Min", minText.c_str());
                Append(bitrate, "Max", maxText.c_str());
            } else {
                Append(bitrate, "Range", rates.c_str());
            }
        }
        return;
    }
}

} // namespace

// Builds a version 2.0 AudioVideoCompressInfo document from raw records, one ChannelEntry per
// record, each numbered by the matching item of the expanded channel list.
void CompressAbilityToXml(CXmlDoc& target, const uint8_t* records, uint32_t length, const std::string& input,
                          const ABILITY_DEVICE_INFO* info)
{
    const std::string channels = ExpandChannelList(input, info);
    target.AddElem("AudioVideoCompressInfo");
    target.SetAttrib("version", "2.0");
    XMLElement* root = target.Pos();
    XMLElement* list = Append(Append(root, "VideoCompressInfo"), "ChannelList");
    // Only the records the answer really holds are read.
    const size_t available = records != nullptr ? length / kCompressAbilitySize : 0;
    size_t start = 0;
    for (size_t k = 0; k < available; ++k) {
        // The k-th record takes the k-th comma-separated token. After the last token the loop
        // stops, so extra records are ignored. An empty list gives one entry with an empty
        // ChannelNumber.
        const size_t comma = channels.find(',', start);
        const std::string token = channels.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const uint8_t* record = records + k * kCompressAbilitySize;
        XMLElement* entry = Append(list, "ChannelEntry");
        Append(entry, "ChannelNumber", token.c_str());
        bool mainFlag = false, subFlag = false, eventFlag = false;
        // Reset for each record, so rates never carry from one channel to the next.
        std::string frameRates, minText, maxText, rates;
        for (int i = 0; i < kEntryCount; ++i) {
            const uint8_t* e = record + kEntriesOffset + i * kCompressAbilityEntrySize;
            const uint32_t type = ReadField<uint32_t>(e, 0);
            // Type 0 nodes set the stream flags by name, tested in the order Main, Sub, Event, so
            // a name holding both "Main" and "Sub" counts as Main only. Type 4 gives the
            // frame-rate indices and type 6 the bit rate.
            if (type == 0) {
                for (const Node& n : ReadNodes(e)) {
                    if (n.name.find("Main") != std::string::npos)
                        mainFlag = true;
                    else if (n.name.find("Sub") != std::string::npos)
                        subFlag = true;
                    else if (n.name.find("Event") != std::string::npos)
                        eventFlag = true;
                }
            } else if (type == 4) {
                frameRates = JoinIndices(ReadNodes(e));
            } else if (type == 6) {
                const std::vector<Node> nodes = ReadNodes(e);
                // Min and max need a first node and one before the
                // self-defined last node.
                if (nodes.size() >= 2 && nodes.back().index == -1) {
                    // For example, names "32K", "64K", "128K" followed by a node with index -1
                    // give Min 32 and Max 128.
                    minText = CutAtK(nodes.front().name);
                    maxText = CutAtK(nodes[nodes.size() - 2].name);
                } else {
                    minText.clear();
                    rates = JoinIndices(nodes);
                }
            }
        }
        // Resolutions come from entries of type 1 for MainChannel, 2 for the sub stream and 3 for
        // EventChannel.
        if (mainFlag)
            WriteResolutions(Append(Append(entry, "MainChannel"), "VideoResolutionList"), record, 1, frameRates,
                             minText, maxText, rates);
        if (subFlag) {
            XMLElement* subEntry = Append(Append(entry, "SubChannelList"), "SubChannelEntry");
            Append(subEntry, "Index", "1");
            WriteResolutions(Append(subEntry, "VideoResolutionList"), record, 2, frameRates, minText, maxText, rates);
        }
        if (eventFlag)
            WriteResolutions(Append(Append(entry, "EventChannel"), "VideoResolutionList"), record, 3, frameRates,
                             minText, maxText, rates);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Tokens are counted as commas plus one. For example, "1,2,33" with 2 records logs 3 channels
    // against 2 records. A list with no comma is never reported.
    if (available > 0 && channels.find(',', 0) != std::string::npos) {
        size_t tokens = 1;
        for (char c : channels)
            tokens += c == ',' ? 1 : 0;
        if (tokens > available)
            AbilityLog(1, "EncodeAllV20--answer holds %zu records for %zu channels", available, tokens);
    }
    target.ResetPos();
}

} // namespace ability
