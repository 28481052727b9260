// CDataManage: the process-wide store of what the client knows at run time:
// devices and their login states, per-device and per-channel records, LAN
// search results, plug-in descriptions, the logged-in user with his rights,
// the settings, and the user's files and log database behind them.
//
// Threads: the GUI, the module threads, the alarm handler and the plug-ins'
// callback threads all use it. Every map has its own lock and no operation
// holds two. Records are handed out as copies, never as pointers into the
// store; fields of a stored device are changed through UpdateDevice, under the
// device lock.
#pragma once

#include "data/datarecords.h"
#include "data/deviceinfo.h"
#include "data/processinfodb.h"
#include "data/systemconfig.h"
#include "data/userfiles.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class XMLDeviceInfo;

class CDataManage {
public:
    // Rights of the account's rights word.
    enum Right {
        RightMonitorPlan = 0,
        RightPlayback = 1,
        RightPtzControl = 2,
        RightBackup = 3,
        RightDeviceManage = 4,
        RightDecoderControl = 5,
        RightAlarmLink = 6,
        RightEmap = 7,
    };

    using WarningFn = std::function<void(const QString& title, const QString& text)>;

    CDataManage();
    ~CDataManage();
    CDataManage(const CDataManage&) = delete;
    CDataManage& operator=(const CDataManage&) = delete;

    // Created on first use, on the GUI thread during start-up.
    static CDataManage* GetInstance();
    static void ReleaseInstance();

    // ---- devices -------------------------------------------------------
    std::optional<DEVICE_INFO> GetDeviceInfo(int32_t id) const;
    std::optional<DEVICE_INFO> GetDeviceInfoByName(const char* name) const;
    std::optional<DEVICE_INFO> GetDeviceInfoByAddress(const char* address) const;
    std::optional<DEVICE_INFO> GetDeviceInfoByLoginHandle(int32_t handle) const;
    std::vector<DEVICE_INFO> GetDevices() const;  // in identifier order
    // Shared cursor over the device list (one iteration at a time). The
    // cursor is an identifier, so a device removed meanwhile is just skipped.
    bool GetFirstDevice(DEVICE_INFO* out);
    bool GetNextDevice(DEVICE_INFO* out);
    // New identifier, or 0 for a name, address or (DDNS) serial number in use.
    int32_t AddDevice(DEVICE_INFO* info);
    // 0, or -1 when another device has the new name.
    int ModifyDevice(int32_t id, const DEVICE_INFO* info);
    // Changes the stored record in place under the device lock (login handle,
    // channel counts, capability bytes). False when the device is absent. The
    // callback must not call back into the store.
    bool UpdateDevice(int32_t id, const std::function<void(DEVICE_INFO&)>& edit);
    void UpdateDeviceToXml(int32_t id);
    void DeleteDeviceInfo(int32_t id);
    void RemoveDevice(int32_t id);
    int SaveDeviceList();

    // ---- login states, per-device records, decoders ---------------------
    int32_t GetDeviceState(int32_t id) const;
    void SetDeviceState(int32_t id, int32_t state);
    void EraseDeviceState(int32_t id);
    int SetDeviceConfig2(int32_t id, const TALK_FORMAT_LIST& record);
    int GetTalkAudioInfo(int32_t id, int ignored, uint8_t out[16]) const;
    int SetChannelNameConfig(int32_t id, const CHANNEL_NAME_CONFIG& record);
    int GetChannelNameConfig(int32_t id, CHANNEL_NAME_CONFIG* out) const;
    int32_t GetDecoderScreenDiv(int32_t id) const;
    void SetDecoderScreenDiv(int32_t id, int32_t division);
    std::map<int32_t, int32_t> GetTvWallDecoders() const;
    void SetTvWallDecoders(const std::map<int32_t, int32_t>& decoders);

    // ---- per-channel state ("device:channel" keys) ----------------------
    bool GetChannelStatus(std::string key, CHANNEL_STATUS* out) const;
    void SetChannelStatus(std::string key, CHANNEL_STATUS status);
    void SetDeviceChannelStatus(int32_t id, CHANNEL_STATUS status);
    bool GetHandleRecordState(std::string key) const;
    void SetHandleRecordState(std::string key, bool recording);
    int GetFirstHandleRecord(bool* recording, std::string* key);
    int GetNextHandleRecord(bool* recording, std::string* key);
    int GetPtzRunState(std::string key, PTZ_RUN_STATE* out) const;
    int SetPtzRunState(std::string key, PTZ_RUN_STATE state);
    void SetChannelSvacInfo(int32_t id, int32_t channel, SVAC_CHANNEL_INFO info);
    int GetChannelSvacInfo(int32_t id, int32_t channel, SVAC_CHANNEL_INFO* out) const;

    // ---- LAN search results and plug-in descriptions --------------------
    void ClearSearchDevices();
    void AddSearchDevice(DEVICE_INFO info);
    int GetFirstSearchDevice(DEVICE_INFO* out, int32_t sdkKey);
    int GetNextSearchDevice(DEVICE_INFO* out, int32_t sdkKey);
    int GetSearchDeviceByAddress(DEVICE_INFO* inOut) const;
    void SetSdkInfo(int32_t sdkKey, SDK_INFO info);
    int GetSdkInfo(int32_t sdkKey, SDK_INFO* out) const;
    int GetFirstSdkInfo(SDK_INFO* out);
    int GetNextSdkInfo(SDK_INFO* out);

    // ---- user and rights --------------------------------------------------
    // Kept in lower case.
    void SetUserName(const QString& name);
    QString GetUserName() const;
    void SetUserFolder(const QString& folder);
    QString GetUserFolder() const;
    bool IsAdmin() const;
    bool HasRight(int bit) const;
    int DeleteUser(int id);

    // ---- the user's files ---------------------------------------------------
    // Loads the user's files and opens the log database, adding to what the
    // store holds. A login checks the password first and calls ClearUserData
    // before this, so nothing of an earlier attempt stays.
    void LoadUserData();
    // Forgets everything a previous LoadUserData or session put in the store:
    // devices and their states, per-device and per-channel records, search
    // results, user list and record, settings; closes the log database.
    void ClearUserData();
    int LoadUserList();
    int SaveUserList();
    XMLUserList GetUserList() const;
    // Edits the user list under its lock; returns the callback's result.
    int EditUserList(const std::function<int(XMLUserList&)>& edit);
    int LoadUserInfo();
    XMLUserInfo GetUserInfo() const;

    // ---- settings -----------------------------------------------------------
    bool ReadConfig();
    bool WriteConfig();
    int GetStorageConfig(STORAGE_CONFIG* out) const;
    SYSTEM_CONFIG GetConfig() const;
    void SetConfig(const SYSTEM_CONFIG& config);

    CProcessInfoDB& GetProcessInfoDB() { return m_log; }
    XMLDeviceInfo& GetDeviceListFile() { return *m_deviceFile; }

    // Where LoadUserData reports a log database that did not open (default: a
    // modal warning box without parent).
    void SetWarningHandler(WarningFn fn);

private:
    static std::string ChannelKey(int32_t id, int32_t channel);
    static bool KeyBelongsToDevice(const std::string& key, int32_t id);
    std::optional<DEVICE_INFO> FindDevice(const std::function<bool(const DEVICE_INFO&)>& match) const;

    mutable std::mutex m_deviceMutex;
    std::map<int32_t, DEVICE_INFO> m_devices;
    bool m_deviceCursorValid = false;
    int32_t m_deviceCursor = 0;  // identifier returned next

    mutable std::mutex m_talkMutex;
    std::map<int32_t, TALK_FORMAT_LIST> m_talkFormats;
    mutable std::mutex m_channelNameMutex;
    std::map<int32_t, CHANNEL_NAME_CONFIG> m_channelNames;
    mutable std::mutex m_stateMutex;
    std::map<int32_t, int32_t> m_deviceStates;
    mutable std::mutex m_channelStatusMutex;
    std::map<std::string, CHANNEL_STATUS> m_channelStatus;
    mutable std::mutex m_handleRecordMutex;
    std::map<std::string, bool> m_handleRecords;
    bool m_handleCursorValid = false;
    std::string m_handleCursor;
    mutable std::mutex m_searchMutex;
    std::map<int32_t, std::vector<DEVICE_INFO>> m_searchDevices;
    size_t m_searchCursor = 0;

    std::unique_ptr<XMLDeviceInfo> m_deviceFile;

    mutable std::mutex m_ptzRunMutex;
    std::map<std::string, PTZ_RUN_STATE> m_ptzRunStates;
    mutable std::mutex m_userListMutex;
    XMLUserList m_userList;
    mutable std::mutex m_userInfoMutex;
    XMLUserInfo m_userInfo;
    mutable std::mutex m_userMutex;
    QString m_userName;
    QString m_userFolder;
    mutable std::mutex m_configMutex;
    SYSTEM_CONFIG m_config;
    mutable std::mutex m_decoderMutex;
    std::map<int32_t, int32_t> m_screenDivisions;
    std::map<int32_t, int32_t> m_tvWallDecoders;
    CProcessInfoDB m_log;
    mutable std::mutex m_svacMutex;
    std::map<std::string, SVAC_CHANNEL_INFO> m_svac;
    mutable std::mutex m_sdkMutex;
    std::map<int32_t, SDK_INFO> m_sdkInfo;
    bool m_sdkCursorValid = false;
    int32_t m_sdkCursor = 0;

    std::mutex m_warningMutex;
    WarningFn m_warning;
};
