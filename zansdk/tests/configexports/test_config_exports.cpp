// Configuration through libZANSDK.so against the simulated device: each
// command of the device's table is read, written back and read again, and
// what the device received is checked against its own table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "devsim/config_store.h"
#include "devsim/devsim.h"
#include "../config/lossy_fields.h"

namespace {

// Reads four bytes as a big-endian word, the device's byte order; for example 00 00 01 C8 gives
// 456.
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Each test starts with the SDK initialised, the simulated device running with the config store
// installed, and a user already logged in, so the tests themselves only issue configuration calls.
struct ConfigExports : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetRecvTimeOut(2000), 1);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        store.Install(device);
        // A device new enough for every command, with every feature bit the
        // tables test.
        devsim::DeviceInfo info;
        info.capabilities = {0xFF, 0xFF, 0xFF, 0x00};
        // Byte 66 is set to 0x00 and byte 67 to 200 in the device info.
        info.bytes = {{66, 0x00}, {67, 200}};   // a device type with the newest IP channel record
        device.SetDeviceInfo(info);
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        // Clearing here drops the login traffic, so Seen and RequestCount only count requests made
        // by the test body.
        device.ClearRequests();
    }
    // A user is logged out only if login succeeded (user stays -1 otherwise); cleanup and the
    // device stop follow in every case.
    void TearDown() override
    {
        if (user >= 0) {
            EXPECT_EQ(ZAN_Logout(user), 1);
        }
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }
    // The requests of `command` since the last clear.
    std::vector<devsim::Request> Seen(uint32_t command)
    {
        std::vector<devsim::Request> out;
        for (auto& r : device.Requests()) {
            if (r.header.command == command)
                out.push_back(r);
        }
        return out;
    }

    devsim::Device device;
    devsim::ConfigStore store;
    int32_t user = -1;
};

} // namespace

TEST_F(ConfigExports, EveryCommandReadsWritesAndReadsBack)
{
    for (const devsim::ConfigRecordSpec& s : devsim::ConfigRecordSpecs()) {
        // Only single-record entries with at least one SDK number are exercised; batch forms and
        // entries with neither get nor set are skipped.
        if (s.form != devsim::RecordForm::Single || (s.sdkGet == 0 && s.sdkSet == 0))
            continue;
        SCOPED_TRACE(testing::Message() << "sdk " << s.sdkGet << "/" << s.sdkSet);
        device.ClearRequests();
        // The buffer is 16 bytes longer than the record and filled with 0xEE, so any byte written
        // past callerSize shows up as a changed guard byte.
        std::vector<uint8_t> first(s.callerSize + 16, 0xEE);
        if (s.sdkGet != 0) {
            uint32_t returned = 0;
            // Exactly the record's size: some commands take no other.
            ASSERT_EQ(ZAN_GetDVRConfig(user, s.sdkGet, 0, first.data(), s.callerSize, &returned), 1)
                << ZAN_GetLastError();
            EXPECT_EQ(ZAN_GetLastError(), 0u);
            EXPECT_EQ(returned, s.callerSize);
            // Records with a header begin with the caller's dwSize in host order, which must equal
            // callerSize.
            if (s.header != devsim::RecordHeader::None && s.sdkGet != 1172) {   // records without a size field
                uint32_t size;
                std::memcpy(&size, first.data(), 4);
                EXPECT_EQ(size, s.callerSize);
            }
            for (size_t i = s.callerSize; i < first.size(); ++i)
                ASSERT_EQ(first[i], 0xEE) << "written past the record";
            const auto gets = Seen(s.getCommand);
            ASSERT_EQ(gets.size(), 1u);
            // The get request carries only a 4-byte channel word when the record is per channel,
            // and an empty body otherwise.
            EXPECT_EQ(gets[0].payload.size(), s.channelOnGet ? 4u : 0u);
        } else {
            // A set-only record: the caller builds it.
            std::fill(first.begin(), first.end(), 0);
            // Each byte from 4 on gets i*7 truncated to a byte; for example, byte 40 gets 280 &
            // 0xFF = 24, so shifted or dropped fields show up as mismatches.
            for (size_t i = 4; i < s.callerSize; ++i)
                first[i] = uint8_t(i * 7);
            std::memcpy(first.data(), &s.callerSize, 4);
            if (s.sdkSet == 1609) {
                const uint32_t block = 492;   // the embedded address block's own size
                std::memcpy(first.data() + 48, &block, 4);
            }
        }
        if (s.sdkSet == 0)
            continue;
        device.ClearRequests();
        ASSERT_EQ(ZAN_SetDVRConfig(user, s.sdkSet, 0, first.data(), s.callerSize), 1) << ZAN_GetLastError();
        const auto sets = Seen(s.setCommand);
        ASSERT_EQ(sets.size(), 1u);
        const std::vector<uint8_t>& body = sets[0].payload;
        // On a per-channel set the body starts with a 4-byte channel word ahead of the record, so
        // the record begins at offset 4.
        const size_t prefix = s.channelOnSet ? 4 : 0;
        ASSERT_EQ(body.size(), prefix + s.wireSize);
        const uint8_t* rec = body.data() + prefix;
        if (s.header == devsim::RecordHeader::Long) {
            // Two records go out with the size of the caller's form.
            const uint32_t sizeWord = s.sdkSet == 2006 ? 1344 : s.sdkSet == 2008 ? 1060 : s.wireSize;
            // The long header is a full big-endian size word at the record's start.
            EXPECT_EQ(Be32(rec), sizeWord);
        } else if (s.header == devsim::RecordHeader::Short) {
            // The short header is a 16-bit big-endian size followed by the bytes 1 and 0; for
            // example, a wireSize of 300 goes out as 01 2C 01 00.
            EXPECT_EQ(uint32_t(rec[0] << 8 | rec[1]), s.wireSize);
            EXPECT_EQ(rec[2], 1);
            EXPECT_EQ(rec[3], 0);
        }
        // Only the short-header set-only records carry the caller's bytes
        // unchanged; the others move or turn their fields.
        if (s.sdkGet == 0 && s.header != devsim::RecordHeader::Short)
            continue;
        if (s.sdkGet == 0) {
            // The device keeps what came: the caller's bytes behind the header.
            EXPECT_EQ(0, std::memcmp(rec + 4, first.data() + 4, s.wireSize - 4));
            continue;
        }
        std::vector<uint8_t> second(s.callerSize, 0xEE);
        uint32_t returned = 0;
        ASSERT_EQ(ZAN_GetDVRConfig(user, s.sdkGet, 0, second.data(), uint32_t(second.size()), &returned), 1);
        std::vector<uint8_t> a(first.begin(), first.begin() + s.callerSize);
        // Both images are masked with the same lossy ranges for this SDK number, so fields that
        // cannot round-trip exactly are excluded before the comparison.
        lossy::Mask(lossy::ZxrRanges(), s.sdkGet, a);
        lossy::Mask(lossy::ZxrRanges(), s.sdkGet, second);
        EXPECT_EQ(a, second) << "second get differs";
    }
}

TEST_F(ConfigExports, KnownFieldsOfTheLongHeaderRecord)
{
    // The device's own image of SDK 1145: long header, two reversed-octet
    // addresses, a swapped and a raw word.
    std::vector<uint8_t> rec(216, 0);
    // The device's size word is big-endian, so 216 sits in byte 3.
    rec[3] = 216;
    rec[4] = 0x44;
    const uint8_t addrA[4] = {100, 1, 168, 192};   // 192.168.1.100 reversed
    std::memcpy(rec.data() + 8, addrA, 4);
    rec[12] = 0x20;
    rec[13] = 0x01;
    rec[27] = 0x02;                                 // 2001::2
    rec[32] = 0x1F;
    rec[33] = 0x90;                                 // 8080
    rec[34] = 0xAB;
    rec[35] = 0xCD;                                 // raw
    std::memcpy(rec.data() + 36, "device-name", 11);
    // The record is stored under the device command for 1145 with no channel, so the next get is
    // answered from it.
    store.SetRecord(0x1111FA, devsim::kNoChannel, rec);

    ZXR_CFG_20488 cfg;
    // Filling with 0xEE marks any field the get leaves untouched.
    std::memset(&cfg, 0xEE, sizeof cfg);
    uint32_t returned = 0;
    ASSERT_EQ(ZAN_GetDVRConfig(user, 1145, 0, &cfg, sizeof cfg, &returned), 1) << ZAN_GetLastError();
    // The caller's form is 456 bytes although the device record is 216, so the library converts
    // between the two layouts.
    EXPECT_EQ(cfg.dwSize, 456u);
    EXPECT_EQ(cfg.byValueA, 0x44);
    EXPECT_STREQ(cfg.struAddrA.sAddrV4, "192.168.1.100");
    EXPECT_STREQ(cfg.struAddrA.sAddrV6, "2001::2");
    EXPECT_EQ(cfg.wValueA, 8080);
    const uint8_t raw[2] = {0xAB, 0xCD};
    EXPECT_EQ(0, std::memcmp(&cfg.wRawB, raw, 2));
    EXPECT_STREQ(reinterpret_cast<const char*>(cfg.byTextA), "device-name");
    // The second address is all zeros on the device and comes back as the text forms of the zero
    // address.
    EXPECT_STREQ(cfg.struAddrB.sAddrV4, "0.0.0.0");
    EXPECT_STREQ(cfg.struAddrB.sAddrV6, "::");

    // A record whose size word the device got wrong: error 17 for this form,
    // and the caller's record is left as it was.
    rec[3] = 215;
    store.SetRecord(0x1111FA, devsim::kNoChannel, rec);
    std::memset(&cfg, 0xEE, sizeof cfg);
    EXPECT_EQ(ZAN_GetDVRConfig(user, 1145, 0, &cfg, sizeof cfg, &returned), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    // A dwSize still holding 0xEEEEEEEE shows that nothing was copied out after the size check
    // failed.
    EXPECT_EQ(cfg.dwSize, 0xEEEEEEEEu);
}

TEST_F(ConfigExports, MalformedAnswersAndRefusals)
{
    std::vector<uint8_t> out(104, 0xEE);
    uint32_t returned = 0;
    // One byte short and one byte long.
    devsim::Action shortBody;
    shortBody.body = std::vector<uint8_t>(103, 0);
    device.Script(0x111800, shortBody);
    EXPECT_EQ(ZAN_GetDVRConfig(user, 8000, 0, out.data(), 104, &returned), 0);
    EXPECT_EQ(ZAN_GetLastError(), 6u);
    devsim::Action longBody;
    longBody.body = std::vector<uint8_t>(105, 0);
    device.Script(0x111800, longBody);
    EXPECT_EQ(ZAN_GetDVRConfig(user, 8000, 0, out.data(), 104, &returned), 0);
    EXPECT_NE(ZAN_GetLastError(), 0u);
    // A device that does not know the command.
    device.Script(0x111800, devsim::Action::Status(devsim::kStatusUnsupported));
    EXPECT_EQ(ZAN_GetDVRConfig(user, 8000, 0, out.data(), 104, &returned), 0);
    EXPECT_EQ(ZAN_GetLastError(), 23u);
    // None of the three failed gets may touch the caller's buffer.
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xEE);

    // Refusals before anything is sent.
    device.ClearRequests();
    EXPECT_EQ(ZAN_GetDVRConfig(user, 4242, 0, out.data(), 104, &returned), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(ZAN_GetDVRConfig(user, 8000, 0, out.data(), 103, &returned), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    ZXR_CFG_20480 rec{};
    rec.dwSize = 103;
    EXPECT_EQ(ZAN_SetDVRConfig(user, 8001, 0, &rec, sizeof rec), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(device.RequestCount(), 0u);
}

TEST_F(ConfigExports, BatchGetWithOneCondition)
{
    // The 68-byte record has its size at byte 3 and bytes 200 - i after it, so each of the 64 data
    // bytes is distinct.
    std::vector<uint8_t> rec(68);
    rec[3] = 68;
    for (size_t i = 4; i < 68; ++i)
        rec[i] = uint8_t(200 - i);
    store.SetRecord(0x111071, 7, rec);
    const uint32_t cond = 7;
    ZXR_CFG_20489 out{};
    // The single condition is channel 7; the const_cast only satisfies the non-const parameter,
    // and the request body must be 7 as a big-endian word.
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 1147, 1, const_cast<uint32_t*>(&cond), sizeof cond, nullptr, &out, sizeof out), 1)
        << ZAN_GetLastError();
    EXPECT_EQ(out.dwSize, 68u);
    EXPECT_EQ(0, std::memcmp(out.byData, rec.data() + 4, 64));
    const auto seen = Seen(0x111071);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{0, 0, 0, 7}));

    // A count of 257 is refused with error 17.
    EXPECT_EQ(ZAN_GetDeviceConfig(user, 1147, 257, const_cast<uint32_t*>(&cond), sizeof cond, nullptr, &out,
                                  sizeof out),
              0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
}

TEST_F(ConfigExports, RtspSettings)
{
    // The store holds 8554 as the port the device reports.
    store.SetRtspPort(8554);
    ZXR_RTSPCFG cfg{};
    ASSERT_EQ(ZAN_GetRtspConfig(user, 0, &cfg, sizeof cfg), 1) << ZAN_GetLastError();
    EXPECT_EQ(cfg.dwSize, 60u);
    EXPECT_EQ(cfg.wPort, 8554);
    cfg.wPort = 10554;
    ASSERT_EQ(ZAN_SetRtspConfig(user, 0, &cfg, sizeof cfg), 1) << ZAN_GetLastError();
    EXPECT_EQ(store.RtspPort(), 10554);
    const auto sets = Seen(devsim::kCmdSetRtspConfig);
    ASSERT_EQ(sets.size(), 1u);
    std::vector<uint8_t> expected(60);
    expected[3] = 60;
    expected[4] = 10554 >> 8;
    expected[5] = 10554 & 0xFF;
    // The 60-byte request has its size in byte 3 and the port big-endian in bytes 4 and 5: 10554
    // is 0x293A, so bytes 0x29 and 0x3A.
    EXPECT_EQ(sets[0].payload, expected);

    // A 59-byte caller buffer, one under the record size, is refused with error 17.
    EXPECT_EQ(ZAN_GetRtspConfig(user, 0, &cfg, 59), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    std::vector<uint8_t> bad(60);
    // A 60-byte answer whose size word says 56 is rejected with error 6.
    bad[3] = 56;
    devsim::Action wrongSize;
    wrongSize.body = bad;
    device.Script(devsim::kCmdGetRtspConfig, wrongSize);
    EXPECT_EQ(ZAN_GetRtspConfig(user, 0, &cfg, sizeof cfg), 0);
    EXPECT_EQ(ZAN_GetLastError(), 6u);
}

// There is no fixture here, so ZAN_Init was never called and each export fails with error 3.
TEST(ConfigExportsInit, FailBeforeInit)
{
    uint32_t returned = 0;
    uint8_t buf[8];
    EXPECT_EQ(ZAN_GetDVRConfig(0, 8000, 0, buf, sizeof buf, &returned), 0);
    EXPECT_EQ(ZAN_GetLastError(), 3u);
    EXPECT_EQ(ZAN_SetDVRConfig(0, 8001, 0, buf, sizeof buf), 0);
    EXPECT_EQ(ZAN_GetLastError(), 3u);
    EXPECT_EQ(ZAN_GetRtspConfig(0, 0, buf, sizeof buf), 0);
    EXPECT_EQ(ZAN_GetLastError(), 3u);
}
