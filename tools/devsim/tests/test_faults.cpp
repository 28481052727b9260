/*
 * Checks devsim::Device under scripted faults and bad input. Scripted actions make it drop, reset
 * or stall a link, or send malformed replies, and each scripted action is used by one matching
 * request in the order scripted. Malformed requests are recorded with an error and end only their
 * own link. ParseRequest is checked alone on good and bad buffers. The last test shows the record
 * keeping only the newest requests up to Config::recordLimit.
 */
#include <gtest/gtest.h>

#include "devsim/devsim.h"
#include "rawclient.h"

using namespace rawtest;
using devsim::Action;

namespace {

constexpr uint32_t kVersion = 0x040130CF;

struct Faults : ::testing::Test {
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
    }
    // Same admin login the other fixtures send; a well-formed reply to it is 86 bytes.
    Bytes GoodLogin() { return LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", "admin", "12345")); }

    devsim::Device device;
};

} // namespace

TEST_F(Faults, DropResetAndStall)
{
    // Queued in order, so the next three requests get Drop, Reset and Stall in turn, whatever
    // their command.
    device.Script(devsim::kAnyCommand, Action::Drop());
    device.Script(devsim::kAnyCommand, Action::Reset());
    device.Script(devsim::kAnyCommand, Action::Stall());
    {
        RawClient client(device.Port());
        ASSERT_TRUE(client.Send(NormalRequest(0x10200, 1)));
        // Drop closes normally, so the read sees end of stream. Reset below surfaces as ECONNRESET
        // instead.
        EXPECT_TRUE(client.Read(16).empty());
        EXPECT_TRUE(client.closedByPeer);
    }
    {
        RawClient client(device.Port());
        ASSERT_TRUE(client.Send(NormalRequest(0x10200, 1)));
        EXPECT_TRUE(client.Read(16).empty());
        EXPECT_EQ(client.lastError, ECONNRESET);
    }
    RawClient client(device.Port());
    ASSERT_TRUE(client.Send(NormalRequest(0x10200, 1)));
    // Stall keeps the link open with no reply, so the bounded read times out.
    EXPECT_TRUE(client.Read(16, std::chrono::milliseconds(300)).empty());
    EXPECT_EQ(client.lastError, ETIMEDOUT);
    EXPECT_FALSE(client.closedByPeer);
    // Stopping the device ends the stalled link.
    device.Stop();
    EXPECT_TRUE(client.Read(1).empty());
    EXPECT_TRUE(client.closedByPeer || client.lastError == ECONNRESET);
}

TEST_F(Faults, MalformedReplies)
{
    {   // Length field below 16: the header alone; the link goes on.
        // Length word 8 is below the 16-byte header, yet exactly one header is sent. The 300 ms
        // read shows nothing follows, and the next request on the same link is served normally.
        device.Script(devsim::kCmdLogin, Action::ShortLength(8));
        RawClient client(device.Port());
        ASSERT_TRUE(client.Send(GoodLogin()));
        EXPECT_EQ(Hex(client.Read(100, std::chrono::milliseconds(300))), Hex(ReplyHeader(8, 1, kVersion)));
        ASSERT_TRUE(client.Send(NormalRequest(0x10200, 0x101)));
        EXPECT_EQ(Hex(client.ReadReply()), Hex(ReplyHeader(16, 1, kVersion)));
    }
    {   // A length past the body limit, then silence on an open link.
        // The length word 16 + 0x300000 + 1 is one byte past the body limit. Only the header
        // arrives and the link stays open.
        device.Script(devsim::kCmdLogin, Action::LengthPastLimit());
        RawClient client(device.Port());
        ASSERT_TRUE(client.Send(GoodLogin()));
        EXPECT_EQ(Hex(client.Read(100, std::chrono::milliseconds(300))),
                  Hex(ReplyHeader(16 + 0x300000 + 1, 1, kVersion)));
        EXPECT_FALSE(client.closedByPeer);
    }
    {   // A body cut in half, then the link closes.
        // Announces a 64-byte body, sends half of it and closes, so 16 + 32 = 48 bytes arrive.
        device.Script(devsim::kCmdLogin, Action::TruncatedBody(64));
        RawClient client(device.Port());
        ASSERT_TRUE(client.Send(GoodLogin()));
        const Bytes got = client.Read(1000);
        EXPECT_TRUE(client.closedByPeer);
        ASSERT_EQ(got.size(), 16u + 32u);
        EXPECT_EQ(Hex(Bytes(got.begin(), got.begin() + 16)), Hex(ReplyHeader(16 + 64, 1, kVersion)));
    }
    {   // A challenge that decodes to more than 63 bytes.
        device.Script(devsim::kCmdLogin, Action::LongChallenge(100));
        RawClient client(device.Port());
        ASSERT_TRUE(client.Send(GoodLogin()));
        const Bytes reply = client.ReadReply();
        ASSERT_GT(reply.size(), 16u);
        // Byte 11 carries 100, and the body is base64 text that decodes to 100 'c' characters.
        EXPECT_EQ(reply[11], 100);
        EXPECT_EQ(Base64Decode(Bytes(reply.begin() + 16, reply.end())), std::string(100, 'c'));
    }
}

// Requests that are not whole or not of a known form are recorded with an
// error and end their link; the device serves the next one as usual.
TEST_F(Faults, MalformedRequestsEndOnlyTheirLink)
{
    // Cut to 33 bytes with the length word rewritten to match, so the length itself is consistent
    // but too short for the login header.
    Bytes loginTooShort = LoginRequest(0x10000, 0x04012E05, 90, {});
    loginTooShort.resize(33);
    Be32(loginTooShort, 0, 33);
    Bytes lengthMismatch = NormalRequest(0x10200, 1, Bytes(8, 0));
    Bytes hugePush = PushRequest(0x10200, 0, {});
    // The content length word at offset 16 is set to one past 0x300000.
    Be32(hugePush, 16, 0x300001);
    Bytes pushKind1Len24 = PushRequest(0x10200, 0, {});
    // Byte 4 is the push kind and byte 5 the push header length, as the case names below use them.
    pushKind1Len24[5] = 24;
    Bytes pushKind0 = PushRequest(0x10200, 0, {});
    pushKind0[4] = 0;
    Bytes pushLen200 = PushRequest(0x10200, 0, {});
    pushLen200[4] = 2;
    pushLen200[5] = 200;
    Bytes badForm = NormalRequest(0x10200, 1);
    // Byte 5 of a normal request is an address form the device does not know.
    badForm[5] = 7;

    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"length below any header", {0, 0, 0, 8, 1, 2, 3, 4}},
        {"length past the limit", {0x7F, 0xFF, 0xFF, 0xFF}},
        {"truncated request", {0, 0, 0, 40, 90, 0, 0, 0}},
        {"login command with a normal-size header", loginTooShort},
        {"push content past the limit", hugePush},
        {"push kind 1 with header length 24", pushKind1Len24},
        {"push kind 0", pushKind0},
        {"push header length past 128", pushLen200},
        {"unknown address form", badForm},
        {"lone magic", {0xD7, 0xC9, 0xCE, 0xC4}},
    };
    for (const auto& c : cases) {
        device.ClearRequests();
        {
            RawClient client(device.Port());
            ASSERT_TRUE(client.Send(c.bytes));
            client.CloseWrite();   // a truncated request ends here
            EXPECT_TRUE(client.Read(16).empty()) << c.what;
            // Closed, or reset when the device left unread bytes behind.
            EXPECT_TRUE(client.closedByPeer || client.lastError == ECONNRESET) << c.what;
        }
        // The device may record the request after the client already sees the close, so the test
        // waits up to 2 s.
        ASSERT_TRUE(device.WaitForRequests(1, std::chrono::seconds(2))) << c.what;
        const auto reqs = device.Requests();
        EXPECT_FALSE(reqs.at(0).error.empty()) << c.what;
        // No reply was sent, so the recorded status stays 0.
        EXPECT_EQ(reqs.at(0).replyStatus, 0u) << c.what;
    }
    RawClient client(device.Port());
    ASSERT_TRUE(client.Send(GoodLogin()));
    // After all ten failures a new link still gets the full 86-byte login reply.
    EXPECT_EQ(client.ReadReply().size(), 86u);
}

TEST(ParseRequest, GoodAndBadInputs)
{
    Bytes push24 = PushRequest(0x111FFF, 3, {});
    push24[4] = 2;
    push24[5] = 24;
    // A push header of 24 bytes: the four extra bytes hold content length 2, then the two payload
    // bytes follow.
    push24.insert(push24.end(), {0, 0, 0, 2, 0xAA, 0xBB});   // content length in bytes 20-23
    Bytes pushBadLen = PushRequest(0x111FFF, 3, {1, 2, 3});
    // Content length says 5 while only 3 bytes follow.
    Be32(pushBadLen, 16, 5);

    const struct {
        const char* what;
        Bytes bytes;
        bool ok;
        devsim::HeaderForm form;
        size_t payload;
    } cases[] = {
        {"normal", NormalRequest(0x30900, 5, {1, 2, 3}), true, devsim::HeaderForm::Normal, 3},
        {"login", LoginRequest(0x10010, 1, 90, Bytes(48, 1)), true, devsim::HeaderForm::Login, 48},
        {"push kind 1", PushRequest(0x10200, 0, {9}), true, devsim::HeaderForm::Push, 1},
        {"push kind 2, header 24", push24, true, devsim::HeaderForm::Push, 2},
        {"push content length mismatch", pushBadLen, false, devsim::HeaderForm::Push, 0},
        {"empty", {}, false, devsim::HeaderForm::Invalid, 0},
        {"three bytes", {0, 0, 0}, false, devsim::HeaderForm::Invalid, 0},
        {"length says more", {0, 0, 0, 40, 0, 0, 0, 0}, false, devsim::HeaderForm::Invalid, 0},
        {"push header truncated", {0xD7, 0xC9, 0xCE, 0xC4, 1, 20}, false, devsim::HeaderForm::Invalid, 0},
    };
    for (const auto& c : cases) {
        devsim::RequestHeader h;
        Bytes payload;
        std::string error;
        // ParseRequest is given the whole buffer. It returns false and fills error for anything
        // incomplete or of no known form.
        EXPECT_EQ(devsim::ParseRequest(c.bytes.data(), c.bytes.size(), &h, &payload, &error), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(h.form, c.form) << c.what;
            EXPECT_EQ(payload.size(), c.payload) << c.what;
        } else {
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
}

TEST(Records, KeepOnlyTheNewestUpToTheLimit)
{
    devsim::Config config;
    // Only the newest three records are kept, so five requests leave ids 3 to 5.
    config.recordLimit = 3;
    devsim::Device device(config);
    ASSERT_TRUE(device.Start());
    RawClient client(device.Port());
    for (uint32_t id = 1; id <= 5; ++id) {
        // No login was made on this device, so each id is unknown and answered with a bare header.
        ASSERT_TRUE(client.Send(NormalRequest(0x10200, id)));
        ASSERT_EQ(client.ReadReply().size(), 16u);
    }
    const auto reqs = device.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs.front().header.deviceUserId, 3u);
    EXPECT_EQ(reqs.back().header.deviceUserId, 5u);
    EXPECT_EQ(reqs.back().replyStatus, 30u);   // no session
}
