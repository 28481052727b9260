// Wire forms of remote playback as pure functions: the request bodies of
// every kind and command form, the request reply, the stream packets with
// their per-type minimum lengths, the query condition and the packed time.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vod/NetVOD.h"
#include "vod/VODWire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v as four bytes, most significant first, the order every word on the wire uses; for
// example, 0x1F90 becomes 00 00 1F 90.
void Be(Bytes& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

// Appends the six time fields as big-endian words from year down to second, which makes 24 bytes
// per time.
void BeTime(Bytes& out, const ZXR_TIME& t)
{
    for (uint32_t v : {t.dwYear, t.dwMonth, t.dwDay, t.dwHour, t.dwMinute, t.dwSecond})
        Be(out, v);
}

// Builds into a stack buffer of the largest request body. A negative return from BuildVODRequest
// becomes an empty vector, so a rejected request shows as empty.
Bytes Build(const VOD_START_PARAM& p)
{
    uint8_t out[vodwire::kMaxRequestBody];
    const int n = BuildVODRequest(p, out, sizeof out);
    return n < 0 ? Bytes{} : Bytes(out, out + n);
}

// The same two times fill the parameters and build the expected bytes, so both sides agree field
// for field.
const ZXR_TIME kStart = {2024, 5, 17, 13, 45, 30};
const ZXR_TIME kEnd = {2024, 5, 17, 14, 0, 0};

// Sets channel 3, both times and flag 0x5A, and zeroes everything else.
VOD_START_PARAM TimeParam(int32_t kind, uint32_t command)
{
    VOD_START_PARAM p = {};
    p.kind = kind;
    p.command = command;
    p.area.time.channel = 3;
    p.area.time.start = kStart;
    p.area.time.end = kEnd;
    p.area.time.flag = 0x5A;
    return p;
}

// Every kind in both command forms, byte for byte.
TEST(VodWire, RequestBodiesOfEveryKind)
{
    // With the file command the body is the name length as a word (7), the name bytes, then one
    // byte that is 1 for download and 0 otherwise: 4 + 7 + 1 = 12 bytes.
    VOD_START_PARAM file = {};
    std::strcpy(file.area.fileName, "rec.mpg");
    for (int32_t kind : {VOD_KIND_FILE, VOD_KIND_DOWNLOAD_FILE}) {
        file.kind = kind;
        file.command = vodwire::kCmdFileRequest;
        Bytes want;
        Be(want, 7);
        want.insert(want.end(), {'r', 'e', 'c', '.', 'm', 'p', 'g'});
        want.push_back(kind == VOD_KIND_DOWNLOAD_FILE ? 1 : 0);
        EXPECT_EQ(Build(file), want) << kind;
        file.command = 0x30101;
        // The other command form carries only the seven name bytes, so the expected body is `want`
        // without its first four bytes and its last byte.
        EXPECT_EQ(Build(file), Bytes(want.begin() + 4, want.end() - 1)) << kind;
    }

    // The short time form is the channel word, two 24-byte times, the flag byte and the download
    // byte: 4 + 24 + 24 + 1 + 1 = 54 bytes.
    for (int32_t kind : {VOD_KIND_TIME, VOD_KIND_DOWNLOAD_TIME}) {
        Bytes shortForm;
        Be(shortForm, 3);
        BeTime(shortForm, kStart);
        BeTime(shortForm, kEnd);
        shortForm.push_back(0x5A);
        shortForm.push_back(kind == VOD_KIND_DOWNLOAD_TIME ? 1 : 0);
        EXPECT_EQ(Build(TimeParam(kind, 0x30102)), shortForm) << kind;

        // The long form is 192 bytes: address bytes at 0..3, port big-endian at 24..25, text64 at
        // 28..91, text48 at 92..139, then the short form's first 52 bytes (channel and both times)
        // at 140..191. The flag and download bytes do not appear in it.
        VOD_START_PARAM p = TimeParam(kind, vodwire::kCmdTimeRequest);
        std::strcpy(p.streamAddr.sAddrV4, "10.1.2.3");
        p.streamPort = 0x1F90;
        std::memset(p.text64, 'a', sizeof p.text64);
        std::memset(p.text48, 'b', sizeof p.text48);
        const Bytes longForm = Build(p);
        ASSERT_EQ(longForm.size(), 192u);
        EXPECT_EQ(Bytes(longForm.begin(), longForm.begin() + 4), (Bytes{10, 1, 2, 3}));
        EXPECT_EQ(longForm[24], 0x1F);
        EXPECT_EQ(longForm[25], 0x90);
        EXPECT_EQ(Bytes(longForm.begin() + 28, longForm.begin() + 92), Bytes(64, 'a'));
        EXPECT_EQ(Bytes(longForm.begin() + 92, longForm.begin() + 140), Bytes(48, 'b'));
        EXPECT_EQ(Bytes(longForm.begin() + 140, longForm.begin() + 192),
                  Bytes(shortForm.begin(), shortForm.begin() + 52));
    }

    // The values kind sends its 15 words big-endian in order, 60 bytes, with the command left at
    // zero.
    VOD_START_PARAM values = {};
    values.kind = VOD_KIND_VALUES;
    Bytes want;
    for (int i = 0; i < 15; ++i) {
        values.area.values[i] = 0x01020300 + i;
        Be(want, uint32_t(0x01020300 + i));
    }
    EXPECT_EQ(Build(values), want);

    // The second array ends in -1 so that one word comes out as FF FF FF FF after the uint32_t
    // conversion.
    int32_t first[6] = {1, 2, 3, 4, 5, 6};
    int32_t second[6] = {7, 8, 9, 10, 11, -1};
    VOD_START_PARAM params = {};
    params.kind = VOD_KIND_PARAMS;
    params.command = vodwire::kCmdParamRequest;
    params.area.params.value0 = 0x11;
    std::memset(params.area.params.raw, 'r', 32);
    params.area.params.value1 = 0x22;
    params.area.params.array1 = first;
    params.area.params.array2 = second;
    // The 156-byte block holds the length word, value0, 32 raw bytes and value1 (bytes 0..43).
    // Then come 32 zero bytes, the twelve array words (76..123) and 32 more zero bytes.
    const Bytes block = Build(params);
    ASSERT_EQ(block.size(), 156u);
    Bytes head;
    Be(head, 156);
    Be(head, 0x11);
    head.insert(head.end(), 32, 'r');
    Be(head, 0x22);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 44), head);
    EXPECT_EQ(Bytes(block.begin() + 44, block.begin() + 76), Bytes(32, 0));
    Bytes arrays;
    for (int32_t v : first)
        Be(arrays, uint32_t(v));
    for (int32_t v : second)
        Be(arrays, uint32_t(v));
    EXPECT_EQ(Bytes(block.begin() + 76, block.begin() + 124), arrays);
    EXPECT_EQ(Bytes(block.begin() + 124, block.end()), Bytes(32, 0));

    // Kind 7 is none of the known kinds, so BuildVODRequest returns a negative count and Build
    // gives an empty body.
    VOD_START_PARAM unknown = {};
    unknown.kind = 7;
    EXPECT_TRUE(Build(unknown).empty());
}

// Writes four big-endian words (total length, info1, info2, header length), then fills to `size`
// with 0x77, so header bytes start at offset 16. A size below 16 cuts off the trailing words.
Bytes FileReply(uint32_t headerLength, size_t size)
{
    Bytes r;
    Be(r, 1000000);
    Be(r, 0x11);
    Be(r, 0x22);
    Be(r, headerLength);
    r.resize(size, 0x77);
    return r;
}

TEST(VodWire, ReplyHeaderLengthIsBounded)
{
    vodwire::ReplyInfo info;
    Bytes ok = FileReply(40, 512);
    ASSERT_TRUE(vodwire::ParseReply(ok.data(), uint32_t(ok.size()), true, &info));
    EXPECT_EQ(info.totalLength, 1000000u);
    EXPECT_EQ(info.info1, 0x11u);
    EXPECT_EQ(info.info2, 0x22u);
    EXPECT_EQ(info.headerLength, 40u);
    // A valid reply copies exactly headerLength bytes from offset 16 into info.header.
    EXPECT_EQ(Bytes(info.header, info.header + 40), Bytes(40, 0x77));

    // The failing cases: 101 is over the header buffer, and 16 + 40 runs past a 50-byte reply.
    // 0xFFFFFFF0 would wrap if added to the offset. Twelve bytes lose the header-length word. A
    // 20-byte time reply ends before the length word at offset 24.
    struct Case {
        const char* what;
        Bytes reply;
        bool byFile;
    } bad[] = {
        {"header above the 100-byte buffer", FileReply(101, 512), true},
        {"header past the reply", FileReply(40, 50), true},
        {"huge header length", FileReply(0xFFFFFFF0u, 512), true},
        {"reply without its fixed words", FileReply(0, 12), true},
        {"time reply without the length word", Bytes(20, 0), false},
    };
    for (const Case& c : bad)
        EXPECT_FALSE(vodwire::ParseReply(c.reply.data(), uint32_t(c.reply.size()), c.byFile, &info)) << c.what;

    // By time: 63-bit total time, bit 31 of the high word not used.
    Bytes time;
    // The low word of the time is 0x10 and the high word is 0x80000002. With bit 31 of the high
    // word dropped, the total time is (2 << 32) | 0x10, and totalLength takes the low word.
    Be(time, 0x00000010);
    Be(time, 0x80000002);
    time.resize(24, 0);
    // In the time form the header-length word sits at offset 24 and the header follows at 28, so
    // 68 = 28 + 40 bytes.
    Be(time, 40);
    time.resize(68, 0x33);
    ASSERT_TRUE(vodwire::ParseReply(time.data(), uint32_t(time.size()), false, &info));
    EXPECT_EQ(info.totalTime, (uint64_t(2) << 32) | 0x10);
    EXPECT_EQ(info.totalLength, 0x10u);
    EXPECT_EQ(info.headerLength, 40u);
}

// Writes the length and type words, then zero-pads to `size`; the type word sits at bytes 4..7.
Bytes MakePacket(uint32_t length, uint32_t type, size_t size)
{
    Bytes p;
    Be(p, length);
    Be(p, type);
    p.resize(size, 0);
    return p;
}

// Each type's minimum length; shorter packets are malformed and never read
// past their end.
TEST(VodWire, PacketsShorterThanTheirLayoutAreMalformed)
{
    using K = vodwire::Packet::Kind;
    // Each case gives a type, an exact buffer size, the reply form and the expected kind. Type 19
    // needs 64 bytes by file. Type 92 needs 12 by file and 16 by time. Sizes under 8 give
    // Malformed, while an unlisted type of full head size gives Unknown.
    struct Case {
        uint32_t type;
        size_t size;
        bool byFile;
        K kind;
    } cases[] = {
        {19, 64, true, K::Header},  {19, 63, true, K::Malformed}, {19, 24, false, K::Malformed},
        {20, 8, true, K::Data},     {90, 100, true, K::Data},     {91, 9, false, K::Data},
        {21, 8, true, K::AllFilesEnd},
        {92, 12, true, K::Position}, {92, 11, true, K::Malformed}, {92, 16, false, K::Position},
        {92, 12, false, K::Malformed},
        {77, 8, true, K::Unknown},  {20, 7, true, K::Malformed},  {0, 4, true, K::Malformed},
    };
    for (const Case& c : cases) {
        // A heap block of exactly the packet's size, so a read past it trips ASan.
        Bytes p = MakePacket(uint32_t(c.size), c.type, c.size < 8 ? 8 : c.size);
        std::vector<uint8_t> exact(p.begin(), p.begin() + long(c.size));
        const vodwire::Packet got = vodwire::ParsePacket(exact.data(), uint32_t(exact.size()), c.byFile);
        EXPECT_EQ(int(got.kind), int(c.kind)) << "type " << c.type << " size " << c.size;
        if (got.kind == K::Data) {
            // A data packet's payload is everything after its 8-byte head.
            EXPECT_EQ(got.dataLength, c.size - 8);
        }
    }
    // Byte 11 is the low byte of the word at 8 and byte 15 the low byte of the word at 12. By time
    // the result is (1 << 32) | 5; by file only the word at 8 is read, giving offset 5.
    Bytes pos = MakePacket(16, 92, 16);
    pos[11] = 5;
    pos[15] = 1;
    EXPECT_EQ(vodwire::ParsePacket(pos.data(), 16, false).playedTime, (uint64_t(1) << 32) | 5);
    EXPECT_EQ(vodwire::ParsePacket(pos.data(), 16, true).offset, 5u);
    // info1, info2 and headerLength are read from the big-endian words at 12, 16 and 20.
    Bytes head = MakePacket(64, 19, 64);
    head[15] = 1;
    head[19] = 2;
    head[23] = 36;
    const vodwire::Packet h = vodwire::ParsePacket(head.data(), 64, true);
    EXPECT_EQ(h.info1, 1u);
    EXPECT_EQ(h.info2, 2u);
    EXPECT_EQ(h.headerLength, 36u);
}

TEST(VodWire, QueryConditionAndPackedTime)
{
    // The condition is built in host byte order: size 112, six words at 4..27 (word i is
    // 0x01000000 × (i + 1) + i, so the last is 0x06000005), byte 28 set to 9, 40 'c' bytes at
    // 32..71 and 40 'x' bytes at 72..111.
    uint8_t condition[112] = {};
    const uint32_t size = 112;
    std::memcpy(condition, &size, 4);
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t v = 0x01000000u * (i + 1) + i;
        std::memcpy(condition + 4 + 4 * i, &v, 4);
    }
    condition[28] = 9;
    std::memset(condition + 32, 'c', 40);
    std::memset(condition + 72, 'x', 40);   // not carried
    uint8_t wire[112];
    vodwire::ConditionToWire(condition, wire);
    EXPECT_EQ(vodwire::GetBe32(wire), 112u);
    EXPECT_EQ(vodwire::GetBe32(wire + 4 + 4 * 5), 0x06000005u);
    EXPECT_EQ(wire[28], 9);
    EXPECT_EQ(Bytes(wire + 32, wire + 72), Bytes(40, 'c'));
    // ConditionToWire zeroes the last 40 bytes instead of carrying them.
    EXPECT_EQ(Bytes(wire + 72, wire + 112), Bytes(40, 0));
    uint8_t back[112];
    ASSERT_TRUE(vodwire::ConditionFromWire(wire, back));
    // Only the first 72 bytes are compared, since the tail did not survive the wire form.
    EXPECT_EQ(Bytes(back, back + 72), Bytes(condition, condition + 72));
    // Setting the size word's low byte makes the size 111, and ConditionFromWire refuses any size
    // but 112.
    wire[3] = 111;
    EXPECT_FALSE(vodwire::ConditionFromWire(wire, back));

    ZXR_TIME t = {};
    // Seconds sit at bit 0, minutes at bit 6, hours at 12, day at 17, month at 22 and year at 26.
    // A year field of 24 unpacks to 2024.
    vodwire::UnpackTime((24u << 26) | (5u << 22) | (17u << 17) | (13u << 12) | (45u << 6) | 30u, &t);
    EXPECT_EQ(t.dwYear, 2024u);
    EXPECT_EQ(t.dwMonth, 5u);
    EXPECT_EQ(t.dwDay, 17u);
    EXPECT_EQ(t.dwHour, 13u);
    EXPECT_EQ(t.dwMinute, 45u);
    EXPECT_EQ(t.dwSecond, 30u);
}

} // namespace
