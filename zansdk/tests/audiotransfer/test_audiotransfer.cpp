// Audio transfers against the simulated device: uploads from a file and
// from memory (the announced format read from the WAV header, chunks paced
// by the device's status 3), downloads into a file (truncated) and to a
// callback, and the ends that fail a transfer.
#include "request_fixture.h"

#include <string>

#include "audio/AudioUploadDownloadEngine.h"

namespace {

using namespace reqtest;

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A canonical 44-byte WAV header and `dataBytes` of samples.
std::string Wav(uint16_t channels, uint32_t rate, uint16_t bits, size_t dataBytes)
{
    std::string w(44 + dataBytes, 0);
    auto le16 = [&](size_t at, uint16_t v) { w[at] = char(v & 0xFF); w[at + 1] = char(v >> 8); };
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            w[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    std::memcpy(w.data(), "RIFF", 4);
    le32(4, uint32_t(36 + dataBytes));
    std::memcpy(w.data() + 8, "WAVEfmt ", 8);
    le32(16, 16);
    le16(20, 1);
    le16(22, channels);
    le32(24, rate);
    le32(28, rate * channels * bits / 8);
    le16(32, uint16_t(channels * bits / 8));
    le16(34, bits);
    std::memcpy(w.data() + 36, "data", 4);
    le32(40, uint32_t(dataBytes));
    for (size_t i = 0; i < dataBytes; ++i)
        w[44 + i] = char((i * 37 + 11) & 0xFF);
    return w;
}

std::vector<uint8_t> DownloadReply(uint32_t total)
{
    std::vector<uint8_t> r(32, 0);
    r[28] = uint8_t(total >> 24);
    r[29] = uint8_t(total >> 16);
    r[30] = uint8_t(total >> 8);
    r[31] = uint8_t(total);
    return r;
}

struct Received {
    std::mutex mu;
    std::string data;
    std::vector<int> users;
    static void Callback(int userId, uint32_t, char* data, uint32_t length, void* user)
    {
        auto* self = static_cast<Received*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->data.append(data, length);
        self->users.push_back(userId);
    }
};

class Audio : public RequestLinks {
protected:
    std::vector<uint32_t> Commands() const override
    {
        return {devsim::kCmdAudioUpload, devsim::kCmdAudioDownload};
    }
    CAudioUploadDownloadEngine* Engine()
    {
        CAudioUploadDownloadEngine* engine = GetAudioUploadDownloadEngine();
        engine->Init();
        return engine;
    }
    int State(int session)
    {
        int state = -9;
        GetAudioUploadDownloadEngine()->GetAudioTransferState(session, &state);
        return state;
    }
    // Sends the first status 3 by hand; then the device acknowledges every
    // chunk with 3 and the last with 5. Checks the chunks against `data`.
    void RunUpload(int session, const std::string& data)
    {
        ASSERT_TRUE(service->WaitForChannels(service->ChannelsOpened(), 5s));
        service->SetChunkForm(devsim::ChunkForm::LengthWithItself);
        service->SetChunkAck(devsim::StatusFrame(3), data.size(), devsim::StatusFrame(5));
        // Nothing goes before the device's first status 3.
        EXPECT_EQ(service->Chunks().size(), 0u);
        ASSERT_TRUE(service->SendStatus(3));
        ASSERT_TRUE(WaitUntil([&] { return State(session) == 1; }, 10s)) << State(session);
        std::string sent;
        for (auto& c : service->Chunks()) {
            EXPECT_LE(c.size(), 1024u);
            sent.append(c.begin(), c.end());
        }
        EXPECT_EQ(sent, data);
        // The sender stores what is left after its send returns, and the
        // device's "done" for the last chunk may be handled before that.
        uint32_t percent = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                return GetAudioUploadDownloadEngine()->GetAudioTransferProgress(session, &percent) == 0 &&
                       percent == 100;
            },
            5s))
            << percent;
        EXPECT_TRUE(service->WaitForClosed(5s));
    }
    halvex::test::TempDir dir;
};

// A 24-bit file: width code 0, channels, rate and total announced; every
// audio type goes out as the upload command.
TEST_F(Audio, UploadFromFile)
{
    const std::string wav = Wav(2, 22050, 24, 3000);
    const std::string path = dir.file("tone.wav");
    halvex::test::WriteFile(path, wav);
    int session = -1;
    ASSERT_EQ(Engine()->StartUploadAudio(user, 0x01020304, 3, path.c_str(), &session), 0) << LastError();
    const auto requests = RequestsOf(devsim::kCmdAudioUpload);
    ASSERT_EQ(requests.size(), 1u);
    const auto& b = requests[0].payload;
    ASSERT_EQ(b.size(), 36u);
    EXPECT_EQ(Be32(b.data()), 0x01020304u);
    EXPECT_EQ(b[4], 3);
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(b[6] << 8 | b[7], 2);
    EXPECT_EQ(Be32(b.data() + 8), 22050u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 32), std::vector<uint8_t>(20, 0));
    EXPECT_EQ(Be32(b.data() + 32), uint32_t(wav.size()));
    RunUpload(session, wav);
    EXPECT_EQ(service->ChunkLengthWords(), (std::vector<uint32_t>{1028, 1028, 1000}));
    EXPECT_EQ(Engine()->StopAudioTransfer(session), 0);
}

// From memory: a 16-bit buffer (width code 2); refusals before any link.
TEST_F(Audio, UploadFromMemory)
{
    const std::string wav = Wav(1, 8000, 16, 2000);
    AUDIO_TRANSFER_PARAM p{};
    p.mode = 2;
    p.uploadFlag = 1;
    p.audioIndex = 9;
    p.audioType = 1;
    int session = -1;
    struct Bad {
        void* pointer;
        uint32_t length;
        uint8_t flag;
        uint8_t mode;
    };
    for (const Bad bad : {Bad{nullptr, 100, 1, 2}, Bad{const_cast<char*>(wav.data()), 0, 1, 2},
                          Bad{const_cast<char*>(wav.data()), 100, 0, 2}, Bad{const_cast<char*>(wav.data()), 100, 1, 3}}) {
        AUDIO_TRANSFER_PARAM q = p;
        q.pointer = bad.pointer;
        q.value = bad.length;
        q.uploadFlag = bad.flag;
        q.mode = bad.mode;
        EXPECT_EQ(Engine()->StartUploadAudioEx(user, &q, &session), -1);
        EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    }
    EXPECT_EQ(service->ChannelsOpened(), 0);

    p.pointer = const_cast<char*>(wav.data());
    p.value = uint32_t(wav.size());
    ASSERT_EQ(Engine()->StartUploadAudioEx(user, &p, &session), 0) << LastError();
    const auto b = RequestsOf(devsim::kCmdAudioUpload).at(0).payload;
    EXPECT_EQ(Be32(b.data()), 9u);
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[5], 2);
    EXPECT_EQ(Be32(b.data() + 8), 8000u);
    RunUpload(session, wav);
    EXPECT_EQ(Engine()->StopAudioTransfer(session), 0);
}

// An upload refused (4), ended by a status it does not know or by a short
// status frame fails (3);
// a stop while the sender waits for a permit ends it at once.
TEST_F(Audio, UploadEnds)
{
    const std::string path = dir.file("short.wav");
    halvex::test::WriteFile(path, Wav(1, 8000, 8, 5000));
    // Refused, an unknown status, a status frame shorter than 8 bytes.
    const std::vector<std::vector<uint8_t>> frames = {devsim::StatusFrame(4), devsim::StatusFrame(77),
                                                      {0, 0, 0, 7, 0, 0, 0}};
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.size());
        int session = -1;
        const int opened = service->ChannelsOpened();
        ASSERT_EQ(Engine()->StartUploadAudio(user, 1, 0, path.c_str(), &session), 0) << LastError();
        ASSERT_TRUE(service->WaitForChannels(opened + 1, 5s));
        EXPECT_EQ(RequestsOf(devsim::kCmdAudioUpload).back().payload[5], 1);   // 8 bits
        ASSERT_TRUE(service->SendRaw(frame));
        ASSERT_TRUE(WaitUntil([&] { return State(session) == 3; }, 5s)) << State(session);
        EXPECT_TRUE(service->WaitForClosed(5s));
        EXPECT_EQ(Engine()->StopAudioTransfer(session), 0);
    }
    int session = -1;
    ASSERT_EQ(Engine()->StartUploadAudio(user, 1, 0, path.c_str(), &session), 0) << LastError();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Engine()->StopAudioTransfer(session), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(service->WaitForClosed(5s));
}

// A download into an existing longer file leaves exactly the device's
// bytes; the transfer finishes on status 5.
TEST_F(Audio, DownloadToFile)
{
    const std::string path = dir.file("out.wav");
    halvex::test::WriteFile(path, std::string(10000, 'x'));
    const std::string data = Wav(1, 8000, 16, 3000);
    service->SetReplyBody(DownloadReply(uint32_t(data.size())));
    int session = -1;
    ASSERT_EQ(Engine()->StartDownloadAudio(user, 0x0B, path.c_str(), &session), 0) << LastError();
    EXPECT_EQ(RequestsOf(devsim::kCmdAudioDownload).at(0).payload, (std::vector<uint8_t>{0, 0, 0, 0x0B}));
    EXPECT_EQ(State(session), 2);
    ASSERT_TRUE(service->SendStatus(20, Bytes(data.data(), 2000)));
    ASSERT_TRUE(service->SendStatus(20, Bytes(data.data() + 2000, data.size() - 2000)));
    ASSERT_TRUE(service->SendStatus(5));
    ASSERT_TRUE(WaitUntil([&] { return State(session) == 1; }, 5s));
    uint32_t percent = 0;
    EXPECT_EQ(Engine()->GetAudioTransferProgress(session, &percent), 0);
    EXPECT_EQ(percent, 100u);
    // A download has no thread of its own: its connection goes with the stop.
    EXPECT_EQ(Engine()->StopAudioTransfer(session), 0);
    EXPECT_TRUE(service->WaitForClosed(5s));
    EXPECT_EQ(halvex::test::ReadFile(path), data);
}

// To a callback: each data message with the session's user id; more than the
// device announced fails the transfer and is not handed on.
TEST_F(Audio, DownloadToCallback)
{
    Received got;
    service->SetReplyBody(DownloadReply(300));
    AUDIO_TRANSFER_PARAM p{};
    p.mode = 2;
    p.audioIndex = 4;
    int session = -1;
    // The callback's user value travels as a 32-bit word: the receiver
    // here is found through a static.
    static Received* s_got = nullptr;
    s_got = &got;
    p.pointer = reinterpret_cast<void*>(+[](int userId, uint32_t zero, char* data, uint32_t length, void*) {
        Received::Callback(userId, zero, data, length, s_got);
    });
    ASSERT_EQ(Engine()->StartDownloadAudioEx(user, &p, &session), 0) << LastError();
    ASSERT_TRUE(service->SendStatus(20, std::vector<uint8_t>(200, 'a')));
    ASSERT_TRUE(service->SendStatus(20, std::vector<uint8_t>(200, 'b')));   // 100 past the end
    ASSERT_TRUE(WaitUntil([&] { return State(session) == 3; }, 5s)) << State(session);
    {
        std::lock_guard<std::mutex> lock(got.mu);
        EXPECT_EQ(got.data, std::string(200, 'a'));
        EXPECT_EQ(got.users, std::vector<int>{user});
    }
    EXPECT_EQ(Engine()->StopAudioTransfer(session), 0);
    EXPECT_TRUE(service->WaitForClosed(5s));
}

} // namespace

#include "inquest/InquestUploadEngine.h"
#include "screenpic/PicUploadEngine.h"

namespace {

// A logout closes the user's transfers of the audio, picture and inquest
// modules through the close callbacks registered at load: every link goes.
TEST_F(Audio, LogoutClosesTheTransfers)
{
    devsim::RequestService others(device, {devsim::kCmdPicPreview, devsim::kCmdInquestPlain});
    const std::string path = dir.file("a.wav");
    halvex::test::WriteFile(path, Wav(1, 8000, 16, 5000));
    int audio = -1;
    ASSERT_EQ(Engine()->StartUploadAudio(user, 1, 0, path.c_str(), &audio), 0) << LastError();
    CPicUploadEngine* pic = GetPicUploadEngine();
    pic->Init();
    const uint8_t param[56] = {};
    int preview = -1;
    ASSERT_EQ(pic->StartPicPreview(user, param, nullptr, nullptr, &preview), 0) << LastError();
    CInquestUploadEngine* inquest = GetInquestUploadEngine();
    inquest->Init();
    int upload = -1;
    ASSERT_EQ(inquest->StartInquestUpload(user, path.c_str(), &upload, 0, devsim::kCmdInquestPlain, nullptr, 0), 0)
        << LastError();
    ASSERT_EQ(service->OpenChannels() + others.OpenChannels(), 3);

    ASSERT_EQ(ZAN_Logout(user), 1);
    EXPECT_TRUE(service->WaitForClosed(5s));
    EXPECT_TRUE(others.WaitForClosed(5s));
    EXPECT_EQ(CAudioUploadDownloadEngine::SessionCount() + CPicUploadEngine::SessionCount() +
                  CInquestUploadEngine::SessionCount(),
              0u);
    int state = 0;
    EXPECT_EQ(GetAudioUploadDownloadEngine()->GetAudioTransferState(audio, &state), -1);
}

} // namespace
