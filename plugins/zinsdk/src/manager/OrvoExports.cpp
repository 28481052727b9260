// The 25 plug-in entry points. Login, logout, live video, PTZ and one
// configuration read go to the device manager; the rest are not supported
// by this family and return their failure values.
#include "DeviceManager.h"

#include <halvex/export_guard.h>

extern "C" {

// Each entry point runs its work inside GuardExport. The first argument is the value the host
// reads as failure: false for bool results and 0 for handles, the same values the unsupported
// entry points below return directly.
ORVO_API bool Orvo_InitSDK(int fac)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return GetDeviceManager()->InitSDK(fac);
    });
}

ORVO_API void Orvo_UnInitSDK(void)
{
    halvex::GuardExportVoid([&] {
        // Teardown goes through the manager holder's PluginUnInit rather than through a manager
        // method, and there is no result to give back to the host.
        PluginUnInit<CDeviceManager>();
    });
}

ORVO_API int Orvo_LoginDevice(const char* address, int port, const char* user, const char* password,
                              LOGIN_DEVICE_INFO* info, int unused)
{
    return halvex::GuardExport(0, [&]() -> int {
        (void)unused;
        // The returned handle is ZANSDK's login handle plus 1, so a ZANSDK failure of -1 reaches
        // the host as 0.
        return GetDeviceManager()->LoginDevice(address, port, user, password, info);
    });
}

ORVO_API bool Orvo_Logout(int login)
{
    return halvex::GuardExport(false, [&]() -> bool {
        return GetDeviceManager()->Logout(login);
    });
}

ORVO_API int Orvo_StartRealPlay(int login, int channel, int stream, intptr_t window,
                                REAL_DATA_CALLBACK callback, void* user)
{
    return halvex::GuardExport(0, [&]() -> int {
        (void)window;
        // The window argument is ignored: frames are delivered only through the host's callback.
        return GetDeviceManager()->StartRealPlay(login, channel, stream, callback, user);
    });
}

ORVO_API bool Orvo_StopRealPlay(int real, int unused1, int unused2)
{
    return halvex::GuardExport(false, [&]() -> bool {
        (void)unused1;
        (void)unused2;
        return GetDeviceManager()->StopRealPlay(real);
    });
}

// Talk is not supported; 0 is the failure handle.
ORVO_API int Orvo_StartTalk(int, TALK_FORMAT_ENTRY*, TALK_DATA_CALLBACK, void*)
{
    return 0;
}

ORVO_API bool Orvo_StopTalk(int, int)
{
    return false;
}

ORVO_API int Orvo_SendTalkData(int, char*, int)
{
    return 0;
}

ORVO_API bool Orvo_GetDevConfig(int login, int type, int channel, void* buffer, int timeoutMs,
                                int selector, bool raw)
{
    return halvex::GuardExport(false, [&]() -> bool {
        (void)timeoutMs;
        (void)selector;
        (void)raw;
        // Only the login, type, channel and buffer reach the manager; the timeout, selector and
        // raw flag have no effect.
        return GetDeviceManager()->GetDevConfig(login, type, channel, buffer);
    });
}

ORVO_API bool Orvo_SetDevConfig(int, int, int, void*, int, bool)
{
    return false;
}

ORVO_API bool Orvo_MakeKeyFrame(int, int, int)
{
    return false;
}

ORVO_API bool Orvo_SendPtzCtrl(int login, int channel, int command, PTZ_CTRL_PARAM* param, void* extra,
                               int mode, bool stop)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // The manager takes command before channel and extra before param, unlike this entry
        // point's order. Any mode other than ORVO_PTZ_MODE_MANAGE selects the direct PTZ path.
        return GetDeviceManager()->SendPtzCtrl(login, command, channel, extra, param,
                                               mode == ORVO_PTZ_MODE_MANAGE, stop);
    });
}

ORVO_API int Orvo_QueryRecrodFile(RECORD_QUERY_PARAM*, RECORD_QUERY_CALLBACK, void*)
{
    // For this entry point the failure value is -1, not 0.
    return -1;
}

ORVO_API int Orvo_PlaybackByRecordFile(int, int, RECORD_FILE_INFO*, PLAY_POS_CALLBACK, REAL_DATA_CALLBACK,
                                       void*)
{
    // Returns 0, meaning no playback handle was created.
    return 0;
}

ORVO_API int Orvo_DownLoadByRecordFile(int, int, RECORD_FILE_INFO*, const char*, PLAY_POS_CALLBACK, void*)
{
    return 0;
}

ORVO_API int Orvo_PlaybackByTime(int, int, int64_t, int64_t, PLAY_POS_CALLBACK, REAL_DATA_CALLBACK, void*)
{
    return 0;
}

ORVO_API bool Orvo_PlaybackControl(int, int, int)
{
    return false;
}

ORVO_API bool Orvo_PausePlayback(int, int, int, bool)
{
    return false;
}

ORVO_API bool Orvo_StopPlayback(int, int, int)
{
    return false;
}

ORVO_API bool Orvo_StopDownLoad(int, int, int)
{
    return false;
}

ORVO_API bool Orvo_SeekPlayBack(int, int, int, int, int)
{
    return false;
}

ORVO_API bool Orvo_SearchDevice(SEARCH_DEVICE_INFO*, int*, int)
{
    return false;
}

ORVO_API void Orvo_SetMessageCallback(int kind, void* callback, void* user)
{
    halvex::GuardExportVoid([&] {
        GetDeviceManager()->SetMessageCallback(kind, callback, user);
    });
}

ORVO_API bool Orvo_SynDeviceTime(int)
{
    return false;
}

} // extern "C"
