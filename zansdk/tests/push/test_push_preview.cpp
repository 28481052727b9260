// Previews a push-mode device opens on the push server: the receiver gets
// the handle, the data callbacks set on it get the stream, framed RTP is
// reassembled, and a reconnect resumes the same handle.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <mutex>
#include <vector>

#include "globalctrl/GlobalCtrl.h"
#include "halvex/HalvexEngine.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "pushserver.h"

using namespace pushtest;
using pushpeer::Frame;
using pushpeer::Received;
using halvex::test::WaitUntil;

namespace {

// Collects what the push-preview receiver and the data callbacks report, so the tests can check it
// afterwards. The callbacks write to it and the test thread polls it, so every access to the
// vectors takes `lock`.
struct Sink {
    std::mutex lock;
    // When false, OnPushPreview returns 1 and sets no data callback, so the receiver refuses the
    // preview.
    bool accept = true;
    bool standard = false;  // set the standard callback instead of the raw one
    std::vector<int> handles;
    std::vector<ZXR_PUSH_PREVIEW_INFO> infos;
    // Blocks are kept in arrival order. `blockHandles` runs in parallel: the same index holds the
    // handle the block came in on, which is how the shared-UDP test tells sessions apart.
    std::vector<std::pair<uint32_t, Bytes>> blocks;  // (type, data)
    std::vector<int> blockHandles;

    size_t Blocks()
    {
        std::lock_guard<std::mutex> g(lock);
        return blocks.size();
    }
};
// The callbacks get a null user pointer, so they reach the fixture's sink through this pointer. It
// is set in SetUp before any callback is registered and cleared only after ZAN_Cleanup.
Sink* g_sink = nullptr;

// Accepts every registration by returning 0, which lets the device's logon on the heart link
// succeed.
int OnRegister(int32_t, void*, void*, void*)
{
    return 0;
}

// Copies the bytes out at once, so later comparisons do not depend on the buffer outliving the
// call.
void OnData(int32_t handle, uint32_t type, char* buffer, uint32_t size, void*)
{
    std::lock_guard<std::mutex> g(g_sink->lock);
    g_sink->blocks.emplace_back(type, Bytes(buffer, buffer + size));
    g_sink->blockHandles.push_back(handle);
}

// Records the handle and a copy of the info before deciding whether to accept. The scoped lock
// ends before the ZAN_Set call, so OnData, which takes the same non-recursive mutex, cannot
// deadlock if data is delivered during that call.
int OnPushPreview(int32_t, int32_t handle, void* info, void*)
{
    {
        std::lock_guard<std::mutex> g(g_sink->lock);
        g_sink->handles.push_back(handle);
        ZXR_PUSH_PREVIEW_INFO copy{};
        std::memcpy(&copy, info, sizeof copy);
        g_sink->infos.push_back(copy);
        if (!g_sink->accept)
            return 1;
    }
    // `standard` is read without the lock; tests set it before opening the preview, so no callback
    // is running yet.
    if (g_sink->standard)
        ZAN_SetStandardDataCallBack(handle, &OnData, nullptr);
    else
        ZAN_SetRealDataCallBack(handle, &OnData, nullptr);
    return 0;
}

// The 40-byte stream header; bytes 8-9 (little-endian) name the stream kind.
Bytes StreamHeader(uint16_t kind)
{
    // The filler bytes 0xA0+i make any shifted or truncated header fail the equality check. For
    // example, kind 4 then overwrites bytes 8 and 9 with 04 00.
    Bytes h(40);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = uint8_t(0xA0 + i);
    h[8] = uint8_t(kind);
    h[9] = uint8_t(kind >> 8);
    return h;
}

// One framed RTP packet: 3, 0, little-endian length, then the RTP packet
// whose source word is the marker 55 66 77 88.
Bytes RtpFrame(uint8_t payloadType, uint16_t sequence, size_t payload)
{
    // A 12-byte RTP header: version byte 0x80, the payload type, the sequence number in big-endian
    // order, timestamp 1, and the source word. The payload bytes follow as sequence+i, so each
    // frame's content differs.
    Bytes rtp = {0x80, payloadType, uint8_t(sequence >> 8), uint8_t(sequence), 0, 0, 0, 1, 0x55, 0x66, 0x77, 0x88};
    for (size_t i = 0; i < payload; ++i)
        rtp.push_back(uint8_t(sequence + i));
    Bytes f = {3, 0, 0, 0};
    // The length counts the 4 framing bytes too. For example, a 100-byte payload gives 12+100+4 =
    // 116, written as 116, 0.
    const size_t total = rtp.size() + 4;
    f[2] = uint8_t(total);
    f[3] = uint8_t(total >> 8);
    f.insert(f.end(), rtp.begin(), rtp.end());
    return f;
}

struct PushPreview : ::testing::Test {
    void SetUp() override
    {
        // Init must succeed before any callback or option call below.
        ASSERT_TRUE(ZAN_Init());
        // The stream converter of framed RTP comes from the build's folder.
        GlobalCtrlInstance::SetSdkDirectoryForTest(halvex::test::RuntimeDir().c_str());
        // Set before the receivers are registered, so a callback can never see a null sink.
        g_sink = &sink;
        ASSERT_TRUE(ZAN_SetRegisterMessCallBack(&OnRegister, nullptr));
        ASSERT_TRUE(ZAN_SetPushPreviewCallBack(&OnPushPreview, nullptr));
        // StartPushServer fills `port` with the port it listens on; every later connection goes to
        // that port.
        server = StartPushServer(&port);
        ASSERT_GE(server, 0);
        // `heart` plays the device's heart link. Its logon must be answered with 1 in byte 6
        // before any preview can name a user.
        heart = Connect(port);
        ASSERT_GE(heart, 0);
        // The device's address as its logon gives it (127.0.0.1): UDP
        // links go there.
        ASSERT_TRUE(pushpeer::SendAll(heart, Frame(0x10000, 0, LogonContent({}))));
        Received answer;
        ASSERT_TRUE(pushpeer::ReadFrame(heart, &answer));
        ASSERT_EQ(answer.header[6], 1);
        // Bytes 4 to 7 of the logon answer hold the user id that every preview request and the
        // Logout below carry.
        user = pushpeer::Be32(answer.body, 4);
    }
    void TearDown() override
    {
        // The server is stopped before the preview sockets are closed and the user is logged out.
        StopPushServer(server);
        for (int fd : connections)
            close(fd);
        ZAN_Logout(int32_t(user));
        close(heart);
        // Puts the local options back to 2, because the shared-UDP test changes them to 1.
        GetGlobalCtrl()->SetLocalOptions(2);
        ZAN_Cleanup();
        g_sink = nullptr;
    }

    // Opens a preview connection; the answer goes to `answer`; the
    // connection or -1.
    int OpenPreview(const Bytes& header, Received* answer, bool reconnect = false, uint16_t handle = 0,
                    uint32_t command = 0x30000, uint16_t udpPort = 0, uint32_t key = 0xCAFE, uint8_t qos = 0)
    {
        // Content layout: user at 4, channel at 9, reconnect flag at 11, handle at 12–13, UDP port
        // at 14–15, QoS at 16, key at 20–23, header length at 24–25, then the header itself. All
        // multi-byte fields are big-endian.
        const int fd = Connect(port);
        if (fd < 0)
            return -1;
        // The fd is recorded before anything is sent, so TearDown closes it even when the send or
        // the read fails and -1 is returned.
        connections.push_back(fd);
        Bytes content(28, 0);
        pushpeer::PutBe32(content, 4, user);
        content[9] = 1;  // channel 1
        content[11] = reconnect ? 1 : 0;
        content[12] = uint8_t(handle >> 8);
        content[13] = uint8_t(handle);
        content[14] = uint8_t(udpPort >> 8);
        content[15] = uint8_t(udpPort);
        content[16] = qos;
        pushpeer::PutBe32(content, 20, key);
        // A 40-byte header gives the length bytes 0 and 40.
        content[24] = uint8_t(header.size() >> 8);
        content[25] = uint8_t(header.size());
        content.insert(content.end(), header.begin(), header.end());
        if (!pushpeer::SendAll(fd, Frame(command, 3, content)) || !pushpeer::ReadFrame(fd, answer))
            return -1;
        return fd;
    }

    Sink sink;
    int server = -1;
    uint16_t port = 0;
    int heart = -1;
    uint32_t user = 0;
    std::vector<int> connections;
};

} // namespace

TEST_F(PushPreview, PrivateStreamReachesTheCallbackSetOnTheReceiversHandle)
{
    Received answer;
    const int fd = OpenPreview(StreamHeader(1), &answer);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(answer.header[6], 1);
    ASSERT_EQ(answer.body.size(), 4u);
    // The first two body bytes carry the session handle in big-endian order.
    const int handle = answer.body[0] << 8 | answer.body[1];
    {
        std::lock_guard<std::mutex> g(sink.lock);
        // The receiver has already run by the time the answer is read, so exactly one handle is
        // recorded here and it equals the one in the answer.
        ASSERT_EQ(sink.handles, std::vector<int>{handle});
        EXPECT_EQ(sink.infos[0].lChannel, 1);
        EXPECT_EQ(sink.infos[0].dwKey, 0xCAFEu);
    }
    // The raw 3000 bytes may arrive split across several type-2 blocks, so the wait sums their
    // sizes instead of counting blocks.
    const Bytes data(3000, 0x5C);
    ASSERT_TRUE(pushpeer::SendAll(fd, data));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(sink.lock);
        size_t got = 0;
        for (auto& b : sink.blocks)
            got += b.first == 2 ? b.second.size() : 0;
        return got == data.size();
    }));
    std::lock_guard<std::mutex> g(sink.lock);
    ASSERT_FALSE(sink.blocks.empty());
    // The stream header from the request is handed on first, as a type-1 block, ahead of any data.
    EXPECT_EQ(sink.blocks[0].first, 1u);
    EXPECT_EQ(sink.blocks[0].second, StreamHeader(1));
}

TEST_F(PushPreview, FramedRtpIsReassembledOnceAndGarbageSkipped)
{
    sink.standard = true;
    Received answer;
    const int fd = OpenPreview(StreamHeader(4), &answer);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(answer.header[6], 1);
    // Payload types 96, 98, 0 and 33 map to block types 4, 5, 5 and 2, as the `expected` table
    // below shows.
    const Bytes a = RtpFrame(96, 1, 100), b = RtpFrame(98, 2, 1400), c = RtpFrame(0, 3, 20), d = RtpFrame(33, 4, 5);
    // A start whose length is below the frame's own 16 bytes is no frame.
    Bytes bogus = RtpFrame(96, 9, 0);
    // With no payload the frame is 16 bytes long; a declared length of 15 makes this start
    // invalid, so it must be skipped.
    bogus[2] = 15;
    // The stray 0x03 looks like a frame start but is not followed by a valid frame.
    Bytes stream = {0x11, 0x22, 0x03};  // garbage before the first frame
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), bogus.begin(), bogus.end());
    stream.insert(stream.end(), b.begin(), b.end());
    stream.insert(stream.end(), c.begin(), c.end());
    stream.insert(stream.end(), d.begin(), d.end());
    // Frame b split over two blocks, delivered once its last byte arrives.
    const size_t cut = 3 + a.size() + bogus.size() + 700;
    ASSERT_TRUE(pushpeer::SendAll(fd, Bytes(stream.begin(), stream.begin() + cut)));
    // The header and frame `a` are complete in the first part, so they arrive before the rest is
    // sent.
    ASSERT_TRUE(WaitUntil([&] { return sink.Blocks() >= 2; }));  // header and a
    ASSERT_TRUE(pushpeer::SendAll(fd, Bytes(stream.begin() + cut, stream.end())));
    ASSERT_TRUE(WaitUntil([&] { return sink.Blocks() >= 5; }));
    std::lock_guard<std::mutex> g(sink.lock);
    // Exactly five blocks arrive: the header plus four frames. The garbage and `bogus` yield
    // nothing, and the split `b` yields one block.
    ASSERT_EQ(sink.blocks.size(), 5u);
    EXPECT_EQ(sink.blocks[0].first, 1u);
    EXPECT_EQ(sink.blocks[0].second, StreamHeader(4));
    // Each delivered block is the RTP packet without the 4 framing bytes.
    const std::pair<uint32_t, Bytes> expected[] = {{4, Bytes(a.begin() + 4, a.end())},
                                                   {5, Bytes(b.begin() + 4, b.end())},
                                                   {5, Bytes(c.begin() + 4, c.end())},
                                                   {2, Bytes(d.begin() + 4, d.end())}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink.blocks[i + 1], expected[i]);
    }
}

TEST_F(PushPreview, ReconnectResumesTheSameHandleWithItsCallbacks)
{
    Received answer;
    const int first = OpenPreview(StreamHeader(1), &answer);
    ASSERT_GE(first, 0);
    ASSERT_EQ(answer.header[6], 1);
    const uint16_t handle = uint16_t(answer.body[0] << 8 | answer.body[1]);
    // Reconnecting is switched on before the second connection asks to resume.
    ZAN_SetReconnect(1000, 1);
    Received again;
    // This second connection sets the reconnect flag and names the first connection's handle.
    const int second = OpenPreview(StreamHeader(1), &again, true, handle);
    ASSERT_GE(second, 0);
    EXPECT_EQ(again.header[6], 1);
    EXPECT_EQ(again.body[0] << 8 | again.body[1], handle);
    ASSERT_TRUE(pushpeer::SendAll(second, Bytes(10, 0x42)));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(sink.lock);
        return !sink.blocks.empty() && sink.blocks.back().second == Bytes(10, 0x42);
    }));
    std::lock_guard<std::mutex> g(sink.lock);
    // Data on the new connection reaches the callbacks set during the first session.
    EXPECT_EQ(sink.handles.size(), 1u) << "a resumed session does not ask the receiver again";
}

TEST_F(PushPreview, RefusedByTheReceiverOrReconnectingAForeignHandle)
{
    sink.accept = false;
    Received answer;
    const int fd = OpenPreview(StreamHeader(1), &answer);
    ASSERT_GE(fd, 0);
    // Byte 4 in the answer means the receiver refused, and then nothing more arrives on the
    // connection for 2 s.
    EXPECT_EQ(answer.header[6], 4);
    uint8_t byte;
    EXPECT_FALSE(pushpeer::ReadExact(fd, &byte, 1, 2000));

    // No session holds handle 300: a reconnect to it is refused.
    ZAN_SetReconnect(1000, 1);
    Received again;
    ASSERT_GE(OpenPreview(StreamHeader(1), &again, true, 300), 0);
    EXPECT_EQ(again.header[6], 30);
}

TEST_F(PushPreview, ReconnectWhileReconnectingIsOffIsAnsweredThirteenAndClosed)
{
    Received answer;
    ASSERT_GE(OpenPreview(StreamHeader(1), &answer), 0);
    ASSERT_EQ(answer.header[6], 1);
    const uint16_t handle = uint16_t(answer.body[0] << 8 | answer.body[1]);
    // This is the same as the resume test except that reconnecting is off.
    ZAN_SetReconnect(1000, 0);
    Received again;
    const int fd = OpenPreview(StreamHeader(1), &again, true, handle);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(again.header[6], 13);
    uint8_t byte;
    EXPECT_FALSE(pushpeer::ReadExact(fd, &byte, 1, 2000));
    // A non-blocking recv returning 0 means an orderly close, not just silence.
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "closed, not left open";
}

namespace {

// The device's UDP end: bound on 127.0.0.1, it learns the client's port
// from the first datagram the client sends it.
struct UdpDevice {
    int fd = -1;
    uint16_t port = 0;
    sockaddr_in client{};
    UdpDevice()
    {
        // Binding loopback with port 0 lets the kernel pick a free port, which getsockname then
        // reports.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~UdpDevice() { close(fd); }
    // Waits up to 5 s for the client's one-byte 0x55 probe. It saves the sender's address in
    // `client`, so Send must not be called before a successful AwaitProbe.
    bool AwaitProbe()
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return false;
        uint8_t byte = 0;
        socklen_t len = sizeof client;
        return recvfrom(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&client), &len) == 1 && byte == 0x55;
    }
    // A packet with the 8-byte head that carries the key.
    void Send(uint32_t key, const Bytes& payload)
    {
        // The head is four zero bytes followed by the key in big-endian order; the payload
        // follows.
        Bytes packet = {0, 0, 0, 0, uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
        packet.insert(packet.end(), payload.begin(), payload.end());
        sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
    }
};

// Keeps only the type-2 data blocks, copied under the lock, so callers may compare them freely.
std::vector<Bytes> DataBlocks(Sink& sink)
{
    std::lock_guard<std::mutex> g(sink.lock);
    std::vector<Bytes> out;
    for (auto& b : sink.blocks)
        if (b.first == 2)
            out.push_back(b.second);
    return out;
}

} // namespace

TEST_F(PushPreview, UdpStreamLosesItsKeyHeadAndShortPacketsAreSkipped)
{
    UdpDevice udp;
    Received answer;
    ASSERT_GE(OpenPreview(StreamHeader(1), &answer, false, 0, 0x30001, udp.port, 0x1111), 0);
    ASSERT_EQ(answer.header[6], 1);
    ASSERT_TRUE(udp.AwaitProbe());
    // This datagram is the 8-byte head alone. Only the 30-byte payload appears below, with its
    // head stripped.
    udp.Send(0x1111, {});              // the head alone: nothing to hand on
    udp.Send(0x1111, Bytes(30, 0x31));
    ASSERT_TRUE(WaitUntil([&] { return !DataBlocks(sink).empty(); }));
    EXPECT_EQ(DataBlocks(sink), std::vector<Bytes>{Bytes(30, 0x31)});
}

TEST_F(PushPreview, SharedUdpLinkDeliversByKey)
{
    // Option 1 makes both sessions share one UDP link, so only one probe arrives.
    GetGlobalCtrl()->SetLocalOptions(1);
    UdpDevice udp;
    Received first, second;
    ASSERT_GE(OpenPreview(StreamHeader(1), &first, false, 0, 0x30001, udp.port, 0xA1), 0);
    ASSERT_EQ(first.header[6], 1);
    // The second session opens no link of its own: no second probe comes.
    ASSERT_GE(OpenPreview(StreamHeader(1), &second, false, 0, 0x30001, udp.port, 0xB2), 0);
    ASSERT_EQ(second.header[6], 1);
    ASSERT_TRUE(udp.AwaitProbe());
    const int h1 = first.body[0] << 8 | first.body[1], h2 = second.body[0] << 8 | second.body[1];
    udp.Send(0xB2, Bytes(5, 0xB2));
    // Datagrams are routed by the key in their head: 0xB2 and 0xA1 each reach their own handle in
    // send order, and 0xC3 matches no session.
    udp.Send(0xC3, Bytes(5, 0xC3));  // nobody's key: dropped
    udp.Send(0xA1, Bytes(5, 0xA1));
    ASSERT_TRUE(WaitUntil([&] { return DataBlocks(sink).size() >= 2; }));
    std::lock_guard<std::mutex> g(sink.lock);
    std::vector<std::pair<int, Bytes>> seen;
    for (size_t i = 0; i < sink.blocks.size(); ++i)
        if (sink.blocks[i].first == 2)
            seen.emplace_back(sink.blockHandles[i], sink.blocks[i].second);
    const std::vector<std::pair<int, Bytes>> expected = {{h2, Bytes(5, 0xB2)}, {h1, Bytes(5, 0xA1)}};
    EXPECT_EQ(seen, expected);
}

// With the QoS flag the packets go through the QoS client (our stand-in
// passes each one on unchanged) and come back to the raw callback.
TEST_F(PushPreview, UdpStreamWithQosGoesThroughTheQosClient)
{
    UdpDevice udp;
    Received answer;
    // The last argument sets the QoS byte at offset 16 of the request.
    ASSERT_GE(OpenPreview(StreamHeader(1), &answer, false, 0, 0x30001, udp.port, 0x2222, 1), 0);
    ASSERT_EQ(answer.header[6], 1);
    ASSERT_TRUE(udp.AwaitProbe());
    udp.Send(0x2222, Bytes(12, 0x77));
    ASSERT_TRUE(WaitUntil([&] { return !DataBlocks(sink).empty(); }));
    // On this path the whole datagram comes back, 8-byte head included: four zeros, then the key
    // 0x2222 as 0, 0, 0x22, 0x22, then the 12 payload bytes.
    const Bytes expected = {0, 0, 0, 0, 0, 0, 0x22, 0x22, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                            0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
    EXPECT_EQ(DataBlocks(sink)[0], expected);
}
