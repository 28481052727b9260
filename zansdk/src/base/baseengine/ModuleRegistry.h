// The module registry: ties the session modules together without knowing
// them. Each module registers the callback that closes its sessions of a
// user, so that a logout or the release of the SDK can close every session
// of a user, or of all users, across all modules.
#pragma once

#include <cstdint>

// Module ids.
enum ModuleId : int {
    MODULE_PREVIEW = 0,
    MODULE_VOD = 1,
    MODULE_SEARCH_FILE = 2,
    MODULE_SEARCH_LOG = 3,
    MODULE_SERIAL = 4,
    MODULE_UPGRADE = 5,
    MODULE_FORMAT = 6,
    MODULE_ALARM = 7,
    MODULE_VOICE_TALK = 8,
    MODULE_VOICE_CAST = 10,
    MODULE_PASSIVE_DECODE = 11,
    MODULE_EMAIL_TEST = 12,
    MODULE_BACKUP = 13,
    MODULE_INQUEST_UPLOAD = 14,
    MODULE_EXPAND = 15,
    MODULE_FAST_CONFIG = 16,
    MODULE_NETWORK_FLOW = 17,
    MODULE_HALVEX = 18,
    MODULE_LONG_CFG = 19,
    MODULE_ALARM_UPGRADE = 20,
    MODULE_PIC_UPLOAD = 21,
    MODULE_AUDIO_UPDOWN = 23,
    MODULE_FACE_SEARCH = 24,
    MODULE_WEXL_UPGRADE = 25,
    MODULE_COUNT = 26,
};

// Entries 0-25: close-links-of-user per module id (argument: a user id, or
// -1 for all users); 26: push-link close; 27: global stop.
inline constexpr int kModuleCallbackEntries = 28;
inline constexpr int kPushCloseEntry = 26;
inline constexpr int kGlobalStopEntry = 27;

using ModuleCallBack = int (*)(int);
using ModuleVoidCallBack = int (*)();

struct ModuleCallbackTable {
    ModuleCallBack closeLinksOfUser[MODULE_COUNT];
    ModuleVoidCallBack pushClose;   // entry 26
    ModuleVoidCallBack globalStop;  // entry 27
};

// Stores the callback of module `moduleId` (0..25; others are ignored) and
// returns the table.
ModuleCallbackTable* RegisterModuleCallBack(int moduleId, ModuleCallBack callback);
// Stores at entry index + 26; only index 0 (the push-link close) is used,
// index 1 would share the global stop entry.
void RegisterPushCloseCallBack(int index, ModuleVoidCallBack callback);
void SetGlobalStopCallBack(ModuleVoidCallBack callback);

// Calls the callback of every module id 0..25, ascending, whose callback is
// set and whose link counter is not 0. Returns 0.
int CloseAllLinksOfUser(int userId);
// Push-link close (when set and the push counter is above 0), global stop
// (when set), then CloseAllLinksOfUser(-1). Returns 0.
int CloseAllModules();

// Link counters per module and the push counter; increments and decrements
// return the new value. Out-of-range ids give -1 and change nothing.
int IncModuleCount(int moduleId);
int DecModuleCount(int moduleId);
int GetModuleCount(int moduleId);
int IncPushCount(int index);
int DecPushCount(int index);
int GetPushCount(int index);
