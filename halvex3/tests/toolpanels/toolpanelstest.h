// Shared set-up of the tools-panel tests: the real registry and data store,
// a logged-in user with a chosen rights word, a recording main window that
// keeps every posted command (nothing reaches a bus), and window slots put
// into a known state.
#pragma once

#include "../mainwindow/recording_ops.h"
#include "../widgets/widgettest.h"

#include "data/datamanage.h"
#include "data/playbackdatamanage.h"
#include "data/textfield.h"
#include "data/userfiles.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace toolpanels {

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ops.forward = false;
        CMainWindowOps::SetInstance(&ops);
        registry = CRuntimeRegistry::GetInstance();
        store = CDataManage::GetInstance();
        LogIn("velum", 0);
    }
    void TearDown() override
    {
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CDataManage::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
    }

    // The current user: "velum" is the administrator (every right but
    // decoder control); anyone else has exactly `rights`.
    void LogIn(const char* name, int rights)
    {
        XMLUserInfo info;
        halvex3::SetField(info.UserName, name);
        info.UserPower = rights;
        ASSERT_EQ(info.SaveFile(userDir.file("userinfo.xml").c_str()), 0);
        store->SetUserName(QString::fromLatin1(name));
        store->SetUserFolder(QString::fromStdString(userDir.path()));
        ASSERT_EQ(store->LoadUserInfo(), 0);
    }

    // Live window slot `slot` showing device `dev` channel `ch` (state 1,
    // playing), or idle.
    void Live(int slot, int32_t dev, int32_t ch)
    {
        auto lock = registry->LockSlots();
        CPlayWndInfo* w = registry->GetWndInfo(slot);
        w->nState = 1;
        w->nPlayState = 1;
        w->nOpener = 1;
        w->nStreamType = 1;
        w->lDevId = dev;
        w->nChannel = ch;
    }
    void Idle(int slot)
    {
        auto lock = registry->LockSlots();
        registry->GetWndInfo(slot)->Reset();
        registry->GetWndInfo(slot)->nState = 0;
        registry->GetWndInfo(slot)->nPlayState = 0;
    }

    std::vector<CMD_MSG> Posted(int code) const
    {
        std::vector<CMD_MSG> out;
        for (const OpsCall& c : ops.CallsNamed(QStringLiteral("PostCommand")))
            if (c.msg.nCmdCode == code)
                out.push_back(c.msg);
        return out;
    }
    int PostedCount() const { return ops.Count(QStringLiteral("PostCommand")); }

    halvex::test::TempDir userDir;
    RecordingOps ops;
    CRuntimeRegistry* registry = nullptr;
    CDataManage* store = nullptr;
};

} // namespace toolpanels
