// Batches through libZANSDK.so against the simulated device: the requests
// checked byte for byte on the device's side, items read and written back,
// per-item failures in the status list, the counts no batch takes, and the
// multi-stream record of devices that keep it in their compression record.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "devsim/config_store.h"
#include "devsim/devsim.h"

namespace {

void PutLe32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct BatchExports : ::testing::Test {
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
    void Login(std::array<uint8_t, 4> flags = {0xFF, 0xFF, 0xFF, 0x00})
    {
        devsim::DeviceInfo info;
        info.capabilities = flags;
        device.SetDeviceInfo(info);
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        device.ClearRequests();
    }
    std::vector<devsim::Request> Seen(uint32_t command)
    {
        std::vector<devsim::Request> out;
        for (auto& r : device.Requests())
            if (r.header.command == command)
                out.push_back(r);
        return out;
    }
    // n stream conditions (72 bytes): an ID text and a channel.
    static std::vector<uint8_t> StreamConditions(uint32_t n)
    {
        std::vector<uint8_t> c(72 * n, 0);
        for (uint32_t i = 0; i < n; ++i) {
            PutLe32(&c[72 * i], 72);
            const std::string id = "stream-" + std::to_string(i);
            std::memcpy(&c[72 * i + 4], id.data(), id.size());
            PutLe32(&c[72 * i + 36], i + 1);
        }
        return c;
    }

    devsim::Device device;
    devsim::ConfigStore store;
    int32_t user = -1;
};

} // namespace

TEST_F(BatchExports, StreamRecordStatusReadAndWrittenBackItemByItem)
{
    Login();
    std::vector<uint8_t> cond = StreamConditions(3);
    std::vector<uint8_t> items(3 * 20 + 8, 0xEE);
    std::vector<int32_t> status(3, -1);
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 6021, 3, cond.data(), uint32_t(cond.size()), status.data(), items.data(),
                                  3 * 20),
              1)
        << ZAN_GetLastError();
    EXPECT_EQ(status, (std::vector<int32_t>{0, 0, 0}));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(items[20 * i], 20);
        EXPECT_EQ(items[20 * i + 5], 0);   // not converted
    }
    EXPECT_EQ(items[60], 0xEE);
    // The device saw the count and the three conditions in its byte order.
    const auto gets = Seen(0x116021);
    ASSERT_EQ(gets.size(), 1u);
    const std::vector<uint8_t>& body = gets[0].payload;
    ASSERT_EQ(body.size(), 4u + 3 * 72);
    EXPECT_EQ(Be32(&body[0]), 3u);
    EXPECT_EQ(Be32(&body[4 + 72]), 72u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&body[4 + 72 + 4])), "stream-1");
    EXPECT_EQ(Be32(&body[4 + 72 + 36]), 2u);

    // Written back, with the device refusing the second item.
    items[5] = 0x5A;   // carried nowhere: the item has no such field
    items[20 + 4] = 0x42;
    store.FailBatchItem(0x116022, 1, devsim::kStatusUnsupported);
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDeviceConfig(user, 6022, 3, cond.data(), uint32_t(cond.size()), status.data(), items.data(),
                                  3 * 20),
              1);
    EXPECT_EQ(status, (std::vector<int32_t>{0, 23, 0}));
    const auto sets = Seen(0x116022);
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].payload.size(), 4u + 3 * 72 + 3 * 20);
    const uint8_t* second = &sets[0].payload[4 + 3 * 72 + 20];
    EXPECT_EQ(Be32(second), 20u);
    EXPECT_EQ(second[4], 0x42);
    EXPECT_EQ(sets[0].payload[4 + 3 * 72 + 5], 0);

    // Read again: what the device kept comes back.
    std::vector<uint8_t> again(3 * 20, 0);
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 6021, 3, cond.data(), uint32_t(cond.size()), status.data(), again.data(),
                                  3 * 20),
              1);
    EXPECT_EQ(again[20 + 4], 0x42);
}

TEST_F(BatchExports, CountsAndSizesNoBatchTakes)
{
    Login();
    std::vector<uint8_t> cond = StreamConditions(257);
    std::vector<uint8_t> items(257 * 20, 0);
    std::vector<int32_t> status(257, 0);
    EXPECT_EQ(ZAN_GetDeviceConfig(user, 6021, 257, cond.data(), 257 * 72, status.data(), items.data(), 257 * 20), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    // The caller's record one byte short of its count.
    EXPECT_EQ(ZAN_GetDeviceConfig(user, 6021, 2, cond.data(), 2 * 72, status.data(), items.data(), 2 * 20 - 1), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    // A condition of the wrong size is not sent.
    cond[0] = 71;
    EXPECT_EQ(ZAN_GetDeviceConfig(user, 6021, 1, cond.data(), 72, status.data(), items.data(), 20), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(device.RequestCount(), 0u);
    // A count of 0 is one item.
    cond[0] = 72;
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 6021, 0, cond.data(), 72, status.data(), items.data(), 20), 1)
        << ZAN_GetLastError();
    const auto gets = Seen(0x116021);
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(Be32(&gets[0].payload[0]), 1u);
}

TEST_F(BatchExports, FixedRequestsOfPresetsCruisesAndTheOneItemCommand)
{
    Login();
    // Presets: whatever the count, one count word and the first condition.
    std::vector<uint8_t> cond(2 * 20, 0);
    PutLe32(&cond[0], 20);
    PutLe32(&cond[4], 3);
    PutLe32(&cond[8], 0x01020304);
    PutLe32(&cond[20], 20);
    std::vector<uint8_t> presets(2 * 48, 0);
    std::vector<int32_t> status(2, -1);
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 3224, 2, cond.data(), 40, status.data(), presets.data(), 96), 1)
        << ZAN_GetLastError();
    auto seen = Seen(0x11301B);
    ASSERT_EQ(seen.size(), 1u);
    const std::vector<uint8_t> expected = {0, 0, 0, 2, 0, 0, 0, 20, 0, 0, 0, 3, 1, 2, 3, 4,
                                           0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(seen[0].payload, expected);
    EXPECT_EQ(presets[0], 48);
    EXPECT_EQ(presets[48], 48);

    std::vector<uint8_t> cruises(1576, 0);
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 3225, 1, cond.data(), 20, status.data(), cruises.data(), 1576), 1)
        << ZAN_GetLastError();
    seen = Seen(0x11301C);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload.size(), 24u);

    // 6405: one 28-byte condition without a count word, one 40-byte record.
    std::vector<uint8_t> one(28, 0);
    PutLe32(&one[0], 28);
    PutLe32(&one[4], 0x0A0B0C0D);
    PutLe32(&one[8], 5);
    std::vector<uint8_t> out(40, 0xEE);
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 6405, 1, one.data(), 28, nullptr, out.data(), 40), 1) << ZAN_GetLastError();
    seen = Seen(0x116055);
    ASSERT_EQ(seen.size(), 1u);
    const std::vector<uint8_t> request = {0, 0, 0, 28, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 5, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(seen[0].payload, request);
    EXPECT_EQ(out[0], 40);
    // Exactly its sizes.
    EXPECT_EQ(ZAN_GetDeviceConfig(user, 6405, 1, one.data(), 28, nullptr, out.data(), 41), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(ZAN_GetDeviceConfig(user, 6405, 1, one.data(), 27, nullptr, out.data(), 40), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
}

TEST_F(BatchExports, MultiStreamRecordOfDevicesWithoutIt)
{
    // Bit 0 of flag byte 2 clear: the three streams live in the channel's
    // compression record.
    Login({0xFF, 0xFF, 0xFE, 0x00});
    std::vector<uint8_t> cond(3 * 112, 0);
    for (uint32_t i = 0; i < 3; ++i)
        PutLe32(&cond[112 * i], 112);
    PutLe32(&cond[40], 2);   // the channel
    std::vector<uint8_t> items(3 * 116, 0xEE);
    std::vector<int32_t> status(3, -1);
    EXPECT_EQ(ZAN_GetDeviceConfig(user, 3216, 2, cond.data(), 2 * 112, status.data(), items.data(), 2 * 116), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(device.RequestCount(), 0u);

    ASSERT_EQ(ZAN_GetDeviceConfig(user, 3216, 3, cond.data(), 3 * 112, status.data(), items.data(), 3 * 116), 1)
        << ZAN_GetLastError();
    EXPECT_EQ(ZAN_GetLastError(), 0u);
    auto seen = Seen(0x110040);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{0, 0, 0, 2}));
    EXPECT_TRUE(Seen(0x113012).empty());
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(items[116 * i], 116);
        EXPECT_EQ(items[116 * i + 4], i);   // stream kind
    }
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDeviceConfig(user, 3217, 3, cond.data(), 3 * 112, status.data(), items.data(), 3 * 116), 1)
        << ZAN_GetLastError();
    seen = Seen(0x110041);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload.size(), 4u + 116);

    // With the bit, the device's own multi-stream command.
    ZAN_Logout(user);
    user = -1;
    Login();
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 3216, 3, cond.data(), 3 * 112, status.data(), items.data(), 3 * 116), 1)
        << ZAN_GetLastError();
    seen = Seen(0x113012);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload.size(), 4u + 3 * 112);
}

TEST_F(BatchExports, WallListsByWallAndEveryWallAtOnce)
{
    Login();
    // Every wall: the count alone goes out, the device's count word says
    // how many came (four on a device that was never written).
    std::vector<uint8_t> walls(256 * 56, 0xEE);
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 9002, 0xFFFFFFFF, nullptr, 0, nullptr, walls.data(), 256 * 56), 1)
        << ZAN_GetLastError();
    auto seen = Seen(0x111924);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(walls[56 * i], 56);
    EXPECT_EQ(walls[56 * 4], 0);   // no fifth wall
    EXPECT_EQ(ZAN_GetDeviceConfig(user, 9002, 0xFFFFFFFF, nullptr, 0, nullptr, walls.data(), 256 * 56 - 1), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);

    // Wall 7 written, then read with wall 2.
    std::vector<uint32_t> which = {7};
    std::vector<uint8_t> item(56, 0);
    item[0] = 56;
    item[4] = 0x33;
    std::vector<int32_t> status(2, -1);
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDeviceConfig(user, 9001, 1, which.data(), 4, status.data(), item.data(), 56), 1)
        << ZAN_GetLastError();
    seen = Seen(0x111923);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload.size(), 4u + 4 + 56);
    which = {2, 7};
    std::vector<uint8_t> two(2 * 56, 0);
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 9002, 2, which.data(), 8, status.data(), two.data(), 2 * 56), 1)
        << ZAN_GetLastError();
    EXPECT_EQ(two[56 + 4], 0x33);
    EXPECT_EQ(status, (std::vector<int32_t>{0, 0}));

    // Answers for every wall that the list cannot hold or that end early.
    struct Bad {
        uint32_t count;
        size_t items;
    };
    for (const Bad& b : {Bad{300, 4}, Bad{5, 4}}) {
        SCOPED_TRACE(b.count);
        std::vector<uint8_t> body(4 + b.items * 56, 0);
        body[0] = uint8_t(b.count >> 24);
        body[1] = uint8_t(b.count >> 16);
        body[2] = uint8_t(b.count >> 8);
        body[3] = uint8_t(b.count);
        for (size_t i = 0; i < b.items; ++i)
            body[4 + 56 * i + 3] = 56;
        devsim::Action answer;
        answer.body = body;
        device.Script(0x111924, answer);
        std::fill(walls.begin(), walls.end(), 0xEE);
        EXPECT_EQ(ZAN_GetDeviceConfig(user, 9002, 0xFFFFFFFF, nullptr, 0, nullptr, walls.data(), 256 * 56), 0);
        EXPECT_EQ(ZAN_GetLastError(), 6u);
        EXPECT_EQ(walls[0], 0xEE);
    }
}

TEST_F(BatchExports, SingleConditionRequestsOfTheMatrixUnit)
{
    Login();
    // 9009: two words of a 28-byte record, no size and no count word.
    std::vector<uint8_t> cond(28, 0);
    PutLe32(&cond[0], 28);
    PutLe32(&cond[4], 0x01020304);
    PutLe32(&cond[8], 9);
    std::vector<uint8_t> out(60, 0);
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 9009, 1, cond.data(), 28, nullptr, out.data(), 60), 1) << ZAN_GetLastError();
    auto seen = Seen(0x11192E);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 9}));
    EXPECT_EQ(out[0], 60);
    // A condition of the wrong size: the batch entry's 17, nothing sent.
    cond[0] = 27;
    device.ClearRequests();
    EXPECT_EQ(ZAN_GetDeviceConfig(user, 9009, 1, cond.data(), 28, nullptr, out.data(), 60), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(device.RequestCount(), 0u);

    // 9010: two words and a byte in a 16-byte request.
    std::vector<uint8_t> c10 = {1, 0, 0, 0, 2, 0, 0, 0, 0x7F};
    std::vector<uint8_t> o10(144, 0);
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 9010, 1, c10.data(), 9, nullptr, o10.data(), 144), 1) << ZAN_GetLastError();
    seen = Seen(0x11192F);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 2, 0x7F, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(BatchExports, DeviceFamilyBatchesWithAndWithoutStatusWords)
{
    Login();
    std::vector<uint8_t> cond(2 * 104, 0);
    for (uint32_t i = 0; i < 2; ++i) {
        PutLe32(&cond[104 * i], 104);
        cond[104 * i + 4] = uint8_t('A' + i);
        PutLe32(&cond[104 * i + 36], i + 1);
    }
    std::vector<uint8_t> items(2 * 64, 0);
    std::vector<int32_t> status(2, -1);
    ASSERT_EQ(ZAN_GetDeviceConfig(user, 1650, 2, cond.data(), 208, status.data(), items.data(), 128), 1)
        << ZAN_GetLastError();
    auto seen = Seen(0x1119C2);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].payload.size(), 4u + 2 * 104);
    EXPECT_EQ(seen[0].payload[4 + 104 + 4], 'B');
    EXPECT_EQ(Be32(&seen[0].payload[4 + 104 + 36]), 2u);
    EXPECT_EQ(items[64], 64);
    EXPECT_EQ(status, (std::vector<int32_t>{0, 0}));

    // The device answers these writes with nothing at all; every item goes.
    std::vector<uint8_t> small(2 * 36, 0);
    for (uint32_t i = 0; i < 2; ++i) {
        small[36 * i] = 36;
        small[36 * i + 5] = uint8_t(0x70 + i);
    }
    device.ClearRequests();
    ASSERT_EQ(ZAN_SetDeviceConfig(user, 1656, 2, cond.data(), 208, status.data(), small.data(), 72), 1)
        << ZAN_GetLastError();
    seen = Seen(0x1119D1);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].payload.size(), 4u + 2 * 104 + 2 * 36);
    EXPECT_EQ(seen[0].payload[4 + 208 + 36 + 5], 0x71);
}
