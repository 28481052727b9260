// Exports that set the receivers of push-mode devices: their registrations
// (logon and logout) and the sessions they open towards the client.
#include "../../module/messcallback/MessCallBack.h"
#include "ExportFrame.h"

namespace {

CMessCallBack* Holder()
{
    if (ExportCheckInit() != 0)
        return nullptr;
    CMessCallBack* holder = GetMsgCallBackInstance();
    if (holder == nullptr)
        ExportSetError(ZAN_ERR_NOINIT);
    return holder;
}

ZAN_BOOL Done(int rc)
{
    return rc == 0 ? ExportSuccess<ZAN_BOOL>(1) : kExportFalse;
}

} // namespace

ZAN_API ZAN_BOOL ZAN_SetRegisterMessCallBack(ZXR_REGISTER_MESS_CALLBACK fCallBack, void* pUser)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetRegMessCallBack(fCallBack, pUser)) : kExportFalse;
    });
}

ZAN_API ZAN_BOOL ZAN_SetPushPreviewCallBack(ZXR_PUSH_SESSION_CALLBACK fCallBack, void* pUser)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetPushPreviewCallBack(fCallBack, pUser)) : kExportFalse;
    });
}

ZAN_API ZAN_BOOL ZAN_SetPushPlayBackCallBack(ZXR_PUSH_SESSION_CALLBACK fCallBack, void* pUser)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetPushPlaybackCallBack(fCallBack, pUser)) : kExportFalse;
    });
}

ZAN_API ZAN_BOOL ZAN_SetPushVoiceCallBack(ZXR_PUSH_VOICE_CALLBACK fCallBack, void* pUser)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetPushVoiceCallBack(fCallBack, pUser)) : kExportFalse;
    });
}

ZAN_API ZAN_BOOL ZAN_SetPicViewCallBack(ZXR_PIC_VIEW_CALLBACK fCallBack, void* pUser)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetPictureViewCallBack(fCallBack, pUser)) : kExportFalse;
    });
}
