// Exports that set the receivers of push-mode devices: their registrations
// (logon and logout) and the sessions they open towards the client.
#include "MessCallBackExport.h"

ZAN_API ZAN_BOOL ZAN_SetRegisterMessCallBack(ZXR_REGISTER_MESS_CALLBACK fCallBack, void* pUser)
{
    // Like the other setters here, this needs the SDK initialised and the holder present, and the
    // holder's answer decides the result.
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetRegMessCallBack(fCallBack, pUser); });
}

ZAN_API ZAN_BOOL ZAN_SetPushPreviewCallBack(ZXR_PUSH_SESSION_CALLBACK fCallBack, void* pUser)
{
    // Preview and playback sessions share one callback type but go to different setters of the
    // holder, so each has its own receiver.
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetPushPreviewCallBack(fCallBack, pUser); });
}

ZAN_API ZAN_BOOL ZAN_SetPushPlayBackCallBack(ZXR_PUSH_SESSION_CALLBACK fCallBack, void* pUser)
{
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetPushPlaybackCallBack(fCallBack, pUser); });
}

ZAN_API ZAN_BOOL ZAN_SetPushVoiceCallBack(ZXR_PUSH_VOICE_CALLBACK fCallBack, void* pUser)
{
    // Voice sessions have a callback type of their own.
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetPushVoiceCallBack(fCallBack, pUser); });
}

ZAN_API ZAN_BOOL ZAN_SetPicViewCallBack(ZXR_PIC_VIEW_CALLBACK fCallBack, void* pUser)
{
    return ExportSetOnMessHolder([&](CMessCallBack& h) { return h.SetPictureViewCallBack(fCallBack, pUser); });
}
