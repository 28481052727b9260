// The ability half of the device-ability export, over a scripted device
// exchange: when it runs, what it gathers from the device, and the section
// it leaves for the caller.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AbilityDeviceStep.h"
#include "ability_query.h"
#include "globalctrl/GlobalCtrl.h"

using namespace abilitytest;
using halvex::test::TempDir;

namespace {

// This sets the merge switch kept in byte 0 of the global local configuration block and zeroes the
// rest. Tests that turn it on turn it off before they end.
void SwitchMerge(bool on)
{
    uint8_t block[kLocalCfgBlockSize] = {};
    block[0] = on ? 1 : 0;
    GetGlobalCtrl()->SetLocalCfgBlock(block);
}

// It builds a 160232-byte compression record: the size goes in the first word, then twelve
// 13352-byte slots start at offset 8 and fill it exactly (8 + 12 * 13352 = 160232).
std::string Record(int channel)
{
    // Main stream with one resolution named after the channel.
    std::string r(160232, '\0');
    auto* p = reinterpret_cast<uint8_t*>(r.data());
    Put<uint32_t>(p, 0, 160232);
    // Every slot's first word gets 99, and slots 0 and 1 are then rewritten below.
    for (size_t i = 0; i < 12; ++i)
        Put<uint32_t>(p, 8 + 13352 * i, 99);
    Put<uint32_t>(p, 8, 0);
    Put<uint32_t>(p, 8 + 36, 1);
    std::memcpy(p + 8 + 40 + 4, "Main", 4);
    // Slot 1 is named CH plus the channel, for example CH33 for channel 33, so the records of
    // different channels differ.
    uint8_t* e = p + 8 + 13352;
    Put<uint32_t>(e, 0, 1);
    Put<uint32_t>(e, 36, 1);
    Put<int32_t>(e + 40, 0, 1);
    const std::string name = "CH" + std::to_string(channel);
    std::memcpy(e + 40 + 4, name.data(), name.size());
    return r;
}

// This is a scripted device. Each callback logs its request in asked, compressChannels or configs,
// and the flags make a callback fail with an error code.
struct FakeDevice {
    Device device;
    bool configOk = true;
    std::vector<uint32_t> xmlTypes;      // types the device answers in XML
    std::string xmlAnswer;
    bool compressOk = true;
    bool decoderOk = true;
    std::vector<uint32_t> asked;
    std::vector<int32_t> compressChannels;
    std::vector<uint32_t> configs;

    AbilityExchange Exchange()
    {
        AbilityExchange ex;
        // Command 1100 copies from the device configuration record and any other command from the
        // IP record, size bytes each. The tests expect 1100 and then 1062.
        ex.getConfig = [this](uint32_t command, void* record, uint32_t size, uint32_t* error) {
            configs.push_back(command);
            if (!configOk) {
                *error = 7;
                return false;
            }
            const ABILITY_DEVICE_INFO* info = MakeInfo(device);
            std::memcpy(record, command == 1100 ? info->struDeviceCfg : info->struIpParaCfg, size);
            return true;
        };
        // It answers a type listed in xmlTypes only when the answer and its NUL fit in outSize;
        // otherwise it returns error 23.
        ex.askXml = [this](uint32_t type, const char*, uint32_t, char* out, uint32_t outSize, uint32_t* length,
                           uint32_t* error) {
            asked.push_back(type);
            for (uint32_t t : xmlTypes) {
                if (t == type && xmlAnswer.size() < outSize) {
                    std::memcpy(out, xmlAnswer.c_str(), xmlAnswer.size() + 1);
                    *length = static_cast<uint32_t>(xmlAnswer.size());
                    return true;
                }
            }
            *error = 23;
            return false;
        };
        // It copies a full Record for each channel asked, so record must hold 160232 bytes.
        ex.fetchCompress = [this](int32_t channel, void* record, uint32_t* error) {
            compressChannels.push_back(channel);
            if (!compressOk) {
                *error = 23;
                return false;
            }
            const std::string r = Record(channel);
            std::memcpy(record, r.data(), r.size());
            return true;
        };
        // It writes 1184 as the first word and 3 at byte 4, and the test reads the 3 back as
        // dspNum.
        ex.buildDecoder = [this](void* record, uint32_t* error) {
            if (!decoderOk) {
                *error = 23;
                return false;
            }
            auto* p = static_cast<uint8_t*>(record);
            Put<uint32_t>(p, 0, 1184);
            p[4] = 3;
            return true;
        };
        // It never fails: it writes 25624 in the first word and 6 at byte 4, which is read back as
        // codeSubSystemNum.
        ex.buildVideoPlatform = [](void* record, uint32_t*) {
            auto* p = static_cast<uint8_t*>(record);
            Put<uint32_t>(p, 0, 25624);
            p[4] = 6;
            return true;
        };
        return ex;
    }
};

struct Call {
    int code;
    std::string out;
};

// The step runs into a 64 KiB buffer holding the answer and its NUL over 0x7f filler. The input
// length counts a terminator even for a null input, and lastError stands for the device's status.
Call Step(FakeDevice& dev, uint32_t type, const char* input, bool answered, const std::string& answer,
          uint32_t lastError)
{
    std::vector<char> out(1 << 16, '\x7f');
    std::memcpy(out.data(), answer.c_str(), answer.size() + 1);
    const std::string in = input != nullptr ? input : "";
    const int code = RunAbilityDeviceStep(type, input != nullptr ? in.c_str() : nullptr,
                                          static_cast<uint32_t>(in.size() + 1), out.data(),
                                          static_cast<uint32_t>(out.size()), answered,
                                          static_cast<uint32_t>(answer.size()), lastError, dev.Exchange());
    // The result is the text up to the first NUL, bounded by the buffer.
    return {code, std::string(out.data(), strnlen(out.data(), out.size()))};
}

} // namespace

TEST(AbilityDeviceStep, WhenTheStepRuns)
{
    FakeDevice dev;
    SwitchMerge(false);
    // With the switch off, even type 1 is not run.
    EXPECT_EQ(Step(dev, 1, nullptr, false, "", 23).code, kAbilityStepNotRun);
    SwitchMerge(true);
    // These types are not run even with the switch on.
    for (uint32_t type : {0u, 6u, 10u, 11u, 18u, 608u, 1024u})
        EXPECT_EQ(Step(dev, type, nullptr, false, "", 23).code, kAbilityStepNotRun) << type;
    // Status 17 stops the step for type 1.
    EXPECT_EQ(Step(dev, 1, nullptr, false, "", 17).code, kAbilityStepNotRun);
    // Type 17 with an input naming a decode or code sub-system is not run. An input naming neither
    // does run, as the next test shows.
    EXPECT_EQ(Step(dev, 17, "<VideoPlatformAbility><DecodeSubSystemEntry/></VideoPlatformAbility>", false, "", 23).code,
              kAbilityStepNotRun);
    EXPECT_EQ(Step(dev, 17, "<VideoPlatformAbility><CodeSubSystemEntry/></VideoPlatformAbility>", false, "", 23).code,
              kAbilityStepNotRun);
    // No configuration was read, so a step that does not run never touches the device.
    EXPECT_TRUE(dev.configs.empty());
    SwitchMerge(false);
}

TEST(AbilityDeviceStep, GathersWhatTheDeviceCanGive)
{
    ABILITY_REQUIRE_TOOL("python3");
    ABILITY_REQUIRE_TOOL("xmllint");
    TempDir dir;
    UseFixtureArchive(dir.path());
    // The switch stays on through every case below and is cleared at the end.
    SwitchMerge(true);

    // Type 8 refused as 8 and as 3: one 1024 record per channel, analog
    // channels first, then enabled IP channels.
    FakeDevice dev;
    // Analog channels 1 and 2 start at firstAnalog 1. IP channels 0 and 2 of 4 start from firstIp
    // 33 and become 33 and 35.
    dev.device.analog = 2;
    dev.device.ipCount = 4;
    dev.device.enabled = {0, 2};
    Call c = Step(dev, 8, nullptr, false, "", 23);
    ASSERT_EQ(c.code, 0) << c.out;
    // The step asks the device for type 3 alone and does not ask for type 8 itself.
    EXPECT_EQ(dev.asked, std::vector<uint32_t>{3});
    EXPECT_EQ(dev.compressChannels, (std::vector<int32_t>{1, 2, 33, 35}));
    // The device record (1100) is read before the IP record (1062).
    EXPECT_EQ(dev.configs, (std::vector<uint32_t>{1100, 1062}));
    EXPECT_EQ(XPath(c.out, "string(/AudioVideoCompressInfo/@xmlType)"), "mix");
    EXPECT_EQ(XPath(c.out, "count(//VideoCompressInfo/ChannelList/ChannelEntry)"), "4");
    // The fourth entry carries the last enabled IP channel.
    EXPECT_EQ(XPath(c.out, "string(//VideoCompressInfo/ChannelList/ChannelEntry[4]/ChannelNumber)"), "35");

    // 1024 not supported either: the local section.
    FakeDevice refusing;
    refusing.compressOk = false;
    c = Step(refusing, 8, nullptr, false, "", 23);
    ASSERT_EQ(c.code, 0);
    // When the per-channel records are refused too, the local section is returned marked local.
    EXPECT_EQ(XPath(c.out, "string(/AudioVideoCompressInfo/@xmlType)"), "local");

    // Type 8 answered through type 3.
    FakeDevice v3;
    v3.xmlTypes = {3};
    v3.xmlAnswer = "<AudioVideoCompressInfo version=\"2.0\"><X/></AudioVideoCompressInfo>";
    c = Step(v3, 8, nullptr, false, "", 23);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(Canonical(c.out), Canonical(v3.xmlAnswer));
    // A version 2.0 answer to type 3 is kept as it is, and no per-channel records are fetched.
    EXPECT_TRUE(v3.compressChannels.empty());

    // Type 3 answered through type 8: always version 1.0.
    FakeDevice v8;
    v8.xmlTypes = {8};
    v8.xmlAnswer = "<AudioVideoCompressInfo version=\"2.0\"/>";
    c = Step(v8, 3, nullptr, false, "", 23);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(XPath(c.out, "string(/AudioVideoCompressInfo/@version)"), "1.0");
    // Type 8 is the only type asked.
    EXPECT_EQ(v8.asked, std::vector<uint32_t>{8});

    // Type 1 answered: merged with the model's file.
    FakeDevice hw;
    c = Step(hw, 1, nullptr, true, "<BasicCapability/>", 0);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(XPath(c.out, "string(/BasicCapability/@xmlType)"), "mix");
    // Merging the answer needs only the device record, not the IP one.
    EXPECT_EQ(hw.configs, std::vector<uint32_t>{1100});

    // Decoder: the record when it can be built, else the local section.
    FakeDevice decoder;
    c = Step(decoder, 609, nullptr, false, "", 23);
    EXPECT_EQ(XPath(c.out, "string(/DecoderAbility/DecodeResource/dspNum)"), "3");
    decoder.decoderOk = false;
    // When the decoder record cannot be built, the step falls back to the local DecoderAbility.
    c = Step(decoder, 609, nullptr, false, "", 23);
    EXPECT_EQ(XPath(c.out, "string(/DecoderAbility/@xmlType)"), "local");

    // Video platform with an input naming a sub-system it builds.
    FakeDevice platform;
    // An input naming no sub-system runs and yields the six code sub-systems built by the
    // exchange.
    c = Step(platform, 17, "<VideoPlatformAbility/>", false, "", 23);
    EXPECT_EQ(XPath(c.out, "string(/VideoPlatformAbility/codeSubSystemNum)"), "6");

    // Local-only types use the exchange's status and the caller's input.
    FakeDevice pic;
    c = Step(pic, 14, "<VideoPicAbility><channelNO>5</channelNO></VideoPicAbility>", false, "", 23);
    EXPECT_EQ(XPath(c.out, "string(/VideoPicAbility/channelNO)"), "5");
    // With an answer already present, the step returns 0 and leaves it exactly as it was.
    c = Step(pic, 14, nullptr, true, "<VideoPicAbility/>", 0);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.out, "<VideoPicAbility/>");

    // Without the device's configuration only files valid for every device
    // match; the fixtures' index has none.
    FakeDevice noConfig;
    noConfig.configOk = false;
    // The step then returns 23, the lastError passed in.
    EXPECT_EQ(Step(noConfig, 1, nullptr, false, "", 23).code, 23);
    SwitchMerge(false);
}

// The caller's channel list sizes the per-channel records (160232 bytes
// each): a list longer than the device has channels is refused with 17
// before anything is fetched or allocated; one as long is served.
TEST(AbilityDeviceStep, ChannelListBeyondTheDeviceIsRefused)
{
    // The switch is turned on so the step runs type 8 with the caller's channel list.
    SwitchMerge(true);
    struct Case {
        const char* list;
        int refused;   // 1: code 17 and nothing fetched
        size_t fetched;
    };
    // The device has 2 analog and 4 IP channels, 6 in all. Six numbers are served with six fetches
    // and seven are refused. Thirty-two repeats of 1 are refused too, since the list's length
    // counts, not its distinct channels.
    const Case cases[] = {
        {"1,2,33,34,35,36", 0, 6},
        {"1,2,33,34,35,36,37", 1, 0},
        {"1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        FakeDevice dev;
        dev.device.analog = 2;
        dev.device.ipCount = 4;
        const std::string input = std::string("<AudioVideoCompressInfo><VideoChannelNumber>") + c.list +
                                  "</VideoChannelNumber></AudioVideoCompressInfo>";
        const Call call = Step(dev, 8, input.c_str(), false, "", 23);
        // The code is checked only for refused lists, but the fetch count is checked for every
        // list.
        if (c.refused != 0) {
            EXPECT_EQ(call.code, 17);
        }
        EXPECT_EQ(dev.compressChannels.size(), c.fetched);
    }
    SwitchMerge(false);
}

TEST(AbilityDeviceStep, SwitchedOnByTheEnvironmentAtTheFirstStart)
{
    // Init reads ZANSDK_LOCAL_ABILITY when an instance starts; with the variable unset, byte 0 of
    // the block is 0.
    GlobalCtrlInstance off;
    unsetenv("ZANSDK_LOCAL_ABILITY");
    ASSERT_EQ(off.Init(), 0);
    uint8_t block[kLocalCfgBlockSize] = {};
    off.GetLocalCfgBlock(block);
    EXPECT_EQ(block[0], 0);
    off.Fini();

    // With the variable set to "1", a fresh instance starts with the merge switch on. The variable
    // is removed afterwards so later tests start with it unset.
    setenv("ZANSDK_LOCAL_ABILITY", "1", 1);
    GlobalCtrlInstance on;
    ASSERT_EQ(on.Init(), 0);
    on.GetLocalCfgBlock(block);
    EXPECT_EQ(block[0], 1);
    on.Fini();
    unsetenv("ZANSDK_LOCAL_ABILITY");
}
