/*
 * Implements the talk module's handlers. Requests are dispatched by command code. A session is
 * built and started in a local pointer and is moved into m_session only once Start succeeds, so
 * m_session is non-null only while a started session exists. Every way of ending a talk goes
 * through EndSession, which stops the session before deleting it.
 */
#include "logic/devtalkmdl.h"

#include "data/datamanage.h"
#include "media/talksession.h"

CDevTalkMdl::CDevTalkMdl(CProcessBase* router) : CProcessBase(router, false) {}

CDevTalkMdl::~CDevTalkMdl()
{
    // The thread is stopped first, so no handler can create or end a session while the destructor
    // ends it.
    Stop(-1);
    EndSession();
}

int CDevTalkMdl::OnRequest(MDL_MSG* msg)
{
    switch (msg->nCmdCode) {
    case REQ_TALK_START: return StartTalk(msg);
    case REQ_TALK_STOP: return StopTalk(msg);
    default: return -1;
    }
}

int CDevTalkMdl::OnNotify(MDL_MSG* msg)
{
    if (msg->nCmdCode == NTF_TALK_DEVICE_OFFLINE)
        OnDeviceGone(msg);
    return 0;
}

int CDevTalkMdl::OnReply(MDL_MSG*, MDL_MSG*)
{
    return 0;
}

int CDevTalkMdl::StartTalk(MDL_MSG* msg)
{
    if (m_session)
        return -2;
    const int32_t device = msg->nPayload[6];
    if (!CDataManage::GetInstance()->GetDeviceInfo(device))
        return -1;
    auto session = std::make_unique<CTalkSession>();
    session->SetTalkType(msg->nPayload[0]);
    session->SetDeviceId(device);
    if (!session->Start())
        return -3; // the session is deleted here; it undid its own start
    m_session = std::move(session);
    MDL_MSG reply;
    MakeReply(msg, &reply, 0);
    PostMessage(&reply);
    return 0;
}

int CDevTalkMdl::StopTalk(MDL_MSG* msg)
{
    // With no running session this still replies 0, so a repeated stop does no harm.
    if (m_session && m_session->DeviceId() != msg->nPayload[6])
        return -1;
    EndSession();
    MDL_MSG reply;
    MakeReply(msg, &reply, 0);
    PostMessage(&reply);
    return 0;
}

void CDevTalkMdl::OnDeviceGone(MDL_MSG* msg)
{
    if (m_session && m_session->DeviceId() == msg->nPayload[6])
        EndSession();
}

void CDevTalkMdl::EndSession()
{
    if (!m_session)
        return;
    m_session->Stop();
    m_session.reset();
}
