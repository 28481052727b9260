// A multicast preview without a group of its own reads the group from the
// device's network configuration (SDK 1000); one with a group does not.
#include <gtest/gtest.h>

#include <string>

#include "ZANSDK.h"
#include "devsim/config_store.h"
#include "devsim/preview_rig.h"


namespace {

struct MulticastGroup : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetRecvTimeOut(2000), 1);
        std::string error;
        ASSERT_TRUE(rig.StartPrivate(&error)) << error;
        store.Install(rig.device);
        user = ZAN_Login("127.0.0.1", rig.device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        rig.device.ClearRequests();
    }
    void TearDown() override
    {
        EXPECT_EQ(ZAN_Cleanup(), 1);
        rig.Stop();
    }
    size_t Count(uint32_t command)
    {
        size_t n = 0;
        for (const auto& r : rig.device.Requests())
            n += r.header.command == command;
        return n;
    }
    // Starts a multicast preview; a blocking start returns once the data
    // link was tried.
    void Play(char* group)
    {
        ZXR_PREVIEW_PARAM param = {1, 2, 0, group};
        const int32_t handle = ZAN_RealPlay(user, &param, nullptr, nullptr, 1);
        if (handle >= 0) {
            EXPECT_EQ(ZAN_StopRealPlay(handle), 1);
        }
    }

    devsim::PreviewRig rig;
    devsim::ConfigStore store;
    int32_t user = -1;
};

} // namespace

TEST_F(MulticastGroup, ReadFromTheDeviceOnlyWhenNoneIsGiven)
{
    Play(nullptr);
    EXPECT_EQ(Count(0x30002), 1u);
    EXPECT_EQ(Count(0x110000), 1u);
    rig.device.ClearRequests();
    // A group of the caller's that cannot be parsed fails the data link,
    // which shows that the link was reached without reading SDK 1000.
    char group[] = "not-a-group";
    ZXR_PREVIEW_PARAM param = {1, 2, 0, group};
    EXPECT_EQ(ZAN_RealPlay(user, &param, nullptr, nullptr, 1), -1);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(Count(0x30002), 1u);
    EXPECT_EQ(Count(0x110000), 0u);
}
