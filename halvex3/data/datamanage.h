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

#include "base/channelkey.h"
#include "data/alarmlinkconfig.h"
#include "data/backupplan.h"
#include "data/datarecords.h"
#include "data/deviceinfo.h"
#include "data/monitorscheme.h"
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
    // New identifier, or 0 for a name, a non-empty address or (DDNS) serial number in use.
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

    // ---- PTZ presets and cruise tours ("device:channel" keys) ------------
    // Points are kept and handed out by value; a reader never holds a pointer
    // into lists the configuration module's thread changes.
    bool HasPtzPresets(std::string key) const;
    // The first stored point with that preset number.
    std::optional<PTZ_POINT> GetPtzPreset(std::string key, int preset) const;
    // True when the channel has a list: count and points in list order.
    bool GetPtzPresetList(std::string key, PTZ_PRESET_LIST* out) const;
    // Overwrites the point with the same preset number in place, else appends.
    void SetPtzPreset(std::string key, const PTZ_POINT* point);
    // Adds and overwrites the list's points (count bounded to 0..256); a count
    // of 0 empties the channel's list. Done under one lock.
    void SetPtzPresetList(std::string key, const PTZ_PRESET_LIST& list);
    void DelPtzPreset(std::string key, const PTZ_POINT* point);
    bool HasPtzTours(std::string key) const;
    // Appends to the tour, creating tour and channel entry; false (nothing
    // added) when the tour already holds 64 points.
    bool AddPtzTourPoint(std::string key, const PTZ_TOUR_POINT* point);
    // index -1: the first point with the given preset number; index >= 0: the
    // point at that position (when below the tour's point count).
    void DelPtzTourPoint(std::string key, const PTZ_TOUR_POINT* point, int index);
    void DelPresetFromTours(std::string key, const PTZ_POINT* point);
    void DelPtzTour(std::string key, int tour);
    void ClearPtzTours(std::string key);
    // Replaces the channel's tours (counts bounded to 32 tours of 64 points).
    void SetPtzTourList(std::string key, const PTZ_TOUR_LIST* list);
    // Copies the tour's points into out->points from index 0 and adds the
    // number copied to the low byte of out->count; the caller zeroes `out`
    // and sets its tour number.
    void GetPtzTourPoints(std::string key, int tour, PTZ_TOUR* out) const;
    // Replaces `out` with copies of the tour's points; their number (0 when
    // the tour is absent).
    int GetPtzTourPointVector(std::string key, int tour, std::vector<PTZ_POINT>* out) const;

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

    // ---- alarm links (alarmlink.xml in the user folder) ----------------------
    // Load and save take the alarm-link lock themselves. The lock is
    // recursive, so a caller that already holds it may call them too.
    int LoadAlarmLink();
    // 0, or the negative result of writing alarmlink.xml (-101, -102).
    int SaveAlarmLink();
    void LockAlarmLink();
    void UnlockAlarmLink();
    // Use only between LockAlarmLink and UnlockAlarmLink.
    CAlarmLinkConfig* GetAlarmLinkConfig() { return &m_alarmLink; }
    // A source "device:channel:type" exists (takes the lock).
    bool IsAlarmSourceExist(int devId, int channel, int channelType);

    // ---- monitor plans (MonitorScheme.xml in the user folder) ------------------
    // No lock: only the GUI thread reads and changes it (the plan runner
    // works on its own clone of a task).
    XMLMonitorScheme* GetMonitorScheme() { return &m_monitorScheme; }

    // ---- storage plan (backup.xml, backupPeriod.xml in the user folder) --------
    // No lock: the GUI thread alone reads and changes them. Never null.
    CXmlBackUpManager* GetBackupManager() { return m_backupManager.get(); }
    CXmlBackupPeriodTimeManager* GetBackupPeriodManager() { return m_backupPeriods.get(); }

    // ---- settings -----------------------------------------------------------
    bool ReadConfig();
    bool WriteConfig();
    int GetStorageConfig(STORAGE_CONFIG* out) const;
    SYSTEM_CONFIG GetConfig() const;
    void SetConfig(const SYSTEM_CONFIG& config);

    CProcessInfoDB& GetProcessInfoDB() { return m_log; }
    XMLDeviceInfo& GetDeviceListFile() { return *m_deviceFile; }

private:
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

    mutable std::mutex m_ptzPresetMutex;
    std::map<std::string, std::vector<PTZ_POINT>> m_ptzPresets;
    mutable std::mutex m_ptzTourMutex;
    std::map<std::string, std::map<uint16_t, std::vector<PTZ_POINT>>> m_ptzTours;

    std::unique_ptr<XMLDeviceInfo> m_deviceFile;

    XMLMonitorScheme m_monitorScheme;

    std::recursive_mutex m_alarmLinkMutex;
    CAlarmLinkConfig m_alarmLink;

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
    std::unique_ptr<CXmlBackUpManager> m_backupManager = std::make_unique<CXmlBackUpManager>();
    std::unique_ptr<CXmlBackupPeriodTimeManager> m_backupPeriods = std::make_unique<CXmlBackupPeriodTimeManager>();
    std::map<int32_t, int32_t> m_tvWallDecoders;
    CProcessInfoDB m_log;
    mutable std::mutex m_svacMutex;
    std::map<std::string, SVAC_CHANNEL_INFO> m_svac;
    mutable std::mutex m_sdkMutex;
    std::map<int32_t, SDK_INFO> m_sdkInfo;
    bool m_sdkCursorValid = false;
    int32_t m_sdkCursor = 0;
};
