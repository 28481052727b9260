// alarmlink.xml: the alarm-link rules of one account. For each alarm source
// (a video channel or an alarm input of a device) and each alarm type, what
// the program does when that alarm arrives: linked cameras shown in the
// pop-up panes, a preset called, a TV-wall decoder output, a map blink, a
// snapshot, a sound and an alarm recording.
//
// The store has no lock of its own: the data store's alarm-link lock guards
// its instance, and a page's private copy needs none. Sources and actions are
// owned by their containers; pointers handed out stay valid until the entry is
// removed, replaced or cleared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
}

// Alarm types: 0 alarm input, 1 motion detection, 2 camera view covered,
// 3 video loss. Channel types: 0 video channel, 1 alarm input.
enum ALARM_LINK_TYPE : short {
    ALARM_LINK_SENSOR = 0,
    ALARM_LINK_MOTION = 1,
    ALARM_LINK_SHELTER = 2,
    ALARM_LINK_VIDEO_LOST = 3,
};

// One linked camera of an action. A new record is all zero.
struct ALARM_LINK_POLICY {
    int DevID;             // device of the linked camera
    short Channel;         // with DevID, identifies the policy within its action
    short Prepoint;        // PTZ preset to call; 0 none
    short window;          // pane of the alarm pop-up (the pages keep it in 0..8)
    int stayTime;          // seconds in the pane
    int Decoder;           // device id of the TV-wall decoder; 0 none
    short DecoderChanner;  // decoder channel; -1 none. Read unchecked: users check the range
};

class CAlarmLinkAction {
public:
    explicit CAlarmLinkAction(short type);
    ~CAlarmLinkAction();
    CAlarmLinkAction(const CAlarmLinkAction&) = delete;
    CAlarmLinkAction& operator=(const CAlarmLinkAction&) = delete;

    short GetType() const { return m_type; }

    int FindPolicy(int devId, int channel, ALARM_LINK_POLICY* out) const;
    bool IsLinked(int devId, int channel) const;
    // Some policy of another camera uses that pane.
    bool IsWindowUsed(int devId, int channel, int window) const;
    // Some policy of another camera uses that decoder output.
    bool IsDecoderChannelUsed(int devId, int channel, int decoder, int decoderChannel) const;
    int AddPolicy(ALARM_LINK_POLICY policy);
    int UpdatePolicy(ALARM_LINK_POLICY policy);
    int RemovePolicy(int devId, int channel);
    void ClearPolicies();
    bool HasNoPolicy() const;
    size_t PolicyCount() const { return m_policies.size(); }
    int GetFirstPolicy(ALARM_LINK_POLICY* out);
    int GetNextPolicy(ALARM_LINK_POLICY* out);
    const std::vector<ALARM_LINK_POLICY>& Policies() const { return m_policies; }

    int CopyFrom(const CAlarmLinkAction* other);
    CAlarmLinkAction* Clone() const;

    // The six settings the pages set and the alarm handler reads.
    short Emap = 0;
    short Capture = 0;
    short Sound = 0;
    short AlarmRecord = 0;
    short TimeBefore = 10;
    short TimeAfter = 60;

private:
    short m_type;
    std::vector<ALARM_LINK_POLICY> m_policies;
    // Position of the policy last returned by the walk; an index, so edits
    // between the calls cannot leave it dangling.
    size_t m_cursor = 0;
};

class CAlarmLinkSource {
public:
    CAlarmLinkSource(int devId, short channel, short channelType);
    ~CAlarmLinkSource();
    CAlarmLinkSource(const CAlarmLinkSource&) = delete;
    CAlarmLinkSource& operator=(const CAlarmLinkSource&) = delete;

    int GetDevID() const { return m_devId; }
    short GetChannel() const { return m_channel; }
    short GetChannelType() const { return m_channelType; }

    CAlarmLinkAction* GetAction(short type) const;
    // A new action with its defaults; it replaces one of the same type.
    CAlarmLinkAction* AddAction(short type);
    void ClearActions();
    const std::map<short, std::unique_ptr<CAlarmLinkAction>>& Actions() const { return m_actions; }

    // Copies DevID and Channel (the channel type stays) and clones the actions.
    int CopyFrom(const CAlarmLinkSource* other);
    CAlarmLinkSource* Clone() const;

private:
    int m_devId;
    short m_channel;
    short m_channelType;
    std::map<short, std::unique_ptr<CAlarmLinkAction>> m_actions;
};

class CAlarmLinkConfig {
public:
    CAlarmLinkConfig();
    ~CAlarmLinkConfig();
    CAlarmLinkConfig(const CAlarmLinkConfig&) = delete;
    CAlarmLinkConfig& operator=(const CAlarmLinkConfig&) = delete;

    // "device:channel:channelType" in signed decimal; keys order as text.
    static std::string SourceKey(int devId, int channel, int channelType);

    // 0, or -101 null path, -102 file not opened or not XML (store
    // unchanged), -201 no root, -401 a missing attribute (what was read
    // before stays).
    int Load(const char* path);
    // 0, or -101 null path, -102 when the file cannot be written.
    int Save(const char* path) const;
    int CopyFrom(const CAlarmLinkConfig* other);

    CAlarmLinkSource* GetFirstSource();
    CAlarmLinkSource* GetNextSource();
    bool HasSource(int devId, int channel, int channelType) const;
    CAlarmLinkSource* FindSource(int devId, int channel, int channelType) const;
    CAlarmLinkSource* CreateSource(int devId, int channel, int channelType);
    // Takes ownership; replaces a source stored under the same key.
    void AddSource(CAlarmLinkSource* source);
    int RemoveSource(int devId, int channel, int channelType);
    void ClearSources();
    size_t SourceCount() const { return m_sources.size(); }

    int ReadAlarmLink(const tinyxml2::XMLDocument& doc);
    void WriteAlarmLink(tinyxml2::XMLDocument& doc) const;

private:
    std::map<std::string, std::unique_ptr<CAlarmLinkSource>> m_sources;
    // The cursor is the key of the source returned next: a walk survives
    // changes to the map (a removed source is just skipped).
    bool m_cursorValid = false;
    std::string m_cursor;
};
