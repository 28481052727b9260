// A scripted device plug-in for the module tests. Every Orvo_* call is logged
// in memory as one line ("<key> <Name> <args>"), which the test reads through
// Scripted_ReadLog. Through further exported hooks the test sets what logins
// report and raises the exception and alarm-state callbacks it was given,
// from a thread of its own, as a plug-in's receive thread would.
#include "Orvo_Plugin.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex g_mutex;
std::string g_log;
int g_fac = -1;
std::atomic<int> g_nextLogin{1};
std::atomic<int> g_channels{4};
std::atomic<int> g_alarmIn{2};
std::atomic<int> g_refuseLogins{0};
std::atomic<int> g_loginStallMs{0};  // a login that waits this long for a device that never answers
std::atomic<int> g_searchAnswers{-1};  // -1: the search fails
std::string g_lastSet;  // the last record written with Orvo_SetDevConfig
void* g_exceptionCb = nullptr;
void* g_exceptionUser = nullptr;
void* g_alarmCb = nullptr;
void* g_alarmUser = nullptr;

void Log(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(g_mutex);
    g_log += std::to_string(g_fac) + " " + text + "\n";
}

} // namespace

extern "C" {

// ---- test hooks ----------------------------------------------------------------

// Copies the log (zero-terminated, cut to `size`); returns its full length.
ORVO_API int Scripted_ReadLog(char* out, int size)
{
    std::lock_guard lock(g_mutex);
    if (out && size > 0)
        std::snprintf(out, size_t(size), "%s", g_log.c_str());
    return int(g_log.size());
}

// Copies the last record given to Orvo_SetDevConfig; returns its length.
ORVO_API int Scripted_LastSetConfig(void* out, int size)
{
    std::lock_guard lock(g_mutex);
    if (out && size > 0)
        std::memcpy(out, g_lastSet.data(), g_lastSet.size() < size_t(size) ? g_lastSet.size() : size_t(size));
    return int(g_lastSet.size());
}

ORVO_API void Scripted_ClearLog()
{
    std::lock_guard lock(g_mutex);
    g_log.clear();
}

// What the next logins report; refuse != 0 makes every login answer 0.
ORVO_API void Scripted_SetLogin(int channels, int alarmIn, int refuse)
{
    g_channels = channels;
    g_alarmIn = alarmIn;
    g_refuseLogins = refuse;
}

// Every next login waits `ms` (a device that never answers, up to the
// login's limit) and then fails; 0 ends the stall.
ORVO_API void Scripted_SetLoginStall(int ms)
{
    g_loginStallMs = ms;
}

// How many devices the next searches find; -1 makes them fail.
ORVO_API void Scripted_SetSearch(int found)
{
    g_searchAnswers = found;
}

ORVO_API void Scripted_RaiseException(int login)
{
    void* cb;
    void* user;
    {
        std::lock_guard lock(g_mutex);
        cb = g_exceptionCb;
        user = g_exceptionUser;
    }
    if (!cb)
        return;
    std::thread([=] { reinterpret_cast<EXCEPTION_CALLBACK>(cb)(login, 0, 0, user); }).join();
}

ORVO_API void Scripted_RaiseAlarm(int login, int alarmClass, const uint8_t* states, int count)
{
    void* cb;
    void* user;
    {
        std::lock_guard lock(g_mutex);
        cb = g_alarmCb;
        user = g_alarmUser;
    }
    if (!cb)
        return;
    // The callback may read as many bytes as the count claims; give it room.
    static uint8_t table[256];
    std::thread([=] {
        std::memset(table, 0, sizeof table);
        if (states && count > 0)
            std::memcpy(table, states, size_t(count < 256 ? count : 256));
        reinterpret_cast<ALARM_STATE_CALLBACK>(cb)(login, alarmClass, table, count, user);
    }).join();
}

// ---- the plug-in interface -------------------------------------------------------

ORVO_API bool Orvo_InitSDK(int fac)
{
    g_fac = fac;
    Log("InitSDK %d", fac);
    return true;
}

ORVO_API void Orvo_UnInitSDK(void) { Log("UnInitSDK"); }

ORVO_API int Orvo_LoginDevice(const char* address, int port, const char* user, const char* password,
                              LOGIN_DEVICE_INFO* info, int)
{
    Log("LoginDevice %s %d %s %s %d %d %d", address ? address : "", port, user ? user : "",
        password && std::strcmp(password, "wrong") == 0 ? "wrong" : "*", info ? info->channels : -1,
        info ? info->hostFlags[0] : -1, info ? info->hostFlags[1] : -1);
    if (const int stall = g_loginStallMs.load(); stall > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stall));
        return 0;
    }
    if (g_refuseLogins || (password && std::strcmp(password, "wrong") == 0))
        return 0;
    if (info) {
        info->channels = g_channels;
        info->alarmIn = g_alarmIn;
        info->alarmOut = 1;
        info->deviceClass = 1;
    }
    return g_fac * 1000 + g_nextLogin++;
}

ORVO_API bool Orvo_Logout(int login)
{
    Log("Logout %d", login);
    return true;
}

ORVO_API int Orvo_StartRealPlay(int login, int channel, int stream, intptr_t, REAL_DATA_CALLBACK, void*)
{
    Log("StartRealPlay %d %d %d", login, channel, stream);
    return login * 100 + channel + 1;
}

ORVO_API bool Orvo_StopRealPlay(int real, int, int)
{
    Log("StopRealPlay %d", real);
    return true;
}

ORVO_API bool Orvo_GetDevConfig(int login, int type, int channel, void* buffer, int timeoutMs, int selector,
                                bool raw)
{
    Log("GetDevConfig %d %d %d %d %d %d", login, type, channel, timeoutMs, selector, raw ? 1 : 0);
    if (!buffer)
        return false;
    if (type == ORVO_CONFIG_CHANNEL_NAME) {
        auto* names = static_cast<CHANNEL_NAME_CONFIG*>(buffer);
        for (int i = 0; i < 32; ++i) {
            names->entries[i].index = i;
            std::snprintf(names->entries[i].name, sizeof names->entries[i].name, "Scripted %d", i + 1);
        }
        return true;
    }
    // Decoder channels (5) and screen division (6) come back filled with a
    // pattern, so that a test sees which bytes the host changed.
    if (type == 5 || type == 6) {
        std::memset(buffer, 0xAB, type == 5 ? 214660 : 2624);
        return true;
    }
    if (type == 8) {  // channel encoding: second word 8, third 2 (SVAC)
        std::memset(buffer, 0, 52);
        static_cast<int32_t*>(buffer)[1] = 8;
        static_cast<int32_t*>(buffer)[2] = 2;
        return true;
    }
    if (type == 9) {  // channel video capability with the SVAC flag
        std::memset(buffer, 0, 224);
        static_cast<uint8_t*>(buffer)[136] = 1;
        return true;
    }
    if (type == ORVO_CONFIG_TALK_FORMAT) {
        auto* talk = static_cast<TALK_FORMAT_LIST*>(buffer);
        talk->count = 1;
        talk->entries[0].encodeType = 7;
        talk->entries[0].sampleRate = 8000;
        return true;
    }
    return false;
}

ORVO_API bool Orvo_SetDevConfig(int login, int type, int channel, void* buffer, int selector, bool raw)
{
    Log("SetDevConfig %d %d %d %d %d", login, type, channel, selector, raw ? 1 : 0);
    const size_t size = type == 5 ? 214660 : type == 6 ? 2624 : 0;
    if (buffer && size) {
        std::lock_guard lock(g_mutex);
        g_lastSet.assign(static_cast<const char*>(buffer), size);
    }
    return true;
}

ORVO_API bool Orvo_SendPtzCtrl(int login, int channel, int command, PTZ_CTRL_PARAM* p, void* extra, int mode,
                               bool stop)
{
    if (p)
        Log("SendPtzCtrl %d %d %d %d %d %d %d %d %d %d %s %d %d", login, channel, command, p->p0, p->p4, p->p8,
            p->p12, p->p16, p->stop, p->padding[0], extra ? "extra" : "none", mode, stop ? 1 : 0);
    else
        Log("SendPtzCtrl %d %d %d null %s %d %d", login, channel, command, extra ? "extra" : "none", mode,
            stop ? 1 : 0);
    // The preset and tour reads answer presets 3 and 7 and tour 1 over them.
    if (mode == 1 && command == 3 && extra) {
        auto* list = static_cast<PTZ_PRESET_LIST*>(extra);
        list->count = 2;
        list->points[0].preset = 3;
        std::snprintf(list->points[0].name, sizeof list->points[0].name, "Gate");
        list->points[1].preset = 7;
    } else if (mode == 1 && command == 4 && extra) {
        auto* list = static_cast<PTZ_TOUR_LIST*>(extra);
        list->count = 1;
        list->tours[0].tour = 1;
        list->tours[0].count = 2;
        list->tours[0].points[0].preset = 3;
        list->tours[0].points[1].preset = 7;
    }
    return true;
}

ORVO_API bool Orvo_SearchDevice(SEARCH_DEVICE_INFO* items, int* count, int timeoutMs)
{
    Log("SearchDevice %d %d", count ? *count : -1, timeoutMs);
    const int found = g_searchAnswers;
    if (found < 0 || !items || !count) {
        if (count)
            *count = 0;
        return false;
    }
    const int n = found < *count ? found : *count;
    for (int i = 0; i < n; ++i) {
        std::memset(&items[i], 0, sizeof items[i]);
        std::snprintf(items[i].address, sizeof items[i].address, "192.0.2.%d", i + 1);
        std::snprintf(items[i].address2, sizeof items[i].address2, "192.0.2.%d", i + 1);
        items[i].port = 8000 + i;
        // A serial filling all 40 bytes, no terminator.
        std::memset(items[i].mac, 'S', sizeof items[i].mac);
        items[i].deviceClass = 1;
        items[i].fac = g_fac;
    }
    // Reports what it found, even beyond the room it was given.
    *count = found;
    return true;
}

ORVO_API void Orvo_SetMessageCallback(int kind, void* callback, void* user)
{
    Log("SetMessageCallback %d %s", kind, callback ? "set" : "null");
    std::lock_guard lock(g_mutex);
    if (kind == ORVO_MESSAGE_EXCEPTION) {
        g_exceptionCb = callback;
        g_exceptionUser = user;
    } else if (kind == ORVO_MESSAGE_ALARM_STATE) {
        g_alarmCb = callback;
        g_alarmUser = user;
    }
}

ORVO_API bool Orvo_SynDeviceTime(int login)
{
    Log("SynDeviceTime %d", login);
    return true;
}

} // extern "C"
