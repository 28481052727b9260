// Ability types answered as binary records: the device's big-endian forms,
// placed byte by byte here at their documented offsets, come back as the
// caller's records; the ability lists travel on their own device commands,
// with default lists for a device that has none.
#include <memory>

#include "ability_rig.h"
#include "devsim/ability_lists.h"

namespace {

struct RecordAbility : AbilityRig {
    static void SetUpTestSuite() { SwitchMerge(false); }
    void SetUp() override
    {
        AbilityRig::SetUp();
        lists.Install(device);
    }
    devsim::AbilityLists lists;
};

// The device's form: big-endian words at the given offsets.
struct Wire {
    explicit Wire(size_t size) : bytes(size, 0) {}
    Wire& U32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        return *this;
    }
    Wire& U16(size_t at, uint16_t v)
    {
        bytes[at] = static_cast<uint8_t>(v >> 8);
        bytes[at + 1] = static_cast<uint8_t>(v);
        return *this;
    }
    Wire& U8(size_t at, uint8_t v)
    {
        bytes[at] = v;
        return *this;
    }
    std::vector<uint8_t> bytes;
};

template <typename T>
std::unique_ptr<T> As(const std::vector<char>& buffer)
{
    auto t = std::make_unique<T>();
    std::memcpy(t.get(), buffer.data(), sizeof(T));
    return t;
}

bool ZeroFrom(const std::vector<char>& buffer, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (buffer[i] != 0)
            return false;
    return true;
}

std::string HostWord(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

uint32_t BeAt(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

} // namespace

TEST_F(RecordAbility, FixedRecordsComeBackInTheCallersForm)
{
    // 625: eight sections of 128 words and 148 bytes, a 56-byte tail.
    Wire a625(5352);
    a625.U32(0, 1).U8(4, 0xA4).U8(15, 0xAF).U32(16, 0x01020304).U32(16 + 660 * 7 + 4 * 127, 0x0A0B0C0D);
    a625.U8(16 + 512, 0x77).U8(16 + 660 * 7 + 659, 0x78).U8(5296, 0x79).U8(5351, 0x7A);
    answers.SetRaw(625, a625.bytes);
    auto r = Ask(625, "", 5352);
    ASSERT_EQ(r.ok, 1) << r.error;
    auto r625 = As<ZXR_ABILITY_625>(r.buffer);
    EXPECT_EQ(r625->dwSize, 5352u);   // the device's size word is not taken
    EXPECT_EQ(r625->byHead[0], 0xA4);
    EXPECT_EQ(r625->byHead[11], 0xAF);
    EXPECT_EQ(r625->struSection[0].dwValue[0], 0x01020304u);
    EXPECT_EQ(r625->struSection[7].dwValue[127], 0x0A0B0C0Du);
    EXPECT_EQ(r625->struSection[0].byBytes[0], 0x77);
    EXPECT_EQ(r625->struSection[7].byBytes[147], 0x78);
    EXPECT_EQ(r625->byTail[0], 0x79);
    EXPECT_EQ(r625->byTail[55], 0x7A);

    // 768: bytes 4-11, a word at 12, bytes 16-18; nothing beyond.
    Wire a768(40);
    a768.U32(0, 0xDEAD).U8(4, 1).U8(10, 2).U8(11, 3).U32(12, 0x11223344).U8(16, 4).U8(18, 5).U8(19, 6).U8(39, 7);
    answers.SetRaw(768, a768.bytes);
    r = Ask(768, "", 40);
    ASSERT_EQ(r.ok, 1) << r.error;
    auto r768 = As<ZXR_ABILITY_768>(r.buffer);
    EXPECT_EQ(r768->dwSize, 40u);
    EXPECT_EQ(r768->byValueA[0], 1);
    EXPECT_EQ(r768->byMode, 2);
    EXPECT_EQ(r768->byValueB, 3);
    EXPECT_EQ(r768->dwValue, 0x11223344u);
    EXPECT_EQ(r768->byValueC[0], 4);
    EXPECT_EQ(r768->byValueC[2], 5);
    EXPECT_TRUE(ZeroFrom(r.buffer, 19, 40));

    // 769: four words behind a checked size word.
    Wire a769(24);
    a769.U32(0, 24).U32(4, 1).U32(8, 2).U32(12, 3).U32(16, 0x04050607).U32(20, 9);
    answers.SetRaw(769, a769.bytes);
    r = Ask(769, "", 24);
    ASSERT_EQ(r.ok, 1) << r.error;
    auto r769 = As<ZXR_ABILITY_769>(r.buffer);
    EXPECT_EQ(r769->dwSize, 24u);
    EXPECT_EQ(r769->dwValue[0], 1u);
    EXPECT_EQ(r769->dwValue[3], 0x04050607u);
    EXPECT_TRUE(ZeroFrom(r.buffer, 20, 24));

    // 1280: words, inverted bits and a spread bit field.
    Wire a1280(132);
    a1280.U32(0, 132).U16(4, 0x0102).U16(44, 0x0304).U8(46, 0x46).U8(48, 0x48).U8(49, 0x01);
    a1280.U8(52, 0x05);              // bits 0 and 2 set: flags 0, 1, 0
    a1280.U16(50, 0x1003);           // bits 0, 1 and 12
    a1280.U8(53, 0x53).U8(60, 0x60).U8(61, 0x61).U8(62, 0x00);
    a1280.U32(64, 0xA0A0A0A0).U32(76, 0x0B0C0D0E).U8(80, 0x80);
    answers.SetRaw(1280, a1280.bytes);
    r = Ask(1280, "", 220);
    ASSERT_EQ(r.ok, 1) << r.error;
    auto r1280 = As<ZXR_ABILITY_1280>(r.buffer);
    EXPECT_EQ(r1280->dwSize, 220u);
    EXPECT_EQ(r1280->wValue[0], 0x0102);
    EXPECT_EQ(r1280->wValue[20], 0x0304);
    EXPECT_EQ(r1280->byValueA[0], 0x46);
    EXPECT_EQ(r1280->byValueA[2], 0x48);
    EXPECT_EQ(r1280->byFlagA, 0);
    EXPECT_EQ(std::vector<uint8_t>(r1280->byFlagB, r1280->byFlagB + 3), (std::vector<uint8_t>{0, 1, 0}));
    std::vector<uint8_t> bits(13, 0);
    bits[0] = bits[1] = bits[12] = 1;
    EXPECT_EQ(std::vector<uint8_t>(r1280->byFlagC, r1280->byFlagC + 13), bits);
    EXPECT_EQ(r1280->byValueB[0], 0x53);
    EXPECT_EQ(r1280->byValueB[7], 0x60);
    EXPECT_EQ(r1280->byFlagD, 1);
    EXPECT_EQ(r1280->byValueC, 0x61);
    EXPECT_EQ(r1280->dwValue[0], 0xA0A0A0A0u);
    EXPECT_EQ(r1280->dwValue[3], 0x0B0C0D0Eu);
    EXPECT_EQ(r1280->byValueD, 0x80);
    EXPECT_TRUE(ZeroFrom(r.buffer, 93, 220));

    // 1536: four output groups (their two-byte field not taken), two words.
    Wire a1536(608);
    a1536.U8(4, 0x44).U8(19, 0x19);
    for (size_t g = 0; g < 4; ++g)
        a1536.U8(20 + 132 * g, uint8_t(g + 1)).U8(21 + 132 * g, uint8_t(10 * g)).U16(22 + 132 * g, 0xFFFF).U32(
            24 + 132 * g, 0x07821C19 + uint32_t(g));
    a1536.U8(548, 1).U8(549, 2).U16(550, 0x0550).U16(552, 0x0552).U8(554, 0xEE).U8(607, 0xEE);
    answers.SetRaw(1536, a1536.bytes);
    r = Ask(1536, "", 608);
    ASSERT_EQ(r.ok, 1) << r.error;
    auto r1536 = As<ZXR_ABILITY_1536>(r.buffer);
    EXPECT_EQ(r1536->dwSize, 608u);
    EXPECT_EQ(r1536->byValueA[0], 0x44);
    EXPECT_EQ(r1536->byValueA[15], 0x19);
    for (int g = 0; g < 4; ++g) {
        EXPECT_EQ(r1536->struBlock[g].byOutputs, g + 1);
        EXPECT_EQ(r1536->struBlock[g].byFirstOutput, 10 * g);
        EXPECT_EQ(r1536->struBlock[g].byRes[0] | r1536->struBlock[g].byRes[1], 0);
        EXPECT_EQ(r1536->struBlock[g].dwResolution[0], 0x07821C19u + g);
    }
    EXPECT_EQ(r1536->wValueA, 0x0550);
    EXPECT_EQ(r1536->wValueB, 0x0552);
    EXPECT_TRUE(ZeroFrom(r.buffer, 554, 608));

    // 1552: five bytes, a word, twenty entries; the gaps stay zero.
    Wire a1552(456);
    a1552.U8(4, 4).U8(8, 8).U8(9, 0xEE).U8(27, 0xEE).U8(28, 28).U8(29, 29).U16(30, 0x0030);
    a1552.U32(32, 0x32323232).U8(36, 0x36).U32(32 + 20 * 19, 0x19191919).U8(32 + 20 * 19 + 19, 0x1F).U8(455, 0xEE);
    answers.SetRaw(1552, a1552.bytes);
    r = Ask(1552, "", 456);
    ASSERT_EQ(r.ok, 1) << r.error;
    auto r1552 = As<ZXR_ABILITY_1552>(r.buffer);
    EXPECT_EQ(r1552->dwSize, 456u);
    EXPECT_EQ(r1552->byValueA[0], 4);
    EXPECT_EQ(r1552->byValueA[4], 8);
    EXPECT_TRUE(ZeroFrom(r.buffer, 9, 28));
    EXPECT_EQ(r1552->byValueB[1], 29);
    EXPECT_EQ(r1552->wValue, 0x0030);
    EXPECT_EQ(r1552->struEntry[0].dwValue, 0x32323232u);
    EXPECT_EQ(r1552->struEntry[0].byBytes[0], 0x36);
    EXPECT_EQ(r1552->struEntry[19].dwValue, 0x19191919u);
    EXPECT_EQ(r1552->struEntry[19].byBytes[15], 0x1F);
    EXPECT_TRUE(ZeroFrom(r.buffer, 432, 456));

    EXPECT_EQ(TypesAsked(), (std::vector<uint32_t>{625, 768, 769, 1280, 1536, 1552}));
}

TEST_F(RecordAbility, RecordsRefusedBeforeSendingOrOnAWrongSizeWord)
{
    // A buffer one byte short of the record: 17, nothing sent.
    const std::pair<uint32_t, uint32_t> records[] = {{625, 5352}, {768, 40},   {769, 24},     {1280, 220},
                                                     {1536, 608}, {1552, 456}, {1024, 160232}, {1026, 160232}};
    for (const auto& [type, size] : records) {
        SCOPED_TRACE(type);
        const auto r = Ask(type, HostWord(1), size - 1);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.error, 17u);
    }
    EXPECT_EQ(ZAN_GetDeviceAbility(user, 1536, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_TRUE(answers.Requests().empty());
    EXPECT_TRUE(lists.Requests().empty());

    // Size words the converters check: error 6, the caller's record zero.
    answers.SetRaw(769, Wire(24).U32(0, 23).U32(4, 1).bytes);
    answers.SetRaw(1280, Wire(132).U32(0, 131).U16(4, 1).bytes);
    for (const auto& [type, size] : {std::pair<uint32_t, uint32_t>{769, 24}, {1280, 220}}) {
        SCOPED_TRACE(type);
        const auto r = Ask(type, "", size);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.error, 6u);
        EXPECT_TRUE(AllZero(r.buffer));
    }
    // A refusal of the device is the call's error.
    const auto refused = Ask(768, "", 40);
    EXPECT_EQ(refused.ok, 0);
    EXPECT_EQ(refused.error, 23u);
}

TEST_F(RecordAbility, ListsWalkedIntoTheFixedRecord)
{
    const std::string longName(32, 'N');   // fills the field: no terminator
    lists.SetBlocks(devsim::kCmdAbilityList,
                    {{0, {{0, "Main Stream", 0}, {1, "Sub Stream", 5}}},
                     {6, {{7, "128K"}, {-1, "SelfDef"}}},
                     {1, {{3, longName}}}},
                    2);
    lists.SetBlocks(devsim::kCmdAbilityListResolution, {{1, {{0, "CIF"}, {22, "1920*1920"}}}});

    auto r = Ask(1024, HostWord(2), 160232);
    ASSERT_EQ(r.ok, 1) << r.error;
    auto list = As<ZXR_ABILITY_LIST>(r.buffer);
    EXPECT_EQ(list->dwSize, 160232u);
    ASSERT_EQ(list->dwBlockCount, 3u);
    EXPECT_EQ(list->struBlock[0].dwItemCount, 2u);
    EXPECT_STREQ(list->struBlock[0].struItem[1].sName, "Sub Stream");
    EXPECT_EQ(list->struBlock[0].struItem[1].dwValue, 1u);
    EXPECT_EQ(list->struBlock[0].struItem[1].dwValue2, 5u);
    EXPECT_EQ(list->struBlock[1].dwBlockType, 6u);
    EXPECT_EQ(list->struBlock[1].struItem[1].dwValue, 0xFFFFFFFFu);
    EXPECT_EQ(std::string(list->struBlock[2].struItem[0].sName, 32), longName);
    EXPECT_EQ(list->struBlock[2].struItem[0].byRes[0], 0);   // the field's neighbour is untouched

    r = Ask(1026, HostWord(7), 160232);
    ASSERT_EQ(r.ok, 1) << r.error;
    list = As<ZXR_ABILITY_LIST>(r.buffer);
    ASSERT_EQ(list->dwBlockCount, 1u);
    EXPECT_STREQ(list->struBlock[0].struItem[1].sName, "1920*1920");

    // The channel travels big-endian as the whole body.
    auto seen = lists.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].command, devsim::kCmdAbilityList);
    EXPECT_EQ(seen[0].body, (std::vector<uint8_t>{0, 0, 0, 2}));
    EXPECT_EQ(seen[1].command, devsim::kCmdAbilityListResolution);
    EXPECT_EQ(seen[1].body, (std::vector<uint8_t>{0, 0, 0, 7}));
    EXPECT_TRUE(answers.Requests().empty());

    // Lists that do not fit the record or overrun the answer: error 6, the
    // caller's buffer stays zero.
    std::vector<devsim::ListBlock> thirteen(13, devsim::ListBlock{0, {}});
    lists.SetBlocks(devsim::kCmdAbilityList, thirteen, 3);
    std::vector<uint8_t> overrun = devsim::WriteAbilityList({{1, {{1, "CIF"}, {2, "QCIF"}}}});
    overrun.resize(overrun.size() - 1);
    lists.SetRaw(devsim::kCmdAbilityList, overrun, 4);
    devsim::ListBlock many{1, std::vector<devsim::ListItem>(257, devsim::ListItem{1, "CIF", 0})};
    lists.SetBlocks(devsim::kCmdAbilityList, {many}, 5);
    for (uint32_t channel : {3u, 4u, 5u}) {
        SCOPED_TRACE(channel);
        r = Ask(1024, HostWord(channel), 160232);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.error, 6u);
        EXPECT_TRUE(AllZero(r.buffer));
    }
    // An input without its channel word: refused before sending.
    lists.ClearRequests();
    EXPECT_EQ(Ask(1024, "ab", 160232).error, 17u);
    EXPECT_TRUE(lists.Requests().empty());
}

TEST_F(RecordAbility, DefaultListsForADeviceWithoutThem)
{
    // "Not supported" (status 13, error 23) and "channel not supported"
    // (status 57, error 91) both give the defaults.
    for (uint32_t status : {13u, 57u}) {
        SCOPED_TRACE(status);
        lists.SetStatus(devsim::kCmdAbilityList, status);
        lists.SetStatus(devsim::kCmdAbilityListResolution, status);
        auto r = Ask(1024, HostWord(1), 160232);
        ASSERT_EQ(r.ok, 1) << r.error;
        auto list = As<ZXR_ABILITY_LIST>(r.buffer);
        EXPECT_EQ(list->dwSize, 160232u);
        ASSERT_EQ(list->dwBlockCount, 7u);
        EXPECT_EQ(list->struBlock[6].dwBlockType, 6u);
        ASSERT_EQ(list->struBlock[6].dwItemCount, 27u);
        EXPECT_STREQ(list->struBlock[6].struItem[26].sName, "SelfDef");
        EXPECT_EQ(list->struBlock[6].struItem[26].dwValue, 0xFFFFFFFFu);

        r = Ask(1026, HostWord(1), 160232);
        ASSERT_EQ(r.ok, 1) << r.error;
        list = As<ZXR_ABILITY_LIST>(r.buffer);
        ASSERT_EQ(list->dwBlockCount, 1u);
        EXPECT_EQ(list->struBlock[0].dwBlockType, 1u);
        EXPECT_EQ(list->struBlock[0].dwItemCount, 23u);
    }
    // Any other failure has no default.
    lists.SetStatus(devsim::kCmdAbilityList, 4);
    const auto failed = Ask(1024, HostWord(1), 160232);
    EXPECT_EQ(failed.ok, 0);
    EXPECT_NE(failed.error, 23u);
    EXPECT_TRUE(AllZero(failed.buffer));
}

TEST_F(RecordAbility, ConditionedListCarriesTheCompressionRecordInTheDeviceForm)
{
    // The caller's input: size, channel, a byte, then at 24 the 116-byte
    // compression record of the caller's form.
    std::string input(140, '\0');
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&input[at], &v, 4); };
    put32(0, 140);
    put32(4, 9);
    input[8] = 3;
    input[9] = 0x5A;              // not part of the condition
    put32(24, 116);               // the record's own size
    input[28] = 0;                // first block: stream kind 0
    put32(32, 0x01020304);
    lists.SetBlocks(devsim::kCmdAbilityListCond, {{4, {{5, "1"}}}});

    const auto r = Ask(1025, input, 160232);
    ASSERT_EQ(r.ok, 1) << r.error;
    auto list = As<ZXR_ABILITY_LIST>(r.buffer);
    ASSERT_EQ(list->dwBlockCount, 1u);
    EXPECT_EQ(list->struBlock[0].dwBlockType, 4u);
    const auto seen = lists.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].command, devsim::kCmdAbilityListCond);
    const std::vector<uint8_t>& body = seen[0].body;
    ASSERT_EQ(body.size(), 140u);
    EXPECT_EQ(BeAt(body, 0), 140u);
    EXPECT_EQ(BeAt(body, 4), 9u);
    EXPECT_EQ(body[8], 3);
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 9, body.begin() + 24), std::vector<uint8_t>(15, 0));
    EXPECT_EQ(BeAt(body, 24), 116u);
    EXPECT_EQ(body[28], 1);       // the device names that kind 1
    EXPECT_EQ(BeAt(body, 32), 0x01020304u);

    // No default for this list; a record of the wrong size or an input cut
    // short is refused before anything is sent.
    lists.SetStatus(devsim::kCmdAbilityListCond, 13);
    EXPECT_EQ(Ask(1025, input, 160232).error, 23u);
    lists.ClearRequests();
    put32(24, 115);
    EXPECT_EQ(Ask(1025, input, 160232).error, 17u);
    EXPECT_EQ(Ask(1025, input.substr(0, 139), 160232).error, 17u);
    EXPECT_TRUE(lists.Requests().empty());
}
