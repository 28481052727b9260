// The user table, keep-alive with re-login, commands on behalf of a user
// and logout, against the simulated device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "baseengine/ModuleRegistry.h"
#include "halvex/HalvexEngine.h"
#include "link/MonitorServer.h"
#include "login/CommandWithUser.h"
#include "login/Logonoff.h"
#include "login/UserCtrl.h"
#include "log/LogModule.h"
#include "loginfixture.h"
#include "messcallback/MessCallBack.h"
#include "testsupport.h"

using namespace logintest;
using devsim::Action;
using halvex::test::WaitUntil;

namespace {

UserInfo PlainUser(const LUX_ADDR_T& addr)
{
    UserInfo u{};
    u.deviceAddr = addr;
    std::strcpy(u.userName, "admin");
    std::strcpy(u.password, "12345");
    std::strcpy(u.hostName, "127.0.0.1");
    return u;
}

struct Exceptions {
    std::mutex mu;
    std::vector<std::pair<uint32_t, int32_t>> seen;

    static void Callback(uint32_t type, int32_t handle, int32_t value, void* user)
    {
        auto* self = static_cast<Exceptions*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->seen.push_back({type, value});
        (void)handle;
    }
    // True once `type` was reported with the user id as its value.
    bool Has(uint32_t type, int32_t user = 0)
    {
        std::lock_guard<std::mutex> lock(mu);
        for (auto& [t, v] : seen)
            if (t == type && v == user)
                return true;
        return false;
    }
};

struct UserControl : SdkDevice {
    void TearDown() override
    {
        SetKeepAliveInterval(0);
        SdkDevice::TearDown();
    }
    int LoginUser()
    {
        return ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
    }
    // Outlives the SDK release in TearDown, which ends every sender.
    Exceptions ex;
};

} // namespace

// Ids: 0, 1, 2 ...; a freed id is not handed out again at once; the table
// starts over at 0 once empty; errors 17 and 47 of the id check.
TEST_F(UserControl, IdAllocationAndChecks)
{
    UserCtrl* uc = GetUserCtrl();
    const UserInfo u = PlainUser(address);
    int ids[3];
    for (int& id : ids)
        ASSERT_EQ(uc->AddUser(&u, &id), 0);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 2);
    ASSERT_EQ(uc->DelUser(1), 0);
    int next = -1;
    ASSERT_EQ(uc->AddUser(&u, &next), 0);
    EXPECT_EQ(next, 3);

    EXPECT_EQ(uc->CheckUserIndex(2048), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(uc->CheckUserIndex(-1), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(uc->CheckUserIndex(1), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_USERNOTEXIST));
    EXPECT_EQ(uc->IncLinkNum(26, 0), -1);
    EXPECT_EQ(GetModuleCount(MODULE_COUNT - 1), 0);

    for (int id : {0, 2, 3})
        ASSERT_EQ(uc->DelUser(id), 0);
    ASSERT_EQ(uc->AddUser(&u, &next), 0);
    EXPECT_EQ(next, 0);
    ASSERT_EQ(uc->DelUser(0), 0);
    EXPECT_FALSE(KeepAliveRunning());
}

TEST_F(UserControl, TableFullIsErrorFortySix)
{
    UserCtrl* uc = GetUserCtrl();
    const UserInfo u = PlainUser(address);
    for (int i = 0; i < kMaxUsers; ++i) {
        int id = -1;
        ASSERT_EQ(uc->AddUser(&u, &id), 0) << i;
    }
    int id = -1;
    EXPECT_EQ(uc->AddUser(&u, &id), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_MAX_NUM));
    int count = 0;
    uc->GetUserNum(&count);
    EXPECT_EQ(count, kMaxUsers);
    // The last release deletes every user and stops the keep-alive thread.
}

// Deleting the last plain user stops the keep-alive thread before DelUser
// returns, also while rounds run back to back and take the table lock.
TEST_F(UserControl, LastDeleteStopsKeepAliveWithoutDeadlock)
{
    SetKeepAliveInterval(1);
    UserCtrl* uc = GetUserCtrl();
    const UserInfo u = PlainUser(address);
    for (int round = 0; round < 20; ++round) {
        int a = -1;
        int b = -1;
        ASSERT_EQ(uc->AddUser(&u, &a), 0);
        ASSERT_EQ(uc->AddUser(&u, &b), 0);
        EXPECT_TRUE(KeepAliveRunning());
        ASSERT_EQ(uc->DelUser(a), 0);
        EXPECT_TRUE(KeepAliveRunning());
        ASSERT_EQ(uc->DelUser(b), 0);
        EXPECT_FALSE(KeepAliveRunning());
    }
}

// A host name that no longer resolves keeps the old address (never the
// wildcard address) and gives error 17.
TEST_F(UserControl, UnresolvableHostKeepsAddress)
{
    UserCtrl* uc = GetUserCtrl();
    UserInfo u = PlainUser(address);
    std::strcpy(u.hostName, "no-such-host.invalid");
    int id = -1;
    ASSERT_EQ(uc->AddUser(&u, &id), 0);
    EXPECT_EQ(uc->ResolveDeviceAddr(id), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    LUX_ADDR_T now{};
    ASSERT_EQ(uc->GetDeviceAddr(id, &now), 0);
    EXPECT_EQ(std::memcmp(&now, &address, sizeof now), 0);

    char text[64];
    int family = 0;
    EXPECT_EQ(ResolveHostText("0.0.0.0", text, sizeof text, &family), -1);
    ASSERT_EQ(ResolveHostText("localhost", text, sizeof text, &family), 0);
    EXPECT_STREQ(text, "127.0.0.1");
}

// A forgotten login: the keep-alive probe meets status 30, reports 0x8000,
// logs in again, and reports 0x8017 once the device knows the user again.
TEST_F(UserControl, KeepAliveReLogsInAndReportsExceptions)
{
    GetMsgCallBackInstance()->SetExceptionCallBack(0, nullptr, &Exceptions::Callback, &ex);
    SetKeepAliveInterval(50);
    const int user = LoginUser();
    ASSERT_GE(user, 0) << LastError();
    const int32_t oldId = GetUserCtrl()->GetDeviceUserID(user);

    device.ForgetAllUsers();
    // The loss and the recovery may reach the callback in either order.
    ASSERT_TRUE(WaitUntil([&] { return ex.Has(ZAN_EXCEPTION_RESUME_KEEPALIVE) && ex.Has(ZAN_EXCEPTION_KEEPALIVE); }));
    const int32_t newId = GetUserCtrl()->GetDeviceUserID(user);
    EXPECT_NE(newId, oldId);
    EXPECT_EQ(device.ActiveUsers(), std::vector<uint32_t>{uint32_t(newId)});
    EXPECT_EQ(RequestsOf(device, devsim::kCmdLogin).size(), 2u);

    // Probes carry the normal header: 32 bytes, version byte 99 for this
    // device, the device-side user id.
    ASSERT_TRUE(WaitUntil([&] {
        auto probes = RequestsOf(device, devsim::kCmdKeepAlive);
        return !probes.empty() && probes.back().header.deviceUserId == uint32_t(newId);
    }));
    const auto probe = RequestsOf(device, devsim::kCmdKeepAlive).back();
    ASSERT_EQ(probe.raw.size(), 32u);
    EXPECT_EQ(Be32(probe.raw, 0), 32u);
    EXPECT_EQ(probe.raw[4], 99);
    EXPECT_EQ(Be32(probe.raw, 20), uint32_t(newId));
}

// A probe the device drops reports 0x8000, and the next good one 0x8017;
// a dropped probe is no reason to log in again.
TEST_F(UserControl, KeepAliveReportsDroppedProbe)
{
    GetMsgCallBackInstance()->SetExceptionCallBack(0, nullptr, &Exceptions::Callback, &ex);
    SetKeepAliveInterval(50);
    const int user = LoginUser();
    ASSERT_GE(user, 0) << LastError();
    device.Script(devsim::kCmdKeepAlive, Action::Drop());
    ASSERT_TRUE(WaitUntil([&] {
        return ex.Has(ZAN_EXCEPTION_RESUME_KEEPALIVE, user) && ex.Has(ZAN_EXCEPTION_KEEPALIVE, user);
    }));
    EXPECT_EQ(RequestsOf(device, devsim::kCmdLogin).size(), 1u);
}

// Commands on behalf of a user: the reply body, a status that becomes the
// last error, re-login on status 30 and the same command with the new
// device-side user id, and a logged-out user refused before any link.
TEST_F(UserControl, CommandsForUser)
{
    device.SetHandler(0x30007, [](const devsim::Request& r) {
        devsim::Reply reply;
        reply.body = {1, 2, 3, 4};
        if (r.payload.size() != 4)
            reply.status = 14;
        return reply;
    });
    const int user = LoginUser();
    ASSERT_GE(user, 0);
    const uint8_t channel[4] = {0, 0, 0, 1};
    uint8_t out[16] = {};
    uint32_t got = 0;
    ASSERT_EQ(SendCommandWithUser(user, 0x30007, channel, 4, 0, out, sizeof out, &got), 0);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(out[3], 4);
    auto cmds = RequestsOf(device, 0x30007);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].raw.size(), 36u);
    EXPECT_EQ(Be32(cmds[0].raw, 0), 36u);

    // A body larger than the caller's buffer.
    EXPECT_EQ(SendCommandWithUser(user, 0x30007, channel, 4, 0, out, 2, &got), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_NOENOUGH_BUF));
    // The device's status becomes the error; unknown commands are status 13.
    EXPECT_EQ(SendCommandWithUser(user, 0x30007, nullptr, 0, 0, out, sizeof out, &got), -1);
    EXPECT_EQ(LastError(), 11u);
    EXPECT_EQ(SendCommandWithUser(user, 0x123456, nullptr, 0), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_NOSUPPORT));

    device.ClearRequests();
    const int32_t oldId = GetUserCtrl()->GetDeviceUserID(user);
    device.ForgetAllUsers();
    ASSERT_EQ(SendCommandWithUser(user, 0x30007, channel, 4, 0, out, sizeof out, &got), 0) << LastError();
    cmds = RequestsOf(device, 0x30007);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].header.deviceUserId, uint32_t(oldId));
    EXPECT_EQ(cmds[0].replyStatus, 30u);
    EXPECT_EQ(cmds[1].header.deviceUserId, uint32_t(GetUserCtrl()->GetDeviceUserID(user)));
    EXPECT_NE(cmds[1].header.deviceUserId, uint32_t(oldId));
    EXPECT_EQ(RequestsOf(device, devsim::kCmdKeepAlive).size(), 1u);

    // Re-login switched off: the command ends with error 47.
    GetGlobalCtrl()->SetReLogon(0);
    device.ForgetAllUsers();
    EXPECT_EQ(SendCommandWithUser(user, 0x30007, channel, 4, 0, out, sizeof out, &got), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_USERNOTEXIST));
    GetGlobalCtrl()->SetReLogon(1);

    ASSERT_EQ(ZAN_Logout(user), 1);
    const size_t before = device.ConnectionCount();
    EXPECT_EQ(SendCommandWithUser(user, 0x30007, channel, 4, 0, out, sizeof out, &got), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_USERNOTEXIST));
    EXPECT_EQ(size_t(device.ConnectionCount()), before);
}

// A device whose keep-alive passes but which answers every command with
// status 30 is not chased without end.
TEST_F(UserControl, CommandReLoginIsBounded)
{
    const int user = LoginUser();
    ASSERT_GE(user, 0);
    device.SetHandler(0x30900, [](const devsim::Request&) { return devsim::Reply{30, {}, {}}; });
    EXPECT_EQ(SendCommandWithUser(user, 0x30900, nullptr, 0), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_USERNOTEXIST));
    EXPECT_EQ(RequestsOf(device, 0x30900).size(), size_t(kMaxCommandReLogons) + 1);
}

TEST(CommandTimeout, SlowCommandsWaitLonger)
{
    ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
    GetGlobalCtrl()->SetRecvTimeOut(5000);
    EXPECT_EQ(GetCommandTimeout(0x30700, 0), 30000u);
    EXPECT_EQ(GetCommandTimeout(0x30700, 2000), 2000u);
    EXPECT_EQ(GetCommandTimeout(0x30009, 0), 60000u);
    EXPECT_EQ(GetCommandTimeout(0x111314, 0), 15000u);
    EXPECT_EQ(GetCommandTimeout(0x30200, 0), 5000u);
    GetGlobalCtrl()->Fini();
}

// Logout: the user's sessions in every module are closed first, then the
// device hears 0x10100 and the user id is gone.
namespace {
std::atomic<int> g_closedUser{-2};
int CloseSessionsOfUser(int user)
{
    g_closedUser = user;
    return 0;
}
} // namespace

TEST_F(UserControl, LogoutClosesSessionsAndLogsOut)
{
    RegisterModuleCallBack(MODULE_FORMAT, &CloseSessionsOfUser);
    const int user = LoginUser();
    ASSERT_GE(user, 0);
    const int32_t deviceId = GetUserCtrl()->GetDeviceUserID(user);
    ASSERT_EQ(GetUserCtrl()->IncLinkNum(MODULE_FORMAT, user), 0);
    ASSERT_EQ(ZAN_Logout(user), 1);
    EXPECT_EQ(g_closedUser.load(), user);
    const auto logouts = RequestsOf(device, devsim::kCmdLogout);
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].header.deviceUserId, uint32_t(deviceId));
    EXPECT_TRUE(device.ActiveUsers().empty());
    EXPECT_EQ(GetUserCtrl()->CheckUserIndex(user), -1);
    EXPECT_EQ(ZAN_Logout(user), 0);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_USERNOTEXIST));
    GetUserCtrl()->DecLinkNum(MODULE_FORMAT, -1);
    RegisterModuleCallBack(MODULE_FORMAT, nullptr);

    // A device that forgot the login counts as logged out.
    const int again = LoginUser();
    ASSERT_GE(again, 0);
    device.ForgetAllUsers();
    EXPECT_EQ(ZAN_Logout(again), 1);
}

// Keep-alive probes that meet status 30 while the logout is on its way
// (the device has already dropped the session) must not log the user in
// again behind the logout.
TEST_F(UserControl, LogoutRacingKeepAliveLeavesNoSession)
{
    SetKeepAliveInterval(1);
    device.SetHandler(devsim::kCmdLogout, [this](const devsim::Request& r) {
        device.ForgetUser(r.header.deviceUserId);
        // Let a few probes find the session gone before the answer leaves.
        device.WaitForRequests(device.RequestCount() + 4, std::chrono::seconds(2));
        return devsim::Reply{};
    });
    const int user = LoginUser();
    ASSERT_GE(user, 0) << LastError();
    ASSERT_EQ(ZAN_Logout(user), 1);
    EXPECT_TRUE(device.ActiveUsers().empty());
    EXPECT_EQ(RequestsOf(device, devsim::kCmdLogin).size(), 1u);
}

// A full table after a successful login: the device is logged out again.
TEST_F(UserControl, FullTableLogsDeviceOutAgain)
{
    UserCtrl* uc = GetUserCtrl();
    const UserInfo u = PlainUser(address);
    for (int i = 0; i < kMaxUsers; ++i) {
        int id = -1;
        ASSERT_EQ(uc->AddUser(&u, &id), 0);
    }
    EXPECT_EQ(LoginUser(), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_MAX_NUM));
    EXPECT_EQ(RequestsOf(device, devsim::kCmdLogout).size(), 1u);
    EXPECT_TRUE(device.ActiveUsers().empty());
}

TEST(ZanLogin, AddressChecks)
{
    EXPECT_EQ(ZAN_Login("127.0.0.1", 8000, "a", "b", nullptr), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_NOINIT));
    ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
    const std::string longName(129, 'a');
    EXPECT_EQ(ZAN_Login(longName.c_str(), 8000, "a", "b", nullptr), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(ZAN_Login(nullptr, 8000, "a", "b", nullptr), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(ZAN_Login("127.0.0.1", 8000, nullptr, "b", nullptr), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(ZAN_Login("no-such-host.invalid", 8000, "a", "b", nullptr), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    GetGlobalCtrl()->Fini();
}

// The heart link has no session yet; its reply copy is capped like the link.
TEST(HeartLink, NotAvailableAndReplyCap)
{
    ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
    ShortCommand sc{};
    sc.size = kShortCommandSize;
    EXPECT_EQ(GetHalvexEngine()->SendCommandUseHeartLink(5, &sc), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ORDER));
    EXPECT_EQ(GetHalvexEngine()->SendCommandUseHeartLink(2048, &sc), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));

    std::vector<uint8_t> body(kHeartLinkReplyMax + 1, 7);
    EXPECT_EQ(CopyHeartLinkReply(&sc, body.data(), uint32_t(body.size())), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ALLOC_RESOURCE));
    EXPECT_EQ(sc.recv.buffer, nullptr);
    ASSERT_EQ(CopyHeartLinkReply(&sc, body.data(), 100), 0);
    EXPECT_EQ(sc.recv.received, 100u);
    EXPECT_EQ(sc.recv.buffer[99], 7);
    EXPECT_EQ(CopyHeartLinkReply(&sc, body.data(), 101), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_NOENOUGH_BUF));
    ReleaseRecvBuffer(&sc.recv);
    GetGlobalCtrl()->Fini();
}

// A failed login names the device and the user in the log, never the
// password.
TEST_F(UserControl, FailedLoginLogsNoPassword)
{
    static std::mutex mu;
    static std::string lines;
    LogModule& log = GetLogModule();
    log.SetSink(LOG_OUTPUT_STDOUT, [](const char* text, size_t len) {
        std::lock_guard<std::mutex> lock(mu);
        lines.append(text, len);
    });
    ASSERT_EQ(log.EnableOutput(LOG_OUTPUT_STDOUT, nullptr, 0, 0), LOG_OK);
    EXPECT_EQ(ZAN_Login("127.0.0.1", device.Port(), "admin", "Secret-Pa55", nullptr), -1);
    ASSERT_TRUE(WaitUntil([] {
        std::lock_guard<std::mutex> lock(mu);
        return lines.find("LogonDevice 127.0.0.1 FAILED, User admin") != std::string::npos;
    }));
    log.DisableOutput(LOG_OUTPUT_STDOUT);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(lines.find("Secret-Pa55"), std::string::npos);
}
