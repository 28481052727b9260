// Eight threads configure four logins at once through libZANSDK.so: gets,
// sets and the fallbacks that nest calls, each thread reading its own last
// error between the calls of the others.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZANSDK.h"
#include "devsim/config_store.h"
#include "devsim/devsim.h"

namespace {

struct Login {
    devsim::Device device;
    devsim::ConfigStore store;
    int32_t user = -1;
};

} // namespace

TEST(ConfigThreads, EightThreadsOnFourLoginsKeepTheirOwnErrors)
{
    ASSERT_EQ(ZAN_Init(), 1);
    ASSERT_EQ(ZAN_SetRecvTimeOut(5000), 1);
    // Two devices new enough for every record, two below 3.0 whose newer
    // records are served through the older ones.
    const std::array<uint32_t, 4> versions = {0x040130CF, 0x0300209B, 0x040130CF, 0x0300209B};
    std::vector<std::unique_ptr<Login>> logins;
    for (uint32_t version : versions) {
        auto l = std::make_unique<Login>();
        std::string error;
        ASSERT_TRUE(l->device.Start(&error)) << error;
        l->store.Install(l->device);
        l->store.SetDeviceVersion(version);
        devsim::DeviceInfo info;
        info.version = version;
        info.capabilities = {0xFF, 0xFF, 0xFF, 0x00};
        l->device.SetDeviceInfo(info);
        l->user = ZAN_Login("127.0.0.1", l->device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(l->user, 0) << ZAN_GetLastError();
        logins.push_back(std::move(l));
    }

    constexpr int kThreads = 8;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const int32_t user = logins[size_t(t % 4)]->user;
            std::vector<uint8_t> net(1956), comp(116), list(3848);
            uint32_t returned = 0;
            for (int round = 0; round < kRounds; ++round) {
                // A refusal, then a success: the success must clear this
                // thread's error whatever the others do meanwhile.
                if (ZAN_GetDVRConfig(user, 4242, 0, net.data(), uint32_t(net.size()), &returned) != 0 ||
                    ZAN_GetLastError() != 17)
                    ++failures;
                if (ZAN_GetDVRConfig(user, 1000, 0, net.data(), uint32_t(net.size()), &returned) != 1 ||
                    ZAN_GetLastError() != 0 || returned != 1956)
                    ++failures;
                if (ZAN_SetDVRConfig(user, 1001, 0, net.data(), uint32_t(net.size())) != 1 || ZAN_GetLastError() != 0)
                    ++failures;
                // Three levels deep on the older devices.
                if (ZAN_GetDVRConfig(user, 1161, 0, list.data(), uint32_t(list.size()), &returned) != 1 ||
                    returned != 3848)
                    ++failures;
                if (ZAN_GetDVRConfig(user, 1040, t % 4, comp.data(), uint32_t(comp.size()), &returned) != 1)
                    ++failures;
                if (ZAN_SetDVRConfig(user, 1041, t % 4, comp.data(), uint32_t(comp.size())) != 1)
                    ++failures;
                // A set of the wrong size fails with this thread's 17.
                if (ZAN_SetDVRConfig(user, 1041, 0, comp.data(), 115) != 0 || ZAN_GetLastError() != 17)
                    ++failures;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    for (size_t i = 0; i < logins.size(); ++i) {
        EXPECT_EQ(ZAN_Logout(logins[i]->user), 1);
        // The older devices never saw the newer network commands.
        if (versions[i] < 0x0300209C) {
            for (const auto& r : logins[i]->device.Requests()) {
                EXPECT_NE(r.header.command, 0x110000u);
                EXPECT_NE(r.header.command, 0x111082u);
            }
        }
    }
    EXPECT_EQ(ZAN_Cleanup(), 1);
    for (auto& l : logins)
        l->device.Stop();
}
