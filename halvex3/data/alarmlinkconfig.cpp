/*
 * Alarm linkage settings held in memory and in an XML file. A config maps a text key built from
 * device, channel and channel type to an owned source; each source owns at most one action per
 * alarm type, and each action keeps a list of policies matched by camera (device and channel).
 * Load replaces the sources with those parsed from the file, and Save writes every source back
 * through an atomic file write. Clone and CopyFrom make deep copies, and both configs and actions
 * offer first/next iteration whose position is stored in the object.
 */
#include "data/alarmlinkconfig.h"

#include "data/atomicfile.h"
#include "data/textfield.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

constexpr const char* kRoot = "AlarmLink";
constexpr const char* kDevice = "AlarmDevice";
constexpr const char* kPolicy = "Policy";

// Action elements in the order the file keeps them.
struct ActionElement {
    short type;
    const char* name;
};
// Reading and writing both walk this table, so the children of a device are always written in this
// order, whatever order the file had; the names are the file format.
constexpr ActionElement kActionOrder[] = {
    {ALARM_LINK_MOTION, "MotionDetecet"},
    {ALARM_LINK_VIDEO_LOST, "VideoLost"},
    {ALARM_LINK_SENSOR, "AlarmSensor"},
    {ALARM_LINK_SHELTER, "VideoShelter"},
};

// A 16-bit field keeps the low 16 bits of the number read.
short ParseShort(const char* text)
{
    // The parsed int is cut to 16 bits: 65537 becomes 1 and 40000 becomes -25536.
    return static_cast<short>(static_cast<uint16_t>(static_cast<uint32_t>(halvex3::ParseWrappedInt(text))));
}

// Only the attribute's presence decides the result; its text is not validated here.
bool ReadInt(const XMLElement* e, const char* name, int* out)
{
    const char* text = e->Attribute(name);
    if (!text)
        return false;
    *out = halvex3::ParseWrappedInt(text);
    return true;
}

bool ReadShort(const XMLElement* e, const char* name, short* out)
{
    const char* text = e->Attribute(name);
    if (!text)
        return false;
    *out = ParseShort(text);
    return true;
}

// Compares the short channel widened to int, so a channel outside the short range never matches.
bool SameCamera(const ALARM_LINK_POLICY& p, int devId, int channel)
{
    return p.DevID == devId && static_cast<int>(p.Channel) == channel;
}

} // namespace

// ---- CAlarmLinkAction ------------------------------------------------------------

CAlarmLinkAction::CAlarmLinkAction(short type)
    : m_type(type)
{
}

CAlarmLinkAction::~CAlarmLinkAction() = default;

// The first match in list order wins; returns 0 and copies it to out when out is not null, and -1
// when none matches.
int CAlarmLinkAction::FindPolicy(int devId, int channel, ALARM_LINK_POLICY* out) const
{
    for (const ALARM_LINK_POLICY& p : m_policies) {
        if (SameCamera(p, devId, channel)) {
            if (out)
                *out = p;
            return 0;
        }
    }
    return -1;
}

bool CAlarmLinkAction::IsLinked(int devId, int channel) const
{
    return FindPolicy(devId, channel, nullptr) == 0;
}

// Policies of the given camera are skipped, so a camera never conflicts with its own window.
bool CAlarmLinkAction::IsWindowUsed(int devId, int channel, int window) const
{
    for (const ALARM_LINK_POLICY& p : m_policies) {
        if (!SameCamera(p, devId, channel) && static_cast<int>(p.window) == window)
            return true;
    }
    return false;
}

// Same rule as IsWindowUsed, applied to the decoder and decoder-channel pair.
bool CAlarmLinkAction::IsDecoderChannelUsed(int devId, int channel, int decoder, int decoderChannel) const
{
    for (const ALARM_LINK_POLICY& p : m_policies) {
        if (!SameCamera(p, devId, channel) && p.Decoder == decoder
            && static_cast<int>(p.DecoderChanner) == decoderChannel)
            return true;
    }
    return false;
}

// Duplicates are not checked; with two policies for one camera, Find, Update and Remove reach only
// the first.
int CAlarmLinkAction::AddPolicy(ALARM_LINK_POLICY policy)
{
    m_policies.push_back(policy);
    return 0;
}

int CAlarmLinkAction::UpdatePolicy(ALARM_LINK_POLICY policy)
{
    for (ALARM_LINK_POLICY& p : m_policies) {
        if (SameCamera(p, policy.DevID, policy.Channel)) {
            p = policy;
            return 0;
        }
    }
    return -1;
}

// Removes only the first matching policy; returning right after erase avoids using the invalidated
// iterator.
int CAlarmLinkAction::RemovePolicy(int devId, int channel)
{
    for (auto it = m_policies.begin(); it != m_policies.end(); ++it) {
        if (SameCamera(*it, devId, channel)) {
            m_policies.erase(it);
            return 0;
        }
    }
    return -1;
}

void CAlarmLinkAction::ClearPolicies()
{
    m_policies.clear();
    // Resets the cursor so GetNextPolicy returns -1 until GetFirstPolicy is called again.
    m_cursor = 0;
}

bool CAlarmLinkAction::HasNoPolicy() const
{
    return m_policies.empty();
}

// Restarts iteration at index 0; the cursor is reset even when the list is empty.
int CAlarmLinkAction::GetFirstPolicy(ALARM_LINK_POLICY* out)
{
    m_cursor = 0;
    if (m_policies.empty())
        return -1;
    if (out)
        *out = m_policies.front();
    return 0;
}

// Advances, then reads: after GetFirstPolicy on three policies, the next calls return indices 1
// and 2, then -1. The cursor is an index, so adding or removing policies between calls shifts what
// comes next.
int CAlarmLinkAction::GetNextPolicy(ALARM_LINK_POLICY* out)
{
    if (m_cursor >= m_policies.size())
        return -1;
    if (++m_cursor >= m_policies.size())
        return -1;
    if (out)
        *out = m_policies[m_cursor];
    return 0;
}

// Copies the type, settings and policies; the cursor restarts instead of being copied.
int CAlarmLinkAction::CopyFrom(const CAlarmLinkAction* other)
{
    if (!other)
        return -1;
    if (other == this)
        return 0;
    m_type = other->m_type;
    m_policies = other->m_policies;
    m_cursor = 0;
    Emap = other->Emap;
    Capture = other->Capture;
    Sound = other->Sound;
    AlarmRecord = other->AlarmRecord;
    TimeBefore = other->TimeBefore;
    TimeAfter = other->TimeAfter;
    return 0;
}

// The caller owns the returned action.
CAlarmLinkAction* CAlarmLinkAction::Clone() const
{
    auto copy = std::make_unique<CAlarmLinkAction>(m_type);
    if (copy->CopyFrom(this) != 0)
        return nullptr;
    return copy.release();
}

// ---- CAlarmLinkSource ---------------------------------------------------------------

CAlarmLinkSource::CAlarmLinkSource(int devId, short channel, short channelType)
    : m_devId(devId)
    , m_channel(channel)
    , m_channelType(channelType)
{
}

CAlarmLinkSource::~CAlarmLinkSource() = default;

CAlarmLinkAction* CAlarmLinkSource::GetAction(short type) const
{
    const auto it = m_actions.find(type);
    return it == m_actions.end() ? nullptr : it->second.get();
}

CAlarmLinkAction* CAlarmLinkSource::AddAction(short type)
{
    // Replaces any existing action of this type; a pointer returned earlier for that type no
    // longer refers to a live object.
    auto& slot = m_actions[type];
    slot = std::make_unique<CAlarmLinkAction>(type);
    return slot.get();
}

void CAlarmLinkSource::ClearActions()
{
    m_actions.clear();
}

int CAlarmLinkSource::CopyFrom(const CAlarmLinkSource* other)
{
    if (!other)
        return -1;
    if (other == this)
        return 0;
    m_actions.clear();
    m_devId = other->m_devId;
    m_channel = other->m_channel;
    for (const auto& [type, action] : other->m_actions) {
        std::unique_ptr<CAlarmLinkAction> clone(action->Clone());
        if (clone) {
            const short cloneType = clone->GetType();
            // Keyed by the clone's type, which CopyFrom took from the original.
            m_actions[cloneType] = std::move(clone);
        }
    }
    return 0;
}

CAlarmLinkSource* CAlarmLinkSource::Clone() const
{
    // Channel type is passed to the constructor, because CopyFrom copies only device, channel and
    // actions.
    auto copy = std::make_unique<CAlarmLinkSource>(m_devId, m_channel, m_channelType);
    if (copy->CopyFrom(this) != 0)
        return nullptr;
    return copy.release();
}

// ---- CAlarmLinkConfig -----------------------------------------------------------------

CAlarmLinkConfig::CAlarmLinkConfig() = default;
CAlarmLinkConfig::~CAlarmLinkConfig() = default;

// Device 12, channel 3, type 0 gives "12:3:0". Keys are compared as text, so iteration and the
// saved file put device 12 before device 2.
std::string CAlarmLinkConfig::SourceKey(int devId, int channel, int channelType)
{
    return std::to_string(devId) + ":" + std::to_string(channel) + ":" + std::to_string(channelType);
}

// Returns -101 for a null path and -102 when the file can't be parsed; in both cases the current
// sources are kept. Sources are cleared only after the XML is parsed.
int CAlarmLinkConfig::Load(const char* path)
{
    if (!path)
        return -101;
    XMLDocument doc;
    if (doc.LoadFile(path) != tinyxml2::XML_SUCCESS)
        return -102;
    ClearSources();
    return ReadAlarmLink(doc);
}

// Returns -201 without an AlarmLink root and -401 at the first missing attribute; sources read
// before that failure stay in the config.
int CAlarmLinkConfig::ReadAlarmLink(const XMLDocument& doc)
{
    const XMLElement* root = doc.FirstChildElement(kRoot);
    if (!root)
        return -201;
    for (const XMLElement* d = root->FirstChildElement(kDevice); d; d = d->NextSiblingElement(kDevice)) {
        int devId = 0;
        short channel = 0;
        short channelType = 0;
        if (!ReadInt(d, "DevID", &devId) || !ReadShort(d, "Channel", &channel)
            || !ReadShort(d, "ChannelType", &channelType))
            return -401;
        // A device whose key matches an earlier one replaces that earlier source.
        CAlarmLinkSource* source = CreateSource(devId, channel, channelType);
        for (const ActionElement& kind : kActionOrder) {
            // Only the first element of a type counts; later ones are ignored.
            const XMLElement* a = d->FirstChildElement(kind.name);
            if (!a)
                continue;
            // The action exists before its attributes are checked, so a -401 here leaves it partly
            // filled.
            CAlarmLinkAction* action = source->AddAction(kind.type);
            if (!ReadShort(a, "AlarmRecord", &action->AlarmRecord) || !ReadShort(a, "TimeBefore", &action->TimeBefore)
                || !ReadShort(a, "TimeAfter", &action->TimeAfter) || !ReadShort(a, "Emap", &action->Emap)
                || !ReadShort(a, "Capture", &action->Capture) || !ReadShort(a, "Sound", &action->Sound))
                return -401;
            for (const XMLElement* p = a->FirstChildElement(kPolicy); p; p = p->NextSiblingElement(kPolicy)) {
                ALARM_LINK_POLICY policy{};
                if (!ReadInt(p, "DevID", &policy.DevID) || !ReadShort(p, "Channel", &policy.Channel)
                    || !ReadShort(p, "window", &policy.window) || !ReadInt(p, "stayTime", &policy.stayTime)
                    || !ReadShort(p, "Prepoint", &policy.Prepoint) || !ReadInt(p, "Decoder", &policy.Decoder)
                    || !ReadShort(p, "DecoderChanner", &policy.DecoderChanner))
                    return -401;
                action->AddPolicy(policy);
            }
        }
    }
    return 0;
}

void CAlarmLinkConfig::WriteAlarmLink(XMLDocument& doc) const
{
    // Clear drops anything the document held before.
    doc.Clear();
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement* root = doc.NewElement(kRoot);
    doc.InsertEndChild(root);
    for (const auto& [key, source] : m_sources) {
        XMLElement* d = doc.NewElement(kDevice);
        // Written as unsigned, so a DevID of -1 appears as 4294967295 in the file.
        d->SetAttribute("DevID", static_cast<unsigned>(source->GetDevID()));
        d->SetAttribute("Channel", static_cast<int>(source->GetChannel()));
        d->SetAttribute("ChannelType", static_cast<int>(source->GetChannelType()));
        root->InsertEndChild(d);
        for (const ActionElement& kind : kActionOrder) {
            const CAlarmLinkAction* action = source->GetAction(kind.type);
            if (!action)
                continue;
            XMLElement* a = doc.NewElement(kind.name);
            a->SetAttribute("AlarmRecord", static_cast<int>(action->AlarmRecord));
            a->SetAttribute("TimeBefore", static_cast<int>(action->TimeBefore));
            a->SetAttribute("TimeAfter", static_cast<int>(action->TimeAfter));
            a->SetAttribute("Emap", static_cast<int>(action->Emap));
            a->SetAttribute("Capture", static_cast<int>(action->Capture));
            a->SetAttribute("Sound", static_cast<int>(action->Sound));
            d->InsertEndChild(a);
            // Policies are written in list order, which becomes their order after the next Load.
            for (const ALARM_LINK_POLICY& policy : action->Policies()) {
                XMLElement* p = doc.NewElement(kPolicy);
                p->SetAttribute("DevID", static_cast<unsigned>(policy.DevID));
                p->SetAttribute("Channel", static_cast<int>(policy.Channel));
                p->SetAttribute("window", static_cast<int>(policy.window));
                p->SetAttribute("Prepoint", static_cast<int>(policy.Prepoint));
                p->SetAttribute("stayTime", policy.stayTime);
                p->SetAttribute("Decoder", static_cast<unsigned>(policy.Decoder));
                p->SetAttribute("DecoderChanner", static_cast<int>(policy.DecoderChanner));
                a->InsertEndChild(p);
            }
        }
    }
}

int CAlarmLinkConfig::Save(const char* path) const
{
    if (!path)
        return -101;
    XMLDocument doc;
    WriteAlarmLink(doc);
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating zero; the check keeps an empty printer from giving a
    // negative length.
    const std::string_view text(printer.CStr(), size_t(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    // Returns 0 on success and -102 when the atomic write fails.
    return halvex3::WriteFileAtomically(path, text) ? 0 : -102;
}

// Existing sources are dropped first; keys are copied unchanged.
int CAlarmLinkConfig::CopyFrom(const CAlarmLinkConfig* other)
{
    if (!other)
        return -1;
    if (other == this)
        return 0;
    ClearSources();
    for (const auto& [key, source] : other->m_sources) {
        std::unique_ptr<CAlarmLinkSource> clone(source->Clone());
        if (clone)
            m_sources[key] = std::move(clone);
    }
    return 0;
}

// Remembers the key of the following source instead of an iterator, so iteration survives adding
// and removing sources; m_cursorValid false means iteration has ended.
CAlarmLinkSource* CAlarmLinkConfig::GetFirstSource()
{
    if (m_sources.empty()) {
        m_cursorValid = false;
        return nullptr;
    }
    const auto it = m_sources.begin();
    const auto next = std::next(it);
    m_cursorValid = next != m_sources.end();
    if (m_cursorValid)
        m_cursor = next->first;
    return it->second.get();
}

// lower_bound finds the remembered key, or the next greater one if that source was removed;
// iteration ends when no key is greater or equal.
CAlarmLinkSource* CAlarmLinkConfig::GetNextSource()
{
    if (!m_cursorValid)
        return nullptr;
    const auto it = m_sources.lower_bound(m_cursor);
    if (it == m_sources.end()) {
        m_cursorValid = false;
        return nullptr;
    }
    const auto next = std::next(it);
    m_cursorValid = next != m_sources.end();
    if (m_cursorValid)
        m_cursor = next->first;
    return it->second.get();
}

bool CAlarmLinkConfig::HasSource(int devId, int channel, int channelType) const
{
    return m_sources.count(SourceKey(devId, channel, channelType)) != 0;
}

CAlarmLinkSource* CAlarmLinkConfig::FindSource(int devId, int channel, int channelType) const
{
    const auto it = m_sources.find(SourceKey(devId, channel, channelType));
    return it == m_sources.end() ? nullptr : it->second.get();
}

// The key comes from the stored short values: channel 70000 becomes 4464 in both the source and
// its key. An existing source with that key is destroyed.
CAlarmLinkSource* CAlarmLinkConfig::CreateSource(int devId, int channel, int channelType)
{
    auto source = std::make_unique<CAlarmLinkSource>(devId, static_cast<short>(channel), static_cast<short>(channelType));
    CAlarmLinkSource* raw = source.get();
    m_sources[SourceKey(raw->GetDevID(), raw->GetChannel(), raw->GetChannelType())] = std::move(source);
    return raw;
}

// Takes ownership. A different source already under the same key is destroyed, and adding the same
// pointer again changes nothing.
void CAlarmLinkConfig::AddSource(CAlarmLinkSource* source)
{
    if (!source)
        return;
    const std::string key = SourceKey(source->GetDevID(), source->GetChannel(), source->GetChannelType());
    auto& slot = m_sources[key];
    if (slot.get() != source)
        slot.reset(source);
}

// Returns 0 when a source was removed and -1 when none had that key.
int CAlarmLinkConfig::RemoveSource(int devId, int channel, int channelType)
{
    return m_sources.erase(SourceKey(devId, channel, channelType)) ? 0 : -1;
}

void CAlarmLinkConfig::ClearSources()
{
    m_sources.clear();
    // Invalidates the cursor so GetNextSource stops until GetFirstSource is called.
    m_cursorValid = false;
}
