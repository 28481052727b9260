// The library's message reader and frame conversion: well-formed messages
// cut anywhere, and every malformed header ends the link cleanly.
#include "wire.h"

#include <gtest/gtest.h>

using namespace quorlib;

namespace {
// A header with request 7 and status 0, in which magic, version, kind and length can each be set
// wrong.
Bytes Header(uint32_t magic, uint8_t version, uint8_t kind, uint32_t length)
{
    Bytes h;
    PutU32(h, magic);
    h.push_back(version);
    h.push_back(kind);
    PutU16(h, 0);
    PutU32(h, 7);
    PutU32(h, 0);
    PutU32(h, length);
    PutU32(h, 0);
    return h;
}
Bytes Cut(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}
} // namespace

TEST(QuorlibWire, MessagesCutAnywhereComeOutWhole)
{
    Bytes stream;
    // Message i carries i * 37 bytes of value i, so the first body is empty and lengths grow
    // steadily.
    for (int i = 0; i < 50; ++i) {
        const Bytes m = Encode(kFrame, uint32_t(i), 0, Bytes(size_t(i * 37), uint8_t(i)));
        stream.insert(stream.end(), m.begin(), m.end());
    }
    // Chunks of 1 byte, 7 bytes that straddle headers, exactly 24, and 4096 bytes holding several
    // messages each.
    for (size_t chunk : {size_t(1), size_t(7), size_t(24), size_t(4096)}) {
        SCOPED_TRACE(chunk);
        MessageReader reader;
        int seen = 0;
        for (size_t off = 0; off < stream.size(); off += chunk) {
            reader.Feed(stream.data() + off, std::min(chunk, stream.size() - off));
            Message m;
            while (reader.Next(&m)) {
                EXPECT_EQ(m.request, uint32_t(seen));
                EXPECT_EQ(m.body, Bytes(size_t(seen * 37), uint8_t(seen)));
                ++seen;
            }
        }
        EXPECT_EQ(seen, 50);
        EXPECT_EQ(reader.state(), MessageReader::State::Ok);
        // Zero buffered bytes shows that every fed byte went into a message.
        EXPECT_EQ(reader.Buffered(), 0u);
    }
}

TEST(QuorlibWire, MalformedHeadersFailTheReader)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool fails;
    };
    // fails marks rows that must put the reader into Failed. The truncated rows only wait for more
    // bytes. 0xFF masks to 0x7F, which is not listed, and the 0xA5 garbage fails the magic check.
    const Case cases[] = {
        {"wrong magic", Header(0x51524C43, 1, kLogin | kReplyBit, 0), true},
        {"wrong version", Header(kMagic, 2, kLogin | kReplyBit, 0), true},
        {"unknown kind", Header(kMagic, 1, 0x55, 0), true},
        {"unknown reply kind", Header(kMagic, 1, 0xFF, 0), true},
        {"oversized length", Header(kMagic, 1, kFrame, kMaxBody + 1), true},
        {"huge length", Header(kMagic, 1, kFrame, 0xFFFFFFFF), true},
        {"truncated header", Cut(Header(kMagic, 1, kFrame, 0), 10), false},
        {"truncated body", Header(kMagic, 1, kFrame, 100), false},
        {"garbage", Bytes(64, 0xA5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageReader reader;
        reader.Feed(c.bytes.data(), c.bytes.size());
        Message m;
        EXPECT_FALSE(reader.Next(&m));
        EXPECT_EQ(reader.state() == MessageReader::State::Failed, c.fails);
        if (c.fails) {
            // Nothing is kept and nothing further comes out.
            EXPECT_EQ(reader.Buffered(), 0u);
            // A valid message fed after a failure must still produce nothing.
            const Bytes good = Encode(kKeepAlive, 1, 0, {});
            reader.Feed(good.data(), good.size());
            EXPECT_FALSE(reader.Next(&m));
        }
    }
}

TEST(QuorlibWire, FramesBecomeTheCommonFrameFormat)
{
    Bytes body(kFrameHeaderSize, 0);
    body[0] = kFrameKey;
    body[1] = 25;
    body[2] = 1920 >> 8; body[3] = 1920 & 0xFF;
    body[4] = 1080 >> 8; body[5] = 1080 & 0xFF;
    body[6] = 2013 >> 8; body[7] = 2013 & 0xFF;
    body[8] = 7; body[9] = 4; body[10] = 10; body[11] = 20; body[12] = 30;
    // Bytes 16-19 (the position) stay zero, and the six bytes pushed here are the payload.
    for (uint8_t b : {0, 0, 0, 1, 0x65, 9})
        body.push_back(b);
    FrameInfo f;
    ASSERT_TRUE(ParseFrame(body, &f));
    // 2013-07-04 10:20:30 packed with the field widths used by CommonHeader.
    const uint32_t packed = (13u << 26) | (7u << 22) | (4u << 17) | (10u << 12) | (20u << 6) | 30u;
    // 240 and 135 are 1920/8 and 1080/8. The stamp and the payload length 6 follow, little-endian.
    const Bytes expected = {0, 0, 1, 0xFD, 2, 25, 240, 135,
                            uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16),
                            uint8_t(packed >> 24), 6, 0, 0, 0};
    EXPECT_EQ(CommonHeader(f), expected);

    body[0] = kFrameVideo;
    ASSERT_TRUE(ParseFrame(body, &f));
    EXPECT_EQ(CommonHeader(f), (Bytes{0, 0, 1, 0xFC, 6, 0, 0, 0}));

    body[0] = kFrameAudio;
    // The codec byte 10 appears right after 0xF0, and the length 6 follows as the two bytes 6, 0.
    body[13] = 10;
    ASSERT_TRUE(ParseFrame(body, &f));
    EXPECT_EQ(CommonHeader(f), (Bytes{0, 0, 1, 0xF0, 10, 2, 6, 0}));

    // Unknown frame types and short bodies are not frames.
    body[0] = 9;
    EXPECT_FALSE(ParseFrame(body, &f));
    // A 19-byte body is one byte short of a frame header.
    EXPECT_FALSE(ParseFrame(Bytes(kFrameHeaderSize - 1, 1), &f));
}
