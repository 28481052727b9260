// Snapshot and traffic cameras through libZANSDK.so against the simulated
// device: a trigger union the device seeds in its own layout, the channel
// word of the per-channel records by version, the combined record of older
// devices through the camera and traffic records, and the video-trigger
// batch with its conditions and per-item status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "devsim/ability_answers.h"
#include "devsim/config_store.h"
#include "devsim/devsim.h"

namespace {

// Writes v into b at offset at with the high byte first, so 0x0102 becomes b[at] = 1 and b[at + 1]
// = 2. The vector must already be long enough, because operator[] does not grow it.
void PutBe16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// Writes a big-endian word: byte i takes bits 24 - 8i of v, so 3188 (0x00000C74) becomes 00 00 0C
// 74 at b[at..at+3].
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Reads four bytes as a big-endian word, the inverse of PutBe32. The tests use it to check the
// request bodies the device received.
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// SetUp starts the device with the config store and ability answers installed, but does not log
// in. Each test calls Login itself, so it can choose the version the device reports first.
struct SnapExports : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetRecvTimeOut(2000), 1);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        store.Install(device);
        abilities.Install(device);
    }
    // user stays -1 when a test never logged in or logged out on its own, so Logout runs only for
    // a live session.
    void TearDown() override
    {
        if (user >= 0) {
            EXPECT_EQ(ZAN_Logout(user), 1);
        }
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }
    // The version goes into both the device info and the store before the login, so the session
    // and the stored records agree. The request log is cleared afterwards, so Commands and Seen
    // show only what the test's own calls sent.
    void Login(uint32_t version = 0x040130CF)
    {
        devsim::DeviceInfo info;
        info.version = version;
        info.capabilities = {0xFF, 0xFF, 0xFF, 0x00};
        device.SetDeviceInfo(info);
        store.SetDeviceVersion(version);
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        device.ClearRequests();
    }
    // Returns the command codes since the last clear, in arrival order. Tests compare the whole
    // sequence to pin down which records a fallback read or wrote and in what order.
    std::vector<uint32_t> Commands()
    {
        std::vector<uint32_t> out;
        for (const auto& r : device.Requests())
            out.push_back(r.header.command);
        return out;
    }
    // Returns copies of the requests with the given command, for checking their count and
    // payloads.
    std::vector<devsim::Request> Seen(uint32_t command)
    {
        std::vector<devsim::Request> out;
        for (auto& r : device.Requests())
            if (r.header.command == command)
                out.push_back(r);
        return out;
    }

    devsim::Device device;
    devsim::ConfigStore store;
    devsim::AbilityAnswers abilities;
    int32_t user = -1;
};

} // namespace

TEST_F(SnapExports, TriggerUnionSeededByTheDevice)
{
    Login();
    // The device's trigger configuration of channel 2: type 16, its first
    // entry with a rectangle, two flags and a polygon region.
    std::vector<uint8_t> rec(3188, 0);
    // Sets the device record's length word at 0 and its trigger type at 8. The arm begins at byte
    // 12 and its first entry 92 bytes after that.
    PutBe32(rec, 0, 3188);
    PutBe32(rec, 8, 16);
    const size_t arm = 12, entry = arm + 92;
    PutBe16(rec, arm + 12, 0x0102);
    // The four 16-bit rectangle values come back as fX 0.25 and fHeight 0.2, so 250 and 200 are
    // read as thousandths.
    PutBe16(rec, entry + 0, 250);
    PutBe16(rec, entry + 2, 500);
    PutBe16(rec, entry + 4, 100);
    PutBe16(rec, entry + 6, 200);
    // Bits 1 and 2 of 0x06 become {0, 1, 1, 0} in byFlag: one byte per bit, lowest bit first.
    rec[entry + 40] = 0x06;
    // Sets the first region's mode to 1 and its point count to 3. The first point's 1000 and 20
    // read back as 1.0 and 0.02, again in thousandths.
    rec[entry + 44] = 1;
    PutBe32(rec, entry + 48, 3);
    PutBe16(rec, entry + 52, 1000);
    PutBe16(rec, entry + 54, 20);
    store.SetRecord(0x113501, 2, rec);

    ZXR_CFG_12326 cfg;
    // Filling with 0xEE shows which bytes the library wrote. byRes[0] reading 0 proves the
    // reserved tail is cleared, not left holding the caller's bytes.
    std::memset(&cfg, 0xEE, sizeof cfg);
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 3003, 2, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(returned, sizeof cfg);
    // dwSize reads 4388 rather than the 3188 in the device record, so the library puts its own
    // size there instead of copying the device's.
    EXPECT_EQ(cfg.dwSize, 4388u);
    EXPECT_EQ(cfg.struTrigger.dwTriggerType, 16u);
    const ZXR_TRIGGER_ARM_16& a = cfg.struTrigger.uTrigger.struArm16;
    EXPECT_EQ(a.wValueA, 0x0102);
    EXPECT_FLOAT_EQ(a.struEntry[0].struRect.fX, 0.25f);
    EXPECT_FLOAT_EQ(a.struEntry[0].struRect.fHeight, 0.2f);
    EXPECT_EQ(std::vector<uint8_t>(a.struEntry[0].byFlag, a.struEntry[0].byFlag + 4),
              (std::vector<uint8_t>{0, 1, 1, 0}));
    EXPECT_EQ(a.struEntry[0].struRegion[0].byMode, 1);
    EXPECT_EQ(a.struEntry[0].struRegion[0].uRegion.struPolygon.dwPointNum, 3u);
    EXPECT_FLOAT_EQ(a.struEntry[0].struRegion[0].uRegion.struPolygon.struPoint[0].fX, 1.0f);
    EXPECT_FLOAT_EQ(a.struEntry[0].struRegion[0].uRegion.struPolygon.struPoint[0].fY, 0.02f);
    EXPECT_EQ(cfg.byRes[0], 0);

    // Written back unchanged, the device receives its own record.
    device.ClearRequests();
    // Sending the converted record back must reproduce the device's bytes exactly: channel word 2
    // followed by the seeded record.
    ASSERT_EQ(ZAN_SetDVRConfig(user, 3004, 2, &cfg, sizeof cfg), 1) << ZAN_GetLastError();
    auto sets = Seen(0x113502);
    ASSERT_EQ(sets.size(), 1u);
    std::vector<uint8_t> expected = {0, 0, 0, 2};
    expected.insert(expected.end(), rec.begin(), rec.end());
    EXPECT_EQ(sets[0].payload, expected);

    // A type without an arm is refused and nothing is sent.
    cfg.struTrigger.dwTriggerType = 3;
    device.ClearRequests();
    // Trigger type 3 has no arm in the union. It fails with error 17 before any request goes out.
    EXPECT_EQ(ZAN_SetDVRConfig(user, 3004, 2, &cfg, sizeof cfg), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(device.RequestCount(), 0u);
}

TEST_F(SnapExports, ChannelWordOfThePerChannelRecordsByVersion)
{
    // These two versions sit on either side of 0x0300209C. Below it, the get has an empty body and
    // the set is 152 bytes. From it on, both carry a 4-byte channel word (0 → 4, 152 → 156).
    for (uint32_t version : {0x0300209Bu, 0x0300209Cu}) {
        SCOPED_TRACE(version);
        Login(version);
        ZXR_CFG_12309 cfg{};
        uint32_t returned = 0;
        ASSERT_EQ(ZAN_GetDVRConfig(user, 1080, 3, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
        const auto gets = Seen(0x1110AB);
        ASSERT_EQ(gets.size(), 1u);
        EXPECT_EQ(gets[0].payload.size(), version < 0x0300209C ? 0u : 4u);
        ASSERT_EQ(ZAN_SetDVRConfig(user, 1081, 3, &cfg, sizeof cfg), 1) << ZAN_GetLastError();
        const auto sets = Seen(0x1110AC);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].payload.size(), version < 0x0300209C ? 152u : 156u);
        // Logging out inside the loop and resetting user lets the next round log in afresh, and
        // stops TearDown from logging out a closed session.
        EXPECT_EQ(ZAN_Logout(user), 1);
        user = -1;
    }
}

TEST_F(SnapExports, OlderCameraServedThroughTheCameraAndTrafficRecords)
{
    Login(0x02022D51);
    std::vector<uint8_t> ability(40, 0);
    ability[3] = 40;
    ability[10] = 1;   // mode 1
    abilities.SetRaw(768, ability);
    // Marks camera-record bytes 132 and 133 so the test can trace where they land: 132 goes to
    // byte 160 of the caller's record and 133 to byte 163.
    std::vector<uint8_t> ccd = store.Record(0x111096);
    ccd[132] = 0xA1;
    ccd[133] = 0xA2;
    store.SetRecord(0x111096, devsim::kNoChannel, ccd);

    ZXR_CFG_12323 cfg;
    std::memset(&cfg, 0xEE, sizeof cfg);
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 3001, 0, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    // Both the returned length and dwSize are 320, less than the caller's buffer, so only that
    // much of the combined record is filled.
    EXPECT_EQ(returned, 320u);
    EXPECT_EQ(cfg.dwSize, 320u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&cfg);
    EXPECT_EQ(bytes[160], 0xA1);
    EXPECT_EQ(bytes[163], 0xA2);
    // The get reads the camera record, then queries abilities, then reads the traffic record, in
    // that order.
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x111096, devsim::kCmdAbilityQuery, 0x1110AF}));

    device.ClearRequests();
    reinterpret_cast<uint8_t*>(&cfg)[160] = 0xB1;
    // The set queries abilities and reads the traffic record again, then writes the traffic record
    // and the camera record. The changed byte 160 ends up at camera byte 132, the reverse of the
    // get's mapping.
    ASSERT_EQ(ZAN_SetDVRConfig(user, 3002, 0, &cfg, sizeof cfg), 1) << ZAN_GetLastError();
    EXPECT_EQ(Commands(),
              (std::vector<uint32_t>{devsim::kCmdAbilityQuery, 0x1110AF, 0x1110B1, 0x111095}));
    // The traffic record goes out without a channel word on this version.
    ASSERT_EQ(Seen(0x1110B1).size(), 1u);
    EXPECT_EQ(Seen(0x1110B1)[0].payload.size(), 204u);
    EXPECT_EQ(store.Record(0x111096)[132], 0xB1);

    // From 2.2 (2011-05-18) on the device keeps the record itself.
    EXPECT_EQ(ZAN_Logout(user), 1);
    user = -1;
    // One version step later, the same get is a single request 0x113001 and none of the older
    // records is read.
    Login(0x02022D52);
    ASSERT_EQ(ZAN_GetDVRConfig(user, 3001, 0, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x113001}));
}

TEST_F(SnapExports, VideoTriggerBatch)
{
    Login();
    // Two conditions of 28 bytes: dwSize and two words.
    std::vector<uint8_t> cond(2 * 28, 0);
    // The condition words are copied in host byte order. The request body below shows them
    // big-endian, so the library converts each 4-byte word.
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t words[3] = {28, 10 + i, 20 + i};
        std::memcpy(&cond[28 * i], words, sizeof words);
    }
    // Two 4640-byte items plus 4 guard bytes of 0xEE. The guard byte still reading 0xEE shows the
    // library wrote no further than the length passed in.
    std::vector<uint8_t> items(2 * 4640 + 4, 0xEE);
    std::vector<int32_t> status(2, -1);
    // Item 1 fails on the device, yet the call returns 1. That item's failure shows only in
    // status, as {0, 23}.
    store.FailBatchItem(0x113509, 1, devsim::kStatusUnsupported);
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 3017, 2, cond.data(), uint32_t(cond.size()), status.data(), items.data(),
                                  2 * 4640),
              1)
        << ZAN_GetLastError();
    EXPECT_EQ(status, (std::vector<int32_t>{0, 23}));
    ZXR_VIDEO_TRIGGER_CFG first;
    std::memcpy(&first, items.data(), sizeof first);
    EXPECT_EQ(first.dwSize, 4640u);
    EXPECT_EQ(first.dwTriggerType, 0x20000u);
    EXPECT_EQ(items[2 * 4640], 0xEE);
    const auto gets = Seen(0x113509);
    ASSERT_EQ(gets.size(), 1u);
    const std::vector<uint8_t>& body = gets[0].payload;
    ASSERT_EQ(body.size(), 4u + 2 * 28);
    // The body is the item count followed by the conditions. The second condition sits at 4 + 28,
    // with its words 28, 11 and 21 in big-endian, and its byte 12 is zero.
    EXPECT_EQ(Be32(&body[0]), 2u);
    EXPECT_EQ(Be32(&body[4 + 28]), 28u);
    EXPECT_EQ(Be32(&body[4 + 28 + 4]), 11u);
    EXPECT_EQ(Be32(&body[4 + 28 + 8]), 21u);
    EXPECT_EQ(body[4 + 28 + 12], 0);

    // Written back: the count, the conditions and both device items.
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDeviceConfig(user, 3018, 2, cond.data(), uint32_t(cond.size()), status.data(), items.data(),
                                  2 * 4640),
              1)
        << ZAN_GetLastError();
    const auto sets = Seen(0x11350A);
    ASSERT_EQ(sets.size(), 1u);
    // Each caller item of 4640 bytes goes out as a 3496-byte device item. The second one starts
    // with the device size 3496 and keeps trigger type 0x20000.
    ASSERT_EQ(sets[0].payload.size(), 4u + 2 * 28 + 2 * 3496);
    EXPECT_EQ(Be32(&sets[0].payload[4 + 2 * 28 + 3496]), 3496u);
    EXPECT_EQ(Be32(&sets[0].payload[4 + 2 * 28 + 3496 + 4]), 0x20000u);

    // Caller sizes must match the count; 257 items are too many.
    EXPECT_EQ(ZAN_GetDeviceConfig(user, 3017, 2, cond.data(), 28, status.data(), items.data(), 2 * 4640), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(ZAN_GetDeviceConfig(user, 3017, 257, cond.data(), uint32_t(cond.size()), status.data(), items.data(),
                                  2 * 4640),
              0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    // Count 0 is one item.
    device.ClearRequests();
    // Count 0 with one 28-byte condition and a 1560-byte buffer sends a count word of 1 under
    // 0x11506C.
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 5072, 0, cond.data(), 28, status.data(), items.data(), 1560), 1)
        << ZAN_GetLastError();
    ASSERT_EQ(Seen(0x11506C).size(), 1u);
    EXPECT_EQ(Be32(&Seen(0x11506C)[0].payload[0]), 1u);
}
