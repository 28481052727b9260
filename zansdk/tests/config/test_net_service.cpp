// Network service and storage records: port 0 reading 123, the reversed
// IPv4 form, the address at a different place on each side, and the storage
// lists of two generations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertNetServiceParam.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

TEST(NetServiceConfig, TimeServerPortZeroReadsAs123)
{
    // Bytes 69 and 72 hold 0xEE and the port word at 70 is 0. After the read, the reserved fields
    // are 0 and the port is 123. On the way back, those two bytes are written as 0.
    std::vector<uint8_t> wire = Image(80, {Text(0, "pool.example"), Be16(64, 5), Bytes(66, {1, 2, 3, 0xEE}),
                                           Be16(70, 0), Bytes(72, {0xEE})});
    ZXR_TIME_SERVER_CFG cfg;
    // The 0xEE fill shows that the read sets the reserved fields itself rather than leaving them
    // as they were.
    std::memset(&cfg, 0xEE, sizeof cfg);
    // The third argument picks the direction: 1 fills the record from the wire, and 0 (below)
    // fills the wire from the record.
    ASSERT_EQ(ConvertCfg4132(wire.data(), Raw(&cfg), 1), 0);
    EXPECT_STREQ(cfg.sServerName, "pool.example");
    EXPECT_EQ(cfg.wServerPort, 123);
    EXPECT_EQ(cfg.byRes1, 0);
    EXPECT_EQ(cfg.byRes2[0], 0);
    std::vector<uint8_t> back(80, 0xEE);
    ASSERT_EQ(ConvertCfg4132(back.data(), Raw(&cfg), 0), 0);
    // The port now goes out as 123 because the read stored that value in cfg, and every byte not
    // listed is written as 0 over the 0xEE fill.
    EXPECT_EQ(back, Image(80, {Text(0, "pool.example"), Be16(64, 5), Bytes(66, {1, 2, 3}), Be16(70, 123)}));
    // A caller's 0 is sent as 0.
    cfg.wServerPort = 0;
    ASSERT_EQ(ConvertCfg4132(back.data(), Raw(&cfg), 0), 0);
    EXPECT_EQ(back[70], 0);
    EXPECT_EQ(back[71], 0);
}

TEST(NetServiceConfig, AddressesTravelReversedAndInTheirOwnPlaces)
{
    ZXR_CFG_1036 cfg{};
    cfg.dwSize = sizeof cfg;
    std::strcpy(cfg.sAddrC, "192.168.1.64");
    std::strcpy(cfg.struAddrB.sAddrV4, "10.0.0.2");
    cfg.struItem[7].dwItemWord2 = 0x0A0B0C0D;
    std::strcpy(cfg.sText32B, "tail");
    std::vector<uint8_t> wire(240, 0xEE);
    ASSERT_EQ(ConvertCfg4197(wire.data(), Raw(&cfg), 0), 0);
    EXPECT_EQ(wire, Image(240, {Be32(0, 240), Be32(4 + 7 * 12 + 8, 0x0A0B0C0D), Bytes(124, {2, 0, 0, 10}),
                                Bytes(148, {64, 1, 168, 192}), Text(208, "tail")}));
    ZXR_CFG_1036 back;
    ASSERT_EQ(ConvertCfg4197(wire.data(), Raw(&back), 1), 0);
    EXPECT_STREQ(back.sAddrC, "192.168.1.64");
    // An address whose wire bytes are all zero reads back as the dotted zero address, not as an
    // empty string.
    EXPECT_STREQ(back.struAddrA.sAddrV4, "0.0.0.0");

    ZXR_CFG_244 two{};
    two.dwSize = 68;
    std::strcpy(two.sServerIp, "1.2.3.4");
    std::strcpy(two.sServerIp2, "5.6.7.8");
    std::vector<uint8_t> w244(44);
    // Both addresses go out with reversed octets in consecutive 4-byte slots after the size word
    // 44.
    ASSERT_EQ(ConvertCfg4138(w244.data(), Raw(&two), 0, 0), 0);
    EXPECT_EQ(w244, Image(44, {Be32(0, 44), Bytes(4, {4, 3, 2, 1}), Bytes(8, {8, 7, 6, 5})}));
    two.dwSize = 44;
    // The check is against the record's own size: dwSize 68 passes, while 44, the wire length, is
    // refused with -1 and error 17.
    EXPECT_EQ(ConvertCfg4138(w244.data(), Raw(&two), 0, 0), -1);
    EXPECT_EQ(LastError(), 17u);
}

TEST(NetServiceConfig, StorageListsOfTwoGenerations)
{
    ZXR_NETSTORAGE_LIST old{};
    old.dwSize = sizeof old;
    for (int i = 0; i < 8; ++i) {
        std::snprintf(old.struStorage[i].sStorageIp, 16, "10.0.0.%d", i + 1);
        std::snprintf(old.struStorage[i].sStoragePath, 128, "/share/%d", i);
    }
    ZXR_NETSTORAGE_LIST_V2 wide;
    // Widening sets dwSize to 5508 and copies the eight entries. Entry 8 exists only in the newer
    // list and stays zero.
    ASSERT_EQ(ConvertOldCfg230To1038(Raw(&old), Raw(&wide), 1), 0);
    EXPECT_EQ(wide.dwSize, 5508u);
    EXPECT_STREQ(wide.struStorage[7].struStorageIp.sAddrV4, "10.0.0.8");
    EXPECT_STREQ(wide.struStorage[7].sStoragePath, "/share/7");
    EXPECT_EQ(wide.struStorage[8].sStoragePath[0], 0);
    ZXR_NETSTORAGE_LIST back;
    ASSERT_EQ(ConvertOldCfg230To1038(Raw(&back), Raw(&wide), 0), 0);
    // The narrowed record equals the original byte for byte although back was never initialized,
    // so narrowing writes every byte, dwSize included.
    EXPECT_EQ(0, std::memcmp(&back, &old, sizeof old));
    // An entry of another kind cannot go to an old device.
    wide.struStorage[3].byStorageType = 1;
    std::memset(&back, 0xEE, sizeof back);
    EXPECT_EQ(ConvertOldCfg230To1038(Raw(&back), Raw(&wide), 0), -1);
    EXPECT_EQ(LastError(), 17u);
    // The refusal comes before any write, since back keeps its 0xEE fill.
    EXPECT_EQ(back.dwSize, 0xEEEEEEEEu);

    // The wire form of the older list: a reversed address and a path per entry.
    std::vector<uint8_t> wire(1060);
    ASSERT_EQ(ConvertCfg4136(wire.data(), Raw(&old), 0), 0);
    // Entries are 132 bytes from offset 4, a reversed 4-byte address followed by the path. Entry 1
    // therefore starts at 136 with 2 and ends its address with 10 at 139.
    EXPECT_EQ(wire[4 + 132], 2);
    EXPECT_EQ(wire[4 + 132 + 3], 10);
    EXPECT_EQ(0, std::memcmp(&wire[4 + 132 + 4], "/share/1", 9));
}
