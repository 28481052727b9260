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
    // Binary record types need converters the library does not have yet:
    // refused as not supported, nothing sent.
    EXPECT_EQ(ZAN_GetDeviceAbility(user, 1024, in, sizeof in, in, sizeof in), 0);
    EXPECT_EQ(ZAN_GetLastError(), 23u);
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
