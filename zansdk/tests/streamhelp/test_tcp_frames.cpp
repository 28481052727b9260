// The re-framing of media on the RTSP TCP link that the device library and
// the stream client share.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TcpFrameReassembler.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One frame: its head, an RTP header carrying the mark, then `payload`.
Bytes Frame(const std::string& payload)
{
    // The length in the head counts the whole frame, head included, little-endian in bytes 2 and
    // 3: "first frame" gives 16 + 11 = 27, so bytes 27, 0.
    const uint32_t length = 16 + uint32_t(payload.size());
    // Bytes 4 to 15 are a 12-byte RTP header whose last four bytes, 0x55 0x66 0x77 0x88, are the
    // mark the reassembler must find.
    Bytes f = {3, 0, uint8_t(length), uint8_t(length >> 8), 0x80, 96, 0, 1, 0, 0, 0, 0, 0x55, 0x66, 0x77, 0x88};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}
// What the receiver gets of that frame: all after the 4-byte head.
std::string Packet(const std::string& payload)
{
    // Twelve bytes of RTP header plus the payload: "ok" gives 14 bytes.
    const Bytes f = Frame(payload);
    return std::string(f.begin() + 4, f.end());
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
// The offsets are half-open, [from, to), so adjacent slices rejoin without overlap.
Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

// One record per Feed run: every packet handed out, one dropped flag per read, and the skipped
// counts of all reads summed.
struct Outcome {
    std::vector<std::string> packets;
    std::vector<bool> dropped;
    uint32_t skipped = 0;
};
Outcome Feed(CTcpFrameReassembler& r, const std::vector<Bytes>& reads)
{
    Outcome run;
    for (const Bytes& read : reads) {
        // Each read goes to Push separately, so the reassembler must carry partial frames across
        // calls; the callback returns true to keep going.
        const auto result = r.Push(read.data(), uint32_t(read.size()), [&](uint8_t* p, uint32_t n) {
            run.packets.emplace_back(reinterpret_cast<char*>(p), n);
            return true;
        });
        run.dropped.push_back(result.dropped);
        run.skipped += result.skipped;
        // A dropped read must hand out no frames.
        EXPECT_TRUE(!result.dropped || result.frames == 0);
    }
    return run;
}

} // namespace

TEST(TcpFrameReassembler, FramesComeOutWholeAndInOrderWhereverTheReadsAreCut)
{
    const Bytes a = Frame("first frame");
    const Bytes b = Frame("second, a little longer");
    const Bytes c = Frame("");
    const Bytes all = Cat({a, b, c});
    // Stream text before a frame is passed over and counted as skipped, not delivered.
    const std::string rtsp = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 12345678\r\n\r\n";
    // A '$'-interleaved packet is not this framing: passed over like text.
    const Bytes interleaved = {'$', 0, 0, 14, 0x80, 96, 0, 2, 0, 0, 0, 0, 0, 0, 0, 9, 'x', 'y'};
    // The buffered field is what Buffered() reports after the last read, the bytes held back for a
    // frame not yet complete.
    struct Case {
        const char* name;
        std::vector<Bytes> reads;
        std::vector<std::string> packets;
        uint32_t skipped;
        uint32_t buffered;
    } cases[] = {
        {"one frame in one read", {a}, {Packet("first frame")}, 0, 0},
        {"several frames in one read", {all}, {Packet("first frame"), Packet("second, a little longer"), Packet("")}, 0, 0},
        {"cut inside the head", {Slice(a, 0, 3), Slice(a, 3, 15), Slice(a, 15, a.size())}, {Packet("first frame")}, 0, 0},
        {"cut inside the payload, the next frame begun",
         {Slice(all, 0, a.size() + 5), Slice(all, a.size() + 5, a.size() + b.size() + 10),
          Slice(all, a.size() + b.size() + 10, all.size())},
         {Packet("first frame"), Packet("second, a little longer"), Packet("")}, 0, 0},
        {"one byte a read", {}, {Packet("first frame"), Packet("second, a little longer"), Packet("")}, 0, 0},
        {"stream text and an interleaved packet before a frame", {Cat({Text(rtsp), interleaved, a})},
         {Packet("first frame")}, uint32_t(rtsp.size() + interleaved.size()), 0},
        {"a head too short for its own header is passed over",
         {Cat({Bytes{3, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x66, 0x77, 0x88}, b})},
         {Packet("second, a little longer")}, 16, 0},
        {"a frame not yet whole waits", {Slice(b, 0, b.size() - 1)}, {}, 0, uint32_t(b.size() - 1)},
        {"text without a head keeps its last bytes, which may begin one", {Text(rtsp)}, {},
         uint32_t(rtsp.size() - 15), 15},
    };
    // The one-byte case is filled here because its reads depend on all.size(), unknown inside the
    // initialiser.
    for (size_t i = 0; i < all.size(); ++i)
        cases[4].reads.push_back(Slice(all, i, i + 1));
    for (const Case& c : cases) {
        // A fresh, opened reassembler per case, so nothing buffered leaks between cases.
        CTcpFrameReassembler r(4096);
        ASSERT_TRUE(r.Open());
        const Outcome run = Feed(r, c.reads);
        EXPECT_EQ(run.packets, c.packets) << c.name;
        EXPECT_EQ(run.skipped, c.skipped) << c.name;
        EXPECT_EQ(r.Buffered(), c.buffered) << c.name;
        for (bool d : run.dropped)
            EXPECT_FALSE(d) << c.name;
    }
}

TEST(TcpFrameReassembler, BeyondTheBoundReadsAreDroppedAndLongHeadsPassedOver)
{
    // With a capacity of only 64, the bound is easy to reach.
    CTcpFrameReassembler r(64);
    const Bytes small = Frame("ok");
    Bytes junk(64, 'j');
    Outcome run = Feed(r, {small});
    EXPECT_EQ(run.dropped, std::vector<bool>{true}) << "not open: dropped";

    ASSERT_TRUE(r.Open());
    const Bytes half = Slice(small, 0, 10);
    // Ten bytes are buffered, so the 54-byte junk read exactly fills the remaining room and is
    // dropped; the last slice then completes the frame.
    run = Feed(r, {half, Slice(junk, 0, 64 - 10), Slice(small, 10, small.size())});
    EXPECT_EQ(run.dropped, (std::vector<bool>{false, true, false}))
        << "a read of capacity - Buffered() bytes is dropped whole; what was buffered stays";
    EXPECT_EQ(run.packets, std::vector<std::string>{Packet("ok")});

    // A head claiming more than the buffer can ever hold is no frame: it
    // must not block the link, the frame behind it comes through.
    Bytes tooLong = Frame(std::string(40, 'L'));
    // The length becomes 64 where the frame really has 56 bytes.
    tooLong[2] = 64;
    // Only the first 16 bytes of that frame are sent, so the small frame follows right behind its
    // head.
    run = Feed(r, {Cat({Slice(tooLong, 0, 16), small})});
    EXPECT_EQ(run.packets, std::vector<std::string>{Packet("ok")});
    EXPECT_EQ(run.skipped, 16u);
    EXPECT_EQ(r.Buffered(), 0u);
}

TEST(TcpFrameReassembler, AStopDiscardsTheRestAndOpenStartsOver)
{
    CTcpFrameReassembler r(4096);
    ASSERT_TRUE(r.Open());
    const Bytes reads = Cat({Frame("a"), Frame("b"), Slice(Frame("c"), 0, 7)});
    std::vector<std::string> got;
    // The callback returns false, asking to stop after the first frame.
    const auto result = r.Push(reads.data(), uint32_t(reads.size()), [&](uint8_t* p, uint32_t n) {
        got.emplace_back(reinterpret_cast<char*>(p), n);
        return false;
    });
    // Frame "b" and the start of "c" are thrown away rather than buffered.
    EXPECT_EQ(got, std::vector<std::string>{Packet("a")});
    EXPECT_EQ(result.frames, 1u);
    EXPECT_EQ(r.Buffered(), 0u);

    // Nine bytes are less than a head and RTP header, so they stay buffered.
    const Bytes part = Slice(Frame("d"), 0, 9);
    Feed(r, {part});
    EXPECT_EQ(r.Buffered(), 9u);
    // A second Open on an open reassembler clears what was buffered.
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Buffered(), 0u) << "a restarted stream starts over";
    r.Close();
    EXPECT_FALSE(r.IsOpen());
    // After Close, Push drops each read just as before the first Open.
    EXPECT_EQ(Feed(r, {Frame("e")}).dropped, std::vector<bool>{true});
}
