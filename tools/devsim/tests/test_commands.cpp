/*
 * Drives an in-process devsim::Device over raw TCP links, building requests with the rawtest
 * helpers and comparing replies as hex. The fixture starts the device and logs in once, so user id
 * 0x101 is active. It then clears the request record, so Requests() in each test holds only that
 * test's traffic. Exchange uses a new connection per request, while some tests keep one RawClient
 * open to show that a link serves several requests.
 */
#include <gtest/gtest.h>

#include "devsim/devsim.h"
#include "rawclient.h"

using namespace rawtest;

namespace {

// Version word the device writes into every reply header here; passed as ReplyHeader's third
// argument.
constexpr uint32_t kVersion = 0x040130CF;

struct Commands : ::testing::Test {
    void SetUp() override
    {
        std::string error;
        // Start fills error on failure, and the assertion message shows it.
        ASSERT_TRUE(device.Start(&error)) << error;
        // Log in once; the device hands out 0x101.
        RawClient client(device.Port());
        ASSERT_TRUE(client.Send(LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", "admin", "12345"))));
        ASSERT_EQ(client.ReadReply().size(), 16u + 70u);
        ASSERT_EQ(device.ActiveUsers(), std::vector<uint32_t>{0x101});
        // Without this the login would be record 0 and every index into Requests() below would
        // shift by one.
        device.ClearRequests();
    }

    // One request on a short link of its own, like the client's commands.
    Bytes Exchange(const Bytes& request)
    {
        // A new link per call, so records from separate Exchange calls carry different connection
        // values.
        RawClient client(device.Port());
        EXPECT_TRUE(client.Send(request));
        return client.ReadReply();
    }

    devsim::Device device;
};

} // namespace

TEST_F(Commands, KeepAliveLogoutAndForgottenUsers)
{
    // Length 16 means a header with no body. Status 1 answers a known user, and status 30 an id
    // the device has no session for.
    const Bytes ok = ReplyHeader(16, 1, kVersion);
    const Bytes gone = ReplyHeader(16, 30, kVersion);
    EXPECT_EQ(Hex(Exchange(NormalRequest(0x10200, 0x101))), Hex(ok));
    EXPECT_EQ(Hex(Exchange(NormalRequest(0x10200, 0x999))), Hex(gone));

    // After ForgetUser the same id is answered exactly like the never-issued 0x999.
    device.ForgetUser(0x101);
    EXPECT_EQ(Hex(Exchange(NormalRequest(0x10200, 0x101))), Hex(gone));

    // A fresh login, then its logout: the id is unknown afterwards.
    RawClient login(device.Port());
    ASSERT_TRUE(login.Send(LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", "admin", "12345"))));
    ASSERT_EQ(login.ReadReply().size(), 86u);
    // The second login was handed 0x102. The first 0x10100 answers ok and ends that session, so
    // the repeat finds it gone and no users remain.
    EXPECT_EQ(Hex(Exchange(NormalRequest(0x10100, 0x102))), Hex(ok));
    EXPECT_EQ(Hex(Exchange(NormalRequest(0x10100, 0x102))), Hex(gone));
    EXPECT_TRUE(device.ActiveUsers().empty());
}

TEST_F(Commands, UnknownAndCustomCommands)
{
    // A command with no handler is answered with status 13 and no body.
    EXPECT_EQ(Hex(Exchange(NormalRequest(0x7F0001, 0x101))), Hex(ReplyHeader(16, 13, kVersion)));

    // The handler's body is appended after the 16-byte header. With payload {0,0,0,7},
    // payload.at(3) is 7, so the body is 07 20 30 40 and the length word is 20.
    device.SetHandler(0x30007, [](const devsim::Request& req) {
        devsim::Reply r;
        r.body = {req.payload.at(3), 0x20, 0x30, 0x40};
        return r;
    });
    Bytes expected = ReplyHeader(20, 1, kVersion);
    expected.insert(expected.end(), {0x07, 0x20, 0x30, 0x40});
    EXPECT_EQ(Hex(Exchange(NormalRequest(0x30007, 0x101, {0, 0, 0, 7}))), Hex(expected));
}

// The device records each request with its raw bytes and the fields of its
// header, the client IPv4 read little-endian.
TEST_F(Commands, RecordsHeaderFieldsOfEachForm)
{
    // 32-byte normal header plus 12 payload bytes gives 44, written big-endian as 0000002c. The
    // last argument is recorded as versionByte.
    const Bytes v4 = NormalRequest(0x10200, 0x101, Bytes(12, 0xAB), 90);
    ASSERT_EQ(v4.size(), 44u);
    EXPECT_EQ(Hex(Bytes(v4.begin(), v4.begin() + 4)), "0000002c");
    Exchange(v4);
    // The IPv6 form widens the header from 32 to 48 bytes, so the same payload makes 60 bytes.
    const Bytes v6 = NormalRequest(0x10200, 0x101, Bytes(12, 0xAB), 99, true);
    ASSERT_EQ(v6.size(), 60u);
    Exchange(v6);

    const auto reqs = device.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    const auto& h4 = reqs[0].header;
    EXPECT_EQ(reqs[0].raw, v4);
    EXPECT_EQ(h4.form, devsim::HeaderForm::Normal);
    EXPECT_FALSE(h4.ipv6);
    EXPECT_EQ(h4.headerLength, 32u);
    EXPECT_EQ(h4.versionByte, 90);
    EXPECT_EQ(h4.command, 0x10200u);
    EXPECT_EQ(h4.clientIPv4, 0x0A000005u);   // 10.0.0.5
    EXPECT_EQ(h4.deviceUserId, 0x101u);
    EXPECT_EQ(h4.clientMac[0], 0x02);
    EXPECT_EQ(reqs[0].payload, Bytes(12, 0xAB));
    EXPECT_EQ(reqs[0].replyStatus, 1u);

    const auto& h6 = reqs[1].header;
    EXPECT_TRUE(h6.ipv6);
    EXPECT_EQ(h6.headerLength, 48u);
    EXPECT_EQ(h6.clientIPv4, 0u);
    EXPECT_EQ(h6.clientIPv6[0], 0x20);
    EXPECT_EQ(h6.deviceUserId, 0x101u);
    EXPECT_EQ(reqs[1].payload.size(), 12u);
    // Each Exchange opened its own link, so the two records differ here.
    EXPECT_NE(reqs[0].connection, reqs[1].connection);
}

TEST_F(Commands, SeveralRequestsOnOneLinkAndPushForm)
{
    RawClient client(device.Port());
    // Three round trips on one open connection: the device keeps reading after each reply.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.Send(NormalRequest(0x10200, 0x101)));
        EXPECT_EQ(Hex(client.ReadReply()), Hex(ReplyHeader(16, 1, kVersion)));
    }
    // A push-form request is answered in push form, the status in byte 6.
    ASSERT_TRUE(client.Send(PushRequest(0x10200, 7, {1, 2})));
    EXPECT_EQ(Hex(client.Read(20)), "d7c9cec4011401800001020000000007" "00000000");
    const auto reqs = device.Requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[3].header.form, devsim::HeaderForm::Push);
    EXPECT_EQ(reqs[3].header.sequence, 7u);
    EXPECT_EQ(reqs[3].payload, (Bytes{1, 2}));
    // All four requests went over the one client, so the first and last records share a
    // connection.
    EXPECT_EQ(reqs[0].connection, reqs[3].connection);
}
