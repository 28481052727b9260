// The device answers every control, PTZ and picture command with status 1
// and a body of the length a client reads.
#include <gtest/gtest.h>

#include "devsim/control_commands.h"
#include "devsim/devsim.h"
#include "rawclient.h"

using namespace rawtest;

namespace {

// Logs in as admin so that user 0x101 exists for the requests. The login stays in the record until
// a test clears it.
struct ControlCommands : ::testing::Test {
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        RawClient client(device.Port());
        ASSERT_TRUE(client.Send(LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", "admin", "12345"))));
        ASSERT_EQ(client.ReadReply().size(), 16u + 70u);
    }
    // Every command goes out as a normal-form request from user 0x101 on a new link.
    Bytes Exchange(uint32_t command, const Bytes& payload = {})
    {
        RawClient client(device.Port());
        EXPECT_TRUE(client.Send(NormalRequest(command, 0x101, payload)));
        return client.ReadReply();
    }
    // Reads a big-endian 32-bit word. at() throws if the reply is shorter than off + 4, so a short
    // reply fails the test instead of reading past the end.
    static uint32_t Word(const Bytes& b, size_t off)
    {
        return uint32_t(b.at(off)) << 24 | uint32_t(b.at(off + 1)) << 16 | uint32_t(b.at(off + 2)) << 8 | b.at(off + 3);
    }

    devsim::Device device;
};

} // namespace

TEST_F(ControlCommands, EveryCommandAnsweredAndRecorded)
{
    using namespace devsim;
    // Each command paired with the body length its default reply must have. A length of 0 means a
    // bare 16-byte header.
    const std::pair<uint32_t, size_t> cases[] = {
        {kCmdGetVideoEffect, 4},   {kCmdSetVideoEffect, 0},     {kCmdCaptureJpeg, 1006}, {kCmdPtzControl, 0},
        {kCmdGetPtzCtrl, 0},       {kCmdPtzControlWithSpeed, 0}, {kCmdGetPtzCruise, 128}, {kCmdPtzSelZoomIn, 0},
        {kCmdSetAlarmOut, 0},      {kCmdGetAlarmOutOld, 4},     {kCmdTransPtz, 0},       {kCmdRestoreConfig, 0},
        {kCmdSaveConfig, 0},       {kCmdReboot, 0},             {kCmdShutdown, 0},       {kCmdStartRecord, 0},
        {kCmdStopRecord, 0},       {kCmdWorkStateOld, 796},     {kCmdMakeKeyFrame, 0},   {kCmdMakeKeyFrameSub, 0},
        {kCmdGetAlarmOutNew, 16},  {kCmdWorkStateNew, 11704},   {kCmdGetPtzProtocol, 4008},
        {kCmdFocusOnePush, 0},     {kCmdResetLens, 0},
    };
    // Drops the fixture's login so that requests[i] lines up with cases[i].
    device.ClearRequests();
    for (const auto& [command, bodyLength] : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << command);
        // The same four-byte payload goes to every command. The check below shows each record
        // keeps it unchanged.
        const Bytes reply = Exchange(command, {0, 0, 0, 1});
        ASSERT_EQ(reply.size(), 16 + bodyLength);
        // The length word counts the header too. For example, kCmdCaptureJpeg gives 16 + 1006 =
        // 1022.
        EXPECT_EQ(Word(reply, 0), 16 + bodyLength);
        EXPECT_EQ(Word(reply, 8), kStatusOk);
    }
    const auto requests = device.Requests();
    // One record per exchange, in the order sent.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header.command, cases[i].first);
        EXPECT_EQ(requests[i].payload, (Bytes{0, 0, 0, 1}));
    }
}

TEST_F(ControlCommands, ConfiguredReplies)
{
    devsim::ControlReplies replies;
    replies.workStateOldLength = 700;
    replies.alarmOutOld = 0x01020304;
    replies.ptzProtocols = {{7, "ABC"}};
    // After this the listed commands answer with the configured values. The first test got 796
    // bytes for kCmdWorkStateOld; here it gets 700.
    devsim::InstallControlCommands(device, replies);

    EXPECT_EQ(Exchange(devsim::kCmdWorkStateOld).size(), 16u + 700u);
    // The body starts at offset 16, so the configured word appears there big-endian.
    EXPECT_EQ(Word(Exchange(devsim::kCmdGetAlarmOutOld), 16), 0x01020304u);
    const Bytes list = Exchange(devsim::kCmdGetPtzProtocol);
    ASSERT_EQ(list.size(), 16u + 4008u);
    // The protocol list body stays 4008 bytes long. Its first word repeats 4008, then come the
    // configured index 7 and the name "ABC" with a terminating zero. The last word of the body
    // reads 1 with one protocol configured.
    EXPECT_EQ(Word(list, 16), 4008u);
    EXPECT_EQ(Word(list, 20), 7u);
    EXPECT_EQ(Bytes(list.begin() + 24, list.begin() + 28), (Bytes{'A', 'B', 'C', 0}));
    EXPECT_EQ(Word(list, 16 + 4004), 1u);
}

// What a client sends for PTZ, read back field by field; lengths that fit
// no form are counted, not guessed at.
TEST_F(ControlCommands, PtzRequestsDecodeIntoTheirFields)
{
    using namespace devsim;
    // Payloads are big-endian words: channel, then code, then for the with-speed command a speed
    // word, or four bytes used for cruise, point and value.
    const struct {
        uint32_t command;
        Bytes payload;
    } sent[] = {
        {kCmdPtzControlWithSpeed, {0, 0, 0, 1, 0, 0, 0, 21, 0, 0, 0, 4}},
        {kCmdPtzControlWithSpeed, {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xEA, 0, 0, 0, 4}},
        {kCmdPtzControl, {0, 0, 0, 2, 0, 0, 0, 39, 0, 0, 1, 5}},
        {kCmdPtzControl, {0, 0, 0, 2, 0, 0, 0, 31, 3, 4, 1, 2}},
        {kCmdPtzControl, {0, 0, 0, 2, 0, 0, 0, 36}},
        {kCmdPtzControl, {0, 0, 0, 2}},                                   // too short
        {kCmdPtzControlWithSpeed, {0, 0, 0, 1, 0, 0, 0, 21}},            // no speed word
        {kCmdPtzControl, {0, 0, 0, 2, 0, 0, 0, 39, 0, 0, 1, 5, 9, 9}},   // too long
        {kCmdSaveConfig, {}},                                             // not PTZ
    };
    // The record keeps all nine requests, and decoding happens afterwards from those records.
    for (const auto& s : sent)
        Exchange(s.command, s.payload);
    size_t malformed = 0;
    const auto calls = DecodePtzCalls(device.Requests(), &malformed);
    // Three malformed: 4 bytes, 8 bytes on the with-speed command, and 14 bytes. kCmdSaveConfig is
    // neither decoded nor counted, leaving five calls.
    EXPECT_EQ(malformed, 3u);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].code, 21u);
    EXPECT_FALSE(calls[0].stop);
    EXPECT_EQ(calls[0].speed, 4u);
    // Code word 0xFFFFFFEA decodes to code 21 with stop set.
    EXPECT_EQ(calls[1].code, 21u);
    EXPECT_TRUE(calls[1].stop);
    EXPECT_EQ(calls[2].channel, 2u);
    EXPECT_EQ(calls[2].value, 0x105u);
    // Bytes 3, 4, 1, 2 split into cruise 3, point 4, and value 0x102 from the last two.
    EXPECT_EQ(calls[3].cruise, 3);
    EXPECT_EQ(calls[3].point, 4);
    EXPECT_EQ(calls[3].value, 0x102u);
    EXPECT_EQ(calls[4].code, 36u);
    EXPECT_EQ(calls[4].wireCommand, kCmdPtzControl);
}
