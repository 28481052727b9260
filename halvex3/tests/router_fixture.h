// What the tests that run the real router without the main window share: the
// plug-in folder they load, a wait that keeps the GUI thread's events
// running, a collector behind the router's GUI callback, a request posted
// from the GUI and its awaited reply, and the login module with its timers
// stepped by the test, alone or in a router with the configuration and
// live-view modules.
#pragma once

#include "testsupport.h"

#include "logic/busmsg.h"
#include "logic/configuremdl.h"
#include "logic/logicmdl.h"
#include "logic/logindevicemdl.h"
#include "logic/realplaymdl.h"
#include "logic/workertimer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvex3test {

// Makes <dir>/SDK with `bin` linked to the build's runtime folder (the real
// plug-ins and player library) and `fakes` to `fakesDir`; returns the SDK
// folder.
inline std::string LinkSdkFolder(const halvex::test::TempDir& dir, const char* fakesDir)
{
    const std::string sdk = dir.file("SDK");
    mkdir(sdk.c_str(), 0700);
    EXPECT_EQ(symlink(halvex::test::RuntimeDir().c_str(), (sdk + "/bin").c_str()), 0);
    EXPECT_EQ(symlink(fakesDir, (sdk + "/fakes").c_str()), 0);
    return sdk;
}

// Waits with the GUI thread's events running (the renderer's queued calls).
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return halvex::test::WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return pred();
        },
        timeout);
}

// What the router handed to the GUI callback, in order; one per test
// process and collector type.
template <class Self>
class GuiCollectorBase {
public:
    static Self& Get()
    {
        static Self c;
        return c;
    }
    static int Callback(const CMD_MSG* msg, void*)
    {
        std::lock_guard lock(Get().m_lock);
        Get().m_msgs.push_back(*msg);
        return 0;
    }
    std::vector<CMD_MSG> All() const
    {
        std::lock_guard lock(m_lock);
        return m_msgs;
    }
    // The reply of `code` to the request with sequence number `seq`, once it came.
    bool FindReply(int code, int seq, CMD_MSG* reply) const
    {
        std::lock_guard lock(m_lock);
        for (const CMD_MSG& m : m_msgs)
            if (m.nCmdCode == code && m.nMsgKind == MSG_REPLY && m.nSeqNo == seq)
                return *reply = m, true;
        return false;
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_msgs.clear();
    }

protected:
    mutable std::mutex m_lock;
    std::vector<CMD_MSG> m_msgs;
};

// Posts `request` from the GUI and waits until its reply reaches
// `collector`: the reply's result (the reply itself into `replyOut`), or
// -100 when none came.
template <class Self>
int PostAndAwait(CLogicMdl& logic, const GuiCollectorBase<Self>& collector, const CMD_MSG& request,
                 CMD_MSG* replyOut = nullptr)
{
    const int code = request.nCmdCode, seq = request.nSeqNo;
    logic.PostFromGui(&request);
    CMD_MSG reply{};
    if (!WaitUntil([&] { return collector.FindReply(code, seq, &reply); }))
        return -100;
    if (replyOut)
        *replyOut = reply;
    return reply.nResult;
}

// The login module's options with its reconnect and hold timers stepped by
// hand.
inline CLoginDeviceMdl::Options ManualLoginOptions()
{
    CLoginDeviceMdl::Options o;
    o.reconnectTimer = std::make_shared<CManualWorkerTimer>();
    o.holdTimer = std::make_shared<CManualWorkerTimer>();
    return o;
}

// The login module with its reconnect and hold timers stepped by hand.
inline CProcessBase* NewLoginModule(CLogicMdl* router)
{
    return new CLoginDeviceMdl(router, ManualLoginOptions());
}

// The modules of a router that works against devices. The router makes each
// once, while it is constructed; the made login and live-view modules are
// written to `*loginMade` and `*liveMade` where given.
struct DeviceModules {
    CLoginDeviceMdl::Options login = ManualLoginOptions();
    // With options, the live-view module too; its disk watch is stepped by
    // hand unless these name a timer.
    std::optional<CRealPlayMdl::Options> live;
    CLoginDeviceMdl** loginMade = nullptr;
    CRealPlayMdl** liveMade = nullptr;
};

// A router with the login and configuration modules and, when asked, the
// live-view module; the caller owns it (the registry takes it over).
inline CLogicMdl* NewDeviceRouter(DeviceModules modules = {})
{
    if (modules.live && !modules.live->diskTimer)
        modules.live->diskTimer = std::make_shared<CManualWorkerTimer>();
    return new CLogicMdl([modules](int id, CLogicMdl* router) -> CProcessBase* {
        if (id == MDL_LOGINDEV) {
            auto* login = new CLoginDeviceMdl(router, modules.login);
            if (modules.loginMade)
                *modules.loginMade = login;
            return login;
        }
        if (id == MDL_CONFIGURE)
            return new CConfigureMdl(router);
        if (id == MDL_REALPLAY && modules.live) {
            auto* live = new CRealPlayMdl(router, *modules.live);
            if (modules.liveMade)
                *modules.liveMade = live;
            return live;
        }
        return nullptr;
    });
}

} // namespace halvex3test
