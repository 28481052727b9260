// The login exchange against the simulated device: every credential form,
// what the device received byte by byte, the reply body mapping, and the
// answers of a device that misbehaves or asks for weaker credentials.
#include <gtest/gtest.h>

#include <cstring>

#include "login/Logonoff.h"
#include "loginfixture.h"
#include "zan_wire_constants.h"

using namespace logintest;
using devsim::Action;
using devsim::LoginCheck;

namespace {

constexpr uint32_t kCurrent = 0x04012E05;
constexpr uint32_t kOlder = 0x010214CF;
constexpr uint32_t kPlain = 0x01001284;

struct Logon : SdkDevice {
    int Login(const char* user = "admin", const char* password = "12345")
    {
        return LogonDevice(&address, user, password, &info, &deviceUserId, &version, &protocol);
    }
    std::vector<devsim::Request> Logins() const
    {
        std::vector<devsim::Request> out;
        for (auto& r : device.Requests())
            if (r.header.form == devsim::HeaderForm::Login)
                out.push_back(r);
        return out;
    }

    ZXR_LOGIN_DEVICE_INFO info{};
    uint32_t deviceUserId = 0;
    uint32_t version = 0;
    uint32_t protocol = 0;
};

} // namespace

// The first form: one link, scrambled fields the device accepts, and a
// header whose bytes follow the protocol: lengths, version byte 90 of the
// login link, the client version, the marker, the little-endian client
// address inside big-endian words, and the flag byte.
TEST_F(Logon, ScrambleFormAndHeaderBytes)
{
    ASSERT_EQ(Login(), 0) << LastError();
    EXPECT_EQ(deviceUserId, 0x101u);
    EXPECT_EQ(version, 0x040130CFu);
    EXPECT_EQ(protocol, 0xF0F0u);

    const auto logins = Logins();
    ASSERT_EQ(logins.size(), 1u);
    const auto& r = logins[0];
    EXPECT_EQ(r.login, LoginCheck::Scramble);
    EXPECT_TRUE(r.credentialsAccepted);
    const auto& raw = r.raw;
    ASSERT_EQ(raw.size(), 36u + 48u);
    EXPECT_EQ(Be32(raw, 0), 84u);
    EXPECT_EQ(raw[4], 90);
    EXPECT_EQ(raw[5], 0);
    EXPECT_EQ(Be32(raw, 12), 0x10000u);
    EXPECT_EQ(Be32(raw, 16), kCurrent);
    EXPECT_EQ(Be32(raw, 20), zanwire::kLoginMarker);
    uint32_t local = 0;  // host order: first octet most significant
    GetGlobalCtrl()->GetBindIPv4(&local);
    const uint8_t le[4] = {uint8_t(local), uint8_t(local >> 8), uint8_t(local >> 16), uint8_t(local >> 24)};
    EXPECT_EQ(std::memcmp(raw.data() + 24, le, 4), 0);
    EXPECT_EQ(raw[34], 1);
    EXPECT_EQ(raw[35], 0);
}

// Status 39: a second request with command 0x10010 on a new link, its
// fields in the block cipher. Status 100: a keyed request on the same link
// with version byte 99.
TEST_F(Logon, BlockAndChallengeForms)
{
    struct Case {
        devsim::LoginPolicy policy;
        uint32_t secondCommand;
        LoginCheck check;
        bool sameLink;
        uint8_t secondVersionByte;
    } cases[] = {
        {devsim::LoginPolicy::BlockForm, 0x10010, LoginCheck::Block, false, 90},
        {devsim::LoginPolicy::Challenge, 0x10000, LoginCheck::Hmac, true, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.policy));
        device.ClearRequests();
        device.SetLoginPolicy(c.policy);
        ASSERT_EQ(Login(), 0) << LastError();
        const auto logins = Logins();
        ASSERT_EQ(logins.size(), 2u);
        EXPECT_EQ(logins[1].header.command, c.secondCommand);
        EXPECT_EQ(logins[1].login, c.check);
        EXPECT_TRUE(logins[1].credentialsAccepted);
        EXPECT_EQ(logins[1].header.versionByte, c.secondVersionByte);
        EXPECT_EQ(logins[0].connection == logins[1].connection, c.sameLink);
        EXPECT_EQ(protocol, 0xF0F0u);
    }
}

TEST_F(Logon, WrongPasswordIsUserPasswordError)
{
    EXPECT_EQ(Login("admin", "wrong"), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PASSWORD));
    EXPECT_EQ(Logins().size(), 1u);
}

// The login record is filled from the reply body.
TEST_F(Logon, LoginRecordFromReply)
{
    devsim::DeviceInfo di;
    di.serial = "SN-0042-XYZ";
    di.channels = 16;
    di.alarmInputs = 8;
    di.alarmOutputs = 2;
    di.capabilities = {0x80, 0x04, 0x00, 0x0F};
    device.SetDeviceInfo(di);
    ASSERT_EQ(Login(), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(info.sSerialNumber), "SN-0042-XYZ");
    EXPECT_EQ(info.byChanNum, 16);
    EXPECT_EQ(info.byAlarmInPortNum, 8);
    EXPECT_EQ(info.byAlarmOutPortNum, 2);
    EXPECT_EQ(info.bySupport, 0x80);
    EXPECT_EQ(info.bySupport1, 0x04);
    EXPECT_EQ(info.bySupport3, 0x0F);
    EXPECT_EQ(info.byMainProto, 1);
    EXPECT_EQ(info.bySubProto, 1);
}

// The body map, written from the layout rules: short bodies, the 80-byte
// layout and the general one.
TEST(ParseLoginReply, BodyLayouts)
{
    struct Case {
        size_t length;
        std::vector<std::pair<size_t, uint8_t>> bytes;
        uint32_t protocol;
        std::vector<std::pair<size_t, uint8_t>> expect;   // record offset, value
        uint16_t devType;
    } cases[] = {
        // Up to 58 bytes: no protocol word, offset 54 is 1.
        {40, {{53, 9}}, 0x0F0F, {{52, 0}, {54, 1}, {57, 0}, {58, 0}, {59, 0}}, 0},
        {58, {{53, 9}, {58, 0xF0}}, 0x0F0F, {{52, 9}, {54, 1}, {57, 0}, {58, 0}}, 0},
        // 59 and 60: low byte from B[59]; 60 still counts as short for the flags.
        {60, {{58, 0xF0}, {59, 0xF0}, {63, 0x80}}, 0xF0F0, {{54, 1}, {57, 1}, {58, 1}, {59, 0}}, 0},
        // 80: offset 54 from B[66], flags byte 1 from B[62], type from B[64..65].
        {80,
         {{58, 0xF0}, {59, 0x20}, {60, 7}, {62, 0x04}, {63, 0x80}, {64, 0x12}, {65, 0x34}, {66, 5}, {68, 9}},
         0xF020,
         {{54, 5}, {55, 0}, {56, 0}, {57, 1}, {58, 0}, {59, 0x80}, {60, 0x04}, {64, 0}, {65, 0}},
         0x1234},
        // General layout: low byte from B[61], zero low byte takes the high one,
        // a high byte below 16 becomes 15.
        {70,
         {{58, 3}, {59, 6}, {60, 7}, {62, 8}, {63, 0x80}, {64, 0x04}, {66, 0xAB}, {67, 0xCD}, {68, 1}, {69, 0x0F}},
         0x0F0F,
         {{54, 6}, {55, 7}, {56, 8}, {57, 0}, {58, 0}, {59, 0x80}, {60, 0x04}, {64, 1}, {65, 0x0F}},
         0xABCD},
        // A non-zero B[52] is the device type.
        {70, {{52, 0x21}, {58, 0xF0}, {61, 0x0F}}, 0xF00F, {{51, 0x21}, {57, 1}, {58, 0}}, 0x21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> body(c.length, 0);
        body[0] = 0x00;
        body[1] = 0x00;
        body[2] = 0x02;
        body[3] = 0x05;
        for (auto [at, v] : c.bytes)
            if (at < body.size())
                body[at] = v;
        uint32_t userId = 0;
        uint32_t protocol = 0;
        ZXR_LOGIN_DEVICE_INFO zi;
        std::memset(&zi, 0xEE, sizeof zi);
        ASSERT_EQ(ParseLoginReply(body.data(), body.size(), &userId, &zi, &protocol), 0);
        EXPECT_EQ(userId, 0x205u);
        EXPECT_EQ(protocol, c.protocol);
        const auto* z = reinterpret_cast<const uint8_t*>(&zi);
        for (auto [at, v] : c.expect)
            EXPECT_EQ(z[at], v) << "record offset " << at;
        EXPECT_EQ(zi.wDevType, c.devType);
        EXPECT_EQ(z[61], 0);
        for (size_t k = 66; k < 80; ++k)
            EXPECT_EQ(z[k], 0) << k;
    }
}

TEST(SelectLoginVersion, OlderVersionsInTurn)
{
    struct Case {
        uint32_t client;
        uint32_t device;
        int result;
        uint32_t next;
    } cases[] = {
        {kCurrent, 0, 0, kOlder},
        {kOlder, 0, 0, kPlain},
        {kPlain, 0, 0, kPlain},
        {kCurrent, 0x040130CF, -1, kCurrent},   // both recent: nothing older is tried
        {kCurrent, 0x01071A0D, -1, kCurrent},   // recent by the second range
        {kCurrent, 0x0200191B, 0, kOlder},      // end of that range is not recent
    };
    for (const Case& c : cases) {
        uint32_t v = c.client;
        EXPECT_EQ(SelectLoginVersion(&v, c.device), c.result) << std::hex << c.client << " " << c.device;
        EXPECT_EQ(v, c.next);
    }
}

// Status 3 ends the login unless the device was allowed older client
// versions; plain text needs its own consent.
TEST_F(Logon, DowngradeOnlyWhenAllowed)
{
    struct Case {
        uint32_t flags;
        std::vector<uint32_t> versions;
    } cases[] = {
        {LOGIN_FALLBACK_NONE, {kCurrent}},
        {LOGIN_FALLBACK_OLDER_SCRAMBLE, {kCurrent, kOlder}},
        {LOGIN_FALLBACK_OLDER_SCRAMBLE | LOGIN_FALLBACK_PLAIN_TEXT, {kCurrent, kOlder, kPlain}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(SetLoginFallback("127.0.0.1", device.Port(), c.flags), 0);
        device.ClearRequests();
        device.ClearScripts();
        for (int i = 0; i < 3; ++i)
            device.Script(devsim::kCmdLogin, Action::Status(3, 0));
        EXPECT_EQ(Login(), -1);
        EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PASSWORD));
        const auto logins = Logins();
        ASSERT_EQ(logins.size(), c.versions.size());
        for (size_t i = 0; i < logins.size(); ++i) {
            EXPECT_EQ(logins[i].header.clientVersion, c.versions[i]);
            EXPECT_EQ(logins[i].connection, logins[0].connection + int(i)) << "each on a new link";
        }
    }
    ClearLoginFallbacks();
}

// An old device that asks for version changes (status 6) and then takes
// the plain form logs in, when allowed; a recent device gets no second try.
TEST_F(Logon, FallbackReachesOldDeviceAndSparesRecentOne)
{
    ASSERT_EQ(SetLoginFallback("127.0.0.1", device.Port(), LOGIN_FALLBACK_OLDER_SCRAMBLE | LOGIN_FALLBACK_PLAIN_TEXT),
              0);
    device.Script(devsim::kCmdLogin, Action::Status(6, 0));
    device.Script(devsim::kCmdLogin, Action::Status(6, 0));
    ASSERT_EQ(Login(), 0) << LastError();
    auto logins = Logins();
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins[2].login, LoginCheck::Plain);
    EXPECT_TRUE(logins[2].credentialsAccepted);

    device.ClearRequests();
    device.Script(devsim::kCmdLogin, Action::Status(3, 0x040130CF));
    EXPECT_EQ(Login(), -1);
    EXPECT_EQ(Logins().size(), 1u);
    ClearLoginFallbacks();
}

// Replies a login must refuse cleanly: a challenge longer than 63 bytes, a
// device that keeps challenging, a challenge that is not base64, a body
// larger than the 1024 bytes read, a truncated or never-ending reply.
TEST_F(Logon, MisbehavingDevice)
{
    GetGlobalCtrl()->SetRecvTimeOut(1000);
    struct Case {
        const char* what;
        std::vector<Action> script;
        uint32_t error;
        size_t requests;
    } cases[] = {
        {"long challenge", {Action::LongChallenge(64)}, ZAN_ERR_NETWORK_ERRORDATA, 1},
        {"endless challenges",
         {Action::Challenge("a"), Action::Challenge("b"), Action::Challenge("c"), Action::Challenge("d"),
          Action::Challenge("e")},
         ZAN_ERR_NETWORK_ERRORDATA,
         4},
        {"challenge not base64", {[] {
             Action a = Action::Status(100);
             a.body = std::vector<uint8_t>{'*', '*', '*', '*'};
             return a;
         }()},
         ZAN_ERR_NETWORK_ERRORDATA,
         1},
        {"body over 1024", {[] {
             Action a;
             a.body = std::vector<uint8_t>(1025, 1);
             return a;
         }()},
         ZAN_ERR_NOENOUGH_BUF,
         1},
        {"truncated body", {Action::TruncatedBody(80)}, ZAN_ERR_SOCKETCLOSE, 1},
        {"stall", {Action::Stall()}, ZAN_ERR_NETWORK_RECV_TIMEOUT, 1},
        {"reset", {Action::Reset()}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.ClearRequests();
        device.ClearScripts();
        for (const Action& a : c.script)
            device.Script(devsim::kCmdLogin, a);
        EXPECT_EQ(Login(), -1);
        if (c.error != 0)
            EXPECT_EQ(LastError(), c.error);
        else
            EXPECT_NE(LastError(), 0u);
        EXPECT_EQ(Logins().size(), c.requests);
    }
    // The device still serves a proper login afterwards.
    device.ClearScripts();
    EXPECT_EQ(Login(), 0);
}

TEST_F(Logon, UnreachableDeviceIsConnectError)
{
    const uint16_t port = device.Port();
    device.Stop();
    address = Loopback(port);
    EXPECT_EQ(Login(), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_NETWORK_FAIL_CONNECT));
}
