// Picture uploads and preview links against the simulated device: chunks
// released one per status 24, the upload states, the preview message types,
// reconnects of a broken preview link, older devices, and a preview on a
// connection the device opened.
#include "request_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ZANSDK.h"
#include "screenpic/PicUploadEngine.h"

namespace {

using namespace reqtest;

// Reads a big-endian 32-bit word from four bytes. For example, the bytes 00 00 13 88 give 5000,
// the length the upload request announces at offset 16.
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Builds n deterministic bytes so the reassembled chunks can be compared with the file. Byte i is
// (i*29+3) & 0xFF, so byte 0 is 3, byte 1 is 32 and byte 9 is 264 & 0xFF = 8.
std::string Pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 29 + 3) & 0xFF);
    return s;
}

// Collects what the preview callback hands over as (type, bytes) pairs. The callback can run on
// another thread, so every read of got takes mu.
struct Pictures {
    std::mutex mu;
    std::vector<std::pair<uint32_t, std::string>> got;
    // The user pointer is the Pictures given to StartPicPreview or SetPicDataCallBack. The data is
    // copied with its length, so nothing keeps the engine's buffer.
    static void Callback(int, uint32_t type, char* data, uint32_t length, void* user)
    {
        auto* self = static_cast<Pictures*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->got.emplace_back(type, std::string(data, length));
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(mu);
        return got.size();
    }
};

class Pic : public RequestLinks {
protected:
    // Lists the three commands these tests use: upload, preview and the older preview form.
    std::vector<uint32_t> Commands() const override
    {
        return {devsim::kCmdPicUpload, devsim::kCmdPicPreview, devsim::kCmdPicPreviewOld};
    }
    // Calls Init before handing the engine out, and each start in these tests goes through here.
    CPicUploadEngine* Engine()
    {
        CPicUploadEngine* engine = GetPicUploadEngine();
        engine->Init();
        return engine;
    }
    int State(int session)
    {
        // -9 stays when the query leaves the output untouched, so a failed query never matches the
        // states 1, 3 or 4 the tests wait for.
        int state = -9;
        GetPicUploadEngine()->GetPicUploadState(session, &state);
        return state;
    }
    int Progress(int session)
    {
        int percent = -9;
        GetPicUploadEngine()->GetPicUploadProgress(session, &percent);
        return percent;
    }
    int StartPreview(Pictures* pictures)
    {
        // The 56 bytes are 0 to 55, so a test can see both the last byte (55) and the slice 4 to 7
        // arriving as they were given.
        uint8_t param[56];
        for (int i = 0; i < 56; ++i)
            param[i] = uint8_t(i);
        int session = -1;
        // Returns -1 when the start is refused; otherwise it returns the session, so callers check
        // it with ASSERT_GE.
        if (Engine()->StartPicPreview(user, param, &Pictures::Callback, pictures, &session) != 0)
            return -1;
        return session;
    }
    // Holds the picture files the uploads read.
    halvex::test::TempDir dir;
};

// 0, 1024 and 5000 bytes: the announced length in the request, one chunk
// per acknowledgement (the first released by the accepted request), the
// bytes as sent, progress and the finished state.
TEST_F(Pic, UploadSizes)
{
    // With this form an empty upload's length word is recorded as 4, which the check on the empty
    // case below relies on.
    service->SetChunkForm(devsim::ChunkForm::LengthWithItself);
    for (size_t size : {size_t(0), size_t(1024), size_t(5000)}) {
        SCOPED_TRACE(size);
        const std::string data = Pattern(size);
        const std::string path = dir.file("pic" + std::to_string(size) + ".jpg");
        halvex::test::WriteFile(path, data);
        // Bytes 0x80+i let the test check that bytes 15 and 20, on either side of the length word
        // at 16 to 19, keep the caller's values.
        uint8_t param[80];
        for (int i = 0; i < 80; ++i)
            param[i] = uint8_t(0x80 + i);
        // The service keeps its counts across iterations, so each size measures from these
        // snapshots.
        const size_t before = service->Chunks().size();
        const int opened = service->ChannelsOpened();
        int session = -1;
        ASSERT_EQ(Engine()->StartPicUpload(user, path.c_str(), param, &session), 0) << LastError();
        ASSERT_TRUE(service->WaitForChannels(opened + 1, 5s));
        const auto request = RequestsOf(devsim::kCmdPicUpload).back().payload;
        ASSERT_EQ(request.size(), 80u);
        EXPECT_EQ(Be32(request.data() + 16), uint32_t(size));
        EXPECT_EQ(request[15], 0x80 + 15);
        EXPECT_EQ(request[20], 0x80 + 20);

        // Expected chunks: 0 bytes gives one empty chunk, 1024 gives 1, and 5000 gives
        // (5000+1023)/1024 = 5, which is four of 1024 and one of 904.
        const size_t chunks = size == 0 ? 1 : (size + 1023) / 1024;
        // The first chunk needs no status, because the accepted request releases it.
        ASSERT_TRUE(service->WaitForChunks(before + 1, 5s));
        for (size_t i = 1; i < chunks; ++i) {
            // Never more chunks than acknowledgements.
            EXPECT_EQ(service->Chunks().size(), before + i);
            // Each status 24 releases exactly one more chunk.
            ASSERT_TRUE(service->SendStatus(24));
            ASSERT_TRUE(service->WaitForChunks(before + i + 1, 5s));
        }
        // This last status 24 acknowledges the final chunk. Progress then reads 100, or 0 for an
        // empty file until the finish.
        ASSERT_TRUE(service->SendStatus(24));
        ASSERT_TRUE(WaitUntil([&] { return Progress(session) == (size == 0 ? 0 : 100); }, 5s)) << Progress(session);
        // Status 1 finishes the upload. Only after it does the empty case also report 100.
        ASSERT_TRUE(service->SendStatus(1));
        ASSERT_TRUE(WaitUntil([&] { return State(session) == 1; }, 5s));
        EXPECT_EQ(Progress(session), 100);
        EXPECT_TRUE(service->WaitForClosed(5s));
        const auto all = service->Chunks();
        ASSERT_EQ(all.size(), before + chunks);
        std::string sent;
        for (size_t i = before; i < all.size(); ++i)
            sent.append(all[i].begin(), all[i].end());
        EXPECT_EQ(sent, data);
        if (size == 0) {
            // An empty chunk carries only its 4-byte length word.
            EXPECT_EQ(service->ChunkLengthWords().back(), 4u);
        }
        // Stopping a finished upload still returns 0 and frees the session.
        EXPECT_EQ(Engine()->StopPicUpload(session), 0);
    }
}

// Starts refused before any link; the other ends: refused (3), an unknown
// status, a status frame shorter than 8 bytes and a silent device (4).
TEST_F(Pic, UploadEnds)
{
    service->SetChunkForm(devsim::ChunkForm::LengthWithItself);
    const std::string path = dir.file("p.jpg");
    halvex::test::WriteFile(path, Pattern(3000));
    const uint8_t param[80] = {};
    int refused = -1;
    // A null path and a missing file are both refused before any link opens, and each sets its own
    // last error.
    EXPECT_EQ(Engine()->StartPicUpload(user, nullptr, param, &refused), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(Engine()->StartPicUpload(user, dir.file("missing.jpg").c_str(), param, &refused), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_OPENFILE));
    EXPECT_EQ(service->ChannelsOpened(), 0);
    struct Row {
        std::vector<uint8_t> frame;
        int state;
    };
    // Each row pairs a reply with the state it should lead to: status 23 gives 3, unknown status
    // 99 gives 4, and a frame whose length word is 5 (below 8) gives 4. The empty frame means the
    // device stays silent, which also gives 4.
    const Row rows[] = {{devsim::StatusFrame(23), 3}, {devsim::StatusFrame(99), 4}, {{0, 0, 0, 5, 1}, 4}, {{}, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        // Only the silent row gets the other receive bound, so it ends by a receive time-out
        // inside the 5 s wait.
        SetRequestLinkRecvTimeout(row.frame.empty() ? kSilentTimeoutMs : kRecvTimeoutMs);
        const int opened = service->ChannelsOpened();
        int session = -1;
        ASSERT_EQ(Engine()->StartPicUpload(user, path.c_str(), param, &session), 0) << LastError();
        ASSERT_TRUE(service->WaitForChannels(opened + 1, 5s));
        if (!row.frame.empty()) {
            ASSERT_TRUE(service->SendRaw(row.frame));
        }
        ASSERT_TRUE(WaitUntil([&] { return State(session) == row.state; }, 5s)) << State(session);
        EXPECT_TRUE(service->WaitForClosed(5s));
        EXPECT_EQ(Engine()->StopPicUpload(session), 0);
    }
}

// Preview types 1-4 reach the callback as 2, (keep-alive), 0 and 3; type 5
// stops the link with no reconnect.
TEST_F(Pic, PreviewTypes)
{
    Pictures pictures;
    const int session = StartPreview(&pictures);
    ASSERT_GE(session, 0) << LastError();
    // The preview request carries all 56 caller bytes; byte 55 shows nothing was cut off.
    const auto request = RequestsOf(devsim::kCmdPicPreview).at(0).payload;
    ASSERT_EQ(request.size(), 56u);
    EXPECT_EQ(request[55], 55);
    ASSERT_TRUE(service->SendStatus(1, {'j', 'p', 'g'}));
    ASSERT_TRUE(service->SendStatus(2));
    ASSERT_TRUE(service->SendStatus(3, {'n', '3'}));
    ASSERT_TRUE(service->SendStatus(4, {'n', '4'}));
    // Three pictures are expected for four frames, because type 2 produces no callback.
    ASSERT_TRUE(WaitUntil([&] { return pictures.Size() == 3; }, 5s));
    {
        std::lock_guard<std::mutex> lock(pictures.mu);
        EXPECT_EQ(pictures.got[0], std::make_pair(2u, std::string("jpg")));
        EXPECT_EQ(pictures.got[1], std::make_pair(0u, std::string("n3")));
        EXPECT_EQ(pictures.got[2], std::make_pair(3u, std::string("n4")));
    }
    // After type 5 ends the link, the type 1 frame that follows must not reach the callback.
    ASSERT_TRUE(service->SendStatus(5));
    ASSERT_TRUE(service->SendStatus(1, {'x'}));
    // A keep-alive sent after type 5 would arrive first; the stop shows no
    // more pictures came and no second link was opened.
    EXPECT_EQ(GetPicUploadEngine()->StopPicPreview(session), 0);
    EXPECT_TRUE(service->WaitForClosed(5s));
    EXPECT_EQ(pictures.Size(), 3u);
    // One channel means type 5 caused no reconnect, and the check after it shows no reconnect
    // exceptions were raised either.
    EXPECT_EQ(service->ChannelsOpened(), 1);
    EXPECT_EQ(exceptions.Count(0x8019) + exceptions.Count(0x8021), 0);
}

// A broken preview link reconnects (0x8019, then 0x8020) and pictures flow
// again; with reconnecting off it reports 0x8021 once and opens nothing.
TEST_F(Pic, PreviewReconnect)
{
    // Turns reconnecting on; the second test half turns it off with 0.
    ASSERT_EQ(ZAN_SetReconnect(50, 1), 1);
    Pictures pictures;
    int session = StartPreview(&pictures);
    ASSERT_GE(session, 0) << LastError();
    ASSERT_TRUE(service->WaitForChannels(1, 5s));
    // Breaking the link must make the engine open a second channel by itself.
    service->DropChannels();
    ASSERT_TRUE(service->WaitForChannels(2, 5s));
    // The attempt and the success may reach the callback in either order.
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(0x8020) == 1 && exceptions.Count(0x8019) >= 1; }, 5s))
        << exceptions.Count(0x8020) << " " << exceptions.Count(0x8019);
    // Sends a picture on every poll, since a frame sent before the new link is attached may not
    // reach the callback.
    ASSERT_TRUE(WaitUntil([&] {
        service->SendStatus(1, {'a'});
        return pictures.Size() >= 1;
    }, 5s));
    EXPECT_EQ(GetPicUploadEngine()->StopPicPreview(session), 0);
    EXPECT_TRUE(service->WaitForClosed(5s));

    // Clears the counts so the second half only sees exceptions from its own link.
    exceptions.Clear();
    ASSERT_EQ(ZAN_SetReconnect(50, 0), 1);
    session = StartPreview(&pictures);
    ASSERT_GE(session, 0) << LastError();
    // The third channel is the new preview's. The later count of 3 shows the drop opened no
    // fourth.
    ASSERT_TRUE(service->WaitForChannels(3, 5s));
    service->DropChannels();
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(0x8021) == 1; }, 5s));
    EXPECT_EQ(GetPicUploadEngine()->StopPicPreview(session), 0);
    EXPECT_EQ(service->ChannelsOpened(), 3);
    EXPECT_EQ(exceptions.Count(0x8019), 0);
}

// A device older than 0x040028C1 gets 0x1119B0 with bytes 4-7 only.
TEST_F(Pic, PreviewOlderDevice)
{
    // Logs in again so the engine reads version 0x040028C0, one below the threshold.
    ASSERT_EQ(ZAN_Logout(user), 1);
    devsim::DeviceInfo info;
    info.version = 0x040028C0;
    device.SetDeviceInfo(info);
    user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
    ASSERT_GE(user, 0);
    Pictures pictures;
    const int session = StartPreview(&pictures);
    ASSERT_GE(session, 0) << LastError();
    EXPECT_TRUE(RequestsOf(devsim::kCmdPicPreview).empty());
    // The older request carries param bytes 4 to 7. StartPreview filled these with their own
    // indices, so they read 4, 5, 6, 7.
    EXPECT_EQ(RequestsOf(devsim::kCmdPicPreviewOld).at(0).payload, (std::vector<uint8_t>{4, 5, 6, 7}));
    EXPECT_EQ(GetPicUploadEngine()->StopPicPreview(session), 0);
}

// On a connection the device opened: nothing is sent, the callback is set
// afterwards, and a closed connection ends the link without a reconnect
// (and without polling it again).
TEST_F(Pic, PreviewOnDeviceConnection)
{
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reads
    // back.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The accepted end is handed to the engine, and peer plays the device.
    const int accepted = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(accepted, 0);

    int session = -1;
    ASSERT_EQ(Engine()->StartPicPreviewOnLink(user, &session, accepted), 0) << LastError();
    Pictures pictures;
    // The callback is set only after the link started; frames arriving later reach it.
    ASSERT_EQ(GetPicUploadEngine()->SetPicDataCallBack(session, &Pictures::Callback, &pictures), 0);
    const auto frame = devsim::StatusFrame(1, {'p'});
    // MSG_NOSIGNAL keeps a send on a closed socket from raising SIGPIPE in the test process.
    ASSERT_EQ(send(peer, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    ASSERT_TRUE(WaitUntil([&] { return pictures.Size() == 1; }, 5s));
    ASSERT_EQ(send(peer, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    ASSERT_TRUE(WaitUntil([&] { return pictures.Size() == 2; }, 5s));
    // Closing the device side ends the link. The checks below show no request went out, no
    // reconnect exception was raised and no simulated channel was opened.
    close(peer);
    EXPECT_EQ(GetPicUploadEngine()->StopPicPreview(session), 0);
    EXPECT_TRUE(RequestsOf(devsim::kCmdPicPreview).empty());
    EXPECT_EQ(exceptions.Count(0x8019) + exceptions.Count(0x8021), 0);
    EXPECT_EQ(service->ChannelsOpened(), 0);
}

} // namespace
