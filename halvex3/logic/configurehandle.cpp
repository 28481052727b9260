#include "logic/configurehandle.h"

#include "data/datamanage.h"
#include "logic/busmsg.h"
#include "logic/mainwindowops.h"
#include "logic/realplayhandle.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<CConfigureHandle*> g_instance{nullptr};
std::mutex g_instanceLock;

void Post(CMD_MSG* m)
{
    if (CMainWindowOps* ops = CMainWindowOps::Instance())
        ops->PostCommand(m);
}

} // namespace

CConfigureHandle* CConfigureHandle::GetInstance()
{
    std::lock_guard lock(g_instanceLock);
    if (!g_instance.load())
        g_instance.store(new CConfigureHandle);
    return g_instance.load();
}

void CConfigureHandle::ReleaseInstance()
{
    std::lock_guard lock(g_instanceLock);
    delete g_instance.exchange(nullptr);
}

void CConfigureHandle::RefreshChannelName(int32_t devId)
{
    CMD_MSG m = MakeCmdMsg(REQ_CFG_READ_CHANNEL_NAMES, MSG_REQUEST);
    m.nPayload[6] = devId;
    Post(&m);
}

void CConfigureHandle::GetScreenDivision(int32_t decoderId)
{
    CMD_MSG m = MakeCmdMsg(REQ_CFG_GET_SCREEN_DIVISION, MSG_REQUEST);
    m.nPayload[6] = decoderId;
    Post(&m);
}

void CConfigureHandle::LinkWall(int32_t sourceDevId, int sourceChannel, int32_t decoderId, int decoderChannel)
{
    CMD_MSG m = MakeCmdMsg(REQ_CFG_DECODER_OUTPUT, MSG_REQUEST);
    m.nPayload[6] = decoderId;
    m.nPayload[7] = decoderChannel;
    m.nPayload[8] = sourceDevId;
    m.nPayload[9] = sourceChannel;
    Post(&m);
}

void CConfigureHandle::SetScreenDivision(int32_t decoderId, int kind, int window)
{
    CMD_MSG m = MakeCmdMsg(REQ_CFG_SET_SCREEN_DIVISION, MSG_REQUEST);
    m.nPayload[0] = kind;
    m.nPayload[1] = window;
    m.nPayload[6] = decoderId;
    Post(&m);
}

void CConfigureHandle::LoginDevice(int32_t devId)
{
    CRealPlayHandle::GetInstance()->LoginDevice(devId);
}

void CConfigureHandle::OnDeviceLogined(int32_t devId)
{
    GetScreenDivision(devId);
    emit sig_deviceLogined(long(devId));
}

int CConfigureHandle::OnReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    switch (request.nCmdCode) {
    case REQ_CFG_READ_CHANNEL_NAMES:
        if (reply.nResult == 0)
            emit sig_RefreshChannelName(long(request.nPayload[6]));
        break;
    case REQ_CFG_GET_DECODER_TOUR:
        emit updateDigiChTourCfg(reply.nResult == 1);
        break;
    case REQ_CFG_SET_DECODER_TOUR:
        emit digiChTourSeted(reply.nResult == 1);
        break;
    case REQ_CFG_DECODER_OUTPUT:
    case REQ_CFG_GET_SCREEN_DIVISION: {
        // Stored whatever the result: 4 for a split screen, 1 otherwise.
        const int32_t decoder = reply.nPayload[6];
        CDataManage::GetInstance()->SetDecoderScreenDiv(decoder, reply.nPayload[1] != 0 ? 4 : 1);
        emit refreshDecodeScreenDiv(ulong(uint32_t(decoder)));
        break;
    }
    default:
        break;
    }
    return 0;
}
