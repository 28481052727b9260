// With the merge on, the device's own description (its device record and
// IP-channel record, read through the configuration path) chooses the model
// file of the shipped LocalXml.zip, corrects the local section, and expands
// "all channels" for the per-channel lists.
#include "ability_rig.h"
#include "devsim/ability_lists.h"
#include "devsim/device_description.h"

namespace {

struct ModelFiles : ::testing::Test {
    static void SetUpTestSuite() { AbilityRig::SwitchMerge(true); }

    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetRecvTimeOut(2000), 1);
        devsim::Config config;
        // A device type whose IP-channel record is read directly.
        config.info.bytes.push_back({52, devsim::kIpChannelRecordType});
        device = std::make_unique<devsim::Device>(config);
        std::string error;
        ASSERT_TRUE(device->Start(&error)) << error;
        store.Install(*device);
        answers.Install(*device);
        lists.Install(*device);
        user = ZAN_Login("127.0.0.1", device->Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        Describe(description);
        // The library reads the device record through the configuration
        // path; where that path does not know the record, nothing here can
        // be chosen by it.
        std::vector<char> record(180);
        uint32_t returned = 0;
        if (ZAN_GetDVRConfig(user, 1100, 0, record.data(), 180, &returned) != 1)
            GTEST_SKIP() << "the device record is not readable through the configuration path ("
                         << ZAN_GetLastError() << ")";
    }
    void TearDown() override
    {
        if (user >= 0) {
            EXPECT_EQ(ZAN_Logout(user), 1);
        }
        EXPECT_EQ(ZAN_Cleanup(), 1);
        if (device)
            device->Stop();
    }

    void Describe(const devsim::DeviceDescription& d) { devsim::SetDeviceDescription(store, d); }

    std::string Ask(uint32_t type, const std::string& input = "")
    {
        std::vector<char> out(64 * 1024, 0);
        std::vector<char> in(input.begin(), input.end());
        const ZAN_BOOL ok = ZAN_GetDeviceAbility(user, type, in.empty() ? nullptr : in.data(),
                                                 static_cast<uint32_t>(in.size()), out.data(),
                                                 static_cast<uint32_t>(out.size()));
        EXPECT_EQ(ok, 1) << ZAN_GetLastError();
        std::string text(out.data());
        // Compact: no indentation between elements.
        std::string compact;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                while (i + 1 < text.size() && text[i + 1] == ' ')
                    ++i;
                continue;
            }
            compact += text[i];
        }
        return compact;
    }

    static devsim::DeviceDescription Model()
    {
        devsim::DeviceDescription d;
        d.type = 96;
        d.versionWord = 0x00030002;   // 3.2
        d.buildDate = 0x00170301;
        d.serial = "ZX8600-0042";
        d.disks = 2;
        d.analogChannels = 2;
        d.firstAnalogChannel = 1;
        d.ipChannels = 3;
        d.firstIpChannel = 33;
        d.ipEnabled = {true, false, true};
        return d;
    }

    devsim::DeviceDescription description = Model();
    std::unique_ptr<devsim::Device> device;
    devsim::ConfigStore store;
    devsim::AbilityAnswers answers;
    devsim::AbilityLists lists;
    int32_t user = -1;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST_F(ModelFiles, TheDevicesDescriptionChoosesAndCorrectsTheModelFile)
{
    struct Case {
        const char* name;
        devsim::DeviceDescription device;
        std::vector<std::string> parts;
    };
    std::vector<Case> cases;
    // Type and version reach the model file; its channel and disk counts
    // come from the device.
    cases.push_back({"model file", Model(),
                     {"xmlType=\"local\"", "<AnalogChannelNum>2</AnalogChannelNum>",
                      "<VideoInNum>2</VideoInNum>", "<HardDiskNum>2</HardDiskNum>"}});
    // The version word in its other layout names the same version.
    Case wide{"version in the high bytes", Model(), {"xmlType=\"local\"", "<AnalogChannelNum>2</AnalogChannelNum>"}};
    wide.device.versionWord = 0x03020000;
    cases.push_back(wide);
    // The 16-bit type when the byte is 0.
    Case wideType{"16-bit type", Model(), {"xmlType=\"local\""}};
    wideType.device.type = 0;
    wideType.device.wideType = 97;
    cases.push_back(wideType);
    // A fragment of the serial chooses the fixed-channel file, which keeps its
    // counts.
    Case fixed{"fixed channels", Model(), {"xmlType=\"local\"", "<AnalogChannelNum>16</AnalogChannelNum>"}};
    fixed.device.serial = "ZX8600-FIX-7";
    cases.push_back(fixed);
    // Another type: the default file.
    Case other{"another type", Model(), {"xmlType=\"default\""}};
    other.device.type = 42;
    cases.push_back(other);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Describe(c.device);
        const std::string text = Ask(1);
        for (const auto& part : c.parts)
            EXPECT_TRUE(Has(text, part)) << part << " in\n" << text;
    }
}

TEST_F(ModelFiles, AllChannelsAreTheAnalogThenTheEnabledIpChannels)
{
    lists.SetBlocks(devsim::kCmdAbilityList,
                    {{0, {{0, "Main Stream"}}}, {1, {{1, "CIF-DEVICE"}}}, {4, {{1, "1"}, {25, "25"}}}});
    const std::string text =
        Ask(8, "<AudioVideoCompressInfo><VideoChannelNumber>0xff</VideoChannelNumber></AudioVideoCompressInfo>");
    std::vector<uint32_t> channels;
    for (const auto& r : lists.Requests()) {
        ASSERT_EQ(r.body.size(), 4u);
        channels.push_back(uint32_t(r.body[0]) << 24 | uint32_t(r.body[1]) << 16 | uint32_t(r.body[2]) << 8 |
                           r.body[3]);
    }
    EXPECT_EQ(channels, (std::vector<uint32_t>{1, 2, 33, 35}));
    EXPECT_TRUE(Has(text, "xmlType=\"mix\"")) << text;
    EXPECT_TRUE(Has(text, "<ChannelNumber>35</ChannelNumber>")) << text;
    EXPECT_TRUE(Has(text, "<Name>CIF-DEVICE</Name>")) << text;
}
