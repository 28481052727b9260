// The release against devices that froze: it logs every login out, and
// devices that answer nothing cost its limit once, not a logout's wait each.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "devsim/pallnet_device.h"
#include "pallnet.h"

TEST(PallnetRelease, LogoutsToFrozenDevicesEndWithinOneLimit)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kReleaseLimit = std::chrono::seconds(2); // the release's own limit
    constexpr auto kLogoutWait = std::chrono::seconds(1);   // one logout's wait for its answer
    constexpr int kLogins = 6;
    devsim::pallnet::Device device(devsim::pallnet::Config{});
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    ASSERT_EQ(Pallnet_Init(nullptr, nullptr), 1);
    // A dead-link time longer than the test: the frozen links stay up, as
    // they do while a device still sends, and every logout waits its own.
    int32_t network[PALLNET_NETWORK_RECORD_SIZE / 4] = {};
    network[4] = 60000;
    ASSERT_EQ(Pallnet_SetNetworkParams(reinterpret_cast<const uint8_t*>(network)), 1);
    for (int i = 0; i < kLogins; ++i) {
        uint8_t record[PALLNET_DEVICE_RECORD_SIZE] = {};
        int loginError = -1;
        ASSERT_GT(Pallnet_Login("127.0.0.1", device.Port(), "admin", "12345", record, &loginError), 0)
            << loginError;
    }
    device.Stall(true);
    const auto start = Clock::now();
    EXPECT_EQ(Pallnet_Release(), 1);
    const auto took = Clock::now() - start;
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // One after the other they would take kLogins logout waits.
    EXPECT_LT(took, kReleaseLimit + std::chrono::milliseconds(1500)) << "release took " << ms(took) << " ms";
    // Positive control: it did wait for the answers the devices never gave.
    EXPECT_GE(took, kLogoutWait) << "release took " << ms(took) << " ms";
    network[4] = 3000;
    Pallnet_SetNetworkParams(reinterpret_cast<const uint8_t*>(network));
    device.Stop();
}
