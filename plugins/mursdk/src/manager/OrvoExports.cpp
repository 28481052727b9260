// The 25 Orvo_* exports of MURSDK over the device manager singleton.
#include "DeviceManager.h"

#include <halvex/export_guard.h>

extern "C" {

ORVO_API bool Orvo_InitSDK(int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // The key is not kept: search results always carry 3.
        return CDeviceManager::Instance()->Init();
    });
}

ORVO_API void Orvo_UnInitSDK(void)
{
    halvex::GuardExportVoid([&] {
        PluginUnInit<CDeviceManager>();
    });
}

ORVO_API int Orvo_LoginDevice(const char* address, int port, const char* user, const char* password,
                              LOGIN_DEVICE_INFO* info, int)
{
    return halvex::GuardExport(0, [&]() -> int {
        // Only the low 16 bits of the port are passed on, so 65616 becomes 80 and -1 becomes
        // 65535; the trailing int is not read.
        return CDeviceManager::Instance()->Login(address, port & 0xFFFF, user, password, info);
    });
}

ORVO_API bool Orvo_Logout(int login)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return CDeviceManager::Instance()->Logout(login);
    });
}

ORVO_API int Orvo_StartRealPlay(int login, int channel, int stream, intptr_t window, REAL_DATA_CALLBACK callback,
                                void* user)
{
    // 0 is the fallback for every export that hands back a stream handle, which is also what the
    // manager returns for a start it refuses (for example, one made after Close).
    return halvex::GuardExport(0, [&]() -> int {
        return CDeviceManager::Instance()->StartRealPlay(login, channel, stream, window, callback, user);
    });
}

// Only the real-play handle reaches the manager; the two trailing ints are not read.
ORVO_API bool Orvo_StopRealPlay(int real, int, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return CDeviceManager::Instance()->StopRealPlay(real);
    });
}

ORVO_API int Orvo_StartTalk(int login, TALK_FORMAT_ENTRY* format, TALK_DATA_CALLBACK callback, void* user)
{
    return halvex::GuardExport(0, [&]() -> int {
        return CDeviceManager::Instance()->StartTalk(login, format, callback, user);
    });
}

// The trailing int is dropped, so stopping depends on the talk handle alone.
ORVO_API bool Orvo_StopTalk(int talk, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return CDeviceManager::Instance()->StopTalk(talk);
    });
}

ORVO_API int Orvo_SendTalkData(int talk, char* data, int len)
{
    return halvex::GuardExport(0, [&]() -> int {
        return CDeviceManager::Instance()->SendTalkData(talk, data, len);
    });
}

// The three trailing arguments are not read, so the manager gets the buffer without any size from
// the caller.
ORVO_API bool Orvo_GetDevConfig(int login, int type, int channel, void* buffer, int, int, bool)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return CDeviceManager::Instance()->GetDevConfig(login, type, channel, buffer);
    });
}

// This export reports failure without reaching the manager or reading any argument.
ORVO_API bool Orvo_SetDevConfig(int, int, int, void*, int, bool)
{
    return false;
}

// This export also returns false at once and ignores its arguments.
ORVO_API bool Orvo_MakeKeyFrame(int, int, int)
{
    return false;
}

// The two arguments after param are not read; only login, channel, command and param reach the
// manager.
ORVO_API bool Orvo_SendPtzCtrl(int login, int channel, int command, PTZ_CTRL_PARAM* param, void*, int, bool)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // One command table for both modes.
        return CDeviceManager::Instance()->SendPtz(login, channel, command, param);
    });
}

ORVO_API int Orvo_QueryRecrodFile(RECORD_QUERY_PARAM* query, RECORD_QUERY_CALLBACK callback, void* user)
{
    // The fallback here is -1 rather than 0, because QueryRecordFile returns 0 for a query it has
    // accepted and will answer through the callback.
    return halvex::GuardExport(-1, [&]() -> int {
        return CDeviceManager::Instance()->QueryRecordFile(query, callback, user);
    });
}

// The unnamed int after login is dropped, and no channel is passed, so the playback is chosen by
// the login and the file item.
ORVO_API int Orvo_PlaybackByRecordFile(int login, int, RECORD_FILE_INFO* item, PLAY_POS_CALLBACK posCallback,
                                       REAL_DATA_CALLBACK dataCallback, void* user)
{
    return halvex::GuardExport(0, [&]() -> int {
        return CDeviceManager::Instance()->PlaybackByFile(login, item, posCallback, dataCallback, user);
    });
}

ORVO_API int Orvo_DownLoadByRecordFile(int login, int, RECORD_FILE_INFO* item, const char* savePath,
                                       PLAY_POS_CALLBACK posCallback, void* user)
{
    return halvex::GuardExport(0, [&]() -> int {
        return CDeviceManager::Instance()->Download(login, item, savePath, posCallback, user);
    });
}

// The start and end times are passed through unchanged as 64-bit values.
ORVO_API int Orvo_PlaybackByTime(int login, int channel, int64_t start, int64_t end, PLAY_POS_CALLBACK posCallback,
                                 REAL_DATA_CALLBACK dataCallback, void* user)
{
    return halvex::GuardExport(0, [&]() -> int {
        return CDeviceManager::Instance()->PlaybackByTime(login, channel, start, end, posCallback, dataCallback, user);
    });
}

// This export reports success without calling the manager; none of its arguments are read.
ORVO_API bool Orvo_PlaybackControl(int, int, int)
{
    return true;
}

ORVO_API bool Orvo_PausePlayback(int playback, int, int, bool pause)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // pause is forwarded as given, so one export serves both pausing and resuming.
        return CDeviceManager::Instance()->Pause(playback, pause);
    });
}

ORVO_API bool Orvo_StopPlayback(int playback, int, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return CDeviceManager::Instance()->StopPlayback(playback);
    });
}

ORVO_API bool Orvo_StopDownLoad(int download, int, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return CDeviceManager::Instance()->StopDownload(download);
    });
}

// posA and posB go to Seek as they are, and the last two ints are dropped.
ORVO_API bool Orvo_SeekPlayBack(int playback, int posA, int posB, int, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return CDeviceManager::Instance()->Seek(playback, posA, posB);
    });
}

ORVO_API bool Orvo_SearchDevice(SEARCH_DEVICE_INFO* items, int* count, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return CDeviceManager::Instance()->SearchDevice(items, count);
    });
}

ORVO_API void Orvo_SetMessageCallback(int kind, void* callback, void* user)
{
    // The callback is untyped here, so it is forwarded together with its kind; the export returns
    // nothing either way.
    halvex::GuardExportVoid([&] {
        CDeviceManager::Instance()->SetMessageCallback(kind, callback, user);
    });
}

// Time sync always fails and never reaches the manager.
ORVO_API bool Orvo_SynDeviceTime(int)
{
    return false;
}

} // extern "C"
