// The configuration controller without a bus: its requests and how replies
// become signals and screen-division entries.
#include "../mainwindow/recording_ops.h"

#include "data/datamanage.h"
#include "logic/configurehandle.h"

#include <gtest/gtest.h>

namespace {

class ConfigureHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ops.forward = false;
        CMainWindowOps::SetInstance(&ops);
        handle = CConfigureHandle::GetInstance();
        QObject::connect(handle, &CConfigureHandle::sig_deviceLogined, [this](long d) { Seen("logined", d); });
        QObject::connect(handle, &CConfigureHandle::updateDigiChTourCfg, [this](bool ok) { Seen("tour", ok); });
        QObject::connect(handle, &CConfigureHandle::digiChTourSeted, [this](bool ok) { Seen("tourSet", ok); });
        QObject::connect(handle, &CConfigureHandle::refreshDecodeScreenDiv, [this](ulong d) { Seen("div", long(d)); });
        QObject::connect(handle, &CConfigureHandle::sig_RefreshChannelName, [this](long d) { Seen("names", d); });
    }
    void TearDown() override
    {
        CMainWindowOps::SetInstance(nullptr);
        CConfigureHandle::ReleaseInstance();
        CDataManage::ReleaseInstance();
    }
    void Seen(const char* what, long value) { seen.push_back(QString("%1 %2").arg(what).arg(value)); }
    void Reply(int code, int result, int32_t device, int param1 = 0)
    {
        CMD_MSG q = MakeCmdMsg(code, MSG_REQUEST);
        q.nPayload[6] = device;
        CMD_MSG r = q;
        r.nMsgKind = MSG_REPLY;
        r.nResult = result;
        r.nPayload[1] = param1;
        handle->OnReply(q, r);
    }

    RecordingOps ops;
    CConfigureHandle* handle = nullptr;
    QStringList seen;
};

TEST_F(ConfigureHandle, RepliesBecomeSignalsAndDivisions)
{
    CDataManage* store = CDataManage::GetInstance();
    // The store reads divisions of logged-in decoders only.
    store->SetDeviceState(7, 2);
    store->SetDeviceState(8, 2);
    Reply(271, 1, 7, 2);
    EXPECT_EQ(store->GetDecoderScreenDiv(7), 4);
    Reply(271, -1, 7, 0);
    EXPECT_EQ(store->GetDecoderScreenDiv(7), 1);
    Reply(270, 1, 8);
    EXPECT_EQ(store->GetDecoderScreenDiv(8), 1);
    Reply(266, -1, 5);
    Reply(266, 0, 5);
    Reply(268, -1, 0);
    Reply(268, 1, 0);
    Reply(269, -1, 0);
    Reply(269, 1, 0);
    EXPECT_EQ(seen, (QStringList{"div 7", "div 7", "div 8", "names 5", "tour 0", "tour 1", "tourSet 0", "tourSet 1"}));

    // The login hook posts 271 before it tells the pages.
    seen.clear();
    QObject::connect(handle, &CConfigureHandle::sig_deviceLogined,
                     [this] { EXPECT_EQ(ops.Count("PostCommand"), 1); });
    handle->OnDeviceLogined(9);
    ASSERT_EQ(ops.Count("PostCommand"), 1);
    EXPECT_EQ(ops.CallsNamed("PostCommand")[0].msg.nCmdCode, 271);
    EXPECT_EQ(ops.CallsNamed("PostCommand")[0].msg.nPayload[6], 9);
    EXPECT_EQ(seen, QStringList{"logined 9"});

    // Requests carry their payload places.
    ops.Clear();
    handle->LinkWall(3, 2, 9, 5);
    handle->SetScreenDivision(9, 1, 4);
    const auto calls = ops.CallsNamed("PostCommand");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].msg.nCmdCode, 270);
    EXPECT_EQ(calls[0].msg.nPayload[6], 9);
    EXPECT_EQ(calls[0].msg.nPayload[7], 5);
    EXPECT_EQ(calls[0].msg.nPayload[8], 3);
    EXPECT_EQ(calls[0].msg.nPayload[9], 2);
    EXPECT_EQ(calls[1].msg.nPayload[0], 1);
    EXPECT_EQ(calls[1].msg.nPayload[1], 4);
}

} // namespace
