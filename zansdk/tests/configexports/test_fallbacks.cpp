// Newer commands on older devices through libZANSDK.so: the simulated device
// reports an older version or lacks a feature bit, and the tests check both
// what the caller gets and which commands the device saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "devsim/config_store.h"
#include "devsim/devsim.h"

namespace {

constexpr uint32_t kBelowWide = 0x0300209B;      // one below 3.0, 2008-02-28
// Devices reporting this version serve both newer user lists from command 0x20800, as the
// oldest-device test checks.
constexpr uint32_t kBelowUserListEx = 0x0104155D;

// Unlike the config fixture, this one does not log in during SetUp; each test calls Login with its
// own version and flag byte 0.
struct Fallbacks : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetRecvTimeOut(2000), 1);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        store.Install(device);
    }
    void TearDown() override
    {
        if (user >= 0) {
            EXPECT_EQ(ZAN_Logout(user), 1);
        }
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }
    void Login(uint32_t version, uint8_t flag0)
    {
        devsim::DeviceInfo info;
        info.version = version;
        // Only flag byte 0 varies; 0x88 has bit 3 (0x08) set and 0x80 does not.
        info.capabilities = {flag0, 0xFF, 0xFF, 0x00};
        device.SetDeviceInfo(info);
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        device.ClearRequests();
    }
    // Lists every command since the last clear in arrival order, duplicates kept.
    std::vector<uint32_t> Commands()
    {
        std::vector<uint32_t> out;
        for (const auto& r : device.Requests())
            out.push_back(r.header.command);
        return out;
    }
    bool Saw(uint32_t command)
    {
        const auto c = Commands();
        return std::find(c.begin(), c.end(), command) != c.end();
    }
    // The requests are copied into last_, so the returned pointer stays valid until the next call
    // to Last replaces them; the search runs backward, so the most recent matching request wins,
    // and nullptr means none was sent.
    const devsim::Request* Last(uint32_t command)
    {
        last_ = device.Requests();
        for (auto it = last_.rbegin(); it != last_.rend(); ++it)
            if (it->header.command == command)
                return &*it;
        return nullptr;
    }

    devsim::Device device;
    devsim::ConfigStore store;
    int32_t user = -1;
    std::vector<devsim::Request> last_;
};

} // namespace

TEST_F(Fallbacks, NewestNetworkRecordThroughThreeLevels)
{
    // The device's own records of 0x20100 and 0x20110, with known addresses.
    std::vector<uint8_t> net = store.Record(0x20100);
    const uint8_t ip[4] = {0x40, 0x01, 0xA8, 0xC0};   // 192.168.1.64, reversed
    std::memcpy(net.data() + 4, ip, 4);
    store.SetRecord(0x20100, devsim::kNoChannel, net);
    std::vector<uint8_t> extra = store.Record(0x20110);
    const uint8_t ipD[4] = {4, 3, 2, 1};
    std::memcpy(extra.data() + 4, ipD, 4);
    store.SetRecord(0x20110, devsim::kNoChannel, extra);

    // With a version below kBelowWide, the newest network record is assembled from the two old
    // records 0x20100 and 0x20110; neither newer command may be sent.
    Login(kBelowWide, 0x88);
    ZXR_NET_CFG_V3 cfg;
    std::memset(&cfg, 0xEE, sizeof cfg);
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1161, 0, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_GetLastError(), 0u);
    // The caller's form is 3848 bytes, and the same value is reported both as the returned size
    // and in dwSize.
    EXPECT_EQ(returned, 3848u);
    EXPECT_TRUE(Saw(0x20100));
    EXPECT_TRUE(Saw(0x20110));
    EXPECT_FALSE(Saw(0x111082));
    EXPECT_FALSE(Saw(0x110000));
    EXPECT_EQ(cfg.dwSize, 3848u);
    EXPECT_EQ(cfg.byNetMode1, 1);
    // The reversed octets 40 01 A8 C0 come out as dotted text in the usual order.
    EXPECT_STREQ(cfg.struNetif[0].struNetifIp.sAddrV4, "192.168.1.64");
    EXPECT_EQ(cfg.struNetif[0].wMtu, 1500);
    EXPECT_EQ(cfg.struNetif[1].wMtu, 1500);
    EXPECT_EQ(cfg.struNetif[0].byNetifOpt, 255);
    EXPECT_STREQ(cfg.struNetif[0].struNetifAddrC.sAddrV4, "1.2.3.4");
    EXPECT_EQ(cfg.wPortA, 7070);
    EXPECT_EQ(cfg.struNetif[2].dwNetifWord, 0u);

    // One byte short: refused before anything is sent.
    device.ClearRequests();
    // The size check runs before any request, so the command list stays empty.
    EXPECT_EQ(ZAN_GetDVRConfig(user, 1161, 0, &cfg, sizeof cfg - 1, &returned), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(Fallbacks, FeatureBitDecidesOnNewDevices)
{
    Login(0x040130CF, 0x80);   // bit 3 of flag byte 0 clear
    ZXR_NET_CFG_V3 cfg{};
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1161, 0, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    // On a newer version the flag bit alone decides: with bit 3 clear, the single command 0x110000
    // serves the record.
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x110000});
}

TEST_F(Fallbacks, OldNetworkSetWritesBothDeviceRecords)
{
    Login(kBelowWide, 0x88);
    // The device's own network record, captured before the set, supplies the expected storage-path
    // bytes.
    const std::vector<uint8_t> deviceNet = store.Record(0x20100);
    ZXR_NET_CFG_V2 cfg{};
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1000, 0, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(returned, 1956u);
    std::strcpy(cfg.struAddrD.sAddrV4, "10.9.8.7");
    std::strcpy(cfg.struNetif[0].struNetifIp.sAddrV4, "10.0.0.5");
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDVRConfig(user, 1001, 0, &cfg, sizeof cfg), 1) << ZAN_GetLastError();
    EXPECT_FALSE(Saw(0x110001));
    const devsim::Request* extra = Last(0x20111);
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(extra->payload.size(), 680u);
    EXPECT_EQ(std::vector<uint8_t>(extra->payload.begin() + 4, extra->payload.begin() + 8),
              (std::vector<uint8_t>{7, 8, 9, 10}));
    const devsim::Request* net = Last(0x20101);
    ASSERT_NE(net, nullptr);
    ASSERT_EQ(net->payload.size(), 264u);
    EXPECT_EQ(std::vector<uint8_t>(net->payload.begin() + 4, net->payload.begin() + 8),
              (std::vector<uint8_t>{5, 0, 0, 10}));
    // The storage path is the device's own, read before the write.
    EXPECT_TRUE(std::equal(deviceNet.begin() + 76, deviceNet.begin() + 204, net->payload.begin() + 76));
    const auto order = Commands();
    // The extra record 0x20111 must go out before the main network record 0x20101.
    EXPECT_LT(std::find(order.begin(), order.end(), 0x20111), std::find(order.begin(), order.end(), 0x20101));
}

TEST_F(Fallbacks, OldNetworkSetWritesNothingWhenAReadFails)
{
    Login(kBelowWide, 0x88);
    ZXR_NET_CFG_V2 cfg{};
    cfg.dwSize = sizeof cfg;
    // The read of 0x20100 fails, so the set stops with error 23 before either record is written.
    device.Script(0x20100, devsim::Action::Status(devsim::kStatusUnsupported));
    EXPECT_EQ(ZAN_SetDVRConfig(user, 1001, 0, &cfg, sizeof cfg), 0);
    EXPECT_EQ(ZAN_GetLastError(), 23u);
    EXPECT_FALSE(Saw(0x20111));
    EXPECT_FALSE(Saw(0x20101));
}

TEST_F(Fallbacks, WideUserListFromTheExtendedOne)
{
    Login(kBelowWide, 0x88);
    // The wide list is 25348 bytes, so it is allocated on the heap rather than the stack.
    auto list = std::make_unique<ZXR_USER_LIST_WIDE>();
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1006, 0, list.get(), sizeof *list, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(returned, 25348u);
    // On this version the wide list is built from the single extended-list read, 0x20802.
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x20802});
    for (int u = 0; u < 2; ++u) {
        // For the first two users, permission rows 3 to 7 get 255 in their first 16 channels and 0
        // in channel 16; users 16 to 31 must stay all zero.
        for (int a = 3; a < 8; ++a) {
            for (int c = 0; c < 16; ++c)
                ASSERT_EQ(list->struUser[u].byChanPerm[a][c], 255) << u << "/" << a << "/" << c;
            EXPECT_EQ(list->struUser[u].byChanPerm[a][16], 0);
        }
    }
    for (int u = 16; u < 32; ++u) {
        const auto* b = reinterpret_cast<const uint8_t*>(&list->struUser[u]);
        ASSERT_TRUE(std::all_of(b, b + sizeof list->struUser[u], [](uint8_t x) { return x == 0; })) << u;
    }

    // The set goes back as the extended list.
    std::strcpy(list->struUser[0].sUserName, "renamed");
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDVRConfig(user, 1007, 0, list.get(), sizeof *list), 1) << ZAN_GetLastError();
    const devsim::Request* set = Last(0x20803);
    ASSERT_NE(set, nullptr);
    // The write goes back as the 1220-byte extended list, with the user name starting at offset 4;
    // the wide command 0x110031 is never sent.
    ASSERT_EQ(set->payload.size(), 1220u);
    EXPECT_STREQ(reinterpret_cast<const char*>(set->payload.data() + 4), "renamed");
    EXPECT_FALSE(Saw(0x110031));
}

TEST_F(Fallbacks, OldestDevicesServeBothNewerListsFromTheOldest)
{
    Login(kBelowUserListEx, 0x88);
    auto wide = std::make_unique<ZXR_USER_LIST_WIDE>();
    ZXR_USER_LIST_EX ex{};
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1006, 0, wide.get(), sizeof *wide, &returned), 1) << ZAN_GetLastError();
    ASSERT_EQ(ZAN_GetDVRConfig(user, 202, 0, &ex, sizeof ex, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(returned, 5444u);
    // Both gets read the oldest list, so 0x20800 appears twice and no newer command is sent.
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x20800, 0x20800}));
    // The oldest list's permissions come back as the low 16 bits of the extended mask and as 255
    // in the wide list's channel entries.
    EXPECT_EQ(ex.struUser[3].dwChanMask0, 0x0000FFFFu);
    EXPECT_EQ(wide->struUser[0].byChanPerm[0][15], 255);
}
