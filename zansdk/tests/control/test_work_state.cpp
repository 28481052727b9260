// The work state of a recorder through ZAN_GetDVRWorkState: the device's
// answer in each of its three wire forms, as the simulated device builds it,
// read back from the interface record field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "devsim/control_commands.h"
#include "devsim/devsim.h"

namespace {

// A state with a distinct value in every field the forms carry.
devsim::WorkState KnownState()
{
    devsim::WorkState s;
    s.status = 0x01020304;
    for (uint32_t i = 0; i < 33; ++i)
        for (uint32_t k = 0; k < 3; ++k)
            s.items[i][k] = 0x10000 * (i + 1) + k;
    for (uint32_t e = 0; e < 64; ++e) {
        devsim::WorkState::Entry& entry = s.entries[e];
        for (uint8_t b = 0; b < 4; ++b)
            entry.state[b] = uint8_t(e * 4 + b);
        entry.value1 = 0xA0000000u + e;
        entry.value2 = 0xB0000000u + e;
        entry.value3 = 0xC0000000u + e;
        entry.last = uint8_t(0x80 + e);
        for (uint8_t k = 0; k < 6; ++k) {
            const uint8_t ip[4] = {1, 2, 3, uint8_t(k + 4)};
            std::memcpy(entry.ipv4[k], ip, 4);
        }
    }
    // One IPv6 address: fe80::1 in network order; the rest stay ::.
    s.entries[0].ipv6[1][0] = 0xFE;
    s.entries[0].ipv6[1][1] = 0x80;
    s.entries[0].ipv6[1][15] = 0x01;
    // A zero IPv4 field.
    std::memset(s.entries[1].ipv4[2], 0, 4);
    for (size_t i = 0; i < 160; ++i)
        s.tableC[i] = uint8_t(i + 1);
    for (size_t i = 0; i < 96; ++i)
        s.tableD[i] = uint8_t(0xF0 - i);
    s.final = 0xDEADBEEF;
    s.flags = 0x02 | 0xF0;   // flag 1 only; high bits mean nothing
    return s;
}

struct WorkStateExport : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetRecvTimeOut(1000), 1);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        replies.workState = KnownState();
        devsim::InstallControlCommands(device, replies);
    }
    void TearDown() override
    {
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }
    // Logs in to a device that reports `version` and asks for the state.
    bool Fetch(uint32_t version, ZXR_DVR_WORK_STATE* out)
    {
        devsim::DeviceInfo info;
        info.version = version;
        device.SetDeviceInfo(info);
        const int32_t user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        EXPECT_GE(user, 0) << ZAN_GetLastError();
        if (user < 0)
            return false;
        std::memset(out, 0xEE, sizeof *out);   // every byte must be written
        const bool ok = ZAN_GetDVRWorkState(user, out) == 1;
        EXPECT_EQ(ZAN_Logout(user), 1);
        return ok;
    }
    size_t Count(uint32_t command)
    {
        size_t n = 0;
        for (const auto& r : device.Requests())
            n += r.header.command == command;
        return n;
    }

    devsim::Device device;
    devsim::ControlReplies replies;
};

bool AllZero(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0)
            return false;
    }
    return true;
}

} // namespace

TEST_F(WorkStateExport, NewestFormFillsTheWholeRecord)
{
    auto ws = std::make_unique<ZXR_DVR_WORK_STATE>();
    ASSERT_TRUE(Fetch(0x0300209C, ws.get())) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_GetLastError(), 0u);
    EXPECT_EQ(Count(devsim::kCmdWorkStateNew), 1u);
    EXPECT_EQ(Count(devsim::kCmdWorkStateOld), 0u);

    const devsim::WorkState s = KnownState();
    EXPECT_EQ(ws->dwStatus, s.status);
    for (int i = 0; i < 33; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(ws->struItems[i].dwValue[k], s.items[i][k]) << i << "/" << k;
    for (int e = 0; e < 64; ++e) {
        SCOPED_TRACE(e);
        const ZXR_WORK_STATE_ENTRY& entry = ws->struEntries[e];
        EXPECT_EQ(0, std::memcmp(entry.byState, s.entries[e].state, 4));
        EXPECT_EQ(entry.dwValue1, s.entries[e].value1);
        EXPECT_EQ(entry.dwValue2, s.entries[e].value2);
        EXPECT_EQ(entry.dwValue3, s.entries[e].value3);
        EXPECT_EQ(entry.byLast, s.entries[e].last);
        EXPECT_TRUE(AllZero(entry.byRes, sizeof entry.byRes));
    }
    // Wire bytes 1 2 3 4 read back to front; a zero field; the IPv6 texts in
    // the formatter's form, :: for the zero address.
    EXPECT_STREQ(ws->struEntries[0].struAddr[0].sAddrV4, "4.3.2.1");
    EXPECT_STREQ(ws->struEntries[0].struAddr[5].sAddrV4, "9.3.2.1");
    EXPECT_STREQ(ws->struEntries[1].struAddr[2].sAddrV4, "0.0.0.0");
    EXPECT_STREQ(ws->struEntries[0].struAddr[1].sAddrV6, "fe80::1");
    EXPECT_STREQ(ws->struEntries[0].struAddr[0].sAddrV6, "::");
    EXPECT_STREQ(ws->struEntries[63].struAddr[5].sAddrV6, "::");
    // The text fields are cleared behind the text.
    EXPECT_TRUE(AllZero(ws->struEntries[0].struAddr[0].sAddrV4 + 8, 8));

    EXPECT_EQ(0, std::memcmp(ws->byTableC, s.tableC, 160));
    EXPECT_EQ(0, std::memcmp(ws->byTableD, s.tableD, 96));
    EXPECT_EQ(ws->dwFinal, s.final);
    EXPECT_EQ(ws->byFlag[0], 0);
    EXPECT_EQ(ws->byFlag[1], 1);
    EXPECT_TRUE(AllZero(ws->byRes, sizeof ws->byRes));
}

// Both old forms widen into the same record: what they do not carry is zero,
// the flags say "old device", the IPv6 texts stay empty.
TEST_F(WorkStateExport, OldFormsWidenIntoTheRecord)
{
    struct Case {
        uint32_t version;
        size_t length;
        int items;   // table A items the form carries
    };
    const Case cases[] = {
        {0x0300209B, 796, 16},
        {0x010214CF, 796, 16},
        {0x010214CE, 700, 8},
    };
    const devsim::WorkState s = KnownState();
    auto ws = std::make_unique<ZXR_DVR_WORK_STATE>();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        replies.workStateOldLength = c.length;
        devsim::InstallControlCommands(device, replies);
        const size_t before = Count(devsim::kCmdWorkStateOld);
        ASSERT_TRUE(Fetch(c.version, ws.get())) << ZAN_GetLastError();
        EXPECT_EQ(Count(devsim::kCmdWorkStateOld), before + 1);

        EXPECT_EQ(ws->dwStatus, s.status);
        for (int i = 0; i < 33; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(ws->struItems[i].dwValue[k], i < c.items ? s.items[i][k] : 0u) << i;
        for (int e = 0; e < 64; ++e) {
            const ZXR_WORK_STATE_ENTRY& entry = ws->struEntries[e];
            if (e >= 16) {
                ASSERT_TRUE(AllZero(&entry, sizeof entry)) << e;
                continue;
            }
            EXPECT_EQ(0, std::memcmp(entry.byState, s.entries[e].state, 4));
            EXPECT_EQ(entry.dwValue1, s.entries[e].value1);
            EXPECT_EQ(entry.dwValue2, s.entries[e].value2);
            EXPECT_EQ(entry.dwValue3, 0u);
            EXPECT_EQ(entry.byLast, 0);
            for (int k = 0; k < 6; ++k)
                EXPECT_TRUE(AllZero(entry.struAddr[k].sAddrV6, 128));
        }
        EXPECT_STREQ(ws->struEntries[0].struAddr[0].sAddrV4, "4.3.2.1");
        EXPECT_STREQ(ws->struEntries[15].struAddr[5].sAddrV4, "9.3.2.1");
        EXPECT_STREQ(ws->struEntries[1].struAddr[2].sAddrV4, "0.0.0.0");
        EXPECT_EQ(0, std::memcmp(ws->byTableC, s.tableC, 16));
        EXPECT_TRUE(AllZero(ws->byTableC + 16, 144));
        EXPECT_EQ(0, std::memcmp(ws->byTableD, s.tableD, 4));
        EXPECT_TRUE(AllZero(ws->byTableD + 4, 92));
        EXPECT_EQ(ws->dwFinal, s.final);
        EXPECT_EQ(ws->byFlag[0], 255);
        EXPECT_EQ(ws->byFlag[1], 255);
        EXPECT_TRUE(AllZero(ws->byRes, sizeof ws->byRes));
    }
}

// A device that answers short leaves zeros where it sent nothing; it is not
// read past its answer, nor are stale bytes of the caller's record kept.
TEST_F(WorkStateExport, ShortAnswerLeavesZeros)
{
    replies.workStateNewLength = 404;   // status and table A only
    devsim::InstallControlCommands(device, replies);
    auto ws = std::make_unique<ZXR_DVR_WORK_STATE>();
    ASSERT_TRUE(Fetch(0x040130CF, ws.get())) << ZAN_GetLastError();
    EXPECT_EQ(ws->dwStatus, 0x01020304u);
    EXPECT_EQ(ws->struItems[32].dwValue[2], 0x210002u);
    EXPECT_EQ(ws->struEntries[0].dwValue1, 0u);
    EXPECT_STREQ(ws->struEntries[0].struAddr[0].sAddrV4, "0.0.0.0");
    EXPECT_STREQ(ws->struEntries[0].struAddr[0].sAddrV6, "::");
    EXPECT_EQ(ws->dwFinal, 0u);
    EXPECT_EQ(ws->byFlag[1], 0);
}

TEST_F(WorkStateExport, Refusals)
{
    const int32_t user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
    ASSERT_GE(user, 0);
    ZXR_DVR_WORK_STATE* none = nullptr;
    auto ws = std::make_unique<ZXR_DVR_WORK_STATE>();
    struct Case {
        const char* name;
        std::function<ZAN_BOOL()> call;
        uint32_t error;
    };
    const Case cases[] = {
        {"null record", [&] { return ZAN_GetDVRWorkState(user, none); }, 17},
        {"user out of range", [&] { return ZAN_GetDVRWorkState(2048, ws.get()); }, 17},
        {"negative user", [&] { return ZAN_GetDVRWorkState(-1, ws.get()); }, 17},
        {"free user record", [&] { return ZAN_GetDVRWorkState(user + 1, ws.get()); }, 47},
    };
    const size_t before = device.RequestCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(ZAN_GetLastError(), c.error);
    }
    EXPECT_EQ(device.RequestCount(), before);

    // The device's refusal is the caller's error.
    device.Script(devsim::kCmdWorkStateNew, devsim::Action::Status(13));
    EXPECT_EQ(ZAN_GetDVRWorkState(user, ws.get()), 0);
    EXPECT_EQ(ZAN_GetLastError(), 23u);
}

TEST(WorkStateUninitialised, SaysNotInitialised)
{
    ZXR_DVR_WORK_STATE ws;
    EXPECT_EQ(ZAN_GetDVRWorkState(0, &ws), 0);
    EXPECT_EQ(ZAN_GetLastError(), 3u);
}
