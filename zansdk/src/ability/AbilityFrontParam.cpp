// Front-end camera parameters: version 2.0 per channel (type 9) and the
// older one-channel version 1.0 (type 5).
#include <cstring>
#include <vector>

#include "AbilityInternal.h"

using tinyxml2::XMLElement;

namespace ability {
namespace {

// Child-name triples handed to MergeChildData: R names Range and Default, RO only Range, and M
// names Min, Max and Default.
const char* const R[] = {"Range", "Default", nullptr};
const char* const RO[] = {"Range", nullptr, nullptr};
const char* const M[] = {"Min", "Max", "Default"};

struct Member {
    const char* name;
    const char* const* children;
};

// Each value selects the function MergeEntry calls for a step.
enum class Op { Copy, Child, Group, Elem, DayNight, LightInhibit };

struct Step {
    Op op;
    const char* name;
    const char* const* children;
    std::vector<Member> members;
};

// Steps run in this order for each channel entry. The vector is built on first call and allocated
// with new without being deleted, so the reference stays valid through program exit.
const std::vector<Step>& MergeList()
{
    static const std::vector<Step>& list = *new std::vector<Step>{
        {Op::Copy, "ChannelNumber", nullptr, {}},
        {Op::Child, "PowerLineFrequencyMode", R, {}},
        {Op::Group, "WhiteBalance", nullptr,
         {{"WhiteBalanceMode", R}, {"WhiteBalanceModeRGain", M}, {"WhiteBalanceModeBGain", M}}},
        {Op::Group, "Exposure", nullptr,
         {{"ExposureMode", R}, {"ExposureSet", R}, {"exposureUSERSET", M}, {"ExposureTarget", M}}},
        {Op::Child, "IrisMode", R, {}},
        {Op::Child, "AutoApertureLevel", M, {}},
        {Op::Child, "GainLevel", M, {}},
        {Op::Child, "BrightnessLevel", M, {}},
        {Op::Child, "ContrastLevel", M, {}},
        {Op::Child, "SharpnessLevel", M, {}},
        {Op::Child, "HorizonAperture", M, {}},
        {Op::Child, "VerticalAperture", M, {}},
        {Op::Child, "ChromaSuppress", M, {}},
        {Op::Child, "SaturationLevel", M, {}},
        {Op::Child, "HueLevel", M, {}},
        {Op::Group, "GammaCorrection", nullptr, {{"GammaCorrectionEnabled", R}, {"GammaCorrectionLevel", M}}},
        {Op::Group, "WDR", nullptr,
         {{"WDREnabled", R}, {"WDRLevel1", M}, {"WDRLevel2", M}, {"WDRContrastLevel", M}}},
        {Op::DayNight, "DayNightFilter", nullptr, {}},
        {Op::Group, "Backlight", nullptr, {{"BacklightMode", R}, {"BacklightLevel", M}}},
        {Op::Group, "LowLightLimit", nullptr, {{"LowLightLimitEnabled", R}, {"LowLightLimitLevel", R}}},
        {Op::Group, "ImageStabilize", nullptr, {{"ImageStabilizeLevel", R}}},
        {Op::Child, "CameraIRCorrection", R, {}},
        {Op::Child, "HighSensitivitySupport", RO, {}},
        {Op::Child, "InitializeLensSupport", RO, {}},
        {Op::Child, "CameraResetSupport", RO, {}},
        {Op::Child, "CameraRestoreSupport", RO, {}},
        {Op::Child, "Mirror", R, {}},
        {Op::Child, "EPTZ", RO, {}},
        {Op::Child, "LOCALOUTPUT", RO, {}},
        {Op::Group, "DigitalNoiseReduction", nullptr,
         {{"DigitalNoiseReductionEnable", R},
          {"DigitalNoiseReductionLevel", M},
          {"DigitalNoiseSpectralLevel", M},
          {"DigitalNoiseTemporalLevel", M}}},
        {Op::Child, "SceneMode", R, {}},
        {Op::Child, "ColorRange", R, {}},
        {Op::Child, "DigitalZoom", R, {}},
        {Op::Child, "DeadPixelDetect", RO, {}},
        {Op::Child, "LINEENCODE", RO, {}},
        {Op::Elem, "OnepushFocus", nullptr, {}},
        {Op::Child, "Dehaze", nullptr, {}},
        {Op::Child, "DimmerMode", R, {}},
        {Op::Child, "PaletteMode", R, {}},
        {Op::Child, "EnhancedMode", R, {}},
        {Op::Child, "FilterSwitch", RO, {}},
        {Op::Child, "FocusSpeed", M, {}},
        {Op::Child, "AutoCompensationInterval", M, {}},
        {Op::Child, "SmartIR", RO, {}},
        {Op::Child, "Illumination", RO, {}},
        {Op::LightInhibit, "LightInhibit", nullptr, {}},
        {Op::Child, "GrayLevel", RO, {}},
        {Op::Group, "AutoFocusMode", nullptr,
         {{"FocusModeSet", R}, {"AFModeChoose", R}, {"MinFocusDistance", R}, {"ZoomSpeedLevel", R},
          {"FocusSpeedLevel", R}}},
        {Op::Group, "AutoExposureMode", nullptr,
         {{"ExposureSet", R}, {"IrisSet", R}, {"ShutterSet", R}, {"GainSet", R}, {"GainLimit", M},
          {"ExposureComp", M}}},
        {Op::Group, "ZoomPara", nullptr, {{"ZoomDisplay", R}, {"ZoomLimit", M}, {"DigitalZoom", M}}},
        {Op::Group, "SnapExposure", nullptr, {{"SnapMode", R}, {"SnapGain1", M}, {"SnapGain2", M}}},
        {Op::Group, "DynamicContrast", nullptr, {{"DynamicContrastLevel", M}}},
    };
    return list;
}

// `c` must point at three entries; null entries are passed through as they are.
void MergeChild(CXmlDoc& local, CXmlDoc& dev, const char* name, const char* const* c)
{
    MergeChildData(local, dev, name, c[0], c[1], c[2]);
}

// A group: nothing when the local entry lacks it, removed when the device
// lacks it, else each member merged inside.
void MergeGroup(CXmlDoc& local, CXmlDoc& dev, const Step& step)
{
    if (!local.FindElem(step.name))
        return;
    if (!dev.FindElem(step.name)) {
        RemoveKeepingPlace(local);
        return;
    }
    // Positions are saved before IntoBoth, so both cursors return to the group element afterwards
    // and the next step searches at the same level.
    XMLElement* l = local.Pos();
    XMLElement* d = dev.Pos();
    if (!IntoBoth(local, dev))
        return;
    for (const Member& m : step.members)
        MergeChild(local, dev, m.name, m.children);
    local.SetPos(l);
    dev.SetPos(d);
}

// Merges the switch schedule children, plus TimeSchedule only when the schedule sits inside
// DayNightFilter.
void MergeSwitchSchedule(CXmlDoc& local, CXmlDoc& dev, bool withTimeSchedule)
{
    MergeChild(local, dev, "SwitchScheduleEnabled", R);
    MergeChild(local, dev, "DayToNightFilterLevel", R);
    MergeChild(local, dev, "NightToDayFilterLevel", R);
    MergeChild(local, dev, "DayNightFilterTime", M);
    MergeChild(local, dev, "NightDayFilterTime", M);
    if (withTimeSchedule)
        MergeChildData(local, dev, "TimeSchedule", "BeginTime", "EndTime");
}

void MergeDayNightFilter(CXmlDoc& local, CXmlDoc& dev)
{
    if (!local.FindElem("DayNightFilter"))
        return;
    if (!dev.FindElem("DayNightFilter")) {
        RemoveKeepingPlace(local);
        return;
    }
    XMLElement* l = local.Pos();
    XMLElement* d = dev.Pos();
    if (!IntoBoth(local, dev))
        return;
    MergeChild(local, dev, "DayNightFilterType", R);
    // There are three cases. If both sides hold SwitchSchedule inside DayNightFilter, it is merged
    // with TimeSchedule. If only the local side does, the device element beside DayNightFilter is
    // tried and merged without TimeSchedule. If the device has it in neither place, the local one
    // is removed. A device-only SwitchSchedule is ignored.
    const bool localHas = local.FindElem("SwitchSchedule");
    if (localHas && dev.FindElem("SwitchSchedule")) {
        XMLElement* ls = local.Pos();
        XMLElement* ds = dev.Pos();
        if (IntoBoth(local, dev)) {
            MergeSwitchSchedule(local, dev, true);
            local.SetPos(ls);
            dev.SetPos(ds);
        }
    } else if (localHas) {
        // The older answer puts "SwitchSchedule" beside "DayNightFilter".
        dev.SetPos(d);
        if (dev.FindElem("SwitchSchedule")) {
            XMLElement* ls = local.Pos();
            XMLElement* ds = dev.Pos();
            if (IntoBoth(local, dev)) {
                MergeSwitchSchedule(local, dev, false);
                local.SetPos(ls);
                dev.SetPos(ds);
            }
        } else {
            RemoveKeepingPlace(local);
        }
        dev.IntoElem();
    }
    MergeChild(local, dev, "AlarmInTrigType", RO);
    local.SetPos(l);
    // The device side leaves the element it stepped into last.
    XMLElement* current = dev.Pos();
    // The local side returns straight to `l`, but the device side is set from its current
    // position, because the branch taken above may have left it at another depth. `d` is the
    // fallback when the current element has no element parent.
    if (current != nullptr && current->Parent() != nullptr && current->Parent()->ToElement() != nullptr)
        dev.SetPos(current->Parent()->ToElement());
    else
        dev.SetPos(d);
}

void MergeLightInhibit(CXmlDoc& local, CXmlDoc& dev)
{
    if (!local.FindElem("LightInhibit"))
        return;
    if (!dev.FindElem("LightInhibit")) {
        RemoveKeepingPlace(local);
        return;
    }
    XMLElement* l = local.Pos();
    XMLElement* d = dev.Pos();
    if (!IntoBoth(local, dev))
        return;
    // Only attributes are merged: the device's opt on LightInhibitEnable, and its min and max on
    // level, overwrite the local ones. Each is skipped when either side lacks the element.
    if (local.FindElem("LightInhibitEnable") && dev.FindElem("LightInhibitEnable"))
        local.SetAttrib("opt", dev.GetAttrib("opt").c_str());
    if (local.FindElem("level") && dev.FindElem("level")) {
        local.SetAttrib("min", dev.GetAttrib("min").c_str());
        local.SetAttrib("max", dev.GetAttrib("max").c_str());
    }
    local.SetPos(l);
    dev.SetPos(d);
}

void MergeEntry(CXmlDoc& local, CXmlDoc& dev)
{
    for (const Step& step : MergeList()) {
        switch (step.op) {
        case Op::Copy:
            CopyElemData(local, dev, step.name);
            break;
        case Op::Child:
            // The only Child step in MergeList with no children table is Dehaze, which merges its
            // single DehazeEnable child.
            if (step.children == nullptr)
                MergeChildData(local, dev, step.name, "DehazeEnable");
            else
                MergeChild(local, dev, step.name, step.children);
            break;
        case Op::Group:
            MergeGroup(local, dev, step);
            break;
        case Op::Elem:
            MergeElemData(local, dev, step.name);
            break;
        case Op::DayNight:
            MergeDayNightFilter(local, dev);
            break;
        case Op::LightInhibit:
            MergeLightInhibit(local, dev);
            break;
        }
    }
}

int CountChildren(XMLElement* parent, const char* name)
{
    int count = 0;
    for (XMLElement* e = parent->FirstChildElement(name); e != nullptr; e = e->NextSiblingElement(name))
        ++count;
    return count;
}

} // namespace

// Merges the device's CAMERAPARA answer into the local DecviceAbility template and prints the
// local CAMERAPARA, marked xmlType="mix", into `out`. Returns kAbilityNodeError when the template
// lacks DecviceAbility or CAMERAPARA; `out` is cleared only in the second case.
int MergeFrontParam(CXmlDoc& local, CXmlDoc& dev, char* out, uint32_t size)
{
    if (!GoTo(local, {"DecviceAbility"}))
        return kAbilityNodeError;
    XMLElement* root = local.Pos();
    // Expand the local entries to the device's channel count.
    int count = 0;
    XMLElement* localList = nullptr;
    XMLElement* devList = nullptr;
    if (local.IntoElem() && local.FindElem("CAMERAPARA") && local.IntoElem() && local.FindElem("ChannelList") &&
        GoTo(dev, {"CAMERAPARA", "ChannelList"})) {
        localList = local.Pos();
        devList = dev.Pos();
        // A device answer without ChannelEntry elements is counted by its ChannelNumber children
        // instead.
        count = CountChildren(devList, "ChannelEntry");
        if (count == 0)
            count = CountChildren(devList, "ChannelNumber");
        if (local.IntoElem()) {
            // The first local entry is duplicated count − 1 times, for example 3 times for 4
            // device entries. A count of 0 leaves the template unmerged.
            for (int i = 1; i < count; ++i)
                DuplicateElem(local, "ChannelEntry");
        }
    }
    // Merge entry by entry.
    if (localList != nullptr && devList != nullptr) {
        XMLElement* localEntry = localList->FirstChildElement();
        XMLElement* devEntry = devList->FirstChildElement("ChannelEntry");
        const bool devHasEntries = devEntry != nullptr;
        for (int i = 0; i < count && localEntry != nullptr; ++i) {
            // With entries, the i-th local entry pairs with the i-th device entry. Without them,
            // every local entry is merged against the device ChannelList itself.
            XMLElement* devScope = devHasEntries ? devEntry : devList;
            if (devScope == nullptr)
                break;
            // Both cursors start at the first child, so MergeEntry's lookups run among the entry's
            // children. An entry that is empty on either side is skipped.
            if (localEntry->FirstChildElement() != nullptr && devScope->FirstChildElement() != nullptr) {
                local.SetPos(localEntry->FirstChildElement());
                dev.SetPos(devScope->FirstChildElement());
                MergeEntry(local, dev);
            }
            localEntry = localEntry->NextSiblingElement();
            if (devHasEntries)
                devEntry = devEntry->NextSiblingElement();
        }
    }
    local.SetPos(root);
    if (local.IntoElem() && local.FindElem("CAMERAPARA")) {
        local.SetAttrib("xmlType", "mix");
        return PrintSection(local, out, size);
    }
    if (out != nullptr)
        std::memset(out, 0, size);
    return kAbilityNodeError;
}

// Wraps every existing child of the current element in ChannelList/ChannelEntry with ChannelNumber
// 1, turning the one-channel layout into the per-channel one. Returns false only when there is no
// current element.
bool ConvertFrontParamToV20(CXmlDoc& doc)
{
    XMLElement* camera = doc.Pos();
    if (camera == nullptr)
        return false;
    // Children are collected first because moving them changes the sibling links being walked.
    // This also keeps the new ChannelList from being moved into itself.
    std::vector<XMLElement*> params;
    for (XMLElement* e = camera->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
        params.push_back(e);
    XMLElement* list = camera->InsertNewChildElement("ChannelList");
    XMLElement* entry = list->InsertNewChildElement("ChannelEntry");
    entry->InsertNewChildElement("ChannelNumber")->SetText("1");
    // InsertEndChild on a node already in the same document moves it rather than copying it.
    for (XMLElement* p : params)
        entry->InsertEndChild(p);
    doc.SetPos(camera);
    return true;
}

// There are three outcomes. An unsupported status returns the local template with ChannelNumber
// 0xff. A device answer holding CAMERAPARA is returned as is, after conversion to 2.0 form if
// needed. Otherwise the local template is merged with the answer.
int ParseFrontParamV20(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& answer, char* out,
                       uint32_t size)
{
    const std::string path = FindLocalXmlFile(info, DeviceList());
    AbilityLog(3, "FrontParamV20--local xml path %s", path.c_str());
    // An unsupported status with no local file leaves nothing to return.
    if (path.empty() && status == static_cast<uint32_t>(kAbilityNotSupported))
        return kAbilityNotSupported;
    CXmlDoc local;
    const bool loaded = LoadLocal(local, path);
    if (status == static_cast<uint32_t>(kAbilityNotSupported)) {
        if (!loaded)
            return kAbilityLocalLoadError;
        if (!GoTo(local, {"DecviceAbility", "CAMERAPARA"}))
            return kAbilityNotSupported;
        XMLElement* camera = local.Pos();
        if (local.IntoElem() && local.FindElem("ChannelList") && local.IntoElem() && local.FindElem("ChannelEntry") &&
            local.IntoElem())
            local.SetElemData("ChannelNumber", "0xff");
        local.SetPos(camera);
        local.SetAttrib("xmlType", "mix");
        AbilityLog(3, "FrontParamV20--device not support, return local xml with ChannelNumber 0xff");
        return PrintSection(local, out, size);
    }
    CXmlDoc dev;
    dev.SetDoc(answer.data(), answer.size());
    if (GoTo(dev, {"CAMERAPARA"})) {
        // Only the first attribute is compared, so any answer whose first attribute is not "2.0"
        // is treated as version 1.0 and converted.
        if (dev.GetFirstAttrib() != "2.0") {
            AbilityLog(3, "FrontParamV20--device support FrontParamV10, change the format");
            ConvertFrontParamToV20(dev);
            dev.SetAttrib("version", "2.0");
        }
        AbilityLog(3, "FrontParamV20--device support, return device data without parse");
        return PrintSection(dev, out, size);
    }
    AbilityLog(3, "FrontParamV20--parse over");
    return MergeFrontParam(local, dev, out, size);
}

int ParseFrontParamV10(const ABILITY_DEVICE_INFO* info, uint32_t status, const std::string& answer, char* out,
                       uint32_t size)
{
    AbilityLog(3, "FrontParamV10-- process as front param v20 first");
    const int result = ParseFrontParamV20(info, status, answer, out, size);
    if (result != kAbilityOk)
        return result;
    AbilityLog(3, "FrontParamV10-- process as front param v20 succ");
    CXmlDoc v20;
    // `out` holds the version 2.0 text here; strnlen keeps the parse within `size`.
    v20.SetDoc(out, strnlen(out, size));
    CXmlDoc v10;
    v10.AddElem("CAMERAPARA");
    v10.SetAttrib("version", "1.0");
    XMLElement* root = v10.Pos();
    // Without a ChannelEntry, the version 2.0 text is left in `out` and success is returned.
    if (!GoTo(v20, {"CAMERAPARA", "ChannelList", "ChannelEntry"}))
        return kAbilityOk;
    for (XMLElement* e = v20.Pos()->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Name(), "ChannelNumber") == 0)
            continue;
        CXmlDoc piece;
        piece.SetPos(nullptr);
        v20.SetPos(e);
        const std::string text = v20.GetSubDoc();
        piece.SetDoc(text.c_str());
        if (piece.ResetPos()) {
            // The cursor is reset to the root before each add, so each piece is added under
            // CAMERAPARA rather than under the previous piece.
            v10.SetPos(root);
            v10.AddChildSubDoc(piece);
        }
    }
    // `out` still holds the version 2.0 text, so it is cleared before the version 1.0 text is
    // printed into it.
    std::memset(out, 0, size);
    v10.SetPos(root);
    v10.SetAttrib("xmlType", "mix");
    AbilityLog(3, "FrontParamV10--parse over");
    return PrintSection(v10, out, size);
}

} // namespace ability
