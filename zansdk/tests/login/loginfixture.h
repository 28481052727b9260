// A started SDK (through the global control) and a simulated device on
// loopback, for the tests of the login internals.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "globalctrl/GlobalCtrl.h"
#include "lux.h"

namespace logintest {

inline uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

inline uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

inline LUX_ADDR_T Loopback(uint16_t port)
{
    LUX_ADDR_T a{};
    LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", port, &a);
    return a;
}

// Requests of one command, oldest first.
inline std::vector<devsim::Request> RequestsOf(const devsim::Device& d, uint32_t command)
{
    std::vector<devsim::Request> out;
    for (auto& r : d.Requests())
        if (r.header.command == command)
            out.push_back(r);
    return out;
}

struct SdkDevice : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
        // Dead peers in these tests cost one second, not five.
        GetGlobalCtrl()->SetRecvTimeOut(1000);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        address = Loopback(device.Port());
    }
    void TearDown() override
    {
        GetGlobalCtrl()->Fini();
        device.Stop();
    }

    devsim::Device device;
    LUX_ADDR_T address{};
};

} // namespace logintest
