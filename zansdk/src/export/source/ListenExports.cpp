// The listen and push servers: ZAN_StartListen / ZAN_StopListen for pushed
// alarm messages, ZAN_StartServer / ZAN_StopServer for devices that log on
// from behind a NAT.
#include "ExportFrame.h"
#include "log/Log.h"
#include "monitor/ListenEngine.h"

namespace {

// Shared by ZAN_StopListen and ZAN_StopServer, so either one stops any index of the listen engine.
// Fini runs only after a successful stop, paying back the Init of the start; a failed stop leaves
// the engine's use count as it was.
int32_t StopSession(int32_t index)
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    CListenEngine* engine = GetListenEngine();
    if (engine->StopListen(index) != 0)
        return kExportFalse;
    engine->Fini();
    return ExportSuccess<ZAN_BOOL>(1);
}

} // namespace

ZAN_API int32_t ZAN_StartListen(const char* sLocalIP, uint16_t wLocalPort, ZXR_LISTEN_CALLBACK fListenCallBack,
                                void* pUser)
{
    // These definitions are not weak, so they take the place of the pending ones at link time.
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        CListenEngine* engine = GetListenEngine();
        // Init is called on every start, and a failed start calls Fini at once. Each handle handed
        // out therefore owes one Fini from its stop.
        engine->Init();
        int index = -1;
        if (engine->StartListen(sLocalIP, wLocalPort, fListenCallBack, pUser, &index, 0) != 0) {
            engine->Fini();
            return kExportInvalid;
        }
        // A null address is logged as 0.0.0.0.
        SDK_LOG(LOG_LEVEL_INF, "Start listen at %s :%d!", sLocalIP != nullptr ? sLocalIP : "0.0.0.0", int(wLocalPort));
        return ExportSuccess<int32_t>(index);
    });
}

ZAN_API ZAN_BOOL ZAN_StopListen(int32_t lListenHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        return StopSession(lListenHandle);
    });
}

ZAN_API int32_t ZAN_StartServer(const char* sLocalIP, uint16_t wLocalPort, uint8_t byUdp)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        CListenEngine* engine = GetListenEngine();
        engine->Init();
        int index = -1;
        if (engine->StartServer(sLocalIP, wLocalPort, byUdp, &index, 1) != 0) {
            engine->Fini();
            return kExportInvalid;
        }
        GetGlobalCtrl()->GetLocalIP();
        SDK_LOG(LOG_LEVEL_INF, "StartServer at %s :%d!", sLocalIP != nullptr ? sLocalIP : "0.0.0.0", int(wLocalPort));
        // The engine's index is the handle to pass to ZAN_StopServer.
        return ExportSuccess<int32_t>(index);
    });
}

ZAN_API ZAN_BOOL ZAN_StopServer(int32_t lServerHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        return StopSession(lServerHandle);
    });
}
