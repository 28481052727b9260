/*
 * Process-wide wrapper of the RTSP client library. A counted CUnitLoader resolves the Corvak_
 * entries by their Entry index, runs Corvak_InitLib after the first load and Corvak_FiniLib before
 * the last unload. Session wrappers bind an entry, call it with the session first and pass the
 * answer through Result. Result turns a non-zero answer into -1 and stores the library's own
 * error, translated by MapRtspError, as the last error. Bind sets 26 whenever an entry is missing.
 */
#include "TransUnitMgr.h"

#include "LastError.h"
#include "lux_init.h"
#include "lux_thread.h"

namespace rivulet {

int MapRtspError(int code)
{
    // For example, 5 becomes 52 and 12 becomes 59.
    if (code >= 5 && code <= 12)
        return code + 47;
    if (code == 13)
        return 51;
    return code;
}

// The order must match the Entry enum exactly, because entries are looked up by index.
const char* const CTransUnitMgr::kNames[kEntryCount] = {
    "Corvak_InitLib", "Corvak_FiniLib", "Corvak_CreateSession", "Corvak_CreateSessionEx",
    "Corvak_DestroySession", "Corvak_SetUDPRetrans", "Corvak_Start", "Corvak_Stop", "Corvak_Pause",
    "Corvak_Resume", "Corvak_RandomPlay", "Corvak_ChangeRate", "Corvak_PrivateTrans",
    "Corvak_ResetDataCallBack", "Corvak_ResetDataCallBackEx", "Corvak_SetTCPPortRange",
    "Corvak_SetUDPPortRange", "Corvak_StartEx", "Corvak_PlayEx", "Corvak_PauseEx", "Corvak_ResumeEx",
    "Corvak_RandomPlayEx", "Corvak_ChangeRateEx", "Corvak_GetLastError"};

CTransUnitMgr::CTransUnitMgr() : m_loader(kNames, kEntryCount) {}

CTransUnitMgr& GetTransUnitMgr()
{
    static CTransUnitMgr mgr;
    return mgr;
}

int CTransUnitMgr::LoadTransUnitLib(const std::string& path)
{
    if (!m_loader.IsLoaded())
        LUX_OutputDebugString("Weirlink path:%s\n", path.c_str());
    bool initMissing = false;
    // Runs only on the first load, after the entries are resolved. Returning false undoes the
    // load, so a library without Corvak_InitLib fails to load. A failing init keeps the library
    // loaded and only sets 50.
    const auto result = m_loader.Load(path, [&] {
        auto init = reinterpret_cast<int (*)()>(m_loader.Entry(kInitLib));
        if (!init) {
            initMissing = true;
            return false;
        }
        if (init() != 0)
            SetLastError(50);
        return true;
    });
    switch (result) {
    case CUnitLoader::kAlreadyLoaded:
        LUX_OutputDebugString("CTransUnitMgr::LoadTransUnitLib dll(Weirlink.dll) Already Load, m_iInitCount = %d",
                              m_loader.Count());
        return 0;
    case CUnitLoader::kLoaded:
        LUX_OutputDebugString("CTransUnitMgr::LoadTransUnitLib Load Succ, m_iInitCount = %d", m_loader.Count());
        return 0;
    default:
        // initMissing separates a load undone for lack of Corvak_InitLib (26) from a failed open
        // (1).
        if (initMissing) {
            SetLastError(26);
        } else {
            LUX_OutputDebugString("Load Weirlink failed[syserr: %s]", m_loader.LastLoadError().c_str());
            SetLastError(1);
        }
        return -1;
    }
}

int CTransUnitMgr::UnloadTransUnitLib()
{
    // Runs only when the last unload frees the library, while the entries are still resolved.
    const int before = m_loader.Unload([this] {
        FiniLib();
        // Lets the library's own threads leave before it goes.
        LUX_Sleep(100);
    });
    if (before == 0)
        LUX_OutputDebugString("CTransUnitMgr::UnloadTransUnitLib Not Load, m_iInitCount = %d", 0);
    else
        LUX_OutputDebugString("CTransUnitMgr::UnloadTransUnitLib, m_iInitCount = %d", before - 1);
    return 0;
}

void* CTransUnitMgr::Bind(Entry e)
{
    void* fn = m_loader.Entry(e);
    if (!fn)
        SetLastError(26);
    return fn;
}

int CTransUnitMgr::Result(int answer, int session)
{
    // 0 is success. Any other answer asks the library for that session's error: code 7, for
    // example, is stored as 54.
    if (answer == 0)
        return 0;
    auto errFn = reinterpret_cast<int (*)(int)>(m_loader.Entry(kGetLastError));
    SetLastError(errFn ? MapRtspError(errFn(session)) : 26);
    return -1;
}

int CTransUnitMgr::FiniLib()
{
    // Checks the loaded state here because Bind alone cannot tell an unloaded library from a
    // missing entry.
    if (!m_loader.IsLoaded()) {
        LUX_OutputDebugString("CTransUnitMgr::FiniLib dll(Weirlink.dll) Not Load");
        SetLastError(26);
        return -1;
    }
    auto fn = reinterpret_cast<int (*)()>(Bind(kFiniLib));
    return fn ? Result(fn(), -1) : -1;
}

int CTransUnitMgr::CreateSessionEx(CorvakMsgCallBack message, CorvakDataCallBack data, void* reserved)
{
    auto fn = reinterpret_cast<int (*)(CorvakMsgCallBack, CorvakDataCallBack, void*)>(Bind(kCreateSessionEx));
    if (!fn)
        return -1;
    const int id = fn(message, data, reserved);
    // The library answers a new session id, or -1 on failure. Result(-1, -1) stores the library's
    // error with no session to ask about.
    if (id == -1) {
        Result(-1, -1);
        return -1;
    }
    return id;
}

// Calls a session entry of the library with the wrapper's own argument
// types; its answer goes through Result.
template <class... Args>
int CTransUnitMgr::CallSession(Entry e, int session, Args... args)
{
    // The entry's signature is built from the argument types deduced at each call, so every
    // wrapper's parameter types must match the library's, e.g. float for the speed.
    auto fn = reinterpret_cast<int (*)(int, Args...)>(Bind(e));
    return fn ? Result(fn(session, args...), session) : -1;
}

int CTransUnitMgr::DestroySession(int session) { return CallSession(kDestroySession, session); }

int CTransUnitMgr::Stop(int session) { return CallSession(kStop, session); }

int CTransUnitMgr::StartEx(int session, const char* url, const char* userAgent, int transport,
                           const char* sessionText)
{
    return CallSession(kStartEx, session, url, userAgent, transport, sessionText);
}

int CTransUnitMgr::PlayEx(int session, const char* rangeStart, const char* rangeEnd, float speed, int flag)
{
    return CallSession(kPlayEx, session, rangeStart, rangeEnd, speed, flag);
}

int CTransUnitMgr::PauseEx(int session) { return CallSession(kPauseEx, session); }

int CTransUnitMgr::ResumeEx(int session) { return CallSession(kResumeEx, session); }

int CTransUnitMgr::RandomPlayEx(int session, const char* rangeStart, const char* rangeEnd)
{
    return CallSession(kRandomPlayEx, session, rangeStart, rangeEnd);
}

int CTransUnitMgr::ChangeRateEx(int session, float speed) { return CallSession(kChangeRateEx, session, speed); }

int CTransUnitMgr::GetLastError(int session)
{
    auto fn = reinterpret_cast<int (*)(int)>(Bind(kGetLastError));
    // Returns the library's raw code, not mapped by MapRtspError.
    return fn ? fn(session) : -1;
}

}  // namespace rivulet
