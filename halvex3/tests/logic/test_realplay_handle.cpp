// The live-view controller without a bus: what it posts for each operation
// (recorded by the test main window) and how it keeps the window slots.
#include "../mainwindow/recording_ops.h"

#include "data/datamanage.h"
#include "logic/realplayhandle.h"
#include "logic/logicmdl.h"
#include "logic/runtimeregistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

class RealPlayHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ops.forward = false;
        CMainWindowOps::SetInstance(&ops);
        store = CDataManage::GetInstance();
        store->SetUserName("VELUM");  // the built-in administrator, any case
        DEVICE_INFO d;
        std::memset(&d, 0, sizeof d);
        std::snprintf(d.DevName, sizeof d.DevName, "Cam");
        std::snprintf(d.Adress, sizeof d.Adress, "10.1.1.1");
        d.TotalChannel = 4;
        d.DevType = 1;
        d.LoginHandle = 5;
        dev = store->AddDevice(&d);
        ASSERT_GT(dev, 0);
        store->SetDeviceState(dev, 2);
        registry = CRuntimeRegistry::GetInstance();
        handle = CRealPlayHandle::GetInstance();
    }
    void TearDown() override
    {
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
    }
    std::vector<CMD_MSG> Posted()
    {
        std::vector<CMD_MSG> out;
        for (const OpsCall& c : ops.CallsNamed("PostCommand"))
            out.push_back(c.msg);
        return out;
    }
    CPlayWndInfo Slot(int s)
    {
        auto lock = registry->LockSlots();
        return *registry->GetWndInfo(s);
    }
    void Svac(int channel, int showType)
    {
        SVAC_CHANNEL_INFO info{};
        info.lDevId = dev;
        info.nChannel = channel;
        std::snprintf(info.szDecodePassword, sizeof info.szDecodePassword, "secret");
        info.byShowRoiFrame = 1;
        info.nShowType = showType;
        info.bySvacSupported = 1;
        store->SetChannelSvacInfo(dev, channel, info);
    }

    RecordingOps ops;
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    CRealPlayHandle* handle = nullptr;
    int32_t dev = 0;
};

// Every row of the PTZ table: command and value, the channel's run state,
// and the code and payload integers 1, 2 and 8 posted (code 0: nothing).
TEST_F(RealPlayHandle, PtzCommandsFollowTheTable)
{
    handle->OpenVideo(dev, 2, 1, 3, 1, false);
    registry->m_activeLiveWnd = 3;
    registry->m_ptzSpeed = 6;
    registry->m_ptzPreset = 9;
    registry->m_ptzCruise = 4;
    struct Row {
        int command, value, runState;
        int code, p1, p2, p8;
    };
    const Row rows[] = {
        {0, 1, 0, 259, 0, 6, 1},    {3, 0, 0, 259, 3, 6, 0},   {32, 1, 0, 259, 32, 6, 1},
        {35, 1, 0, 259, 35, 6, 1},  {4, 1, 0, 260, 4, 6, 1},   {9, 0, 0, 260, 9, 6, 0},
        {10, 0, 0, 261, 10, 9, 0},  {10, 1, 0, 0, 0, 0, 0},    {13, 7, 0, 261, 13, 4, 7},
        {14, 1, 0, 261, 53, 1, 0},  {14, 0, 0, 261, 52, 1, 0}, {15, 1, 0, 261, 53, 2, 0},
        {39, 0, 0, 261, 39, 0, 0},  {39, 0, 4, 261, 40, 0, 0}, {41, 0, 0, 261, 41, 1, 0},
        {43, 0, 0, 261, 43, 1, 0},  {43, 0, 1, 261, 44, 1, 0}, {44, 0, 1, 261, 44, 1, 0},
        {45, 0, 0, 261, 45, 1, 0},  {47, 0, 0, 261, 47, 1, 0}, {47, 0, 2, 261, 48, 1, 0},
        {52, 0, 0, 261, 52, 1, 0},  {53, 0, 0, 261, 53, 1, 0}, {11, 0, 0, 0, 0, 0, 0},
        {36, 0, 0, 0, 0, 0, 0},     {-1, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        ops.Clear();
        store->SetPtzRunState(std::to_string(dev) + ":2", PTZ_RUN_STATE{r.runState, 0, 0, 0});
        handle->PtzControl(r.command, r.value);
        const auto posted = Posted();
        if (r.code == 0) {
            EXPECT_TRUE(posted.empty()) << r.command;
            continue;
        }
        ASSERT_EQ(posted.size(), 1u) << r.command;
        EXPECT_EQ(posted[0].nCmdCode, r.code) << r.command;
        EXPECT_EQ(posted[0].nMsgKind, MSG_REQUEST);
        EXPECT_EQ(posted[0].nPayload[0], 2);
        EXPECT_EQ(posted[0].nPayload[6], dev);
        EXPECT_EQ(posted[0].nPayload[1], r.p1) << r.command << "/" << r.runState;
        EXPECT_EQ(posted[0].nPayload[2], r.p2) << r.command;
        EXPECT_EQ(posted[0].nPayload[8], r.p8) << r.command;
    }
    // Without the PTZ right nothing is posted; an idle active window neither.
    ops.Clear();
    store->SetUserName("operator");
    handle->PtzControl(0, 1);
    store->SetUserName("velum");
    registry->m_activeLiveWnd = 20;
    handle->PtzControl(0, 1);
    EXPECT_TRUE(Posted().empty());
}

TEST_F(RealPlayHandle, TwoWindowChannelsPairAndCloseAsOne)
{
    Svac(1, 3);
    handle->OpenVideo(dev, 0, 1, 8, 1, false);  // an unpaired video in window 8
    ops.Clear();
    handle->OpenVideo(dev, 1, 1, 7, 1, false);
    auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].nCmdCode, REQ_RP_CLOSE_WINDOW);  // window 8 first
    EXPECT_EQ(posted[0].nPayload[1], 8);
    EXPECT_EQ(posted[1].nCmdCode, NTF_RP_OPEN);
    EXPECT_EQ(posted[1].nPayload[4], 7 + 1);
    EXPECT_EQ(posted[1].nPayload[5], 8 + 1);
    EXPECT_EQ(Slot(8).nChannel, 1);
    EXPECT_TRUE(Slot(7).bPrimary);

    // Window 35 pairs with window 0.
    ops.Clear();
    handle->OpenVideo(dev, 1, 1, 35, 1, false);
    posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].nPayload[5], 0 + 1);

    // Closing the secondary posts the primary's 152 and frees both.
    ops.Clear();
    handle->CloseWndVideo(8);
    posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].nPayload[1], 7);
    EXPECT_EQ(posted[0].nPayload[4], 7 + 1);
    EXPECT_EQ(posted[0].nPayload[5], 8 + 1);
    EXPECT_EQ(posted[0].nPayload[7], 8);
    EXPECT_EQ(Slot(7).nState, 0);
    EXPECT_EQ(Slot(8).nState, 0);

    // Leaving two-window display keeps the primary and drops the secondary.
    ops.Clear();
    handle->ApplySvacSetting(dev, 1, 35, 0);
    posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].nCmdCode, REQ_RP_SVAC_SHOW);
    EXPECT_EQ(posted[0].nPayload[2], 0);
    EXPECT_EQ(posted[0].nPayload[4], 0 + 1);
    EXPECT_STREQ(posted[0].szText1, "secret");
    EXPECT_EQ(posted[0].nPayload[kPayloadSvacRoi], 1);
    EXPECT_EQ(Slot(0).nState, 0);
    EXPECT_EQ(Slot(35).pPartner, nullptr);
}

// Request 159 carries the decode password whole, up to the 255 bytes of its
// field, and the region-of-interest flag apart from it.
TEST_F(RealPlayHandle, SvacChangeCarriesTheWholePasswordAndTheFlagApart)
{
    Svac(1, 1);
    handle->OpenVideo(dev, 1, 1, 4, 1, false);
    ASSERT_EQ(Slot(4).nState, 1);
    for (size_t length : {size_t(16), size_t(17), size_t(255)}) {
        for (bool roi : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (roi ? " flag on" : " flag off"));
            std::string pw;
            for (size_t i = 0; i < length; ++i)
                pw += char('!' + i % 90);
            SVAC_CHANNEL_INFO info{};
            info.lDevId = dev;
            info.nChannel = 1;
            std::memcpy(info.szDecodePassword, pw.data(), pw.size());
            info.byShowRoiFrame = roi ? 1 : 0;
            info.nShowType = 1;
            info.bySvacSupported = 1;
            store->SetChannelSvacInfo(dev, 1, info);
            ops.Clear();
            handle->ApplySvacSetting(dev, 1, 4, 1);
            const auto posted = Posted();
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].nCmdCode, REQ_RP_SVAC_SHOW);
            EXPECT_EQ(std::string(posted[0].szText1, strnlen(posted[0].szText1, sizeof posted[0].szText1)), pw);
            EXPECT_EQ(posted[0].nPayload[kPayloadSvacRoi], roi ? 1 : 0);
        }
    }
}

TEST_F(RealPlayHandle, OpensDetourAndQuietOperations)
{
    // A device that is not logged in: 273 with the parked open, window idle.
    store->UpdateDevice(dev, [](DEVICE_INFO& d) { d.LoginHandle = 0; });
    handle->OpenVideo(dev, 0, 1, 4, 1, true);
    auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].nCmdCode, REQ_CFG_GET_SVAC_INFO);
    EXPECT_EQ(Slot(4).nState, 0);
    // Its reply resumes the open.
    CMD_MSG reply = posted[0];
    reply.nMsgKind = MSG_REPLY;
    reply.nResult = -1;
    handle->OnReply(posted[0], reply);
    posted = Posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].nCmdCode, NTF_RP_OPEN);
    EXPECT_EQ(Slot(4).nState, 1);
    EXPECT_EQ(handle->ParkedOpens(), 0u);
    // A sub-stream open goes at once.
    handle->OpenVideo(dev, 1, 2, 5, 1, true);
    EXPECT_EQ(Posted().back().nCmdCode, NTF_RP_OPEN);

    ops.Clear();
    handle->CloseVideoByCamera(dev, 3);  // shown nowhere
    registry->m_activeLiveWnd = 20;
    EXPECT_FALSE(handle->SetColor(1, 2, 3, 4));
    EXPECT_FALSE(handle->CapturePicture(20, "x.jpg", 0));
    EXPECT_TRUE(Posted().empty());
    // Colour: saturation in the parked identifier, hue in the sequence number.
    registry->m_activeLiveWnd = 4;
    EXPECT_TRUE(handle->SetColor(1, 2, 3, 4));
    EXPECT_EQ(Posted().back().nParkId, 3);
    EXPECT_EQ(Posted().back().nSeqNo, 4);
}

// A pane given another camera before the answers about the one it showed
// came back: the close's answer does not reset the pane, the record
// answer does not mark the new camera recording.
TEST_F(RealPlayHandle, AnswersAboutTheCameraAPaneMovedOnFromLeaveItAlone)
{
    handle->OpenVideo(dev, 0, 1, 2, 1, false);
    handle->StartRecord(2);
    const CMD_MSG record = Posted().back();
    ASSERT_EQ(record.nCmdCode, REQ_RP_START_RECORD);
    ops.Clear();
    handle->OpenVideo(dev, 1, 1, 2, 1, false);
    ASSERT_EQ(Posted().size(), 2u);
    const CMD_MSG close = Posted()[0];
    ASSERT_EQ(close.nCmdCode, REQ_RP_CLOSE_WINDOW);
    store->SetHandleRecordState(std::to_string(dev) + ":0", true);
    ops.Clear();
    for (const CMD_MSG& request : {record, close}) {
        CMD_MSG reply = request;
        reply.nMsgKind = MSG_REPLY;
        reply.nResult = 0;
        handle->OnReply(request, reply);
    }
    const CPlayWndInfo pane = Slot(2);
    EXPECT_EQ(pane.nState, 1);
    EXPECT_EQ(pane.nChannel, 1);
    EXPECT_FALSE(pane.bRecording);
    EXPECT_EQ(ops.Count("EmitRefreshWnd"), 0);
    EXPECT_EQ(ops.Count("EmitSetWndBtnState"), 0);
}

TEST_F(RealPlayHandle, LostDeviceMarksOnlyLivePageWindowsAndFailedOpensKeepThem)
{
    handle->OpenVideo(dev, 0, 1, 0, 1, false);
    handle->OpenVideo(dev, 1, 2, 1, 3, true);  // a monitor plan's window
    store->SetDeviceState(dev, 3);
    CMD_MSG n = MakeCmdMsg(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY);
    n.nPayload[6] = dev;
    n.nPayload[7] = 5;
    ops.Clear();
    handle->OnNotify(n);
    EXPECT_TRUE(Slot(0).bReconnect);
    EXPECT_FALSE(Slot(1).bReconnect);
    EXPECT_EQ(ops.Count("EmitStartReconnectTimer"), 1);
    EXPECT_EQ(ops.Count("InsertAlarmInfo"), 1);
    EXPECT_EQ(ops.CallsNamed("InsertAlarmInfo")[0].args[0], "7");
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].nCmdCode, NTF_LOGOUT_DEVICE);
    EXPECT_EQ(posted[0].nPayload[7], 5);
    EXPECT_EQ(posted[1].nCmdCode, NTF_DEVICE_OFFLINE);

    // A failed reopen keeps the waiting window; the other is freed.
    for (int w : {0, 1}) {
        CMD_MSG r = MakeCmdMsg(NTF_LIVE_OPEN_RESULT, MSG_NOTIFY);
        r.nPayload[0] = -1;
        r.nPayload[2] = w;
        r.nPayload[kPayloadOpenToken] = Slot(w).nOpenToken;
        handle->OnNotify(r);
    }
    EXPECT_EQ(Slot(0).nState, 1);
    EXPECT_EQ(Slot(1).nState, 0);
    // Hostile window numbers change nothing.
    for (int w : {-1, 36, 49, 1000}) {
        CMD_MSG r = MakeCmdMsg(NTF_LIVE_OPEN_RESULT, MSG_NOTIFY);
        r.nPayload[0] = -1;
        r.nPayload[2] = w;
        handle->OnNotify(r);
        handle->StartRecord(w);
        handle->CloseWndVideo(w);
        CMD_MSG q = MakeCmdMsg(REQ_RP_STOP_RECORD, MSG_REQUEST);
        q.nParkId = w;
        q.nPayload[6] = dev;
        CMD_MSG a = q;
        a.nMsgKind = MSG_REPLY;
        handle->OnReply(q, a);
    }
    EXPECT_EQ(Slot(0).nState, 1);
    EXPECT_EQ(ops.Count("EmitSetWndBtnState"), 0);
}

// An open the bus refused (its queue full) has no result coming: the window
// is not left marked open with nothing behind it, and the operator is told.
// The same open goes through once the bus takes it.
TEST_F(RealPlayHandle, AnOpenTheBusRefusedLeavesTheWindowIdleAndIsShown)
{
    Svac(1, 3);  // shown in two windows: both are given back
    ops.forward = true;
    CLogicMdl* logic = InstallFullBus(registry);
    const size_t queued = logic->QueuedCount();
    struct Case {
        const char* what;
        int channel, window, partner;
        bool checkFirst;
    } cases[] = {
        {"live page", 0, 4, -1, false},
        {"paired", 1, 6, 7, false},
        {"tour", 2, 9, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ops.Clear();
        handle->OpenVideo(dev, c.channel, 1, c.window, c.checkFirst ? 3 : 1, c.checkFirst);
        ASSERT_EQ(Posted().size(), 1u);
        EXPECT_EQ(logic->QueuedCount(), queued);
        EXPECT_EQ(Slot(c.window).nState, 0);
        EXPECT_EQ(Slot(c.window).lDevId, 0);
        if (c.partner >= 0) {
            EXPECT_EQ(Slot(c.partner).nState, 0);
            EXPECT_EQ(Slot(c.window).pPartner, nullptr);
        }
        const auto notices = ops.CallsNamed("InsertOperateInfo");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].args[1], "Cam:" + QString::number(c.channel + 1) +
                                          " Tip.The video could not be opened: the program is busy!");
        EXPECT_GE(ops.Count("EmitRefreshWnd"), 1);
    }
    registry->DeleteLogicMdl();
    registry->SetLogicMdl(new CLogicMdl([](int, CLogicMdl*) -> CProcessBase* { return nullptr; }));
    registry->GetLogicMdl()->Stop(1000);
    ops.Clear();
    handle->OpenVideo(dev, 0, 1, 4, 1, false);
    EXPECT_EQ(Slot(4).nState, 1);
    EXPECT_EQ(registry->GetLogicMdl()->QueuedCount(), 1u);
    EXPECT_EQ(ops.Count("InsertOperateInfo"), 0);
    registry->DeleteLogicMdl();
}

// A snapshot the bus refused gets no result either: it is shown failed at
// once and the caller is told.
TEST_F(RealPlayHandle, ASnapshotTheBusRefusedIsShownFailed)
{
    handle->OpenVideo(dev, 2, 1, 5, 1, false);
    ops.forward = true;
    InstallFullBus(registry);
    ops.Clear();
    EXPECT_FALSE(handle->CapturePicture(5, "x.jpg", 0));
    ASSERT_EQ(Posted().size(), 1u);
    const auto notices = ops.CallsNamed("InsertOperateInfo");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].args[1], "Cam:3 Tip.Capture error:Unknown error!");
    registry->DeleteLogicMdl();
}

// A sound the bus refused never plays: the window and its partner, which
// the caller marked sounding, are given back silent with their buttons off,
// the caller hears false and the operator is told.
TEST_F(RealPlayHandle, ASoundTheBusRefusedLeavesBothWindowsSilent)
{
    Svac(1, 3);
    handle->OpenVideo(dev, 1, 1, 6, 1, false);  // shown in 6 and 7
    {
        auto lock = registry->LockSlots();
        registry->GetWndInfo(6)->bSound = 1;
        registry->GetWndInfo(7)->bSound = 1;
    }
    ops.forward = true;
    InstallFullBus(registry);
    ops.Clear();
    EXPECT_FALSE(handle->OpenSound(6));
    ASSERT_EQ(Posted().size(), 1u);
    EXPECT_EQ(Slot(6).bSound, 0);
    EXPECT_EQ(Slot(7).bSound, 0);
    std::vector<QStringList> buttons;
    for (const OpsCall& c : ops.CallsNamed("EmitSetWndBtnState"))
        buttons.push_back(c.args);
    EXPECT_EQ(buttons, (std::vector<QStringList>{{"6", "3", "0"}, {"7", "3", "0"}}));
    const auto notices = ops.CallsNamed("InsertOperateInfo");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].args[1], "Cam:2 Tip.The command could not be sent: the program is busy!");
    registry->DeleteLogicMdl();
}

// Every other notification of the live view the bus refused is reported
// failed to its caller where it has a result, and shown in the notice bar
// with the camera or device it was for.
TEST_F(RealPlayHandle, NotificationsTheBusRefusedAreShown)
{
    handle->OpenVideo(dev, 1, 1, 6, 1, false);
    registry->m_activeLiveWnd = 6;
    ops.forward = true;
    InstallFullBus(registry);
    const QString camera = "Cam:2 Tip.The command could not be sent: the program is busy!";
    const QString device = "Cam Tip.The command could not be sent: the program is busy!";
    auto closed = [&] {
        CMD_MSG request = MakeCmdMsg(REQ_RP_CLOSE_DEVICE, MSG_REQUEST);
        request.nPayload[0] = 1;
        request.nPayload[6] = dev;
        CMD_MSG reply = request;
        reply.nMsgKind = MSG_REPLY;
        handle->OnReply(request, reply);
    };
    struct Case {
        const char* what;
        std::function<bool()> call;  // false: refused (void calls too)
        int posted;
        QStringList notices;
    } cases[] = {
        {"volume", [&] { return handle->SetVolume(6, 3); }, 1, {camera}},
        {"volume query", [&] { return handle->GetVolume(6); }, 1, {camera}},
        {"colour", [&] { return handle->SetColor(1, 2, 3, 4); }, 1, {camera}},
        {"colour query", [&] { return handle->GetColorOfWnd(6); }, 1, {camera}},
        {"device gone", [&] { handle->NotifyDeviceGone(dev); return false; }, 1, {device}},
        {"logout after close", [&] { closed(); return false; }, 1, {device}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ops.Clear();
        EXPECT_FALSE(c.call());
        EXPECT_EQ(int(Posted().size()), c.posted);
        QStringList shown;
        for (const OpsCall& n : ops.CallsNamed("InsertOperateInfo"))
            shown << n.args[1];
        EXPECT_EQ(shown.join(" | ").toStdString(), c.notices.join(" | ").toStdString());
    }
    registry->DeleteLogicMdl();
}

// A snapshot that failed is shown to the operator in the notice bar, with
// its camera and its reason; one that succeeded adds no notice.
TEST_F(RealPlayHandle, FailedSnapshotsShowTheirReasonInTheNoticeBar)
{
    struct Case {
        const char* what;
        int32_t device;
        int result;
        const char* text;  // empty: no notice
    } cases[] = {
        {"login failed", dev, CAPTURE_LOGIN_FAILED, "Cam:3 Tip.Capture error:Login device failed!"},
        {"no picture", dev, -1, "Cam:3 Tip.Capture error:Unknown error!"},
        {"device gone", dev + 40, -1, "Tip.Capture error:The device is removed!"},
        {"written", dev, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ops.Clear();
        CMD_MSG m = MakeCmdMsg(NTF_FILE_WRITTEN, MSG_NOTIFY);
        m.nResult = c.result;
        m.nPayload[0] = 2;
        m.nPayload[1] = 14;
        m.nPayload[6] = c.device;
        handle->OnNotify(m);
        const auto notices = ops.CallsNamed("InsertOperateInfo");
        if (!c.text[0]) {
            EXPECT_TRUE(notices.empty());
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].args[0], QString::number(ALARM_CLASS_OPERATION));
        EXPECT_EQ(notices[0].args[1], QString::fromUtf8(c.text));
    }
}

} // namespace
