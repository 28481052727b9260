// The frame of the exports that set one receiver in the message-callback
// holder (device messages, exceptions, push-mode registrations and sessions).
#pragma once

#include "../../module/messcallback/MessCallBack.h"
#include "ExportFrame.h"

// Runs `set` on the holder under the export guard. The holder exists while
// the SDK is initialised; a setter's 0 is success.
template <class Setter>
inline ZAN_BOOL ExportSetOnMessHolder(Setter&& set) noexcept
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        CMessCallBack* holder = GetMsgCallBackInstance();
        if (holder == nullptr)
            return ExportFail(ZAN_ERR_NOINIT, kExportFalse);
        return set(*holder) == 0 ? ExportSuccess<ZAN_BOOL>(1) : kExportFalse;
    });
}
