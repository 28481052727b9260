// A logged-in user on a simulated device whose request links are answered
// by a devsim RequestService, and the exceptions the library reported.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/request_service.h"
#include "globalctrl/GlobalCtrl.h"
#include "statuslink/StatusLink.h"
#include "testsupport.h"

namespace reqtest {

using namespace std::chrono_literals;
using halvex::test::WaitUntil;

inline uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

struct Exceptions {
    std::mutex mu;
    std::vector<std::pair<uint32_t, int32_t>> seen;   // type, session

    static void Callback(uint32_t type, int32_t, int32_t value, void* user)
    {
        auto* self = static_cast<Exceptions*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->seen.emplace_back(type, value);
    }
    int Count(uint32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        int n = 0;
        for (auto& s : seen)
            n += s.first == type;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mu);
        seen.clear();
    }
};

inline std::vector<uint8_t> Bytes(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

class RequestLinks : public ::testing::Test {
protected:
    static constexpr uint32_t kRecvTimeoutMs = 400;
    static constexpr uint32_t kSilentTimeoutMs = 40;
    // The commands devsim answers for this test.
    virtual std::vector<uint32_t> Commands() const = 0;

    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetExceptionCallBack(0, nullptr, &Exceptions::Callback, &exceptions), 1);
        // Shorter receive time-outs; the tolerated count (30000 / 5000)
        // stays 6. Tests of a silent device shorten them further.
        SetRequestLinkRecvTimeout(kRecvTimeoutMs);
        service = std::make_unique<devsim::RequestService>(device, Commands());
        ASSERT_TRUE(device.Start());
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
    }
    void TearDown() override
    {
        EXPECT_EQ(ZAN_Cleanup(), 1);
        SetRequestLinkRecvTimeout(0);
        service.reset();
        device.Stop();
    }
    // The requests of `command` the device saw.
    std::vector<devsim::Request> RequestsOf(uint32_t command) const
    {
        std::vector<devsim::Request> out;
        for (auto& r : device.Requests())
            if (r.header.command == command)
                out.push_back(r);
        return out;
    }

    devsim::Device device;
    std::unique_ptr<devsim::RequestService> service;
    Exceptions exceptions;
    int user = -1;
};

} // namespace reqtest
