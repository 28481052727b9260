// The entries of the device library, bound by name from libQuorlib.so in the
// plug-in's own folder. An entry that is missing stays null and every call
// that needs it fails.
#pragma once

#include <quorlib.h>

#define KELSDK_QUOR_ENTRIES(X)                                                   \
    X(Quor_Init) \
    X(Quor_Cleanup) \
    X(Quor_SetConnectTime) \
    X(Quor_Login) \
    X(Quor_Logout) \
    X(Quor_SetAlarmCallback) \
    X(Quor_SubscribeAlarms) \
    X(Quor_UnsubscribeAlarms) \
    X(Quor_GetConfig) \
    X(Quor_SetConfig) \
    X(Quor_StartLive) \
    X(Quor_StopLive) \
    X(Quor_SetLiveDataCallback) \
    X(Quor_ClearLiveDataCallback) \
    X(Quor_QueryFiles) \
    X(Quor_PlayBack) \
    X(Quor_StopPlayBack) \
    X(Quor_PlayBackControl) \
    X(Quor_Download) \
    X(Quor_StopDownload) \
    X(Quor_PtzControl) \
    X(Quor_SearchDevices) \
    X(Quor_StartTalk) \
    X(Quor_SendTalk) \
    X(Quor_StopTalk) 
struct QuorApi {
#define KELSDK_QUOR_FIELD(name) decltype(&::name) name = nullptr;
    KELSDK_QUOR_ENTRIES(KELSDK_QUOR_FIELD)
#undef KELSDK_QUOR_FIELD
    void* library = nullptr;

    // Opens libQuorlib.so beside the plug-in and binds every entry. The
    // library is opened once per process and stays mapped: a manager that
    // goes while a newer one (or a late callback) still runs in the library
    // must not unload it under them. Unload forgets the entries only.
    void Load();
    void Unload();
};
