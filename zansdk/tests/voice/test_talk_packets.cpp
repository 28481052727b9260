// The byte-level parts of the talk link: the send ring, the downlink packet
// head, the frame assembler, and the microphone's single owner.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "globalctrl/GlobalCtrl.h"
#include "voice/AudioMonopolize.h"
#include "voice/VoicePacket.h"

namespace {

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

std::vector<uint8_t> Item(uint8_t tag, uint32_t n = 84)
{
    std::vector<uint8_t> item(n, tag);
    return item;
}

// 19 items of 84 bytes fill 1596 of the 1600 bytes; the 20th replaces the
// newest; reading gives the others in order and then the replacement, also
// across the ring's end once the positions have moved.
TEST(TalkSendRing, OverwritesItsNewestItemWhenFull)
{
    for (uint32_t start : {0u, 700u}) {
        TalkSendRing ring;
        std::vector<uint8_t> out(84);
        // Move both positions to `start` first.
        for (uint32_t moved = 0; moved < start; moved += 100) {
            const auto filler = Item(0, 100);
            ASSERT_TRUE(ring.Write(filler.data(), 100));
            std::vector<uint8_t> sink(100);
            ASSERT_TRUE(ring.Read(sink.data(), 100));
        }
        for (uint8_t i = 1; i <= 19; ++i)
            ASSERT_TRUE(ring.Write(Item(i).data(), 84));
        EXPECT_EQ(ring.Held(), 19u * 84);
        ASSERT_TRUE(ring.Write(Item(20).data(), 84));
        EXPECT_EQ(ring.Held(), 19u * 84);
        for (uint8_t i = 1; i <= 19; ++i) {
            ASSERT_TRUE(ring.Read(out.data(), 84)) << int(i);
            EXPECT_EQ(out, Item(i == 19 ? 20 : i)) << int(i) << " from " << start;
        }
        EXPECT_FALSE(ring.Read(out.data(), 84));
    }
    TalkSendRing ring;
    const std::vector<uint8_t> huge(1600, 1);
    EXPECT_FALSE(ring.Write(huge.data(), 1600));
    EXPECT_FALSE(ring.Write(huge.data(), 0));
    ASSERT_TRUE(ring.Write(huge.data(), 100));
    std::vector<uint8_t> out(164);
    EXPECT_FALSE(ring.Read(out.data(), 164)) << "fewer bytes held than an item";
}

TEST(TalkDownlink, HeadAndIgnoredKind)
{
    struct Case {
        uint32_t command;
        std::string packet;
        bool audio;
        std::string expected;
    };
    const Case cases[] = {
        {kCmdTalkLegacy, std::string("\0\0\0\x07" "abc", 7), true, "abc"},
        {kCmdTalkLegacy, std::string("\0\0\0\x04", 4), true, ""},
        {kCmdTalkLegacy, std::string("\0\0\0", 3), false, ""},
        {kCmdTalk, std::string("\0\0\0\x0b\1\0\0\0xyz", 11), true, "xyz"},
        {kCmdTalk, std::string("\0\0\0\x0b\2\0\0\0xyz", 11), false, ""},
        // The kind is compared as stored: a big-endian 2 is audio.
        {kCmdTalk, std::string("\0\0\0\x0b\0\0\0\2xyz", 11), true, "xyz"},
        {kCmdTalk, std::string("\0\0\0\x07\1\0\0", 7), false, ""},
    };
    for (const Case& c : cases) {
        const uint8_t* audio = nullptr;
        uint32_t length = 0;
        const bool ok = TalkDownlinkAudio(c.command, reinterpret_cast<const uint8_t*>(c.packet.data()),
                                          uint32_t(c.packet.size()), &audio, &length);
        EXPECT_EQ(ok, c.audio) << c.packet.size();
        if (ok) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(audio), length), c.expected);
        }
    }
}

// 500 bytes give three 160-byte frames and keep 20; data that would pass
// 10240 buffered bytes is dropped whole and the buffer stays usable.
TEST(TalkFrameAssembler, WholeFramesAndOverflow)
{
    TalkFrameAssembler assembler;
    std::vector<std::string> frames;
    auto collect = [&](const uint8_t* f) { frames.emplace_back(reinterpret_cast<const char*>(f), 160); };
    std::vector<uint8_t> data(500);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    ASSERT_TRUE(assembler.Add(data.data(), 500, 160, collect));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2], std::string(reinterpret_cast<const char*>(data.data()) + 320, 160));
    EXPECT_EQ(assembler.Fill(), 20u);

    const std::vector<uint8_t> big(10240 - 20 + 1, 7);
    EXPECT_FALSE(assembler.Add(big.data(), uint32_t(big.size()), 160, collect));
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_EQ(assembler.Fill(), 20u);
    ASSERT_TRUE(assembler.Add(data.data(), 140, 160, collect));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3].substr(0, 20), std::string(reinterpret_cast<const char*>(data.data()) + 480, 20));
}

TEST(AudioIn, OneOwnerAtATime)
{
    ASSERT_EQ(AudioInOwner(), -1);
    EXPECT_EQ(LeaveAudioIn(3), -1);
    EXPECT_EQ(LastError(), 12u);
    ASSERT_EQ(EnterAudioIn(3), 0);
    EXPECT_EQ(EnterAudioIn(kAudioInCastOwner), -1);
    EXPECT_EQ(LastError(), 69u);
    EXPECT_EQ(LeaveAudioIn(4), -1);
    EXPECT_EQ(LastError(), 69u);
    EXPECT_EQ(LeaveAudioIn(3), 0);
    EXPECT_EQ(EnterAudioIn(kAudioInCastOwner), 0);
    EXPECT_EQ(LeaveAudioIn(kAudioInCastOwner), 0);
}

} // namespace
