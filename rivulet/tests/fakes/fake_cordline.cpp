// Fake RTSP client: entries answer 0 (success) unless scripted;
// Corvak_CreateSessionEx hands out the scripted "session" (0 by default);
// Corvak_GetLastError answers the scripted library error.
#include "fake_common.h"

#define ENTRY(name, params, ...)                         \
    FAKE_API int name params                             \
    {                                                    \
        Record(#name, {__VA_ARGS__});                    \
        return static_cast<int>(Answer(#name, 0));       \
    }

#ifndef FAKE_NO_INIT
ENTRY(Corvak_InitLib, ())
#endif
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
ENTRY(Corvak_StartEx, (int session, const char*, const char*, int transport, const char*), session, transport)
ENTRY(Corvak_PlayEx, (int session, const char*, const char*, float speed, int flag), session,
      static_cast<long>(speed * 100), flag)
#ifndef FAKE_PARTIAL
ENTRY(Corvak_PauseEx, (int session), session)
#endif
ENTRY(Corvak_ResumeEx, (int session), session)
ENTRY(Corvak_RandomPlayEx, (int session, const char*, const char*), session)
ENTRY(Corvak_ChangeRateEx, (int session, float speed), session, static_cast<long>(speed * 100))
ENTRY(Corvak_GetLastError, (int session), session)

FAKE_API int Corvak_CreateSessionEx(void*, void*, void*)
{
    Record("Corvak_CreateSessionEx");
    return static_cast<int>(Answer("session", 0));
}
