#include "logic/logicmdl.h"

#include <QLoggingCategory>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>

Q_LOGGING_CATEGORY(lcLogic, "halvex.logic", QtCriticalMsg)

namespace {
// QThread::InheritPriority: modules run at the priority of their starter.
constexpr int kModulePriority = 7;
}

CLogicMdl::CLogicMdl(const ModuleFactory& factory)
    : CProcessBase(this, true)
{
    if (factory) {
        for (int id : kCreationOrder)
            m_modules[id] = factory(id, this);
    }
    for (int id : kCreationOrder) {
        if (m_modules[id])
            m_modules[id]->Start(kModulePriority);
    }
    Start(kModulePriority);
}

CLogicMdl::~CLogicMdl()
{
    if (!StopAll(kStopWaitMs)) {
        qCDebug(lcLogic) << "A bus thread is still held after" << kStopWaitMs << "ms; waiting for it";
        Stop(-1);
        for (int id : kCreationOrder) {
            if (m_modules[id])
                m_modules[id]->Stop(-1);
        }
    }
    for (int id : kCreationOrder) {
        delete m_modules[id];
        m_modules[id] = nullptr;
    }
}

int CLogicMdl::PostFromGui(const CMD_MSG* msg)
{
    if (!msg)
        return -1;
    MDL_MSG m;
    static_cast<CMD_MSG&>(m) = *msg;
    m.nSrcMdl = MDL_GUI;
    m.nDstMdl = TargetModuleForCode(msg->nCmdCode);
    return Enqueue(&m);
}

void CLogicMdl::SetGuiCallback(GuiMessageCallback callback, void* user)
{
    // The router's thread already runs when the GUI registers; taking the
    // lock keeps the pointer and its user value consistent for it.
    QMutexLocker lock(&m_guiLock);
    m_guiCallback = callback;
    m_guiUser = user;
}

bool CLogicMdl::StopAll(int timeoutMs)
{
    // Every stop flag first, so that all threads wind down together and the
    // bound covers the whole bus, not each thread in turn.
    Stop(0);
    for (int id : kCreationOrder) {
        if (m_modules[id])
            m_modules[id]->Stop(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto left = [&deadline] {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return int(std::max<int64_t>(ms.count(), 0));
    };
    bool stopped = Stop(left());
    for (int id : kCreationOrder) {
        if (m_modules[id] && !m_modules[id]->Stop(left())) {
            qCDebug(lcLogic) << "Module" << id << "did not stop within" << timeoutMs << "ms";
            stopped = false;
        }
    }
    return stopped;
}

CProcessBase* CLogicMdl::Module(int mdlId) const
{
    if (mdlId < 0 || mdlId >= static_cast<int>(m_modules.size()))
        return nullptr;
    return m_modules[mdlId];
}

int CLogicMdl::OnRoute(MDL_MSG* msg)
{
    switch (msg->nDstMdl) {
    case MDL_REALPLAY:
    case MDL_DEVTALK:
    case MDL_PLAYBACK:
    case MDL_CONFIGURE:
    case MDL_LOGINDEV: {
        CProcessBase* target = m_modules[msg->nDstMdl];
        if ((!target || target->Enqueue(msg) != 0) && msg->nMsgKind == MSG_REQUEST) {
            // A module that is not part of the program, or whose queue is
            // full, cannot answer; the requester would otherwise wait for ever.
            // The failure goes to the requester now, not through this queue,
            // which may be full itself.
            MDL_MSG reply;
            MakeReply(msg, &reply, -1);
            OnRoute(&reply);
        }
        return 0;
    }
    case MDL_GUI: {
        QMutexLocker lock(&m_guiLock);
        if (m_guiCallback)
            m_guiCallback(msg, m_guiUser);
        return 0;
    }
    default:
        break;
    }

    // Addressed to the router itself.
    switch (msg->nMsgKind) {
    case MSG_REQUEST:
        OnRequest(msg);
        break;
    case MSG_REPLY: {
        MDL_MSG request;
        if (TakePending(msg->nSeqNo, &request) == 0)
            OnReply(msg, &request);
        break;
    }
    case MSG_NOTIFY:
        OnNotify(msg);
        break;
    default:
        break;
    }
    return 0;
}

int CLogicMdl::OnRequest(MDL_MSG*)
{
    return 0;
}

int CLogicMdl::OnNotify(MDL_MSG* msg)
{
    if (msg->nCmdCode != NTF_DEVICE_OFFLINE)
        return 0;
    MDL_MSG out = MakeMdlMsg(NTF_RP_DEVICE_OFFLINE, MSG_NOTIFY, MDL_LOGIC, MDL_REALPLAY);
    out.nPayload[kPayloadDevice] = msg->nPayload[kPayloadDevice];
    if (m_modules[MDL_REALPLAY])
        m_modules[MDL_REALPLAY]->Enqueue(&out);
    out.nCmdCode = NTF_TALK_DEVICE_OFFLINE;
    out.nDstMdl = MDL_DEVTALK;
    if (m_modules[MDL_DEVTALK])
        m_modules[MDL_DEVTALK]->Enqueue(&out);
    return 0;
}

int CLogicMdl::OnReply(MDL_MSG*, MDL_MSG*)
{
    return 0;
}
