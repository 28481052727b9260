// The base families' newer commands on older devices through libZANSDK.so:
// each is served by its older command, and the two fallbacks with a second
// way take it when the device does not know the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "devsim/config_store.h"
#include "devsim/devsim.h"

namespace {

constexpr uint32_t kBelowWide = 0x0300209B;   // one below 3.0, 2008-02-28

struct BaseFallbacks : ::testing::Test {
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
    void Login(uint32_t version, std::array<uint8_t, 4> flags = {0xFF, 0xFF, 0xFF, 0x00})
    {
        devsim::DeviceInfo info;
        info.version = version;
        info.capabilities = flags;
        device.SetDeviceInfo(info);
        store.SetDeviceVersion(version);
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        device.ClearRequests();
    }
    std::vector<uint32_t> Commands()
    {
        std::vector<uint32_t> out;
        for (const auto& r : device.Requests())
            out.push_back(r.header.command);
        return out;
    }
    void Unsupported(uint32_t command)
    {
        device.SetHandler(command, [](const devsim::Request&) {
            return devsim::Reply{devsim::kStatusUnsupported, {}, {}};
        });
    }

    devsim::Device device;
    devsim::ConfigStore store;
    int32_t user = -1;
};

uint32_t Host32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

TEST_F(BaseFallbacks, NewerCommandsOnAnOlderDeviceUseTheOlderPair)
{
    struct Case {
        uint32_t sdkGet;
        uint32_t newerSize;
        uint32_t olderGetCommand;
        uint32_t olderSetCommand;
        uint32_t olderWireSize;
    };
    const Case cases[] = {
        {1004, 508, 0x20220, 0x20221, 268},  {1012, 564, 0x90400, 0x90401, 344},
        {1024, 1020, 0x20410, 0x20411, 272}, {1026, 280, 0x20420, 0x20421, 152},
        {1028, 1372, 0x20700, 0x20701, 36},  {1030, 420, 0x20234, 0x20235, 212},
        {1032, 356, 0x20610, 0x20611, 92},   {1034, 3204, 0x20900, 0x20901, 132},
        {1036, 492, 0x20310, 0x20311, 116},  {1042, 784, 0x20230, 0x20231, 64},
        {1044, 288, 0x20600, 0x20601, 24},   {1046, 288, 0x20602, 0x20603, 24},
        {1002, 7752, 0x20232, 0x20233, 556}, {1040, 116, 0x20218, 0x20219, 36},
        {1038, 5508, 0x20120, 0x20121, 1060},
    };
    Login(kBelowWide);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sdkGet);
        device.ClearRequests();
        std::vector<uint8_t> record(c.newerSize + 8, 0xEE);
        uint32_t returned = 0;
        ASSERT_EQ(ZAN_GetDVRConfig(user, c.sdkGet, 1, record.data(), uint32_t(record.size()), &returned), 1)
            << ZAN_GetLastError();
        EXPECT_EQ(returned, c.newerSize);
        EXPECT_EQ(Host32(record.data()), c.newerSize);
        EXPECT_EQ(record[c.newerSize], 0xEE);
        const auto seen = Commands();
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), c.olderGetCommand) != seen.end());

        device.ClearRequests();
        ASSERT_EQ(ZAN_SetDVRConfig(user, c.sdkGet + 1, 1, record.data(), c.newerSize), 1) << ZAN_GetLastError();
        bool sent = false;
        for (const auto& r : device.Requests()) {
            if (r.header.command == c.olderSetCommand) {
                sent = true;
                const size_t body = r.payload.size();
                EXPECT_TRUE(body == c.olderWireSize || body == c.olderWireSize + 4) << body;
            }
        }
        EXPECT_TRUE(sent);
        // The newer device commands never reach this device.
        for (uint32_t cmd : Commands())
            EXPECT_LT(cmd, 0x110000u) << std::hex << cmd;
    }
}

TEST_F(BaseFallbacks, PictureOfTheOldestDevicesFillsTheTopLeftOfTheGrid)
{
    Login(0x01031500);   // below the 532-byte picture form and the middle record
    std::vector<uint8_t> old = store.Record(0x20200, 1);
    ASSERT_EQ(old.size(), 196u);
    std::fill(old.begin() + 4, old.end(), 0);
    old[64 + 3] = 0x01;                       // row 0, cell 0
    old[64 + 17 * 4 + 1] = 0x20;              // row 17, cell 21
    store.SetRecord(0x20200, 1, old);
    ZXR_PIC_CFG_V2 cfg;
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1002, 1, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(cfg.byMotionGrid[0][0], 1);
    EXPECT_EQ(cfg.byMotionGrid[17][21], 1);
    EXPECT_EQ(cfg.byMotionGrid[17][22], 0);
    EXPECT_EQ(cfg.byPicSegments[34], 24);
    const auto seen = Commands();
    EXPECT_EQ(seen, std::vector<uint32_t>{0x20200});
}

TEST_F(BaseFallbacks, CompressionWithoutTheSecondRecord)
{
    Login(kBelowWide);
    Unsupported(0x20212);
    Unsupported(0x20213);
    ZXR_COMP_CFG_V2 cfg;
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1040, 0, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(cfg.struBlock[2].dwCompValueA, 0u);   // the part SDK 132 fills stays zero
    EXPECT_EQ(cfg.struBlock[2].dwCompValueB, 0u);
    EXPECT_EQ(ZAN_SetDVRConfig(user, 1041, 0, &cfg, sizeof cfg), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_GetLastError(), 0u);

    // Version 0x020224D1 has the newest record although it is older.
    ZAN_Logout(user);
    user = -1;
    Login(0x020224D1);
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1040, 0, &cfg, sizeof cfg, &returned), 1);
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x110040});

    // The single version 0x0200191B reads the oldest record and cannot take
    // a second value above 13.
    ZAN_Logout(user);
    user = -1;
    Login(0x0200191B);
    ZXR_COMP_CFG_EX ex;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 204, 0, &ex, sizeof ex, &returned), 1);
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x20210});
    ex.struBlock[0].dwCompValueB = 14;
    device.ClearRequests();
    EXPECT_EQ(ZAN_SetDVRConfig(user, 205, 0, &ex, sizeof ex), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(BaseFallbacks, StorageListFromTheNetworkRecordWhenTheDeviceHasNoList)
{
    Login(kBelowWide);
    Unsupported(0x20120);
    Unsupported(0x20121);
    // The device's network record holds one storage server (reversed octets).
    std::vector<uint8_t> net = store.Record(0x20100);
    net[72] = 9;
    net[73] = 0;
    net[74] = 0;
    net[75] = 10;
    std::memcpy(&net[76], "/nfs\0", 5);
    store.SetRecord(0x20100, devsim::kNoChannel, net);
    ZXR_NETSTORAGE_LIST_V2 list;
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1038, 0, &list, sizeof list, &returned), 1) << ZAN_GetLastError();
    EXPECT_STREQ(list.struStorage[0].struStorageIp.sAddrV4, "10.0.0.9");
    EXPECT_STREQ(list.struStorage[0].sStoragePath, "/nfs");
    EXPECT_EQ(list.struStorage[1].sStoragePath[0], 0);

    // Written back through the network record.
    std::strcpy(list.struStorage[0].struStorageIp.sAddrV4, "10.0.0.7");
    ASSERT_EQ(ZAN_SetDVRConfig(user, 1039, 0, &list, sizeof list), 1) << ZAN_GetLastError();
    const std::vector<uint8_t> stored = store.Record(0x20100);
    EXPECT_EQ(stored[72], 7);
    EXPECT_EQ(stored[75], 10);

    // A newer kind of storage cannot go to this device: nothing is sent.
    list.struStorage[3].byStorageType = 1;
    device.ClearRequests();
    EXPECT_EQ(ZAN_SetDVRConfig(user, 1039, 0, &list, sizeof list), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(BaseFallbacks, IpChannelsOfOlderDevicesAndOtherDeviceTypes)
{
    // Version 0x030125DD: the middle record comes from the oldest one.
    Login(0x030125DD);
    auto ex = std::make_unique<ZXR_IPCHAN_CFG_EX>();
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1060, 0, ex.get(), sizeof *ex, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(returned, 10660u);
    for (const auto& dev : ex->struIpDev)
        EXPECT_EQ(dev.sDevName[0], 0);
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x110150});

    // The device type (0) does not know the newest record: its set ends as
    // a set of the oldest one.
    auto v2 = std::make_unique<ZXR_IPCHAN_CFG_V2>();
    device.ClearRequests();
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1062, 0, v2.get(), sizeof *v2, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(returned, 50792u);
    EXPECT_EQ(v2->dwCfgWord0, 1u);
    EXPECT_EQ(v2->dwCfgWord3, 33u);
    EXPECT_EQ(v2->dwCfgWord1, 4u);   // the simulated device's channels
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDVRConfig(user, 1063, 0, v2.get(), sizeof *v2), 1) << ZAN_GetLastError();
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x110151});
}

TEST_F(BaseFallbacks, OneEntryOfTheNewerRecordOnOlderDevices)
{
    Login(kBelowWide);
    std::vector<uint8_t> old = store.Record(0x2011A);
    old[0] = 3;
    store.SetRecord(0x2011A, devsim::kNoChannel, old);
    ZXR_CFG_4208 cfg;
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1010, 0, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(returned, 1900u);
    EXPECT_EQ(cfg.byMode, 3);
    EXPECT_EQ(0, std::memcmp(cfg.struEntry[3].byTextA, &old[4], 32));
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDVRConfig(user, 1011, 0, &cfg, sizeof cfg), 1) << ZAN_GetLastError();
    // The entry travels back; bytes 180-195 have no place in it.
    const std::vector<uint8_t> stored = store.Record(0x2011A);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 180),
              std::vector<uint8_t>(old.begin(), old.begin() + 180));
    EXPECT_EQ(stored[195], 0);

    // An entry the older record cannot name is refused before anything is sent.
    cfg.byMode = 10;
    device.ClearRequests();
    EXPECT_EQ(ZAN_SetDVRConfig(user, 1011, 0, &cfg, sizeof cfg), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(BaseFallbacks, DeviceInformationOfDevicesBeforeVersion4)
{
    Login(0x040028C0, {0x2B, 0x5C, 0xFF, 0x00});
    std::vector<uint8_t> old = store.Record(0x20000);
    old[123] = 7;
    store.SetRecord(0x20000, devsim::kNoChannel, old);
    std::vector<uint8_t> rec(180 + 4, 0xEE);
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1100, 0, rec.data(), uint32_t(rec.size()), &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_GetLastError(), 0u);
    EXPECT_EQ(returned, 180u);
    EXPECT_EQ(Host32(rec.data()), 180u);
    EXPECT_EQ(0, std::memcmp(rec.data() + 4, old.data() + 4, 12));   // a text block, copied
    EXPECT_EQ(rec[133], 0x2B);   // the login's flag bytes 0 and 1
    EXPECT_EQ(rec[137], 0x5C);
    EXPECT_EQ(rec[134], 255);
    EXPECT_EQ(rec[135], 255);
    EXPECT_EQ(rec[138] | rec[139] << 8, 7);
    EXPECT_EQ(rec[180], 0xEE);
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x20000});

    // Written back as the older record.
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDVRConfig(user, 1101, 0, rec.data(), 180), 1) << ZAN_GetLastError();
    ASSERT_EQ(Commands(), std::vector<uint32_t>{0x20001});
    EXPECT_EQ(device.Requests()[0].payload.size(), 132u);

    // From version 4.0 (2010-03-01) on the device answers the newer command.
    ZAN_Logout(user);
    user = -1;
    Login(0x040028C1);
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1100, 0, rec.data(), uint32_t(rec.size()), &returned), 1);
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x1110C2});
}

TEST_F(BaseFallbacks, OptionRecordWithoutItsFeatureBit)
{
    // Bit 0 of flag byte 1 clear: the device knows only the older record.
    Login(0x040130CF, {0xFF, 0xFE, 0xFF, 0x00});
    std::vector<uint8_t> old(244, 0);
    old[3] = 244;
    old[4] = 1;       // switched on
    old[9] = 3;       // kind 3
    old[10] = 0x12;
    old[11] = 0x34;
    std::memcpy(&old[12], "first", 5);
    std::memset(&old[44], 'x', 32);   // a text filling its field
    old[140] = 0x01;
    old[141] = 0x02;
    store.SetRecord(0x1110D5, devsim::kNoChannel, old);
    std::vector<uint8_t> rec(320, 0xEE);
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1114, 0, rec.data(), 320, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(returned, 320u);
    EXPECT_EQ(Host32(rec.data()), 320u);
    EXPECT_EQ(rec[4], 0);
    EXPECT_EQ(rec[5], 0);
    EXPECT_EQ(rec[6], 1);
    EXPECT_EQ(rec[10] | rec[11] << 8, 0x1234);
    EXPECT_STREQ(reinterpret_cast<const char*>(&rec[12]), "first");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[44]), 32), std::string(32, 'x'));
    EXPECT_EQ(rec[76], 0);
    EXPECT_EQ(rec[140] | rec[141] << 8, 0x0102);
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x1110D5});

    // The middle option back to the older record: kind 2.
    rec[5] = 1;
    rec[6] = 0;
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDVRConfig(user, 1115, 0, rec.data(), 320), 1) << ZAN_GetLastError();
    ASSERT_EQ(Commands(), std::vector<uint32_t>{0x1110D6});
    const std::vector<uint8_t> sent = device.Requests()[0].payload;
    ASSERT_EQ(sent.size(), 244u);
    EXPECT_EQ(sent[4], 1);
    EXPECT_EQ(sent[8] << 8 | sent[9], 2);
    EXPECT_EQ(0, std::memcmp(&sent[10], &old[10], 2));
    EXPECT_EQ(0, std::memcmp(&sent[12], &old[12], 128));

    // With the bit the newer record is read, and converted by its command.
    ZAN_Logout(user);
    user = -1;
    Login(0x040130CF, {0xFF, 0x01, 0xFF, 0x00});
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1114, 0, rec.data(), 320, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x1110D7});
    EXPECT_EQ(Host32(rec.data()), 320u);
}

TEST_F(BaseFallbacks, NewerEntryRecordOnDevicesWithoutTheOlderOne)
{
    Login(kBelowWide);
    Unsupported(0x2011A);
    Unsupported(0x2011B);
    std::vector<uint8_t> net = store.Record(0x20100);
    std::memset(&net[60], 0, 4);   // no address of its own
    store.SetRecord(0x20100, devsim::kNoChannel, net);
    ZXR_CFG_4208 cfg;
    std::memset(&cfg, 0xEE, sizeof cfg);
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1010, 0, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(returned, 1900u);
    EXPECT_EQ(cfg.byMode, 2);   // the texts come from the further network record
    EXPECT_EQ((Commands()), (std::vector<uint32_t>{0x2011A, 0x20110, 0x20100}));

    // A device address turns the record to the address form.
    const uint8_t address[4] = {10, 0, 0, 9};
    std::memcpy(&net[60], address, 4);
    store.SetRecord(0x20100, devsim::kNoChannel, net);
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1010, 0, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(cfg.byValue, 1);
    EXPECT_EQ(cfg.byMode, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&cfg.struEntry[0]) + 112, "10.0.0.9");

    // Mode 0 writes the address into the oldest network record.
    std::strcpy(reinterpret_cast<char*>(&cfg.struEntry[0]) + 112, "10.0.0.7");
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDVRConfig(user, 1011, 0, &cfg, sizeof cfg), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_GetLastError(), 0u);
    EXPECT_EQ((Commands()), (std::vector<uint32_t>{0x2011B, 0x20100, 0x20101}));
    EXPECT_EQ(store.Record(0x20100)[63], 7);

    // Mode 2 writes the further network record.
    cfg.byMode = 2;
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDVRConfig(user, 1011, 0, &cfg, sizeof cfg), 1) << ZAN_GetLastError();
    EXPECT_EQ((Commands()), (std::vector<uint32_t>{0x2011B, 0x20110, 0x20111}));

    // Mode 1 has no form on this device: the device's refusal stays.
    cfg.byMode = 1;
    device.ClearRequests();
    EXPECT_EQ(ZAN_SetDVRConfig(user, 1011, 0, &cfg, sizeof cfg), 0);
    EXPECT_EQ(ZAN_GetLastError(), 23u);
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x2011B});

    // A device that cannot give its address fails the get, and the
    // caller's record is left alone.
    Unsupported(0x20100);
    std::memset(&cfg, 0xEE, sizeof cfg);
    EXPECT_EQ(ZAN_GetDVRConfig(user, 1010, 0, &cfg, sizeof cfg, &returned), 0);
    EXPECT_EQ(ZAN_GetLastError(), 23u);
    EXPECT_EQ(cfg.byMode, 0xEE);
}
