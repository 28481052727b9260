/*
 * Reads the user's settings files into the plan types. Each reader returns an empty string on
 * success, or the path with a reason, and builds its result in a local that is assigned to the
 * output only at the end, so a failed read leaves the caller's earlier value as it was. Entries
 * that fail an id or range check are skipped rather than failing the file; only a Channel without
 * Name rejects the whole backup file. The backup and period files share one BackupPlan: the first
 * fills its main info and channels, the second only its weeks.
 */
#include "plan.h"

#include <tinyxml2.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vaultron {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// Parses a leading decimal integer after optional whitespace and one sign, ignoring any text after
// the digits, so "42ms" gives 42. Null text, or no digit after the sign, gives `fallback`.
int ReadInt(const char* text, int fallback)
{
    if (!text)
        return fallback;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return fallback;
    long long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        v = v * 10 + (*p - '0');
        // Saturating at INT_MAX + 1 keeps the accumulator from overflowing on long digit runs
        // while still letting -2147483648 come out exact.
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1;
    }
    // Out-of-range values clamp: "-99999999999" gives INT_MIN and "3000000000" gives INT_MAX.
    if (negative)
        return v > static_cast<long long>(INT_MAX) ? INT_MIN : static_cast<int>(-v);
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

namespace {

// tinyxml2 gives null for an absent attribute, so ReadInt returns `fallback`; a non-numeric
// attribute does the same.
int Attr(const XMLElement* e, const char* name, int fallback)
{
    return ReadInt(e->Attribute(name), fallback);
}

std::string Text(const XMLElement* e, const char* name)
{
    const char* t = e->Attribute(name);
    return t ? t : "";
}

// Loads `path` into `doc`: "" or the reason it could not.
std::string Load(const std::string& path, XMLDocument* doc)
{
    // The file type and size are checked before parsing, so an oversized or special file is never
    // loaded.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return path + ": missing";
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxPlanFileBytes)
        return path + ": not a plan file (too large or not a regular file)";
    if (doc->LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS)
        return path + ": " + (doc->ErrorStr() ? doc->ErrorStr() : "unreadable");
    return {};
}

// Device ids are unsigned 32-bit; anything outside is no device.
bool ReadDeviceId(const char* text, uint32_t* out)
{
    if (!text)
        return false;
    char* end = nullptr;
    errno = 0;
    // strtoll skips leading whitespace and stops at the first non-digit, so "12x" reads as 12. No
    // digits, ERANGE, negatives and values above UINT32_MAX are rejected.
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno != 0 || v < 0 || v > static_cast<long long>(UINT32_MAX))
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

std::string ReadBackupXml(const std::string& path, BackupPlan* plan)
{
    XMLDocument doc;
    if (std::string why = Load(path, &doc); !why.empty())
        return why;
    const XMLElement* root = doc.FirstChildElement("BackupManager");
    if (!root)
        return path + ": no BackupManager root";
    // Starting from the current plan lets absent Maininfo attributes keep their previous values,
    // while the channel list is always rebuilt from this file. Name falls back to empty rather
    // than to the old name.
    BackupPlan out = *plan;
    out.channels.clear();
    if (const XMLElement* main = root->FirstChildElement("Maininfo")) {
        out.name = Text(main, "Name");
        out.packetTime = Attr(main, "PacketTime", out.packetTime);
        // Cover is read as a number: any nonzero value turns it on, and an absent attribute keeps
        // the previous setting.
        out.cover = Attr(main, "Cover", out.cover ? 1 : 0) != 0;
        out.linkPacketTime = Attr(main, "Linkpackettime", out.linkPacketTime);
    }
    if (const XMLElement* channels = root->FirstChildElement("ChannelS")) {
        for (const XMLElement* c = channels->FirstChildElement("Channel"); c; c = c->NextSiblingElement("Channel")) {
            PlanChannel ch;
            // Returning here discards everything read so far, so the plan stays as it was.
            if (!c->Attribute("Name"))
                return path + ": a Channel without Name";
            if (!ReadDeviceId(c->Attribute("DevID"), &ch.devId))
                continue;  // no device of ours
            ch.channel = Attr(c, "ChannelNo", -1);
            ch.channelType = Attr(c, "channeltype", 0);
            ch.name = Text(c, "Name");
            // Channels outside 0 to 255 are dropped quietly, the same as entries with an
            // unreadable DevID.
            if (ch.channel < 0 || ch.channel > 255)
                continue;
            out.channels.push_back(std::move(ch));
        }
    }
    // The weeks are read by ReadBackupPeriodXml; they are carried across the move, so this read
    // leaves them unchanged.
    const auto weeks = plan->weeks;
    *plan = std::move(out);
    plan->weeks = weeks;
    return {};
}

std::string ReadBackupPeriodXml(const std::string& path, BackupPlan* plan)
{
    XMLDocument doc;
    if (std::string why = Load(path, &doc); !why.empty())
        return why;
    const XMLElement* root = doc.FirstChildElement("BackupManager");
    if (!root)
        return path + ": no BackupManager root";
    // The weekly table is rebuilt from scratch. A day without a Week element, or with no valid
    // period, ends up empty, and a repeated WeekNo adds to that day.
    std::array<std::vector<Period>, 7> weeks;
    if (const XMLElement* list = root->FirstChildElement("Weeks")) {
        for (const XMLElement* w = list->FirstChildElement("Week"); w; w = w->NextSiblingElement("Week")) {
            const int day = Attr(w, "WeekNo", -1);
            if (day < 0 || day > 6)
                continue;
            for (const XMLElement* p = w->FirstChildElement("Period"); p; p = p->NextSiblingElement("Period")) {
                // Missing times read as -1, so a period lacking either bound fails the check
                // below. For example, 3600 to 7200 is kept and 7200 to 3600 is dropped.
                Period period{Attr(p, "StartTime", -1), Attr(p, "EndTime", -1)};
                // Reversed, negative or beyond the day: not a period.
                if (period.start < 0 || period.end > 86400 || period.start >= period.end)
                    continue;
                weeks[static_cast<size_t>(day)].push_back(period);
            }
        }
    }
    plan->weeks = std::move(weeks);
    return {};
}

std::string ReadAlarmLinkXml(const std::string& path, std::vector<AlarmRule>* rules)
{
    XMLDocument doc;
    if (std::string why = Load(path, &doc); !why.empty())
        return why;
    const XMLElement* root = doc.FirstChildElement("AlarmLink");
    if (!root)
        return path + ": no AlarmLink root";
    // The index into this table becomes the action's alarmClass, 0 to 3, in this order.
    static const char* const kActions[4] = {"AlarmSensor", "MotionDetecet", "VideoShelter", "VideoLost"};
    std::vector<AlarmRule> out;
    for (const XMLElement* d = root->FirstChildElement("AlarmDevice"); d; d = d->NextSiblingElement("AlarmDevice")) {
        AlarmRule rule;
        if (!ReadDeviceId(d->Attribute("DevID"), &rule.devId))
            continue;
        rule.channel = Attr(d, "Channel", -1);
        rule.channelType = Attr(d, "ChannelType", -1);
        // The device reports channels 0 to 31 only.
        if (rule.channel < 0 || rule.channel >= 32 || (rule.channelType != 0 && rule.channelType != 1))
            continue;
        for (int cls = 0; cls < 4; ++cls) {
            const XMLElement* a = d->FirstChildElement(kActions[cls]);
            // An action counts only when its element exists and AlarmRecord is nonzero.
            if (!a || Attr(a, "AlarmRecord", 0) == 0)
                continue;
            AlarmAction action;
            action.alarmClass = cls;
            // TimeAfter defaults to 60 when absent and is clamped to 0 to 86400, so -5 becomes 0.
            action.timeAfter = Attr(a, "TimeAfter", 60);
            if (action.timeAfter < 0)
                action.timeAfter = 0;
            if (action.timeAfter > 86400)
                action.timeAfter = 86400;
            // Policies with an invalid device id, or a channel outside 0 to 255, are skipped; an
            // action may end with no policy cameras.
            for (const XMLElement* p = a->FirstChildElement("Policy"); p; p = p->NextSiblingElement("Policy")) {
                uint32_t dev = 0;
                const int ch = Attr(p, "Channel", -1);
                if (ReadDeviceId(p->Attribute("DevID"), &dev) && ch >= 0 && ch <= 255)
                    action.policyCameras.emplace_back(dev, ch);
            }
            rule.actions.push_back(std::move(action));
        }
        // A device entry with no recording action is dropped. Two entries for the same device and
        // channel are both kept.
        if (!rule.actions.empty())
            out.push_back(std::move(rule));
    }
    *rules = std::move(out);
    return {};
}

std::string ReadDataXml(const std::string& path, std::map<uint32_t, Device>* devices)
{
    XMLDocument doc;
    if (std::string why = Load(path, &doc); !why.empty())
        return why;
    const XMLElement* root = doc.FirstChildElement("DeviceInfo");
    if (!root)
        return path + ": no DeviceInfo root";
    std::map<uint32_t, Device> out;
    for (const XMLElement* e = root->FirstChildElement("Device"); e; e = e->NextSiblingElement("Device")) {
        Device d;
        if (!ReadDeviceId(e->Attribute("ID"), &d.id))
            continue;
        d.name = Text(e, "DevName");
        d.address = Text(e, "Adress");
        d.port = Attr(e, "Port", 0);
        d.user = Text(e, "UserName");
        d.password = Text(e, "PassWord");
        d.fac = Attr(e, "DevFac", -1);
        d.channels = Attr(e, "TotalChannel", 0);
        d.devType = Attr(e, "DevType", 0);
        // Entries with a port outside 1 to 65535, or a DevFac outside 0 to 99, are skipped; an
        // absent DevFac reads as -1 and is skipped too. TotalChannel is not checked.
        if (d.port <= 0 || d.port > 65535 || d.fac < 0 || d.fac > 99)
            continue;
        // A repeated ID replaces the earlier entry.
        out[d.id] = std::move(d);
    }
    *devices = std::move(out);
    return {};
}

namespace {

// An INI value as the settings writer leaves it: a quoted text with \\ and
// \" escapes, or the bare text.
std::string IniValue(std::string v)
{
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r' || v.back() == '\t'))
        v.pop_back();
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t'))
        ++i;
    v.erase(0, i);
    // Only a value of at least two characters that begins with a quote is unquoted; any other
    // value is returned trimmed.
    if (v.size() < 2 || v.front() != '"')
        return v;
    std::string out;
    // Reading stops at the first unescaped quote and drops anything after it; an unterminated
    // quote takes the rest of the line.
    for (size_t k = 1; k < v.size(); ++k) {
        const char c = v[k];
        if (c == '"')
            break;
        // A backslash before n or t gives a newline or tab, and before any other character gives
        // that character. A backslash at the very end is kept as is.
        if (c == '\\' && k + 1 < v.size()) {
            const char n = v[++k];
            out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
            continue;
        }
        out.push_back(c);
    }
    return out;
}

bool IniBool(const std::string& v)
{
    // An exact, case-sensitive match, so "True" or "yes" reads as false.
    return v == "true" || v == "1";
}

} // namespace

std::string ReadStorageSettings(const std::string& path, StorageSettings* settings)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return path + ": missing";
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxPlanFileBytes)
        return path + ": not a settings file";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return path + ": unreadable";
    StorageSettings out;  // keys absent: their defaults
    std::string line;
    // Only keys under a [Storage] header count. The header must match exactly after the CR strip,
    // so trailing spaces or another case start a different section.
    bool storage = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            storage = line == "[Storage]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!storage || eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        // Only trailing spaces are cut from the key, so a key with leading spaces matches nothing.
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        const std::string value = IniValue(line.substr(eq + 1));
        // A key given twice takes its last value. An unparsable MiniLimitSpace reads as 1, and an
        // unparsable TimePackInterval as 0.
        if (key == "BackupRecordPath")
            out.backupRecordPath = value;
        else if (key == "MiniLimitSpace")
            out.miniLimitSpaceMb = ReadInt(value.c_str(), 1);
        else if (key == "TimePackInterval")
            out.timePackInterval = ReadInt(value.c_str(), 0);
        else if (key == "isTimeCover")
            out.isTimeCover = IniBool(value);
    }
    if (out.miniLimitSpaceMb < 0)
        out.miniLimitSpaceMb = 0;
    *settings = std::move(out);
    return {};
}

std::string ReadSdkInfo(const std::string& path, std::map<int, PluginEntry>* plugins)
{
    XMLDocument doc;
    if (std::string why = Load(path, &doc); !why.empty())
        return why;
    const XMLElement* net = doc.FirstChildElement("NetSDK");
    // A missing NetSDK root and a missing Total give the same error.
    const XMLElement* total = net ? net->FirstChildElement("Total") : nullptr;
    if (!total)
        return path + ": no NetSDK/Total";
    std::map<int, PluginEntry> out;
    for (const XMLElement* e = total->FirstChildElement("NetSDKName"); e; e = e->NextSiblingElement("NetSDKName")) {
        PluginEntry p;
        p.fac = Attr(e, "fac", -1);
        p.path = Text(e, "path");
        p.dir = Text(e, "Dirpath");
        // Entries with a fac outside 0 to 99, an empty path, or a path over 255 bytes are skipped;
        // a repeated fac keeps the last entry.
        if (p.fac < 0 || p.fac > 99 || p.path.empty() || p.path.size() > 255)
            continue;
        out[p.fac] = std::move(p);
    }
    *plugins = std::move(out);
    return {};
}

} // namespace vaultron
