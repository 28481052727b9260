// Fake RTSP client: entries answer 0 (success) unless scripted;
// Corvak_CreateSessionEx hands out the scripted "session" (0 by default);
// Corvak_GetLastError answers the scripted library error.
//
// The callbacks given to Corvak_CreateSessionEx are kept: a test fires
// messages and data through Fake_Message / Fake_Data. When "describe" is
// scripted non-zero, Corvak_StartEx answers with a describe message whose
// record holds the scripted header text at offset 8 (Fake_SetDescribeText).
#include <cstring>

#include "fake_common.h"

namespace {

using MsgFn = int (*)(int, unsigned int, void*, int, int, int);
using DataFn = int (*)(int, int, int, void*, int);
MsgFn g_message = nullptr;
DataFn g_data = nullptr;
char g_describe[96] = "";
std::string g_lastUrl;
std::string g_lastAgent;
std::string g_lastRange;

}  // namespace

FAKE_API void Fake_SetDescribeText(const char* text)
{
    std::memset(g_describe, 0, sizeof g_describe);
    std::strncpy(g_describe + 8, text, sizeof g_describe - 9);
}

FAKE_API int Fake_Message(int session, unsigned int type, void* data)
{
    return g_message ? g_message(session, type, data, 0, 0, 0) : -999;
}

FAKE_API int Fake_Data(int session, void* data, int length)
{
    return g_data ? g_data(session, 0, 0, data, length) : -999;
}

// "url", "agent" or "range" (start and end of the last PlayEx/RandomPlayEx,
// joined by '|'); valid until the next call.
FAKE_API const char* Fake_LastText(const char* which)
{
    std::lock_guard<std::mutex> lock(State().lock);
    if (std::strcmp(which, "url") == 0)
        return g_lastUrl.c_str();
    if (std::strcmp(which, "agent") == 0)
        return g_lastAgent.c_str();
    return g_lastRange.c_str();
}

static void KeepRange(const char* start, const char* end)
{
    std::lock_guard<std::mutex> lock(State().lock);
    g_lastRange = std::string(start ? start : "(null)") + "|" + (end ? end : "(null)");
}

#define ENTRY(name, params, ...)                         \
    FAKE_API int name params                             \
    {                                                    \
        Record(#name, {__VA_ARGS__});                    \
        return static_cast<int>(Answer(#name, 0));       \
    }

ENTRY(Corvak_InitLib, ())
ENTRY(Corvak_FiniLib, ())
ENTRY(Corvak_CreateSession, ())
ENTRY(Corvak_DestroySession, (int session), session)
ENTRY(Corvak_SetUDPRetrans, ())
ENTRY(Corvak_Start, ())
ENTRY(Corvak_Stop, (int session), session)
ENTRY(Corvak_Pause, ())
ENTRY(Corvak_Resume, ())
ENTRY(Corvak_RandomPlay, ())
ENTRY(Corvak_ChangeRate, ())
ENTRY(Corvak_PrivateTrans, ())
ENTRY(Corvak_ResetDataCallBack, ())
ENTRY(Corvak_ResetDataCallBackEx, ())
ENTRY(Corvak_SetTCPPortRange, ())
ENTRY(Corvak_SetUDPPortRange, ())
FAKE_API int Corvak_StartEx(int session, const char* url, const char* agent, int transport, const char*)
{
    Record("Corvak_StartEx", {session, transport});
    {
        std::lock_guard<std::mutex> lock(State().lock);
        g_lastUrl = url ? url : "";
        g_lastAgent = agent ? agent : "";
    }
    const int answer = static_cast<int>(Answer("Corvak_StartEx", 0));
    if (answer == 0 && Answer("describe", 0) != 0 && g_message)
        g_message(session, 1, g_describe, 1, 0, 0);
    return answer;
}

FAKE_API int Corvak_PlayEx(int session, const char* start, const char* end, float speed, int flag)
{
    Record("Corvak_PlayEx", {session, static_cast<long>(speed * 100), flag});
    KeepRange(start, end);
    return static_cast<int>(Answer("Corvak_PlayEx", 0));
}
ENTRY(Corvak_PauseEx, (int session), session)
ENTRY(Corvak_ResumeEx, (int session), session)
FAKE_API int Corvak_RandomPlayEx(int session, const char* start, const char* end)
{
    Record("Corvak_RandomPlayEx", {session});
    KeepRange(start, end);
    return static_cast<int>(Answer("Corvak_RandomPlayEx", 0));
}
ENTRY(Corvak_ChangeRateEx, (int session, float speed), session, static_cast<long>(speed * 100))
ENTRY(Corvak_GetLastError, (int session), session)

FAKE_API int Corvak_CreateSessionEx(void* message, void* data, void*)
{
    Record("Corvak_CreateSessionEx");
    g_message = reinterpret_cast<MsgFn>(message);
    g_data = reinterpret_cast<DataFn>(data);
    return static_cast<int>(Answer("session", 0));
}
