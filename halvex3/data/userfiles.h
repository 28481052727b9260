// The client's own operator accounts: userinfo.xml (one account's record) and
// userlist.xml (the list of accounts and the next id). Both are plain values
// that can be copied between threads; neither keeps the path it loaded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
}

struct USER_DEVICE_INFO {
    char DeviceName[256];
    char DeviceIP[256];  // identifies the entry: the device's address text
    int DevicePort;
    int DeviceType;
};

class XMLUserInfo {
public:
    int UserID = 0;
    char UserName[256] = {};
    char UserPassword[256] = {};  // stored form of the password cipher, never plain
    char PicturePath[256] = {};
    char UserPhone[128] = {};
    int UserType = 0;   // 0 normal user, 1 system manager
    int UserPower = 0;  // rights word, bit n = right n

    // 0 or the reader's code (-201, -401, -402); -101 null path; -102 when the
    // file cannot be opened or parsed (the record then stays as it was).
    int LoadFile(const char* path);
    // 0; -101 null path; -102 when the file cannot be written. Written to a
    // temporary file and renamed, readable by the owner only.
    int SaveFile(const char* path) const;

    int DeleteDevice(const char* address);
    int ClearDevices();
    int CopyFrom(const XMLUserInfo* other);
    void AddDevice(const USER_DEVICE_INFO& device) { m_devices.push_back(device); }
    const std::vector<USER_DEVICE_INFO>& Devices() const { return m_devices; }

    int ReadUserInfo(const tinyxml2::XMLDocument& doc);
    void WriteUserInfo(tinyxml2::XMLDocument& doc) const;

private:
    std::vector<USER_DEVICE_INFO> m_devices;
};

struct USER_LIST_INFO {
    char UserName[256];
    int UserID;
};

class XMLUserList {
public:
    int LoadFile(const char* path);
    int SaveFile(const char* path) const;

    bool IsUserExist(const char* name) const;
    // The new id (> 0), or -1 when the name is listed already (any case).
    int AddUser(USER_LIST_INFO* entry);
    int DeleteUser(int id);
    int GetUserById(int id, USER_LIST_INFO* out) const;
    int Clear();
    int GetFirstUser(USER_LIST_INFO* out);
    int GetNextUser(USER_LIST_INFO* out, bool eraseCurrent);

    int NextId() const { return m_nextId; }
    size_t Count() const { return m_entries.size(); }

    int ReadUserList(const tinyxml2::XMLDocument& doc);
    void WriteUserList(tinyxml2::XMLDocument& doc) const;

private:
    void RaiseNextIdAboveEntries();

    std::map<int, USER_LIST_INFO> m_entries;
    // The cursor is the id of the entry it stands on (or none): a key, not an
    // iterator, so a copy of the list never points into another list.
    bool m_cursorValid = false;
    int m_cursorId = 0;
    int m_nextId = 1;
};
