// The hub of the logic bus. It owns the feature modules, is the GUI's only
// way into the bus and forwards every message between modules, and to the
// GUI, by its target module identifier.
#pragma once

#include "logic/processbase.h"

#include <QMutex>

#include <array>
#include <functional>

// Called on the router's thread for every message addressed to the GUI. It
// must only copy the message (the registry's GUI inbox does that). The user
// value is pointer-sized so that it can carry an object address.
using GuiMessageCallback = int (*)(const CMD_MSG* msg, void* user);

class CLogicMdl;

// Creates the feature module with the given identifier, owned by the router;
// null when no such module is built into the program.
using ModuleFactory = std::function<CProcessBase*(int mdlId, CLogicMdl* router)>;

// The program's feature modules (live view, login, configuration, talk,
// playback); a module not yet part of the program yields null.
CProcessBase* CreateFeatureModule(int mdlId, CLogicMdl* router);

class CLogicMdl : public CProcessBase {
    Q_OBJECT
public:
    // Creates the modules in the order live view, login, configuration,
    // talk, playback, starts them, then starts the router's own thread.
    explicit CLogicMdl(const ModuleFactory& factory = CreateFeatureModule);
    // Stops the router and the modules (StopAll with kStopWaitMs), then
    // deletes the modules. A thread still held after that is waited for: its
    // memory cannot be freed under it. The program's close never gets here
    // with a held thread: it stops the bus with StopAll first and, beyond
    // the bound, leaves it undeleted (CRuntimeRegistry::DeleteLogicMdl).
    ~CLogicMdl() override;

    // The bound of the close path's waits for a helper thread, as for the
    // manual recordings, the alarm handler and the dispatcher.
    static constexpr int kStopWaitMs = 15000;
    // Tells the router and every module to stop, then waits for them all
    // together within timeoutMs. False when a handler still holds a thread
    // then (a device call that does not come back); it stops on its own when
    // it returns.
    bool StopAll(int timeoutMs = kStopWaitMs);

    // The GUI's entry: on the GUI thread, copies the record into a module
    // message from the GUI to the module chosen by its code and queues it on
    // the router. Kind and sequence number stay as the GUI set them. -1 when
    // the router's queue is full and the record was dropped.
    int PostFromGui(const CMD_MSG* msg);
    void SetGuiCallback(GuiMessageCallback callback, void* user);

    // The module with that identifier, or null.
    CProcessBase* Module(int mdlId) const;

protected:
    int OnRoute(MDL_MSG* msg) override;
    int OnRequest(MDL_MSG* msg) override;
    int OnNotify(MDL_MSG* msg) override;
    int OnReply(MDL_MSG* reply, MDL_MSG* request) override;

private:
    static constexpr int kCreationOrder[5] = {MDL_REALPLAY, MDL_LOGINDEV, MDL_CONFIGURE,
                                              MDL_DEVTALK, MDL_PLAYBACK};
    std::array<CProcessBase*, 8> m_modules{};
    GuiMessageCallback m_guiCallback = nullptr;
    QMutex m_guiLock;
    void* m_guiUser = nullptr;
};
