// A device plug-in for the host's tests: every Orvo_* export appends one line
// with its arguments to the file named by HALVEX_FAKE_ORVO_LOG, prefixed with
// the key it was initialised with. Handles encode the key (key * 100 + n), so
// a test sees which copy of the library answered. Its minimal variant is
// linked to export Orvo_InitSDK alone.
#include "Orvo_Plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Serialises appends so that lines from calls on different threads stay whole.
std::mutex g_mutex;
// This holds the key from Orvo_InitSDK; lines written before it, such as the load line, carry -1.
int g_fac = -1;

// Without HALVEX_FAKE_ORVO_LOG the call still runs but nothing is written. Text is cut at 511
// characters. The file is opened for each line, so every loaded copy of the library appends to the
// same file.
void Log(const char* format, ...)
{
    const char* path = std::getenv("HALVEX_FAKE_ORVO_LOG");
    if (!path)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Only the file write is locked; formatting uses a local buffer.
    std::lock_guard lock(g_mutex);
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%d %s\n", g_fac, text);
        std::fclose(f);
    }
}

// Where the library was loaded from and which folder was current meanwhile.
__attribute__((constructor)) void OnLoad()
{
    // This runs as the library is loaded, before any export, so its line carries the initial key
    // -1. dladdr on a function of this library names the file this copy was loaded from.
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&OnLoad), &info);
    // getcwd with a null buffer allocates the string, which is freed below.
    char* cwd = getcwd(nullptr, 0);
    Log("load %s cwd=%s", info.dli_fname ? info.dli_fname : "?", cwd ? cwd : "?");
    std::free(cwd);
}

} // namespace

extern "C" {

ORVO_API bool Orvo_InitSDK(int fac)
{
    // The key is kept for every later log line and for the handles below.
    g_fac = fac;
    Log("InitSDK %d", fac);
    return true;
}

ORVO_API void Orvo_UnInitSDK(void) { Log("UnInitSDK"); }

ORVO_API int Orvo_LoginDevice(const char* address, int port, const char* user, const char* password,
                              LOGIN_DEVICE_INFO* info, int unused)
{
    Log("LoginDevice %s %d %s %d", address, port, user, unused);
    if (info)
        info->channels = 4;
    // Handles are key * 100 plus a number per call kind: key 3 gives login 301, real play 302,
    // talk 303, file playback 304, download 305 and time playback 306.
    return g_fac * 100 + 1;
}

ORVO_API bool Orvo_Logout(int login)
{
    Log("Logout %d", login);
    return true;
}

ORVO_API int Orvo_StartRealPlay(int login, int channel, int stream, intptr_t window, REAL_DATA_CALLBACK callback,
                                void* user)
{
    Log("StartRealPlay %d %d %d %ld", login, channel, stream, long(window));
    // Four bytes are passed on; the array's fifth byte is the string terminator.
    char data[] = "\x00\x00\x01\xFC";
    // The frame is delivered synchronously, before the handle is returned to the caller.
    if (callback)
        callback(g_fac * 100 + 2, ORVO_DATA_TYPE_FRAME, data, 4, user);
    return g_fac * 100 + 2;
}

ORVO_API bool Orvo_StopRealPlay(int real, int a, int b)
{
    Log("StopRealPlay %d %d %d", real, a, b);
    return true;
}

ORVO_API int Orvo_StartTalk(int login, TALK_FORMAT_ENTRY* format, TALK_DATA_CALLBACK callback, void* user)
{
    // The sample rate is logged as -1 when no format is given.
    Log("StartTalk %d %d", login, format ? format->sampleRate : -1);
    return g_fac * 100 + 3;
}

ORVO_API bool Orvo_StopTalk(int talk, int unused)
{
    Log("StopTalk %d %d", talk, unused);
    return true;
}

ORVO_API int Orvo_SendTalkData(int talk, char* data, int len)
{
    Log("SendTalkData %d %d", talk, len);
    // Every byte is reported as sent.
    return len;
}

ORVO_API bool Orvo_GetDevConfig(int login, int type, int channel, void* buffer, int timeoutMs, int selector, bool raw)
{
    Log("GetDevConfig %d %d %d %d %d %d", login, type, channel, timeoutMs, selector, raw ? 1 : 0);
    // A read the device keeps waiting: type kHeldConfigType returns only once
    // the file named by HALVEX_FAKE_ORVO_HOLD exists (or at once without it).
    constexpr int kHeldConfigType = 9999;
    // Polls once a millisecond, blocking the calling thread until the file appears.
    if (type == kHeldConfigType)
        if (const char* hold = std::getenv("HALVEX_FAKE_ORVO_HOLD"))
            while (access(hold, F_OK) != 0)
                usleep(1000);
    return true;
}

ORVO_API bool Orvo_SetDevConfig(int login, int type, int channel, void* buffer, int selector, bool raw)
{
    Log("SetDevConfig %d %d %d %d %d", login, type, channel, selector, raw ? 1 : 0);
    return true;
}

ORVO_API bool Orvo_MakeKeyFrame(int login, int channel, int stream)
{
    Log("MakeKeyFrame %d %d %d", login, channel, stream);
    return true;
}

ORVO_API bool Orvo_SendPtzCtrl(int login, int channel, int command, PTZ_CTRL_PARAM* param, void* extra, int mode,
                               bool stop)
{
    Log("SendPtzCtrl %d %d %d %d %s %d %d", login, channel, command, param ? param->p4 : -1,
        extra ? "extra" : "null", mode, stop ? 1 : 0);
    return true;
}

ORVO_API int Orvo_QueryRecrodFile(RECORD_QUERY_PARAM* query, RECORD_QUERY_CALLBACK callback, void* user)
{
    // The callback is never called, so a query finds nothing.
    Log("QueryRecrodFile %d", query ? query->channel : -1);
    return 0;
}

ORVO_API int Orvo_PlaybackByRecordFile(int login, int channel, RECORD_FILE_INFO* item, PLAY_POS_CALLBACK posCallback,
                                       REAL_DATA_CALLBACK dataCallback, void* user)
{
    Log("PlaybackByRecordFile %d %d %u", login, channel, item ? item->size : 0u);
    return g_fac * 100 + 4;
}

ORVO_API int Orvo_DownLoadByRecordFile(int login, int channel, RECORD_FILE_INFO* item, const char* savePath,
                                       PLAY_POS_CALLBACK posCallback, void* user)
{
    Log("DownLoadByRecordFile %d %d %s", login, channel, savePath);
    return g_fac * 100 + 5;
}

ORVO_API int Orvo_PlaybackByTime(int login, int channel, int64_t start, int64_t end, PLAY_POS_CALLBACK posCallback,
                                 REAL_DATA_CALLBACK dataCallback, void* user)
{
    Log("PlaybackByTime %d %d %lld %lld", login, channel, static_cast<long long>(start),
        static_cast<long long>(end));
    // Reports the playback as finished before returning its handle, so the host sees the end
    // arrive inside the start call.
    if (posCallback)
        posCallback(g_fac * 100 + 6, 10, ORVO_PLAY_POS_FINISHED, user);
    return g_fac * 100 + 6;
}

ORVO_API bool Orvo_PlaybackControl(int playback, int direction, int value)
{
    Log("PlaybackControl %d %d %d", playback, direction, value);
    return true;
}

ORVO_API bool Orvo_PausePlayback(int playback, int a, int b, bool pause)
{
    Log("PausePlayback %d %d %d %d", playback, a, b, pause ? 1 : 0);
    return true;
}

ORVO_API bool Orvo_StopPlayback(int playback, int a, int b)
{
    Log("StopPlayback %d %d %d", playback, a, b);
    return true;
}

ORVO_API bool Orvo_StopDownLoad(int download, int a, int b)
{
    Log("StopDownLoad %d %d %d", download, a, b);
    return true;
}

ORVO_API bool Orvo_SeekPlayBack(int playback, int posA, int posB, int a, int b)
{
    Log("SeekPlayBack %d %d %d %d %d", playback, posA, posB, a, b);
    return true;
}

ORVO_API bool Orvo_SearchDevice(SEARCH_DEVICE_INFO* items, int* count, int timeoutMs)
{
    Log("SearchDevice %d %d", count ? *count : -1, timeoutMs);
    // Fills only the first slot, with address 127.0.0.<key>, and reports one device. With no room,
    // the count is left as given.
    if (items && count && *count > 0) {
        std::snprintf(items[0].address, sizeof items[0].address, "127.0.0.%d", g_fac);
        items[0].fac = g_fac;
        *count = 1;
    }
    return true;
}

ORVO_API void Orvo_SetMessageCallback(int kind, void* callback, void* user)
{
    // The callback is only logged, never stored or called.
    Log("SetMessageCallback %d %s", kind, callback ? "set" : "null");
}

ORVO_API bool Orvo_SynDeviceTime(int login)
{
    Log("SynDeviceTime %d", login);
    return true;
}

} // extern "C"
