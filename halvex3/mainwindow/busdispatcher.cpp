#include "mainwindow/busdispatcher.h"

#include "data/datamanage.h"
#include "logic/alarmhandle.h"
#include "logic/configurehandle.h"
#include "logic/logicmdl.h"
#include "logic/mainwindowops.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "media/decodechannel.h"
#include "media/decodechannelmanager.h"
#include "base/language.h"

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Decode ports from this number on belong to the playback dialog's windows.
constexpr int kPlaybackPortBase = 64;

bool InRange(int code, int low, int high)
{
    return code >= low && code <= high;
}

} // namespace

DISPATCH_RECEIVERS ControllerReceivers()
{
    DISPATCH_RECEIVERS r;
    r.realPlayReply = [](const CMD_MSG& q, const CMD_MSG& a) { CRealPlayHandle::GetInstance()->OnReply(q, a); };
    r.realPlayNotify = [](const CMD_MSG& m) { CRealPlayHandle::GetInstance()->OnNotify(m); };
    r.configureReply = [](const CMD_MSG& q, const CMD_MSG& a) { CConfigureHandle::GetInstance()->OnReply(q, a); };
    return r;
}

CBusDispatcher::CBusDispatcher(CMainWindowOps* ops, DISPATCH_RECEIVERS receivers)
    : m_ops(ops), m_receivers([&receivers] {
        if (!receivers.alarmPost)
            receivers.alarmPost = [](const CMD_MSG& msg) { CAlarmHandle::GetInstance()->PostAlarm(msg); };
        return std::move(receivers);
    }())
{
}

CBusDispatcher::~CBusDispatcher()
{
    StopDispatcher();
}

int CBusDispatcher::PostCommand(CMD_MSG* msg)
{
    if (!msg)
        return -1;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    if (!registry)
        return -1;  // nothing is kept, nothing will answer
    const bool request = msg->nMsgKind == MSG_REQUEST;
    bool refused = request && registry->AddPendingRequest(msg) != 0;
    if (!refused) {
        CLogicMdl* logic = registry->ExistingLogicMdl();
        // A kept request without a logic module is answered when it expires.
        if ((!logic && request) || (logic && logic->PostFromGui(msg) == 0))
            return 0;
        // A notification has no answer to carry its failure, whether the
        // bus refused it or there is no bus to take it: its caller learns
        // of it from the result.
        if (!request)
            return -1;
        refused = true;
    }
    if (refused) {
        // Refused by the full table of kept requests or by the bus's full
        // queue: the request is answered as failed through the usual path,
        // so its waiter learns of it instead of waiting for ever.
        CMD_MSG reply = *msg;
        reply.nMsgKind = MSG_REPLY;
        reply.nResult = -1;
        // Should the inbox refuse it as well, a kept copy stays and is
        // answered when it expires; one never kept is answered by the -1.
        if (registry->PostGuiMessage(&reply) < 0 && msg->nSeqNo < 0)
            return -1;
    }
    return 0;
}

int CBusDispatcher::ExpireRequests(std::chrono::steady_clock::time_point now)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    if (!registry)
        return 0;
    const auto expired = registry->TakeRequestsKeptBefore(now - std::chrono::seconds(kRequestExpirySeconds));
    for (const CMD_MSG& request : expired) {
        CMD_MSG reply = request;
        reply.nMsgKind = MSG_REPLY;
        reply.nResult = -1;
        HandReply(request, reply);
    }
    return int(expired.size());
}

int CBusDispatcher::OnModuleMessage(const CMD_MSG* msg, void* user)
{
    if (!msg || !user)
        return 0;
    if (CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance())
        registry->PostGuiMessage(msg);
    return 0;
}

void CBusDispatcher::Start()
{
    std::lock_guard lock(m_threadLock);
    if (m_dispatchThread.joinable())
        return;
    m_bStopDispatch.store(false);
    m_bLoopEnded.store(false);
    m_dispatchThread = std::thread([this] { DispatchLoop(); });
}

void CBusDispatcher::StopDispatcher()
{
    StopDispatcher(-1);
}

bool CBusDispatcher::StopDispatcher(int timeoutMs)
{
    std::lock_guard lock(m_threadLock);
    m_bStopDispatch.store(true);
    if (!m_dispatchThread.joinable())
        return true;
    if (timeoutMs >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_bLoopEnded.load()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
        }
    }
    m_dispatchThread.join();
    return true;
}

bool CBusDispatcher::IsRunning() const
{
    std::lock_guard lock(m_threadLock);
    return m_dispatchThread.joinable() && !m_bStopDispatch.load();
}

void CBusDispatcher::DispatchLoop()
{
    auto nextSweep = std::chrono::steady_clock::now();
    while (!m_bStopDispatch.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextSweep) {
            ExpireRequests(now);
            nextSweep = now + std::chrono::seconds(1);
        }
        CMD_MSG msg = MakeCmdMsg(0, 0);
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        if (registry && registry->TakeFirstGuiMessage(&msg) == 0) {
            DispatchMessage(&msg);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
    }
    m_bLoopEnded.store(true);
}

int CBusDispatcher::DispatchMessage(const CMD_MSG* msg)
{
    if (!msg)
        return 0;
    if (msg->nMsgKind == MSG_REPLY)
        DispatchReply(*msg);
    else if (msg->nMsgKind == MSG_NOTIFY)
        DispatchNotify(*msg);
    return 0;
}

int CBusDispatcher::LivePaneOfPort(int port)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    CDecodeChannelManager* channels = CDecodeChannelManager::GetInstance();
    CDecodeChannel* ch = channels ? channels->GetChannel(port) : nullptr;
    if (!registry || !ch)
        return -1;
    // The surfaces are copied first: the channel's lock is never taken under
    // the slots' lock.
    std::vector<std::pair<int, void*>> panes;
    {
        auto lock = registry->LockSlots();
        // The alarm pop-up's windows follow the live panes.
        for (int i = 0; i < CRuntimeRegistry::kAlarmWndBase + CRuntimeRegistry::kAlarmWndCount; ++i) {
            const CPlayWndInfo* w = registry->GetWndInfo(i);
            if (w && w->nState == 1 && w->hWnd)
                panes.emplace_back(i, w->hWnd);
        }
    }
    for (const auto& [index, surface] : panes) {
        if (ch->HasDisplayWnd(surface))
            return index;
    }
    return -1;
}

void CBusDispatcher::DispatchReply(const CMD_MSG& reply)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    CMD_MSG request;
    if (reply.nSeqNo < 0) {
        // The failure of a request the full table did not keep: the reply
        // is its copy.
        request = reply;
        request.nMsgKind = MSG_REQUEST;
        request.nResult = 0;
    } else if (!registry || registry->TakePendingRequest(reply.nSeqNo, &request) != 0) {
        return;  // already answered, or never posted through PostCommand
    }
    HandReply(request, reply);
}

void CBusDispatcher::HandReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    const int code = reply.nCmdCode;
    switch (code) {
    case REQ_RP_CLOSE_WINDOW:
    case REQ_RP_CLOSE_CHANNEL:
    case REQ_RP_CLOSE_DEVICE:
    case REQ_RP_START_RECORD:
    case REQ_RP_STOP_RECORD:
    case REQ_RP_SVAC_SHOW:
    case REQ_LOGIN_DEVICE:
    case REQ_CFG_GET_SVAC_INFO:
    case REQ_TALK_START:
    case REQ_TALK_STOP:
        if (m_receivers.realPlayReply)
            m_receivers.realPlayReply(request, reply);
        return;
    case REQ_CFG_READ_CONFIG:
    case REQ_CFG_WRITE_CONFIG:  // the remote-configuration host waits for both
        if (m_ops)
            m_ops->RemoteCfgCommandResult(request.nSeqNo, reply.nResult);
        return;
    default:
        break;
    }
    if (InRange(code, REQ_CFG_GET_PRESETS, REQ_CFG_PTZ_OTHER)) {
        if (m_ops)
            m_ops->RTMonitorOnBusReply(request, reply);
    } else if (InRange(code, REQ_CFG_READ_CHANNEL_NAMES, REQ_CFG_SET_SCREEN_DIVISION)) {
        if (m_receivers.configureReply)
            m_receivers.configureReply(request, reply);
    } else if (InRange(code, REQ_PB_QUERY, REQ_PB_SEEK) || code == REQ_PB_SVAC_SHOW) {
        if (m_ops)
            m_ops->PlaybackBusReply(request, reply);
    }
    // Any other reply is dropped; its kept request is gone all the same.
}

void CBusDispatcher::DispatchNotify(const CMD_MSG& msg)
{
    switch (msg.nCmdCode) {
    case NTF_DEVICE_LOGIN_STATE:
    case NTF_LIVE_OPEN_RESULT:
    case NTF_ALARM_LINK_ACTIONS:
    case NTF_REFRESH_LIVE_WINDOW:
    case NTF_RECORD_FILE_CLOSED:
    case NTF_RECORD_DISK_LOW:
    case NTF_FILE_WRITTEN:
        if (m_receivers.realPlayNotify)
            m_receivers.realPlayNotify(msg);
        break;
    case NTF_DEVICE_ALARM:
        if (m_receivers.alarmPost)
            m_receivers.alarmPost(msg);
        break;
    case NTF_ALARM_TEXT:
        if (m_ops) {
            if (msg.nPayload[1] == ALARM_CLASS_OPERATION)
                m_ops->InsertOperateInfo(msg);
            else
                m_ops->InsertAlarmInfo(msg);
        }
        break;
    case NTF_PLAYBACK_PROGRESS:
        if (m_ops)
            m_ops->PlaybackBusNotify(msg);
        break;
    case NTF_DEVICE_RECORD_CHANGED:
        if (CDataManage* store = CDataManage::GetInstance())
            store->UpdateDeviceToXml(msg.nPayload[kPayloadDevice]);
        break;
    case NTF_LAN_SEARCH_RESULT:
        if (m_ops)
            m_ops->DeviceSearchResult(msg.nResult, msg.nPayload[kPayloadChannel]);
        break;
    case NTF_VOLUME: {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        if (!registry || !m_ops)
            break;
        bool show = false;
        {
            auto lock = registry->LockSlots();
            const CPlayWndInfo* wnd =
                registry->FindLiveWndInfo(msg.nPayload[kPayloadDevice], msg.nPayload[kPayloadChannel]);
            show = wnd && wnd->bSound && wnd->nWndIndex == registry->m_activeLiveWnd.load();
        }
        if (show)
            m_ops->EmitSetAudioVoice(msg.nPayload[1]);
        break;
    }
    case NTF_DECODE_PASSWORD: {
        if (!m_ops)
            break;
        const int port = msg.nPayload[kPayloadChannel];
        const QString text = Text("Tip.Please input right decode password!");
        if (port >= kPlaybackPortBase) {
            m_ops->PlaybackSetWndMessage(port - kPlaybackPortBase, text);
        } else if (port >= 0) {
            // Live ports are taken first-free, so the port says nothing of
            // the pane: the tip goes to the live or alarm pane the port
            // draws into.
            const int pane = LivePaneOfPort(port);
            if (pane >= 0)
                m_ops->EmitSetWndMessage(pane, text);
        }
        break;
    }
    case NTF_COLOUR_VALUES:
        if (m_ops)
            m_ops->RTMonitorOnBusNotify(msg);
        break;
    default:
        break;  // codes outside 1 to 15
    }
}
