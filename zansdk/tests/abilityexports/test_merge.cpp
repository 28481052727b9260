// With the local ability merge on, the export builds each ability section
// from the device's answer, the shipped LocalXml.zip beside the library, or
// both. The device's own configuration is not readable through the library
// yet, so the index's entry valid for every device (the default model file)
// is the one that matches.
#include "ability_rig.h"

namespace {

struct MergedAbility : AbilityRig {
    static void SetUpTestSuite() { SwitchMerge(true); }
};

// The printed section without the indentation between elements.
std::string Compact(const std::string& text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '>') {
            out += '>';
            size_t j = i + 1;
            while (j < text.size() && (text[j] == '\n' || text[j] == ' '))
                ++j;
            if (j == text.size() || text[j] == '<') {
                i = j;
                continue;
            }
            ++i;
            continue;
        }
        out += text[i++];
    }
    return out;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

const char kCamera20[] =
    "<CAMERAPARA version=\"2.0\"><ChannelList><ChannelEntry><ChannelNumber>2</ChannelNumber>"
    "<IrisMode><Range>auto</Range></IrisMode></ChannelEntry></ChannelList></CAMERAPARA>";
const char kEncode20[] =
    "<AudioVideoCompressInfo version=\"2.0\"><VideoCompressInfo><ChannelList><ChannelEntry>"
    "<ChannelNumber>5</ChannelNumber></ChannelEntry></ChannelList></VideoCompressInfo></AudioVideoCompressInfo>";
const char kCurrent[] =
    "<CurrentCompressInfo><ChannelNumber>3</ChannelNumber><VideoEncodeType>H265</VideoEncodeType>"
    "<VideoResolution>4CIF</VideoResolution><VideoFrameRate><Range>30</Range></VideoFrameRate>"
    "<VideoBitrate><Min>64</Min><Max>4096</Max></VideoBitrate></CurrentCompressInfo>";

} // namespace

TEST_F(MergedAbility, EveryTypeAnsweredRefusedAndMerged)
{
    struct Case {
        const char* name;
        uint32_t type;
        const char* answer;   // null: the device answers "not supported"
        const char* input;
        std::vector<std::string> expected;   // parts the section holds
        std::string exact;                   // when set, the whole text
    };
    const std::vector<Case> cases = {
        {"1 merged", 1, "<BasicCapability><HardwareCapability><VideoInNum>16</VideoInNum></HardwareCapability>"
                        "</BasicCapability>", "", {"<BasicCapability", "xmlType=\"mix\""}, ""},
        {"1 refused", 1, nullptr, "", {"<BasicCapability", "xmlType=\"default\""}, ""},
        {"2 short answer stands", 2, "<NetworkSetting><A>x</A></NetworkSetting>", "", {},
         "<NetworkSetting><A>x</A></NetworkSetting>"},
        {"2 refused", 2, nullptr, "", {"<NetworkSetting", "xmlType=\"default\""}, ""},
        {"13 refused", 13, nullptr, "", {"<NetworkSetting", "xmlType=\"default\""}, ""},
        {"7 answer stands", 7, "<RAID><A/></RAID>", "", {}, "<RAID><A/></RAID>"},
        {"7 refused", 7, nullptr, "", {"<RAID", "xmlType=\"default\""}, ""},
        {"9 2.0 as sent", 9, kCamera20, "", {}, kCamera20},
        {"9 refused", 9, nullptr, "", {"<CAMERAPARA", "xmlType=\"mix\"", "version=\"2.0\""}, ""},
        {"5 refused", 5, nullptr, "", {"<CAMERAPARA", "version=\"1.0\""}, ""},
        {"8 2.0 as sent", 8, kEncode20, "", {}, kEncode20},
        {"3 from a 2.0 answer", 3, kEncode20, "",
         {"<AudioVideoCompressInfo", "version=\"1.0\"", "xmlType=\"mix\"", "<ChannelNumber>5</ChannelNumber>"}, ""},
        {"4 merged", 4, kCurrent, "", {"<CurrentCompressInfo", "xmlType=\"mix\""}, ""},
        {"12 answered: left alone", 12, "<UserAbility/>", "", {}, "<UserAbility/>"},
        {"12 refused", 12, nullptr, "", {"<UserAbility", "xmlType=\"default\""}, ""},
        {"14 requested channel", 14, nullptr, "<VideoPicAbility><channelNO>3</channelNO></VideoPicAbility>",
         {"<VideoPicAbility", "xmlType=\"default\""}, ""},
        {"15 refused", 15, nullptr, "", {"<JpegCaptureAbility", "xmlType=\"default\""}, ""},
        {"16 refused", 16, nullptr, "", {"<SerialAbility", "xmlType=\"default\""}, ""},
        {"609 refused: whole local section", 609, nullptr, "", {"<DecoderAbility", "xmlType=\"default\""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t t : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 13u, 14u, 15u, 16u, 609u})
            answers.Clear(t);
        if (c.answer != nullptr)
            answers.SetXml(c.type, c.answer);
        const auto r = Ask(c.type, c.input);
        ASSERT_EQ(r.ok, 1) << r.error;
        if (!c.exact.empty()) {
            // Copied from the device: its content, no xmlType.
            EXPECT_EQ(Compact(r.text), c.exact);
        }
        for (const auto& part : c.expected)
            EXPECT_TRUE(Has(r.text, part)) << part << " in\n" << r.text;
        // A successful call leaves the last error as the exchange left it.
        EXPECT_EQ(r.error, c.answer != nullptr ? 0u : 23u);
    }
}

TEST_F(MergedAbility, EncodeAbilityAsksTheOtherFormBeforeFallingBack)
{
    // 8 refused, 3 answered: 3's answer is used.
    answers.SetXml(3, kEncode20);
    auto r = Ask(8);
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_TRUE(Has(r.text, "<ChannelNumber>5</ChannelNumber>")) << r.text;
    EXPECT_EQ(TypesAsked(), (std::vector<uint32_t>{8, 3}));

    // 3 refused: 8 is asked for every channel.
    answers.Clear(3);
    answers.SetXml(8, kEncode20);
    answers.ClearRequests();
    r = Ask(3);
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_TRUE(Has(r.text, "version=\"1.0\"")) << r.text;
    const auto seen = answers.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 3u);
    EXPECT_EQ(seen[1].type, 8u);
    EXPECT_TRUE(Has(std::string(seen[1].input.begin(), seen[1].input.end()),
                    "<VideoChannelNumber>0xff</VideoChannelNumber>"));

    // Neither form: the local default section.
    answers.Clear(8);
    answers.ClearRequests();
    r = Ask(8);
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_TRUE(Has(r.text, "xmlType=\"default\"")) << r.text;
    EXPECT_EQ(TypesAsked(), (std::vector<uint32_t>{8, 3}));
}

TEST_F(MergedAbility, ErrorsCarryTheLibraryCodes)
{
    struct Case {
        const char* name;
        uint32_t type;
        const char* answer;
        const char* input;
        uint32_t outSize;
        uint32_t error;
    };
    const Case cases[] = {
        {"empty network answer", 2, "", "", 64 * 1024, 1004},
        {"section larger than the buffer", 1, nullptr, "", 64, 1001},
        {"picture ability without a channel", 14, nullptr, "<VideoPicAbility/>", 64 * 1024, 17},
        {"current compression not supported", 4, nullptr, "", 64 * 1024, 23},
        {"decode sub-system: the step stays out", 17, nullptr,
         "<VideoPlatformAbility><DecodeSubSystemEntry/></VideoPlatformAbility>", 64 * 1024, 23},
        {"a type outside the merge", 6, nullptr, "", 64 * 1024, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers.Clear(c.type);
        if (c.answer != nullptr)
            answers.SetXml(c.type, c.answer);
        const auto r = Ask(c.type, c.input, c.outSize);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.error, c.error);
        int32_t code = 0;
        const std::string message = ZAN_GetErrorMsg(&code);
        EXPECT_EQ(static_cast<uint32_t>(code), c.error);
        EXPECT_FALSE(message.empty());
    }

    // A device failure other than "not supported" is passed on: the same
    // code as a type the merge does not handle gets from the link.
    answers.SetStatus(6, 4);
    const auto plain = Ask(6);
    ASSERT_EQ(plain.ok, 0);
    ASSERT_NE(plain.error, 23u);
    answers.SetStatus(4, 4);
    const auto passed = Ask(4);
    EXPECT_EQ(passed.ok, 0);
    EXPECT_EQ(passed.error, plain.error);

    // The video platform without records: no section, the buffer as the
    // device left it.
    answers.SetXml(17, "<X/>");
    const auto platform = Ask(17, "<VideoPlatformAbility><InputSubSystemEntry/></VideoPlatformAbility>");
    EXPECT_EQ(platform.ok, 1) << platform.error;
    EXPECT_EQ(platform.text, "<X/>");
}

TEST_F(MergedAbility, DecoderAndPlatformXmlComeFromTheBinaryFormsWhenRefused)
{
    // The device refuses 609 and 17 as XML; their records are asked in the
    // binary forms of its generation and turned into the sections.
    std::vector<uint8_t> a608(1184, 0);
    a608[2] = 0x04, a608[3] = 0xA0;
    a608[5] = 16;   // decoding channels
    answers.SetRaw(608, a608);
    std::vector<uint8_t> a560(25144, 0);
    a560[4] = 2;
    answers.SetRaw(560, a560);

    const auto decoder = Ask(609);
    EXPECT_EQ(TypesAsked(), (std::vector<uint32_t>{609, 608}));
    EXPECT_EQ(decoder.ok, 1) << decoder.error;
    // The record's decoding channel count reaches the section.
    EXPECT_TRUE(Has(Compact(decoder.text), "<decodeChanNo min=\"0\" max=\"16\"/>")) << decoder.text;

    answers.ClearRequests();
    Ask(17);
    EXPECT_EQ(TypesAsked(), (std::vector<uint32_t>{17, 560}));
}
