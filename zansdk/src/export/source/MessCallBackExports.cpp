// Exports that set the receivers of device messages and exceptions in the
// message-callback holder.
#include "MessCallBackExport.h"

ZAN_API ZAN_BOOL ZAN_SetDVRMessage(uint32_t nMessage, void* hWnd)
{
    // Each setter here runs through ExportSetOnMessHolder, so each needs the SDK initialised and
    // fails with ZAN_ERR_NOINIT if no holder exists. A 0 from the setter means success.
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetDVRMessage(nMessage, hWnd); });
}

ZAN_API ZAN_BOOL ZAN_SetExceptionCallBack(uint32_t nMessage, void* hWnd, ZXR_EXCEPTION_CALLBACK fExceptionCallBack,
                                          void* pUser)
{
    // The message number and window are handed to the holder along with the exception callback and
    // its user pointer.
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetExceptionCallBack(nMessage, hWnd, fExceptionCallBack, pUser); });
}

ZAN_API ZAN_BOOL ZAN_SetDVRMessCallBack(ZXR_MESS_CALLBACK fMessCallBack)
{
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetMessCallBack(fMessCallBack); });
}

ZAN_API ZAN_BOOL ZAN_SetDVRMessCallBack_UID(ZXR_MESS_CALLBACK_UID fMessCallBack)
{
    // The _UID and _Port variants differ from the plain one only in the callback type they hand to
    // the holder.
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetMessCallBackUID(fMessCallBack); });
}

ZAN_API ZAN_BOOL ZAN_SetDVRMessCallBack_Port(ZXR_MESS_CALLBACK_PORT fMessCallBack)
{
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetMessCallBackPort(fMessCallBack); });
}

ZAN_API ZAN_BOOL ZAN_SetDVRMessageCallBack(ZXR_MESSAGE_CALLBACK fMessageCallBack, void* pUser)
{
    // This variant carries a user pointer, unlike the three before it.
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetMessageCallBack(fMessageCallBack, pUser); });
}

ZAN_API ZAN_BOOL ZAN_SetAlarmSetupResponseCallBack(ZXR_ALARM_SETUP_RESPONSE_CALLBACK fCallBack, void* pUser)
{
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetAlarmSetupResponseCallBack(fCallBack, pUser); });
}
