// CPlayBackDataManage: the process-wide state of record searches and remote
// playbacks. Search pages store a condition under a search id and read the
// accumulated result back; the playback controller stores each playback or
// download under its play id. Nothing is written to a file.
//
// Threads: the GUI thread and the playback module's thread use it at once.
// Every map has its own lock, held only inside one operation. Records go in
// and come out as copies; a stored record is changed only through the locked
// Update operations, never through a pointer kept after the lock is gone.
#pragma once

#include "Orvo_Plugin.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// The accumulated answer of one record search. The items are held by value,
// so a replaced or deleted result frees its items with it.
struct QH_Record_Result_Info {
    int32_t nCount = 0;      // total items (the size of `items` once stored)
    int32_t nThisCount = 0;  // items of the latest answer
    std::vector<RECORD_FILE_INFO> items;
};

// Window handles are carried as window tokens (the pane's slot number + 1, 0
// none), which the playback code turns back into the pane through the
// registry: a 64-bit address does not fit the record's 32-bit fields.
struct PLAYBACK_FILE_INFO {
    int32_t nPlayId = 0;
    int32_t lDevID = 0;
    int32_t nChannel = 0;
    int32_t nWindow = 0;          // window in the playback grid
    int32_t nPartnerWindow = -1;  // SVAC two-window partner, -1 none
    int32_t nWndToken = 0;
    int32_t nPartnerWndToken = 0;
    int32_t nCurIndex = 0;        // current item of `items`
    int32_t nReserved = 0;        // carried, not used by the store
    std::vector<RECORD_FILE_INFO> items;
    bool bShowAfterDownload = false;
    bool bNotOpenFile = false;
};

struct PLAYBACK_TIME_INFO {
    int32_t nPlayId;
    int32_t nReserved1;
    int32_t tStart;  // time_t
    int32_t tEnd;    // time_t
    int32_t nReserved2;
    int32_t lDevID;
    int32_t nChannel;
    int32_t nWindow;
    int32_t nPartnerWindow;
    int32_t nWndToken;
    int32_t nPartnerWndToken;
};
static_assert(sizeof(PLAYBACK_TIME_INFO) == 44);

// SVAC display setting of one playback window.
struct PLAYBACK_SVAC_INFO {
    int32_t nWord0;               // 0 in a new record; not read by the playback code
    int32_t nWord1;               // -1 in a new record; not read either
    char szDecodePassword[256];   // UTF-8, zero-filled
    uint8_t byShowRoiFrame;       // "SVAC.ShowROIFrame"
    uint8_t byReserved[3];        // explicit, so the record has no hidden padding
    int32_t nShowType;
};
static_assert(sizeof(PLAYBACK_SVAC_INFO) == 272);

class CPlayBackDataManage {
public:
    // Created on first use; lives until the process ends.
    static CPlayBackDataManage* GetInstance();

    CPlayBackDataManage() = default;
    CPlayBackDataManage(const CPlayBackDataManage&) = delete;
    CPlayBackDataManage& operator=(const CPlayBackDataManage&) = delete;

    // 0; -1 for a null record.
    int SetRecordQuery(int32_t searchId, const RECORD_QUERY_PARAM* query);
    int GetRecordQuery(int32_t searchId, RECORD_QUERY_PARAM* out) const;
    int DelRecordQuery(int32_t searchId);  // 0 also when absent

    // Stores a copy (insert or overwrite; an overwritten result's items are
    // freed). nCount is set to the number of items stored. 0; -1 for null.
    int SetRecordResult(int32_t searchId, const QH_Record_Result_Info* result);
    int GetRecordResult(int32_t searchId, QH_Record_Result_Info* out) const;
    int DelRecordResult(int32_t searchId);  // -1 when absent

    int SetPlaybackFileInfo(int32_t playId, const PLAYBACK_FILE_INFO& info);
    std::optional<PLAYBACK_FILE_INFO> GetPlaybackFileInfo(int32_t playId) const;
    // Changes the stored record in place under its lock (the current index,
    // for one). False when absent. The callback must not call the store.
    bool UpdatePlaybackFileInfo(int32_t playId, const std::function<void(PLAYBACK_FILE_INFO&)>& edit);
    int DelPlaybackFileInfo(int32_t playId);

    int SetPlaybackTimeInfo(int32_t playId, const PLAYBACK_TIME_INFO* info);
    std::optional<PLAYBACK_TIME_INFO> GetPlaybackTimeInfo(int32_t playId) const;
    bool UpdatePlaybackTimeInfo(int32_t playId, const std::function<void(PLAYBACK_TIME_INFO&)>& edit);
    int DelPlaybackTimeInfo(int32_t playId);

    void SetPlaybackSvacInfo(int32_t window, PLAYBACK_SVAC_INFO info);
    int GetPlaybackSvacInfo(int32_t window, PLAYBACK_SVAC_INFO* out) const;

private:
    mutable std::mutex m_queryMutex;  // conditions and results
    std::map<int32_t, RECORD_QUERY_PARAM> m_queries;
    std::map<int32_t, QH_Record_Result_Info> m_results;
    mutable std::mutex m_fileMutex;
    std::map<int32_t, PLAYBACK_FILE_INFO> m_files;
    mutable std::mutex m_timeMutex;
    std::map<int32_t, PLAYBACK_TIME_INFO> m_times;
    mutable std::mutex m_svacMutex;
    std::map<int32_t, PLAYBACK_SVAC_INFO> m_svac;
};
