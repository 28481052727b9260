// With the local ability merge on, the export builds each ability section
// from the device's answer, the shipped LocalXml.zip beside the library, or
// both. The simulated device's description names no model of the shipped
// index here, so the entry valid for every device (the default model file)
// is the one that matches; test_model_files.cpp describes a model.
#include <atomic>
#include <thread>

#include "ability_rig.h"
#include "devsim/ability_lists.h"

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

namespace {

// Device-side records, big-endian, at their documented offsets.
void PutBe(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// A decoder answer of the newest form: 1184-byte record, size word first.
std::vector<uint8_t> Decoder608(uint8_t channels, size_t length = 1184)
{
    std::vector<uint8_t> b(length, 0);
    PutBe(b, 0, 1184, 4);
    b[4] = 2;           // DSPs
    b[5] = channels;    // decoding channels
    b[6] = 1;           // the first of them
    b[12] = 1, b[13] = 1;                 // one VGA output, numbered from 1
    PutBe(b, 16, 0x0501683C, 4);          // 1280 x 720, 60 Hz
    return b;
}

// An old decoder answer (248 bytes): one VGA output with index 3.
std::vector<uint8_t> Decoder512(size_t length = 248)
{
    std::vector<uint8_t> b(length, 0);
    PutBe(b, 0, 248, 4);
    b[4] = 6;           // decoding channels
    b[5] = 1;
    b[6] = 1;           // VGA outputs
    b[8] = 1, b[9] = 4; // their window modes
    b[108] = 1;         // DSPs
    PutBe(b, 124, 1u << 3, 4);
    return b;
}

// A video platform of `entries` items at 24 (208 bytes each): an input
// board (kind 4) and a cascade board (kind 9) with three fibres.
std::vector<uint8_t> Platform(size_t size, size_t cascadeItem)
{
    std::vector<uint8_t> b(size, 0);
    b[4] = 1;           // encoding sub-systems
    b[13] = 1;          // cascade sub-systems
    uint8_t* input = b.data() + 24;
    input[0] = 4, input[1] = 8, input[2] = 1, input[3] = 5;
    PutBe(b, 24 + 8, 1000, 2);            // trunk bandwidth
    b[24 + 10] = 2;                       // fibres
    const size_t c = 24 + 208 * cascadeItem;
    b[c] = 9, b[c + 1] = 4, b[c + 2] = 17, b[c + 3] = 7;
    b[c + 8] = 3;
    for (size_t f = 0; f < 3; ++f)
        PutBe(b, c + 12 + 2 * f, static_cast<uint32_t>(0x0100 + f), 2);
    return b;
}

} // namespace

TEST_F(MergedAbility, EncodeAbilityFromPerChannelListsWhenNeitherFormAnswers)
{
    devsim::AbilityLists lists;
    lists.Install(device);
    auto channel = [](const std::string& mainName) {
        return std::vector<devsim::ListBlock>{
            {0, {{0, "Main Stream"}, {1, "Sub Stream"}}},
            {1, {{1, mainName}, {3, "QCIF"}}},
            {2, {{1, "CIF-S"}}},
            {4, {{1, "1"}, {25, "25"}}},
            {6, {{0, "128K"}, {1, "256K"}, {2, "16384K"}, {-1, "SelfDef"}}},
        };
    };
    lists.SetBlocks(devsim::kCmdAbilityList, channel("CIF-ONE"), 1);
    lists.SetBlocks(devsim::kCmdAbilityList, channel("CIF-THIRTYTHREE"), 33);
    const std::string input =
        "<AudioVideoCompressInfo><VideoChannelNumber>33,1</VideoChannelNumber></AudioVideoCompressInfo>";

    auto r = Ask(8, input);
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(TypesAsked(), (std::vector<uint32_t>{8, 3}));
    // One list request per channel, in the order of the request's list.
    auto seen = lists.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, (std::vector<uint8_t>{0, 0, 0, 33}));
    EXPECT_EQ(seen[1].body, (std::vector<uint8_t>{0, 0, 0, 1}));
    const std::string merged = Compact(r.text);
    EXPECT_TRUE(Has(merged, "xmlType=\"mix\"")) << r.text;
    const size_t first = merged.find("<Name>CIF-THIRTYTHREE</Name>");
    const size_t second = merged.find("<Name>CIF-ONE</Name>");
    ASSERT_NE(first, std::string::npos) << r.text;
    ASSERT_NE(second, std::string::npos) << r.text;
    EXPECT_LT(first, second);
    EXPECT_TRUE(Has(merged, "<ChannelNumber>33</ChannelNumber>")) << r.text;

    // A device without the lists: its default lists are no answer of its
    // own, so the local section stands alone.
    lists.SetStatus(devsim::kCmdAbilityList, 13, 33);
    lists.ClearRequests();
    r = Ask(8, input);
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_TRUE(Has(r.text, "xmlType=\"default\"")) << r.text;
    EXPECT_FALSE(Has(r.text, "CIF-ONE")) << r.text;
    EXPECT_EQ(lists.Requests().size(), 1u);   // the first refusal ends the fetch
}

TEST_F(MergedAbility, DecoderSectionFromEveryFormOfTheRecord)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> answer609;   // empty: 609 refused
        std::vector<uint32_t> asked;
        std::string part;                 // in the compacted section
    };
    const Case cases[] = {
        // The record behind its size word and 16 bytes more.
        {"newest record as the 609 answer", Decoder608(16, 1200), {609}, "<decodeChanNo min=\"1\" max=\"17\"/>"},
        {"old record as the 609 answer", Decoder512(264), {609}, "<decodeChanNo min=\"1\" max=\"7\"/>"},
        {"609 refused: asked as 608", {}, {609, 608}, "<decodeChanNo min=\"1\" max=\"9\"/>"},
        // Any other length is no record: the local section.
        {"a length off the rule", Decoder608(16, 1184), {609}, "xmlType=\"default\""},
    };
    answers.SetRaw(608, Decoder608(8));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers.ClearRequests();
        if (c.answer609.empty())
            answers.Clear(609);
        else
            answers.SetRaw(609, c.answer609);
        const auto r = Ask(609);
        ASSERT_EQ(r.ok, 1) << r.error;
        EXPECT_EQ(TypesAsked(), c.asked);
        EXPECT_TRUE(Has(Compact(r.text), c.part)) << r.text;
    }
    const auto record = Ask(609);
    EXPECT_TRUE(Has(Compact(record.text), "<VoutResolutionEntry><resolutionName>")) << record.text;

    // The second request refused as well: the local section; failed for
    // another reason: the call fails with that error.
    answers.Clear(609);
    answers.Clear(608);
    auto r = Ask(609);
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_TRUE(Has(r.text, "xmlType=\"default\"")) << r.text;
    answers.SetStatus(608, 4);
    answers.SetStatus(6, 4);
    const uint32_t passedOn = Ask(6).error;
    ASSERT_NE(passedOn, 23u);
    r = Ask(609);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, passedOn);
}

TEST_F(MergedAbility, VideoPlatformSubSystemsFromTheRecord)
{
    answers.SetRaw(560, Platform(25144, 100));   // the newer form has 120 items
    struct Case {
        const char* input;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"<VideoPlatformAbility><InputSubSystemEntry/></VideoPlatformAbility>",
         {"<inputSubSystemSlotNo>5</inputSubSystemSlotNo>", "<inputSubSystemChanNo min=\"1\" max=\"8\"/>",
          "<trunkBandwidth>1000</trunkBandwidth>", "<opticalFiberNum>2</opticalFiberNum>"}},
        {"<VideoPlatformAbility><cascadeSubSystemEntry/></VideoPlatformAbility>",
         {"<cascadeSubSystemSlotNo>7</cascadeSubSystemSlotNo>", "<cascadeSubSystemChanNo min=\"17\" max=\"20\"/>",
          "<OpticalFiber><id>1</id><trunkBandwidth>256</trunkBandwidth></OpticalFiber>",
          "<OpticalFiber><id>3</id><trunkBandwidth>258</trunkBandwidth></OpticalFiber>"}},
        // Names are matched as written: the capitalised entry names no
        // sub-system, so the whole platform is described.
        {"<VideoPlatformAbility><CascadeSubSystemEntry/></VideoPlatformAbility>",
         {"<codeSubSystemNum>1</codeSubSystemNum>", "<cascadeSubSystemNum>1</cascadeSubSystemNum>",
          "<BigScreenAccess>"}},
        {"", {"<codeSubSystemNum>1</codeSubSystemNum>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        answers.ClearRequests();
        const auto r = Ask(17, c.input);
        ASSERT_EQ(r.ok, 1) << r.error;
        EXPECT_EQ(TypesAsked(), (std::vector<uint32_t>{17, 560}));
        for (const auto& part : c.parts)
            EXPECT_TRUE(Has(Compact(r.text), part)) << part << " in\n" << r.text;
    }
    // A decode sub-system is not the library's: the refusal stands.
    const auto decode = Ask(17, "<VideoPlatformAbility><DecodeSubSystemEntry/></VideoPlatformAbility>");
    EXPECT_EQ(decode.ok, 0);
    EXPECT_EQ(decode.error, 23u);
}

TEST(OlderMergedAbility, DecoderAndPlatformAskedInTheOldForms)
{
    // Below both version marks: 512 for the decoder, 528 for the platform.
    AbilityRig::SwitchMerge(true);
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
    answers.SetRaw(512, Decoder512());
    answers.SetRaw(528, Platform(17304, 79));   // the older form has 80 items

    std::vector<char> out(64 * 1024, 0);
    ASSERT_EQ(ZAN_GetDeviceAbility(user, 609, nullptr, 0, out.data(), static_cast<uint32_t>(out.size())), 1)
        << ZAN_GetLastError();
    std::string text = Compact(out.data());
    EXPECT_TRUE(Has(text, "<decodeChanNo min=\"1\" max=\"7\"/>")) << text;
    EXPECT_TRUE(Has(text, "<voutName>vga1</voutName><voutID>1</voutID><displayWindowMode opt=\"1,4\"/>")) << text;
    EXPECT_TRUE(Has(text, "<resolutionName>")) << text;

    const char cascade[] = "<VideoPlatformAbility><cascadeSubSystemEntry/></VideoPlatformAbility>";
    std::vector<char> in(cascade, cascade + sizeof cascade - 1);
    ASSERT_EQ(ZAN_GetDeviceAbility(user, 17, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                   static_cast<uint32_t>(out.size())),
              1)
        << ZAN_GetLastError();
    text = Compact(out.data());
    // The old form's slot is the item's place; its bandwidths are swapped too.
    EXPECT_TRUE(Has(text, "<cascadeSubSystemSlotNo>79</cascadeSubSystemSlotNo>")) << text;
    EXPECT_TRUE(Has(text, "<OpticalFiber><id>2</id><trunkBandwidth>257</trunkBandwidth></OpticalFiber>")) << text;

    std::vector<uint32_t> asked;
    for (const auto& q : answers.Requests())
        asked.push_back(q.type);
    EXPECT_EQ(asked, (std::vector<uint32_t>{609, 512, 17, 528}));
    EXPECT_EQ(ZAN_Logout(user), 1);
    EXPECT_EQ(ZAN_Cleanup(), 1);
    device.Stop();
}

TEST_F(MergedAbility, ConcurrentQueriesOfEveryKind)
{
    devsim::AbilityLists lists;
    lists.Install(device);
    lists.SetBlocks(devsim::kCmdAbilityList, {{0, {{0, "Main Stream"}}}, {1, {{1, "CIF-PAR"}}}});
    answers.SetXml(1, "<BasicCapability><HardwareCapability><VideoInNum>16</VideoInNum></HardwareCapability>"
                      "</BasicCapability>");
    answers.SetRaw(608, Decoder608(8));
    answers.SetRaw(560, Platform(25144, 100));
    answers.SetRaw(768, std::vector<uint8_t>(40, 1));

    struct Query {
        uint32_t type;
        std::string input;
        uint32_t outSize;
        std::string part;   // in the answer, or the record's first bytes
    };
    const std::vector<Query> queries = {
        {1, "", 64 * 1024, "xmlType=\"mix\""},
        {2, "", 64 * 1024, "<NetworkSetting"},
        {8, "<AudioVideoCompressInfo><VideoChannelNumber>1,2</VideoChannelNumber></AudioVideoCompressInfo>",
         64 * 1024, "<Name>CIF-PAR</Name>"},
        {609, "", 64 * 1024, "<decodeChanNo min=\"1\" max=\"9\"/>"},
        {17, "<VideoPlatformAbility><cascadeSubSystemEntry/></VideoPlatformAbility>", 64 * 1024,
         "<cascadeSubSystemSlotNo>7</cascadeSubSystemSlotNo>"},
        {768, "", 40, std::string("\x28\0\0\0", 4)},
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> out(64 * 1024);
            for (int i = 0; i < 6; ++i) {
                const Query& q = queries[(t + i) % queries.size()];
                std::fill(out.begin(), out.end(), 0);
                std::vector<char> in(q.input.begin(), q.input.end());
                const ZAN_BOOL ok = ZAN_GetDeviceAbility(user, q.type, in.empty() ? nullptr : in.data(),
                                                         static_cast<uint32_t>(in.size()), out.data(), q.outSize);
                const std::string text = q.type == 768 ? std::string(out.data(), 4) : Compact(out.data());
                if (ok != 1 || text.find(q.part) == std::string::npos)
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
