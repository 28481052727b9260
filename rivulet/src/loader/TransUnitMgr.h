// The RTSP client library, loaded at Ondrel_InitLib, and the wrappers of the
// entries the stream glue calls. A failing entry leaves the library's own
// error, mapped by MapRtspError, in the last error.
#pragma once

#include <string>

#include "UnitLoader.h"

namespace rivulet {

using CorvakMsgCallBack = int (*)(int session, unsigned int event, void* data, int value1, int value2, int value3);
using CorvakDataCallBack = int (*)(int session, int value1, int value2, void* data, int length);

// RTSP library code -> last error: 0 -> 0, 5..12 -> 52..59, 13 -> 51, any
// other code unchanged.
int MapRtspError(int code);

class CTransUnitMgr {
public:
    enum Entry {
        kInitLib, kFiniLib, kCreateSession, kCreateSessionEx, kDestroySession, kSetUDPRetrans, kStart, kStop,
        kPause, kResume, kRandomPlay, kChangeRate, kPrivateTrans, kResetDataCallBack, kResetDataCallBackEx,
        kSetTCPPortRange, kSetUDPPortRange, kStartEx, kPlayEx, kPauseEx, kResumeEx, kRandomPlayEx,
        kChangeRateEx, kGetLastError, kEntryCount
    };
    static const char* const kNames[kEntryCount];

    CTransUnitMgr();
    // 0, or -1 with last error 1 (26 without Corvak_InitLib). A non-zero
    // answer of Corvak_InitLib sets 50 and the load still succeeds.
    int LoadTransUnitLib(const std::string& path);
    int UnloadTransUnitLib();
    int LoadCount() { return m_loader.Count(); }
    bool IsLoaded() const { return m_loader.IsLoaded(); }
    bool HasEntry(Entry e) const { return m_loader.Entry(e) != nullptr; }

    int FiniLib();
    int CreateSessionEx(CorvakMsgCallBack message, CorvakDataCallBack data, void* reserved);
    int DestroySession(int session);
    int Stop(int session);
    int StartEx(int session, const char* url, const char* userAgent, int transport, const char* sessionText);
    int PlayEx(int session, const char* rangeStart, const char* rangeEnd, float speed, int flag);
    int PauseEx(int session);
    int ResumeEx(int session);
    int RandomPlayEx(int session, const char* rangeStart, const char* rangeEnd);
    int ChangeRateEx(int session, float speed);
    int GetLastError(int session);

private:
    // The entry, or null with last error 26.
    void* Bind(Entry e);
    // 0 for success; else the mapped library error and -1.
    int Result(int answer, int session);
    template <class... Args>
    int CallSession(Entry e, int session, Args... args);

    CUnitLoader m_loader;
};

CTransUnitMgr& GetTransUnitMgr();

}  // namespace rivulet
