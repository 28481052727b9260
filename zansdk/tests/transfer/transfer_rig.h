// What the format, serial and Wexl tests share: a logged-in user on a
// simulated device, the exception receiver, and a loopback connection pair
// that stands for the connection a push-mode device opens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "globalctrl/GlobalCtrl.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "transfer/TransferCommon.h"

namespace transfer_test {

// Collects the type and value of every exception the SDK reports; the mutex is needed because the
// callback can run on another thread while the test calls Count.
struct Exceptions {
    std::mutex mu;
    std::vector<std::pair<uint32_t, int32_t>> seen;   // type, value

    // Matches the exception callback signature; user is the Exceptions object that SetUp
    // registers, and the unnamed third argument is dropped.
    static void Callback(uint32_t type, int32_t, int32_t value, void* user)
    {
        auto* self = static_cast<Exceptions*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->seen.emplace_back(type, value);
    }
    // Counts the reports of one type, under the same lock the callback takes, so it never reads
    // the vector while a push is resizing it.
    int Count(uint32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        int n = 0;
        for (auto& s : seen)
            n += s.first == type;
        return n;
    }
};

// Both ends of a fresh loopback TCP connection: {device end, client end}.
inline std::pair<int, int> ConnectedPair()
{
    // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname then reads
    // back into addr. The connect can finish before accept because listen allows one pending
    // connection, so a single thread is enough. Closing the listener afterwards leaves both
    // connected ends open.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int device = socket(AF_INET, SOCK_STREAM, 0);
    connect(device, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int client = accept(listener, nullptr, nullptr);
    close(listener);
    return {device, client};
}

class Rig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZAN_Init());
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        GetMsgCallBackInstance()->SetExceptionCallBack(0, nullptr, &Exceptions::Callback, &exceptions);
    }
    void TearDown() override
    {
        // These settings are undone before logout because SetPush looks up the device info by the
        // logged-in user.
        SetTransferRecvTimeoutForTest(0, 0);
        SetPush(false);
        ZAN_Logout(user);
        ZAN_Cleanup();
        device.Stop();
    }
    // Does nothing when login failed or the device info cannot be read, so TearDown can call it
    // after a failed SetUp.
    void SetPush(bool on)
    {
        UserDeviceInfo info = {};
        if (user < 0 || GetUserCtrl()->GetDeviceInfo(user, &info) != 0)
            return;
        info.pushFlag = on ? 1 : 0;
        GetUserCtrl()->SetDeviceInfo(user, &info);
    }
    static uint32_t LastError()
    {
        uint32_t code = 0;
        GetGlobalCtrl()->GetLastError(&code);
        return code;
    }

    devsim::Device device;
    Exceptions exceptions;
    // Stays -1 until login succeeds; SetPush checks for this.
    int user = -1;
};

} // namespace transfer_test
