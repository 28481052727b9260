// Exports that set the receivers of device messages and exceptions in the
// message-callback holder.
#include "../../module/messcallback/MessCallBack.h"
#include "ExportFrame.h"

namespace {

// The holder exists while the SDK is initialised.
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

ZAN_API ZAN_BOOL ZAN_SetDVRMessage(uint32_t nMessage, void* hWnd)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetDVRMessage(nMessage, hWnd)) : kExportFalse;
    });
}

ZAN_API ZAN_BOOL ZAN_SetExceptionCallBack(uint32_t nMessage, void* hWnd, ZXR_EXCEPTION_CALLBACK fExceptionCallBack,
                                          void* pUser)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetExceptionCallBack(nMessage, hWnd, fExceptionCallBack, pUser)) : kExportFalse;
    });
}

ZAN_API ZAN_BOOL ZAN_SetDVRMessCallBack(ZXR_MESS_CALLBACK fMessCallBack)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetMessCallBack(fMessCallBack)) : kExportFalse;
    });
}

ZAN_API ZAN_BOOL ZAN_SetDVRMessCallBack_UID(ZXR_MESS_CALLBACK_UID fMessCallBack)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetMessCallBackUID(fMessCallBack)) : kExportFalse;
    });
}

ZAN_API ZAN_BOOL ZAN_SetDVRMessCallBack_Port(ZXR_MESS_CALLBACK_PORT fMessCallBack)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetMessCallBackPort(fMessCallBack)) : kExportFalse;
    });
}

ZAN_API ZAN_BOOL ZAN_SetDVRMessageCallBack(ZXR_MESSAGE_CALLBACK fMessageCallBack, void* pUser)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetMessageCallBack(fMessageCallBack, pUser)) : kExportFalse;
    });
}

ZAN_API ZAN_BOOL ZAN_SetAlarmSetupResponseCallBack(ZXR_ALARM_SETUP_RESPONSE_CALLBACK fCallBack, void* pUser)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        CMessCallBack* h = Holder();
        return h ? Done(h->SetAlarmSetupResponseCallBack(fCallBack, pUser)) : kExportFalse;
    });
}
