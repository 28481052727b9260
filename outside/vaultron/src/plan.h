// What Vaultron reads from the user's folder: the storage plan (backup.xml,
// backupPeriod.xml), the alarm rules (alarmlink.xml), the devices
// (data.xml), the storage settings (the "Storage" keys of Config.ini) and the
// plug-in list of the program folder (SDK/SDKInfo.xml). Each reader fills its
// record and returns "" on success, else a one-line reason; a failed read
// leaves the record as it was.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vaultron {

// Larger files are refused unread.
constexpr long kMaxPlanFileBytes = 8L << 20;

struct PlanChannel {
    uint32_t devId = 0;
    int channel = 0;      // 0-based
    int channelType = 2;  // 2 camera, 3 port
    std::string name;

    bool operator==(const PlanChannel&) const = default;
};

struct Period {
    int start = 0;  // seconds after midnight
    int end = 0;

    bool operator==(const Period&) const = default;
};

struct BackupPlan {
    std::string name;
    int packetTime = 15;      // minutes; 0: the storage setting's interval
    bool cover = false;
    int linkPacketTime = 1;   // minutes, alarm recordings
    std::vector<PlanChannel> channels;
    std::array<std::vector<Period>, 7> weeks;  // 0 Monday .. 6 Sunday

    bool operator==(const BackupPlan&) const = default;
};

struct Device {
    uint32_t id = 0;
    std::string name;
    std::string address;
    int port = 0;
    std::string user;
    std::string password;
    int fac = -1;            // plug-in key (DevFac)
    int channels = 0;
    int devType = 0;

    bool operator==(const Device&) const = default;
};

// One action of a rule with alarm recording on.
struct AlarmAction {
    int alarmClass = 0;    // 0 alarm input, 1 motion, 2 blind, 3 loss
    int timeAfter = 60;    // seconds after the alarm's end
    std::vector<std::pair<uint32_t, int>> policyCameras;  // (device, channel)

    bool operator==(const AlarmAction&) const = default;
};

struct AlarmRule {
    uint32_t devId = 0;
    int channel = 0;
    int channelType = 0;   // 0 video channel, 1 alarm input
    std::vector<AlarmAction> actions;  // only those with AlarmRecord set

    bool operator==(const AlarmRule&) const = default;
};

struct StorageSettings {
    std::string backupRecordPath;  // empty: the default folder
    int64_t miniLimitSpaceMb = 1;
    int timePackInterval = 0;      // minutes
    bool isTimeCover = false;

    bool operator==(const StorageSettings&) const = default;
};

struct PluginEntry {
    int fac = -1;
    std::string path;  // relative to the SDK folder
    std::string dir;
};

std::string ReadBackupXml(const std::string& path, BackupPlan* plan);
// Fills plan->weeks only.
std::string ReadBackupPeriodXml(const std::string& path, BackupPlan* plan);
std::string ReadAlarmLinkXml(const std::string& path, std::vector<AlarmRule>* rules);
std::string ReadDataXml(const std::string& path, std::map<uint32_t, Device>* devices);
std::string ReadStorageSettings(const std::string& path, StorageSettings* settings);
std::string ReadSdkInfo(const std::string& path, std::map<int, PluginEntry>* plugins);

// Decimal as C's atoi reads it (leading blanks, sign, digits; trailing text
// ignored), saturated to the int range instead of overflowing; `fallback`
// for a missing text or one without digits.
int ReadInt(const char* text, int fallback);

} // namespace vaultron
