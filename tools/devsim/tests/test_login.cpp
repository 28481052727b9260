#include <gtest/gtest.h>

#include "devsim/devsim.h"
#include "rawclient.h"

using namespace rawtest;
using devsim::Device;

namespace {

constexpr uint32_t kVersion = 0x040130CF;

// The login reply a test expects from the default device for user id `id`:
// header (length 16 + 70, status 1, version word) and the body fields at
// their offsets.
Bytes ExpectedLoginReply(uint32_t id)
{
    Bytes r = ReplyHeader(16 + 70, 1, kVersion);
    Bytes body(70, 0);
    Be32(body, 0, id);
    const std::string serial = "DEVSIM-0001";
    std::copy(serial.begin(), serial.end(), body.begin() + 4);
    body[53] = 4;      // channels
    body[55] = 4;      // alarm inputs
    body[56] = 1;      // alarm outputs
    body[58] = 0xF0;   // protocol word, high byte
    body[61] = 0xF0;   // and low byte
    body[63] = 0x80;   // capability flag byte 0
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

struct DeviceFixture : ::testing::Test {
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
    }
    Device device;
};

using Login = DeviceFixture;

} // namespace

// The first login request in the two scrambled versions and in plain text,
// each answered with the exact reply bytes.
TEST_F(Login, ScrambledAndPlainForms)
{
    const struct {
        const char* form;
        uint32_t clientVersion;
        devsim::LoginCheck check;
    } cases[] = {
        {"scramble", 0x04012E05, devsim::LoginCheck::Scramble},
        {"scramble", 0x010214CF, devsim::LoginCheck::Scramble},
        {"plain", 0x01001284, devsim::LoginCheck::Plain},
    };
    PrefetchFields({{"scramble", "admin", "12345", ""}, {"plain", "admin", "12345", ""}});
    uint32_t id = 0x101;
    for (const auto& c : cases) {
        const Bytes fields = PythonFields(c.form, "admin", "12345");
        ASSERT_EQ(fields.size(), 48u) << "python3 failed";
        RawClient client(device.Port());
        ASSERT_TRUE(client.Send(LoginRequest(0x10000, c.clientVersion, 90, fields)));
        EXPECT_EQ(Hex(client.ReadReply()), Hex(ExpectedLoginReply(id))) << c.form << " " << std::hex << c.clientVersion;
        ++id;
        const auto reqs = device.Requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs.back().login, c.check);
        EXPECT_TRUE(reqs.back().credentialsAccepted);
    }
    EXPECT_EQ(device.ActiveUsers(), (std::vector<uint32_t>{0x101, 0x102, 0x103}));
}

TEST_F(Login, WrongPasswordOrHeaderIsRefused)
{
    PrefetchFields({{"scramble", "admin", "54321", ""}, {"plain", "admin", "12345", ""},
                    {"scramble", "admin", "12345", ""}});
    const struct {
        const char* what;
        Bytes request;
        uint32_t status;
    } cases[] = {
        {"wrong password", LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", "admin", "54321")), 3},
        {"plain fields under a scrambling version",
         LoginRequest(0x10000, 0x04012E05, 90, PythonFields("plain", "admin", "12345")), 3},
        {"version without credentials", LoginRequest(0x10000, 0x01000000, 90, Bytes(48, 0)), 6},
        {"wrong marker",
         LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", "admin", "12345"), false, 0x12345678), 6},
    };
    for (const auto& c : cases) {
        RawClient client(device.Port());
        ASSERT_TRUE(client.Send(c.request));
        EXPECT_EQ(Hex(client.ReadReply()), Hex(ReplyHeader(16, c.status, kVersion))) << c.what;
    }
    EXPECT_TRUE(device.ActiveUsers().empty());
}

// Status 39 on the first request, then 0x10010 with block-cipher fields on
// a new link (fields computed by openssl's DES stage by stage).
TEST_F(Login, BlockFormOnNewLink)
{
    const Bytes fields = OpensslBlockFields("admin", "12345");
    if (fields.empty())
        GTEST_SKIP() << "openssl refuses DES";
    device.SetLoginPolicy(devsim::LoginPolicy::BlockForm);
    {
        RawClient first(device.Port());
        ASSERT_TRUE(first.Send(LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", "admin", "12345"))));
        EXPECT_EQ(Hex(first.ReadReply()), Hex(ReplyHeader(16, 39, kVersion)));
    }
    RawClient second(device.Port());
    ASSERT_TRUE(second.Send(LoginRequest(0x10010, 0x04012E05, 90, fields)));
    EXPECT_EQ(Hex(second.ReadReply()), Hex(ExpectedLoginReply(0x101)));

    const auto reqs = device.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].login, devsim::LoginCheck::AskedBlock);
    EXPECT_EQ(reqs[1].login, devsim::LoginCheck::Block);
    EXPECT_NE(reqs[0].connection, reqs[1].connection);
}

// Status 100 with the challenge in base64, then HMAC-MD5 fields keyed with
// it on the same link (version byte 99).
TEST_F(Login, ChallengeOnSameLink)
{
    device.SetLoginPolicy(devsim::LoginPolicy::Challenge);
    device.SetChallenge("nonce-4711");
    RawClient client(device.Port());
    ASSERT_TRUE(client.Send(LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", "admin", "12345"))));
    const Bytes reply = client.ReadReply();
    ASSERT_GE(reply.size(), 16u);
    EXPECT_EQ(Hex(Bytes(reply.begin(), reply.begin() + 16)), Hex(ReplyHeader(uint32_t(reply.size()), 100, kVersion)));
    const std::string challenge = Base64Decode(Bytes(reply.begin() + 16, reply.end()));
    EXPECT_EQ(challenge, "nonce-4711");

    ASSERT_TRUE(client.Send(LoginRequest(0x10000, 0x04012E05, 99, PythonFields("hmac", "admin", "12345", challenge))));
    EXPECT_EQ(Hex(client.ReadReply()), Hex(ExpectedLoginReply(0x101)));

    const auto reqs = device.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].login, devsim::LoginCheck::Hmac);
    EXPECT_EQ(reqs[0].connection, reqs[1].connection);
    EXPECT_EQ(reqs[1].header.versionByte, 99);
}

// A challenge is good for one answer: a second keyed request on the link,
// or one keyed with another text, is refused.
TEST_F(Login, ChallengeAnswerIsCheckedAndUsedOnce)
{
    PrefetchFields({{"hmac", "admin", "12345", "nonce-1"}, {"hmac", "admin", "12345", "nonce-2"}});
    device.SetLoginPolicy(devsim::LoginPolicy::Challenge);
    device.SetChallenge("nonce-1");
    RawClient client(device.Port());
    ASSERT_TRUE(client.Send(LoginRequest(0x10000, 0x04012E05, 90, Bytes(48, 0))));
    ASSERT_EQ(client.ReadReply().at(11), 100);
    ASSERT_TRUE(client.Send(LoginRequest(0x10000, 0x04012E05, 99, PythonFields("hmac", "admin", "12345", "nonce-2"))));
    EXPECT_EQ(Hex(client.ReadReply()), Hex(ReplyHeader(16, 3, kVersion)));
    // The challenge is spent: the next request gets a new one.
    ASSERT_TRUE(client.Send(LoginRequest(0x10000, 0x04012E05, 99, PythonFields("hmac", "admin", "12345", "nonce-1"))));
    EXPECT_EQ(client.ReadReply().at(11), 100);
}

TEST_F(Login, Ipv6HeaderIsParsedAndAccepted)
{
    RawClient client(device.Port());
    const Bytes request = LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", "admin", "12345"), true);
    ASSERT_EQ(request.size(), 52u + 48u);
    ASSERT_TRUE(client.Send(request));
    EXPECT_EQ(Hex(client.ReadReply()), Hex(ExpectedLoginReply(0x101)));
    const auto reqs = device.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& h = reqs[0].header;
    EXPECT_EQ(h.form, devsim::HeaderForm::Login);
    EXPECT_TRUE(h.ipv6);
    EXPECT_EQ(h.headerLength, 52u);
    EXPECT_EQ(h.clientVersion, 0x04012E05u);
    EXPECT_EQ(h.clientIPv6[0], 0xFD);
    EXPECT_EQ(h.clientMac[5], 0x55);
    EXPECT_EQ(reqs[0].raw, request);
}

// Scripted answers for the client's fall-back paths: 3 with a zero version
// word, 6, and a login body of another layout.
TEST_F(Login, ScriptedAnswersAndBodies)
{
    device.Script(devsim::kCmdLogin, devsim::Action::Status(3, 0u));
    device.Script(devsim::kCmdLogin, devsim::Action::Status(6));
    devsim::DeviceInfo info;
    info.bodyLength = 40;
    device.SetDeviceInfo(info);
    const Bytes good = LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", "admin", "12345"));
    for (const Bytes& expected : {ReplyHeader(16, 3, 0), ReplyHeader(16, 6, kVersion)}) {
        RawClient client(device.Port());
        ASSERT_TRUE(client.Send(good));
        EXPECT_EQ(Hex(client.ReadReply()), Hex(expected));
    }
    RawClient client(device.Port());
    ASSERT_TRUE(client.Send(good));
    const Bytes reply = client.ReadReply();
    ASSERT_EQ(reply.size(), 16u + 40u);
    EXPECT_EQ(Hex(Bytes(reply.begin() + 16, reply.begin() + 20)), "00000101");
    EXPECT_EQ(device.Requests().at(0).login, devsim::LoginCheck::Scripted);
}

TEST(LoginBody, FieldsFollowTheLayoutOfTheLength)
{
    devsim::DeviceInfo info;
    info.serial = "SN";
    info.channels = 16;
    info.alarmInputs = 8;
    info.alarmOutputs = 2;
    info.protocol = 0xF00F;
    info.capabilities = {0x81, 0x04, 0x10, 0x0F};
    info.bytes = {{52, 1}, {66, 0x12}};

    const struct {
        size_t length;
        std::vector<std::pair<size_t, uint8_t>> expected;   // offset, value
    } cases[] = {
        // Ordinary layout: low protocol byte at 61, flags at 63, 64, 68, 69.
        {70, {{4, 'S'}, {5, 'N'}, {52, 1}, {53, 16}, {55, 8}, {56, 2}, {58, 0xF0}, {59, 0}, {61, 0x0F},
              {63, 0x81}, {64, 0x04}, {66, 0x12}, {68, 0x10}, {69, 0x0F}}},
        // 80-byte layout: low byte at 59, flag byte 1 at 62, none at 68/69.
        {80, {{58, 0xF0}, {59, 0x0F}, {61, 0}, {62, 0x04}, {63, 0x81}, {64, 0}, {68, 0}, {69, 0}}},
        {60, {{58, 0xF0}, {59, 0x0F}}},
        {40, {{4, 'S'}}},
    };
    for (const auto& c : cases) {
        info.bodyLength = c.length;
        const Bytes body = devsim::BuildLoginBody(info, 0x01020304);
        ASSERT_EQ(body.size(), c.length);
        EXPECT_EQ(Hex(Bytes(body.begin(), body.begin() + 4)), "01020304");
        for (const auto& [off, value] : c.expected)
            EXPECT_EQ(int(body.at(off)), int(value)) << "length " << c.length << " offset " << off;
    }
}
