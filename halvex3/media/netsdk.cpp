/*
 * Forwards each CNetSDK method to the same-named Orvo_* export of the plug-in library, resolved by
 * Bind through dlsym on the stored module handle. Methods that return a handle or count pass the
 * export's result through Printed, which logs it and hands it back unchanged; StopRealPlay first
 * folds its result to 1 or 0. A few methods adapt arguments. Times are widened to 64 bits and the
 * talk format is cast to its record type. The real-play reserved value is passed as intptr_t, and
 * trailing arguments the exports lack are dropped.
 */
#include "media/netsdk.h"


#include <QLoggingCategory>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

// The export is looked up anew on every call: a plug-in may lack any function,
// and nothing is cached that could outlive the library.
template <typename Fn>
Fn CNetSDK::Bind(const char* name) const
{
    // dlsym with a null handle would search the program's global symbols on glibc, where
    // RTLD_DEFAULT is null. Without this check, a missing library could bind an unrelated export.
    if (!m_module)
        return nullptr;
    // dlsym gives null for an absent symbol, which each caller turns into its failure value.
    return reinterpret_cast<Fn>(dlsym(m_module, name));
}

namespace {

// The results of plug-in calls are debug lines: shown only when
// QT_LOGGING_RULES switches "halvex.plugin.debug" on.
Q_LOGGING_CATEGORY(lcPlugin, "halvex.plugin", QtWarningMsg)

int Printed(const char* name, int result)
{
    // Returning the result lets Printed wrap a call's return expression without changing it.
    qCDebug(lcPlugin, "%s %d", name, result);
    return result;
}

} // namespace

CNetSDK::CNetSDK(int fac, void* module) : m_module(module), m_fac(fac)
{
    // Runs after both members are set, since Bind reads m_module.
    InitSDK(fac);
}

bool CNetSDK::InitSDK(int fac)
{
    auto fn = Bind<PFN_Orvo_InitSDK>("Orvo_InitSDK");
    return fn ? fn(fac) : false;
}

void CNetSDK::UnInitSDK()
{
    if (auto fn = Bind<PFN_Orvo_UnInitSDK>("Orvo_UnInitSDK"))
        fn();
}

int CNetSDK::LoginDevice(const char* address, int port, const char* user, const char* password,
                         LOGIN_DEVICE_INFO* info, int reserved)
{
    auto fn = Bind<PFN_Orvo_LoginDevice>("Orvo_LoginDevice");
    if (!fn)
        return 0;
    // The address, credentials and info record reach the plug-in as given; the handle is logged
    // before it is returned.
    return Printed("Orvo_LoginDevice", fn(address, port, user, password, info, reserved));
}

void CNetSDK::Logout(int login)
{
    if (auto fn = Bind<PFN_Orvo_Logout>("Orvo_Logout"))
        fn(login);
}

int CNetSDK::StartRealPlay(int login, int channel, int streamType, int reserved, REAL_DATA_CALLBACK callback,
                           void* user)
{
    auto fn = Bind<PFN_Orvo_StartRealPlay>("Orvo_StartRealPlay");
    if (!fn)
        return 0;
    // The reserved int is widened to intptr_t before it is passed.
    return Printed("Orvo_StartRealPlay", fn(login, channel, streamType, intptr_t(reserved), callback, user));
}

int CNetSDK::StopRealPlay(int realHandle, int login, int channel)
{
    auto fn = Bind<PFN_Orvo_StopRealPlay>("Orvo_StopRealPlay");
    if (!fn)
        return 0;
    // Any nonzero result of the export is logged and returned as 1, and zero as 0.
    return Printed("Orvo_StopRealPlay", fn(realHandle, login, channel) ? 1 : 0);
}

int CNetSDK::StartTalk(int login, void* format, TALK_DATA_CALLBACK callback, void* user)
{
    auto fn = Bind<PFN_Orvo_StartTalk>("Orvo_StartTalk");
    if (!fn)
        return 0;
    // The untyped format is handed over as a TALK_FORMAT_ENTRY pointer, so it must point at one.
    return Printed("Orvo_StartTalk", fn(login, static_cast<TALK_FORMAT_ENTRY*>(format), callback, user));
}

bool CNetSDK::StopTalk(int talkHandle, int reserved)
{
    auto fn = Bind<PFN_Orvo_StopTalk>("Orvo_StopTalk");
    return fn ? fn(talkHandle, reserved) : false;
}

int CNetSDK::SendTalkData(int talkHandle, char* data, int length)
{
    auto fn = Bind<PFN_Orvo_SendTalkData>("Orvo_SendTalkData");
    if (!fn)
        return 0;
    return Printed("Orvo_SendTalkData", fn(talkHandle, data, length));
}

bool CNetSDK::GetDevConfig(int login, int configType, int channel, void* buffer, int timeoutMs, int selector,
                           bool raw)
{
    auto fn = Bind<PFN_Orvo_GetDevConfig>("Orvo_GetDevConfig");
    // Unlike the calls that return a handle, the bool exports are not logged.
    return fn ? fn(login, configType, channel, buffer, timeoutMs, selector, raw) : false;
}

bool CNetSDK::SetDevConfig(int login, int configType, int channel, void* buffer, int selector, bool raw)
{
    auto fn = Bind<PFN_Orvo_SetDevConfig>("Orvo_SetDevConfig");
    return fn ? fn(login, configType, channel, buffer, selector, raw) : false;
}

bool CNetSDK::MakeKeyFrame(int login, int channel, int stream)
{
    auto fn = Bind<PFN_Orvo_MakeKeyFrame>("Orvo_MakeKeyFrame");
    return fn ? fn(login, channel, stream) : false;
}

bool CNetSDK::SendPtzCtrl(int login, int channel, int ptzCommand, PTZ_CTRL_PARAM* param, void* extra, int mode,
                          bool flag)
{
    auto fn = Bind<PFN_Orvo_SendPtzCtrl>("Orvo_SendPtzCtrl");
    return fn ? fn(login, channel, ptzCommand, param, extra, mode, flag) : false;
}

int CNetSDK::QueryRecrodFile(RECORD_QUERY_PARAM* query, RECORD_QUERY_CALLBACK callback, void* user)
{
    auto fn = Bind<PFN_Orvo_QueryRecrodFile>("Orvo_QueryRecrodFile");
    if (!fn)
        return 0;
    return Printed("Orvo_QueryRecrodFile", fn(query, callback, user));
}

int CNetSDK::PlaybackByRecordFile(int login, int channel, RECORD_FILE_INFO* item, PLAY_POS_CALLBACK posCallback,
                                  REAL_DATA_CALLBACK dataCallback, void* user)
{
    auto fn = Bind<PFN_Orvo_PlaybackByRecordFile>("Orvo_PlaybackByRecordFile");
    if (!fn)
        return 0;
    return Printed("Orvo_PlaybackByRecordFile", fn(login, channel, item, posCallback, dataCallback, user));
}

int CNetSDK::DownLoadByRecordFile(int login, int channel, RECORD_FILE_INFO* item, const char* localPath,
                                  PLAY_POS_CALLBACK posCallback, void* user)
{
    auto fn = Bind<PFN_Orvo_DownLoadByRecordFile>("Orvo_DownLoadByRecordFile");
    if (!fn)
        return 0;
    return Printed("Orvo_DownLoadByRecordFile", fn(login, channel, item, localPath, posCallback, user));
}

// The plug-ins take the times as 64-bit time_t; the program keeps them as int.
// The trailing argument the program passes has no counterpart in the export.
int CNetSDK::PlaybackByTime(int login, int channel, int start, int end, PLAY_POS_CALLBACK posCallback,
                            REAL_DATA_CALLBACK dataCallback, void* user, int reserved)
{
    auto fn = Bind<PFN_Orvo_PlaybackByTime>("Orvo_PlaybackByTime");
    if (!fn)
        return 0;
    // Widening keeps the value: start 86400 reaches the export as 64-bit 86400, and a negative int
    // stays negative.
    return Printed("Orvo_PlaybackByTime",
                   fn(login, channel, int64_t(start), int64_t(end), posCallback, dataCallback, user));
}

// The export takes (handle, direction, value); the program's two trailing
// zeros are not passed on.
bool CNetSDK::PlaybackControl(int playHandle, int direction, int value, int reserved1, int reserved2)
{
    auto fn = Bind<PFN_Orvo_PlaybackControl>("Orvo_PlaybackControl");
    return fn ? fn(playHandle, direction, value) : false;
}

bool CNetSDK::PausePlayback(int playHandle, int reserved1, int reserved2, bool pause)
{
    auto fn = Bind<PFN_Orvo_PausePlayback>("Orvo_PausePlayback");
    // Unlike in PlaybackControl, both reserved words here do reach the export.
    return fn ? fn(playHandle, reserved1, reserved2, pause) : false;
}

bool CNetSDK::StopPlayback(int playHandle, int reserved1, int reserved2)
{
    auto fn = Bind<PFN_Orvo_StopPlayback>("Orvo_StopPlayback");
    return fn ? fn(playHandle, reserved1, reserved2) : false;
}

bool CNetSDK::StopDownLoad(int downloadHandle, int reserved1, int reserved2)
{
    auto fn = Bind<PFN_Orvo_StopDownLoad>("Orvo_StopDownLoad");
    return fn ? fn(downloadHandle, reserved1, reserved2) : false;
}

bool CNetSDK::SeekPlayBack(int playHandle, int position1, int position2, int reserved1, int reserved2)
{
    auto fn = Bind<PFN_Orvo_SeekPlayBack>("Orvo_SeekPlayBack");
    return fn ? fn(playHandle, position1, position2, reserved1, reserved2) : false;
}

bool CNetSDK::SearchDevice(SEARCH_DEVICE_INFO* items, int* count, int timeoutMs)
{
    auto fn = Bind<PFN_Orvo_SearchDevice>("Orvo_SearchDevice");
    return fn ? fn(items, count, timeoutMs) : false;
}

void CNetSDK::SetMessageCallback(int kind, void* callback, void* user)
{
    // Like the other void methods, nothing tells the caller whether the export was found.
    if (auto fn = Bind<PFN_Orvo_SetMessageCallback>("Orvo_SetMessageCallback"))
        fn(kind, callback, user);
}

void CNetSDK::SynDeviceTime(int login)
{
    // Nothing reports whether the device accepted the time.
    if (auto fn = Bind<PFN_Orvo_SynDeviceTime>("Orvo_SynDeviceTime"))
        fn(login);
}
