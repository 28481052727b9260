// Payload places of the device-recording requests (402-408) and of the
// playback notification 7, shared by the playback module, its controller and
// the playback pages. Each record is built and read through these names only.
//
// The records stored with the requests (RECORD_QUERY_PARAM, RECORD_FILE_INFO)
// are the plug-in interface's own (Orvo_Plugin.h); PLAYBACK_FILE_INFO,
// PLAYBACK_TIME_INFO and PLAYBACK_SVAC_INFO live in data/playbackdatamanage.h.
#pragma once

#include "logic/busmsg.h"

#include "Orvo_Plugin.h"

#include <cstdint>
#include <cstring>

namespace pbbus {

// Playback modes (payload 1 of 403-406, and of notification 7).
enum PLAY_MODE : int32_t {
    MODE_PLAY_FILE = 0,
    MODE_PLAY_TIME = 1,
    MODE_DOWNLOAD_FILE = 2,
    MODE_DOWNLOAD_TIME = 3,
};
constexpr bool IsDownloadMode(int32_t mode) { return mode == MODE_DOWNLOAD_FILE || mode == MODE_DOWNLOAD_TIME; }
constexpr bool IsFileMode(int32_t mode) { return mode == MODE_PLAY_FILE || mode == MODE_DOWNLOAD_FILE; }

// 402 record query.
constexpr int kQuerySearchId = 0;

// 403-408.
constexpr int kPlayId = 0;
constexpr int kMode = 1;          // 403-406: PLAY_MODE; 407/408: 0 by file, 1 by time
constexpr int kDirection = 2;     // 407: 1 faster, 0 slower or normal
constexpr int kSvacPortWindow = 2;  // 408: window of the decode port
constexpr int kPartnerWindow = 3; // 404-406: partner window, -1 none
constexpr int kWndToken = 4;      // 408: window handle (token)
constexpr int kPartnerToken = 5;  // 408: partner window handle (token)
constexpr int kFlag = 6;          // 403 use time range; 404 stop; 405 pause; 406 seek
constexpr int kValue = 7;         // 406 position per mille; 407 level
constexpr int kWindow = 8;        // 404-406: window

// Results of 403.
constexpr int32_t kResultRemoved = -7;     // "Tip.The device is removed!"
constexpr int32_t kResultNoPower = -8;     // "Tip.No power!"
constexpr int32_t kResultOpenFile = -9;    // "Tip.Open file failed!"
constexpr int32_t kResultChannelBusy = -10; // "Tip.The channel is opened!"

// Notification 7.
constexpr int kNtfEvent = 0;   // EVENT_*
constexpr int kNtfMode = 1;    // PLAY_MODE of the session
constexpr int kNtfPlayId = 6;
constexpr int kNtfValue = 7;   // event 3: per mille 0-1000, or kEndValue
enum PLAY_EVENT : int32_t {
    EVENT_PROGRESS = 3,
    EVENT_FAILED = 7,
};
// End of a download and of a playback by record file; a playback by time
// ends at 1000.
constexpr int32_t kEndValue = 10000;

// Download list statuses the controller reports to the dialog.
enum DOWNLOAD_STATUS : int {
    DL_WAITING = 0,
    DL_LOADING = 1,
    DL_FAILED = 4,
};

// RECORD_QUERY_PARAM as the search pages fill it. The plug-in interface
// names the host's bytes hostData/hostData2; their meaning lives here:
// bPicture u8@0, byLoginFlag u8@1, lSearchId @4, lLoginHandle @8 (`login`,
// filled by the module), lDevId @12 (`channel`: the plug-in copies it into
// every result item), nChannel @16 (`queryChannel`), tStart @20, tEnd @24,
// nRecordType @28 (0 all, 1 alarm, 2 motion, 3 normal, 4 manual, +10
// pictures; 9 multi-channel pictures), nMaxCount @32 = 100, nOwner @36
// (0 device page, 1 local page), szDevAddress[256] @40 (local page only).
inline bool QueryIsPicture(const RECORD_QUERY_PARAM& q) { return q.hostData[0] != 0; }
inline void SetQueryPicture(RECORD_QUERY_PARAM* q, bool picture) { q->hostData[0] = picture ? 1 : 0; }
inline int32_t QuerySearchId(const RECORD_QUERY_PARAM& q)
{
    int32_t v;
    std::memcpy(&v, q.hostData + 4, sizeof v);
    return v;
}
inline void SetQuerySearchId(RECORD_QUERY_PARAM* q, int32_t id) { std::memcpy(q->hostData + 4, &id, sizeof id); }
inline int32_t QueryDevId(const RECORD_QUERY_PARAM& q) { return q.channel; }
inline int32_t QueryOwner(const RECORD_QUERY_PARAM& q)
{
    int32_t v;
    std::memcpy(&v, q.hostData2, sizeof v);
    return v;
}
inline void SetQueryOwner(RECORD_QUERY_PARAM* q, int32_t owner) { std::memcpy(q->hostData2, &owner, sizeof owner); }
constexpr size_t kQueryAddressOffset = 4;  // within hostData2
constexpr size_t kQueryAddressSize = 256;
// A new query record: zeroed, the given fields set, 100 items at most.
inline RECORD_QUERY_PARAM MakeRecordQuery(int32_t searchId, int32_t devId, int32_t channel, int32_t start,
                                          int32_t end, int32_t recordType, bool picture)
{
    RECORD_QUERY_PARAM q;
    std::memset(&q, 0, sizeof q);
    SetQueryPicture(&q, picture);
    SetQuerySearchId(&q, searchId);
    q.channel = devId;
    q.queryChannel = channel;
    q.startTime = start;
    q.endTime = end;
    q.recordKind = recordType;
    q.maxItems = 100;
    return q;
}
static_assert(offsetof(RECORD_QUERY_PARAM, channel) == 12);
static_assert(offsetof(RECORD_QUERY_PARAM, queryChannel) == 16);
static_assert(offsetof(RECORD_QUERY_PARAM, hostData2) == 36);

}  // namespace pbbus
