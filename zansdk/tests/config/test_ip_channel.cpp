// IP channel records: the newest record's set without its first word and
// upper flags, stream-source members chosen by type (network-order and
// reversed addresses), the older records carried into the newer, and their
// size checks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ConvertIpChanParam.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Wire offset of the first stream-source entry in the 27696-byte record, used below to plant an
// entry directly.
constexpr uint32_t kSourceWire = 11292;

} // namespace

TEST(IpChannelConfig, NewestSetSendsNeitherFirstWordNorUpperFlags)
{
    // The whole record is zeroed so unset fields go out as zeros. dwSize 12345 shows that the set
    // does not check the host size.
    auto cfg = std::make_unique<ZXR_IPCHAN_CFG_V2>();
    std::memset(cfg.get(), 0, sizeof *cfg);
    cfg->dwSize = 12345;   // not checked on set
    cfg->dwCfgWord0 = 7;
    cfg->dwCfgWord3 = 33;
    cfg->byChanEnable[0] = 1;
    cfg->byChanEnable[31] = 1;
    cfg->byChanEnable[63] = 1;
    std::strcpy(cfg->struIpDev[63].sDevName, "far");
    cfg->struIpDev[63].wDevPort = 8000;
    // The buffer starts as 0xEE, so any byte the set skips would keep that value.
    std::vector<uint8_t> wire(27696, 0xEE);
    ASSERT_EQ(ConvertCfg4221(wire.data(), Raw(cfg.get()), 0), 0);
    EXPECT_EQ(wire[3], 0x30);   // 27696 = 0x6C30
    EXPECT_EQ(wire[2], 0x6C);
    // Bytes 4–7 are zero although dwCfgWord0 holds 7, so the first word is never sent. Byte 19
    // carries dwCfgWord3 = 33.
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(wire[i], 0);
    EXPECT_EQ(wire[19], 33);
    // The enable flags pack one bit per channel from byte 20. Channel 0 is bit 0 of byte 20 and
    // channel 31 is bit 7 of byte 23. Channel 63 would fall in byte 27, but bytes 24–27 stay zero.
    EXPECT_EQ(wire[20], 0x01);
    EXPECT_EQ(wire[23], 0x80);
    for (int i = 24; i < 28; ++i)
        EXPECT_EQ(wire[i], 0);
    // Device entries start at 28 and are 176 bytes each. The name is at +52 and the port at +140
    // is big-endian: 8000 is 0x1F40.
    const uint32_t dev63 = 28 + 63 * 176;
    EXPECT_EQ(0, std::memcmp(&wire[dev63 + 52], "far", 4));
    EXPECT_EQ(wire[dev63 + 140], 0x1F);
    EXPECT_EQ(wire[dev63 + 141], 0x40);

    // The get reads what the set leaves out.
    wire[7] = 9;
    // Values are planted in the slots the set leaves out: 9 in word 0 and bit 7 of byte 27, which
    // is channel 63.
    wire[27] = 0x80;
    auto back = std::make_unique<ZXR_IPCHAN_CFG_V2>();
    ASSERT_EQ(ConvertCfg4221(wire.data(), Raw(back.get()), 1), 0);
    // The get reports the host record size 50792, not the wire length.
    EXPECT_EQ(back->dwSize, 50792u);
    EXPECT_EQ(back->dwCfgWord0, 9u);
    EXPECT_EQ(back->byChanEnable[63], 1);
    EXPECT_EQ(back->struIpDev[63].wDevPort, 8000);
    // A length word of 27697 makes the get fail with -1 and error 6.
    wire[3] = 0x31;
    EXPECT_EQ(ConvertCfg4221(wire.data(), Raw(back.get()), 1), -1);
    EXPECT_EQ(LastError(), 6u);
}

TEST(IpChannelConfig, StreamSourceMembersByType)
{
    struct Case {
        uint8_t type;
        std::vector<uint8_t> addressBytes;   // what the text 192.168.1.64 becomes, at member +4
    };
    const Case cases[] = {
        {2, {0xC0, 0xA8, 0x01, 0x40}},   // network order
        {3, {0xC0, 0xA8, 0x01, 0x40}},
        {1, {}},                          // the pair sits at +8, behind a size word and a byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        ZXR_STREAM_SRC src{};
        src.byStreamType = c.type;
        // The address pair is placed at member +8 for type 1 and at +4 for the other types.
        const uint32_t at = c.type == 1 ? 8 : 4;
        ZXR_IPADDR* pair = reinterpret_cast<ZXR_IPADDR*>(src.uSrc.byMember + at);
        std::strcpy(pair->sAddrV4, "192.168.1.64");
        std::vector<uint8_t> wire(256, 0);
        // The type byte goes to wire byte 0. For types 2 and 3, the text at member +4 becomes
        // network-order bytes at wire byte 8.
        ConvertStreamSource(wire.data(), Raw(&src), 0);
        EXPECT_EQ(wire[0], c.type);
        if (c.type == 1) {
            // Size word 252, then the header block: a byte, then the pair at +4.
            EXPECT_EQ(wire[4 + 3], 252);
            EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 12, wire.begin() + 16),
                      (std::vector<uint8_t>{0x40, 0x01, 0xA8, 0xC0}));
        } else {
            EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 8, wire.begin() + 12), c.addressBytes);
        }
        ZXR_STREAM_SRC back;
        std::memset(&back, 0, sizeof back);
        // A get of that wire into a zeroed entry must give back the same address text.
        ConvertStreamSource(wire.data(), Raw(&back), 1);
        const ZXR_IPADDR* got = reinterpret_cast<const ZXR_IPADDR*>(back.uSrc.byMember + at);
        EXPECT_STREQ(got->sAddrV4, "192.168.1.64");
    }
    // A type above 5 keeps only its type byte.
    std::vector<uint8_t> wire(256, 0x5A);
    // A type-7 entry is padded with 0x5A bytes, which must not reach the host record.
    wire[0] = 7;
    auto whole = std::make_unique<ZXR_IPCHAN_CFG_V2>();
    std::vector<uint8_t> record(27696, 0);
    // The length word is 27696 big-endian so that the get accepts the record.
    record[2] = 0x6C;
    record[3] = 0x30;
    std::memcpy(&record[kSourceWire], wire.data(), 256);
    ASSERT_EQ(ConvertCfg4221(record.data(), Raw(whole.get()), 1), 0);
    EXPECT_EQ(whole->struStreamSrc[0].byStreamType, 7);
    const uint8_t* rest = Raw(&whole->struStreamSrc[0]) + 1;
    // All 495 bytes after the type byte must stay zero, showing that nothing from the wire was
    // copied.
    for (int i = 0; i < 495; ++i)
        ASSERT_EQ(rest[i], 0) << i;
}

TEST(IpChannelConfig, OlderRecordsCarriedIntoTheNewer)
{
    // The record is zeroed and dwSize holds its own size. A wrong size is refused further below.
    auto old = std::make_unique<ZXR_IPCHAN_CFG>();
    std::memset(old.get(), 0, sizeof *old);
    old->dwSize = sizeof *old;
    old->struIpDev[31].dwDevHead = 0x0105;
    std::strcpy(old->struIpDev[31].sDevUser, "admin");
    std::strcpy(old->struIpDev[31].struDevIp.sAddrV4, "10.1.2.3");
    old->struIpDev[31].wDevPort = 8000;
    old->struIpDev[31].byDevTail[0] = 0x77;   // not carried
    old->byChanEnable[31] = 1;
    old->struIpChan[31].dwWords[7] = 0xAABBCCDD;
    auto ex = std::make_unique<ZXR_IPCHAN_CFG_EX>();
    // Direction 1 carries the old record into the extended one, whose size becomes 10660.
    ASSERT_EQ(ConvertOldCfg1048To1060(Raw(old.get()), Raw(ex.get()), 1), 0);
    EXPECT_EQ(ex->dwSize, 10660u);
    EXPECT_EQ(ex->struIpDev[31].byDevHead[0], 0x05);
    EXPECT_STREQ(ex->struIpDev[31].sDevUser, "admin");
    EXPECT_STREQ(ex->struIpDev[31].struDevIp.sAddrV4, "10.1.2.3");
    EXPECT_EQ(ex->struIpDev[31].wDevPort, 8000);
    // The new name field and byDevTail stay zero: only the head byte, user, address and port are
    // carried.
    EXPECT_EQ(ex->struIpDev[31].sDevName[0], 0);
    EXPECT_EQ(ex->struIpDev[31].byDevTail[0], 0);
    EXPECT_EQ(ex->byChanEnable[31], 1);
    EXPECT_EQ(ex->struIpChan[31].dwWords[7], 0xAABBCCDDu);

    auto v2 = std::make_unique<ZXR_IPCHAN_CFG_V2>();
    // The three extra arguments (1, 4, 8) fill words 0–2, and word 3 becomes 33. Each channel
    // entry becomes a type-0 stream source that keeps its channel words.
    ASSERT_EQ(ConvertOldCfg1060To1062(Raw(ex.get()), Raw(v2.get()), 1, 4, 8), 0);
    EXPECT_EQ(v2->dwCfgWord0, 1u);
    EXPECT_EQ(v2->dwCfgWord1, 4u);
    EXPECT_EQ(v2->dwCfgWord2, 8u);
    EXPECT_EQ(v2->dwCfgWord3, 33u);
    EXPECT_EQ(v2->byChanEnable[31], 1);
    EXPECT_EQ(v2->struStreamSrc[31].byStreamType, 0);
    EXPECT_EQ(v2->struStreamSrc[31].uSrc.struChan.dwWords[7], 0xAABBCCDDu);
    EXPECT_STREQ(v2->struIpDev[31].sDevUser, "admin");

    // Back: only type-0 sources return to their channel entries.
    v2->struStreamSrc[31].byStreamType = 2;
    auto exBack = std::make_unique<ZXR_IPCHAN_CFG_EX>();
    ASSERT_EQ(ConvertOldCfg1060To1062(Raw(exBack.get()), Raw(v2.get()), 0, 0, 0), 0);
    EXPECT_EQ(exBack->struIpChan[31].dwWords[7], 0u);
    EXPECT_STREQ(exBack->struIpDev[31].sDevUser, "admin");

    // Both converters refuse records of the wrong size instead of reading
    // past them.
    old->dwSize = 8611;
    std::memset(ex.get(), 0xEE, sizeof *ex);
    EXPECT_EQ(ConvertOldCfg1048To1060(Raw(old.get()), Raw(ex.get()), 1), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(ex->dwSize, 0xEEEEEEEEu);
    // 50791 is one less than the newest record's size, so this conversion is refused with error 17
    // too.
    v2->dwSize = 50791;
    EXPECT_EQ(ConvertOldCfg1060To1062(Raw(exBack.get()), Raw(v2.get()), 0, 0, 0), -1);
    EXPECT_EQ(LastError(), 17u);
}
