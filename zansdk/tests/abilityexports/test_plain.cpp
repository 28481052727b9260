// With the local ability merge off (the default), the export hands back the
// device's answer as it came and fails as the device failed.
#include "ability_rig.h"

namespace {

struct PlainAbility : AbilityRig {
    static void SetUpTestSuite() { SwitchMerge(false); }
};

} // namespace

TEST_F(PlainAbility, AnswerComesBackAsSentAndTheRequestCarriesTypeAndInput)
{
    const std::string answer = "<CAMERAPARA version=\"1.0\"><IrisMode><Range>auto</Range></IrisMode></CAMERAPARA>";
    answers.SetXml(9, answer);
    const std::string input = "<CAMERAPARA><ChannelNumber>2</ChannelNumber></CAMERAPARA>";
    const auto r = Ask(9, input);
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(r.error, 0u);
    // Not converted, not merged: exactly the device's bytes, the rest zero.
    EXPECT_EQ(r.text, answer);
    EXPECT_TRUE(AllZero(std::vector<char>(r.buffer.begin() + answer.size(), r.buffer.end())));
    const auto seen = answers.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 9u);
    EXPECT_EQ(std::string(seen[0].input.begin(), seen[0].input.end()), input);

    // Every XML type is asked as itself, nothing else is sent.
    answers.ClearRequests();
    for (uint32_t type : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 12u, 13u, 14u, 15u, 16u, 17u, 609u}) {
        answers.SetXml(type, "<T" + std::to_string(type) + "/>");
        const auto t = Ask(type);
        EXPECT_EQ(t.ok, 1) << type;
        EXPECT_EQ(t.text, "<T" + std::to_string(type) + "/>") << type;
    }
    EXPECT_EQ(TypesAsked(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 17, 609}));
}

TEST_F(PlainAbility, RefusalsAndFailures)
{
    // Not supported: status 13 becomes 23, the buffer is zeroed.
    const auto refused = Ask(8);
    EXPECT_EQ(refused.ok, 0);
    EXPECT_EQ(refused.error, 23u);
    EXPECT_TRUE(AllZero(refused.buffer));
    EXPECT_EQ(TypesAsked(), (std::vector<uint32_t>{8}));   // no second form asked without the merge
    int32_t code = 0;
    EXPECT_NE(std::string(ZAN_GetErrorMsg(&code)), "");
    EXPECT_EQ(code, 23);

    // Another failure status comes back as the link maps it.
    answers.SetStatus(2, 4);
    const auto failed = Ask(2);
    EXPECT_EQ(failed.ok, 0);
    EXPECT_NE(failed.error, 0u);
    EXPECT_NE(failed.error, 23u);

    // Lengths without buffers are refused before anything is sent.
    answers.ClearRequests();
    char in[4] = {};
    EXPECT_EQ(ZAN_GetDeviceAbility(user, 1, nullptr, 4, in, sizeof in), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(ZAN_GetDeviceAbility(user, 1, in, sizeof in, nullptr, 16), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    // An unknown user.
    EXPECT_EQ(ZAN_GetDeviceAbility(user + 100, 1, nullptr, 0, in, sizeof in), 0);
    EXPECT_NE(ZAN_GetLastError(), 0u);
    // A record type whose record does not fit the caller's buffer: refused,
    // nothing sent.
    EXPECT_EQ(ZAN_GetDeviceAbility(user, 1024, in, sizeof in, in, sizeof in), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_TRUE(answers.Requests().empty());
}

TEST_F(PlainAbility, AnswerLongerThanTheBufferFails)
{
    answers.SetXml(1, "<BasicCapability>" + std::string(200, 'x') + "</BasicCapability>");
    const auto r = Ask(1, "", 64);
    EXPECT_EQ(r.ok, 0);
    EXPECT_NE(r.error, 0u);
    EXPECT_TRUE(AllZero(r.buffer));
}

TEST_F(PlainAbility, VideoAnalyticsAbilityRecordsAreConverted)
{
    auto u32At = [](const std::vector<char>& b, size_t off) {
        uint32_t v;
        std::memcpy(&v, b.data() + off, 4);
        return v;
    };
    // The device's answer: a size word nobody reads, a big-endian word and bytes.
    std::vector<uint8_t> device(64, 0xCC);
    device[4] = 0x01, device[5] = 0x02, device[6] = 0x03, device[7] = 0x04;
    device[8] = 0x11, device[9] = 0x22, device[10] = 0x33;
    // A device answers as long as the caller's record (a longer answer fails
    // as any answer beyond the buffer does).
    answers.SetRaw(256, std::vector<uint8_t>(device.begin(), device.begin() + 44));

    struct Case {
        std::string input;
        uint32_t outSize;
        uint32_t sizeWord;
        uint32_t written;   // bytes the record fills; the rest stays zero
    };
    const Case cases[] = {
        {std::string("\x07\x01\x34\x12", 4), 10, 4, 10},     // short form: the size word says 4
        {std::string("\x00\x01\x34\x12", 4), 20, 20, 11},    // bytes 11-19 stay zero
        {std::string("\x00\x01\x34\x12\x55", 5), 20, 20, 11},  // input behind the condition goes as zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first byte " << int(c.input[0]));
        answers.ClearRequests();
        answers.SetRaw(272, std::vector<uint8_t>(device.begin(), device.begin() + c.outSize));
        const auto r = Ask(272, c.input, c.outSize);
        ASSERT_EQ(r.ok, 1) << r.error;
        const auto seen = answers.Requests();
        ASSERT_EQ(seen.size(), 1u);
        std::string sent(seen[0].input.begin(), seen[0].input.end());
        EXPECT_EQ(sent.substr(0, 4), c.input.substr(0, 4));   // the 16-bit value unswapped
        EXPECT_EQ(sent.substr(4), std::string(c.input.size() - 4, '\0'));
        EXPECT_EQ(u32At(r.buffer, 0), c.sizeWord);
        EXPECT_EQ(u32At(r.buffer, 4), 0x01020304u);
        EXPECT_EQ(r.buffer[8], '\x11');
        EXPECT_EQ(r.buffer[9], '\x22');
        if (c.written > 10) {
            EXPECT_EQ(r.buffer[10], '\x33');
        }
        EXPECT_TRUE(AllZero(std::vector<char>(r.buffer.begin() + c.written, r.buffer.end())));
    }

    const auto r256 = Ask(256, "abcd", 44);
    ASSERT_EQ(r256.ok, 1) << r256.error;
    EXPECT_EQ(u32At(r256.buffer, 0), 44u);
    EXPECT_EQ(std::memcmp(r256.buffer.data() + 4, device.data() + 4, 16), 0);
    // Whatever the device sends beyond byte 19 is not taken.
    EXPECT_TRUE(AllZero(std::vector<char>(r256.buffer.begin() + 20, r256.buffer.end())));

    // A record that does not fit, or a condition cut short: refused, nothing sent.
    answers.ClearRequests();
    EXPECT_EQ(Ask(256, "", 43).ok, 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(Ask(272, std::string("\x00\x01\x34\x12", 4), 19).ok, 0);
    EXPECT_EQ(Ask(272, std::string("\x00\x01", 2), 20).ok, 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_TRUE(answers.Requests().empty());
}

TEST_F(PlainAbility, DecoderAndPlatformRecordsFollowTheDeviceGeneration)
{
    // This device is of the newest generation: 608 and 560 are asked as
    // themselves.
    std::vector<uint8_t> a608(1184, 0);
    a608[2] = 0x04, a608[3] = 0xA0;   // size word 1184
    a608[12] = 4;                    // VGA outputs
    a608[19] = 0x3C;                 // its first resolution code, big-endian
    answers.SetRaw(608, a608);
    const auto r = Ask(608, "", 1184);
    ASSERT_EQ(r.ok, 1) << r.error;
    ZXR_ABILITY_608 rec;
    std::memcpy(&rec, r.buffer.data(), sizeof rec);
    EXPECT_EQ(rec.dwSize, 1184u);
    EXPECT_EQ(rec.struVga.byOutputs, 4);
    EXPECT_EQ(rec.struVga.dwResolution[0], 0x3Cu);
    EXPECT_EQ(TypesAsked(), (std::vector<uint32_t>{608}));

    // A wrong size word is not a record: the call fails with error 6.
    a608[3] = 0xA1;
    answers.SetRaw(608, a608);
    EXPECT_EQ(Ask(608, "", 1184).ok, 0);
    EXPECT_EQ(ZAN_GetLastError(), 6u);
    // A buffer smaller than the record is refused before anything is sent.
    answers.ClearRequests();
    EXPECT_EQ(Ask(608, "", 1183).ok, 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    // The widened 624 record has no known source on this generation.
    EXPECT_EQ(Ask(624, "", 4032).ok, 0);
    EXPECT_EQ(ZAN_GetLastError(), 23u);
    EXPECT_TRUE(answers.Requests().empty());
}

TEST(OlderDeviceAbility, AskedInTheOldFormsAndWidened)
{
    // A device below both version marks answers 512 for 608, 528 for 560
    // and 544 for 624.
    ASSERT_EQ(ZAN_Init(), 1);
    devsim::Config config;
    config.info.version = 0x040028C0;
    devsim::Device device(config);
    devsim::AbilityAnswers answers;
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    answers.Install(device);
    const int user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
    ASSERT_GE(user, 0) << ZAN_GetLastError();

    std::vector<uint8_t> a512(248, 0);
    a512[3] = 248;
    a512[6] = 1;          // one VGA output
    a512[131] = 0x08;     // resolution index 35: listed with the DVI codes by its place
    a512[127] = 0x08;     // index 3
    answers.SetRaw(512, a512);
    std::vector<uint8_t> a528(17304, 0);
    a528[24] = 2;         // entry 0 encoding, entry 1 empty
    answers.SetRaw(528, a528);
    std::vector<uint8_t> a544(552, 0);
    a544[8 + 5] = 0x01;   // group 0, index 1
    answers.SetRaw(544, a544);

    std::vector<char> out(25624, 0x5A);
    ASSERT_EQ(ZAN_GetDeviceAbility(user, 608, nullptr, 0, out.data(), 1184), 1) << ZAN_GetLastError();
    ZXR_ABILITY_608 decoder;
    std::memcpy(&decoder, out.data(), sizeof decoder);
    EXPECT_EQ(decoder.struVga.byFirstOutput, 1);
    EXPECT_EQ(decoder.struVga.dwResolution[0], 0x0401803Cu);
    EXPECT_EQ(decoder.struDvi.dwResolution[0], 0x07821C18u);
    EXPECT_EQ(decoder.struDisplay[0].byKind, 1);

    ASSERT_EQ(ZAN_GetDeviceAbility(user, 560, nullptr, 0, out.data(), 25624), 1) << ZAN_GetLastError();
    auto platform = std::make_unique<ZXR_ABILITY_560>();
    std::memcpy(platform.get(), out.data(), sizeof *platform);
    EXPECT_EQ(platform->dwSize, 25624u);
    EXPECT_EQ(platform->struSubSystem[0].bySlot, 0);
    EXPECT_EQ(platform->struSubSystem[1].bySlot, 255);
    EXPECT_EQ(platform->struSubSystem[80].bySlot, 0);

    ASSERT_EQ(ZAN_GetDeviceAbility(user, 624, nullptr, 0, out.data(), 4032), 1) << ZAN_GetLastError();
    auto wide = std::make_unique<ZXR_ABILITY_624>();
    std::memcpy(wide.get(), out.data(), sizeof *wide);
    EXPECT_EQ(wide->dwSize, 4032u);
    EXPECT_EQ(wide->struGroup[0].dwVgaResolution[0], 0x03212C3Cu);

    std::vector<uint32_t> asked;
    for (const auto& q : answers.Requests())
        asked.push_back(q.type);
    EXPECT_EQ(asked, (std::vector<uint32_t>{512, 528, 544}));
    EXPECT_EQ(ZAN_Logout(user), 1);
    EXPECT_EQ(ZAN_Cleanup(), 1);
    device.Stop();
}
