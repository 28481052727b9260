// Login, keep-alive and logout through the shipped library's interface
// only, against the simulated device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "testsupport.h"

using devsim::Action;
using halvex::test::WaitUntil;

namespace {

// Collects (type, value) pairs from the exception callback, dropping the handle argument; the
// mutex lets the callback and the test thread's Has calls touch seen at the same time.
struct ExceptionLog {
    std::mutex mu;
    std::vector<std::pair<uint32_t, int32_t>> seen;

    static void Callback(uint32_t type, int32_t, int32_t value, void* user)
    {
        // user is the pointer given at registration, which the keep-alive test sets to the
        // fixture's log.
        auto* self = static_cast<ExceptionLog*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->seen.push_back({type, value});
    }
    // Linear scan; true as soon as any recorded pair matches, so duplicates of a report make no
    // difference.
    bool Has(uint32_t type, int32_t value)
    {
        std::lock_guard<std::mutex> lock(mu);
        for (auto& e : seen)
            if (e.first == type && e.second == value)
                return true;
        return false;
    }
};

struct LoginExports : ::testing::Test {
    void SetUp() override
    {
        // The keep-alive period, shortened for the test.
        setenv("ZANSDK_KEEPALIVE_MS", "100", 1);
        // The exports report success as 1, unlike the internal calls, which return 0.
        ASSERT_EQ(ZAN_Init(), 1);
        // Each wait for a reply is bounded to 1000 ms, so a silent device fails a test in about a
        // second.
        ASSERT_EQ(ZAN_SetRecvTimeOut(1000), 1);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
    }
    void TearDown() override
    {
        // Cleanup comes before the device stops, and the shortened keep-alive period is removed
        // last so later fixtures start without it.
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
        unsetenv("ZANSDK_KEEPALIVE_MS");
    }
    // "12345" is the password the simulated device accepts for "admin"; the result is the user id,
    // or -1 on failure.
    int32_t Login(const char* password = "12345", ZXR_LOGIN_DEVICE_INFO* info = nullptr)
    {
        return ZAN_Login("127.0.0.1", device.Port(), "admin", password, info);
    }
    size_t Count(uint32_t command)
    {
        // The comparison adds 0 or 1 per recorded request, counting every request of that command
        // so far.
        size_t n = 0;
        for (auto& r : device.Requests())
            n += r.header.command == command;
        return n;
    }

    devsim::Device device;
    ExceptionLog log;
};

} // namespace

// Every credential form the device may ask for ends in a login with the
// record filled from the reply.
TEST_F(LoginExports, LoginInEachForm)
{
    devsim::DeviceInfo di;
    di.serial = "EXPORT-SN-7";
    di.channels = 8;
    device.SetDeviceInfo(di);
    const devsim::LoginPolicy policies[] = {devsim::LoginPolicy::Direct, devsim::LoginPolicy::BlockForm,
                                            devsim::LoginPolicy::Challenge};
    for (auto policy : policies) {
        SCOPED_TRACE(int(policy));
        device.SetLoginPolicy(policy);
        ZXR_LOGIN_DEVICE_INFO info;
        // The 0xAA fill means each checked field must have been written from the reply, not left
        // at zero.
        std::memset(&info, 0xAA, sizeof info);
        const int32_t user = Login("12345", &info);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        EXPECT_EQ(ZAN_GetLastError(), 0u);
        EXPECT_STREQ(reinterpret_cast<char*>(info.sSerialNumber), "EXPORT-SN-7");
        EXPECT_EQ(info.byChanNum, 8);
        EXPECT_EQ(info.bySupport, 0x80);
        EXPECT_EQ(ZAN_Logout(user), 1);
    }
    // Every login request the device answered with status 1 must have carried credentials it
    // accepted.
    for (const auto& r : device.Requests()) {
        if (r.header.form == devsim::HeaderForm::Login && r.replyStatus == 1) {
            EXPECT_TRUE(r.credentialsAccepted);
        }
    }
    // Each of the three logins was ended by its logout.
    EXPECT_TRUE(device.ActiveUsers().empty());
}

TEST_F(LoginExports, WrongPasswordAndBadArguments)
{
    EXPECT_EQ(Login("nope"), -1);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_PASSWORD));
    const size_t before = device.RequestCount();
    // A 129-character address is refused before any connection, so the device's request count does
    // not move.
    const std::string tooLong(129, '1');
    EXPECT_EQ(ZAN_Login(tooLong.c_str(), device.Port(), "admin", "12345", nullptr), -1);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(device.RequestCount(), before) << "no traffic for a refused address";
    // 2048 is refused as a parameter, while 5 is accepted as a parameter but names no login,
    // giving USERNOTEXIST.
    EXPECT_EQ(ZAN_Logout(2048), 0);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(ZAN_Logout(5), 0);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_USERNOTEXIST));
}

// Keep-alive: a forgotten login is re-established and reported as 0x8000
// then 0x8017 through the exception callback; logout ends it on the device.
TEST_F(LoginExports, KeepAliveReLoginAndLogout)
{
    ASSERT_EQ(ZAN_SetExceptionCallBack(0, nullptr, &ExceptionLog::Callback, &log), 1);
    const int32_t user = Login();
    ASSERT_GE(user, 0);
    // Two probes show the 100 ms keep-alive is running before the loss is forced.
    ASSERT_TRUE(WaitUntil([&] { return Count(devsim::kCmdKeepAlive) >= 2; }));
    EXPECT_FALSE(log.Has(ZAN_EXCEPTION_KEEPALIVE, user));

    // The device drops its users, so the next probe fails and the library logs in again.
    device.ForgetAllUsers();
    // The loss and the recovery may reach the callback in either order.
    ASSERT_TRUE(WaitUntil([&] {
        return log.Has(ZAN_EXCEPTION_RESUME_KEEPALIVE, user) && log.Has(ZAN_EXCEPTION_KEEPALIVE, user);
    }));
    // The first login plus the one re-login.
    EXPECT_EQ(Count(devsim::kCmdLogin), 2u);
    ASSERT_EQ(device.ActiveUsers().size(), 1u);

    ASSERT_EQ(ZAN_Logout(user), 1);
    EXPECT_TRUE(device.ActiveUsers().empty());
    EXPECT_EQ(Count(devsim::kCmdLogout), 1u);
    // No probe after the last logout.
    const size_t probes = Count(devsim::kCmdKeepAlive);
    // 400 ms is four keep-alive periods; WaitUntil returning false means no probe arrived in that
    // time.
    EXPECT_FALSE(WaitUntil([&] { return Count(devsim::kCmdKeepAlive) > probes; }, std::chrono::milliseconds(400)));
}

TEST(LoginExportsNoInit, RefusedBeforeInit)
{
    // No Init has run, so every call fails with NOINIT before the address or port is used.
    EXPECT_EQ(ZAN_Login("127.0.0.1", 8000, "a", "b", nullptr), -1);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_NOINIT));
    EXPECT_EQ(ZAN_Logout(0), 0);
    EXPECT_EQ(ZAN_SetExceptionCallBack(0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ZAN_SetDVRMessCallBack(nullptr), 0);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_NOINIT));
}
