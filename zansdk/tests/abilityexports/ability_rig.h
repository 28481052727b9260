// A logged-in simulated device whose ability query answers what each test
// sets, and the calls of the device-ability export around it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "devsim/ability_answers.h"
#include "devsim/config_store.h"
#include "devsim/devsim.h"

// Each test gets a fresh SDK start, a simulated device with a config store and ability answers
// installed, and a logged-in user. TearDown logs out, cleans up and stops the device.
struct AbilityRig : ::testing::Test {
    // Set before the SDK first starts in this process.
    static void SwitchMerge(bool on)
    {
        // setenv's last argument, 1, overwrites a value that is already set.
        if (on)
            setenv("ZANSDK_LOCAL_ABILITY", "1", 1);
        else
            unsetenv("ZANSDK_LOCAL_ABILITY");
    }

    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetRecvTimeOut(2000), 1);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        store.Install(device);
        answers.Install(device);
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
    }
    void TearDown() override
    {
        // user stays -1 when SetUp stops before a successful login, so only a real session is
        // logged out.
        if (user >= 0) {
            EXPECT_EQ(ZAN_Logout(user), 1);
        }
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }

    struct Result {
        ZAN_BOOL ok = 0;
        uint32_t error = 0;
        std::string text;          // the buffer up to its first NUL
        std::vector<char> buffer;  // the whole buffer
    };
    // The output is first filled with a marker byte, so a test can see which bytes the export
    // wrote. Empty input is passed as a null pointer with length 0. The error code is read right
    // after the call.
    Result Ask(uint32_t type, const std::string& input = "", uint32_t outSize = 64 * 1024)
    {
        Result r;
        r.buffer.assign(outSize, '\x5A');
        std::vector<char> in(input.begin(), input.end());
        r.ok = ZAN_GetDeviceAbility(user, type, in.empty() ? nullptr : in.data(), static_cast<uint32_t>(in.size()),
                                    r.buffer.data(), outSize);
        r.error = ZAN_GetLastError();
        // strnlen stops at the buffer's end, so the text stays bounded when the export leaves no
        // NUL.
        r.text.assign(r.buffer.data(), strnlen(r.buffer.data(), r.buffer.size()));
        return r;
    }
    // Returns the type of each request the simulated device received, in the order it received
    // them.
    std::vector<uint32_t> TypesAsked()
    {
        std::vector<uint32_t> out;
        for (const auto& r : answers.Requests())
            out.push_back(r.type);
        return out;
    }

    devsim::Device device;
    devsim::ConfigStore store;
    devsim::AbilityAnswers answers;
    int32_t user = -1;
};

// Also returns true for an empty buffer.
inline bool AllZero(const std::vector<char>& buffer)
{
    for (char c : buffer)
        if (c != 0)
            return false;
    return true;
}
