// A started SDK with one push-mode user whose heart link runs on a loopback
// pair; the test holds the device's end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "globalctrl/GlobalCtrl.h"
#include "halvex/HalvexEngine.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "pushpeer.h"
#include "testsupport.h"

namespace heartlinktest {

// Starts at 0, so a GetLastError call that writes nothing yields 0; SendAsync reads it on the same
// thread that made the failing call.
inline uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

// What the SDK reported through its callbacks.
struct Reports {
    // Guards every field below: the callbacks append from the SDK's threads while tests read, so
    // tests that read the vectors directly hold it too.
    std::mutex lock;
    std::vector<uint32_t> exceptions;
    std::vector<ZXR_REGISTER_MESSAGE> registrations;
    std::vector<std::vector<uint8_t>> messages;
    std::vector<int32_t> messageCommands;
    ZXR_ALARMER_EX lastSource{};

    size_t Count(uint32_t type)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        // Counts matches of one exception type, for example {0x8000, 0x8000, 0x8001} with type
        // 0x8000 gives 2.
        for (uint32_t e : exceptions)
            n += e == type;
        return n;
    }
    size_t Registrations()
    {
        std::lock_guard<std::mutex> g(lock);
        return registrations.size();
    }
    size_t Messages()
    {
        std::lock_guard<std::mutex> g(lock);
        return messages.size();
    }
};

// Callbacks get no context pointer here, so they reach the running fixture's Reports through this;
// it must point at live Reports while any callback can run.
inline Reports* g_reports = nullptr;

inline void OnException(uint32_t type, int32_t, int32_t, void*)
{
    std::lock_guard<std::mutex> g(g_reports->lock);
    g_reports->exceptions.push_back(type);
}
inline int OnRegister(int32_t, void* record, void*, void*)
{
    std::lock_guard<std::mutex> g(g_reports->lock);
    ZXR_REGISTER_MESSAGE r{};
    // Copies the record into a local struct so it outlives the callback.
    std::memcpy(&r, record, sizeof r);
    g_reports->registrations.push_back(r);
    return 0;
}
inline ZAN_BOOL OnMessage(int32_t command, ZXR_ALARMER_EX* source, char* buf, uint32_t len, void*)
{
    std::lock_guard<std::mutex> g(g_reports->lock);
    g_reports->messageCommands.push_back(command);
    // Copies len bytes from buf, since buf belongs to the SDK.
    g_reports->messages.emplace_back(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
    // Only the most recent message's source is kept.
    g_reports->lastSource = *source;
    return 1;
}

struct HeartLink : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
        // Set before the callbacks are registered, so the first report already has somewhere to
        // go.
        g_reports = &reports;
        CMessCallBack* holder = GetMsgCallBackInstance();
        ASSERT_NE(holder, nullptr);
        holder->SetExceptionCallBack(0, nullptr, &OnException, nullptr);
        holder->SetRegMessCallBack(&OnRegister, nullptr);
        holder->SetMessageCallBack(&OnMessage, nullptr);
    }
    void TearDown() override
    {
        // Each user's heart link is stopped by the handle stored as its user parameter before the
        // user is deleted; if GetDeviceInfo fails, only the delete runs.
        for (int user : users) {
            UserDeviceInfo dev{};
            if (GetUserCtrl()->GetDeviceInfo(user, &dev) == 0)
                GetHalvexEngine()->StopHalvexWork(dev.userParam);
            GetUserCtrl()->DelUser(user);
        }
        // Tests shorten waits with this divisor; resetting it keeps the next test at full-length
        // waits.
        SetHeartLinkWaitDivisor(1);
        GetGlobalCtrl()->Fini();
        g_reports = nullptr;
    }

    // Adds a push user on a fresh pair and starts its heart link; the
    // device end goes to `device`. The user id, or -1.
    int AddPushUser(std::unique_ptr<pushpeer::TcpPair>* device, uint16_t heartbeat = 15, uint8_t overtimes = 3,
                    uint8_t timeoutClass = 0, int bufferBytes = 0)
    {
        auto pair = std::make_unique<pushpeer::TcpPair>(nullptr, bufferBytes);
        if (pair->client < 0 || pair->server < 0)
            return -1;
        UserInfo info{};
        info.deviceUserId = 77;
        // The SDK reports this address as the message source's sDeviceIP.
        LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", 0, &info.deviceAddr);
        std::snprintf(info.userName, sizeof info.userName, "push-dev-%zu", users.size());
        std::memcpy(info.password, "secret", 6);
        info.deviceVersion = 0x04012E05;
        std::memcpy(info.deviceInfo.serialNumber, "SERIAL-0123456789", 17);
        info.deviceInfo.pushFlag = 1;
        // The time-out class travels in listenByte; ReplyWaitByTimeoutClassAndCommand expects 0
        // and 3 to give 20 s, 1 to give 25 s and 2 to give 30 s.
        info.deviceInfo.listenByte = timeoutClass;
        info.deviceInfo.devType = 0x1234;
        // The SDK owns the accepted end from here; the pair keeps only the client end, so its
        // destructor no longer closes this one.
        const int socket = pair->Release();
        info.deviceInfo.socket = socket;
        int user = -1;
        if (GetUserCtrl()->AddUser(&info, &user) != 0)
            return -1;
        // Recorded before the heart link starts, so TearDown deletes the user even when
        // StartHalvexWork fails.
        users.push_back(user);
        GetHalvexEngine()->HalvexInit();
        int handle = -1;
        if (GetHalvexEngine()->StartHalvexWork(user, &handle, socket, heartbeat, overtimes) != 0)
            return -1;
        // HandleOf and TearDown read the session handle back from this user parameter.
        GetUserCtrl()->SetUserParam(user, handle);
        *device = std::move(pair);
        return user;
    }

    int HandleOf(int user) { return GetUserCtrl()->GetUserParam(user); }

    Reports reports;
    std::vector<int> users;
};

} // namespace heartlinktest
