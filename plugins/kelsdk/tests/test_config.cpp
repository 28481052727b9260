// Configuration converters against a fake device whose records are packed
// by hand here, field by field, from the record layouts; expected host
// records are built the same way, never by the converter.
#include "ConfigConverters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

using kelsdk::Generation;
using Bytes = std::vector<uint8_t>;

namespace {

// Stores v little-endian through uint32_t, so negatives keep their bit pattern: 0x01020304 gives
// bytes 04 03 02 01, and -5 gives FB FF FF FF.
void Put32(Bytes& b, size_t off, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}
// Reassembles the four bytes low byte first and then casts back to signed, so Get32 after Put32
// returns the same value.
int32_t Get32(const Bytes& b, size_t off)
{
    return int32_t(uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
                   uint32_t(b[off + 3]) << 24);
}

// Distinct filler so a byte taken from the wrong offset shows.
Bytes Filler(size_t size, int seed)
{
    // Byte i is i*31 + seed*17 + (i>>8)*3 + 1, kept mod 256. With seed 5, bytes 0 and 1 are 86 and
    // 117. Since 31*256 is 0 mod 256, bytes 256 apart would be equal without the (i>>8)*3 term;
    // with it they differ by 3.
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t(i * 31 + size_t(seed) * 17 + (i >> 8) * 3 + 1);
    return b;
}

// One record for each Read or Write. For a read, size is the buffer size offered; for a write, it
// is the length written.
struct Call {
    bool write;
    int command, channel, size, timeout;
};

// Holds device records keyed by (command, channel), with channel -1 used for all-channel records.
// It logs every call, including calls that fail.
class FakeDevice : public kelsdk::ConfigDevice {
public:
    std::map<std::pair<int, int>, Bytes> records;
    std::map<std::pair<int, int>, Bytes> written;
    std::vector<Call> calls;
    std::map<int, int> shortBy;   // command -> bytes missing from the reply
    std::map<int, int> failWrite; // command -> result of the write

    // Fails with 0 when the key is missing or the record is larger than the buffer. Otherwise it
    // copies the record minus any shortBy bytes, reports that count and returns 1. For example, an
    // 88-byte record with shortBy 4 returns 84.
    int Read(int command, int channel, void* buffer, int size, int* returned, int timeoutMs) override
    {
        calls.push_back({false, command, channel, size, timeoutMs});
        const auto it = records.find({command, channel});
        if (it == records.end() || int(it->second.size()) > size)
            return 0;
        // Tests count() before operator[], so commands without a shortBy entry get no entry
        // created.
        const int n = int(it->second.size()) - (shortBy.count(command) ? shortBy[command] : 0);
        std::memcpy(buffer, it->second.data(), size_t(n));
        *returned = n;
        return 1;
    }
    // The bytes are filed even when failWrite makes the result a failure. A later write to the
    // same key replaces the earlier one.
    int Write(int command, int channel, const void* buffer, int length, int timeoutMs) override
    {
        calls.push_back({true, command, channel, length, timeoutMs});
        const auto* p = static_cast<const uint8_t*>(buffer);
        written[{command, channel}] = Bytes(p, p + length);
        return failWrite.count(command) ? failWrite[command] : 1;
    }
    // The seed is command*64 + channel + 1: command 68 channel 3 gets 4356, and channel -1 gets
    // command*64. The returned reference stays valid while other keys are added, because std::map
    // does not move its elements.
    Bytes& Add(int command, int channel, size_t size)
    {
        return records[{command, channel}] = Filler(size, command * 64 + channel + 1);
    }
    // Counts reads and writes together.
    int DeviceCalls() const { return int(calls.size()); }
};

// A 396-byte device-information record: the first 64 bytes are cleared before the version is
// copied in, so any version shorter than 64 bytes ends in a NUL.
Bytes DeviceInfo(const std::string& version)
{
    Bytes b = Filler(396, 5);
    std::memset(b.data(), 0, 64);
    std::memcpy(b.data(), version.data(), version.size());
    return b;
}

} // namespace

// ReadConfig learns the generation from the version in record 17 and then picks the command. 68
// uses 88-byte records with the sub half at 44. 19 uses 396-byte records with the sub half at 132.
// The host record uses 176-byte entries: the main array starts at 4 and the sub array at 5636.
TEST(KelsdkConfig, EncodingGenerationAndWordMapPerVersion)
{
    struct Case {
        const char* version;
        int command;
        int devSize;
        int mainOff[7];
        int subOff[7];
    };
    // host words 0, 2, 5, 6, 7 (int32) and 8, 9 (bytes)
    const Case cases[] = {
        {"V2.62.R07", 68, 88, {0, 4, 16, 20, 24, 40, 41}, {44, 48, 60, 64, 68, 84, 85}},
        {"V2.70.R01", 68, 88, {0, 4, 16, 20, 24, 40, 41}, {44, 48, 60, 64, 68, 84, 85}},
        {"V2.61.R99", 19, 396, {0, 4, 16, 20, 24, 40, 41}, {132, 136, 148, 152, 156, 172, 173}},
        // byte-wise comparison: "V2.100" sorts below "V2.62.R07"
        {"V2.100", 19, 396, {0, 4, 16, 20, 24, 40, 41}, {132, 136, 148, 152, 156, 172, 173}},
    };
    // These are host word indices; words 8 and 9, at +32 and +36, take single device bytes widened
    // to int32.
    const int words[7] = {0, 2, 5, 6, 7, 8, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        FakeDevice dev;
        dev.records[{17, 0}] = DeviceInfo(c.version);
        Bytes& rec = dev.Add(c.command, 3, size_t(c.devSize));
        for (int i = 0; i < 5; ++i) {
            Put32(rec, size_t(c.mainOff[i]), 1000 + i);
            Put32(rec, size_t(c.subOff[i]), 2000 + i);
        }
        rec[size_t(c.mainOff[5])] = 201;
        rec[size_t(c.mainOff[6])] = 202;
        rec[size_t(c.subOff[5])] = 211;
        rec[size_t(c.subOff[6])] = 212;

        Generation gen = Generation::Unknown;
        Bytes host(kelsdk::kType7Size, 0xEE);
        // gen is passed by reference and starts Unknown, so this call must first read record 17 to
        // choose the command.
        ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 7, 3, host.data(), 1500, 0));
        EXPECT_EQ(Get32(host, 0), 3);
        // For channel 3: main entry 4 + 528 = 532, sub entry 5636 + 528 = 6164.
        const size_t mainEntry = 4 + 176 * 3, subEntry = 5636 + 176 * 3;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(Get32(host, mainEntry + 4 * size_t(words[i])), 1000 + i);
            EXPECT_EQ(Get32(host, subEntry + 4 * size_t(words[i])), 2000 + i);
        }
        EXPECT_EQ(Get32(host, mainEntry + 32), 201);
        EXPECT_EQ(Get32(host, mainEntry + 36), 202);
        EXPECT_EQ(Get32(host, subEntry + 32), 211);
        EXPECT_EQ(Get32(host, subEntry + 36), 212);
        // Other entries and unmapped words stay as they were.
        EXPECT_EQ(Get32(host, mainEntry + 4), int32_t(0xEEEEEEEE));
        EXPECT_EQ(Get32(host, 4), int32_t(0xEEEEEEEE));
        // Device information once with 1000 ms, the record with the caller's time-out.
        ASSERT_EQ(dev.calls.size(), 2u);
        EXPECT_EQ(dev.calls[0].command, 17);
        EXPECT_EQ(dev.calls[0].timeout, 1000);
        EXPECT_EQ(dev.calls[1].command, c.command);
        EXPECT_EQ(dev.calls[1].timeout, 1500);
    }
}

// Channel -1 reads the 2816-byte record, 32 channels of 88 bytes. Word 0 of channel ch moves from
// 88*ch to host 4 + 176*ch, and host word 0 holds -1.
TEST(KelsdkConfig, EncodingAllChannelsAndReadModifyWrite)
{
    FakeDevice dev;
    dev.records[{17, 0}] = DeviceInfo("V2.62.R07");
    Bytes& all = dev.Add(68, -1, 2816);
    for (int ch = 0; ch < 32; ++ch)
        Put32(all, size_t(88 * ch), 500 + ch);
    Generation gen = Generation::Unknown;
    Bytes host(kelsdk::kType7Size, 0);
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 7, -1, host.data(), 2000, 0));
    EXPECT_EQ(gen, Generation::Newer);
    EXPECT_EQ(Get32(host, 0), -1);
    for (int ch = 0; ch < 32; ++ch)
        EXPECT_EQ(Get32(host, 4 + 176 * size_t(ch)), 500 + ch);

    // Write one channel: only the mapped device bytes change.
    dev.Add(68, 5, 88);
    const Bytes before = dev.records[{68, 5}];
    Bytes edit(kelsdk::kType7Size, 0);
    // For channel 5: main entry 884, sub entry 6516.
    const size_t m = 4 + 176 * 5, s = 5636 + 176 * 5;
    for (int w : {0, 2, 5, 6, 7}) {
        Put32(edit, m + 4 * size_t(w), 0x00110011 * (w + 1));
        Put32(edit, s + 4 * size_t(w), 0x01010101 * (w + 3));
    }
    // Only the low byte of a byte field reaches the device: 0x1F7 is written as 0xF7.
    Put32(edit, m + 32, 0x1F7);
    Put32(edit, m + 36, 0x1F8);
    Put32(edit, s + 32, 0x1F9);
    Put32(edit, s + 36, 0x1FA);
    // WriteConfig takes no time-out. It reads the channel record with 1000 ms, changes only the
    // mapped fields and writes the result with 2000 ms.
    ASSERT_TRUE(kelsdk::WriteConfig(dev, gen, 7, 5, edit.data(), 0));
    const Bytes after = dev.written[{68, 5}];
    ASSERT_EQ(after.size(), 88u);
    Bytes expected = before;
    const int mainOff[5] = {0, 4, 16, 20, 24}, subOff[5] = {44, 48, 60, 64, 68};
    const int w5[5] = {0, 2, 5, 6, 7};
    for (int i = 0; i < 5; ++i) {
        Put32(expected, size_t(mainOff[i]), 0x00110011 * (w5[i] + 1));
        Put32(expected, size_t(subOff[i]), 0x01010101 * (w5[i] + 3));
    }
    expected[40] = 0xF7;
    expected[41] = 0xF8;
    expected[84] = 0xF9;
    expected[85] = 0xFA;
    EXPECT_EQ(after, expected);
    EXPECT_EQ(dev.calls[dev.calls.size() - 2].timeout, 1000); // read of the RMW
    EXPECT_EQ(dev.calls.back().timeout, 2000);

    // Before any read the newer command is used.
    FakeDevice fresh;
    fresh.Add(68, 0, 88);
    // Generation::Unknown is passed directly, so no record 17 is needed here.
    EXPECT_TRUE(kelsdk::WriteConfig(fresh, Generation::Unknown, 7, 0, edit.data(), 0));
    EXPECT_EQ(fresh.calls.back().command, 68);
}

// Channels 32, 40 and -2 are refused for these types before any device call is made.
TEST(KelsdkConfig, ChannelOutOfRangeIsRefusedWithoutDeviceCall)
{
    Bytes host(kelsdk::kType26Size, 0);
    for (int type : {7, 24, 25, 26})
        for (int ch : {32, 40, -2}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " channel " << ch);
            FakeDevice dev;
            Generation gen = Generation::Newer;
            EXPECT_FALSE(kelsdk::ReadConfig(dev, gen, type, ch, host.data(), 2000, 0));
            EXPECT_FALSE(kelsdk::WriteConfig(dev, gen, type, ch, host.data(), 0));
            EXPECT_EQ(dev.DeviceCalls(), 0);
        }
    // Unknown types and type 26 selector 3.
    FakeDevice dev;
    Generation gen = Generation::Newer;
    for (int type : {3, 5, 6, 8, 20, 29})
        EXPECT_FALSE(kelsdk::ReadConfig(dev, gen, type, 0, host.data(), 2000, 0));
    // Types 1, 2, 21 and 28 are readable in the cases below but are refused for writing.
    for (int type : {1, 2, 21, 28, 8})
        EXPECT_FALSE(kelsdk::WriteConfig(dev, gen, type, 0, host.data(), 0));
    // Selector 3 for type 26 is refused; selectors 0 to 2 are the ones mapped to device commands.
    EXPECT_FALSE(kelsdk::ReadConfig(dev, gen, 26, 0, host.data(), 2000, 3));
    EXPECT_FALSE(kelsdk::WriteConfig(dev, gen, 26, 0, host.data(), 3));
    EXPECT_EQ(dev.DeviceCalls(), 0);
}

TEST(KelsdkConfig, ShortDeviceRecordsFailTheRead)
{
    struct Case {
        int type, command, channel, size;
    };
    // Each case cuts its command's record by 4 bytes, so type 24 gets 56 of its 60 bytes, and the
    // read must report false. Type 21 reads record 17 itself.
    const Case cases[] = {{1, 31, 0, 2048},  {21, 17, 0, 396},   {22, 20, -1, 144},
                          {24, 21, 2, 60},   {25, 27, 1, 1560},  {7, 68, 0, 88}};
    Bytes host(kelsdk::kType26Size, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        FakeDevice dev;
        dev.records[{17, 0}] = DeviceInfo("V2.62.R07");
        dev.Add(c.command, c.channel, size_t(c.size));
        dev.shortBy[c.command] = 4;
        Generation gen = Generation::Unknown;
        if (c.type == 7)
            dev.shortBy.erase(17);
        EXPECT_FALSE(kelsdk::ReadConfig(dev, gen, c.type, c.channel, host.data(), 2000, 0));
    }
}

// Type 1 expands the 2048-byte name record, 32 slots of 64 bytes, into 32 host entries of 36
// bytes. Each entry holds the index and then the first 32 bytes of its slot. The device read uses
// 1000 ms whatever the caller gives.
TEST(KelsdkConfig, ChannelNamesTalkFormatsAndIdentity)
{
    FakeDevice dev;
    Bytes& names = dev.Add(31, 4, 2048);
    for (int i = 0; i < 32; ++i)
        std::memcpy(&names[64 * size_t(i)], ("name-" + std::to_string(i)).c_str(), 8);
    Generation gen = Generation::Unknown;
    Bytes host(1152, 0xAA);
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 1, 4, host.data(), 2000, 0));
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(Get32(host, 36 * size_t(i)), i);
        EXPECT_EQ(0, std::memcmp(&host[36 * size_t(i) + 4], &names[64 * size_t(i)], 32));
    }
    EXPECT_EQ(dev.calls.back().timeout, 1000);

    // Type 2 is answered without any device call: a count of 1 followed by one entry of 2, 16,
    // 8000, 0.
    Bytes talk(1092, 0);
    const size_t callsBefore = dev.calls.size();
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 2, 0, talk.data(), 2000, 0));
    EXPECT_EQ(dev.calls.size(), callsBefore);
    EXPECT_EQ(Get32(talk, 0), 1);
    EXPECT_EQ(Get32(talk, 4), 2);
    EXPECT_EQ(Get32(talk, 8), 16);
    EXPECT_EQ(Get32(talk, 12), 8000);
    EXPECT_EQ(Get32(talk, 16), 0);

    // Type 21 copies 64 bytes from device offset 224 to host 0 and the version to host 256. The
    // rest is cleared, as byte 300 shows. This read keeps the caller's 700 ms.
    dev.records[{17, 0}] = DeviceInfo("V3.1");
    std::memcpy(&dev.records[{17, 0}][224], "front door", 11);
    Bytes id(512, 0xAA);
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 21, 0, id.data(), 700, 0));
    EXPECT_STREQ(reinterpret_cast<char*>(&id[0]), "front door");
    EXPECT_STREQ(reinterpret_cast<char*>(&id[256]), "V3.1");
    EXPECT_EQ(0, std::memcmp(&id[0], &dev.records[{17, 0}][224], 64));
    EXPECT_EQ(id[300], 0);
    EXPECT_EQ(dev.calls.back().timeout, 700);
}

// Command 20 holds the three addresses as bytes at 64, 68 and 72, the MAC text at 109 and the
// ports at 80 and 88. Command 9 holds a flag word at 64. Command 37 holds four 36-byte entries
// whose first words become host bytes 104 to 107, here 0, 1, 0, 1.
TEST(KelsdkConfig, NetworkReadAndWrite)
{
    FakeDevice dev;
    Bytes& net = dev.Add(20, -1, 144);
    const uint8_t a1[4] = {192, 168, 1, 20}, a2[4] = {255, 255, 255, 0}, a3[4] = {10, 0, 0, 254};
    std::memcpy(&net[64], a1, 4);
    std::memcpy(&net[68], a2, 4);
    std::memcpy(&net[72], a3, 4);
    std::memset(&net[109], 0, 32);
    std::memcpy(&net[109], "02:11:22:33:44:55", 17);
    Put32(net, 80, 8000);
    Put32(net, 88, 80);
    Bytes& flags = dev.Add(9, -1, 252);
    Put32(flags, 64, 1);
    Bytes& extra = dev.Add(37, -1, 144);
    for (int i = 0; i < 4; ++i)
        Put32(extra, 36 * size_t(i), i % 2);

    Generation gen = Generation::Unknown;
    Bytes host(108, 0xAA);
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 22, 0, host.data(), 2000, 0));
    EXPECT_STREQ(reinterpret_cast<char*>(&host[0]), "192.168.1.20");
    EXPECT_STREQ(reinterpret_cast<char*>(&host[20]), "255.255.255.0");
    EXPECT_STREQ(reinterpret_cast<char*>(&host[40]), "10.0.0.254");
    EXPECT_STREQ(reinterpret_cast<char*>(&host[60]), "02:11:22:33:44:55");
    EXPECT_EQ(Get32(host, 92), 8000);
    EXPECT_EQ(Get32(host, 96), 80);
    EXPECT_EQ(Get32(host, 100), 1);
    EXPECT_EQ(host[104], 0);
    EXPECT_EQ(host[105], 1);
    EXPECT_EQ(host[106], 0);
    EXPECT_EQ(host[107], 1);

    // Flag word 0: command 37 is not read and every flag is 0.
    Put32(flags, 64, 0);
    dev.calls.clear();
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 22, 0, host.data(), 2000, 0));
    EXPECT_EQ(dev.calls.size(), 2u);
    EXPECT_EQ(host[105], 0);

    // Write: the dotted texts become the bytes in text order.
    Bytes edit = host;
    std::memset(&edit[0], 0, 60);
    std::memcpy(&edit[0], "10.1.2.3", 8);
    std::memcpy(&edit[20], "255.0.0.0", 9);
    std::memcpy(&edit[40], "10.1.2.254", 10);
    // Only the port at host 92 changes; the unchanged port at host 96 leaves device offset 88 as
    // it was.
    Put32(edit, 92, 9000);
    edit[104] = 1;
    edit[105] = 0;
    edit[106] = 1;
    edit[107] = 0;
    const Bytes netBefore = net;
    const Bytes extraBefore = extra;
    // The written records are the earlier device records with only the edited fields changed. They
    // are filed under channel 7, and the command 37 enable words now follow host bytes 104 to 107
    // as 1, 0, 1, 0.
    ASSERT_TRUE(kelsdk::WriteConfig(dev, gen, 22, 7, edit.data(), 0));
    Bytes expectNet = netBefore;
    const uint8_t b1[4] = {10, 1, 2, 3}, b2[4] = {255, 0, 0, 0}, b3[4] = {10, 1, 2, 254};
    std::memcpy(&expectNet[64], b1, 4);
    std::memcpy(&expectNet[68], b2, 4);
    std::memcpy(&expectNet[72], b3, 4);
    Put32(expectNet, 80, 9000);
    EXPECT_EQ((dev.written[{20, 7}]), expectNet);
    Bytes expectExtra = extraBefore;
    for (int i = 0; i < 4; ++i)
        Put32(expectExtra, 36 * size_t(i), (i + 1) % 2);
    EXPECT_EQ((dev.written[{37, 7}]), expectExtra);

    // A failed write is a failure; an address that does not parse writes nothing.
    dev.failWrite[37] = 0;
    EXPECT_FALSE(kelsdk::WriteConfig(dev, gen, 22, 7, edit.data(), 0));
    dev.failWrite.clear();
    // The cases are three parts, a part above 255, five parts, letters, an empty part and an empty
    // text. Each is rejected before any device read or write.
    for (const char* bad : {"10.1.2", "10.1.2.256", "10.1.2.3.4", "a.b.c.d", "10..2.3", ""}) {
        SCOPED_TRACE(bad);
        Bytes wrong = edit;
        std::memset(&wrong[20], 0, 20);
        std::memcpy(&wrong[20], bad, std::strlen(bad));
        dev.calls.clear();
        EXPECT_FALSE(kelsdk::WriteConfig(dev, gen, 22, 7, wrong.data(), 0));
        EXPECT_TRUE(dev.calls.empty());
    }
}

// Type 23 combines the OSD record, 32 entries of 348 bytes, with the name record. The host gets
// the count 32 at 0 and the channel (or 0) at 4, then 72-byte entries from 8. Each entry holds the
// index, 32 name bytes, four words from OSD+0, four from OSD+28, and bytes 68 and 69 set to 1.
TEST(KelsdkConfig, OnScreenTextOneChannelAllChannelsAndWrite)
{
    FakeDevice dev;
    Bytes& osd = dev.Add(30, -1, 11136);
    Bytes& names = dev.Add(31, -1, 2048);
    for (int ch = 0; ch < 32; ++ch) {
        for (int w = 0; w < 4; ++w) {
            Put32(osd, 348 * size_t(ch) + 4 * size_t(w), ch * 100 + w);
            Put32(osd, 348 * size_t(ch) + 28 + 4 * size_t(w), ch * 100 + 50 + w);
        }
        std::memset(&names[64 * size_t(ch)], 0, 32);
        std::memcpy(&names[64 * size_t(ch)], ("cam" + std::to_string(ch)).c_str(), 5);
    }
    Generation gen = Generation::Unknown;
    // Channel 40 fills every entry like -1, and host word 4 reads 0 for both. With 3000 ms given,
    // each of the two reads gets 1500.
    for (int channel : {6, 40, -1}) {
        SCOPED_TRACE(channel);
        Bytes host(kelsdk::kType23Size, 0);
        dev.calls.clear();
        ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 23, channel, host.data(), 3000, 0));
        EXPECT_EQ(dev.calls[0].timeout, 1500);
        EXPECT_EQ(dev.calls[1].timeout, 1500);
        EXPECT_EQ(Get32(host, 0), 32);
        const bool one = channel == 6;
        EXPECT_EQ(Get32(host, 4), one ? 6 : 0);
        for (int ch = 0; ch < 32; ++ch) {
            const size_t e = 8 + 72 * size_t(ch);
            if (one && ch != 6) {
                EXPECT_EQ(Get32(host, e + 36), 0);
                continue;
            }
            EXPECT_EQ(Get32(host, e), ch);
            EXPECT_EQ(0, std::memcmp(&host[e + 4], &names[64 * size_t(ch)], 32));
            for (int w = 0; w < 4; ++w) {
                EXPECT_EQ(Get32(host, e + 36 + 4 * size_t(w)), ch * 100 + w);
                EXPECT_EQ(Get32(host, e + 52 + 4 * size_t(w)), ch * 100 + 50 + w);
            }
            EXPECT_EQ(host[e + 68], 1);
            EXPECT_EQ(host[e + 69], 1);
        }
    }
    Bytes host(kelsdk::kType23Size, 0);
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 23, 2, host.data(), 2000, 0));
    // Host +36 is the first word of the first group and maps to OSD 348*2. Host +64 is the fourth
    // word of the second group and maps to OSD 348*2 + 40.
    Put32(host, 8 + 72 * 2 + 36, 777);
    Put32(host, 8 + 72 * 2 + 64, 778);
    std::memcpy(&host[8 + 72 * 2 + 4], "gate", 5);
    const Bytes osdBefore = osd, namesBefore = names;
    ASSERT_TRUE(kelsdk::WriteConfig(dev, gen, 23, 2, host.data(), 0));
    Bytes expectOsd = osdBefore;
    Put32(expectOsd, 348 * 2, 777);
    Put32(expectOsd, 348 * 2 + 28 + 12, 778);
    EXPECT_EQ((dev.written[{30, -1}]), expectOsd);
    Bytes expectNames = namesBefore;
    // The host name's 32 bytes go into slot 2 of the name record, at offset 128.
    std::memcpy(&expectNames[128], &host[8 + 72 * 2 + 4], 32);
    EXPECT_EQ((dev.written[{31, -1}]), expectNames);
}

// Type 24 uses command 21 with one 60-byte record per channel. The host has word 0 as the channel,
// word 4 as 32 and 280-byte entries from 8. Device words 44, 48, 52, 56 and 32 land at entry
// offsets 260 to 276. A 0 ms time-out becomes 2000.
TEST(KelsdkConfig, ChannelParameters)
{
    FakeDevice dev;
    Bytes& rec = dev.Add(21, 9, 60);
    std::memcpy(&rec[0], "0123456789abcdef0123456789abcdefXYZ", 32); // no terminator
    const int devOff[5] = {44, 48, 52, 56, 32};
    for (int i = 0; i < 5; ++i)
        Put32(rec, size_t(devOff[i]), 40 + i);
    Generation gen = Generation::Unknown;
    Bytes host(kelsdk::kType24Size, 0xCC);
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 24, 9, host.data(), 0, 0));
    EXPECT_EQ(dev.calls.back().timeout, 2000);
    EXPECT_EQ(Get32(host, 0), 9);
    EXPECT_EQ(Get32(host, 4), 32);
    const size_t e = 8 + 280 * 9;
    EXPECT_EQ(Get32(host, e), 9);
    EXPECT_EQ(0, std::memcmp(&host[e + 4], "0123456789abcdef0123456789abcdef", 32));
    const int hostOff[5] = {260, 264, 268, 272, 276};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Get32(host, e + size_t(hostOff[i])), 40 + i);

    // On write the name is zero-padded into device bytes 0 to 31, and host +276 goes back to
    // device 32.
    const Bytes before = rec;
    Put32(host, e + 276, -5);
    std::memset(&host[e + 4], 0, 32);
    std::memcpy(&host[e + 4], "porch", 5);
    ASSERT_TRUE(kelsdk::WriteConfig(dev, gen, 24, 9, host.data(), 0));
    Bytes expected = before;
    std::memset(&expected[0], 0, 32);
    std::memcpy(&expected[0], "porch", 5);
    Put32(expected, 32, -5);
    EXPECT_EQ((dev.written[{21, 9}]), expected);
    EXPECT_EQ(dev.calls.back().timeout, 2000);
}

namespace {
// The alarm entry fields: host offsets (type 26, type 25) and device offsets
// (command 24, 26, 25/27). Written out again here from the layout.
struct AlarmRow {
    // A -1 offset means the field has no place in that layout.
    char kind; // b byte, w word, m mask, s schedule, x matrix
    int h26, h25, d24, d26, d25;
};
const AlarmRow kRows[] = {
    {'b', 4, 5, 0, 0, 0},          {'b', -1, 4, -1, -1, 4},       {'x', 16, -1, 8, -1, -1},
    {'s', 1616, 8, 424, 292, 296}, {'b', 2792, 1184, 1604, 1473, 1477},
    {'b', 2793, 1185, 1605, 1474, 1478}, {'b', 2794, 1186, 1602, 1471, 1475},
    {'m', 2795, 1187, 152, 20, 24}, {'w', 2828, 1220, 164, 32, 36},
    {'b', 2832, 1224, 1599, 1468, 1472}, {'m', 2833, 1225, 136, 4, 8},
    {'w', 2868, 1260, 140, 8, 12}, {'b', 2872, 1264, 1601, 1470, 1474},
    {'m', 2873, 1265, 148, 16, 20}, {'b', 2905, 1297, 1600, 1469, 1473},
    {'m', 2906, 1298, 144, 12, 16}, {'w', 2940, 1332, 160, 28, 32},
};

// Checks the host entry against the device record, field by field.
void ExpectAlarmEntry(const Bytes& host, size_t entry, bool type25, const Bytes& dev, int column,
                      int channel)
{
    EXPECT_EQ(Get32(host, entry), channel);
    for (const AlarmRow& r : kRows) {
        const int h = type25 ? r.h25 : r.h26;
        const int d = column == 0 ? r.d24 : column == 1 ? r.d26 : r.d25;
        if (h < 0 || d < 0)
            continue;
        SCOPED_TRACE(testing::Message() << "host offset " << h);
        const size_t ho = entry + size_t(h);
        switch (r.kind) {
        case 'b': EXPECT_EQ(host[ho], dev[size_t(d)]); break;
        case 'w': EXPECT_EQ(Get32(host, ho), Get32(dev, size_t(d))); break;
        // Bit i of the word gives host byte i: 0x80000001 makes bytes 0 and 31 equal 1 and the
        // rest 0.
        case 'm':
            for (int i = 0; i < 32; ++i)
                EXPECT_EQ(host[ho + size_t(i)], (uint32_t(Get32(dev, size_t(d))) >> i) & 1u);
            break;
        case 'x':
            for (int row = 0; row < 32; ++row)
                for (int i = 0; i < 32; ++i)
                    EXPECT_EQ(host[ho + 32 * size_t(row) + size_t(i)],
                              (uint32_t(Get32(dev, size_t(d) + 4 * size_t(row))) >> i) & 1u);
            break;
        case 's':
            for (int seg = 0; seg < 42; ++seg) {
                EXPECT_EQ(host[ho + 28 * size_t(seg)],
                          Get32(dev, size_t(d) + 28 * size_t(seg)) != 0 ? 1 : 0);
                for (int w = 0; w < 6; ++w)
                    EXPECT_EQ(Get32(host, ho + 28 * size_t(seg) + 4 + 4 * size_t(w)),
                              Get32(dev, size_t(d) + 28 * size_t(seg) + 4 + 4 * size_t(w)));
            }
            break;
        }
    }
}
} // namespace

TEST(KelsdkConfig, AlarmEntriesBySelectorAndType25)
{
    struct Case {
        int type, selector, command, size, column, kind;
    };
    // Selectors 0, 1 and 2 read commands 24, 26 and 25 and file the entry under kind 0, 2 and 1.
    // Type 25 reads command 27.
    const Case cases[] = {{26, 0, 24, 1688, 0, 0}, {26, 1, 26, 1556, 1, 2},
                          {26, 2, 25, 1560, 2, 1}, {25, 0, 27, 1560, 2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " selector " << c.selector);
        FakeDevice dev;
        Bytes& rec = dev.Add(c.command, 3, size_t(c.size));
        // Some schedule segments disabled, so the enable byte shows both values.
        const int sched = c.column == 0 ? 424 : c.column == 1 ? 292 : 296;
        Put32(rec, size_t(sched), 0);
        Put32(rec, size_t(sched) + 28 * 5, 0);
        Generation gen = Generation::Unknown;
        const bool t25 = c.type == 25;
        // The 0x5A fill makes any host byte the read failed to clear visible.
        Bytes host(t25 ? kelsdk::kType25Size : kelsdk::kType26Size, 0x5A);
        ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, c.type, 3, host.data(), 900, c.selector));
        EXPECT_EQ(dev.calls.back().timeout, 900);
        EXPECT_EQ(Get32(host, 0), 3);
        size_t entry = 0;
        if (t25) {
            EXPECT_EQ(Get32(host, 4), 32);
            entry = 8 + 1340 * 3;
        } else {
            EXPECT_EQ(Get32(host, 8), c.kind);
            // For selector 1, channel 3: 16 + 2*32*2952 + 3*2952 = 197800. For type 25: 8 + 3*1340
            // = 4028.
            entry = 16 + size_t(c.kind) * 32 * 2952 + 2952 * 3;
            // Cleared first: other arrays and entries are zero.
            EXPECT_EQ(host[16 + 2952 * 2], 0);
            EXPECT_EQ(host[kelsdk::kType26Size - 1], 0);
        }
        ExpectAlarmEntry(host, entry, t25, rec, c.column, 3);
    }
}

// Field offsets in type 26 sit 1608 above type 25 (1616 - 8, 2792 - 1184). Channel 1's entries
// start at 1348 and 97432.
TEST(KelsdkConfig, Type25AndType26Selector2PutTheSameValues1608BytesApart)
{
    FakeDevice dev;
    const Bytes rec = Filler(1560, 99);
    dev.records[{27, 1}] = rec;
    dev.records[{25, 1}] = rec;
    Generation gen = Generation::Unknown;
    Bytes t25(kelsdk::kType25Size, 0), t26(kelsdk::kType26Size, 0);
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 25, 1, t25.data(), 2000, 0));
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 26, 1, t26.data(), 2000, 2));
    const size_t e25 = 8 + 1340, e26 = 16 + 32 * 2952 + 2952;
    EXPECT_EQ(0, std::memcmp(&t25[e25 + 8], &t26[e26 + 1616], 1340 - 8));
}

// Command 24 for all channels is 32 records of 1688 bytes. The round trip shows that only the
// schedule enable words are lost, collapsed to 0/1, and the loop puts them back before the
// byte-for-byte comparison.
TEST(KelsdkConfig, AlarmWriteFoldsMasksMatrixAndScheduleBack)
{
    FakeDevice dev;
    dev.Add(24, -1, 54016);
    Generation gen = Generation::Unknown;
    Bytes host(kelsdk::kType26Size, 0);
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 26, -1, host.data(), 2000, 0));
    const Bytes before = dev.records[{24, -1}];
    // Unchanged host record: the device record goes back byte for byte,
    // except enable words that become 0/1 and the schedule words' high bytes.
    ASSERT_TRUE(kelsdk::WriteConfig(dev, gen, 26, -1, host.data(), 0));
    Bytes roundTrip = dev.written[{24, -1}];
    ASSERT_EQ(roundTrip.size(), before.size());
    for (size_t ch = 0; ch < 32; ++ch)
        for (int seg = 0; seg < 42; ++seg) {
            const size_t off = 1688 * ch + 424 + 28 * size_t(seg);
            EXPECT_EQ(Get32(roundTrip, off), Get32(before, off) != 0 ? 1 : 0);
            Put32(roundTrip, off, Get32(before, off));
        }
    EXPECT_EQ(roundTrip, before);

    // Edit channel 7: mask bytes, a matrix row and a byte field.
    const size_t e = 16 + 2952 * 7;
    std::memset(&host[e + 2833], 0, 32);
    // Any nonzero mask byte counts as set, so bytes 0 and 31 fold into 0x80000001 at device offset
    // 136.
    host[e + 2833 + 0] = 1;
    host[e + 2833 + 31] = 9;
    std::memset(&host[e + 16 + 32 * 4], 0, 32);
    // Byte 3 of matrix row 4 becomes bit 3 of the device word at 8 + 4*4, giving 0x8.
    host[e + 16 + 32 * 4 + 3] = 1;
    host[e + 2792] = 0x42;
    ASSERT_TRUE(kelsdk::WriteConfig(dev, gen, 26, -1, host.data(), 0));
    const Bytes& w = dev.written[{24, -1}];
    // Channel 7's device record starts at 1688*7 = 11816.
    const size_t d = 1688 * 7;
    EXPECT_EQ(uint32_t(Get32(w, d + 136)), 0x80000001u);
    EXPECT_EQ(uint32_t(Get32(w, d + 8 + 16)), 0x8u);
    EXPECT_EQ(w[d + 1604], 0x42);
    // Channel 6 is untouched apart from the enable words.
    EXPECT_EQ(Get32(w, 1688 * 6 + 136), Get32(before, 1688 * 6 + 136));
}

// A type 27 read returns false even though it reads command 18. A write needs no host buffer: it
// fills words 0 to 28 with the local year, month 0 to 11, day, weekday, hour, minute, second and
// DST flag, and keeps bytes 32 to 191.
TEST(KelsdkConfig, ClockWriteUsesLocalTimeAndReadIsFalse)
{
    FakeDevice dev;
    dev.Add(18, 0, 192);
    Generation gen = Generation::Unknown;
    Bytes host(16, 0);
    EXPECT_FALSE(kelsdk::ReadConfig(dev, gen, 27, 0, host.data(), 2000, 0));
    EXPECT_EQ(dev.calls.back().command, 18);

    const Bytes before = dev.records[{18, 0}];
    const time_t t0 = time(nullptr);
    ASSERT_TRUE(kelsdk::WriteConfig(dev, gen, 27, 0, nullptr, 0));
    const Bytes& w = dev.written[{18, 0}];
    ASSERT_EQ(w.size(), 192u);
    EXPECT_EQ(0, std::memcmp(w.data() + 32, before.data() + 32, 160));
    struct tm lt {};
    lt.tm_year = Get32(w, 0) - 1900;
    lt.tm_mon = Get32(w, 4);
    lt.tm_mday = Get32(w, 8);
    lt.tm_hour = Get32(w, 16);
    lt.tm_min = Get32(w, 20);
    lt.tm_sec = Get32(w, 24);
    // The DST word is passed to mktime so the time comes back the way localtime produced it; the
    // check allows 2 s.
    lt.tm_isdst = Get32(w, 28) ? 1 : 0;
    EXPECT_GE(Get32(w, 4), 0);
    EXPECT_LE(Get32(w, 4), 11);
    const time_t back = mktime(&lt);
    EXPECT_LE(std::abs(double(back - t0)), 2.0);
    EXPECT_EQ(Get32(w, 12), lt.tm_wday);
    EXPECT_EQ(dev.calls.back().timeout, 2000);
}

// Type 28 answers only for channel 0. Selector 2 copies capability word 0 to bytes 4 to 7 and 20
// bytes from offset 4 to bytes 8 to 27, clears through byte 139, and fails when record 10 is
// missing.
TEST(KelsdkConfig, CapabilitySummary)
{
    FakeDevice dev;
    Bytes& info = dev.Add(17, 0, 396);
    Put32(info, 328, 1);
    Put32(info, 332, 3);
    Bytes& flags = dev.Add(9, 0, 252);
    Put32(flags, 64, 1);
    Put32(flags, 68, 0);
    Put32(flags, 72, 5);
    Bytes& cap = dev.Add(10, 0, 3028);
    Put32(cap, 0, 0x01020304);
    Generation gen = Generation::Unknown;

    Bytes s0(9, 0xAA);
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 28, 0, s0.data(), 2000, 0));
    EXPECT_EQ(s0, (Bytes{1, 1, 1, 1, 1, 0, 1, 1, 1}));

    Bytes s2(140, 0xAA);
    ASSERT_TRUE(kelsdk::ReadConfig(dev, gen, 28, 2, s2.data(), 2000, 0));
    EXPECT_EQ(s2[0], 17);
    EXPECT_EQ(s2[1], 1);
    EXPECT_EQ(s2[2] | s2[3] << 8, 1 | 4);
    EXPECT_EQ(Get32(s2, 4), 0x01020304);
    EXPECT_EQ(0, std::memcmp(&s2[8], &cap[4], 20));
    EXPECT_EQ(s2[139], 0);

    for (int ch : {1, 3, -1})
        EXPECT_FALSE(kelsdk::ReadConfig(dev, gen, 28, ch, s2.data(), 2000, 0));
    dev.records.erase({10, 0});
    EXPECT_FALSE(kelsdk::ReadConfig(dev, gen, 28, 2, s2.data(), 2000, 0));
}
