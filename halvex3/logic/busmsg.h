// The fixed-size records of the logic bus and the codes they carry.
//
// Every piece of work the GUI hands to a module thread, and every result or
// event that comes back, is one CMD_MSG. Inside the bus it travels as an
// MDL_MSG, which adds the source and target module. Records are always copied
// by value between threads; no thread ever keeps a pointer into another
// thread's record.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Message kinds (CMD_MSG::nMsgKind).
enum MSG_KIND : int32_t {
    MSG_REQUEST = 0,
    MSG_REPLY = 1,
    MSG_NOTIFY = 2,
};

// Module identifiers (MDL_MSG::nSrcMdl / nDstMdl).
enum MDL_ID : int32_t {
    MDL_LOGIC = 0,      // the router
    MDL_REALPLAY = 1,   // live view
    MDL_DEVTALK = 2,    // voice talk
    MDL_PLAYBACK = 3,   // device recordings
    MDL_CONFIGURE = 4,  // PTZ, configuration, decoders, device search
    MDL_UNUSED5 = 5,
    MDL_GUI = 6,        // reached through the router's GUI callback
    MDL_LOGINDEV = 7,   // device login
};

constexpr int kPayloadCount = 10;
constexpr int kMsgTextSize = 256;

// Payload places used by almost every code.
constexpr int kPayloadChannel = 0;
constexpr int kPayloadDevice = 6;
// The region-of-interest flag of an SVAC setting, beside its password.
constexpr int kPayloadSvacRoi = 3;
// The pane's open token of a live open and of its result: the result is the
// pane's only while the pane still holds that open.
constexpr int kPayloadOpenToken = 9;

struct CMD_MSG {
    int32_t nCmdCode;                 // command or notification code
    int32_t nMsgKind;                 // MSG_KIND
    int32_t nSeqNo;                   // sequence number of a request; a reply carries its request's
    int32_t nResult;                  // 0 success, > 0 qualified success, < 0 failure
    int32_t nPayload[kPayloadCount];  // payload integers 0 to 9
    char szText1[kMsgTextSize];       // text 1: zero-terminated text or a small record
    char szText2[kMsgTextSize];       // text 2
    int32_t nParkId;                  // parked request identifier / GUI context number
};

struct MDL_MSG : CMD_MSG {
    int32_t nSrcMdl;  // module that sent it
    int32_t nDstMdl;  // module it is for
};

static_assert(std::is_trivially_copyable_v<CMD_MSG>);
static_assert(std::is_trivially_copyable_v<MDL_MSG>);
static_assert(sizeof(CMD_MSG) == 572, "CMD_MSG keeps its documented 572-byte layout");
static_assert(sizeof(MDL_MSG) == 580, "MDL_MSG is CMD_MSG plus two 32-bit module ids");
static_assert(offsetof(CMD_MSG, nPayload) == 16);
static_assert(offsetof(CMD_MSG, szText1) == 56);
static_assert(offsetof(CMD_MSG, szText2) == 312);
static_assert(offsetof(CMD_MSG, nParkId) == 568);

// A zeroed record: the bus treats fields that a code does not name as zero.
inline CMD_MSG MakeCmdMsg(int32_t code, int32_t kind)
{
    CMD_MSG m;
    std::memset(&m, 0, sizeof m);
    m.nCmdCode = code;
    m.nMsgKind = kind;
    return m;
}

inline MDL_MSG MakeMdlMsg(int32_t code, int32_t kind, int32_t src, int32_t dst)
{
    MDL_MSG m;
    std::memset(&m, 0, sizeof m);
    m.nCmdCode = code;
    m.nMsgKind = kind;
    m.nSrcMdl = src;
    m.nDstMdl = dst;
    return m;
}

// Copies `text` into a record text field, cut so that it always ends with a
// zero and never splits a UTF-8 sequence. Returns false when it was cut.
bool SetMsgText(char (&field)[kMsgTextSize], const char* text);

// The module that a record posted by the GUI goes to, chosen by its code.
constexpr int32_t TargetModuleForCode(int32_t code)
{
    if (code >= 152 && code <= 199) return MDL_REALPLAY;
    if (code >= 202 && code <= 249) return MDL_LOGINDEV;
    if (code >= 252 && code <= 349) return MDL_CONFIGURE;
    if (code >= 352 && code <= 399) return MDL_DEVTALK;
    if (code >= 402 && code <= 499) return MDL_PLAYBACK;
    return MDL_LOGIC;
}

// Command and notification codes.
enum CMD_CODE : int32_t {
    // Notifications to the GUI (target module 6).
    NTF_DEVICE_LOGIN_STATE = 1,   // 6 device, 7 state word (non-zero: lost login handle)
    NTF_DEVICE_ALARM = 2,         // 0 channel, 1 alarm class, 2 state, 6 device, 7 time
    NTF_LIVE_OPEN_RESULT = 3,     // 0 result, 2 window number, 6 alarm pop-up flag, 9 open token
    NTF_ALARM_LINK_ACTIONS = 4,   // 0 context identifier, 2 alarm state
    NTF_ALARM_TEXT = 5,           // 1 class, 7 time, text 1; alarms also 0 channel, 6 device
    NTF_REFRESH_LIVE_WINDOW = 6,  // 2 window number, 6 device, 7 channel
    NTF_PLAYBACK_PROGRESS = 7,
    NTF_DEVICE_RECORD_CHANGED = 8,  // 6 device
    NTF_LAN_SEARCH_RESULT = 9,    // result, 0 plug-in key
    NTF_RECORD_FILE_CLOSED = 10,  // 0 channel, 1 reason, 6 device, 7 start, 8 end; texts file, dir
    NTF_RECORD_DISK_LOW = 11,
    NTF_VOLUME = 12,              // 0 channel, 1 volume, 6 device
    NTF_DECODE_PASSWORD = 13,     // 0 decode port, 6 error code
    NTF_FILE_WRITTEN = 14,        // result, 0 channel, 1 file type, 6 device, 7 time, text 1 path
    NTF_COLOUR_VALUES = 15,       // 0 channel, 1-3 brightness/contrast/saturation, 6 device, 7 hue

    // Router (module 0).
    NTF_DEVICE_OFFLINE = 101,     // from the GUI: 6 device

    // Live view (module 1).
    REQ_RP_CLOSE_WINDOW = 152,
    REQ_RP_CLOSE_CHANNEL = 153,
    REQ_RP_CLOSE_DEVICE = 154,
    REQ_RP_START_RECORD = 157,
    REQ_RP_STOP_RECORD = 158,
    REQ_RP_SVAC_SHOW = 159,       // text 1 the decode password, 3 the region-of-interest flag
    NTF_RP_OPEN = 160,            // 4 window slot + 1, 5 partner slot + 1, 9 open token
    NTF_RP_SNAPSHOT = 162,
    NTF_RP_SOUND_ON = 163,
    NTF_RP_SET_COLOUR = 164,      // saturation in nParkId, hue in nSeqNo
    NTF_RP_GET_COLOUR = 165,
    NTF_RP_SET_VOLUME = 166,
    NTF_RP_GET_VOLUME = 167,
    NTF_RP_OUTLINE = 168,         // rectangle drawn over the picture; equal corners clear it
    NTF_RP_ZOOM = 169,            // zoom region, 2 enable (0 shows the whole picture)
    NTF_RP_DEVICE_OFFLINE = 170,  // from the router: 6 device
    // The module's own wake-ups, never posted by the GUI.
    NTF_RP_PICTURE_READY = 171,   // a channel waited on decoded a picture: 0 channel, 6 device
    NTF_RP_CAPTURE_CHECK = 172,   // a pass of the snapshot wait's time limit

    // Device login (module 7).
    REQ_LOGIN_DEVICE = 202,
    REQ_REMOVE_DEVICE = 203,
    NTF_LOGOUT_DEVICE = 204,      // 6 device, 7 lost login handle (0: plain logout)

    // Configuration, PTZ, decoders and search (module 4).
    REQ_CFG_GET_PRESETS = 252,
    REQ_CFG_SET_PRESET = 253,
    REQ_CFG_DEL_PRESET = 254,
    REQ_CFG_GET_TOURS = 255,
    REQ_CFG_ADD_TOUR_POINT = 256,
    REQ_CFG_DEL_TOUR_POINT = 257,
    REQ_CFG_DEL_TOUR = 258,
    REQ_CFG_PTZ_DIRECTION = 259,
    REQ_CFG_PTZ_PRESET = 260,
    REQ_CFG_PTZ_OTHER = 261,
    REQ_CFG_READ_CONFIG = 262,
    REQ_CFG_WRITE_CONFIG = 263,
    NTF_CFG_SYNC_TIME = 264,
    NTF_CFG_LAN_SEARCH = 265,
    REQ_CFG_READ_CHANNEL_NAMES = 266,
    REQ_CFG_GET_DECODER_TOUR = 268,
    REQ_CFG_SET_DECODER_TOUR = 269,
    REQ_CFG_DECODER_OUTPUT = 270,
    REQ_CFG_GET_SCREEN_DIVISION = 271,
    REQ_CFG_SET_SCREEN_DIVISION = 272,
    REQ_CFG_GET_SVAC_INFO = 273,

    // Voice talk (module 2).
    REQ_TALK_START = 352,
    REQ_TALK_STOP = 353,
    NTF_TALK_DEVICE_OFFLINE = 354,  // from the router: 6 device

    // Device recordings (module 3).
    REQ_PB_QUERY = 402,
    REQ_PB_START = 403,
    REQ_PB_STOP = 404,
    REQ_PB_PAUSE = 405,
    REQ_PB_SEEK = 406,
    REQ_PB_SPEED = 407,
    REQ_PB_SVAC_SHOW = 408,
};

// The live-view notifications about one channel of a device: sound, colour,
// volume, outline and zoom. The module runs them alike and the controller
// reports a refused one alike.
inline bool IsLiveChannelCommand(int code) { return code >= NTF_RP_SOUND_ON && code <= NTF_RP_ZOOM; }

// Alarm classes (payload integer 1 of notifications 2 and 5).
enum ALARM_CLASS : int32_t {
    ALARM_CLASS_SENSOR = 0,
    ALARM_CLASS_MOTION = 1,
    ALARM_CLASS_SHELTER = 2,
    ALARM_CLASS_VIDEO_LOST = 3,
    ALARM_CLASS_DISK_FULL = 4,
    ALARM_CLASS_DISK_ERROR = 5,
    ALARM_CLASS_SOUND_DETECT = 6,
    ALARM_CLASS_DISCONNECT = 7,
    ALARM_CLASS_OPERATION = 10,  // operation or system text in notification 5
};

// Results of notification 14 besides 0 (written) and -1 (no picture, or the
// file could not be named or written); GetResultMessage gives their texts.
enum CAPTURE_RESULT : int32_t {
    CAPTURE_LOGIN_FAILED = -6,    // the device was not logged in and its login failed
    CAPTURE_DEVICE_REMOVED = -7,  // the device is no longer in the store
};

// Language key of an alarm class's name; null for a class without one.
const char* AlarmClassKey(int32_t alarmClass);

// Operator text for a failed result, chosen by the record's code and result;
// empty for a code without texts.
QString GetResultMessage(const CMD_MSG* msg);
