// CDevTalkMdl: the bus module (identifier 2) of voice talk with one device
// at a time. Request 352 starts a talk session with the device of payload
// integer 6 (payload integer 0 selects the talk type), 353 stops it, and
// notification 354 (the device went off line) ends a talk with that device.
//
// Results: 352 answers 0, -1 (no such device), -2 (a talk runs already,
// whichever device) or -3 (the session did not start); 353 answers 0, or -1
// while the running talk is with another device, which goes on.
//
// Threads: every handler runs on the module thread, the only one that
// creates, stops and deletes the session.
#pragma once

#include "logic/processbase.h"

#include <memory>

class CTalkSession;

class CDevTalkMdl : public CProcessBase {
    Q_OBJECT
public:
    explicit CDevTalkMdl(CProcessBase* router);
    // Stops the thread, then stops and deletes a running session.
    ~CDevTalkMdl() override;

protected:
    int OnRequest(MDL_MSG* msg) override;
    int OnNotify(MDL_MSG* msg) override;
    int OnReply(MDL_MSG* reply, MDL_MSG* request) override;

private:
    int StartTalk(MDL_MSG* msg);
    int StopTalk(MDL_MSG* msg);
    void OnDeviceGone(MDL_MSG* msg);
    void EndSession();

    std::unique_ptr<CTalkSession> m_session;
};
