/*
 * Reads and writes the two backup plan files with tinyxml2. Both files share the root element
 * "BackupManager". LoadFile empties the lists, records the path, loads the document under a size
 * limit and hands it to ReadBackup or ReadPeriods. SaveFile builds a fresh document through
 * WriteBackup or WritePeriods and writes it in one atomic step. The GetFirst/GetNext walks keep a
 * list iterator as their cursor, and each Clear call moves that cursor back to end.
 */
#include "data/backupplan.h"

#include "data/atomicfile.h"
#include "data/textfield.h"

#include <tinyxml2.h>

#include <sys/stat.h>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

constexpr const char* kRoot = "BackupManager";

int IntAttr(const XMLElement* e, const char* name)
{
    return halvex3::ParseLeadingInt(e->Attribute(name));
}

// Loads a file of bounded size; false when it cannot be read or parsed.
bool LoadDocument(const char* path, XMLDocument* doc)
{
    struct stat st {};
    // The file is checked with stat before tinyxml2 reads it. A folder, device or any file above
    // kMaxFileBytes (8L << 20, that is 8388608 bytes) is refused as unloadable without being
    // parsed.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > CXmlBackUpManager::kMaxFileBytes)
        return false;
    return doc->LoadFile(path) == tinyxml2::XML_SUCCESS;
}

int Save(const std::string& path, const XMLDocument& doc)
{
    if (path.empty())
        return -101;
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating null, so one is taken off. A 100-character document reports
    // 101 and gives a view of 100 bytes. The check against 0 keeps an empty printer from producing
    // a size of -1.
    const std::string_view text(printer.CStr(), size_t(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    return halvex3::WriteFileAtomically(path, text) ? 0 : -102;
}

} // namespace

// ---- backup.xml -----------------------------------------------------------------------

CXmlBackUpManager::CXmlBackUpManager()
    : m_cursor(m_channels.end())
{
}

CXmlBackUpManager::~CXmlBackUpManager() = default;

void CXmlBackUpManager::SetName(const char* name)
{
    if (name)
        halvex3::SetField(m_name, name);
}

CXmlBackupChannel* CXmlBackUpManager::AddChannel(int devId, int channelNo, const char* name, int channelType)
{
    auto c = std::make_unique<CXmlBackupChannel>();
    c->DevID = devId;
    c->ChannelNo = channelNo;
    c->channeltype = channelType;
    halvex3::SetField(c->Name, name ? name : "");
    m_channels.push_back(std::move(c));
    return m_channels.back().get();
}

void CXmlBackUpManager::ClearChannels()
{
    m_channels.clear();
    // Clearing destroys the node the cursor pointed at. Setting it to the new end makes a later
    // GetNextChannel return null instead of stepping from a freed node.
    m_cursor = m_channels.end();
}

void CXmlBackUpManager::ClearDisks()
{
    m_disks.clear();
}

CXmlBackupChannel* CXmlBackUpManager::GetFirstChannel()
{
    m_cursor = m_channels.begin();
    return m_cursor == m_channels.end() ? nullptr : m_cursor->get();
}

CXmlBackupChannel* CXmlBackUpManager::GetNextChannel()
{
    // Once a walk has reached the end, it keeps returning null until GetFirstChannel starts it
    // again. AddChannel appends to a std::list, so a walk already in progress keeps its place.
    if (m_cursor == m_channels.end())
        return nullptr;
    ++m_cursor;
    return m_cursor == m_channels.end() ? nullptr : m_cursor->get();
}

int CXmlBackUpManager::LoadFile(const char* path)
{
    if (!path)
        return -101;
    // The lists are emptied and the path is kept before the load is tried. After -102 the store is
    // therefore empty, and a later SaveFile would write that empty plan to this same path.
    ClearChannels();
    ClearDisks();
    m_path = path;
    XMLDocument doc;
    if (!LoadDocument(path, &doc))
        return -102;
    return ReadBackup(doc);
}

int CXmlBackUpManager::SaveFile()
{
    if (m_path.empty())
        return -101;
    XMLDocument doc;
    WriteBackup(doc);
    return Save(m_path, doc);
}

int CXmlBackUpManager::ReadBackup(const XMLDocument& doc)
{
    const XMLElement* root = doc.FirstChildElement(kRoot);
    if (!root)
        return -201;
    if (const XMLElement* main = root->FirstChildElement("Maininfo")) {
        m_packetTime = IntAttr(main, "PacketTime");
        m_reserveTime = IntAttr(main, "Reservetime");
        m_linkPacketTime = IntAttr(main, "Linkpackettime");
        // Any nonzero value is stored as 1, so Cover="5" reads back as 1, the same rule SetCover
        // applies.
        m_cover = IntAttr(main, "Cover") != 0 ? 1 : 0;
        // A missing Name attribute leaves the current name unchanged.
        if (const char* name = main->Attribute("Name"))
            halvex3::SetField(m_name, name);
        for (const XMLElement* d = main->FirstChildElement("Disk"); d; d = d->NextSiblingElement("Disk")) {
            auto disk = std::make_unique<CXmlBackupDisk>();
            disk->Diskid = IntAttr(d, "Diskid");
            m_disks.push_back(std::move(disk));
        }
    }
    if (const XMLElement* channels = root->FirstChildElement("ChannelS")) {
        for (const XMLElement* c = channels->FirstChildElement("Channel"); c; c = c->NextSiblingElement("Channel")) {
            const char* name = c->Attribute("Name");
            // Returning here keeps the disks and any channels already added. Channels after the
            // bad one are not read.
            if (!name)
                return -202;
            AddChannel(IntAttr(c, "DevID"), IntAttr(c, "ChannelNo"), name, IntAttr(c, "channeltype"));
        }
    }
    return 0;
}

void CXmlBackUpManager::WriteBackup(XMLDocument& doc) const
{
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement* root = doc.NewElement(kRoot);
    doc.InsertEndChild(root);
    XMLElement* main = doc.NewElement("Maininfo");
    main->SetAttribute("Name", m_name);
    main->SetAttribute("PacketTime", m_packetTime);
    main->SetAttribute("Cover", m_cover);
    main->SetAttribute("Reservetime", m_reserveTime);
    main->SetAttribute("Linkpackettime", m_linkPacketTime);
    root->InsertEndChild(main);
    for (const auto& disk : m_disks) {
        XMLElement* d = doc.NewElement("Disk");
        d->SetAttribute("Diskid", disk->Diskid);
        main->InsertEndChild(d);
    }
    // The ChannelS element is left out when there are no channels. ReadBackup treats a missing
    // ChannelS as an empty list, so saving and loading keeps the plan the same.
    if (m_channels.empty())
        return;
    XMLElement* channels = doc.NewElement("ChannelS");
    root->InsertEndChild(channels);
    for (const auto& c : m_channels) {
        XMLElement* e = doc.NewElement("Channel");
        e->SetAttribute("DevID", c->DevID);
        e->SetAttribute("ChannelNo", c->ChannelNo);
        e->SetAttribute("Name", c->Name);
        e->SetAttribute("channeltype", c->channeltype);
        channels->InsertEndChild(e);
    }
}

// ---- backupPeriod.xml -------------------------------------------------------------------

CXmlBackupPeriod* CXmlBackupWeek::AddPeriod(int index, int status, int startTime, int endTime)
{
    auto p = std::make_unique<CXmlBackupPeriod>();
    p->index = index;
    p->Status = status;
    p->StartTime = startTime;
    p->EndTime = endTime;
    m_periods.push_back(std::move(p));
    return m_periods.back().get();
}

CXmlBackupPeriod* CXmlBackupWeek::FindPeriod(int index) const
{
    // This is a linear search. If two periods share an index, the one added first is returned.
    for (const auto& p : m_periods)
        if (p->index == index)
            return p.get();
    return nullptr;
}

void CXmlBackupWeek::ClearPeriods()
{
    m_periods.clear();
    m_cursor = m_periods.end();
}

CXmlBackupPeriod* CXmlBackupWeek::GetFirstPeriod()
{
    m_cursor = m_periods.begin();
    return m_cursor == m_periods.end() ? nullptr : m_cursor->get();
}

CXmlBackupPeriod* CXmlBackupWeek::GetNextPeriod()
{
    // The walk works the same way as the channel walk and returns null at the end until
    // GetFirstPeriod restarts it.
    if (m_cursor == m_periods.end())
        return nullptr;
    ++m_cursor;
    return m_cursor == m_periods.end() ? nullptr : m_cursor->get();
}

CXmlBackupPeriodTimeManager::~CXmlBackupPeriodTimeManager() = default;

void CXmlBackupPeriodTimeManager::ClearWeeks()
{
    m_weeks.clear();
}

CXmlBackupWeek* CXmlBackupPeriodTimeManager::AddWeek(int weekNo)
{
    // Week numbers are not checked for duplicates. With two entries for the same day, FindWeek
    // returns only the first.
    m_weeks.push_back(std::make_unique<CXmlBackupWeek>(weekNo));
    return m_weeks.back().get();
}

CXmlBackupWeek* CXmlBackupPeriodTimeManager::FindWeek(int weekNo) const
{
    for (const auto& w : m_weeks)
        if (w->WeekNo == weekNo)
            return w.get();
    return nullptr;
}

int CXmlBackupPeriodTimeManager::LoadFile(const char* path)
{
    if (!path)
        return -101;
    ClearWeeks();
    m_path = path;
    XMLDocument doc;
    if (!LoadDocument(path, &doc))
        return -102;
    return ReadPeriods(doc);
}

int CXmlBackupPeriodTimeManager::SaveFile()
{
    if (m_path.empty())
        return -101;
    XMLDocument doc;
    WritePeriods(doc);
    return Save(m_path, doc);
}

int CXmlBackupPeriodTimeManager::ReadPeriods(const XMLDocument& doc)
{
    const XMLElement* root = doc.FirstChildElement(kRoot);
    if (!root)
        return -201;
    const XMLElement* weeks = root->FirstChildElement("Weeks");
    if (!weeks)
        return 0;
    for (const XMLElement* w = weeks->FirstChildElement("Week"); w; w = w->NextSiblingElement("Week")) {
        CXmlBackupWeek* week = AddWeek(IntAttr(w, "WeekNo"));
        // Period indexes count the Period elements of each Week from 0, so the third period of a
        // day gets index 2. The file does not store the index, so it is rebuilt on every load.
        int index = 0;
        for (const XMLElement* p = w->FirstChildElement("Period"); p; p = p->NextSiblingElement("Period"))
            week->AddPeriod(index++, IntAttr(p, "Status"), IntAttr(p, "StartTime"), IntAttr(p, "EndTime"));
    }
    return 0;
}

void CXmlBackupPeriodTimeManager::WritePeriods(XMLDocument& doc) const
{
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement* root = doc.NewElement(kRoot);
    doc.InsertEndChild(root);
    // With no weeks, only the root is written. ReadPeriods accepts a missing Weeks element and
    // returns 0 with no weeks.
    if (m_weeks.empty())
        return;
    XMLElement* weeks = doc.NewElement("Weeks");
    root->InsertEndChild(weeks);
    for (const auto& w : m_weeks) {
        XMLElement* e = doc.NewElement("Week");
        e->SetAttribute("WeekNo", w->WeekNo);
        weeks->InsertEndChild(e);
        for (const auto& p : w->Periods()) {
            XMLElement* pe = doc.NewElement("Period");
            pe->SetAttribute("Status", p->Status);
            pe->SetAttribute("StartTime", p->StartTime);
            pe->SetAttribute("EndTime", p->EndTime);
            e->InsertEndChild(pe);
        }
    }
}
