// Decoder (609) and video-platform (17) abilities from the device's binary
// records, and the decoder's local section.
#include <cstdio>
#include <cstring>

#include "AbilityInternal.h"

using tinyxml2::XMLElement;

namespace ability {
namespace {

namespace dec {
// Byte offsets into the decoder's binary ability record. Each output group (vga, bnc, hdmi, dvi)
// is 132 bytes: a count at +0, the first output number at +1 and 32 four-byte resolution codes
// from +4. So 12 + 132 = 144, 144 + 132 = 276, 276 + 132 = 408, and 408 + 132 = 540, where the
// display modes begin.
constexpr size_t kDspNum = 4;
constexpr size_t kDecodeChanNum = 5;
constexpr size_t kFirstDecodeChan = 6;
constexpr size_t kVga = 12;
constexpr size_t kBnc = 144;
constexpr size_t kHdmi = 276;
constexpr size_t kDvi = 408;
constexpr size_t kGroupResolutions = 4;
constexpr int kResolutionSlots = 32;
// 32 display-mode entries of 16 bytes run from 540 to 1052. Each holds an output-type code at +0,
// a 1-based output number at +1 and twelve window-mode bytes from +4 to the entry's end.
constexpr size_t kDisplayModes = 540;
constexpr int kDisplayModeCount = 32;
constexpr size_t kDisplayModeSize = 16;
constexpr size_t kDisplayModeWindows = 4;
constexpr int kWindowModes = 12;
// A single byte; any nonzero value adds the SupportAutoReboot element.
constexpr size_t kAutoReboot = 1064;
} // namespace dec

namespace vp {
// Offsets into the video-platform record: single count or flag bytes up to 22, the sub-system item
// table from 24, and the serial, big-screen and base-map bytes from 24984.
constexpr size_t kCodeNum = 4, kDecodeNum = 5, kNat = 6, kInputNum = 7, kOutputNum = 8, kCodeSpitterNum = 9,
                 kAlarmHostNum = 10, kBigScreenNum = 11, kVcaNum = 12, kCascadeNum = 13, kCascadeDecoderNum = 14,
                 kSceneNum = 17, kVcaChanMode = 18, kScreenPerBigScreen = 19, kLayerPerBigScreen = 20,
                 kPreview = 21, kNetStorage = 22, kItems = 24, kRs485 = 24984, kRs232 = 24985, kFirstSerial = 24986,
                 kBigScreenMode = 24987, kBaseMapNum = 24989;
// Items are scanned from kItems in steps of kSubSystemItemSize.
constexpr int kItemCount = 120;
} // namespace vp

// Takes long long so that uint8_t arguments print as decimal digits, not as characters.
std::string Num(long long value)
{
    return std::to_string(value);
}

// Each helper pairs AddChildElem with OutOfElem, so the caller's current element is the same
// before and after; the parent elements opened in the builders rely on that balance.
void AddText(CXmlDoc& doc, const char* name, const std::string& text)
{
    doc.AddChildElem(name, text);
    doc.OutOfElem();
}

// Emits an empty element that carries only min and max attributes.
void AddRange(CXmlDoc& doc, const char* name, const std::string& min, const std::string& max)
{
    doc.AddChildElem(name);
    doc.SetAttrib("min", min.c_str());
    doc.SetAttrib("max", max.c_str());
    doc.OutOfElem();
}

// Appends one VoutResourceEntry for the output group at byte offset group. code is the type byte
// matched against the display-mode entries: BuildDecoder passes vga 1, bnc 0, hdmi 2 and dvi 3.
void AddVoutResourceEntry(CXmlDoc& doc, const char* id, const char* type, const uint8_t* record, size_t group,
                          uint8_t code)
{
    const uint8_t* g = record + group;
    const unsigned count = g[0];
    const unsigned first = g[1];
    doc.AddChildElem("VoutResourceEntry");
    AddText(doc, "id", id);
    AddText(doc, "voutType", type);
    AddRange(doc, "voutNo", Num(first), Num(first + count));
    // Zero slots are empty and produce no entry; each other code is named through
    // GetResolutionName and also listed as its raw value.
    for (int i = 0; i < dec::kResolutionSlots; ++i) {
        const uint32_t resolution = ReadField<uint32_t>(g, dec::kGroupResolutions + 4 * static_cast<size_t>(i));
        if (resolution == 0)
            continue;
        char name[14];
        GetResolutionName(resolution, name);
        doc.AddChildElem("VoutResolutionEntry");
        AddText(doc, "resolutionName", name);
        AddText(doc, "index", Num(resolution));
        doc.OutOfElem();
    }
    // One VoutChanDisplayEntry per output, named by type plus 1-based index ("hdmi2" for i = 1),
    // with voutID first + i.
    for (unsigned i = 0; i < count; ++i) {
        doc.AddChildElem("VoutChanDisplayEntry");
        char voutName[32];
        std::snprintf(voutName, sizeof(voutName), "%s%u", type, i + 1);
        AddText(doc, "voutName", voutName);
        AddText(doc, "voutID", Num(first + i));
        // Every display-mode entry whose type byte equals code and whose output byte equals i + 1
        // adds its own displayWindowMode element. Window bytes of 1, 4, 0, 9 followed by zeros
        // give opt "1,4,9".
        for (int m = 0; m < dec::kDisplayModeCount; ++m) {
            const uint8_t* mode = record + dec::kDisplayModes + dec::kDisplayModeSize * static_cast<size_t>(m);
            if (mode[0] != code || mode[1] != i + 1)
                continue;
            std::string opt;
            for (int w = 0; w < dec::kWindowModes; ++w) {
                const uint8_t value = mode[dec::kDisplayModeWindows + static_cast<size_t>(w)];
                if (value == 0)
                    continue;
                if (!opt.empty())
                    opt += ",";
                opt += Num(value);
            }
            doc.AddChildElem("displayWindowMode");
            doc.SetAttrib("opt", opt.c_str());
            doc.OutOfElem();
        }
        doc.OutOfElem();
    }
    doc.OutOfElem();
}

// r must hold kDecoderAbilitySize bytes; ParseDecoderAbility checks this before calling.
int BuildDecoder(const uint8_t* r, char* out, uint32_t size)
{
    AbilityLog(3, "Decoder--the ability is struct format");
    CXmlDoc doc;
    doc.AddElem("DecoderAbility");
    doc.SetAttrib("version", "2.0");
    if (r[dec::kAutoReboot] != 0) {
        doc.AddChildElem("SupportAutoReboot");
        AddText(doc, "enable", "true");
        doc.OutOfElem();
    }
    doc.AddChildElem("DecodeResource");
    AddRange(doc, "decodeChanNo", Num(r[dec::kFirstDecodeChan]),
             Num(r[dec::kFirstDecodeChan] + r[dec::kDecodeChanNum]));
    AddText(doc, "dspNum", Num(r[dec::kDspNum]));
    doc.OutOfElem();
    doc.AddChildElem("VoutResource");
    // The sum of the four group counts; 1 vga, 4 bnc, 2 hdmi and 0 dvi give 7.
    AddText(doc, "videoOutNum", Num(r[dec::kVga] + r[dec::kBnc] + r[dec::kHdmi] + r[dec::kDvi]));
    AddVoutResourceEntry(doc, "1", "vga", r, dec::kVga, 1);
    AddVoutResourceEntry(doc, "2", "bnc", r, dec::kBnc, 0);
    AddVoutResourceEntry(doc, "3", "hdmi", r, dec::kHdmi, 2);
    AddVoutResourceEntry(doc, "4", "dvi", r, dec::kDvi, 3);
    // PrintSection prints from the current position, which is how ParseDecoderAbility returns a
    // single node. ResetPos therefore makes it print the whole document.
    doc.ResetPos();
    return PrintSection(doc, out, size);
}

// Returns the first of the 120 items whose byte 0 equals kind, or nullptr when none matches; later
// items of the same kind are never reached.
const uint8_t* FindItem(const uint8_t* r, uint8_t kind)
{
    for (int i = 0; i < vp::kItemCount; ++i) {
        const uint8_t* item = r + vp::kItems + kSubSystemItemSize * static_cast<size_t>(i);
        if (item[0] == kind)
            return item;
    }
    return nullptr;
}

void StartRoot(CXmlDoc& doc)
{
    doc.AddElem("VideoPlatformAbility");
    doc.SetAttrib("version", "2.0");
}

// Item byte 2 is the first channel and byte 1 the channel count. First 5 with count 4 gives 5 to
// 8; a count of 0 gives a max one below min.
void AddChanRange(CXmlDoc& doc, const char* name, const uint8_t* item)
{
    doc.AddChildElem(name);
    doc.SetAttrib("min", Num(item[2]).c_str());
    doc.SetAttrib("max", Num(static_cast<int>(item[2]) + item[1] - 1).c_str());
    doc.OutOfElem();
}

// Emits the ability of one sub-system kind from its item in the table. Item byte 3 is the slot
// number, and per-kind fields start at byte 8. A kind absent from kBuilders, or with no matching
// item in the record, returns status unchanged and writes nothing.
int BuildSubSystem(const uint8_t* r, uint32_t status, char* out, uint32_t size, uint8_t kind)
{
    static const struct {
        uint8_t kind;
        const char* log;
        const char* slot;
        const char* entry;
    } kBuilders[] = {
        {4, "VideoPlatform input sub system--the ability is struct format", "inputSubSystemSlotNo",
         "InputSubSystemEntry"},
        {3, "VideoPlatform output sub system--the ability is struct format", "outputSubSystemSlotNo",
         "OutputSubSystemEntry"},
        {5, "VideoPlatform code spitter sub system--the ability is struct format", "codeSpitterSubSystemSlotNo",
         "CodeSpitterSubSystemEntry"},
        {6, "VideoPlatform alarmhost sub system--the ability is struct format", "alarmHostSubSystemSlotNo",
         "AlarmHostSubSystemEntry"},
        {9, "VideoPlatform cascade sub system--the ability is struct format", "cascadeSubSystemSlotNo",
         "CascadeSubSystemEntry"},
    };
    for (const auto& b : kBuilders) {
        if (b.kind != kind)
            continue;
        AbilityLog(3, "%s", b.log);
        const uint8_t* item = FindItem(r, kind);
        if (item == nullptr)
            return static_cast<int>(status);
        CXmlDoc doc;
        StartRoot(doc);
        AddChildIntElem(doc, b.slot, item[3]);
        doc.AddChildElem(b.entry);
        // Input (4) and output (3) share one layout: the channel range, a 16-bit trunk bandwidth
        // at byte 8 and the fibre count at byte 10.
        switch (kind) {
        case 4:
        case 3:
            AddChanRange(doc, kind == 4 ? "inputSubSystemChanNo" : "outputSubSystemChanNo", item);
            AddChildIntElem(doc, "trunkBandwidth", ReadField<uint16_t>(item, 8));
            AddChildIntElem(doc, "opticalFiberNum", item[10]);
            break;
        case 5:
            AddChildIntElem(doc, "RS485Num", item[8]);
            AddChildIntElem(doc, "RS485SlotNum", item[9]);
            break;
        case 6:
            AddChildIntElem(doc, "alarmInNum", ReadField<uint16_t>(item, 8));
            AddChildIntElem(doc, "alarmOutNum", ReadField<uint16_t>(item, 10));
            if (item[44] != 0) {
                doc.AddChildElem("alarmContact");
                AddText(doc, "enabled", "true");
                doc.OutOfElem();
            }
            break;
        case 9: {
            AddChanRange(doc, "cascadeSubSystemChanNo", item);
            // The cap keeps the bandwidth reads within the sixteen 16-bit slots at bytes 12 to 43.
            // A count byte of 20 still emits only 16 OpticalFiber elements.
            unsigned fibres = item[8];
            if (fibres > 16)
                fibres = 16;
            for (unsigned i = 0; i < fibres; ++i) {
                doc.AddChildElem("OpticalFiber");
                AddText(doc, "id", Num(i + 1));
                AddText(doc, "trunkBandwidth", Num(ReadField<uint16_t>(item, 12 + 2 * static_cast<size_t>(i))));
                doc.OutOfElem();
            }
            break;
        }
        default:
            break;
        }
        doc.ResetPos();
        return PrintSection(doc, out, size);
    }
    return static_cast<int>(status);
}

void AddEnabled(CXmlDoc& doc, const char* name)
{
    doc.AddChildElem(name);
    AddText(doc, "enabled", "true");
    doc.OutOfElem();
}

// Builds the full platform summary from the record's count bytes; the caller guarantees at least
// kVideoPlatformAbilitySize bytes.
int BuildVideoPlatformAbility(const uint8_t* r, char* out, uint32_t size)
{
    AbilityLog(3, "VideoPlatform--the ability is struct format");
    CXmlDoc doc;
    StartRoot(doc);
    AddChildIntElem(doc, "codeSubSystemNum", r[vp::kCodeNum]);
    AddChildIntElem(doc, "decodeSubSystemNum", r[vp::kDecodeNum]);
    AddChildIntElem(doc, "inputSubSystemNum", r[vp::kInputNum]);
    AddChildIntElem(doc, "outputSubSystemNum", r[vp::kOutputNum]);
    AddChildIntElem(doc, "codeSpitterSubSystemNum", r[vp::kCodeSpitterNum]);
    AddChildIntElem(doc, "alarmHostSubSystemNum", r[vp::kAlarmHostNum]);
    AddChildIntElem(doc, "vcaSubSystemNum", r[vp::kVcaNum]);
    AddChildIntElem(doc, "cascadeSubSystemNum", r[vp::kCascadeNum]);
    AddChildIntElem(doc, "cascadeDecoderSubSystemNum", r[vp::kCascadeDecoderNum]);
    doc.AddChildElem("BigScreenAccess");
    doc.AddChildElem("bigScreenNo");
    doc.SetAttrib("max", Num(r[vp::kBigScreenNum]).c_str());
    doc.OutOfElem();
    AddChildIntElem(doc, "bigScreenScreenNum", r[vp::kScreenPerBigScreen]);
    AddChildIntElem(doc, "bigScreenLayerNum", r[vp::kLayerPerBigScreen]);
    // Only 0 (client) and 1 (device) are named; any other byte leaves bigScreenMode out.
    // vcaChanMode below follows the same rule.
    if (r[vp::kBigScreenMode] <= 1) {
        doc.AddChildElem("bigScreenMode");
        doc.SetAttrib("opt", r[vp::kBigScreenMode] == 0 ? "client" : "device");
        doc.OutOfElem();
    }
    doc.AddChildElem("sceneNo");
    doc.SetAttrib("min", "0");
    // Count minus one, computed as int: 8 scenes give 0 to 7, and 0 scenes give a max of -1.
    doc.SetAttrib("max", Num(static_cast<int>(r[vp::kSceneNum]) - 1).c_str());
    doc.OutOfElem();
    // Both serial ranges start at the same first port number. With first 1, two RS232 ports and
    // four RS485 ports give 1-2 and 1-4.
    const int firstSerial = r[vp::kFirstSerial];
    doc.AddChildElem("RS232PortNo");
    doc.SetAttrib("min", Num(firstSerial).c_str());
    doc.SetAttrib("max", Num(r[vp::kRs232] + firstSerial - 1).c_str());
    doc.OutOfElem();
    doc.AddChildElem("RS485PortNo");
    doc.SetAttrib("min", Num(firstSerial).c_str());
    doc.SetAttrib("max", Num(r[vp::kRs485] + firstSerial - 1).c_str());
    doc.OutOfElem();
    if (r[vp::kNat] != 0)
        AddEnabled(doc, "NAT");
    if (r[vp::kPreview] != 0)
        AddEnabled(doc, "Preview");
    if (r[vp::kNetStorage] != 0)
        AddEnabled(doc, "NetStorage");
    if (r[vp::kVcaChanMode] <= 1) {
        doc.AddChildElem("vcaChanMode");
        doc.SetAttrib("opt", r[vp::kVcaChanMode] == 0 ? "useDecodeChan" : "useDisplayChan");
        doc.OutOfElem();
    }
    // BaseMap and baseMapNo are left open; ResetPos follows and nothing more is added, so no
    // OutOfElem is needed.
    doc.AddChildElem("BaseMap");
    doc.AddChildElem("baseMapNo");
    doc.SetAttrib("min", "1");
    doc.SetAttrib("max", Num(r[vp::kBaseMapNum]).c_str());
    doc.ResetPos();
    return PrintSection(doc, out, size);
}

} // namespace

// Struct answers are converted by BuildDecoder. Otherwise the answer comes from a local XML file
// chosen from the device info. If the request XML has a first child under DecoderAbility, that
// child's tag selects a single node of the file to return.
int ParseDecoderAbility(const ABILITY_DEVICE_INFO* info, uint32_t status, const char* answer, uint32_t answerLen,
                        const std::string& input, char* out, uint32_t size, bool structFlag)
{
    if (structFlag) {
        // A short or missing answer is rejected before BuildDecoder reads fixed offsets as far as
        // 1064.
        if (answer == nullptr || answerLen < kDecoderAbilitySize) {
            AbilityLog(1, "Decoder--struct answer too short[%u]", answerLen);
            return kAbilityAnswerError;
        }
        return BuildDecoder(reinterpret_cast<const uint8_t*>(answer), out, size);
    }
    const std::string path = FindLocalXmlFile(info, DeviceList());
    AbilityLog(3, "Decoder--local xml path %s", path.c_str());
    // When no local file exists for the device, status is returned unchanged.
    if (path.empty())
        return static_cast<int>(status);
    // The block scope releases the request document before the local file is loaded; node keeps
    // its own copy of the tag name.
    std::string node;
    {
        CXmlDoc request;
        request.SetDoc(input.data(), input.size());
        if (GoTo(request, {"DecoderAbility"})) {
            request.IntoElem();
            node = request.GetTagName();
        }
    }
    CXmlDoc local;
    if (!LoadLocal(local, path))
        return kAbilityLocalLoadError;
    // The local file must hold DecviceAbility/DecoderAbility; otherwise status is returned.
    if (!GoTo(local, {"DecviceAbility", "DecoderAbility"}))
        return static_cast<int>(status);
    const char* type = LocalXmlType(BaseName(path));
    // With a requested node, xmlType goes on that node and only that node is printed, since no
    // ResetPos is made. A node name absent from the file returns status.
    if (!node.empty()) {
        if (!local.IntoElem() || !local.FindElem(node.c_str()))
            return static_cast<int>(status);
        local.SetAttrib("xmlType", type);
        AbilityLog(3, "Decoder--return the special node[%s] ability", node.c_str());
        return PrintSection(local, out, size);
    }
    // Without a requested node, xmlType goes on DecoderAbility and that section is printed from
    // there.
    local.SetAttrib("xmlType", type);
    AbilityLog(3, "Decoder--return local xml immediately");
    return PrintSection(local, out, size);
}

// usable means a struct answer of full size. The request XML chooses the section: decode or code
// sub-system queries are refused, a sub-system entry name picks BuildSubSystem's kind, and
// otherwise the whole ability is built.
int ParseVideoPlatformAbility(const ABILITY_DEVICE_INFO* /*info*/, uint32_t status, const char* answer,
                              uint32_t answerLen, const char* input, uint32_t inputLen, char* out, uint32_t size,
                              bool structFlag)
{
    const uint8_t* record = reinterpret_cast<const uint8_t*>(answer);
    const bool usable = structFlag && record != nullptr && answerLen >= kVideoPlatformAbilitySize;
    // A missing or short struct answer is an error. A non-struct answer is not an error; it falls
    // through with usable false.
    if (structFlag && !usable) {
        AbilityLog(1, "VideoPlatform--struct answer too short[%u]", answerLen);
        return kAbilityAnswerError;
    }
    // Without request XML, the full ability is returned when the record is usable; otherwise the
    // result is kAbilityOk with nothing written.
    if (input == nullptr)
        return usable ? BuildVideoPlatformAbility(record, out, size) : kAbilityOk;
    CXmlDoc request;
    const std::string text = AnswerText(input, inputLen);
    request.SetDoc(text.data(), text.size());
    if (!GoTo(request, {"VideoPlatformAbility"}))
        return kAbilityNoInput;
    XMLElement* root = request.Pos();
    // Only direct children of the root are checked, and the first matching test below wins: a
    // request that carries both input and output entries gets the input one.
    auto has = [root](const char* name) { return root->FirstChildElement(name) != nullptr; };
    // These are refused even when no record is usable, because this test comes before the usable
    // check.
    if (has("DecodeSubSystemEntry") || has("CodeSubSystemEntry"))
        return kAbilityNotSupported;
    if (!usable)
        return kAbilityOk;
    if (has("InputSubSystemEntry"))
        return BuildSubSystem(record, status, out, size, 4);
    if (has("OutputSubSystemEntry"))
        return BuildSubSystem(record, status, out, size, 3);
    if (has("CodeSpitterSubSystemEntry"))
        return BuildSubSystem(record, status, out, size, 5);
    if (has("AlarmHostSubSystemEntry"))
        return BuildSubSystem(record, status, out, size, 6);
    if (has("cascadeSubSystemEntry"))
        return BuildSubSystem(record, status, out, size, 9);
    return BuildVideoPlatformAbility(record, out, size);
}

} // namespace ability
