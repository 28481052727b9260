// backup.xml and backupPeriod.xml: the storage (recording) plan the backup
// process carries out. backup.xml names the plan, holds its recording
// settings, disks and the cameras and ports to record; backupPeriod.xml holds
// per weekday (0 Monday .. 6 Sunday) the periods, in seconds after midnight.
//
// Texts longer than their fields are cut at a UTF-8 character boundary when
// read; saves write a temporary file and rename it into place, so a failed
// save keeps the old file. No lock: the GUI thread alone uses the stores.
#pragma once

#include <list>
#include <memory>
#include <string>

namespace tinyxml2 {
class XMLDocument;
}

class CXmlBackupChannel {
public:
    virtual ~CXmlBackupChannel() = default;
    int channeltype = 0;  // 2 a video channel, 3 a port
    int DevID = 0;
    int ChannelNo = 0;    // 0-based
    char Name[36] = {};
};

class CXmlBackupDisk {
public:
    virtual ~CXmlBackupDisk() = default;
    int Diskid = 0;
};

class CXmlBackupPeriod {
public:
    virtual ~CXmlBackupPeriod() = default;
    int index = 0;  // position within its day when created; not written
    int Status = 0;
    int StartTime = 0;  // seconds after midnight
    int EndTime = 0;
};

class CXmlBackUpManager {
public:
    // Files above this size are refused as unreadable.
    static constexpr long kMaxFileBytes = 8L << 20;

    CXmlBackUpManager();
    virtual ~CXmlBackUpManager();
    CXmlBackUpManager(const CXmlBackUpManager&) = delete;
    CXmlBackUpManager& operator=(const CXmlBackUpManager&) = delete;

    // -101 null path; -102 not loadable; -201 no root; -202 a Channel
    // without Name (channels read before it stay); 0. The name and the four
    // numbers are not reset first.
    int LoadFile(const char* path);
    // -101 no path; -102 not written (the old file stays); 0.
    int SaveFile();
    int ReadBackup(const tinyxml2::XMLDocument& doc);
    void WriteBackup(tinyxml2::XMLDocument& doc) const;

    // A null name changes nothing; a longer one is cut to 255 bytes at a
    // character boundary.
    void SetName(const char* name);
    const char* GetName() const { return m_name; }
    int GetPacketTime() const { return m_packetTime; }
    void SetPacketTime(int v) { m_packetTime = v; }
    int GetCover() const { return m_cover; }
    void SetCover(int v) { m_cover = v != 0 ? 1 : 0; }
    int GetLinkPacketTime() const { return m_linkPacketTime; }
    void SetLinkPacketTime(int v) { m_linkPacketTime = v; }
    int GetReserveTime() const { return m_reserveTime; }

    // `name` is cut to 35 bytes at a character boundary.
    CXmlBackupChannel* AddChannel(int devId, int channelNo, const char* name, int channelType);
    void ClearChannels();
    void ClearDisks();
    CXmlBackupChannel* GetFirstChannel();
    CXmlBackupChannel* GetNextChannel();
    size_t ChannelCount() const { return m_channels.size(); }
    const std::list<std::unique_ptr<CXmlBackupDisk>>& Disks() const { return m_disks; }
    const std::string& Path() const { return m_path; }

private:
    std::list<std::unique_ptr<CXmlBackupChannel>> m_channels;
    std::list<std::unique_ptr<CXmlBackupChannel>>::iterator m_cursor;
    std::string m_path;
    int m_packetTime = 15;
    int m_cover = 0;
    int m_linkPacketTime = 1;
    int m_reserveTime = 5;
    char m_name[256] = {};
    std::list<std::unique_ptr<CXmlBackupDisk>> m_disks;
};

class CXmlBackupWeek {
public:
    explicit CXmlBackupWeek(int weekNo) : WeekNo(weekNo), m_cursor(m_periods.end()) {}
    virtual ~CXmlBackupWeek() = default;
    CXmlBackupWeek(const CXmlBackupWeek&) = delete;
    CXmlBackupWeek& operator=(const CXmlBackupWeek&) = delete;

    CXmlBackupPeriod* AddPeriod(int index, int status, int startTime, int endTime);
    CXmlBackupPeriod* FindPeriod(int index) const;
    void ClearPeriods();
    CXmlBackupPeriod* GetFirstPeriod();
    CXmlBackupPeriod* GetNextPeriod();
    size_t PeriodCount() const { return m_periods.size(); }
    const std::list<std::unique_ptr<CXmlBackupPeriod>>& Periods() const { return m_periods; }

    int WeekNo;

private:
    std::list<std::unique_ptr<CXmlBackupPeriod>> m_periods;
    std::list<std::unique_ptr<CXmlBackupPeriod>>::iterator m_cursor;
};

class CXmlBackupPeriodTimeManager {
public:
    CXmlBackupPeriodTimeManager() = default;
    virtual ~CXmlBackupPeriodTimeManager();
    CXmlBackupPeriodTimeManager(const CXmlBackupPeriodTimeManager&) = delete;
    CXmlBackupPeriodTimeManager& operator=(const CXmlBackupPeriodTimeManager&) = delete;

    // -101 null path; -102 not loadable; -201 no root; 0.
    int LoadFile(const char* path);
    // -101 no path; -102 not written (the old file stays); 0.
    int SaveFile();
    int ReadPeriods(const tinyxml2::XMLDocument& doc);
    void WritePeriods(tinyxml2::XMLDocument& doc) const;

    void ClearWeeks();
    CXmlBackupWeek* AddWeek(int weekNo);
    CXmlBackupWeek* FindWeek(int weekNo) const;
    const std::list<std::unique_ptr<CXmlBackupWeek>>& Weeks() const { return m_weeks; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::list<std::unique_ptr<CXmlBackupWeek>> m_weeks;
};
