// Video analytics through libZANSDK.so against the simulated device: the
// newest rule commands on a device without them, served through the older
// commands, as the device sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "devsim/config_store.h"
#include "devsim/devsim.h"

namespace {

// SetUp logs in against a device whose capability byte 1 is 0xF7, then clears the request log, so
// each test sees only its own commands.
struct VcaExports : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetRecvTimeOut(2000), 1);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        store.Install(device);
        // Flag byte 1 without bit 3: no newest rule records.
        devsim::DeviceInfo info;
        info.capabilities = {0xFF, 0xF7, 0xFF, 0x00};
        device.SetDeviceInfo(info);
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        device.ClearRequests();
    }
    void TearDown() override
    {
        if (user >= 0) {
            EXPECT_EQ(ZAN_Logout(user), 1);
        }
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }
    std::vector<uint32_t> Commands()
    {
        std::vector<uint32_t> out;
        for (const auto& r : device.Requests())
            out.push_back(r.header.command);
        return out;
    }

    devsim::Device device;
    devsim::ConfigStore store;
    int32_t user = -1;
};

} // namespace

TEST_F(VcaExports, NewestRulesThroughTheOlderCommands)
{
    // The device's older rule set of channel 3: rule 0 named, with a
    // schedule segment per day.
    std::vector<uint8_t> rules = store.Record(0x100033, 3);
    // In the older rule set, rule 0 starts at byte 12. Its name is 8 bytes in, and its schedule is
    // 124 bytes in, at 8 bytes per day, with day g filled with 0x10 + g.
    std::memcpy(rules.data() + 12 + 8, "door", 5);
    for (uint32_t g = 0; g < 7; ++g)
        std::memset(rules.data() + 12 + 124 + 8 * g, int(0x10 + g), 8);
    store.SetRecord(0x100033, 3, rules);

    ZXR_CFG_8240 cfg;
    std::memset(&cfg, 0xEE, sizeof cfg);
    uint32_t returned = 0;
    // Get 5011 is answered by a single older request 0x100033 whose body is channel word 3, and
    // the library sets dwSize to 5004.
    ASSERT_EQ(ZAN_GetDVRConfig(user, 5011, 3, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(returned, sizeof cfg);
    EXPECT_EQ(cfg.dwSize, 5004u);
    EXPECT_STREQ(reinterpret_cast<const char*>(cfg.struRule[0].byName), "door");
    for (uint32_t g = 0; g < 7; ++g) {
        // Each day in the caller's schedule takes 32 bytes. The device's 8-byte segment lands at
        // the day's start and the next 8 bytes stay zero.
        EXPECT_EQ(cfg.struRule[0].bySchedule[32 * g], 0x10 + g);
        EXPECT_EQ(cfg.struRule[0].bySchedule[32 * g + 8], 0) << "only the first segment of a day";
    }
    EXPECT_EQ(cfg.struRule[0].wValue, 0);
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x100033}));
    ASSERT_EQ(device.Requests().size(), 1u);
    EXPECT_EQ(device.Requests()[0].payload, (std::vector<uint8_t>{0, 0, 0, 3}));

    // The region record through SDK 420, its region kept.
    ZXR_CFG_8241 region{};
    region.dwSize = sizeof region;
    std::memcpy(region.byName, "gate", 5);
    region.struRegion.dwPointNum = 3;
    region.struRegion.struPos[0].fX = 0.5f;
    device.ClearRequests();
    // The set sends one 0x1000F0 request of 4 + 244 bytes: the name at 8, the point count 3 as a
    // big-endian word at 40, and fX 0.5 as 0x01F4 (500, in thousandths).
    ASSERT_EQ(ZAN_SetDVRConfig(user, 5018, 3, &region, sizeof region), 1) << ZAN_GetLastError();
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x1000F0}));
    const std::vector<uint8_t> body = device.Requests()[0].payload;
    ASSERT_EQ(body.size(), 4u + 244);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data() + 4 + 8)), "gate");
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 4 + 40, body.begin() + 4 + 46),
              (std::vector<uint8_t>{0, 0, 0, 3, 0x01, 0xF4}));
}
