// The client's message reader and field reader against malformed bytes.
#include <gtest/gtest.h>

#include <random>

#include "pallnet_wire.h"

using namespace pallnet;

namespace {

// Builds a header with no body (request 7, status 0), so any length can be announced.
std::vector<uint8_t> Header(uint32_t magic, uint8_t version, uint8_t kind, uint32_t length)
{
    Writer w;
    w.U32(magic).U8(version).U8(kind).U8(0).U8(0).U32(7).I32(0).U32(length);
    return w.bytes;
}

// Keeps only the first n bytes, for example a header one byte short of 20.
std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t n)
{
    b.resize(n);
    return b;
}

TEST(PallnetWire, MessagesCutAnywhereComeOutWhole)
{
    std::vector<uint8_t> stream;
    for (uint8_t k = 1; k <= 5; ++k) {
        // Body size, request and status are all derived from k, so each message out can be matched
        // to its place in the stream.
        const std::vector<uint8_t> m = Encode(k, 100u + k, -k, std::vector<uint8_t>(size_t(k) * 300, k));
        stream.insert(stream.end(), m.begin(), m.end());
    }
    // Chunks of 1 and 7 bytes split headers and bodies at many offsets. The 4096-byte chunk hands
    // over the first four messages (320, 620, 920 and 1220 bytes) in one Append, and Next must
    // drain them in a loop.
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
        MessageReader r;
        std::vector<Message> got;
        for (size_t off = 0; off < stream.size(); off += chunk) {
            r.Append(stream.data() + off, std::min(chunk, stream.size() - off));
            Message m;
            while (r.Next(&m) == MessageReader::Result::Message)
                got.push_back(m);
        }
        ASSERT_EQ(got.size(), 5u);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(got[i].kind, i + 1);
            EXPECT_EQ(got[i].request, 101 + i);
            EXPECT_EQ(got[i].status, -int32_t(i + 1));
            EXPECT_EQ(got[i].body, std::vector<uint8_t>((i + 1) * 300, uint8_t(i + 1)));
        }
        EXPECT_EQ(r.Buffered(), 0u);
    }
}

TEST(PallnetWire, BadHeadersStopTheStream)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        MessageReader::Result want;
    };
    // A length of exactly kMaxBody is accepted and waits for its body, so the limit is inclusive.
    // An unknown kind passes because Next does not check kinds.
    const std::vector<Case> cases = {
        {"wrong magic", Header(0x504C4E55, 1, 1, 0), MessageReader::Result::Bad},
        {"other version", Header(kMagic, 2, 1, 0), MessageReader::Result::Bad},
        {"oversized length", Header(kMagic, 1, 1, kMaxBody + 1), MessageReader::Result::Bad},
        {"huge length", Header(kMagic, 1, 1, 0xFFFFFFFF), MessageReader::Result::Bad},
        {"truncated header", Cut(Header(kMagic, 1, 1, 0), 19), MessageReader::Result::NeedMore},
        {"truncated body", Header(kMagic, 1, 1, 10), MessageReader::Result::NeedMore},
        {"largest body announced", Header(kMagic, 1, 1, kMaxBody), MessageReader::Result::NeedMore},
        {"unknown kind", Header(kMagic, 1, 0x7E, 0), MessageReader::Result::Message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageReader r;
        r.Append(c.bytes.data(), c.bytes.size());
        Message m;
        EXPECT_EQ(r.Next(&m), c.want);
    }
}

TEST(PallnetWire, FieldReaderNeverReadsPastTheEnd)
{
    const std::vector<uint8_t> b = {0, 0, 0, 5, 'a', 'b', 'c'};
    Reader r(b.data(), b.size());
    EXPECT_EQ(r.U32(), 5u);
    // There is no zero among the three bytes, so the whole width becomes the string.
    EXPECT_EQ(r.Text(3), "abc");
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.Take(1), nullptr);
    Reader t(b.data(), b.size());
    // Eight bytes exceed the seven available, so the read fails, consumes nothing and yields an
    // empty string.
    EXPECT_EQ(t.Text(8), "");
    EXPECT_TRUE(t.failed);

    // Noise: never a crash, the first bad header ends the stream.
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> noise(64 + rng() % 512);
        for (auto& x : noise)
            x = uint8_t(rng());
        MessageReader mr;
        mr.Append(noise.data(), noise.size());
        Message m;
        int n = 0;
        // The cap bounds the loop, so a reader that kept yielding messages fails the test instead
        // of hanging.
        while (mr.Next(&m) == MessageReader::Result::Message && ++n < 100) {
        }
        EXPECT_LT(n, 100);
    }
}

} // namespace
